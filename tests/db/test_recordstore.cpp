// Checking and storing a person record: the checks, the row, and the card image in the archive.
#include "card/persondb.h"
#include "card/recordstore.h"
#include "platform/dao.h"
#include "platform/gbtext.h"
#include "platform/progfolder.h"
#include "testfolder.h"
#include "widgets/cardmessages.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A record that passes every check in this file with the default settings. Tests spoil one field
// at a time, so an error can be traced to that field. The numbers in birth and the text in
// birthText agree here. A test that wants to tell the check of the text from the building of the
// row has to change just one of the two.
PersonCard goodRecord()
{
    PersonCard r;
    r.name = "张三";
    r.sex = "男";
    r.nation = "汉";
    r.birth = {1980, 5, 7};
    r.birthText = "1980年5月7日";
    r.address = "北京市东城区";
    r.number = "11010519800507001X";
    return r;
}

// Nothing stored for a reason that is no check (the store's former "1").
bool failed(const StoreResult& r) { return !r.Stored() && !IsCheckError(r.error); }

// Default settings leave the sex, birth and number checks switched on. The tests below switch one
// off by setting its field to 0.
RecogSettings allOn() { return RecogSettings{}; }

// The columns are kept as variants, not strings, because several tests must tell a column never
// written (Null) from one written with empty text.
struct Row {
    COleVariant name, sex, nation, birth, address, number, image;
};

// Opens a connection of its own on each call, so it sees what a store has committed and not what
// it merely attempted. Tests take back() as the row stored last.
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
        // A record stored without a picture has an empty image name, and there is no file to look
        // for.
        if (n.empty())
            continue;
        EXPECT_TRUE(std::filesystem::is_regular_file(f.archive() + "/" + n)) << n;
        named.push_back(n);
    }
    // Files expected to stay although no row names them are added before sorting. ListFolder
    // returns its names sorted too, so the two lists compare directly. An orphan file, a missing
    // file or one file named by two rows each makes them differ.
    named.insert(named.end(), extraFiles.begin(), extraFiles.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(ListFolder(f.archive()), named);
}

// The year is judged first and has an error of its own; everything else wrong with the text is
// NotADate. The date also shows how far reading got: 1980年13月5日 leaves 1980, 13, 5 behind although
// it is refused, while a missing or misplaced mark leaves three zeros.
TEST(ParseBirthText, ReadsTheThreeNumbersByTheirMarks)
{
    constexpr BirthTextError ok = BirthTextError::None, year = BirthTextError::YearNotFourDigits,
                             bad = BirthTextError::NotADate;
    struct Case {
        const char* text;
        BirthTextError result;
        int y, m, d;
        const char* trimmed;
    };
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has one. 0099
    // has four digits and so passes the year test, then fails as a date with 99 read. In 1980年x月5日
    // all marks are in place, so the x reads as month 0 and the other two numbers are kept.
    const Case cases[] = {
        {"1980年1月5日", ok, 1980, 1, 5, "1980年1月5日"},
        {"  1980年1月5日\t ", ok, 1980, 1, 5, "1980年1月5日"},
        {"2000年02月29日", ok, 2000, 2, 29, "2000年02月29日"},
        {"80年1月5日", year, 0, 0, 0, "80年1月5日"},
        {"1980-01-05", year, 0, 0, 0, "1980-01-05"},
        {"1980年13月5日", bad, 1980, 13, 5, "1980年13月5日"},
        {"1980年2月30日", bad, 1980, 2, 30, "1980年2月30日"},
        {"1900年2月29日", bad, 1900, 2, 29, "1900年2月29日"},
        {"1980年5日", bad, 0, 0, 0, "1980年5日"},
        {"1980年5月", bad, 0, 0, 0, "1980年5月"},
        {"1980年5日1月", bad, 0, 0, 0, "1980年5日1月"},
        {"0099年1月1日", bad, 99, 1, 1, "0099年1月1日"},
        {"1980年x月5日", bad, 1980, 0, 5, "1980年x月5日"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text is trimmed in place by the call, so it needs a variable of its own, compared
        // afterwards. Inner characters must stay as they were, in refused texts too.
        QString text = QString::fromUtf8(c.text);
        CardDate date;
        EXPECT_EQ(ParseBirthText(text, date), c.result);
        EXPECT_EQ(text, QString::fromUtf8(c.trimmed));
        EXPECT_EQ(date.year, c.y);
        EXPECT_EQ(date.month, c.m);
        EXPECT_EQ(date.day, c.d);
    }
}

// The checks run in the order sex, birth, number, and the first failure is the one returned. Rows
// with several faults pin this down: sex x with year 80 and number 1 must give BadSex, and 30
// February with number 1 must give BadBirthDate.
TEST(CheckRecord, ChecksWhatTheSettingsAskForInOrder)
{
    struct Case {
        const char* what;
        const char* sex;
        const char* birth;
        const char* number;
        StoreError want;
    };
    constexpr StoreError ok = StoreError::None, sex = StoreError::BadSex, birth = StoreError::BadBirthDate,
                         year = StoreError::BadBirthYear, number = StoreError::BadNumber;
    // A number is 15 or 18 characters long after trimming, so 17 is refused. Letters in the last
    // two of 15 places pass, but a letter in the 16th of 18 does not. The number with 中 in it has
    // 16 characters yet takes 18 bytes in UTF-8, so a length counted in those bytes would wrongly
    // fit.
    const Case cases[] = {
        {"all good", "男", "1980年5月7日", "11010519800507001X", ok},
        {"female with blanks", " 女 ", "1980年5月7日", "11010519800507001X", ok},
        {"sex other", "x", "1980年5月7日", "11010519800507001X", sex},
        {"sex empty", "", "1980年5月7日", "11010519800507001X", sex},
        {"sex before birth", "x", "80年1月5日", "1", sex},
        {"year not four digits", "男", "80年1月5日", "11010519800507001X", year},
        {"no year mark", "男", "1980-01-05", "11010519800507001X", year},
        {"bad month", "男", "1980年13月5日", "11010519800507001X", birth},
        {"no month mark", "男", "1980年5日", "11010519800507001X", birth},
        {"birth before number", "男", "1980年2月30日", "1", birth},
        {"15 with letters at end", "男", "1980年5月7日", "1234567890123AB", ok},
        {"18 letter in 16th", "男", "1980年5月7日", "123456789012345A78", number},
        {"17 long", "男", "1980年5月7日", "12345678901234567", number},
        {"padded 18", "男", "1980年5月7日", "  11010519800507001X ", ok},
        {"Chinese in number", "男", "1980年5月7日", "1101051980050中1X", number},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PersonCard r = goodRecord();
        r.sex = QString::fromUtf8(c.sex);
        r.birthText = QString::fromUtf8(c.birth);
        r.number = QString::fromUtf8(c.number);
        EXPECT_EQ(CheckRecord(r, allOn()), c.want);
        // Each refusal must count as a check error and success must not. The helper failed()
        // relies on this to separate a bad record from a store that went wrong.
        EXPECT_EQ(IsCheckError(c.want), c.want != ok);
    }
    // Settings at 0 skip their checks.
    PersonCard r = goodRecord();
    // Each of the three fields now holds text its check would refuse, so a result of None means
    // that all three checks were skipped.
    r.sex = "?";
    r.birthText = "?";
    r.number = "?";
    RecogSettings off;
    off.GenderAndNation = off.Birthday = off.Number = 0;
    EXPECT_EQ(CheckRecord(r, off), ok);
}

// StoreRecord changes the record it is given: fields are trimmed and birthText is rebuilt from the
// numbers. The caller's copy is therefore compared as well as the row.
TEST(StoreRecord, StoresTrimmedFieldsAndTheRebuiltBirthDate)
{
    TestProgramFolder f;
    PersonCard r = goodRecord();
    r.name = "  张三 ";
    r.sex = " 女 ";
    r.address = "\t北京市东城区  ";
    r.birthText = "1980年5月7日";
    // The text still says 7 May and passes the check, but the row is built from year, month and
    // day. Both the stored date and the rebuilt text must therefore say 8 May.
    r.birth.day = 8; // the numbers win over the text
    ASSERT_EQ(StoreRecord(r, allOn(), "").error, StoreError::None);
    EXPECT_EQ(r.name, "张三");
    EXPECT_EQ(r.sex, "女");
    EXPECT_EQ(r.birthText, "1980年5月8日");
    const auto all = rows(f);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name.strVal(), "张三");
    // The sex is stored as a flag and not as its character; 女 becomes true.
    EXPECT_EQ(all[0].sex.vt(), VarType::Bool);
    EXPECT_TRUE(all[0].sex.boolVal());
    EXPECT_EQ(all[0].nation.strVal(), "汉");
    EXPECT_EQ(all[0].birth.date(), COleDateTime(1980, 5, 8));
    EXPECT_EQ(all[0].address.strVal(), "北京市东城区");
    EXPECT_EQ(all[0].number.strVal(), "11010519800507001X");
    // With no image path the column is still written, as empty text and not Null. Code that reads
    // rows can take strVal() without testing for Null first.
    EXPECT_EQ(all[0].image.vt(), VarType::Text);
    EXPECT_TRUE(all[0].image.strVal().isEmpty());
}

// A setting at 0 does two things: it skips the check, and it leaves the column Null. The number
// abc would be refused if its check still ran.
TEST(StoreRecord, SettingsOffLeaveTheirColumnsUnwritten)
{
    TestProgramFolder f;
    PersonCard r; // nothing valid in it at all
    r.number = "abc";
    RecogSettings off;
    off.Name = off.GenderAndNation = off.Birthday = off.Address = off.Number = 0;
    ASSERT_TRUE(StoreRecord(r, off, "").Stored());
    const auto all = rows(f);
    ASSERT_EQ(all.size(), 1u);
    for (const COleVariant* v : {&all[0].name, &all[0].sex, &all[0].nation, &all[0].birth,
                                 &all[0].address, &all[0].number})
        EXPECT_EQ(v->vt(), VarType::Null);
    // None of these settings covers the image column, so it is written even when every other
    // column is left out.
    EXPECT_EQ(all[0].image.vt(), VarType::Text);
}

// Goes through four ways to fail: a check, numbers that make no date, a wrong program path and a
// missing database. Just the first is a check error; failed() must hold for the other three.
TEST(StoreRecord, FailedChecksAndFailuresAddNoRow)
{
    TestProgramFolder f;
    PersonCard bad = goodRecord();
    bad.sex = "未知";
    EXPECT_EQ(StoreRecord(bad, allOn(), "").error, StoreError::BadSex);

    PersonCard rebuilt = goodRecord();
    rebuilt.birth.month = 2;
    rebuilt.birth.day = 30; // the text passes the check, the numbers do not
    // CheckRecord looks at birthText, which still says 7 May, so the record gets past the checks.
    // 30 February is caught later, when the date for the row is made from the numbers, and so it
    // is reported as a failure and not as BadBirthDate.
    EXPECT_TRUE(failed(StoreRecord(rebuilt, allOn(), "")));
    // The text had already been rebuilt when the store failed. A caller that tries again after a
    // failure is working with a changed record.
    EXPECT_EQ(rebuilt.birthText, "1980年2月30日");
    EXPECT_TRUE(rows(f).empty());

    // The running program is not the one the store expects.
    SetExecutablePathForTesting(f.path() + "/other");
    PersonCard r = goodRecord();
    EXPECT_TRUE(failed(StoreRecord(r, allOn(), "")));
    // The right path is put back so that the missing database is the one cause left for the next
    // failure.
    SetExecutablePathForTesting(f.path() + "/vostrel");

    std::filesystem::rename(f.database(), f.path() + "/Db/moved.mdb");
    EXPECT_TRUE(failed(StoreRecord(r, allOn(), "")));
    // SQLite creates a missing file by default when it opens a database. A store must not leave an
    // empty database where the real one was moved away.
    EXPECT_FALSE(std::filesystem::exists(f.database()));
}

// Three routes lead to an image name: a file already in the archive keeps its name, a .jpg from
// elsewhere is copied under a new number, and other files are converted to JPEG under a new
// number. CARD.JPG takes the conversion route, so the extension is compared with its case.
TEST(StoreRecord, CardImagesReachTheArchive)
{
    TestProgramFolder f;
    // This library puts FF D8 FF E0 before the source bytes and FF D9 after them, so the content
    // shows whether a file was converted or merely copied.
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
        // The expected bytes are written as adjacent literals because a hex escape takes in every
        // hex digit that follows. Without the break, the b of bmp would be read as part of E0.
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
    // The cases share one folder and must run in this order, since each new number depends on the
    // files before it. The archive starts with 1 and 7, so photo.jpg gets 8. The two archived
    // files use up no number, and the next imports get 9, 10, 11 and 12.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PersonCard r = goodRecord();
        ASSERT_EQ(StoreRecord(r, allOn(), c.path).error, StoreError::None);
        EXPECT_EQ(rows(f).back().image.strVal().toStdString(), c.name);
        EXPECT_EQ(ReadFile(f.archive() + "/" + c.name), c.content);
    }
    expectArchiveMatchesRows(f);
    EXPECT_EQ(ReadFile(outside + "/photo.jpg"), "jpeg bytes"); // sources stay
}

// Covers a failure on each route to an image name: copying, naming an archived scan, and
// converting. In each case the row must be missing too, because a row that names no real file
// could not show its card later.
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
    // One folder serves all cases. This works because each must leave both the table and the
    // archive empty, which is also the starting state the next one needs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink((f.path() + "/convertImg.so").c_str());
        // The library of the previous case has been removed just above, so the folder holds
        // exactly the one named here, or none.
        if (c.converter)
            f.useConverter(c.converter);
        PersonCard r = goodRecord();
        EXPECT_TRUE(failed(StoreRecord(r, allOn(), c.path)));
        EXPECT_TRUE(rows(f).empty());
        EXPECT_TRUE(ListFolder(f.archive()).empty());
    }
}

TEST(StoreRecord, AFullDiskStoresNothingAndLeavesNothing)
{
    TestProgramFolder f;
    PersonCard first = goodRecord();
    // One row is stored first, so the later count of 1 shows both that the failed store added
    // nothing and that it did not harm what was there.
    ASSERT_TRUE(StoreRecord(first, allOn(), "").Stored());
    const std::string big = f.path() + "/big.jpg";
    WriteFile(big, std::string(512 * 1024, 'j'));

    // Files may not grow past 256 KiB: the copy runs out of room half-way.
    struct sigaction ignore {}, old {};
    // Going past the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error instead, which is what the store has to
    // handle.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without special rights.
    rlimit small = saved;
    small.rlim_cur = 256 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    PersonCard r = goodRecord();
    const StoreResult result = StoreRecord(r, allOn(), big);
    // The limit and the signal handler are put back before anything is checked, so that an early
    // return from a failed assertion cannot leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_TRUE(failed(result));
    EXPECT_EQ(rows(f).size(), 1u);
    EXPECT_TRUE(ListFolder(f.archive()).empty());
    sqlite3* db = nullptr;
    sqlite3_open(f.database().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    // integrity_check gives a single row with the text ok when the database is sound. The text
    // belongs to the statement, so it is compared before sqlite3_finalize.
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// The database opens normally but the trigger refuses every insert into PersonInfor, so the store
// fails at the row and not at the image. The archive must then be as empty as before, its work
// folder included.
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
        // Closed before the store runs, so that the refusal comes from the trigger and not from a
        // second connection in the way.
        sqlite3_close(db);
    }
    const std::string src = f.path() + "/photo.jpg";
    WriteFile(src, "jpeg bytes");
    PersonCard r = goodRecord();
    EXPECT_TRUE(failed(StoreRecord(r, allOn(), src)));
    EXPECT_TRUE(ListFolder(f.archive()).empty());
}

// The first number in a work file's name is the id of the process that made it. A store removes
// files whose process is gone and leaves those of a live one, which may still be writing.
TEST(StoreRecord, WorkFilesOfADeadStoreAreSweptAway)
{
    TestProgramFolder f;
    // A process id that cannot be alive, and one that is (ours is skipped too).
    std::filesystem::create_directory(f.archive() + "/.work");
    // Linux gives out no process id above 4194304, so 999999999 can belong to nobody, while
    // process 1 exists as long as the system runs.
    WriteFile(f.archive() + "/.work/.IDstore-999999999-0-0.jpg", "half");
    WriteFile(f.archive() + "/.work/.IDstore-1-0-0.jpg", "init's");
    PersonCard r = goodRecord();
    const std::string src = f.path() + "/photo.jpg";
    WriteFile(src, "jpeg bytes");
    ASSERT_TRUE(StoreRecord(r, allOn(), src).Stored());
    expectArchiveMatchesRows(f, {".work/.IDstore-1-0-0.jpg"});
}

TEST(StoreRecord, ABusyDatabaseIsToldApartFromOtherFailures)
{
    TestProgramFolder f;
    const std::string scan = f.archive() + "/ID000001.jpg";
    ASSERT_TRUE(WriteFile(scan, "\xFF\xD8\xFF scan"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(f.database().c_str(), &other), SQLITE_OK);
    // This holds the write lock until the COMMIT below. With a rollback journal an exclusive
    // transaction would shut out readers as well; the read further down works because under
    // write-ahead logging they may go on.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    PersonCard r = goodRecord();
    StoreResult o = StoreRecord(r, allOn(), scan, 50);
    EXPECT_TRUE(failed(o));
    EXPECT_EQ(o.error, StoreError::Busy) << o.detail;
    EXPECT_EQ(ImageIsStored("ID000001.jpg"), std::optional<bool>(false)); // reading is not held up
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    // The record is made afresh for each attempt, since a store may already have changed the one
    // it was given. The same scan then goes in, so the busy attempt left nothing that stands in
    // the way.
    r = goodRecord();
    o = StoreRecord(r, allOn(), scan, 50);
    EXPECT_TRUE(o.Stored());
    EXPECT_EQ(o.error, StoreError::None);
    EXPECT_EQ(ImageIsStored("ID000001.jpg"), std::optional<bool>(true));
    EXPECT_EQ(ImageIsStored("ID000002.jpg"), std::optional<bool>(false));
    // The number is trimmed and its x raised to X before it is looked up, so a number typed by
    // hand finds the stored one.
    EXPECT_EQ(StoredNumberCount(" 11010519800507001x "), 1); // as stored with "X"
    EXPECT_EQ(StoredNumberCount("110105198005070011"), 0);

    // A check is no failure of the database; a missing database is one of its own.
    r = goodRecord();
    r.sex = "?";
    EXPECT_TRUE(IsCheckError(StoreRecord(r, allOn(), "").error));
    std::filesystem::remove(f.database());
    r = goodRecord();
    o = StoreRecord(r, allOn(), "");
    EXPECT_EQ(o.error, StoreError::NoDatabase) << o.detail;
    // No value means that the question could not be answered. That differs from false, which says
    // that no row names the image.
    EXPECT_EQ(ImageIsStored("ID000001.jpg"), std::nullopt);
    EXPECT_FALSE(StoreFailureText(o.error).isEmpty());
}

// Success is announced for the store button, while a direct store gets an empty text. Refusals
// carry a text for both callers, and a value outside the enumeration gives an empty one.
TEST(StoreResultText, CallersShowTheirOwnTexts)
{
    EXPECT_EQ(StoreResultText(StoreError::None, StoreCaller::StoreButton), "入库成功!");
    EXPECT_TRUE(StoreResultText(StoreError::None, StoreCaller::DirectStore).isEmpty());
    EXPECT_EQ(StoreResultText(StoreError::BadSex, StoreCaller::DirectStore), "性别识别不正确，不能直接入库!");
    EXPECT_EQ(StoreResultText(StoreError::BadBirthYear, StoreCaller::StoreButton),
              StoreResultText(StoreError::BadBirthYear, StoreCaller::DirectStore));
    EXPECT_TRUE(StoreResultText(static_cast<StoreError>(99), StoreCaller::StoreButton).isEmpty());
}

} // namespace
