// Fields read where they are printed: cards whose print sits off the template (shifted,
// cut wide or narrow by the locator, slightly turned), bilingual cards, small scans, and the
// validity of the other side with its rule.
#include "cardrules.h"
#include "corecopy.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <functional>

namespace fs = std::filesystem;
using idcard::Date;
using idcard::ParseValidity;
using idcard::Validity;

TEST(ValidityRule, ReadsAndRepairsTheTerm)
{
    const struct {
        const char* text;
        std::vector<float> conf;
        Date from;
        int years;
        bool longTerm;
    } cases[] = {
        {"2015.03.05-2025.03.05", {}, {2015, 3, 5}, 10, false},
        {"2009.11.30-2029.11.30", {}, {2009, 11, 30}, 20, false},
        {"2020.02.29-2025.02.28", {}, {2020, 2, 29}, 5, false},
        {"2001.07.19-长期", {}, {2001, 7, 19}, 0, true},
        {"2001.07.19一长期", {}, {2001, 7, 19}, 0, true},
        // Marks lost or misread change nothing: the digits carry the dates.
        {"20150305 2025.0305", {}, {2015, 3, 5}, 10, false},
        // A digit that makes no date: only one change mends it.
        {"2015.03.05-2025.13.05", {}, {2015, 3, 5}, 10, false},
        {"2015.03.05-2925.03.05", {}, {2015, 3, 5}, 10, false},
        // A month read differently in the two dates: the less confident digit gives way.
        {"2015.08.05-2025.03.05", {90, 90, 90, 90, 90, 40, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90},
         {2015, 3, 5}, 10, false},
        {"2015.08.05-2025.03.05", {90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 40, 90, 90},
         {2015, 8, 5}, 10, false},
        // A digit lost, or one too many.
        {"2015.03.05-2025.3.05", {}, {2015, 3, 5}, 10, false},
        {"2015.03.05-20255.03.05", {}, {2015, 3, 5}, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Validity v = ParseValidity(c.text, c.conf);
        ASSERT_TRUE(v.valid());
        EXPECT_EQ(v.from, c.from);
        EXPECT_EQ(v.years, c.years);
        EXPECT_EQ(v.longTerm, c.longTerm);
    }
}

TEST(ValidityRule, RefusesWhatNoSingleRepairExplains)
{
    // Two equally sure repairs (month, year), a term no single change explains, too few
    // digits.
    for (const char* text : {"2015.08.05-2025.03.05", "2015.03.05-2026.03.05", "2015.03.05-2041.03.05",
                             "2015.03-2025.03", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseValidity(text).valid());
    }
    // No card is issued after today: such a reading is no reading, and of two repairs the one
    // that would issue the card in the future gives way.
    const Date today{2026, 12, 16};
    for (const char* text : {"2044.03.05-2054.03.05", "2031.07.19-长期", "2027.01.01"}) {
        SCOPED_TRACE(text);
        const Validity v = ParseValidity(text, {}, today);
        EXPECT_FALSE(v.valid());
        EXPECT_FALSE(v.from.valid());
    }
    EXPECT_FALSE(ParseValidity("2034.03.05-2029.03.05", {}, {2040, 1, 1}).valid());
    EXPECT_EQ(ParseValidity("2034.03.05-2029.03.05", {}, today).from, (Date{2024, 3, 5}));
    EXPECT_EQ(ParseValidity("2026.12.16-2036.12.16", {}, today).years, 10);
    EXPECT_EQ(idcard::TermEnd({2016, 2, 29}, 10), (Date{2026, 2, 28}));
    EXPECT_EQ(idcard::TermEnd({2016, 2, 29}, 20), (Date{2036, 2, 29}));
}

namespace {

// A change made to a tight scan, as a locator that cut the card imprecisely would pass it on.
using Change = std::function<cv::Mat(const cv::Mat&)>;

cv::Mat padded(const cv::Mat& m, double left, double top, double right, double bottom)
{
    cv::Mat out;
    cv::copyMakeBorder(m, out, int(top * m.rows), int(bottom * m.rows), int(left * m.cols),
                       int(right * m.cols), cv::BORDER_REPLICATE);
    return out;
}

cv::Mat trimmed(const cv::Mat& m, double left, double top, double right, double bottom)
{
    const int x0 = int(left * m.cols), y0 = int(top * m.rows);
    return m(cv::Rect(x0, y0, m.cols - x0 - int(right * m.cols), m.rows - y0 - int(bottom * m.rows))).clone();
}

cv::Mat turned(const cv::Mat& m, double degrees)
{
    cv::Mat out;
    const cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(m.cols / 2.0f, m.rows / 2.0f), degrees, 1);
    cv::warpAffine(m, out, r, m.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

// The print moved on the card: content shifted, the card's edge kept.
cv::Mat shifted(const cv::Mat& m, double dx, double dy)
{
    cv::Mat out;
    const cv::Mat t = (cv::Mat_<double>(2, 3) << 1, 0, dx * m.cols, 0, 1, dy * m.rows);
    cv::warpAffine(m, out, t, m.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

cv::Mat smallScan(const cv::Mat& m, int width)
{
    cv::Mat out;
    cv::resize(m, out, cv::Size(width, int(std::lround(double(width) * m.rows / m.cols))), 0, 0, cv::INTER_AREA);
    return out;
}

struct Case {
    const char* name;
    const char* cardgenArgs;
    Change change;
    bool bothSides;
    /// Free text (name, address) may keep this many misread characters; below zero, free
    /// text is not compared (a card scanned a quarter of its usual size keeps too little
    /// detail of its Chinese print, while the checked fields still read).
    int slack;
    /// Which of the generated cards is read (the rest only lead the generator up to it).
    int picture = 1;
};

int distance(const std::string& a, const std::string& b)
{
    return idcard::EditDistance(idcard::ToU32(a), idcard::ToU32(b));
}

} // namespace

class CardLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new fs::path(FreshFolder("layout"));
        core = new CoreCopy("[Scanner]\nSource=inbox\n");
    }
    static void TearDownTestSuite()
    {
        delete core;
        fs::remove_all(*dir);
        delete dir;
    }
    static fs::path* dir;
    static CoreCopy* core;
};
fs::path* CardLayout::dir = nullptr;
CoreCopy* CardLayout::core = nullptr;

TEST_F(CardLayout, ReadsEachFieldWhereItIsPrinted)
{
    ASSERT_TRUE(core->loaded());
    const Case cases[] = {
        {"wide", "--seed 31 --dpi 300", [](const cv::Mat& m) { return padded(m, 0.04, 0.035, 0.0, 0.03); }, false, 1},
        {"narrow", "--seed 32 --dpi 300 --grey", [](const cv::Mat& m) { return trimmed(m, 0.035, 0.03, 0.03, 0.03); }, false, 1},
        {"shifted", "--seed 33 --dpi 300", [](const cv::Mat& m) { return shifted(m, 0.025, 0.035); }, false, 1},
        {"turned", "--seed 34 --dpi 300 --grey", [](const cv::Mat& m) { return turned(m, 1.8); }, false, 1},
        {"printshift", "--seed 37 --dpi 300 --print-shift 2 --value-shift 1", nullptr, false, 1},
        {"uyghur", "--seed 38 --dpi 300 --bilingual uyghur", nullptr, false, 1},
        {"tibetan", "--seed 39 --dpi 300 --bilingual tibetan --grey", nullptr, false, 1},
        // The other script above the name only a short word, lower than a full line.
        {"shortscript", "--seed 111 --dpi 300 --bilingual any", nullptr, false, 1},
        // A bold serif nationality that Tesseract takes for another name.
        {"boldserif", "--seed 3348 --dpi 300 --vary --bilingual any --exclude-font ukai", nullptr, false, 1},
        {"lowres", "--seed 35 --dpi 300", [](const cv::Mat& m) { return smallScan(m, 260); }, false, -1},
        {"bothsides", "--seed 36 --dpi 250 --loose --both-sides --rotate any", nullptr, true, 1},
        // A copy whose stamp hides the address's middle line from the layout: the gap between
        // the lines around it is read as a line.
        {"lostline", "--seed 41148 --count 16 --dpi 150:300 --vary --page --photocopy --rotate quarter "
                     "--exclude-font ukai", nullptr, true, 0, 16},
        // A copy's nationality under the stamp's rim, faded to nothing by lifting the stamp:
        // read from the print as scanned.
        {"stampednation", "--seed 43168 --count 12 --dpi 150:300 --vary --page --photocopy --rotate quarter "
                          "--exclude-font ukai", nullptr, true, 0, 12},
        // A copy's one-character nationality beside the stamp's letters: its box, grown by
        // them below its row and reaching a pixel short of the character, is held to the
        // sex's row and keeps the character.
        {"stampedrow", "--seed 94069 --count 7 --dpi 150:300 --vary --page --photocopy --rotate quarter "
                       "--exclude-font ukai", nullptr, true, 0, 7},
        // A card scanned small whose 傈僳 the line recogniser takes for the one-character 傣
        // and Tesseract for 保安: the print is two characters wide, and of the names that
        // long the steps find 傈僳 likeliest.
        {"printwidth", "--seed 94125 --count 16 --vary --card-px 250:400 --loose --rotate quarter --bed 20:240 --grey "
                       "--exclude-font ukai", nullptr, false, 0, 16},
        // A copy whose stamp leaves a strip of its strokes on the first address line's top
        // edge: taken for a line of another script, it once cost the address its last line.
        {"stampstrip", "--seed 87079 --count 11 --dpi 150:300 --vary --page --photocopy --rotate quarter "
                       "--exclude-font ukai", nullptr, true, 0, 11},
        // A copy whose stamp's remnants make the first and last address lines taller than
        // their print, over rows of little ink: no other script's lines between them.
        {"stampedlines", "--seed 92069 --count 12 --dpi 150:300 --vary --page --photocopy --rotate quarter "
                         "--exclude-font ukai", nullptr, true, 1, 12},
        // A copy whose stamp's rim crosses an address line's end, joined to its last
        // characters: they stay in the line's span.
        {"rimjoined", "--seed 92070 --count 3 --dpi 150:300 --vary --page --photocopy --rotate quarter "
                      "--exclude-font ukai", nullptr, true, 0, 3},
        // A copy whose stamp's rim runs just over the first address line, joined to its
        // rows: the line's box keeps the line's own rows, or the reader loses its end.
        {"rimover", "--seed 92074 --count 12 --dpi 150:300 --vary --page --photocopy --rotate quarter "
                    "--exclude-font ukai", nullptr, true, 0, 12},
        // A bilingual card whose other script's line touches the Chinese line below it: a
        // line of its own, not a remnant, or the alternation loses an address line.
        {"scripttouching", "--seed 87148 --count 1 --dpi 200:400 --vary --bilingual any --loose --rotate any "
                           "--perspective 0:0.01 --grey --exclude-font ukai", nullptr, false, 0, 1},
        // A copy's dates that Tesseract reads short of the term rule.
        {"copydates", "--seed 41068 --count 3 --dpi 150:300 --vary --page --photocopy --rotate quarter "
                      "--exclude-font ukai", nullptr, true, 0, 3},
        // A nationality the line recogniser is unsure of, taking 壮 for 羌, where Tesseract's
        // reading is nearly as likely to it.
        {"lookalike", "--seed 5038 --count 8 --dpi 200:600 --vary --loose --rotate any --perspective 0:0.012 --grey "
                      "--exclude-font ukai", nullptr, false, 0, 8},
        // A dim, blurred phone photo: the portrait's dark areas set the print's level too low,
        // and the address lost its ends.
        {"dimphone", "--seed 63107 --count 2 --vary --phone --rotate any --exclude-font ukai", nullptr, false, 0, 2},
        // A phone photo whose number Tesseract reads without its first digit.
        {"firstdigit", "--seed 63125 --count 7 --vary --phone --rotate any --exclude-font ukai", nullptr, false, 0, 7},
        // A bilingual card whose script line beside the portrait joins it in the mask.
        {"lostscript", "--seed 63147 --count 9 --dpi 200:400 --vary --bilingual any --loose --rotate any "
                       "--perspective 0:0.01 --exclude-font ukai", nullptr, false, 0, 9},
        // Print as other printers set it (type size, line spacing, the values' distance from
        // their labels, the number's font, the pattern's strength, a scan cut a little wide or
        // narrow), each field read where it is printed:
        // the number in the values' own font at its own advance, narrower than the template's;
        {"narrowdigits", "--seed 75271 --count 25 --dpi 200:600 --vary-more --grey --exclude-font ukai", nullptr, false, 0, 25},
        // a stroke of the pattern between the address's label and its first line, and a third
        // line set lower than the template's area;
        {"patternscrap", "--seed 75270 --count 43 --dpi 200:600 --vary-more --exclude-font ukai", nullptr, false, 0, 43},
        // the name's label set close to its value, its last character cut by the name's box;
        {"closelabel", "--seed 77171 --count 5 --dpi 200:600 --vary-more --grey --exclude-font ukai", nullptr, false, 0, 5},
        // one-line addresses printed without the province, or with the county alone: read as
        // printed, no province added, a lost first character put back by the division table;
        {"noprovince", "--seed 77270 --count 17 --dpi 200:600 --vary-more --exclude-font ukai", nullptr, false, 0, 17},
        {"countyalone", "--seed 77470 --count 6 --dpi 200:600 --vary-more --exclude-font ukai", nullptr, false, 0, 6},
        // an address's last line holding only 号, whose two stacked parts the layout saw apart.
        {"lonemark", "--seed 77870 --count 35 --dpi 200:600 --vary-more --exclude-font ukai", nullptr, false, 0, 35},
        // a third address line set so close to the number's row that their print touches;
        {"closenumber", "--seed 84270 --count 15 --dpi 200:600 --vary-more --exclude-font ukai", nullptr, false, 0, 15},
        // values set nearer their labels than the template's area begins: each address line's
        // first character cut by it;
        {"nearlabel", "--seed 84370 --count 36 --dpi 200:600 --vary-more --exclude-font ukai", nullptr, false, 0, 36},
        // three address lines in a font whose level strokes fill its rows unevenly, set apart
        // by a line of house numbers: no other script between them.
        {"unevenfont", "--seed 84370 --count 52 --dpi 200:600 --vary-more --exclude-font ukai", nullptr, false, 0, 52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RunCardgen(std::string(c.cardgenArgs) + " --prefix " + c.name + " --out " + dir->string()));
        char number[8];
        snprintf(number, sizeof number, "%04d", c.picture);
        const fs::path generated = *dir / (std::string(c.name) + number + ".jpg");
        const std::string truth = ReadText(fs::path(generated).replace_extension(".json"));
        ASSERT_FALSE(truth.empty());
        fs::path image = generated;
        if (c.change) {
            const cv::Mat scan = cv::imread(generated.string(), cv::IMREAD_UNCHANGED);
            ASSERT_FALSE(scan.empty());
            image = *dir / (std::string(c.name) + "-changed.png");
            ASSERT_TRUE(cv::imwrite(image.string(), c.change(scan)));
        }
        IdCardRecord rec;
        memset(&rec, 0, sizeof rec);
        ASSERT_EQ(core->RecogIdcardOnlyALL(image.c_str(), &rec, 1, 0, 63, nullptr), 0);
        EXPECT_EQ(FieldUtf8(rec.number, sizeof rec.number), JsonValue(truth, "number"));
        EXPECT_EQ(FieldUtf8(rec.sex, sizeof rec.sex), JsonValue(truth, "sex"));
        EXPECT_EQ(FieldUtf8(rec.birth, sizeof rec.birth), JsonValue(truth, "birth"));
        if (c.slack >= 0) {
            EXPECT_EQ(FieldUtf8(rec.nation, sizeof rec.nation), JsonValue(truth, "nation"));
            EXPECT_LE(distance(FieldUtf8(rec.name, sizeof rec.name), JsonValue(truth, "name")), c.slack);
            EXPECT_LE(distance(FieldUtf8(rec.address, sizeof rec.address), JsonValue(truth, "address")), c.slack);
        }
        if (c.bothSides) {
            EXPECT_EQ(FieldUtf8(rec.signDate, sizeof rec.signDate), JsonValue(truth, "signDate"));
            EXPECT_EQ(FieldUtf8(rec.validTerm, sizeof rec.validTerm), JsonValue(truth, "validTerm"));
        }
    }
}
