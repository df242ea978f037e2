// The second line recogniser on its own: reading lines of a generated card, the decoding of
// its output, and its files missing or damaged.
#include "cardrules.h"
#include "fieldreader.h"
#include "linereader.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using idcard::LineReader;
using idcard::LineText;
using idcard::ToU32;
using idcard::ToUtf8;

namespace {

fs::path freshFolder(const std::string& tag)
{
    static int serial = 0;
    fs::path p = fs::temp_directory_path() /
                 ("linereader-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string jsonValue(const std::string& json, const std::string& key)
{
    const std::string pat = "\"" + key + "\": \"";
    const size_t p = json.find(pat);
    if (p == std::string::npos)
        return {};
    const size_t b = p + pat.size();
    return json.substr(b, json.find('"', b) - b);
}

cv::Mat cut(const cv::Mat& card, double x, double y, double w, double h)
{
    return card(cv::Rect(int(x * card.cols), int(y * card.rows), int(w * card.cols), int(h * card.rows))).clone();
}

// A probability table of the reader's shape: each step gives p to one class and spreads the
// rest evenly over the others.
cv::Mat steps(const LineReader& r, const std::vector<int>& classes, float p = 0.9f)
{
    const int n = int(r.keys().size()) + 1;
    cv::Mat m(int(classes.size()), n, CV_32F, cv::Scalar((1 - p) / (n - 1)));
    for (int t = 0; t < m.rows; ++t)
        m.at<float>(t, classes[t]) = p;
    return m;
}

} // namespace

class LineReading : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(reader.open(LINE_MODELS, &why)) << why; }
    LineReader reader;
    std::string why;
};

TEST_F(LineReading, ReadsTheNameAndNumberOfAGeneratedCard)
{
    const fs::path dir = freshFolder("card");
    const std::string cmd = std::string("\"") + CARDGEN + "\" --seed 41 --dpi 300 --out " + dir.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const cv::Mat card = cv::imread((dir / "card0001.jpg").string());
    const std::string truth = readText(dir / "card0001.json");
    ASSERT_FALSE(card.empty());
    ASSERT_NE(jsonValue(truth, "name"), "");
    struct Line {
        cv::Mat crop;
        std::string text;
    } lines[] = {
        {cut(card, 0.175, 0.145, 0.22, 0.105), jsonValue(truth, "name")},
        {cut(card, 0.335, 0.79, 0.645, 0.12), jsonValue(truth, "number")},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.text);
        const cv::Mat probs = reader.probabilities(l.crop);
        ASSERT_FALSE(probs.empty());
        // One row of class probabilities for every eight columns of the width file.
        EXPECT_EQ(int(probs.cols), int(reader.keys().size()) + 1);
        EXPECT_EQ(probs.rows * 8 % 64, 0);
        for (int t = 0; t < probs.rows; ++t)
            EXPECT_NEAR(cv::sum(probs.row(t))[0], 1.0, 1e-3);
        // Networks loaded with the engine read exactly as those loaded on first use.
        LineReader early;
        ASSERT_TRUE(early.open(LINE_MODELS));
        EXPECT_GE(early.preload(320), 2);
        const cv::Mat same = early.probabilities(l.crop);
        ASSERT_EQ(same.size(), probs.size());
        EXPECT_EQ(cv::norm(same, probs, cv::NORM_INF), 0.0);
        const LineText read = reader.decode(probs);
        EXPECT_EQ(ToUtf8(read.text), l.text);
        EXPECT_EQ(read.conf.size(), read.text.size());
        EXPECT_GT(read.weakest(), 0.5f);
        // The text is the likeliest spelling too, far above the same line a character short.
        const double ll = reader.logLikelihood(probs, ToU32(l.text));
        EXPECT_GT(ll, std::log(0.5));
        EXPECT_LT(reader.logLikelihood(probs, ToU32(l.text).substr(1)), ll - 5);
    }
    fs::remove_all(dir);
}

TEST_F(LineReading, DecodesAndScoresStepTables)
{
    auto cls = [&](char32_t c) {
        const std::u32string& k = reader.keys();
        return int(k.find(c)) + 1;
    };
    const int blank = 0, han = cls(U'汉'), shui = cls(U'水'), hui = cls(U'回');
    ASSERT_GT(han, 0);
    ASSERT_GT(shui, 0);
    struct Case {
        std::vector<int> classes;
        std::u32string read;
        std::vector<int> at; // the step of each character
    } cases[] = {
        {{han, han, blank}, U"汉", {0}},             // repeats merge
        {{han, blank, han}, U"汉汉", {0, 2}},        // a blank between keeps both
        {{blank, shui, hui, hui, blank}, U"水回", {1, 2}},
        {{blank, blank}, U"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.read));
        const cv::Mat m = steps(reader, c.classes);
        EXPECT_EQ(reader.decode(m).text, c.read);
        EXPECT_EQ(reader.decode(m).steps, c.at);
        // The spelling the steps show outscores its neighbours.
        const double ll = reader.logLikelihood(m, c.read);
        EXPECT_GE(ll, c.classes.size() * std::log(0.9) - 1e-6);
        EXPECT_LT(reader.logLikelihood(m, c.read + U"汉"), ll);
        if (!c.read.empty()) {
            EXPECT_LT(reader.logLikelihood(m, c.read.substr(1)), ll);
        }
    }
    // A character the list lacks cannot be spelt at all, unless it may stand for whatever is
    // read there: then a character the list knows and the steps show beats it.
    EXPECT_TRUE(std::isinf(reader.logLikelihood(steps(reader, {han}), U"A\U0001F600")));
    char32_t lacked = 0x4E00;
    while (reader.keys().find(lacked) != std::u32string::npos)
        ++lacked;
    const std::u32string withLacked{lacked, U'回'}, known = U"水回";
    EXPECT_TRUE(std::isinf(reader.logLikelihood(steps(reader, {shui, blank, hui}), withLacked)));
    EXPECT_LT(reader.logLikelihood(steps(reader, {shui, blank, hui}), withLacked, 0.5),
              reader.logLikelihood(steps(reader, {shui, blank, hui}), known, 0.5));
    EXPECT_GT(reader.logLikelihood(steps(reader, {han, blank, hui}), withLacked, 0.5),
              reader.logLikelihood(steps(reader, {han, blank, hui}), known, 0.5));
    EXPECT_GT(reader.logLikelihood(steps(reader, {han, blank, hui}), withLacked, 0.5), std::log(0.5 * 0.9 * 0.9 * 0.9));
    // Limited to an alphabet, the best of its characters wins at each step.
    cv::Mat m = steps(reader, {shui, blank});
    m.at<float>(0, han) = 0.05f;
    EXPECT_EQ(reader.decode(m, U"汉回").text, U"汉");
    EXPECT_EQ(reader.decode(m).text, U"水");
    // Blurred print: a step between blanks that is more likely print than blank, its
    // likeliness split between look-alikes, holds the likeliest of them; not right after a
    // character (one passing into the next), nor when spread thin over everything. Sharp
    // print keeps the blank.
    auto split = [&](int at, bool thin) {
        cv::Mat t = steps(reader, {han, blank, blank, blank});
        if (thin) {
            t.row(at).setTo(cv::Scalar(0.6 / (t.cols - 1)));
        } else {
            t.row(at).setTo(cv::Scalar(0));
            t.at<float>(at, shui) = 0.32f;
            t.at<float>(at, hui) = 0.28f;
        }
        t.at<float>(at, blank) = 0.4f;
        return t;
    };
    EXPECT_EQ(reader.decode(split(2, false), {}, true).text, U"汉水");
    EXPECT_EQ(reader.decode(split(2, false), {}, true).steps, (std::vector<int>{0, 2}));
    EXPECT_EQ(reader.decode(split(2, false), U"汉回", true).text, U"汉回");
    EXPECT_EQ(reader.decode(split(2, false)).text, U"汉");
    EXPECT_EQ(reader.decode(split(1, false), {}, true).text, U"汉");
    EXPECT_EQ(reader.decode(split(2, true), {}, true).text, U"汉");
}

TEST(AddressLine, ALastNumberGetsBackTheMeasureWordItsStepsHold)
{
    const std::u32string keys = U"0123456789号室组村路";
    auto at = [&](char32_t c) { return int(keys.find(c)) + 1; };
    // Steps read "村12", then two more steps where the measure word's likeliness is p.
    auto line = [&](char32_t word, float p) {
        cv::Mat m(6, int(keys.size()) + 1, CV_32F, cv::Scalar(0));
        const int read[] = {at(U'村'), 0, at(U'1'), at(U'2'), 0, 0};
        for (int s = 0; s < m.rows; ++s)
            m.at<float>(s, read[s]) = 1;
        if (word) {
            m.at<float>(4, 0) = 1 - p;
            m.at<float>(4, at(word)) = p;
        }
        return m;
    };
    struct Case {
        std::u32string read;
        char32_t word;
        float p;
        std::u32string out;
    } cases[] = {
        {U"村12", U'组', 0.3f, U"村12组"},
        {U"村12", U'室', 0.08f, U"村12室"},
        {U"村12", U'组', 0.01f, U"村12"}, // too faint to say a word was printed
        {U"村12", U'路', 0.5f, U"村12"},  // not a measure word
        {U"村12", 0, 0, U"村12"},         // the line ends on its number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.read));
        LineText t{c.read, std::vector<float>(c.read.size(), 1.f), {0, 2, 3}};
        t.steps.resize(c.read.size());
        const cv::Mat m = line(c.word, c.p);
        RestoreLastUnit(t, m, keys);
        EXPECT_EQ(t.text, c.out);
        EXPECT_EQ(t.steps.size(), t.text.size());
        EXPECT_EQ(t.conf.size(), t.text.size());
    }
}

TEST(AddressLine, AHanCharacterLostBetweenItsNeighboursComesBack)
{
    const std::u32string keys = U"0123456789东关街道下寨村组";
    auto at = [&](char32_t c) { return int(keys.find(c)) + 1; };
    // "东关街道下寨村" printed four steps a character; the character at step 20 may be read
    // weakly (likeliness p, the rest blank).
    auto line = [&](float p, int lostAt) {
        const std::u32string print = U"东关街道下寨村";
        cv::Mat m(int(print.size()) * 4, int(keys.size()) + 1, CV_32F, cv::Scalar(0));
        m.col(0).setTo(1);
        for (size_t i = 0; i < print.size(); ++i) {
            const int s = int(i) * 4;
            m.at<float>(s, 0) = s == lostAt ? 1 - p : 0;
            m.at<float>(s, at(print[i])) = s == lostAt ? p : 1;
        }
        return m;
    };
    auto read = [](const std::u32string& text, std::vector<int> steps) {
        return LineText{text, std::vector<float>(text.size(), 1.f), std::move(steps)};
    };
    struct Case {
        LineText t;
        float p;
        std::u32string out;
    } cases[] = {
        {read(U"东关街道下村", {0, 4, 8, 12, 16, 24}), 0.3f, U"东关街道下寨村"},
        {read(U"东关街道下村", {0, 4, 8, 12, 16, 24}), 0.01f, U"东关街道下村"},   // nothing there to read
        {read(U"东关街道下寨村", {0, 4, 8, 12, 16, 20, 24}), 0.3f, U"东关街道下寨村"}, // nothing lost
        {read(U"街道下村", {8, 12, 16, 24}), 0.3f, U"街道下村"}, // too few neighbours to know the pitch
    };
    for (Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.out));
        RestoreLostHan(c.t, line(c.p, 20), keys);
        EXPECT_EQ(c.t.text, c.out);
        EXPECT_EQ(c.t.steps.size(), c.t.text.size());
        EXPECT_EQ(c.t.conf.size(), c.t.text.size());
    }
}

TEST(AddressLine, AStampsWordsReadIntoAnAddressAreLeftOut)
{
    struct Case {
        const char* read;
        const char* address;
    } cases[] = {
        {"河北省邢台市任县红星乡梨花村7组复印无", "河北省邢台市任县红星乡梨花村7组"},
        {"河北省邢台市任县复印无效红星乡梨花村7组", "河北省邢台市任县红星乡梨花村7组"},
        {"河北省邢台市任县红星乡梨花村7组印无效", "河北省邢台市任县红星乡梨花村7组"},
        {"河北省邢台市任县无效路7号", "河北省邢台市任县无效路7号"}, // two words may be a name
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(idcard::WithoutStamp(c.read), c.address) << c.read;
}

TEST(LineReaderFiles, MissingOrDamagedFilesFailCleanly)
{
    const fs::path models(LINE_MODELS);
    const cv::Mat line(40, 200, CV_8UC3, cv::Scalar(240, 240, 240));
    std::string shortList;
    for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c)
        shortList += ToUtf8(std::u32string(1, c)) + "\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // name, content ("@x": copy of x)
        bool opens;
        bool loads = false;
    } cases[] = {
        {"empty", {}, false},
        {"keys only", {{"keys.txt", "@keys.txt"}}, false},
        {"no keys", {{"rec-64.onnx", "@rec-64.onnx"}}, false},
        {"keys not one a line", {{"keys.txt", "ab\nc\n"}, {"rec-64.onnx", "@rec-64.onnx"}}, false},
        {"net is garbage", {{"keys.txt", "@keys.txt"}, {"rec-256.onnx", std::string(5000, '\x7f')}}, true},
        {"net cut short", {{"keys.txt", "@keys.txt"}, {"rec-256.onnx", "@rec-256.onnx:100000"}}, true},
        {"net of another width", {{"keys.txt", "@keys.txt"}, {"rec-256.onnx", "@rec-64.onnx"}}, true, true},
        {"keys of another list", {{"keys.txt", shortList}, {"rec-256.onnx", "@rec-256.onnx"}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = freshFolder("files");
        for (const auto& [name, content] : c.files) {
            std::string bytes = content;
            if (!content.empty() && content[0] == '@') {
                const size_t colon = content.find(':');
                bytes = readText(models / content.substr(1, colon == std::string::npos ? colon : colon - 1));
                if (colon != std::string::npos)
                    bytes.resize(std::stoul(content.substr(colon + 1)));
            }
            std::ofstream(dir / name, std::ios::binary) << bytes;
        }
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        LineReader r, early;
        std::string why;
        const bool opened = r.open(dir.string(), &why);
        cv::Mat probs, earlyProbs;
        int preloaded = -1;
        if (opened)
            probs = r.probabilities(line);
        // Loaded with the engine rather than on first use: the same, and as quiet.
        if (early.open(dir.string())) {
            preloaded = early.preload(4096);
            earlyProbs = early.probabilities(line);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, c.opens);
        EXPECT_EQ(opened, why.empty()) << why;
        // A file that loads as no usable network gives no probabilities, and says nothing.
        EXPECT_TRUE(probs.empty());
        EXPECT_TRUE(earlyProbs.empty());
        // Garbage and a cut file do not load; a file of another net or list loads, and is
        // found unusable only when run.
        EXPECT_EQ(preloaded, !c.opens ? -1 : c.loads ? 1 : 0);
        EXPECT_EQ(r.read(line).text, U"");
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        fs::remove_all(dir);
    }
}

TEST_F(LineReading, ASurnameLostOnSmallPrintComesBack)
{
    auto cls = [&](char32_t c) { return int(reader.keys().find(c)) + 1; };
    // "戴春云" printed over eleven steps; the surname's step may be read weakly (likeliness p,
    // the rest blank), as on a card scanned small.
    auto line = [&](float p) {
        const int blank = 0;
        std::vector<int> read = {blank, blank, cls(U'戴'), blank, blank, cls(U'春'), blank, blank, cls(U'云'), blank, blank};
        cv::Mat m = steps(reader, read, 0.98f);
        m.row(2).setTo(cv::Scalar((1 - 0.98f) / (m.cols - 1)));
        m.at<float>(2, 0) = 0.98f - p;
        m.at<float>(2, cls(U'戴')) = p;
        return m;
    };
    auto reading = [](const std::u32string& text, std::vector<int> steps) {
        return LineText{text, std::vector<float>(text.size(), 0.98f), std::move(steps)};
    };
    struct Case {
        LineText t;
        float p;
        double printed; // the print's width in characters
        std::u32string out;
    } cases[] = {
        {reading(U"春云", {5, 8}), 0.1f, 2.9, U"戴春云"},
        {reading(U"春云", {5, 8}), 0.1f, 2.2, U"春云"},       // the print holds what was read
        {reading(U"春云", {5, 8}), 1e-7f, 2.9, U"春云"},      // nothing there to read
        {reading(U"王春云", {2, 5, 8}), 0.1f, 3.9, U"王春云"}, // begins with a surname already
    };
    for (Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.out));
        const cv::Mat m = line(c.p);
        ASSERT_EQ(reader.decode(m).text, c.p > 0.5f ? U"戴春云" : U"春云");
        idcard::RestoreLostSurname(c.t, m, reader, c.printed);
        EXPECT_EQ(c.t.text, c.out);
        EXPECT_EQ(c.t.steps.size(), c.t.text.size());
        EXPECT_EQ(c.t.conf.size(), c.t.text.size());
        if (c.t.text == U"戴春云")
            EXPECT_EQ(c.t.steps[0], 2);
    }
}

TEST_F(LineReading, AMisreadPlaceBeginningAnAddressIsTheOneItsStepsHold)
{
    const fs::path dir = freshFolder("regions");
    const std::string table = (dir / "regions.json").string();
    std::ofstream(table) << R"({"86": {"340000": "安徽省", "360000": "江西省"},
        "340000": {"341100": "滁州市", "341300": "宿州市"},
        "341100": {"341125": "定远县", "341126": "凤阳县"},
        "341300": {"341321": "砀山县", "341322": "定远县"},
        "360000": {"360700": "赣州市"}, "360700": {"360729": "定南县"}})";
    idcard::RegionTable regions;
    ASSERT_TRUE(regions.load(table));
    auto cls = [&](char32_t c) { return int(reader.keys().find(c)) + 1; };
    // "安徽省滁州市定远县青山" three steps a character; where a character is misread, the
    // misreading has 0.6 and each of the printed ones the share given.
    const std::u32string print = U"安徽省滁州市定远县青山";
    struct Misread {
        size_t at;
        char32_t read;
        std::vector<std::pair<char32_t, float>> others;
    };
    auto line = [&](const std::vector<Misread>& misreads) {
        std::vector<int> classes;
        for (char32_t c : print)
            classes.insert(classes.end(), {cls(c), 0, 0});
        cv::Mat m = steps(reader, classes, 0.98f);
        for (const Misread& x : misreads) {
            const int s = int(x.at) * 3;
            m.row(s).setTo(cv::Scalar(1e-6));
            m.at<float>(s, cls(x.read)) = 0.6f;
            for (const auto& [c, p] : x.others)
                m.at<float>(s, cls(c)) = p;
        }
        return m;
    };
    struct Case {
        const char32_t* read;
        std::vector<Misread> misreads;
        const char32_t* out;
    } cases[] = {
        {U"安缘省源州市定运县青山",
         {{1, U'缘', {{U'徽', 0.3f}}}, {3, U'源', {{U'滁', 0.3f}}}, {7, U'运', {{U'远', 0.3f}}}},
         U"安徽省滁州市定远县青山"},
        // The steps hold no trace of the place's characters.
        {U"安缘省源州市定运县青山",
         {{1, U'缘', {{U'徽', 1e-5f}}}, {3, U'源', {{U'滁', 1e-5f}}}, {7, U'运', {{U'远', 1e-5f}}}},
         U"安缘省源州市定运县青山"},
        // Two places are as likely: neither is taken.
        {U"安缘省源州市定运县青山",
         {{1, U'缘', {{U'徽', 0.3f}}}, {3, U'源', {{U'滁', 0.2f}, {U'宿', 0.2f}}}, {7, U'运', {{U'远', 0.3f}}}},
         U"安缘省源州市定运县青山"},
        // Begins with a place already.
        {U"安徽省滁州市凤阳县青山", {}, U"安徽省滁州市凤阳县青山"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.out));
        EXPECT_EQ(idcard::PlacedBeginning(c.read, line(c.misreads), reader, regions), c.out);
    }
    fs::remove_all(dir);
}
