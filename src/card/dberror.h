#pragma once
// Why a step on the person database failed, with the engine's own words where it gave any.
#include <string>

class CDaoException;

enum class DbError {
    None,
    NotFound,   ///< the row asked for is not there (any more)
    Busy,       ///< another program holds the database's write lock: try again later
    ReadOnly,   ///< the database file or its folder cannot be written
    DiskFull,
    NoDatabase, ///< the database file is missing or is no database
    Other,
};

struct DbResult {
    DbError error = DbError::None;
    std::string detail; ///< the engine's text, if it gave one
    bool Ok() const { return error == DbError::None; }
};

/// The kind of failure an engine error code names.
DbError DbErrorOf(int engineCode);
/// A failure from an engine error: its kind and text; the text also goes to the engine log
/// under `step`.
DbResult DbFailure(const CDaoException& e, const char* step);
