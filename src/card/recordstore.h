#pragma once
// Checking a person's card and storing it: one row in PersonInfor, the card image in the
// archive. No windows here, and no words for the operator: callers tell the result in theirs.
#include "card/personcard.h"
#include "card/recogsettings.h"

#include <optional>
#include <string>

/// Why a store added no row. The first four are the record's checks: nothing was opened.
enum class StoreError {
    None,
    BadSex,       ///< sex is neither "男" nor "女"
    BadBirthDate, ///< birth-date text malformed, or no real day
    BadBirthYear, ///< the birth year is not four digits
    BadNumber,    ///< identity number of the wrong length, or a non-digit where digits belong
    Busy,         ///< another program holds the database's write lock: try again later
    ReadOnly,     ///< the database file or its folder cannot be written
    DiskFull,
    NoDatabase,   ///< the database file is missing or is no database
    Image,        ///< the card image could not be put into the archive
    Other,        ///< no program folder, an engine error, or a rebuilt birth date that does not parse
};

/// Whether the error is one of the record's checks.
bool IsCheckError(StoreError error);

/// What a store did.
struct StoreResult {
    StoreError error = StoreError::None;
    std::string detail; ///< the engine's or the system's own words, if any
    bool Stored() const { return error == StoreError::None; }
};

/// The checks the settings ask for, in order: sex, birth text (its year apart), identity
/// number. Trims the texts it checks.
StoreError CheckRecord(PersonCard& card, const RecogSettings& settings);

/// Checks the card, adds one PersonInfor row to the database in the program folder and puts
/// the card image `imagePath` (a file-system path; empty for none) into the archive. The card
/// keeps the trimmed texts that were written and the birth text rebuilt from its numbers.
/// Nothing is stored, and no file left behind, unless the result is Stored(). A database held
/// by another program is waited for at most `busyTimeoutMs` milliseconds (negative: the
/// connection's default).
StoreResult StoreRecord(PersonCard& card, const RecogSettings& settings, const std::string& imagePath,
                        int busyTimeoutMs = -1);

/// Whether a row of the program folder's database names `archiveName` as its 图像; nullopt
/// when the database cannot be read.
std::optional<bool> ImageIsStored(const std::string& archiveName);

/// How many rows of the program folder's database carry the identity number (trimmed; a final
/// "x" matches "X"); 0 also when the database cannot be read.
int StoredNumberCount(const std::string& numberGb18030);

