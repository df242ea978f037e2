#pragma once
// Finding a person already stored, by identity number, before a second record is added.
#include "card/dberror.h"

#include <cstdint>
#include <optional>
#include <string>

/// A stored row found by its identity number. Texts are narrow GB18030 bytes.
struct StoredPerson {
    int64_t serial = 0;     ///< 序号 of the first (oldest) matching row
    std::string name;       ///< its 姓名
    std::string imageFile;  ///< its 图像 file name in the archive, or empty
    int count = 0;          ///< how many rows carry the number
};

/// The rows of the database at `dbPath` whose 编号 is `numberGb18030` (trimmed; a final check
/// character "x" matches "X" and back). Empty when there are none, when the number is empty, or
/// when the database cannot be read; `error` (if given) then holds why, with the engine's text,
/// and is cleared otherwise.
std::optional<StoredPerson> FindStoredNumberIn(const std::string& dbPath, const std::string& numberGb18030,
                                               DbResult* error = nullptr);

/// The same, in the database of the program folder (Db/ID.mdb beside the executable).
std::optional<StoredPerson> FindStoredNumber(const std::string& numberGb18030, DbResult* error = nullptr);

/// Whether a row of the database at `dbPath` names `imageFile` (a file name in the archive) as
/// its 图像. Empty when the database cannot be read (`error` says why): the caller cannot tell.
std::optional<bool> IsImageStoredIn(const std::string& dbPath, const std::string& imageFile,
                                    DbResult* error = nullptr);
/// The same, in the database of the program folder.
std::optional<bool> IsImageStored(const std::string& imageFile, DbResult* error = nullptr);
