#pragma once
// The person database: its file, its one table and the columns the program reads and writes.
#include <array>
#include <string>

inline constexpr const char* kPersonTable = "PersonInfor";

inline constexpr const char* kFieldSerial = "序号";
inline constexpr const char* kFieldName = "姓名";
inline constexpr const char* kFieldSex = "性别";
inline constexpr const char* kFieldNation = "民族";
inline constexpr const char* kFieldBirth = "出生年月";
inline constexpr const char* kFieldAddress = "住址";
inline constexpr const char* kFieldNumber = "编号";
inline constexpr const char* kFieldImage = "图像";

/// The table's columns in the order the program lists them.
inline constexpr std::array<const char*, 8> kPersonFields = {
    kFieldSerial, kFieldName, kFieldSex, kFieldNation,
    kFieldBirth,  kFieldAddress, kFieldNumber, kFieldImage};

/// Capacities of the text columns, in bytes of narrow (GB18030) text.
inline constexpr int kNameCapacity = 30;
inline constexpr int kNationCapacity = 10;
inline constexpr int kAddressCapacity = 200;
inline constexpr int kNumberCapacity = 18;
inline constexpr int kImageCapacity = 255;

/// Creates a new database file holding an empty PersonInfor with its indexes. The file appears
/// under `path` only when complete; an existing file is never touched (false, with a reason).
bool CreatePersonDatabase(const std::string& path, std::string* error = nullptr);
