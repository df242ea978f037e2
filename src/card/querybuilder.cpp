/*
 * Turns the query criteria into database conditions, makes list text from field values, and
 * changes or deletes the record set's current row. BuildQuery adds conditions in step with its
 * checks and drops them all on a refusal. The row functions share the record set's position:
 * FindPersonRow sets it, then EditPersonRow followed by CommitPersonRow, or DeletePersonRow alone,
 * acts on it. They catch database exceptions and hand them back as a DbResult.
 */
#include "card/querybuilder.h"

#include "card/persondb.h"

#include <charconv>

namespace {

void addText(std::vector<CDaoCondition>& out, const char* field, const QString& text, bool fuzzy)
{
    // An empty box puts no limit on its column, so a form left empty yields no conditions and
    // lists all rows.
    if (text.isEmpty())
        return;
    if (fuzzy)
        out.push_back(CDaoCondition::Like(field, QStringLiteral("*") + text + QStringLiteral("*")));
    else
        out.push_back(CDaoCondition::Equal(field, COleVariant::Text(text)));
}

COleVariant dateValue(unsigned y, unsigned m, unsigned d)
{
    return COleVariant::Date(COleDateTime(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)));
}

} // namespace

QueryPlan BuildQuery(const QueryCriteria& c)
{
    QueryPlan plan;
    // Since an empty condition list means all rows, the caller must look at `refusal` before
    // running the plan.
    auto refuse = [&plan](QueryRefusal r) {
        plan.refusal = r;
        plan.conditions.clear();
        return plan;
    };
    addText(plan.conditions, kFieldName, c.card.name, c.fuzzy);

    if (!c.card.sex.isEmpty()) {
        if (!IsSexText(c.card.sex))
            return refuse(QueryRefusal::BadSex);
        // The stored flag as the engine compares it: No is 0, Yes is -1.
        plan.conditions.push_back(CDaoCondition::Equal(kFieldSex, COleVariant::Long(FemaleFlagOf(c.card.sex) ? -1 : 0)));
    }

    addText(plan.conditions, kFieldNation, c.card.nation, c.fuzzy);
    addText(plan.conditions, kFieldAddress, c.card.address, c.fuzzy);
    addText(plan.conditions, kFieldNumber, c.card.number, c.fuzzy);

    const unsigned y = c.birth.year, m = c.birth.month, d = c.birth.day;
    // Without a year the month and day are ignored, and the plan keeps the conditions gathered so
    // far.
    if (y == 0)
        return plan;
    if (y < 1000 || y > 9999)
        return refuse(QueryRefusal::BadYear);
    // This must come before the test for a missing day alone, which would otherwise take a month
    // of 0. 1985 alone gives 1985-1-1 to 1985-12-31; 1985 with month 2 ends at day 28.
    if (m == 0 && d == 0) {
        plan.conditions.push_back(CDaoCondition::AtLeast(kFieldBirth, dateValue(y, 1, 1)));
        plan.conditions.push_back(CDaoCondition::AtMost(kFieldBirth, dateValue(y, 12, 31)));
    } else if (d == 0) {
        if (m > 12)
            return refuse(QueryRefusal::BadMonth);
        plan.conditions.push_back(CDaoCondition::AtLeast(kFieldBirth, dateValue(y, m, 1)));
        plan.conditions.push_back(CDaoCondition::AtMost(kFieldBirth, dateValue(y, m, LastDayOfMonth(y, m))));
    } else if (m == 0) {
        // A day alone names no date; ask for the month rather than ignore the year.
        return refuse(QueryRefusal::DayWithoutMonth);
    } else {
        QString text;
        // The text is thrown away; the call serves as the check that the three numbers form a
        // date.
        if (!FormatQueryDate(y, m, d, text))
            return refuse(QueryRefusal::BadDate);
        plan.conditions.push_back(CDaoCondition::Equal(kFieldBirth, dateValue(y, m, d)));
    }
    return plan;
}

bool ListText(const COleVariant& v, QString& out)
{
    switch (v.vt()) {
    case VarType::Null:
        out.clear();
        return true;
    case VarType::Short:
    case VarType::Long:
        out = QString::number(v.lVal());
        return true;
    case VarType::Text:
        out = v.strVal();
        return true;
    case VarType::Date:
        out = ListedDateText(v.date().year, v.date().month, v.date().day);
        return true;
    case VarType::Bool:
        out = QString::fromUtf8(SexTextOf(v.boolVal()));
        return true;
    default:
        return false;
    }
}

namespace {
void appendNumber(std::string& out, int64_t v)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 always suffice
    // and the result needs no error test.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}
} // namespace

bool AppendListText(const CDaoFieldView& v, std::string& out)
{
    switch (v.vt) {
    case VarType::Null:
        return true;
    case VarType::Short:
    case VarType::Long:
        appendNumber(out, v.i);
        return true;
    case VarType::Text:
        // The view can mark a text field as held in number form; the digits are then made from
        // `i`, and `text` is not read.
        if (v.isNumber)
            appendNumber(out, v.i);
        else
            out.append(v.text);
        return true;
    case VarType::Date:
        // ListedDateText's form, built without a QString: the list is filled row by row.
        appendNumber(out, v.date.year);
        out += '-';
        appendNumber(out, v.date.month);
        out += '-';
        appendNumber(out, v.date.day);
        return true;
    case VarType::Bool:
        out += SexTextOf(v.i != 0);
        return true;
    default:
        return false;
    }
}

// The test for `..` matches inside a name too, so `ID..jpg` is refused, and an embedded NUL is
// refused because a C path would end there.
bool IsPlainArchiveName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QStringLiteral("..")) &&
           name != QStringLiteral(".") && !name.contains(QChar(0));
}

EditedBirth CheckEditedBirth(const QueryDate& d)
{
    // The year is tested first, so 1799 with an impossible month reports the year.
    if (d.year < 1800 || d.year > 3000)
        return EditedBirth::YearOutOfRange;
    if (!CardDate{static_cast<int>(d.year), static_cast<int>(d.month), static_cast<int>(d.day)}.IsValid())
        return EditedBirth::NotADate;
    return EditedBirth::Ok;
}

DbResult FindPersonRow(CDaoRecordset& records, long long serial)
{
    try {
        if (!records.FindFirst(CDaoCondition::Equal(kFieldSerial, COleVariant::Long(serial))))
            return {DbError::NotFound, {}};
    } catch (const CDaoException& e) {
        return DbFailure(e, "query: find row");
    }
    return {};
}

DbResult EditPersonRow(CDaoRecordset& records, const PersonCard& card, const QueryDate* birth)
{
    try {
        // Edit() opens a pending change on the current row; the values reach the table when
        // CommitPersonRow calls Update().
        records.Edit();
        records.SetFieldValue(kFieldName, COleVariant::Text(card.name));
        records.SetFieldValue(kFieldSex, COleVariant::Bool(FemaleFlagOf(card.sex)));
        records.SetFieldValue(kFieldNation, COleVariant::Text(card.nation));
        // A null `birth` leaves the stored date untouched, while the other fields are overwritten
        // even when the card's text is empty.
        if (birth)
            records.SetFieldValue(kFieldBirth, COleVariant::Date(COleDateTime(static_cast<int>(birth->year),
                                                                              static_cast<int>(birth->month),
                                                                              static_cast<int>(birth->day))));
        records.SetFieldValue(kFieldAddress, COleVariant::Text(card.address));
        records.SetFieldValue(kFieldNumber, COleVariant::Text(card.number));
    } catch (const CDaoException& e) {
        records.CancelUpdate();
        return DbFailure(e, "query: edit");
    }
    return {};
}

DbResult CommitPersonRow(CDaoRecordset& records)
{
    try {
        records.Update();
    } catch (const CDaoException& e) {
        records.CancelUpdate();
        return DbFailure(e, "query: update");
    }
    return {};
}

DbResult DeletePersonRow(CDaoRecordset& records)
{
    try {
        records.Delete();
        // After Delete() the current row no longer exists, so the position must move before
        // anything reads a field.
        records.MoveNext();
    } catch (const CDaoException& e) {
        return DbFailure(e, "query: delete");
    }
    return {};
}
