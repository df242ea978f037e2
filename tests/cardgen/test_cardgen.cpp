// cardgen: the same seed gives the same files, and the ground truth agrees with the card's rules.
#include "cardrules.h"

#include <gtest/gtest.h>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The tag, the process id and a counter make up the name, so folders stay apart both within one
// run and between test programs running at the same time. The caller removes the folder at the end
// of its test; an ASSERT that returns early leaves it on disk.
fs::path freshFolder(const std::string& tag)
{
    static int serial = 0;
    fs::path p = fs::temp_directory_path() / ("cardgen-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    // Process ids come round again, so a folder of an earlier run may bear this name. Stale files
    // in it would upset the file count and the emptiness check.
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// The shell splits args into words, so a value inside it must hold no spaces. Output is discarded:
// the tests judge a run by its exit code and by the files it leaves.
int cardgen(const std::string& args)
{
    const std::string cmd = std::string("\"") + CARDGEN + "\" " + args + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code. A program ended by a signal has no exit
    // code and gives -1, which cannot pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string. For a card's JSON that parses to an empty
// object, which the tests assert against.
std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Keyed by bare file name, without the folder, so that the maps of two folders can be equal.
std::map<std::string, std::string> contents(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = readAll(e.path());
    return out;
}

// Option sets for the seed test, which appends count, seed and folder to each. A scene added here
// must give one picture and one JSON file per card, and its picture must change with the seed.
const char* kScenes[] = {
    "--vary --dpi 200:300",
    "--vary --page --photocopy --dpi 150",
    "--vary --phone",
    "--vary --bilingual any --card-px 260 --loose --rotate quarter --bed 230",
    "--decoy any",
};

} // namespace

TEST(Cardgen, SameSeedSameFilesOtherSeedOtherFiles)
{
    for (const char* scene : kScenes) {
        SCOPED_TRACE(scene);
        const fs::path a = freshFolder("a"), b = freshFolder("b"), c = freshFolder("c");
        const std::string args = scene;
        // Seed 7 runs twice and seed 8 once. These are ASSERTs because a failed run would leave
        // folders that mean nothing when compared.
        ASSERT_EQ(cardgen(args + " --count 1 --seed 7 --out " + a.string()), 0);
        ASSERT_EQ(cardgen(args + " --count 1 --seed 7 --out " + b.string()), 0);
        ASSERT_EQ(cardgen(args + " --count 1 --seed 8 --out " + c.string()), 0);
        const auto ca = contents(a), cb = contents(b), cc = contents(c);
        EXPECT_EQ(ca.size(), 2u);
        // Compares names and bytes of both files, so an output path or a time of day written into
        // the picture or the JSON would fail here.
        EXPECT_TRUE(ca == cb);
        ASSERT_EQ(cc.size(), ca.size());
        // at() throws on a missing key. Just the pictures have to differ; nothing is asked of the
        // two JSON files.
        EXPECT_NE(ca.at("card0001.jpg"), cc.at("card0001.jpg"));
        for (const fs::path& p : {a, b, c})
            fs::remove_all(p);
    }
}

// Reads back sixteen cards and works out birth, sex and term anew from the number and the dates,
// so that fields drawn independently of each other would be caught.
TEST(Cardgen, GroundTruthAgreesWithTheCard)
{
    const fs::path dir = freshFolder("truth");
    ASSERT_EQ(cardgen("--vary --page --count 16 --seed 3 --dpi 150 --out " + dir.string()), 0);
    int cards = 0;
    for (int i = 1; i <= 16; ++i) {
        char name[32];
        snprintf(name, sizeof name, "card%04d.json", i);
        SCOPED_TRACE(name);
        // Unparsable bytes give a null document, whose object is empty, so the next line catches
        // both a missing and a broken file.
        const QJsonObject js = QJsonDocument::fromJson(QByteArray::fromStdString(readAll(dir / name))).object();
        ASSERT_FALSE(js.isEmpty());
        ++cards;
        const std::string number = js["number"].toString().toStdString();
        EXPECT_TRUE(idcard::NumberValid(number));
        const idcard::Date birth = idcard::ParseDate(js["birth"].toString().toStdString());
        EXPECT_TRUE(birth.valid());
        EXPECT_EQ(idcard::NumberBirth(number), birth);
        // NumberSex answers 1 for male and 2 for female; any other text in the JSON is compared as
        // female.
        EXPECT_EQ(idcard::NumberSex(number), js["sex"].toString() == QStringLiteral("男") ? 1 : 2);
        EXPECT_FALSE(idcard::NearestNation(js["nation"].toString().toStdString()).empty());
        // The term follows the age at issue: under 16 five years, to 25 ten, to 45 twenty, then for good.
        const idcard::Date issued = idcard::ParseDate(js["signDate"].toString().toStdString());
        ASSERT_TRUE(issued.valid());
        // One year comes off while the birthday in the year of issue is still ahead. Born
        // 1990.06.15 and issued 2006.06.14 gives 16 - 1 = 15, a five-year card; issued a day later
        // the age is 16 and the card runs ten years.
        int age = issued.y - birth.y - ((issued.m < birth.m || (issued.m == birth.m && issued.d < birth.d)) ? 1 : 0);
        EXPECT_GE(age, 0);
        // The upper bounds are inclusive: 25 still gets ten years and 45 still twenty, while 26
        // and 46 fall into the next group.
        const QString term = age < 16 ? "5年" : age <= 25 ? "10年" : age <= 45 ? "20年" : "长期";
        EXPECT_EQ(js["validTerm"].toString(), term);
        char from[16];
        snprintf(from, sizeof from, "%04d.%02d.%02d", issued.y, issued.m, issued.d);
        // The dash closes the comparison right after the day, so the start date must be written in
        // full with padded month and day. The end of the period is left unchecked.
        EXPECT_TRUE(js["validity"].toString().startsWith(QString::fromLatin1(from) + "-"));
        // Both sides lie inside the picture.
        const QSize size = QImageReader(QString::fromStdString((dir / js["image"].toString().toStdString()).string())).size();
        // An unreadable picture gives an invalid size, which matches no real width and height.
        EXPECT_EQ(size, QSize(js["width"].toInt(), js["height"].toInt()));
        for (const char* side : {"front", "back"}) {
            const QJsonArray quad = js[side].toArray();
            ASSERT_EQ(quad.size(), 4);
            for (const auto& pt : quad) {
                // Bounds are inclusive since a corner may lie exactly on the picture's edge, as it
                // does when a scan is cut to the card.
                EXPECT_GE(pt.toArray()[0].toDouble(), 0);
                EXPECT_LE(pt.toArray()[0].toDouble(), size.width());
                EXPECT_GE(pt.toArray()[1].toDouble(), 0);
                EXPECT_LE(pt.toArray()[1].toDouble(), size.height());
            }
        }
    }
    EXPECT_EQ(cards, 16);
    fs::remove_all(dir);
}

// A refusal means a non-zero exit and nothing written. Unknown names are refused for use and for
// exclusion alike, and so is a font both asked for and excluded.
TEST(Cardgen, RefusesFontsItCannotUse)
{
    const fs::path dir = freshFolder("fonts");
    EXPECT_NE(cardgen("--font no-such-font --out " + dir.string()), 0);
    EXPECT_NE(cardgen("--font ukai --exclude-font ukai --out " + dir.string()), 0);
    EXPECT_NE(cardgen("--exclude-font no-such-font --vary --out " + dir.string()), 0);
    EXPECT_TRUE(fs::is_empty(dir));
    // The same command with usable fonts succeeds, which shows that the refusals above come from
    // the font choice and not from the folder or the program.
    EXPECT_EQ(cardgen("--font noto-serif-bold --label-font uming --out " + dir.string()), 0);
    fs::remove_all(dir);
}

// Each card is held to the limits inside the loop, while the sets, counters and extremes gathered
// there show afterwards that the habits really varied. The fixed seed keeps those later checks
// repeatable.
TEST(Cardgen, VaryMoreDrawsOtherPrintersHabits)
{
    const fs::path dir = freshFolder("more");
    constexpr int kCount = 48;
    ASSERT_EQ(cardgen("--vary-more --dpi 150 --count " + std::to_string(kCount) + " --seed 11 --out " + dir.string()), 0);
    std::set<int> nameLengths, nationLengths;
    int shortAddress = 0, longAddress = 0, wider = 0, narrower = 0, otherDigits = 0;
    // The starting values lie outside the permitted ranges, so the first card replaces them. A
    // missing key reads as 0 and pulls the minimum below its limit, so it fails too.
    double typeLo = 9, typeHi = 0, spacingLo = 9, spacingHi = 0;
    for (int i = 1; i <= kCount; ++i) {
        char name[32];
        snprintf(name, sizeof name, "card%04d.json", i);
        SCOPED_TRACE(name);
        const QJsonObject js = QJsonDocument::fromJson(QByteArray::fromStdString(readAll(dir / name))).object();
        ASSERT_FALSE(js.isEmpty());
        const std::string number = js["number"].toString().toStdString();
        EXPECT_TRUE(idcard::NumberValid(number));
        EXPECT_EQ(idcard::NumberBirth(number), idcard::ParseDate(js["birth"].toString().toStdString()));
        const QString nation = js["nation"].toString();
        EXPECT_EQ(idcard::NearestNation(nation.toStdString()), nation.toStdString());
        nameLengths.insert(int(js["name"].toString().size()));
        nationLengths.insert(int(nation.size()));
        // An address line holds eleven characters: one line, or more than two.
        const int address = int(js["address"].toString().size());
        shortAddress += address <= 11;
        // Two full lines hold 22 characters, so 25 or more need at least a third.
        longAddress += address > 24;
        EXPECT_LE(address, 36);
        // A shortened address still begins with a place's name, not with the end of one.
        EXPECT_FALSE(QStringLiteral("市州盟区县").contains(js["address"].toString().front()));
        typeLo = std::min(typeLo, js["typeScale"].toDouble()), typeHi = std::max(typeHi, js["typeScale"].toDouble());
        spacingLo = std::min(spacingLo, js["lineSpacing"].toDouble());
        spacingHi = std::max(spacingHi, js["lineSpacing"].toDouble());
        otherDigits += !js["numberFont"].toString().isEmpty();
        // The scan is cut 3-5 % too wide or too narrow: the card's corners lie that much
        // inside the picture, or beyond it.
        const QJsonArray quad = js["front"].toArray();
        ASSERT_EQ(quad.size(), 4);
        // The corners run clockwise from the top left: 0 to 1 is the upper edge and 0 to 3 the
        // left one.
        const double cardWidth = quad[1].toArray()[0].toDouble() - quad[0].toArray()[0].toDouble();
        const double cardHeight = quad[3].toArray()[1].toDouble() - quad[0].toArray()[1].toDouble();
        // The difference is relative to the card and signed. A card 1000 wide in a picture of 1040
        // gives 0.04, in one of 960 it gives -0.04.
        const double dw = (js["width"].toInt() - cardWidth) / cardWidth, dh = (js["height"].toInt() - cardHeight) / cardHeight;
        // The limits leave half a percent on either side of 3-5 %, room for picture sizes in whole
        // pixels.
        EXPECT_GE(std::abs(dw), 0.025);
        EXPECT_LE(std::abs(dw), 0.055);
        EXPECT_GE(std::abs(dh), 0.025);
        EXPECT_LE(std::abs(dh), 0.055);
        // A positive product means both directions err the same way: too large in width and
        // height, or too small in both.
        EXPECT_GT(dw * dh, 0);
        wider += dw > 0;
        narrower += dw < 0;
        const QSize size = QImageReader(QString::fromStdString((dir / js["image"].toString().toStdString()).string())).size();
        EXPECT_EQ(size, QSize(js["width"].toInt(), js["height"].toInt()));
    }
    for (int n : {2, 3, 4})
        EXPECT_TRUE(nameLengths.count(n)) << n;
    EXPECT_TRUE(nationLengths.count(2) || nationLengths.count(3));
    EXPECT_GT(shortAddress, 0);
    EXPECT_GT(longAddress, 0);
    EXPECT_GT(wider, 0);
    EXPECT_GT(narrower, 0);
    EXPECT_GT(otherDigits, 0);
    // Some cards must keep the usual digits, so the other font has to be a draw and not a fixed
    // effect of the option.
    EXPECT_LT(otherDigits, kCount);
    EXPECT_GE(typeLo, 0.85);
    EXPECT_LE(typeHi, 1.15);
    // Staying within 0.85 to 1.15 is not enough: a constant 1.0 would do that. The extremes must
    // also pass 0.95 and 1.05.
    EXPECT_LT(typeLo, 0.95);
    EXPECT_GT(typeHi, 1.05);
    EXPECT_GE(spacingLo, 0.88);
    EXPECT_LE(spacingHi, 1.12);
    fs::remove_all(dir);

    // Without it the card keeps the plain generator's print: no such habits drawn, and a
    // tight scan is the card itself.
    const fs::path plain = freshFolder("plain");
    // Seed and resolution are those of the run above, so what differs comes from the option.
    ASSERT_EQ(cardgen("--vary --dpi 150 --count 2 --seed 11 --out " + plain.string()), 0);
    const QJsonObject js = QJsonDocument::fromJson(QByteArray::fromStdString(readAll(plain / "card0001.json"))).object();
    ASSERT_FALSE(js.isEmpty());
    EXPECT_FALSE(js.contains("typeScale"));
    const QJsonArray quad = js["front"].toArray();
    ASSERT_EQ(quad.size(), 4);
    // Corner 0 at x = 0 and corner 2 at x = width mean that the card fills the picture from side
    // to side.
    EXPECT_EQ(quad[0].toArray()[0].toDouble(), 0);
    EXPECT_EQ(quad[2].toArray()[0].toDouble(), js["width"].toInt());
    fs::remove_all(plain);
}
