#pragma once
// The query dialog's logic without windows: turning criteria into conditions, listing field
// values, and changing or deleting one stored row.
#include "card/dberror.h"
#include "card/personcard.h"
#include "platform/dao.h"

#include <QString>
#include <string>
#include <vector>

/// The dialog's fields: the card's texts, the birth date as far as it is given, and whether
/// texts are matched as contained rather than exactly.
struct QueryCriteria {
    PersonCard card; ///< name, sex, nation, address and number; its dates are not used
    QueryDate birth;
    bool fuzzy = false;
};

/// Why a search was refused; each has its message and the box that gets the focus.
enum class QueryRefusal { None, BadSex, BadYear, BadMonth, BadDate, DayWithoutMonth };

struct QueryPlan {
    QueryRefusal refusal = QueryRefusal::None;
    std::vector<CDaoCondition> conditions; ///< in the order they were added; empty: all rows
};

/// Conditions for the criteria, checked in this order: name, sex, nation, address, number,
/// date of birth. Texts are compared as typed (exactly, or contained when fuzzy).
QueryPlan BuildQuery(const QueryCriteria& criteria);

/// The list text of a field value: empty for null, decimals, the text, "y-m-d" for a date,
/// "男" / "女" for a Boolean. False for any other kind of value.
bool ListText(const COleVariant& value, QString& out);
/// The same list text as UTF-8, appended to `out`, from a field as the record set holds it.
bool AppendListText(const CDaoFieldView& value, std::string& out);

/// True when an image name read from the database is a plain file name in the archive: not
/// empty, no folder separator, not "." or "..", and no ".." anywhere in it.
bool IsPlainArchiveName(const QString& name);

/// Whether an edited birth date can be written over the stored one.
enum class EditedBirth {
    Ok,
    YearOutOfRange, ///< the year is below 1800 or above 3000
    NotADate,
};
EditedBirth CheckEditedBirth(const QueryDate& date);

/// Makes the row with serial number `serial` the record set's current row; NotFound when the
/// record set holds none.
DbResult FindPersonRow(CDaoRecordset& records, long long serial);
/// Starts an edit of the current row and sets the card's name, sex, nation, address and number,
/// and the birth date when `birth` is given. On failure the edit is cancelled.
DbResult EditPersonRow(CDaoRecordset& records, const PersonCard& card, const QueryDate* birth);
/// Commits the edit started by EditPersonRow; on failure it is cancelled and the row keeps
/// what it held.
DbResult CommitPersonRow(CDaoRecordset& records);
/// Deletes the current row and moves on to the next.
DbResult DeletePersonRow(CDaoRecordset& records);
