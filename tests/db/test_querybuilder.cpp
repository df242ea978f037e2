// The search's conditions and refusals, list texts, and the row helpers of the query dialog.
#include "card/querybuilder.h"
#include "widgets/cardmessages.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <tuple>

namespace {

// Turns a condition into one short string, field then operator then value, so that whole plans can
// be compared as lists. Values are not quoted, and a date is padded to the form 1980-05-07.
QString describe(const CDaoCondition& c)
{
    // Indexed by the numeric value of m_op, so the order must match that enum. An operator added
    // to the enum needs an entry here, or the lookup reads past the array.
    static const char* ops[] = {"=", ">=", "<=", " like "};
    QString v;
    switch (c.m_value.vt()) {
    case VarType::Text: v = c.m_value.strVal(); break;
    case VarType::Long: v = QString::number(c.m_value.lVal()); break;
    case VarType::Date:
        v = QString::asprintf("%04d-%02d-%02d", c.m_value.date().year, c.m_value.date().month, c.m_value.date().day);
        break;
    // A value of any other kind shows as "?", which matches no expected string and so fails the
    // test visibly.
    default: v = "?";
    }
    return QString::fromStdString(c.m_strField) + ops[static_cast<int>(c.m_op)] + v;
}

// Lists only the conditions, in plan order. The refusal is not part of it, so a test has to check
// that separately.
QStringList describe(const QueryPlan& p)
{
    QStringList out;
    for (const auto& c : p.conditions)
        out << describe(c);
    return out;
}

TEST(BuildQuery, ConditionsInTheirOrder)
{
    struct Case {
        const char* what;
        QueryCriteria c;
        QStringList want;
    };
    // Builds criteria in one line. An empty text or a year of 0 means that field is not searched
    // and adds no condition.
    auto crit = [](QString name, QString sex, QString nation, QString addr, QString num, unsigned y,
                   unsigned m, unsigned d, bool fuzzy) {
        QueryCriteria c;
        c.card.name = name, c.card.sex = sex, c.card.nation = nation, c.card.address = addr;
        c.card.number = num, c.birth = {y, m, d}, c.fuzzy = fuzzy;
        return c;
    };
    // Sex is searched as a number, 0 for "男" and -1 for "女", and stays an equality even when
    // fuzzy. Other texts then get a "*" on both sides, with spaces kept: " 张" becomes "* 张*". A
    // birth date without a day becomes two bounds, so 2000 with month 2 runs from 2000-02-01 to
    // 2000-02-29; a full date is a single equality.
    const std::vector<Case> cases = {
        {"nothing", crit("", "", "", "", "", 0, 0, 0, false), {}},
        {"every text, exact", crit("张", "男", "汉", "北京", "123", 0, 0, 0, false),
         {"姓名=张", "性别=0", "民族=汉", "住址=北京", "编号=123"}},
        {"fuzzy, untrimmed", crit(" 张", "女", "", "", "12", 0, 0, 0, true),
         {"姓名 like * 张*", "性别=-1", "编号 like *12*"}},
        {"quote kept as text", crit("O'Neil", "", "", "", "", 0, 0, 0, false), {"姓名=O'Neil"}},
        {"whole year", crit("", "", "", "", "", 1980, 0, 0, false), {"出生年月>=1980-01-01", "出生年月<=1980-12-31"}},
        {"leap February", crit("", "", "", "", "", 2000, 2, 0, false), {"出生年月>=2000-02-01", "出生年月<=2000-02-29"}},
        {"1900 February", crit("", "", "", "", "", 1900, 2, 0, false), {"出生年月>=1900-02-01", "出生年月<=1900-02-28"}},
        {"April", crit("", "", "", "", "", 1981, 4, 0, false), {"出生年月>=1981-04-01", "出生年月<=1981-04-30"}},
        {"December", crit("", "", "", "", "", 1981, 12, 0, false), {"出生年月>=1981-12-01", "出生年月<=1981-12-31"}},
        {"one day", crit("", "", "", "", "", 1980, 5, 7, false), {"出生年月=1980-05-07"}},
        {"year 0 ignores month and day", crit("", "", "", "", "", 0, 5, 7, false), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QueryPlan p = BuildQuery(c.c);
        EXPECT_EQ(p.refusal, QueryRefusal::None);
        EXPECT_EQ(describe(p), c.want);
    }
}

TEST(BuildQuery, RefusalsInTheOrderOfTheChecks)
{
    struct Case {
        const char* sex;
        unsigned y, m, d;
        QueryRefusal want;
        const char* text;
    };
    // The first failed check decides: "x" with year 80 reports the sex, not the year. A day
    // changes which check sees a bad month: 1980-13 without a day is BadMonth, but 1980-13-1 is
    // BadDate. A day with month 0 has its own refusal.
    const Case cases[] = {
        {"x", 80, 0, 0, QueryRefusal::BadSex, "对不起! 性别输入不正确!"},
        {" 男", 0, 0, 0, QueryRefusal::BadSex, "对不起! 性别输入不正确!"},
        {"", 80, 0, 0, QueryRefusal::BadYear, "对不起! 请您输入四位数格式的合法年份!"},
        {"", 999, 0, 0, QueryRefusal::BadYear, "对不起! 请您输入四位数格式的合法年份!"},
        {"", 10000, 0, 0, QueryRefusal::BadYear, "对不起! 请您输入四位数格式的合法年份!"},
        {"", 1980, 13, 0, QueryRefusal::BadMonth, "对不起! 输入出生月份不合法!"},
        {"", 1980, 2, 30, QueryRefusal::BadDate, "对不起! 输入出生日期不合法!"},
        {"", 1980, 13, 1, QueryRefusal::BadDate, "对不起! 输入出生日期不合法!"},
        {"", 1980, 0, 7, QueryRefusal::DayWithoutMonth, "对不起! 请输入出生月份!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sex + std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        QueryCriteria q;
        // A valid name would give a condition by itself, so the empty list checked below shows
        // that a refused plan drops even the good parts.
        q.card.name = "张";
        q.card.sex = c.sex;
        q.birth = {c.y, c.m, c.d};
        const QueryPlan p = BuildQuery(q);
        EXPECT_EQ(p.refusal, c.want);
        EXPECT_TRUE(p.conditions.empty());
        EXPECT_EQ(RefusalText(p.refusal), c.text);
    }
}

TEST(FormatQueryDate, ValidDatesOnlyAndOutputKeptOtherwise)
{
    QString out = "kept";
    EXPECT_TRUE(FormatQueryDate(1980, 5, 7, out));
    EXPECT_EQ(out, "1980-05-07");
    // The year is padded to four digits, so 100 comes out as "0100".
    EXPECT_TRUE(FormatQueryDate(100, 1, 1, out));
    EXPECT_EQ(out, "0100-01-01");
    // Set again because the successful calls above wrote to it; the last check needs a known value
    // to show that no failed call touched it.
    out = "kept";
    for (auto [y, m, d] : {std::tuple{99u, 1u, 1u}, {1981u, 2u, 29u}, {1980u, 0u, 1u}, {1980u, 4u, 31u}, {10000u, 1u, 1u}})
        EXPECT_FALSE(FormatQueryDate(y, m, d, out));
    EXPECT_EQ(out, "kept");
}

TEST(ListText, EachKindOfValue)
{
    QString s;
    EXPECT_TRUE(ListText(COleVariant::Null(), s));
    EXPECT_EQ(s, "");
    EXPECT_TRUE(ListText(COleVariant::Long(42), s));
    EXPECT_EQ(s, "42");
    EXPECT_TRUE(ListText(COleVariant::Short(-3), s));
    EXPECT_EQ(s, "-3");
    EXPECT_TRUE(ListText(COleVariant::Text("张三"), s));
    EXPECT_EQ(s, "张三");
    // List dates are not padded, unlike those from FormatQueryDate, and this is the form
    // ParseListedDate reads back.
    EXPECT_TRUE(ListText(COleVariant::Date({1980, 5, 7}), s));
    EXPECT_EQ(s, "1980-5-7");
    // A yes/no value is shown as a sex text, the same pairing as the stored flag: false is "男",
    // true is "女".
    EXPECT_TRUE(ListText(COleVariant::Bool(false), s));
    EXPECT_EQ(s, "男");
    EXPECT_TRUE(ListText(COleVariant::Bool(true), s));
    EXPECT_EQ(s, "女");
    // Double, currency and a default-made variant are refused. The last is not the same as Null,
    // which succeeds with an empty text.
    EXPECT_FALSE(ListText(COleVariant::Double(1.5), s));
    EXPECT_FALSE(ListText(COleVariant::Currency(1), s));
    EXPECT_FALSE(ListText(COleVariant(), s));
}

TEST(ParseListedDate, TheClickRule)
{
    struct Case {
        const char* text;
        unsigned y, m, d;
    };
    // Digits count up to the first other character, so "198x" gives 198, and an empty part gives
    // 0. With a single dash the second number is taken as the day: "1980-5" is year 1980, month 0,
    // day 5. Nothing is reported as an error, so callers have to check the result.
    const Case cases[] = {{"1980-5-7", 1980, 5, 7}, {"", 0, 0, 0},          {"2000-12-31", 2000, 12, 31},
                          {"198x-5-7", 198, 5, 7},  {"1980--7", 1980, 0, 7}, {"1980-5", 1980, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QueryDate date = ParseListedDate(c.text);
        EXPECT_EQ(date.year, c.y);
        EXPECT_EQ(date.month, c.m);
        EXPECT_EQ(date.day, c.d);
    }
}

TEST(RowHelpers, TipAndArchiveNames)
{
    PersonCard card;
    card.name = "张三", card.sex = "男", card.nation = "汉", card.address = "北京", card.number = "123";
    // The nation is set on the card but left out of the tip. Lines are parted by a bare LF, with
    // none after the last.
    EXPECT_EQ(RowTipText(card), "姓名：张三\n性别：男\n住址：北京\n编号：123");
    // The number may grow past six digits, and a single dot inside the name is fine.
    for (const char* ok : {"ID000001.jpg", "ID000007.tif", "card.x.jpg", "ID999999.jpg", "ID1000000.jpg",
                           "ID1000001.tif", "ID123456789.jpg"})
        EXPECT_TRUE(IsPlainArchiveName(ok)) << ok;
    // Either kind of slash is refused wherever it stands, and so is "..", even inside a name such
    // as "x..jpg". An empty name and a lone dot are refused too.
    for (const char* bad : {"", ".", "..", "../Db/ID.mdb", "sub/ID1.jpg", "/etc/passwd", "a\\b.jpg", "x..jpg",
                            "../ID1000000.jpg", "ID/ID1000000.jpg", "ID1000000.jpg/..", "..\\ID1000000.jpg"})
        EXPECT_FALSE(IsPlainArchiveName(bad)) << bad;
}

} // namespace
