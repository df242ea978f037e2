#pragma once
// The query dialog's logic without windows: turning criteria into conditions, listing field
// values, reading a listed date back, and the row summary.
#include "platform/dao.h"

#include <QString>
#include <string>
#include <vector>

/// The dialog's criteria, as its fields hold them.
struct QueryCriteria {
    QString m_strName;
    QString m_strSex;
    QString m_strNation;
    QString m_strAddress;
    QString m_strNumber;
    unsigned m_nYear = 0;
    unsigned m_nMonth = 0;
    unsigned m_nDay = 0;
    bool m_bFuzzy = false;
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

/// The message for a refusal (empty for None).
QString RefusalText(QueryRefusal refusal);

/// "yyyy-mm-dd" when the numbers form a valid date (years 100 to 9999); false otherwise, and
/// `out` is left as it was.
bool FormatQueryDate(unsigned year, unsigned month, unsigned day, QString& out);

/// The last day of a month (28 to 31).
unsigned LastDayOfMonth(unsigned year, unsigned month);

/// The list text of a field value: empty for null, decimals, the text, "y-m-d" for a date,
/// "男" / "女" for a Boolean. False for any other kind of value.
bool ListText(const COleVariant& value, QString& out);
/// The same list text as UTF-8, appended to `out`, from a field as the record set holds it.
bool AppendListText(const CDaoFieldView& value, std::string& out);

/// Year, month and day from a listed date ("1980-5-7"); all 0 for an empty text.
void ParseListedDate(const QString& text, unsigned& year, unsigned& month, unsigned& day);

/// The summary shown over the list for a row (name, sex, address, number).
QString RowTipText(const QString& name, const QString& sex, const QString& address,
                   const QString& number);

/// True when an image name read from the database is a plain file name in the archive: not
/// empty, no folder separator, not "." or "..", and no ".." anywhere in it.
bool IsPlainArchiveName(const QString& name);

/// The leading decimal number of a text: blanks and a sign may come first; no digits give 0.
long LeadingNumber(const QString& text);
