// cardgen: the same seed gives the same files, and the ground truth agrees with the card's rules.
#include "cardrules.h"

#include <gtest/gtest.h>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path freshFolder(const std::string& tag)
{
    static int serial = 0;
    fs::path p = fs::temp_directory_path() / ("cardgen-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

int cardgen(const std::string& args)
{
    const std::string cmd = std::string("\"") + CARDGEN + "\" " + args + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> contents(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = readAll(e.path());
    return out;
}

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
        ASSERT_EQ(cardgen(args + " --count 1 --seed 7 --out " + a.string()), 0);
        ASSERT_EQ(cardgen(args + " --count 1 --seed 7 --out " + b.string()), 0);
        ASSERT_EQ(cardgen(args + " --count 1 --seed 8 --out " + c.string()), 0);
        const auto ca = contents(a), cb = contents(b), cc = contents(c);
        EXPECT_EQ(ca.size(), 2u);
        EXPECT_TRUE(ca == cb);
        ASSERT_EQ(cc.size(), ca.size());
        EXPECT_NE(ca.at("card0001.jpg"), cc.at("card0001.jpg"));
        for (const fs::path& p : {a, b, c})
            fs::remove_all(p);
    }
}

TEST(Cardgen, GroundTruthAgreesWithTheCard)
{
    const fs::path dir = freshFolder("truth");
    ASSERT_EQ(cardgen("--vary --page --count 16 --seed 3 --dpi 150 --out " + dir.string()), 0);
    int cards = 0;
    for (int i = 1; i <= 16; ++i) {
        char name[32];
        snprintf(name, sizeof name, "card%04d.json", i);
        SCOPED_TRACE(name);
        const QJsonObject js = QJsonDocument::fromJson(QByteArray::fromStdString(readAll(dir / name))).object();
        ASSERT_FALSE(js.isEmpty());
        ++cards;
        const std::string number = js["number"].toString().toStdString();
        EXPECT_TRUE(idcard::NumberValid(number));
        const idcard::Date birth = idcard::ParseDate(js["birth"].toString().toStdString());
        EXPECT_TRUE(birth.valid());
        EXPECT_EQ(idcard::NumberBirth(number), birth);
        EXPECT_EQ(idcard::NumberSex(number), js["sex"].toString() == QStringLiteral("男") ? 1 : 2);
        EXPECT_FALSE(idcard::NearestNation(js["nation"].toString().toStdString()).empty());
        // The term follows the age at issue: under 16 five years, to 25 ten, to 45 twenty, then for good.
        const idcard::Date issued = idcard::ParseDate(js["signDate"].toString().toStdString());
        ASSERT_TRUE(issued.valid());
        int age = issued.y - birth.y - ((issued.m < birth.m || (issued.m == birth.m && issued.d < birth.d)) ? 1 : 0);
        EXPECT_GE(age, 0);
        const QString term = age < 16 ? "5年" : age <= 25 ? "10年" : age <= 45 ? "20年" : "长期";
        EXPECT_EQ(js["validTerm"].toString(), term);
        char from[16];
        snprintf(from, sizeof from, "%04d.%02d.%02d", issued.y, issued.m, issued.d);
        EXPECT_TRUE(js["validity"].toString().startsWith(QString::fromLatin1(from) + "-"));
        // Both sides lie inside the picture.
        const QSize size = QImageReader(QString::fromStdString((dir / js["image"].toString().toStdString()).string())).size();
        EXPECT_EQ(size, QSize(js["width"].toInt(), js["height"].toInt()));
        for (const char* side : {"front", "back"}) {
            const QJsonArray quad = js[side].toArray();
            ASSERT_EQ(quad.size(), 4);
            for (const auto& pt : quad) {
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

TEST(Cardgen, RefusesFontsItCannotUse)
{
    const fs::path dir = freshFolder("fonts");
    EXPECT_NE(cardgen("--font no-such-font --out " + dir.string()), 0);
    EXPECT_NE(cardgen("--font ukai --exclude-font ukai --out " + dir.string()), 0);
    EXPECT_NE(cardgen("--exclude-font no-such-font --vary --out " + dir.string()), 0);
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(cardgen("--font noto-serif-bold --label-font uming --out " + dir.string()), 0);
    fs::remove_all(dir);
}
