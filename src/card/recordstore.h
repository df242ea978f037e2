#pragma once
// Checking a recognised person record and storing it: one row in PersonInfor, the card image
// in the archive. No windows here: the result form gathers its members into PersonRecord.
#include "card/recogsettings.h"

#include <QString>
#include <optional>
#include <string>

/// The result form's members that a store reads and writes back (trimmed texts, rebuilt birth
/// text). Texts are narrow GB18030 bytes, as the form's byte limits count them.
struct PersonRecord {
    std::string m_strName;
    std::string m_strSex;
    std::string m_strNation;
    std::string m_strAddress;
    std::string m_strNumber;
    int m_nBirthYear = 0;
    int m_nBirthMonth = 0;
    int m_nBirthDay = 0;
    std::string m_strBirthday; ///< e.g. "1980年1月5日"; checked, then rebuilt from the numbers
    int m_nSignYear = 0;       ///< issue date and validity are not stored
    int m_nSignMonth = 0;
    int m_nSignDay = 0;
    std::string m_strValidity;
};

/// Result codes of StoreRecord.
enum : int {
    kStoreOk = 0,
    kStoreFailed = 1,
    kStoreBadSex = -1,
    kStoreBadBirth = -2,
    kStoreBadYear = -3,
    kStoreBadNumber = -4,
};

/// Reads "1980年1月5日" (trimmed in place first). 1 when the three numbers form a valid date;
/// -2 when the year mark is not right after four bytes; -1 for a missing or misplaced mark or
/// an impossible date. The numbers are written whenever the marks are in order.
int ParseBirthText(std::string& text, int& year, int& month, int& day);

/// The checks the settings ask for, in order: sex (-1), birth text (-2, or -3 for the year),
/// identity number (-4). Trims the texts it checks. 0 when all pass.
int CheckRecord(PersonRecord& form, const RecogSettings& settings);

/// Why a store added no row, beyond the checks.
enum class StoreFailure {
    None,
    Busy,       ///< another program holds the database's write lock: try again later
    ReadOnly,   ///< the database file or its folder cannot be written
    DiskFull,
    NoDatabase, ///< the database file is missing or is no database
    Image,      ///< the card image could not be put into the archive
    Other,
};

/// What a store did, for the caller that tells the operator.
struct StoreOutcome {
    int code = 0;                            ///< as StoreRecord returns
    StoreFailure failure = StoreFailure::None;
    std::string detail;                      ///< the engine's or the system's own words, if any
};

/// StoreRecord that also says why it failed. A database held by another program is waited for
/// at most `busyTimeoutMs` milliseconds (negative: the connection's default).
StoreOutcome StoreRecordEx(PersonRecord& form, const RecogSettings& settings, const std::string& imagePath,
                           int busyTimeoutMs = -1);

/// The operator's words for a failure (empty for None).
QString StoreFailureText(StoreFailure failure);

/// Whether a row of the program folder's database names `archiveName` as its 图像; nullopt
/// when the database cannot be read.
std::optional<bool> ImageIsStored(const std::string& archiveName);

/// How many rows of the program folder's database carry the identity number (trimmed; a final
/// "x" matches "X"); 0 also when the database cannot be read.
int StoredNumberCount(const std::string& numberGb18030);

/// Checks the record, adds one PersonInfor row to the database in the program folder and puts
/// the card image `imagePath` (a file-system path; empty for none) into the archive. Returns
/// kStoreOk, kStoreFailed (nothing stored, no file left behind) or a CheckRecord code.
int StoreRecord(PersonRecord& form, const RecogSettings& settings, const std::string& imagePath);

/// Who shows a store result: the form's store button, or the store right after recognition.
enum class StoreCaller { StoreButton, DirectStore };
/// The message a caller shows for a result code; empty for codes that have none.
QString StoreResultText(int code, StoreCaller caller);

/// Text trimmed of leading and trailing ASCII white space.
std::string TrimmedText(const std::string& text);
