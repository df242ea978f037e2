/*
 * Sorts SQLite error codes into the few kinds of failure a caller can tell apart, and logs an
 * exception while turning it into a DbResult.
 */
#include "card/dberror.h"

#include "platform/dao.h"
#include "platform/enginelog.h"

#include <sqlite3.h>

DbError DbErrorOf(int code)
{
    // Extended codes keep the primary code in their low byte: 517 & 0xFF is 5, SQLITE_BUSY.
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DbError::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return DbError::ReadOnly;
    case SQLITE_FULL:
        return DbError::DiskFull;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return DbError::NoDatabase;
    default:
        return DbError::Other;
    }
}

DbResult DbFailure(const CDaoException& e, const char* step)
{
    qCInfo(lcEngine) << step << e.m_nErrorCode << e.Description();
    return DbResult{DbErrorOf(e.m_nErrorCode), e.what()};
}
