#include "card/querybuilder.h"

#include "card/persondb.h"

#include <charconv>
#include <climits>

namespace {

void addText(std::vector<CDaoCondition>& out, const char* field, const QString& text, bool fuzzy)
{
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

bool FormatQueryDate(unsigned year, unsigned month, unsigned day, QString& out)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    if (!COleDateTime::IsValidDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)))
        return false;
    out = QString::asprintf("%04u-%02u-%02u", year, month, day);
    return true;
}

unsigned LastDayOfMonth(unsigned year, unsigned month)
{
    QString scratch;
    for (unsigned day = 28; day <= 31; ++day) {
        if (!FormatQueryDate(year, month, day, scratch))
            return day - 1;
    }
    return 31;
}

QueryPlan BuildQuery(const QueryCriteria& c)
{
    QueryPlan plan;
    auto refuse = [&plan](QueryRefusal r) {
        plan.refusal = r;
        plan.conditions.clear();
        return plan;
    };
    addText(plan.conditions, kFieldName, c.m_strName, c.m_bFuzzy);

    if (c.m_strSex == QStringLiteral("男"))
        plan.conditions.push_back(CDaoCondition::Equal(kFieldSex, COleVariant::Long(0)));
    else if (c.m_strSex == QStringLiteral("女"))
        plan.conditions.push_back(CDaoCondition::Equal(kFieldSex, COleVariant::Long(-1)));
    else if (!c.m_strSex.isEmpty())
        return refuse(QueryRefusal::BadSex);

    addText(plan.conditions, kFieldNation, c.m_strNation, c.m_bFuzzy);
    addText(plan.conditions, kFieldAddress, c.m_strAddress, c.m_bFuzzy);
    addText(plan.conditions, kFieldNumber, c.m_strNumber, c.m_bFuzzy);

    const unsigned y = c.m_nYear, m = c.m_nMonth, d = c.m_nDay;
    if (y == 0)
        return plan;
    if (y < 1000 || y > 9999)
        return refuse(QueryRefusal::BadYear);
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
        if (!FormatQueryDate(y, m, d, text))
            return refuse(QueryRefusal::BadDate);
        plan.conditions.push_back(CDaoCondition::Equal(kFieldBirth, dateValue(y, m, d)));
    }
    return plan;
}

QString RefusalText(QueryRefusal refusal)
{
    switch (refusal) {
    case QueryRefusal::BadSex:
        return QStringLiteral("对不起! 性别输入不正确!");
    case QueryRefusal::BadYear:
        return QStringLiteral("对不起! 请您输入四位数格式的合法年份!");
    case QueryRefusal::BadMonth:
        return QStringLiteral("对不起! 输入出生月份不合法!");
    case QueryRefusal::BadDate:
        return QStringLiteral("对不起! 输入出生日期不合法!");
    case QueryRefusal::DayWithoutMonth:
        return QStringLiteral("对不起! 请输入出生月份!");
    case QueryRefusal::None:
        break;
    }
    return {};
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
        out = QString::asprintf("%d-%d-%d", v.date().year, v.date().month, v.date().day);
        return true;
    case VarType::Bool:
        out = v.boolVal() ? QStringLiteral("女") : QStringLiteral("男");
        return true;
    default:
        return false;
    }
}

namespace {
void appendNumber(std::string& out, int64_t v)
{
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
        if (v.isNumber)
            appendNumber(out, v.i);
        else
            out.append(v.text);
        return true;
    case VarType::Date:
        appendNumber(out, v.date.year);
        out += '-';
        appendNumber(out, v.date.month);
        out += '-';
        appendNumber(out, v.date.day);
        return true;
    case VarType::Bool:
        out += v.i != 0 ? "女" : "男";
        return true;
    default:
        return false;
    }
}

long LeadingNumber(const QString& text)
{
    qsizetype p = 0;
    while (p < text.size() && (text[p] == u' ' || text[p] == u'\t'))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == u'+' || text[p] == u'-'))
        negative = text[p++] == u'-';
    long v = 0;
    while (p < text.size() && text[p] >= u'0' && text[p] <= u'9') {
        v = v * 10 + (text[p++].unicode() - u'0');
        if (v > INT_MAX)
            v = INT_MAX;
    }
    return negative ? -v : v;
}

void ParseListedDate(const QString& text, unsigned& year, unsigned& month, unsigned& day)
{
    if (text.isEmpty()) {
        year = month = day = 0;
        return;
    }
    const qsizetype first = text.indexOf(u'-');
    const qsizetype last = text.lastIndexOf(u'-');
    year = static_cast<unsigned>(LeadingNumber(text.left(4)));
    month = first >= 0 && last > first ? static_cast<unsigned>(LeadingNumber(text.mid(first + 1, last - first - 1))) : 0;
    day = static_cast<unsigned>(LeadingNumber(text.mid(last + 1)));
}

QString RowTipText(const QString& name, const QString& sex, const QString& address, const QString& number)
{
    return QStringLiteral("姓名：") + name + QStringLiteral("\n性别：") + sex + QStringLiteral("\n住址：") +
           address + QStringLiteral("\n编号：") + number;
}

bool IsPlainArchiveName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QStringLiteral("..")) &&
           name != QStringLiteral(".") && !name.contains(QChar(0));
}
