// Reading generated cards end to end through the core's entry points, and refusing bad input.
#include "cardrules.h"
#include "corecopy.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// One row stands for one picture and what its checks expect: bothSides decides whether signDate
// and validTerm must match the truth or be empty, and grey decides whether the photograph has one
// channel or three.
struct Scan {
    std::string image; // file name in the fixture folder
    // Empty when an earlier row's run already makes the picture, as for tight0002.jpg, which comes
    // from the --count 2 of the row before it.
    std::string cardgenArgs;
    bool bothSides;
    bool grey;
};

// Each image name has to match what the options produce: the prefix, a four-digit serial and the
// format's extension. Later tests open tight0001, tight0002, upside0001 and both0001 by name, so
// renaming or dropping those rows breaks them too.
const Scan kScans[] = {
    {"tight0001.jpg", "--seed 11 --count 2 --prefix tight --dpi 300", false, false},
    {"tight0002.jpg", "", false, false},
    {"upside0001.tif", "--seed 12 --prefix upside --format tif --dpi 250 --loose --rotate 165:195 --grey", false, true},
    {"portrait0001.jpg", "--seed 13 --prefix portrait --dpi 400 --rotate 88:92 --perspective 0.008", false, false},
    {"both0001.bmp", "--seed 14 --prefix both --format bmp --dpi 300 --loose --rotate any --both-sides", true, false},
    {"light0001.jpg", "--seed 15 --prefix light --dpi 300 --loose --rotate any --light-bed", false, false},
    {"worn0001.jpg", "--seed 16 --prefix worn --dpi 200 --blur 1 --noise 8 --quality 70 --grey", false, true},
};

// Puts "Head" before the last four characters, so tight0001.jpg gives tight0001Head.jpg. The
// extension must be a dot and three letters, and a string shorter than four characters would make
// substr throw.
std::string headPath(const std::string& image)
{
    return image.substr(0, image.size() - 4) + "Head" + image.substr(image.size() - 4);
}

// Both strings are turned into code points first, so one misread Chinese character counts as one
// edit and not as the several bytes it takes in UTF-8.
int distance(const std::string& a, const std::string& b)
{
    return idcard::EditDistance(idcard::ToU32(a), idcard::ToU32(b));
}

} // namespace

// The tests share one folder of cards and one loaded core, since generating the cards for each
// test would repeat the same work. Tests that generate more cards into the folder use prefixes of
// their own, so they do not overwrite the common ones.
class Recognition : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new fs::path(FreshFolder("cards"));
        for (const Scan& s : kScans) {
            if (!s.cardgenArgs.empty()) {
                ASSERT_TRUE(RunCardgen(s.cardgenArgs + " --out " + dir->string()));
            }
        }
        core = new CoreCopy("[Scanner]\nSource=inbox\n");
    }
    static void TearDownTestSuite()
    {
        delete core;
        // The folder goes while dir still holds its path, and after the core is deleted.
        // Photographs and extra cards the tests left in it go with it.
        fs::remove_all(*dir);
        delete dir;
    }
    // Returns the core's code, 0 for success. An empty head asks for no photograph; it still
    // reaches the core as a valid pointer to a single zero byte.
    int recognise(const std::string& path, IdCardRecord& rec, int mask, std::string head)
    {
        // Callers declare the record without initialising it. Zeroing it here makes a field the
        // core leaves alone read as empty, which the mask and bad input tests depend on.
        memset(&rec, 0, sizeof rec);
        std::vector<char> buf(head.begin(), head.end());
        buf.push_back(0);
        return core->RecogIdcardOnlyALL(path.c_str(), &rec, 1, 0, mask, buf.data());
    }
    // Static because SetUpTestSuite runs once before the first test, while googletest builds a new
    // fixture object for each test.
    static fs::path* dir;
    static CoreCopy* core;
};
fs::path* Recognition::dir = nullptr;
CoreCopy* Recognition::core = nullptr;

TEST_F(Recognition, ReadsGeneratedCardsAndCutsThePhotograph)
{
    ASSERT_TRUE(core->loaded());
    for (const Scan& s : kScans) {
        SCOPED_TRACE(s.image);
        const std::string image = (*dir / s.image).string();
        // The generator writes the truth beside the picture under the same stem: tight0001.jpg is
        // checked against tight0001.json.
        const std::string truth = ReadText(fs::path(image).replace_extension(".json"));
        ASSERT_FALSE(truth.empty());
        IdCardRecord rec;
        const std::string head = headPath(image);
        // 63 sets the six lowest bits of the mask, and with it all the fields compared below are
        // expected. The assertion stops the test here, because the field checks mean nothing after
        // a failed call.
        ASSERT_EQ(recognise(image, rec, 63, head), 0);
        // The fields the card's rules check are exact; free text may keep one misread character.
        EXPECT_EQ(FieldUtf8(rec.number, sizeof rec.number), JsonValue(truth, "number"));
        EXPECT_EQ(FieldUtf8(rec.sex, sizeof rec.sex), JsonValue(truth, "sex"));
        EXPECT_EQ(FieldUtf8(rec.birth, sizeof rec.birth), JsonValue(truth, "birth"));
        EXPECT_EQ(FieldUtf8(rec.nation, sizeof rec.nation), JsonValue(truth, "nation"));
        EXPECT_LE(distance(FieldUtf8(rec.name, sizeof rec.name), JsonValue(truth, "name")), 1);
        EXPECT_LE(distance(FieldUtf8(rec.address, sizeof rec.address), JsonValue(truth, "address")), 1);
        if (s.bothSides) {
            EXPECT_EQ(FieldUtf8(rec.signDate, sizeof rec.signDate), JsonValue(truth, "signDate"));
            EXPECT_EQ(FieldUtf8(rec.validTerm, sizeof rec.validTerm), JsonValue(truth, "validTerm"));
        } else {
            // A scan of the front alone must leave the back's two fields empty, not filled with a
            // guess.
            EXPECT_STREQ(rec.signDate, "");
            EXPECT_STREQ(rec.validTerm, "");
        }
        // The photograph: in the format the extension names, upright (taller than wide), and
        // grey when the scan was grey.
        cv::Mat photo = cv::imread(head, cv::IMREAD_UNCHANGED);
        // imread returns an empty picture when the file is missing or unreadable. Stopping here
        // keeps the ratio and colour checks from working on zero rows.
        ASSERT_FALSE(photo.empty());
        // This relies on IMREAD_UNCHANGED above, since the default flag would turn a grey file
        // into three channels and hide the difference.
        EXPECT_EQ(photo.channels(), s.grey ? 1 : 3);
        // The expected box is 0.265 of the card's 85.6 mm width by 0.56 of its 54 mm height: 22.68
        // / 30.24 = 0.75. With the tolerance, 0.67 to 0.83 passes, while the same cut lying on its
        // side would give about 1.33 and fail.
        EXPECT_NEAR(double(photo.cols) / photo.rows, 0.265 * 85.6 / (0.56 * 54.0), 0.08);
        const std::string magic = ReadText(head).substr(0, 2);
        const std::string ext = s.image.substr(s.image.size() - 3);
        // The first two bytes identify the format whatever the file is called: FF D8 opens a JPEG,
        // BM a bitmap and II a little-endian TIFF. The last branch stands for tif, so a scan in a
        // fourth format needs a branch of its own.
        EXPECT_EQ(magic, ext == "jpg" ? "\xFF\xD8" : ext == "bmp" ? "BM" : "II");
        // The portrait's dark hair and clothes fill part of the box; a misplaced cut would hold
        // mostly light card background or print.
        cv::Mat grey;
        if (photo.channels() == 3)
            cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
        else
            grey = photo;
        // The comparison yields a mask that is non-zero where a pixel is darker than 90, and the
        // count over the total is the dark share. A cut of 100 by 133 pixels has 13300, so more
        // than 1995 must be dark.
        EXPECT_GT(cv::countNonZero(grey < 90) / double(grey.total()), 0.15);
    }
}

// Uses the picture with both sides, because on a front alone signDate and validTerm would be empty
// whatever the mask said.
TEST_F(Recognition, ReadsOnlyTheFieldsTheMaskAsksFor)
{
    const std::string image = (*dir / "both0001.bmp").string();
    const std::string truth = ReadText(*dir / "both0001.json");
    struct Case {
        int mask;
        // Two of these flags cover a pair of fields: sexNation stands for sex and nation, signDate
        // for signDate and validTerm. The pairs are asked for together and must appear or stay
        // empty together.
        bool name, sexNation, birth, address, signDate, number;
    } cases[] = {
        {FIELD_NAME, true, false, false, false, false, false},
        {FIELD_NUMBER | FIELD_BIRTH, false, false, true, false, false, true},
        {FIELD_SEX_NATION | FIELD_SIGN_DATE, false, true, false, false, true, false},
        {FIELD_ADDRESS, false, false, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        IdCardRecord rec;
        ASSERT_EQ(recognise(image, rec, c.mask, ""), 0);
        // A zero first byte means an empty string, so each line checks both ways: a field asked
        // for must be filled and one not asked for must stay empty.
        EXPECT_EQ(rec.name[0] != 0, c.name);
        EXPECT_EQ(rec.sex[0] != 0, c.sexNation);
        EXPECT_EQ(rec.nation[0] != 0, c.sexNation);
        EXPECT_EQ(rec.birth[0] != 0, c.birth);
        EXPECT_EQ(rec.address[0] != 0, c.address);
        EXPECT_EQ(rec.signDate[0] != 0, c.signDate);
        EXPECT_EQ(rec.validTerm[0] != 0, c.signDate);
        EXPECT_EQ(rec.number[0] != 0, c.number);
        if (c.number) {
            EXPECT_EQ(FieldUtf8(rec.number, sizeof rec.number), JsonValue(truth, "number"));
        }
    }
    // Without a head path no photograph is written.
    fs::remove(headPath(image));
    // The photograph removed above may have been written by the test that reads all the scans, and
    // would make the check below fail for the wrong reason. Removing a file that does not exist is
    // no error, so this test also works when run alone.
    IdCardRecord rec;
    ASSERT_EQ(recognise(image, rec, 63, ""), 0);
    EXPECT_FALSE(fs::exists(headPath(image)));
}

// Collects paths to unusable inputs, then gives them all to the same core in one loop, so a bad
// file that upset the core would also show in the calls after it.
TEST_F(Recognition, BadInputFailsCleanlyAndWritesNothing)
{
    const fs::path bad = *dir / "bad";
    fs::create_directories(bad);
    // The temporary stream closes at the end of its statement, so the bytes are on disk before the
    // path is returned.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(bad / name, std::ios::binary) << bytes;
        return (bad / name).string();
    };
    std::vector<std::string> files;
    files.push_back(write("empty.jpg", ""));
    files.push_back(write("text.jpg", "this is not an image at all\n"));
    const std::string card = ReadText(*dir / "tight0001.jpg");
    // Two fifths of the file keep the JPEG's start but lose the rest of its picture data; a file
    // of 100000 bytes would be cut to 40000.
    files.push_back(write("truncated.jpg", card.substr(0, card.size() * 2 / 5)));
    files.push_back(write("header-only.jpg", card.substr(0, 600)));
    // Huge images declared in tiny files: refused before anything is decoded.
    files.push_back(write("huge.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\x75\x30\x08\x02\0\0\0\0\0\0\0", 33)));
    // 54 bytes are a bitmap's 14-byte file header and 40-byte info header, with no pixels after
    // them.
    std::string bmp(54, '\0');
    bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40, bmp[26] = 1, bmp[28] = 24;
    // Width and height are little-endian, so the bytes 30 75 mean 0x7530, or 30000. At 24 bits a
    // pixel, decoding would need 30000 x 30000 x 3 bytes, about 2.7 GB.
    bmp[18] = 0x30, bmp[19] = 0x75, bmp[22] = 0x30, bmp[23] = 0x75;
    files.push_back(write("huge.bmp", bmp));
    // JPEG stores its sizes high byte first, hence 75 30 here and 30 75 in the bitmap and TIFF.
    // The explicit length, 23, is needed because the literal contains zero bytes that would
    // otherwise end the string.
    files.push_back(write("huge.jpg", std::string("\xFF\xD8\xFF\xC0\0\x11\x08\x75\x30\x75\x30\x03\x01\x22\0\x02\x11\x01\x03\x11\x01\xFF\xD9", 23)));
    files.push_back(write("huge.tif", std::string("II*\0\x08\0\0\0\x02\0\0\x01\x04\0\x01\0\0\0\x30\x75\0\0\x01\x01\x04\0\x01\0\0\0\x30\x75\0\0\0\0\0\0", 38)));
    // These are valid files that decode without trouble, so the refusal has to come from their
    // size or content and not from a decoder's error.
    for (const char* ext : {".png", ".bmp", ".jpg"}) {
        const std::string p = (bad / (std::string("one") + ext)).string();
        cv::imwrite(p, cv::Mat(1, 1, CV_8UC3, cv::Scalar(200, 200, 200)));
        files.push_back(p);
    }
    // A blank page and a noise picture of a card's proportions, and a card cut in half.
    cv::Mat blank(540, 856, CV_8UC3, cv::Scalar(250, 250, 250));
    cv::imwrite((bad / "blank.jpg").string(), blank);
    files.push_back((bad / "blank.jpg").string());
    cv::Mat noise(540, 856, CV_8UC1);
    // The upper bound is exclusive, so the grey values run from 0 to 255.
    cv::randu(noise, 0, 256);
    cv::imwrite((bad / "noise.png").string(), noise);
    files.push_back((bad / "noise.png").string());
    cv::Mat loose = cv::imread((*dir / "upside0001.tif").string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(loose.empty());
    const std::string truth = ReadText(*dir / "upside0001.json");
    const size_t c = truth.find("\"corners\": [[");
    // Without this stop, adding 13 to npos would wrap round and a number would be parsed from the
    // wrong place.
    ASSERT_NE(c, std::string::npos);
    // Cut through the card's middle, whatever its position on the bed.
    double x0 = std::stod(truth.substr(c + 13)), x2 = 0;
    {
        // The opening text is 13 characters long, so c + 13 is the first corner's x. Two steps
        // over the "], [" separators reach the third corner, and + 4 skips the separator itself.
        // The two are taken as opposite corners: x values of 100 and 900 put the cut at 500.
        size_t k = c;
        for (int i = 0; i < 2; ++i)
            k = truth.find("], [", k + 1);
        x2 = std::stod(truth.substr(k + 4));
    }
    const int cutX = int((x0 + x2) / 2);
    // Keeps the full height and the columns left of the cut. The card lies within 15 degrees of
    // upside down, so an upright cut divides its long side.
    cv::imwrite((bad / "half.tif").string(), loose(cv::Rect(0, 0, cutX, loose.rows)));
    files.push_back((bad / "half.tif").string());
    // A page of text whose lines the locator once took for a front's: no number line, no card.
    ASSERT_TRUE(RunCardgen("--seed 87198 --count 2 --decoy any --prefix page --out " + bad.string()));
    // The run makes two pages, and the second is the one tested.
    const std::string textPage = (bad / "page0002.jpg").string();
    files.push_back(textPage);
    files.push_back((bad / "missing.jpg").string());
    files.push_back(bad.string()); // a folder

    // Refused quietly: a decoder's warning about a file cut short must not reach stderr.
    testing::internal::CaptureStderr();
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        IdCardRecord rec;
        // The folder entry has no extension, so its last four characters, "/bad", are split off
        // instead and the head path points into a neighbouring folder that this test never
        // creates.
        const std::string head = headPath(f);
        int code = recognise(f, rec, 63, head);
        // The text page must fail outright. The other inputs may return 0, but then the number
        // read must not be a valid one.
        if (f == textPage)
            EXPECT_NE(code, 0) << "a page of text taken for a card";
        if (code != 0) {
            IdCardRecord zero;
            // Filled with memset, as the record was, so that any padding bytes are zero on both
            // sides; memcmp compares those as well.
            memset(&zero, 0, sizeof zero);
            EXPECT_EQ(memcmp(&rec, &zero, sizeof rec), 0) << "a failed call left fields behind";
            EXPECT_FALSE(fs::exists(head)) << "a failed call wrote a photograph";
        } else {
            EXPECT_FALSE(idcard::NumberValid(FieldUtf8(rec.number, sizeof rec.number)))
                << "a card number read from something that is no whole card";
        }
    }
    // Reading the capture after the loop covers all the files at once, so a failure here does not
    // tell which of them caused the output.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Name, nation and address must match exactly here, without the one-character allowance the larger
// scans get.
TEST_F(Recognition, ReadsTheChineseFieldsOfLowResolutionCards)
{
    // Cards 250 and 280 pixels wide: their print is 7 to 8 pixels tall. In a thin font it is
    // blurred to grey, lighter than the portrait by far.
    const char* cases[] = {
        "--seed 61 --card-px 280", "--seed 62 --card-px 280", "--seed 63 --card-px 280",
        "--seed 64 --card-px 280", "--seed 66 --card-px 250 --vary --grey", "--seed 67 --card-px 250 --vary --grey",
        "--seed 1147 --card-px 250 --font uming", "--seed 1158 --card-px 250 --font uming",
    };
    int serial = 0;
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        // A fresh prefix for each run keeps the pictures apart, since each run numbers its own
        // from 0001: the first case reads small1-0001.jpg, the second small2-0001.jpg.
        const std::string prefix = "small" + std::to_string(++serial) + "-";
        ASSERT_TRUE(RunCardgen(std::string(args) + " --prefix " + prefix + " --out " + dir->string()));
        const std::string image = (*dir / (prefix + "0001.jpg")).string();
        const std::string truth = ReadText(*dir / (prefix + "0001.json"));
        ASSERT_FALSE(truth.empty());
        IdCardRecord rec;
        ASSERT_EQ(recognise(image, rec, 63, ""), 0);
        EXPECT_EQ(FieldUtf8(rec.name, sizeof rec.name), JsonValue(truth, "name"));
        EXPECT_EQ(FieldUtf8(rec.nation, sizeof rec.nation), JsonValue(truth, "nation"));
        EXPECT_EQ(FieldUtf8(rec.address, sizeof rec.address), JsonValue(truth, "address"));
        EXPECT_EQ(FieldUtf8(rec.number, sizeof rec.number), JsonValue(truth, "number"));
    }
}

TEST_F(Recognition, ReadsTheFieldsThatBlurAwayOnSmallScans)
{
    // Cards 250 to 400 pixels wide on a bed, each one whose field was lost to blur: the
    // number's first digit (which Tesseract drops), a nationality the line recogniser takes
    // for a sign, a group's thin 1.
    struct Case {
        const char* args;
        // The picture's place in its seed's run, counted from 1. It sets both how many pictures
        // are generated and which of them is read.
        int index;
        const char* field;
    };
    // Begins with a space because it is appended directly to the case's own options.
    const std::string small = " --vary --card-px 250:400 --loose --rotate quarter --bed 20:240 --exclude-font ukai";
    const Case cases[] = {
        {"--seed 52131 --grey", 18, "number"}, {"--seed 52220 --grey", 21, "number"},
        {"--seed 52269", 23, "nation"},        {"--seed 52219", 23, "nation"},
        {"--seed 52269", 5, "address"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " #" + std::to_string(c.index) + " " + c.field);
        const std::string prefix = "blur" + std::to_string(++serial) + "-";
        // The run makes pictures 1 to index and the test reads the last: the first case generates
        // 18 cards and opens blur1-0018.jpg.
        ASSERT_TRUE(RunCardgen(std::string(c.args) + small + " --count " + std::to_string(c.index) + " --prefix " +
                               prefix + " --out " + dir->string()));
        char name[16];
        snprintf(name, sizeof name, "%04d", c.index);
        const std::string truth = ReadText(*dir / (prefix + name + ".json"));
        ASSERT_FALSE(truth.empty());
        IdCardRecord rec;
        ASSERT_EQ(recognise((*dir / (prefix + name + ".jpg")).string(), rec, 63, ""), 0);
        const std::string field = c.field;
        // The field's name is also its key in the truth file. Anything other than number or nation
        // falls through to the address, so a case for a new field needs a branch here.
        const std::string read = field == "number" ? FieldUtf8(rec.number, sizeof rec.number)
                                 : field == "nation" ? FieldUtf8(rec.nation, sizeof rec.nation)
                                                     : FieldUtf8(rec.address, sizeof rec.address);
        EXPECT_EQ(read, JsonValue(truth, c.field));
        if (field == "number")
            EXPECT_EQ(FieldUtf8(rec.birth, sizeof rec.birth), JsonValue(truth, "birth"));
    }
}

TEST_F(Recognition, ReadsPhonePhotosWhoseOutlineLeansOrWhoseNationBlurs)
{
    // Phone photos: a thumb over the card's near corner pulled the outline's corner along the
    // card's edge, so the straightened print leaned and the name and nationality were read
    // off their lines; and rare nationalities' characters blurred until the line recogniser
    // read nothing step by step, while the name was still far the likeliest of all, or of
    // those as long as the print is wide.
    struct Case {
        const char* args;
        int index;
        const char* field;
    };
    const std::string phone = " --vary --phone --rotate any --exclude-font ukai";
    const Case cases[] = {
        {"--seed 89103", 10, "name"},
        {"--seed 89103", 10, "nation"},
        {"--seed 89103", 2, "nation"},
        {"--seed 89112", 3, "nation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " #" + std::to_string(c.index) + " " + c.field);
        // One run of the generator for each seed, as long as its furthest picture asks.
        const std::string prefix = "phone" + std::string(c.args).substr(7) + "-";
        // The prefix drops the seven characters of "--seed ", giving phone89103-. The loop then
        // takes the highest index among the cases with the same options: 10 for seed 89103 and 3
        // for seed 89112.
        int count = 0;
        for (const Case& o : cases)
            if (std::string(o.args) == c.args)
                count = std::max(count, o.index);
        char name[16];
        snprintf(name, sizeof name, "%04d", c.index);
        // The first case of a seed generates all the pictures its other cases need, and those find
        // theirs already there. This works because the count covers the highest index, not just
        // the current case's.
        if (!fs::exists(*dir / (prefix + name + ".jpg")))
            ASSERT_TRUE(RunCardgen(std::string(c.args) + phone + " --count " + std::to_string(count) + " --prefix " +
                                   prefix + " --out " + dir->string()));
        const std::string truth = ReadText(*dir / (prefix + name + ".json"));
        ASSERT_FALSE(truth.empty());
        IdCardRecord rec;
        ASSERT_EQ(recognise((*dir / (prefix + name + ".jpg")).string(), rec, 63, ""), 0);
        const std::string field = c.field;
        EXPECT_EQ(field == "name" ? FieldUtf8(rec.name, sizeof rec.name) : FieldUtf8(rec.nation, sizeof rec.nation),
                  JsonValue(truth, c.field));
    }
}

// Without its second line recogniser (files missing or damaged) the core reads with Tesseract
// alone, quietly.
TEST(RecognitionWithoutLineModels, ReadsWithTesseractAndSaysNothing)
{
    const fs::path built = fs::path(IDCARD_LIB).parent_path() / "ppocr";
    // Makes sure there is a real model folder to imitate. Without it the damaged copy below could
    // not be built.
    ASSERT_TRUE(fs::exists(built / "keys.txt"));
    const fs::path cards = FreshFolder("fallback");
    ASSERT_TRUE(RunCardgen("--seed 11 --dpi 300 --prefix plain --out " + cards.string()));
    const fs::path damaged = cards / "damaged", empty = cards / "empty";
    fs::create_directories(damaged);
    fs::create_directories(empty);
    fs::copy_file(built / "keys.txt", damaged / "keys.txt");
    // Each model keeps its file name but holds 4096 identical bytes, so the damaged folder has
    // files that exist and cannot be loaded, while the empty folder has none at all.
    for (const auto& e : fs::directory_iterator(built))
        if (e.path().extension() == ".onnx")
            std::ofstream(damaged / e.path().filename(), std::ios::binary) << std::string(4096, '\x5a');
    const std::string truth = ReadText(cards / "plain0001.json");
    for (const fs::path& models : {damaged, empty}) {
        SCOPED_TRACE(models.string());
        // Both captures start before the core is built, so messages printed while it loads the
        // models count as well.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        IdCardRecord rec;
        memset(&rec, 0, sizeof rec);
        int code = -1;
        {
            // The inner block destroys the core before the captures are read, which brings
            // anything printed during its shutdown into the check.
            CoreCopy core("[Scanner]\nSource=inbox\n", models);
            ASSERT_TRUE(core.loaded());
            // Passes a null head path where the fixture passes an empty string; the call must
            // still succeed.
            code = core.RecogIdcardOnlyALL((cards / "plain0001.jpg").c_str(), &rec, 1, 0, 63, nullptr);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(out, "");
        ASSERT_EQ(code, 0);
        EXPECT_EQ(FieldUtf8(rec.number, sizeof rec.number), JsonValue(truth, "number"));
        EXPECT_EQ(FieldUtf8(rec.nation, sizeof rec.nation), JsonValue(truth, "nation"));
        EXPECT_LE(distance(FieldUtf8(rec.name, sizeof rec.name), JsonValue(truth, "name")), 1);
        EXPECT_LE(distance(FieldUtf8(rec.address, sizeof rec.address), JsonValue(truth, "address")), 1);
    }
    fs::remove_all(cards);
}

namespace {
// The lines keep their newline characters. The status is the raw value from pclose, to be taken
// apart with WIFEXITED and WEXITSTATUS, and stays -1 if the command could not be started.
struct ReaderRun {
    std::vector<std::string> lines;
    int status = -1;
};
// The arguments go through the shell, so callers put quotes around their paths. popen collects
// standard output alone; what the reader writes to stderr is not in the lines.
ReaderRun runReader(const std::string& args)
{
    ReaderRun r;
    const std::string cmd = std::string("\"") + IDCARD_RECOG + "\" " + args;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    // A line of 4096 characters or more would be split into several entries and upset the callers'
    // line counts.
    while (fgets(buf, sizeof buf, p))
        r.lines.emplace_back(buf);
    // pclose waits for the reader to finish. Its output has been read to the end by then, so the
    // reader cannot be stuck on a full pipe.
    r.status = pclose(p);
    return r;
}
} // namespace

TEST_F(Recognition, CommandLineReaderReportsEachFileAndGoesOn)
{
    const std::string good = (*dir / "tight0002.jpg").string();
    const std::string bad = (*dir / "nonsense.tif").string();
    const std::string pipe = (*dir / "pipe0001.jpg").string();
    std::ofstream(bad) << "not a picture";
    // Opening a named pipe for reading normally blocks until something opens it for writing, and
    // nothing here does, so a reader that tried would hang the test.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A neighbour's photograph beside the image is not ours to touch.
    std::ofstream(headPath(good)) << "neighbour";
    // The good file comes last, so its result shows that the reader went on after two failures.
    // The checks below count on one line for each file, in the order given.
    const ReaderRun run = runReader("--json --mask 63 \"" + bad + "\" \"" + pipe + "\" \"" + good + "\"");
    ASSERT_EQ(run.lines.size(), 3u);
    // The comma after the digit makes the match exact, so a code such as 10 would not pass for 1.
    EXPECT_NE(run.lines[0].find("\"code\": 1,"), std::string::npos) << run.lines[0];
    EXPECT_NE(run.lines[0].find("\"head\": \"\""), std::string::npos) << run.lines[0];
    EXPECT_NE(run.lines[1].find("\"code\": 1,"), std::string::npos) << run.lines[1]; // not opened, not waited on
    const std::string truth = ReadText(*dir / "tight0002.json");
    EXPECT_NE(run.lines[2].find("\"code\": 0,"), std::string::npos) << run.lines[2];
    EXPECT_NE(run.lines[2].find("\"number\": \"" + JsonValue(truth, "number") + "\""), std::string::npos) << run.lines[2];
    // Not asked for a photograph: none written, the neighbour's file as it was.
    EXPECT_NE(run.lines[2].find("\"head\": \"\""), std::string::npos) << run.lines[2];
    EXPECT_EQ(ReadText(headPath(good)), "neighbour");
    // Checks that the keys are present, not what they hold; signDate and validTerm have nothing to
    // report for a card front.
    for (const char* key : {"file", "name", "sex", "nation", "birth", "address", "signDate", "validTerm", "ms"})
        EXPECT_NE(run.lines[2].find(std::string("\"") + key + "\": "), std::string::npos) << key;
    // WEXITSTATUS has a meaning only after a normal exit, so a reader killed by a signal has to be
    // caught first.
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << "not every file was read";
    fs::remove(pipe);
}

TEST_F(Recognition, CommandLineReaderWritesPhotographsOnlyWhereAskedAndReplacesNone)
{
    const std::string good = (*dir / "tight0001.jpg").string();
    const fs::path heads = *dir / "heads";
    fs::create_directories(heads);
    // Takes the name the photograph would normally get, which forces the reader to choose another:
    // tight0001Head-2.jpg.
    std::ofstream(heads / "tight0001Head.jpg") << "older";
    std::ofstream(headPath(good)) << "neighbour";
    const ReaderRun run = runReader("--json --heads \"" + heads.string() + "\" \"" + good + "\"");
    ASSERT_EQ(run.lines.size(), 1u);
    const std::string placed = (heads / "tight0001Head-2.jpg").string();
    EXPECT_NE(run.lines[0].find("\"head\": \"" + placed + "\""), std::string::npos) << run.lines[0];
    // The size check rules out an empty or token file, and the next line shows that the content
    // decodes as a picture.
    EXPECT_GT(fs::file_size(placed), 1000u);
    EXPECT_TRUE(cv::imread(placed).cols > 0);
    EXPECT_EQ(ReadText(heads / "tight0001Head.jpg"), "older");
    EXPECT_EQ(ReadText(headPath(good)), "neighbour");
    // Nothing of the work left behind: the two photographs and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(heads), fs::directory_iterator()), 2);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // A folder that cannot take photographs is refused before anything is read.
    const ReaderRun refused = runReader("--json --heads \"" + (heads / "missing").string() + "\" \"" + good + "\"");
    EXPECT_TRUE(refused.lines.empty());
    // Status 2 marks a refused command line, as against 1 for a run in which some file could not
    // be read. With no output lines either, it shows that the good card was not reported on.
    EXPECT_EQ(WEXITSTATUS(refused.status), 2);
}
