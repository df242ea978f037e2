// Program folder, run-time libraries, settings files, GB18030 texts, message boxes, the core
// binding and the small date and path rules of the workflow.
#include "card/carddate.h"
#include "card/makenextfilename.h"
#include "card/recogsettings.h"
#include "platform/dynlib.h"
#include "platform/gbtext.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/progfolder.h"
#include "recog/recogcore.h"

#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Opened in binary mode, so the CR LF pairs of a profile come back unchanged. A file that cannot
// be opened gives an empty string.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets the executable path for one scope. The destructor resets it even when an ASSERT leaves the
// test early, so no later test inherits the path. It does not put back an earlier path, so two of
// these should not be nested.
struct ExeOverride {
    explicit ExeOverride(const std::string& path) { SetExecutablePathForTesting(path); }
    ~ExeOverride() { SetExecutablePathForTesting(""); }
};

TEST(ProgramFolder, MatchesModuleNameWithOrWithoutExe)
{
    ExeOverride exe("/opt/A/B/vostrel");
    struct Case {
        const char* module;
        bool found;
    } cases[] = {{"vostrel.exe", true}, {"VOSTREL.EXE", true}, {"vostrel", true}, {"other.exe", false}};
    for (const auto& c : cases) {
        char buf[kPathBufferSize];
        // The marker text shows that a refused lookup writes nothing into the caller's buffer.
        std::strcpy(buf, "untouched");
        EXPECT_EQ(GetProgramFolder(buf, c.module), c.found) << c.module;
        EXPECT_STREQ(buf, c.found ? "/opt/A/B" : "untouched") << c.module;
    }
}

TEST(ProgramFolder, PathLimitIs127Bytes)
{
    const std::string name = "/vostrel";
    for (size_t total : {size_t(127), size_t(128)}) {
        // The folder is sized so that folder plus name is exactly the wanted length. For 127 that
        // is one slash, 118 letters and the 8 bytes of "/vostrel"; for 128 there is one letter
        // more.
        const std::string folder = "/" + std::string(total - name.size() - 1, 'x');
        ExeOverride exe(folder + name);
        char buf[kPathBufferSize] = "untouched";
        EXPECT_EQ(GetProgramFolder(buf, "vostrel.exe"), total == 127) << total;
        if (total == 127)
            EXPECT_EQ(std::string(buf), folder);
        else
            EXPECT_STREQ(buf, "untouched");
    }
}

TEST(RuntimeLibrary, DllNameLoadsFromProgramFolderFirst)
{
    // The override has to come before LoadLibrary, because the program folder is worked out from
    // this path.
    ExeOverride exe(TEST_LIBS_DIR "/vostrel");
    HMODULE h = LoadLibrary("testentry.dll");
    ASSERT_NE(h, nullptr);
    // The cast must agree with the signature of TestEntry in testlib_entry.c. That file is C, so
    // the entry's name is exported without C++ decoration and can be looked up as it stands.
    auto fn = reinterpret_cast<int (*)()>(GetProcAddress(h, "TestEntry"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(GetProcAddress(h, "NoSuchEntry"), nullptr);
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(LoadLibrary("nosuchlibrary.dll"), nullptr);
}

TEST(RecogCore, RefusesIncompleteLibraryAndUnloadsOnce)
{
    // Each UnloadCore call here meets an object with no library loaded: once before any load, and
    // twice after a load that failed.
    CRecogCore core;
    core.UnloadCore(); // nothing loaded: nothing happens
    ExeOverride exe(TEST_LIBS_DIR "/vostrel");
    EXPECT_EQ(core.LoadCore(), 0); // no core in this folder
    EXPECT_EQ(core.m_hCoreDll, nullptr);
    core.UnloadCore();
    core.UnloadCore();
    EXPECT_EQ(core.m_bStarted, 0);
}

TEST(Profile, ClassicRules)
{
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/t.ini";
    {
        // The block closes the stream, which flushes the text to disk before the first read.
        std::ofstream out(file, std::ios::binary);
        // The fixture holds the awkward cases: spaces around the equals sign, a blank line between
        // sections, a quoted value and a number followed by letters.
        out << "; kept comment\r\n[Hand/Print-Discrimination]\r\nHandorPrint = 2\r\n\r\n"
               "[Other]\r\nkeep=me\r\nQuoted=\"a b\"\r\nLeading=12abc\r\n";
    }
    // Section and key are matched without regard to case, and the space before the 2 does not
    // spoil the number.
    EXPECT_EQ(GetPrivateProfileInt("hand/print-discrimination", "HANDORPRINT", 9, file.c_str()), 2);
    // Reading the number stops at the first character that is not a digit, so "12abc" gives 12 and
    // not the default 9.
    EXPECT_EQ(GetPrivateProfileInt("Other", "Leading", 9, file.c_str()), 12);
    EXPECT_EQ(GetPrivateProfileInt("Other", "missing", 9, file.c_str()), 9);
    EXPECT_EQ(GetPrivateProfileInt("Nope", "keep", 9, file.c_str()), 9);
    EXPECT_EQ(GetPrivateProfileString("Other", "Quoted", "", file.c_str()), "a b");
    EXPECT_EQ(GetPrivateProfileInt("S", "k", 7, (file + ".missing").c_str()), 7);

    // Three kinds of write: replacing a key spelled in another case, adding a key to an existing
    // section, and adding a section that is not there yet.
    ASSERT_TRUE(WritePrivateProfileString("Hand/Print-Discrimination", "handorprint", "1", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("Other", "New", "5", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("Fresh", "Key", "x", file.c_str()));
    EXPECT_EQ(GetPrivateProfileInt("Hand/Print-Discrimination", "HandorPrint", 9, file.c_str()), 1);
    EXPECT_EQ(GetPrivateProfileString("Other", "keep", "", file.c_str()), "me");
    EXPECT_EQ(GetPrivateProfileString("Fresh", "Key", "", file.c_str()), "x");
    // The raw text is needed here because the profile calls cannot show comments or the order of
    // sections.
    const std::string text = readAll(file);
    EXPECT_NE(text.find("; kept comment"), std::string::npos);
    // If "New=5" were missing, find would return npos, the largest value, and the comparison would
    // fail as it should.
    EXPECT_LT(text.find("New=5"), text.find("[Fresh]")); // added inside its own section
    // A null value removes the key, so the next read falls back to its default.
    ASSERT_TRUE(WritePrivateProfileString("Other", "keep", nullptr, file.c_str()));
    EXPECT_EQ(GetPrivateProfileString("Other", "keep", "gone", file.c_str()), "gone");

    // A folder that cannot be created is a failed write, not a crash.
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "1", (file + "/sub/x.ini").c_str()));
}

TEST(Profile, BareNameLivesInConfigHome)
{
    QTemporaryDir dir;
    // Points the lookup of bare names at the temporary folder, so the settings written below do
    // not land in the real configuration.
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    EXPECT_EQ(ResolveProfilePath("vostrel.ini"), dir.path().toStdString() + "/vostrel.ini");
    RecogSettings s;
    s.DirectToDb = 1;
    s.SignDate = 0;
    ASSERT_TRUE(WriteRecogSettings(s));
    const RecogSettings back = ReadRecogSettings();
    EXPECT_EQ(back.DirectToDb, 1);
    EXPECT_EQ(back.SignDate, 1); // never written: the default comes back
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(FieldMaskTest, Weights)
{
    // The default settings give all six bits: 1 + 2 + 4 + 8 + 16 + 32 = 63.
    RecogSettings all;
    EXPECT_EQ(FieldMask(all), 63);
    // Filled by position: the second and third members are on and weigh 1 and 2. A new member
    // placed before them in RecogSettings would shift these values without a compile error.
    RecogSettings two{0, 1, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(FieldMask(two), 3);
    RecogSettings noSign;
    // 63 - 47 = 16, the weight of SignDate.
    noSign.SignDate = 0;
    EXPECT_EQ(FieldMask(noSign), 47);
}

TEST(GbText, BytesAndFields)
{
    const QString name = QStringLiteral("张三丰");
    EXPECT_EQ(gb::ByteLength(name), 6);
    EXPECT_EQ(gb::ByteLength(QStringLiteral("㐀")), 4); // outside GBK, still held
    EXPECT_EQ(gb::ToUnicode(gb::FromUnicode(QStringLiteral("𠀀李䶮"))), QStringLiteral("𠀀李䶮"));
    // Two characters of two bytes each take four of the five bytes. The third does not fit, so the
    // copy reports false and leaves no half character behind.
    char field[5];
    EXPECT_FALSE(gb::CopyToField(name, field, sizeof field)); // cut on a character boundary
    EXPECT_EQ(gb::FieldToUnicode(field, sizeof field), QStringLiteral("张三"));
    EXPECT_EQ(gb::FromUtf8("年"), "\xC4\xEA");
}

TEST(MessageBoxes, RecorderCapturesAndRestores)
{
    {
        MessageBoxRecorder outer;
        {
            // The inner recorder takes over while it lives and answers with IDCANCEL. When it
            // goes, boxes reach the outer one again, which is why the outer recorder holds only
            // "b".
            MessageBoxRecorder inner(IDCANCEL);
            EXPECT_EQ(AfxMessageBox(QStringLiteral("a")), IDCANCEL);
        }
        AfxMessageBox(QStringLiteral("b"));
        ASSERT_EQ(outer.boxes().size(), 1u);
        EXPECT_EQ(outer.boxes()[0].text, QStringLiteral("b"));
        EXPECT_EQ(outer.boxes()[0].caption, QStringLiteral("Tessivar"));
    }
}

TEST(CnDate, ReadsMarkedParts)
{
    struct Case {
        const char* utf8;
        int y, m, d;
    } cases[] = {
        {"1975年3月9日", 1975, 3, 9},
        {"1975年3月", 1975, 3, -1},
        {" 1980年01月05日", 1980, 1, 5},
        {"3月9日", -1, -1, 9},   // no year mark: month needs it, the day needs only the month mark
        {"", -1, -1, -1},
        {"19x5年1月2日", 19, 1, 2},
    };
    for (const auto& c : cases) {
        // Starts at -1 in each part, so a part the parser does not find can be told from one it
        // read.
        CardDate date{-1, -1, -1};
        // The parser works on GB bytes, so the UTF-8 literal is converted first. In "19x5年1月2日"
        // the year stops at the x and becomes 19, while month and day are still read.
        ParseCnDate(gb::FromUtf8(c.utf8), date);
        EXPECT_EQ(date.year, c.y) << c.utf8;
        EXPECT_EQ(date.month, c.m) << c.utf8;
        EXPECT_EQ(date.day, c.d) << c.utf8;
    }
}

TEST(HeadPath, HeadBeforeTheEnding)
{
    EXPECT_EQ(HeadPhotoPath("/a/ID/ID000007.jpg"), "/a/ID/ID000007Head.jpg");
    EXPECT_EQ(HeadPhotoPath("/cards/zhang.bmp"), "/cards/zhangHead.bmp");
}

} // namespace
