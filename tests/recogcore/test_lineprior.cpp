// The character prior beside the line recogniser: what it says of real place names, its file
// refused when made for other characters or damaged, and the weighed decoding that lets it
// settle a near tie between readings but never a step the print is sure of.
#include "cardrules.h"
#include "linereader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using idcard::CharBonus;
using idcard::LinePrior;
using idcard::LineReader;
using idcard::ToU32;
using idcard::ToUtf8;

namespace {

std::string bytesOf(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PriorReading : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(reader.open(LINE_MODELS, &why)) << why;
        ASSERT_TRUE(reader.prior().ready()) << "no prior.bin in " << LINE_MODELS;
    }
    int cls(char32_t c) const
    {
        const size_t k = reader.keys().find(c);
        return k == std::u32string::npos ? -1 : int(k) + 1;
    }
    // Steps that each give their classes the probabilities listed and spread what is left
    // evenly over the rest.
    cv::Mat table(const std::vector<std::vector<std::pair<int, float>>>& rows) const
    {
        const int n = int(reader.keys().size()) + 1;
        cv::Mat m(int(rows.size()), n, CV_32F);
        for (int t = 0; t < m.rows; ++t) {
            float left = 1;
            for (const auto& [c, p] : rows[size_t(t)])
                left -= p;
            m.row(t).setTo(cv::Scalar(left / float(n - int(rows[size_t(t)].size()))));
            for (const auto& [c, p] : rows[size_t(t)])
                m.at<float>(t, c) = p;
        }
        return m;
    }
    // The prior's pair score, as the field reader weighs it.
    CharBonus pairs(double weight) const
    {
        return [this, weight](const std::vector<int>& before, int c) {
            return before.empty() ? 0.0 : weight * reader.prior().association(before.back() - 1, c - 1);
        };
    }
    LineReader reader;
    std::string why;
};

} // namespace

TEST_F(PriorReading, PrefersTheRealPlaceNameToItsMisreading)
{
    const LinePrior& prior = reader.prior();
    // read, truth: a look-alike or a character dropped, as small print is misread.
    const std::pair<std::u32string, std::u32string> cases[] = {
        {U"自沙镇", U"白沙镇"}, {U"结路", U"团结路"}, {U"岳树村", U"杨树村"},
        {U"康票小区", U"康乐小区"}, {U"诸高", U"诸葛"},
    };
    for (const auto& [read, truth] : cases) {
        SCOPED_TRACE(ToUtf8(truth));
        EXPECT_GT(prior.score(truth), prior.score(read) + 1);
    }
    // Probabilities: a character is likelier after a word's first character than at large.
    const int bai = cls(U'白') - 1, sha = cls(U'沙') - 1;
    EXPECT_LT(prior.unigram(sha), 0);
    EXPECT_GT(prior.bigram(bai, sha), prior.unigram(sha));
    EXPECT_GT(prior.givenName(cls(U'燕') - 1) - prior.unigram(cls(U'燕') - 1),
              prior.givenName(cls(U'蒸') - 1) - prior.unigram(cls(U'蒸') - 1));
    // Out of range asks are no score, not a crash.
    EXPECT_EQ(prior.association(-1, sha), 0.0f);
    EXPECT_EQ(prior.association(bai, 1 << 20), 0.0f);
}

TEST_F(PriorReading, SettlesNearTiesButNeverASureStep)
{
    const int blank = 0, zi = cls(U'自'), bai = cls(U'白'), sha = cls(U'沙'), zhen = cls(U'镇');
    const int tuan = cls(U'团'), jie = cls(U'结'), lu = cls(U'路');
    ASSERT_GT(std::min({zi, bai, sha, zhen, tuan, jie, lu}), 0);
    struct Case {
        const char* what;
        std::vector<std::vector<std::pair<int, float>>> rows;
        std::u32string plain, weighed;
    } cases[] = {
        {"look-alikes nearly tied",
         {{{zi, 0.5f}, {bai, 0.4f}}, {{blank, 0.95f}}, {{sha, 0.97f}}, {{blank, 0.95f}}, {{zhen, 0.97f}}},
         U"自沙镇", U"白沙镇"},
        {"a character the blank narrowly hid",
         {{{blank, 0.55f}, {tuan, 0.4f}}, {{blank, 0.95f}}, {{jie, 0.97f}}, {{blank, 0.95f}}, {{lu, 0.97f}}},
         U"结路", U"团结路"},
        {"the print sure of its look-alike",
         {{{zi, 0.96f}, {bai, 0.03f}}, {{blank, 0.95f}}, {{sha, 0.97f}}, {{blank, 0.95f}}, {{zhen, 0.97f}}},
         U"自沙镇", U"自沙镇"},
        {"the print sure there is nothing",
         {{{blank, 0.97f}, {tuan, 0.02f}}, {{blank, 0.95f}}, {{jie, 0.97f}}, {{blank, 0.95f}}, {{lu, 0.97f}}},
         U"结路", U"结路"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Mat m = table(c.rows);
        EXPECT_EQ(reader.decode(m).text, c.plain);
        // Without a bonus the search reads what the plain decoding reads.
        EXPECT_EQ(reader.decodeWeighed(m, pairs(0)).text, c.plain);
        EXPECT_EQ(reader.decodeWeighed(m, {}).text, c.plain);
        EXPECT_EQ(reader.decodeWeighed(m, pairs(1.0)).text, c.weighed);
        // However heavily the prior is weighed, a step past doubt keeps its reading.
        if (c.plain == c.weighed) {
            EXPECT_EQ(reader.decodeWeighed(m, pairs(50.0)).text, c.plain);
        }
    }
    // A sure character is not dropped to join its neighbours, whatever they would score.
    const cv::Mat m = table({{{bai, 0.97f}}, {{blank, 0.95f}}, {{sha, 0.96f}}, {{blank, 0.95f}}, {{zhen, 0.97f}}});
    const CharBonus skip = [&](const std::vector<int>& before, int c) {
        return !before.empty() && before.back() == bai && c == zhen ? 100.0 : 0.0;
    };
    const auto read = reader.decodeWeighed(m, skip);
    EXPECT_EQ(read.text, U"白沙镇");
    EXPECT_EQ(read.steps, (std::vector<int>{0, 2, 4}));
}

TEST(LinePriorFile, RefusesAFileMadeForOtherCharactersOrDamaged)
{
    const fs::path models(LINE_MODELS);
    const std::string good = bytesOf(models / "prior.bin");
    ASSERT_GT(good.size(), 1000u);
    LineReader reader;
    std::string why;
    ASSERT_TRUE(reader.open(models.string(), &why)) << why;
    std::u32string otherKeys = reader.keys();
    std::swap(otherKeys[10], otherKeys[11]);
    std::string wrongVersion = good;
    wrongVersion[4] = 99;
    struct Case {
        const char* what;
        std::string bytes;
        std::u32string keys;
        bool opens;
    } cases[] = {
        {"as made", good, reader.keys(), true},
        {"other characters", good, otherKeys, false},
        {"fewer characters", good, reader.keys().substr(1), false},
        {"cut short", good.substr(0, good.size() - 5), reader.keys(), false},
        {"header only", good.substr(0, 10), reader.keys(), false},
        {"empty", std::string(), reader.keys(), false},
        {"another version", wrongVersion, reader.keys(), false},
        {"not a prior", std::string(good.size(), 'x'), reader.keys(), false},
    };
    const fs::path dir = fs::temp_directory_path() / ("lineprior-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir / "prior.bin", std::ios::binary | std::ios::trunc) << c.bytes;
        LinePrior p;
        std::string reason;
        EXPECT_EQ(p.open((dir / "prior.bin").string(), c.keys, &reason), c.opens) << reason;
        EXPECT_EQ(p.ready(), c.opens);
        EXPECT_EQ(reason.empty(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(p.score(U"白沙镇"), 0.0);
        }
    }
    LinePrior missing;
    EXPECT_FALSE(missing.open((dir / "none.bin").string(), reader.keys()));
    // A folder without the prior still reads, by the network alone.
    fs::remove(dir / "prior.bin");
    std::ofstream(dir / "keys.txt", std::ios::binary) << bytesOf(models / "keys.txt");
    fs::copy_file(models / "rec-64.onnx", dir / "rec-64.onnx");
    LineReader bare;
    EXPECT_TRUE(bare.open(dir.string(), &why)) << why;
    EXPECT_FALSE(bare.prior().ready());
    fs::remove_all(dir);
}
