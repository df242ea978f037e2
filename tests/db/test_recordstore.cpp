// Checking and storing a person record: the checks, the row, and the card image in the archive.
#include "card/persondb.h"
#include "card/recordstore.h"
#include "platform/dao.h"
#include "platform/gbtext.h"
#include "platform/progfolder.h"
#include "testfolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string gbs(const char* utf8) { return gb::FromUtf8(utf8); }

PersonRecord goodRecord()
{
    PersonRecord r;
    r.m_strName = gbs("张三");
    r.m_strSex = gbs("男");
    r.m_strNation = gbs("汉");
    r.m_nBirthYear = 1980;
    r.m_nBirthMonth = 5;
    r.m_nBirthDay = 7;
    r.m_strBirthday = gbs("1980年5月7日");
    r.m_strAddress = gbs("北京市东城区");
    r.m_strNumber = "11010519800507001X";
    return r;
}

RecogSettings allOn() { return RecogSettings{}; }

struct Row {
    COleVariant name, sex, nation, birth, address, number, image;
};

std::vector<Row> rows(const TestProgramFolder& f)
{
    CDaoDatabase db;
    db.Open(f.database());
    CDaoRecordset rs(&db);
    rs.Open(dbOpenDynaset, CDaoSelect{kPersonTable, {}});
    std::vector<Row> out;
    for (; !rs.IsEOF(); rs.MoveNext()) {
        out.push_back({rs.GetFieldValue(kFieldName), rs.GetFieldValue(kFieldSex),
                       rs.GetFieldValue(kFieldNation), rs.GetFieldValue(kFieldBirth),
                       rs.GetFieldValue(kFieldAddress), rs.GetFieldValue(kFieldNumber),
                       rs.GetFieldValue(kFieldImage)});
    }
    return out;
}

// Every file in the archive that a row does not name, and every name with no file behind it.
void expectArchiveMatchesRows(const TestProgramFolder& f, const std::vector<std::string>& extraFiles = {})
{
    std::vector<std::string> named;
    for (const Row& r : rows(f)) {
        const std::string n = r.image.strVal().toStdString();
        if (n.empty())
            continue;
        EXPECT_TRUE(std::filesystem::is_regular_file(f.archive() + "/" + n)) << n;
        named.push_back(n);
    }
    named.insert(named.end(), extraFiles.begin(), extraFiles.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(ListFolder(f.archive()), named);
}

TEST(ParseBirthText, ReadsTheThreeNumbersByTheirMarks)
{
    struct Case {
        const char* text;
        int result, y, m, d;
        const char* trimmed;
    };
    const Case cases[] = {
        {"1980年1月5日", 1, 1980, 1, 5, "1980年1月5日"},
        {"  1980年1月5日\t ", 1, 1980, 1, 5, "1980年1月5日"},
        {"2000年02月29日", 1, 2000, 2, 29, "2000年02月29日"},
        {"80年1月5日", -2, 0, 0, 0, "80年1月5日"},
        {"1980-01-05", -2, 0, 0, 0, "1980-01-05"},
        {"1980年13月5日", -1, 1980, 13, 5, "1980年13月5日"},
        {"1980年2月30日", -1, 1980, 2, 30, "1980年2月30日"},
        {"1900年2月29日", -1, 1900, 2, 29, "1900年2月29日"},
        {"1980年5日", -1, 0, 0, 0, "1980年5日"},
        {"1980年5月", -1, 0, 0, 0, "1980年5月"},
        {"1980年5日1月", -1, 0, 0, 0, "1980年5日1月"},
        {"0099年1月1日", -1, 99, 1, 1, "0099年1月1日"},
        {"1980年x月5日", -1, 1980, 0, 5, "1980年x月5日"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = gbs(c.text);
        int y = 0, m = 0, d = 0;
        EXPECT_EQ(ParseBirthText(text, y, m, d), c.result);
        EXPECT_EQ(text, gbs(c.trimmed));
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
}

TEST(CheckRecord, ChecksWhatTheSettingsAskForInOrder)
{
    struct Case {
        const char* what;
        const char* sex;
        const char* birth;
        const char* number;
        int want;
    };
    const Case cases[] = {
        {"all good", "男", "1980年5月7日", "11010519800507001X", 0},
        {"female with blanks", " 女 ", "1980年5月7日", "11010519800507001X", 0},
        {"sex other", "x", "1980年5月7日", "11010519800507001X", -1},
        {"sex empty", "", "1980年5月7日", "11010519800507001X", -1},
        {"sex before birth", "x", "80年1月5日", "1", -1},
        {"year not four digits", "男", "80年1月5日", "11010519800507001X", -3},
        {"no year mark", "男", "1980-01-05", "11010519800507001X", -3},
        {"bad month", "男", "1980年13月5日", "11010519800507001X", -2},
        {"no month mark", "男", "1980年5日", "11010519800507001X", -2},
        {"birth before number", "男", "1980年2月30日", "1", -2},
        {"15 with letters at end", "男", "1980年5月7日", "1234567890123AB", 0},
        {"18 letter in 16th", "男", "1980年5月7日", "123456789012345A78", -4},
        {"17 long", "男", "1980年5月7日", "12345678901234567", -4},
        {"padded 18", "男", "1980年5月7日", "  11010519800507001X ", 0},
        {"Chinese in number", "男", "1980年5月7日", "1101051980050中1X", -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PersonRecord r = goodRecord();
        r.m_strSex = gbs(c.sex);
        r.m_strBirthday = gbs(c.birth);
        r.m_strNumber = gbs(c.number);
        EXPECT_EQ(CheckRecord(r, allOn()), c.want);
    }
    // Settings at 0 skip their checks.
    PersonRecord r = goodRecord();
    r.m_strSex = "?";
    r.m_strBirthday = "?";
    r.m_strNumber = "?";
    RecogSettings off;
    off.GenderAndNation = off.Birthday = off.Number = 0;
    EXPECT_EQ(CheckRecord(r, off), 0);
}

TEST(StoreRecord, StoresTrimmedFieldsAndTheRebuiltBirthDate)
{
    TestProgramFolder f;
    PersonRecord r = goodRecord();
    r.m_strName = gbs("  张三 ");
    r.m_strSex = gbs(" 女 ");
    r.m_strAddress = gbs("\t北京市东城区  ");
    r.m_strBirthday = gbs("1980年5月7日");
    r.m_nBirthDay = 8; // the numbers win over the text
    ASSERT_EQ(StoreRecord(r, allOn(), ""), kStoreOk);
    EXPECT_EQ(r.m_strName, gbs("张三"));
    EXPECT_EQ(r.m_strSex, gbs("女"));
    EXPECT_EQ(r.m_strBirthday, gbs("1980年5月8日"));
    const auto all = rows(f);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name.strVal(), "张三");
    EXPECT_EQ(all[0].sex.vt(), VarType::Bool);
    EXPECT_TRUE(all[0].sex.boolVal());
    EXPECT_EQ(all[0].nation.strVal(), "汉");
    EXPECT_EQ(all[0].birth.date(), COleDateTime(1980, 5, 8));
    EXPECT_EQ(all[0].address.strVal(), "北京市东城区");
    EXPECT_EQ(all[0].number.strVal(), "11010519800507001X");
    EXPECT_EQ(all[0].image.vt(), VarType::Text);
    EXPECT_TRUE(all[0].image.strVal().isEmpty());
}

TEST(StoreRecord, SettingsOffLeaveTheirColumnsUnwritten)
{
    TestProgramFolder f;
    PersonRecord r; // nothing valid in it at all
    r.m_strNumber = "abc";
    RecogSettings off;
    off.Name = off.GenderAndNation = off.Birthday = off.Address = off.Number = 0;
    ASSERT_EQ(StoreRecord(r, off, ""), kStoreOk);
    const auto all = rows(f);
    ASSERT_EQ(all.size(), 1u);
    for (const COleVariant* v : {&all[0].name, &all[0].sex, &all[0].nation, &all[0].birth,
                                 &all[0].address, &all[0].number})
        EXPECT_EQ(v->vt(), VarType::Null);
    EXPECT_EQ(all[0].image.vt(), VarType::Text);
}

TEST(StoreRecord, FailedChecksAndFailuresAddNoRow)
{
    TestProgramFolder f;
    PersonRecord bad = goodRecord();
    bad.m_strSex = gbs("未知");
    EXPECT_EQ(StoreRecord(bad, allOn(), ""), kStoreBadSex);

    PersonRecord rebuilt = goodRecord();
    rebuilt.m_nBirthMonth = 2;
    rebuilt.m_nBirthDay = 30; // the text passes the check, the numbers do not
    EXPECT_EQ(StoreRecord(rebuilt, allOn(), ""), kStoreFailed);
    EXPECT_EQ(rebuilt.m_strBirthday, gbs("1980年2月30日"));
    EXPECT_TRUE(rows(f).empty());

    // The running program is not the one the store expects.
    SetExecutablePathForTesting(f.path() + "/other");
    PersonRecord r = goodRecord();
    EXPECT_EQ(StoreRecord(r, allOn(), ""), kStoreFailed);
    SetExecutablePathForTesting(f.path() + "/vostrel");

    std::filesystem::rename(f.database(), f.path() + "/Db/moved.mdb");
    EXPECT_EQ(StoreRecord(r, allOn(), ""), kStoreFailed);
    EXPECT_FALSE(std::filesystem::exists(f.database()));
}

TEST(StoreRecord, CardImagesReachTheArchive)
{
    TestProgramFolder f;
    f.useConverter("ok");
    const std::string outside = f.path() + "/import";
    std::filesystem::create_directories(outside);
    WriteFile(outside + "/photo.jpg", "jpeg bytes");
    WriteFile(outside + "/card.bmp", "bmp bytes");
    WriteFile(outside + "/CARD.JPG", "upper bytes");
    WriteFile(outside + "/scan.tif", "tiff bytes");
    WriteFile(f.archive() + "/ID000007.tif", "scanned tiff");
    WriteFile(f.archive() + "/ID000001.jpg", "scanned jpeg");

    struct Case {
        std::string path;
        const char* name;
        std::string content;
    };
    // New names go on past the highest number in the archive, whatever its extension: no gap is
    // filled, and ID000007.tif's number is not given to a JPEG.
    const Case cases[] = {
        {outside + "/photo.jpg", "ID000008.jpg", "jpeg bytes"},
        {f.archive() + "/ID000007.tif", "ID000007.tif", "scanned tiff"},
        {f.archive() + "/ID000001.jpg  ", "ID000001.jpg", "scanned jpeg"},
        {outside + "/card.bmp", "ID000009.jpg", "\xFF\xD8\xFF\xE0" "bmp bytes\xFF\xD9"},
        {outside + "/CARD.JPG", "ID000010.jpg", "\xFF\xD8\xFF\xE0" "upper bytes\xFF\xD9"},
        // A TIFF from elsewhere is converted, not copied under a JPEG name.
        {outside + "/scan.tif", "ID000011.jpg", "\xFF\xD8\xFF\xE0" "tiff bytes\xFF\xD9"},
        {outside + "/../import/photo.jpg", "ID000012.jpg", "jpeg bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PersonRecord r = goodRecord();
        ASSERT_EQ(StoreRecord(r, allOn(), c.path), kStoreOk);
        EXPECT_EQ(rows(f).back().image.strVal().toStdString(), c.name);
        EXPECT_EQ(ReadFile(f.archive() + "/" + c.name), c.content);
    }
    expectArchiveMatchesRows(f);
    EXPECT_EQ(ReadFile(outside + "/photo.jpg"), "jpeg bytes"); // sources stay
}

TEST(StoreRecord, NoRowNamesAMissingOrHalfMadeImage)
{
    TestProgramFolder f;
    const std::string outside = f.path() + "/import";
    std::filesystem::create_directories(outside);
    WriteFile(outside + "/card.bmp", "bmp bytes");

    struct Case {
        const char* what;
        const char* converter; // nullptr: no conversion library at all
        std::string path;
    };
    const Case cases[] = {
        {"copy source missing", "ok", outside + "/gone.jpg"},
        {"archive scan missing", "ok", f.archive() + "/ID000009.tif"},
        {"conversion source missing", "ok", outside + "/gone.bmp"},
        {"no library", nullptr, outside + "/card.bmp"},
        {"library without entry", "noentry", outside + "/card.bmp"},
        {"conversion writes nothing", "nofile", outside + "/card.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink((f.path() + "/convertImg.so").c_str());
        if (c.converter)
            f.useConverter(c.converter);
        PersonRecord r = goodRecord();
        EXPECT_EQ(StoreRecord(r, allOn(), c.path), kStoreFailed);
        EXPECT_TRUE(rows(f).empty());
        EXPECT_TRUE(ListFolder(f.archive()).empty());
    }
}

TEST(StoreRecord, AFullDiskStoresNothingAndLeavesNothing)
{
    TestProgramFolder f;
    PersonRecord first = goodRecord();
    ASSERT_EQ(StoreRecord(first, allOn(), ""), kStoreOk);
    const std::string big = f.path() + "/big.jpg";
    WriteFile(big, std::string(512 * 1024, 'j'));

    // Files may not grow past 256 KiB: the copy runs out of room half-way.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 256 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    PersonRecord r = goodRecord();
    const int result = StoreRecord(r, allOn(), big);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_EQ(result, kStoreFailed);
    EXPECT_EQ(rows(f).size(), 1u);
    EXPECT_TRUE(ListFolder(f.archive()).empty());
    sqlite3* db = nullptr;
    sqlite3_open(f.database().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(StoreRecord, AFailedCommitTakesThePlacedImageBackOut)
{
    TestProgramFolder f;
    {
        sqlite3* db = nullptr;
        sqlite3_open(f.database().c_str(), &db);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER refuse BEFORE INSERT ON PersonInfor "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string src = f.path() + "/photo.jpg";
    WriteFile(src, "jpeg bytes");
    PersonRecord r = goodRecord();
    EXPECT_EQ(StoreRecord(r, allOn(), src), kStoreFailed);
    EXPECT_TRUE(ListFolder(f.archive()).empty());
}

TEST(StoreRecord, WorkFilesOfADeadStoreAreSweptAway)
{
    TestProgramFolder f;
    // A process id that cannot be alive, and one that is (ours is skipped too).
    std::filesystem::create_directory(f.archive() + "/.work");
    WriteFile(f.archive() + "/.work/.IDstore-999999999-0-0.jpg", "half");
    WriteFile(f.archive() + "/.work/.IDstore-1-0-0.jpg", "init's");
    PersonRecord r = goodRecord();
    const std::string src = f.path() + "/photo.jpg";
    WriteFile(src, "jpeg bytes");
    ASSERT_EQ(StoreRecord(r, allOn(), src), kStoreOk);
    expectArchiveMatchesRows(f, {".work/.IDstore-1-0-0.jpg"});
}

TEST(StoreRecordEx, ABusyDatabaseIsToldApartFromOtherFailures)
{
    TestProgramFolder f;
    const std::string scan = f.archive() + "/ID000001.jpg";
    ASSERT_TRUE(WriteFile(scan, "\xFF\xD8\xFF scan"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(f.database().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    PersonRecord r = goodRecord();
    StoreOutcome o = StoreRecordEx(r, allOn(), scan, 50);
    EXPECT_EQ(o.code, kStoreFailed);
    EXPECT_EQ(o.failure, StoreFailure::Busy) << o.detail;
    EXPECT_EQ(ImageIsStored("ID000001.jpg"), std::optional<bool>(false)); // reading is not held up
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    r = goodRecord();
    o = StoreRecordEx(r, allOn(), scan, 50);
    EXPECT_EQ(o.code, kStoreOk);
    EXPECT_EQ(o.failure, StoreFailure::None);
    EXPECT_EQ(ImageIsStored("ID000001.jpg"), std::optional<bool>(true));
    EXPECT_EQ(ImageIsStored("ID000002.jpg"), std::optional<bool>(false));
    EXPECT_EQ(StoredNumberCount(" 11010519800507001x "), 1); // as stored with "X"
    EXPECT_EQ(StoredNumberCount("110105198005070011"), 0);

    // A check is no failure of the database; a missing database is one of its own.
    r = goodRecord();
    r.m_strSex = "?";
    EXPECT_EQ(StoreRecordEx(r, allOn(), "").failure, StoreFailure::None);
    std::filesystem::remove(f.database());
    r = goodRecord();
    o = StoreRecordEx(r, allOn(), "");
    EXPECT_EQ(o.failure, StoreFailure::NoDatabase) << o.detail;
    EXPECT_EQ(ImageIsStored("ID000001.jpg"), std::nullopt);
    EXPECT_FALSE(StoreFailureText(o.failure).isEmpty());
}

TEST(StoreResultText, CallersShowTheirOwnTexts)
{
    EXPECT_EQ(StoreResultText(kStoreOk, StoreCaller::StoreButton), "入库成功!");
    EXPECT_TRUE(StoreResultText(kStoreOk, StoreCaller::DirectStore).isEmpty());
    EXPECT_EQ(StoreResultText(kStoreBadSex, StoreCaller::DirectStore), "性别识别不正确，不能直接入库!");
    EXPECT_EQ(StoreResultText(kStoreBadYear, StoreCaller::StoreButton),
              StoreResultText(kStoreBadYear, StoreCaller::DirectStore));
    EXPECT_TRUE(StoreResultText(7, StoreCaller::StoreButton).isEmpty());
}

} // namespace
