// The card's rules: number check, encoded birth date and sex, dates, nationalities, regions.
#include "cardrules.h"
#include "corecopy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace idcard;

TEST(CardRules, NumberCheckCharacter)
{
    struct Case {
        const char* number;
        bool valid;
    } cases[] = {
        {"11010519491231002X", true},  {"440524188001010014", true}, {"110101199003074477", true},
        {"110101199003074478", false}, {"11010519491231002x", false}, // the check is a capital X
        {"110105194912310020", false}, {"1101051949123100", false},  {"", false},
        {"11010519491231O02X", false}, // a letter where a digit belongs
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberValid(c.number), c.valid) << c.number;
}

TEST(CardRules, NumberPlausibleNeedsARealBirthDayNotYetToCome)
{
    const Date today{2026, 12, 16};
    struct Case {
        const char* number;
        bool plausible;
    } cases[] = {
        {"110101199003074477", true},  {"110101202612160017", true}, // born today
        {"110101202612170012", false}, // tomorrow
        {"110101219501010017", false}, // a check character that passes on a misread year
        {"110101199013010012", false}, // month 13
        {"110101199003074478", false}, // wrong check character
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberPlausible(c.number, today), c.plausible) << c.number;
}

TEST(CardRules, BirthAndSexEncodedInTheNumber)
{
    struct Case {
        const char* number;
        Date birth;
        int sex;
    } cases[] = {
        {"11010519491231002X", {1949, 12, 31}, 2},
        {"440524188001010014", {1880, 1, 1}, 1},
        {"320311770706001", {1977, 7, 6}, 1}, // old 15-character form
        {"110101199002304477", {}, 1},        // 30 February
        {"1101011990", {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberBirth(c.number), c.birth) << c.number;
        EXPECT_EQ(NumberSex(c.number), c.sex) << c.number;
    }
}

TEST(CardRules, DatesFormatAndParse)
{
    EXPECT_EQ(FormatDate({1980, 1, 5}), "1980年1月5日");
    EXPECT_EQ(FormatDate({2000, 2, 29}), "2000年2月29日");
    EXPECT_EQ(FormatDate({1900, 2, 29}), ""); // not a leap year
    EXPECT_EQ(FormatDate({2023, 4, 31}), "");
    struct Case {
        const char* text;
        Date date;
    } cases[] = {
        {"1980年1月5日", {1980, 1, 5}},   {"1980 年 12 月 31 日", {1980, 12, 31}},
        {"1980年l2月3l日", {}},            {"19800105", {1980, 1, 5}},
        {"2010.02.01", {2010, 2, 1}},      {"2004年2月30日", {}},
        {"年月日", {}},                    {"198年1月5日", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDate(c.text), c.date) << c.text;
}

TEST(CardRules, FiftySixNationalitiesAndNearestReading)
{
    const auto& n = Nations();
    EXPECT_EQ(std::set<std::string>(n.begin(), n.end()).size(), 56u);
    struct Case {
        const char* read;
        const char* nation;
    } cases[] = {
        {"汉", "汉"},         {"蒙占", "蒙古"},   {"柯尔克孜", "柯尔克孜"}, {"柯尔克", "柯尔克孜"},
        {"乌孜别", "乌孜别克"}, {"佬", ""},         // 仫佬 and 仡佬 are equally near
        {"", ""},             {"英吉利", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearestNation(c.read), c.nation) << c.read;
}

TEST(CardRules, DistancesOfEveryBeginningAgreeWithTheEditDistance)
{
    struct Case {
        std::u32string a, b;
        size_t longest;
        std::vector<int> want;
    } cases[] = {
        {U"广东省广州市", U"广东省", 5, {3, 2, 1, 0, 1, 2}},
        {U"广东首广州市", U"广东省", 4, {3, 2, 1, 1, 2}},
        {U"东省", U"广东省", 9, {3, 2, 1}},    // no longer than the text
        {U"", U"广东", 3, {2}},
        {U"北京市", U"", 2, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        const std::vector<int> got = PrefixDistances(c.a, c.b, c.longest);
        EXPECT_EQ(got, c.want) << ToUtf8(c.a) << " / " << ToUtf8(c.b);
        for (size_t n = 0; n < got.size(); ++n)
            EXPECT_EQ(got[n], EditDistance(c.a.substr(0, n), c.b)) << ToUtf8(c.a) << " " << n;
    }
}

TEST(CardRules, CommonSurnames)
{
    for (char32_t c : std::u32string(U"王李张吕贾付姜欧"))
        EXPECT_TRUE(CommonSurname(c)) << ToUtf8(std::u32string(1, c));
    // Characters the recogniser makes of surnames, which begin no name.
    for (char32_t c : std::u32string(U"目日贼仗羡的"))
        EXPECT_FALSE(CommonSurname(c)) << ToUtf8(std::u32string(1, c));
}

TEST(CardRules, SurnameRanksMostCommonFirst)
{
    EXPECT_EQ(SurnameRank(U'王'), 1);
    EXPECT_EQ(SurnameRank(U'李'), 2);
    // Look-alikes the recogniser confuses on blurred print: the common one ranks first.
    const struct {
        char32_t common, rare;
    } pairs[] = {{U'郝', U'都'}, {U'宋', U'乐'}, {U'侯', U'佘'}, {U'陈', U'陆'}};
    for (const auto& p : pairs) {
        EXPECT_GT(SurnameRank(p.common), 0);
        EXPECT_LT(SurnameRank(p.common), SurnameRank(p.rare)) << ToUtf8(std::u32string(1, p.common));
    }
    for (char32_t c : std::u32string(U"目日的"))
        EXPECT_EQ(SurnameRank(c), 0) << ToUtf8(std::u32string(1, c));
}

class RegionTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto dir = FreshFolder("regions");
        path = (dir / "regions.json").string();
        std::ofstream(path) << R"({"86": {"110000": "北京市", "410000": "河南省"},
            "110000": {"110100": "市辖区"}, "110100": {"110105": "朝阳区", "110108": "海淀区"},
            "410000": {"410400": "平顶山市"},
            "410400": {"410401": "市辖区", "410422": "叶县", "410425": "郏县", "410482": "汝州市"}})";
        ASSERT_TRUE(table.load(path));
    }
    std::string path;
    RegionTable table;
};

TEST_F(RegionTableTest, PrefixesAndCodes)
{
    EXPECT_EQ(table.addressPrefix(110105), "北京市朝阳区"); // a city district: no prefecture
    EXPECT_EQ(table.addressPrefix(410425), "河南省平顶山市郏县");
    EXPECT_EQ(table.addressPrefix(410401), ""); // a placeholder is no place
    EXPECT_TRUE(table.knownCounty(410482));
    EXPECT_FALSE(table.knownCounty(410400));
    EXPECT_FALSE(table.knownCounty(420528));
    EXPECT_EQ(table.children(410400).size(), 4u);
}

TEST_F(RegionTableTest, CorrectsTheBeginningOfAnAddress)
{
    struct Case {
        const char* read;
        int likely;
        const char* corrected;
    } cases[] = {
        {"北京市朝阳区建设路5号", 0, "北京市朝阳区建设路5号"},
        {"北京市朝旧区建设路5号", 0, "北京市朝阳区建设路5号"},
        {"北京巿海淀区人民路1号", 0, "北京市海淀区人民路1号"},
        {"北京市海淀淀区人民路1号", 0, "北京市海淀区人民路1号"},     // a doubled character
        {"河南省平市汝州市人民路1号", 0, "河南省平顶山市汝州市人民路1号"}, // two dropped: the street keeps 人
        {"河南省平顶顶山山市汝州市人民路1号", 0, "河南省平顶山市汝州市人民路1号"}, // two doubled
        {"河南省平顶山市郊县城关镇", 0, "河南省平顶山市郊县城关镇"}, // 郏县 and 叶县 equally near
        {"河南省平顶山市郊县城关镇", 410425, "河南省平顶山市郏县城关镇"},
        {"河南省平顶山市郊县城关镇", 410422, "河南省平顶山市叶县城关镇"},
        {"上海市浦东新区世纪大道1号", 0, "上海市浦东新区世纪大道1号"}, // far from every prefix
        // Small print: more than half of it misread, ending where the number's county ends.
        {"阿雨有平项山巾叶县城关镇", 410422, "河南省平顶山市叶县城关镇"},
        {"阿雨有平项山巾叶县城关镇", 0, "阿雨有平项山巾叶县城关镇"},
        {"阿雨有平项山巾叶县城关镇", 410425, "阿雨有平项山巾叶县城关镇"}, // another county is nearer
        {"阿雨有平项山巾", 410422, "阿雨有平项山巾"},                  // too short to hold it
        // Printed without the province, or with the county alone: read as printed, its
        // characters repaired, no province added and none of the street's taken for it.
        {"平顶山市郏县城关镇", 0, "平顶山市郏县城关镇"},
        {"平顶山市郏县城关镇", 410425, "平顶山市郏县城关镇"},
        {"平顶山市郊县城关镇", 410425, "平顶山市郏县城关镇"},
        {"平顶山市郊县城关镇", 410422, "平顶山市叶县城关镇"},
        {"平顶仙市汝州市人民路1号", 0, "平顶山市汝州市人民路1号"},
        {"平顶山汝州市人民路1号", 410482, "平顶山市汝州市人民路1号"},
        {"郏县城关镇", 410425, "郏县城关镇"},
        {"汝州市人民路1号", 410482, "汝州市人民路1号"},
        {"朝阳区建设路5号", 110105, "朝阳区建设路5号"},
        {"海淀区人民路1号", 110105, "海淀区人民路1号"},
        {"市郏县城关镇", 410425, "市郏县城关镇"},
        {"平顶山市人民路1号", 410425, "平顶山市人民路1号"}, // a prefecture and no county
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.correctAddress(c.read, c.likely), c.corrected) << c.read;
}

TEST_F(RegionTableTest, KnowsWhereAPlaceNameEnds)
{
    struct Case {
        const char32_t* text;
        bool ends;
    } cases[] = {
        {U"河南省平顶山市郏县", true},
        {U"北京市朝阳区", true},
        {U"朝阳区", true},
        {U"河南省", true},
        {U"平顶山", false},   // a prefecture's name without its 市
        {U"郏县城", false},   // past the county, inside the street's word
        {U"县", false},       // one character names nothing
        {U"北京市市辖区", false}, // a placeholder is no place
        {U"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.endsWithPlace(c.text), c.ends) << ToUtf8(c.text);
}

TEST_F(RegionTableTest, FindsTheCountyOfAnAddressInAnyForm)
{
    EXPECT_EQ(table.countyOf("河南省平顶山市郏县城关镇"), 410425);
    EXPECT_EQ(table.countyOf("平顶山市郏县城关镇"), 410425);
    EXPECT_EQ(table.countyOf("汝州市人民路1号"), 410482);
    EXPECT_EQ(table.countyOf("海淀区人民路1号"), 110108);
    EXPECT_EQ(table.countyOf("平顶山市人民路1号"), 0);
    EXPECT_EQ(table.countyOf("上海市浦东新区世纪大道1号"), 0);
    const std::vector<std::string> forms = {"河南省平顶山市郏县", "平顶山市郏县", "郏县"};
    EXPECT_EQ(table.addressForms(410425), forms);
    EXPECT_EQ(table.addressForms(110105), (std::vector<std::string>{"北京市朝阳区", "朝阳区"}));
}

TEST_F(RegionTableTest, ListsThePlacesAMisreadBeginningMayStandFor)
{
    const auto near = table.nearBeginnings(U"河南省平项山市郏县人民路", 3);
    ASSERT_FALSE(near.empty());
    EXPECT_LE(near.size(), 3u);
    EXPECT_EQ(ToUtf8(near[0].form), "河南省平顶山市郏县");
    EXPECT_EQ(near[0].span, 9u);
    EXPECT_EQ(near[0].changes, 1);
    for (size_t i = 1; i < near.size(); ++i)
        EXPECT_LE(double(near[i - 1].changes) / near[i - 1].form.size(), double(near[i].changes) / near[i].form.size());
    // Nothing near: more than half of every place would change.
    EXPECT_TRUE(table.nearBeginnings(U"人民路12号", 10).empty());
    EXPECT_TRUE(table.nearBeginnings(U"", 10).empty());
}
