// Scanner sources: the inbox folder and SANE's test backend.
#include "corecopy.h"
#include "recog/inboxjournal.h"
#include "scanjournal.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

double threadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t); // the polling thread alone: the engine may be starting beside it
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Polls until an event comes or about two seconds pass.
short waitForEvent(CoreCopy& core)
{
    for (int i = 0; i < 20; ++i)
        if (short e = core.GetButtonDownType())
            return e;
    return 0;
}

void writeCard(const fs::path& p, int width = 856)
{
    cv::Mat m(width * 54 / 86, width, CV_8UC3, cv::Scalar(240, 230, 220));
    // Written under a hidden name and renamed, as a scanner program would deliver it.
    fs::path tmp = p.parent_path() / ("." + p.filename().string() + ".part");
    ASSERT_TRUE(cv::imwrite(tmp.string() + p.extension().string(), m));
    fs::rename(tmp.string() + p.extension().string(), p);
}

} // namespace

TEST(InboxSource, ArrivingFilesAreButtonPressesAndMoveIntoTheArchive)
{
    CoreCopy core("[Scanner]\nSource=inbox\nInbox=Inbox\n");
    ASSERT_TRUE(core.loaded());
    const fs::path inbox = core.folder() / "Inbox", archive = core.folder() / "ID";
    fs::create_directories(archive);
    fs::create_directories(inbox);
    writeCard(inbox / "before.jpg"); // already waiting when the core starts
    ASSERT_EQ(core.LoadIdcardLibrary(), 0);
    EXPECT_EQ(core.CalibrateScanner(), 0);

    EXPECT_EQ(waitForEvent(core), 1);
    const std::string before = ReadText(inbox / "before.jpg");
    ASSERT_EQ(core.ScanImageEx((archive / "ID000001.jpg").c_str(), 1), 0);
    EXPECT_EQ(ReadText(archive / "ID000001.jpg"), before) << "a JPEG moves as it is";
    // The inbox file stays until its card is stored; the journal says where it went.
    EXPECT_TRUE(fs::exists(inbox / "before.jpg"));
    scanjournal::Entry entry;
    ASSERT_TRUE(scanjournal::Read((archive / "ID000001.jpg").string(), entry));
    EXPECT_EQ(entry.inbox, (inbox / "before.jpg").string());
    EXPECT_FALSE(entry.refused);
    ReleaseInboxCard((archive / "ID000001.jpg").string());
    EXPECT_FALSE(fs::exists(inbox / "before.jpg"));
    EXPECT_FALSE(scanjournal::Read((archive / "ID000001.jpg").string(), entry));
    EXPECT_TRUE(fs::exists(archive / "ID000001.jpg"));

    // Idle: each poll waits instead of spinning.
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = threadCpuSeconds();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(core.GetButtonDownType(), 0);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_GE(wall, 0.4);
    EXPECT_LT(threadCpuSeconds() - cpu0, 0.1);

    // Files that are no images are not presses.
    std::ofstream(inbox / "notes.txt") << "hello";
    EXPECT_EQ(waitForEvent(core), 0);

    // The open-only folder gives event 2; a TIFF archive name gets a TIFF.
    writeCard(inbox / "open" / "second.jpg");
    EXPECT_EQ(waitForEvent(core), 2);
    ASSERT_EQ(core.ScanImageEx((archive / "ID000001.tif").c_str(), 2), 0);
    EXPECT_EQ(ReadText(archive / "ID000001.tif").substr(0, 2), "II");
    EXPECT_FALSE(cv::imread((archive / "ID000001.tif").string()).empty());
    EXPECT_TRUE(fs::exists(inbox / "open" / "second.jpg"));
    ReleaseInboxCard((archive / "ID000001.tif").string());
    EXPECT_FALSE(fs::exists(inbox / "open" / "second.jpg"));

    // Never over an existing file: the scan fails and the inbox file stays.
    writeCard(inbox / "third.bmp");
    EXPECT_EQ(waitForEvent(core), 1);
    const std::string old = ReadText(archive / "ID000001.jpg");
    EXPECT_EQ(core.ScanImageEx((archive / "ID000001.jpg").c_str(), 1), scanjournal::kScanNameTaken);
    EXPECT_EQ(ReadText(archive / "ID000001.jpg"), old);
    EXPECT_TRUE(fs::exists(inbox / "third.bmp"));
    EXPECT_FALSE(TakeScanRefusal((archive / "ID000001.jpg").string())) << "the name's owner keeps its entry";
    // The press stays: the next free name takes the card, as a JPEG whatever it came as.
    ASSERT_EQ(core.ScanImageEx((archive / "ID000002.jpg").c_str(), 1), 0);
    EXPECT_EQ(ReadText(archive / "ID000002.jpg").substr(0, 3), "\xFF\xD8\xFF");
    fs::remove(archive / "ID000002.jpg");

    // A scan with no press waiting does nothing.
    EXPECT_NE(core.ScanImageEx((archive / "ID000002.jpg").c_str(), 1), 0);
    EXPECT_FALSE(fs::exists(archive / "ID000002.jpg"));

    // After the source is freed there is no scanner.
    EXPECT_EQ(core.FreeIdcardLibrary(), 0);
    EXPECT_EQ(core.GetButtonDownType(), 4);
}

namespace {

// Makes something named like a card in `folder`; returns its path.
using Maker = std::function<fs::path(const fs::path& folder)>;

fs::path writeBytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

} // namespace

TEST(InboxSource, WhatIsNoCardGoesAsideWithItsReasonAndIsNamed)
{
    CoreCopy core("[Scanner]\nSource=inbox\nInbox=Inbox\n");
    ASSERT_TRUE(core.loaded());
    const fs::path inbox = core.folder() / "Inbox", archive = core.folder() / "ID";
    fs::create_directories(archive);
    fs::create_directories(inbox);
    const fs::path outside = core.folder() / "elsewhere.jpg";
    writeCard(outside);
    struct Case {
        const char* name;
        int result;
        Maker make;
    } cases[] = {
        {"text.jpg", scanjournal::kScanNotImage, [](const fs::path& f) { return writeBytes(f / "text.jpg", "GIF89a not a card"); }},
        {"pipe.jpg", scanjournal::kScanNotRegular,
         [](const fs::path& f) {
             ::mkfifo((f / "pipe.jpg").c_str(), 0644);
             return f / "pipe.jpg";
         }},
        {"link.jpg", scanjournal::kScanSymlink,
         [&](const fs::path& f) {
             fs::create_symlink(outside, f / "link.jpg");
             return f / "link.jpg";
         }},
        {"folder.jpg", scanjournal::kScanNotRegular,
         [](const fs::path& f) {
             fs::create_directory(f / "folder.jpg");
             return f / "folder.jpg";
         }},
        {"huge.png", scanjournal::kScanTooLarge,
         [](const fs::path& f) {
             // A header declaring 100000 x 100000 pixels, and an end.
             std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0", 29);
             png += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
             return writeBytes(f / "huge.png", png);
         }},
    };
    ASSERT_EQ(core.LoadIdcardLibrary(), 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path made = c.make(inbox);
        EXPECT_EQ(waitForEvent(core), 1);
        const fs::path name = archive / ("ID00000" + std::to_string(++n) + ".jpg");
        EXPECT_EQ(core.ScanImageEx(name.c_str(), 1), c.result);
        EXPECT_FALSE(fs::exists(name));
        const std::optional<ScanRefusal> refusal = TakeScanRefusal(name.string());
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->inboxFile, made.string());
        EXPECT_EQ(refusal->result, c.result);
        const fs::path aside = inbox / scanjournal::kRefusedFolder / c.name;
        EXPECT_EQ(refusal->movedTo, aside.string());
        EXPECT_TRUE(fs::symlink_status(aside).type() != fs::file_type::not_found);
        EXPECT_FALSE(fs::symlink_status(made).type() != fs::file_type::not_found);
        EXPECT_NE(ReadText(aside.string() + ".txt").find(scanjournal::ResultText(c.result)), std::string::npos);
        EXPECT_FALSE(TakeScanRefusal(name.string())) << "told once";
    }
    EXPECT_TRUE(fs::is_regular_file(outside));
    EXPECT_EQ(waitForEvent(core), 0) << "nothing is reported twice";
}

TEST(InboxSource, AFileInWorkIsNotTakenAgainUntilItsEntryGoes)
{
    CoreCopy core("[Scanner]\nSource=inbox\nInbox=Inbox\n");
    ASSERT_TRUE(core.loaded());
    const fs::path inbox = core.folder() / "Inbox", archive = core.folder() / "ID";
    fs::create_directories(archive);
    fs::create_directories(inbox);
    writeCard(inbox / "a.jpg");
    ASSERT_EQ(core.LoadIdcardLibrary(), 0);
    ASSERT_EQ(waitForEvent(core), 1);
    ASSERT_EQ(core.ScanImageEx((archive / "ID000001.jpg").c_str(), 1), 0);
    EXPECT_EQ(waitForEvent(core), 0);

    // The core is started again (the scanner command after it went offline): the file is seen
    // again, but it is in work, so nothing is made of it.
    ASSERT_EQ(core.FreeIdcardLibrary(), 0);
    ASSERT_EQ(core.LoadIdcardLibrary(), 0);
    if (waitForEvent(core) == 1) {
        EXPECT_EQ(core.ScanImageEx((archive / "ID000002.jpg").c_str(), 1), scanjournal::kScanNothing);
    }
    EXPECT_FALSE(fs::exists(archive / "ID000002.jpg"));
    EXPECT_EQ(waitForEvent(core), 0);

    // Its work is undone (as a start-up does for a card without a row): taken again.
    const ReconcileCounts counts =
        ReconcileInboxJournal(archive.string(), [](const std::string&) { return std::optional<bool>(false); });
    EXPECT_EQ(counts.undone, 1);
    EXPECT_FALSE(fs::exists(archive / "ID000001.jpg"));
    ASSERT_EQ(waitForEvent(core), 1);
    EXPECT_EQ(core.ScanImageEx((archive / "ID000003.jpg").c_str(), 1), 0);
    EXPECT_TRUE(fs::exists(archive / "ID000003.jpg"));
    EXPECT_EQ(waitForEvent(core), 0);

    // Its store failed for good: the card goes back to the inbox and, once let go, comes again
    // without a restart.
    ReturnInboxCard((archive / "ID000003.jpg").string());
    EXPECT_FALSE(fs::exists(archive / "ID000003.jpg"));
    EXPECT_EQ(waitForEvent(core), 0);
    ForgetInboxCard((archive / "ID000003.jpg").string());
    ASSERT_EQ(waitForEvent(core), 1);
    EXPECT_EQ(core.ScanImageEx((archive / "ID000004.jpg").c_str(), 1), 0);
    EXPECT_TRUE(fs::exists(inbox / "a.jpg"));
}

TEST(InboxSource, ACardTheArchiveCannotTakeStaysAndIsTriedAgain)
{
    CoreCopy core("[Scanner]\nSource=inbox\nInbox=Inbox\n");
    ASSERT_TRUE(core.loaded());
    const fs::path inbox = core.folder() / "Inbox", archive = core.folder() / "ID";
    fs::create_directories(inbox);
    writeBytes(archive, "a file where the archive folder should be");
    writeCard(inbox / "a.jpg");
    ASSERT_EQ(core.LoadIdcardLibrary(), 0);
    ASSERT_EQ(waitForEvent(core), 1);
    const int result = core.ScanImageEx((archive / "ID000001.jpg").c_str(), 1);
    EXPECT_TRUE(scanjournal::IsArchiveFailure(result)) << result;
    EXPECT_TRUE(fs::exists(inbox / "a.jpg")) << "the card stays in the inbox";
    EXPECT_FALSE(fs::exists(inbox / scanjournal::kRefusedFolder / "a.jpg"));

    // The archive is put right: the card is taken on its own, without a restart.
    fs::remove(archive);
    fs::create_directories(archive);
    short event = 0;
    for (int i = 0; i < 5 && !event; ++i)
        event = waitForEvent(core);
    ASSERT_EQ(event, 1);
    EXPECT_EQ(core.ScanImageEx((archive / "ID000001.jpg").c_str(), 1), 0);
    EXPECT_TRUE(fs::exists(archive / "ID000001.jpg"));
}

TEST(InboxSource, TheArchiveGetsTheFormatItsNameSays)
{
    CoreCopy core("[Scanner]\nSource=inbox\nInbox=Inbox\n");
    ASSERT_TRUE(core.loaded());
    const fs::path inbox = core.folder() / "Inbox", archive = core.folder() / "ID";
    fs::create_directories(archive);
    fs::create_directories(inbox / "open");
    ASSERT_EQ(core.LoadIdcardLibrary(), 0);
    cv::Mat card(540, 856, CV_8UC3, cv::Scalar(200, 210, 220));
    struct Case {
        const char* encodeAs; // what the file holds
        const char* name;     // what its name claims
        short event;
        const char* archiveName;
        std::string magic; // how the archive file begins
    } cases[] = {
        {".png", "a.jpg", 1, "ID000001.jpg", "\xFF\xD8\xFF"},
        {".tif", "b.jpg", 1, "ID000002.jpg", "\xFF\xD8\xFF"},
        {".bmp", "c.tif", 1, "ID000003.jpg", "\xFF\xD8\xFF"},
        {".jpg", "d.png", 2, "ID000004.tif", "II*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uchar> bytes;
        ASSERT_TRUE(cv::imencode(c.encodeAs, card, bytes));
        const fs::path dest = (c.event == 2 ? inbox / "open" : inbox) / c.name;
        writeBytes(dest, std::string(bytes.begin(), bytes.end()));
        ASSERT_EQ(waitForEvent(core), c.event);
        ASSERT_EQ(core.ScanImageEx((archive / c.archiveName).c_str(), c.event), 0);
        EXPECT_EQ(ReadText(archive / c.archiveName).substr(0, c.magic.size()), c.magic);
        EXPECT_EQ(cv::imread((archive / c.archiveName).string()).size(), card.size());
    }
}

TEST(RecogCore, ImagesAreDecodedByContentWhateverTheirName)
{
    CoreCopy core("[Scanner]\nSource=inbox\nInbox=Inbox\n");
    ASSERT_TRUE(core.loaded());
    const fs::path dir = core.folder();
    cv::Mat blank(540, 856, CV_8UC3, cv::Scalar(255, 255, 255));
    auto encoded = [&](const char* ext) {
        std::vector<uchar> b;
        cv::imencode(ext, blank, b);
        return std::string(b.begin(), b.end());
    };
    // 2: read, but no card on it; 1: not read at all.
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"png-named.jpg", encoded(".png"), 2}, {"tiff-named.bmp", encoded(".tif"), 2},
        {"bmp-named.tif", encoded(".bmp"), 2}, {"jpeg-named.png", encoded(".jpg"), 2},
        {"jpeg-unnamed", encoded(".jpg"), 2},  {"gif.jpg", "GIF89a\x01\0\x01\0", 1},
        {"text.tif", "hello", 1},              {"empty.bmp", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / c.name, c.bytes);
        IdCardRecord rec{};
        EXPECT_EQ(core.RecogIdcardOnlyALL((dir / c.name).c_str(), &rec, 1, 0, 63, nullptr), c.result);
    }
    // A pipe is refused without waiting for a writer.
    const fs::path pipe = dir / "pipe.jpg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    auto run = std::async(std::launch::async, [&] {
        IdCardRecord rec{};
        return core.RecogIdcardOnlyALL(pipe.c_str(), &rec, 1, 0, 63, nullptr);
    });
    const bool returned = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) { // let a reader stuck in open() go
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_TRUE(returned);
    EXPECT_EQ(run.get(), 1);
}

TEST(InboxJournal, AStartFinishesWhatWasStoredAndUndoesWhatWasNot)
{
    const fs::path root = FreshFolder("journal");
    const fs::path inbox = root / "Inbox", archive = root / "ID";
    fs::create_directories(inbox);
    fs::create_directories(archive);
    struct Case {
        const char* card;
        std::optional<bool> stored;
        bool inboxKept, imageKept, entryKept;
    } cases[] = {
        {"stored", true, false, true, false},
        {"unstored", false, true, false, false},
        {"unknown", std::nullopt, true, true, true},
    };
    std::map<std::string, std::optional<bool>> rows;
    int n = 0;
    for (const Case& c : cases) {
        const std::string archiveName = "ID00000" + std::to_string(++n) + ".jpg";
        const fs::path in = writeBytes(inbox / (std::string(c.card) + ".jpg"), c.card);
        writeBytes(archive / archiveName, c.card);
        writeBytes(archive / ("ID00000" + std::to_string(n) + "_result.txt"), "x");
        writeBytes(archive / ("ID00000" + std::to_string(n) + "Head.jpg"), "x");
        scanjournal::Entry e;
        e.archiveName = archiveName;
        e.inbox = in.string();
        ASSERT_TRUE(scanjournal::IdentityAt(e.inbox, e.id));
        ASSERT_EQ(scanjournal::Write((archive / archiveName).string(), e), 0);
        rows[archiveName] = c.stored;
    }
    // A torn write of an entry is no entry.
    writeBytes(archive / ".journal" / ".ID000009.jpg.new", "scan-journal 1\narchive ID0");
    const ReconcileCounts counts = ReconcileInboxJournal(
        archive.string(), [&](const std::string& name) { return rows.at(name); });
    EXPECT_EQ(counts.finished, 1);
    EXPECT_EQ(counts.undone, 1);
    EXPECT_EQ(counts.undecided, 1);
    EXPECT_EQ(counts.undecidedNames, std::vector<std::string>{"ID000003.jpg"});
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        const std::string num = "ID00000" + std::to_string(++n);
        EXPECT_EQ(fs::exists(inbox / (std::string(c.card) + ".jpg")), c.inboxKept);
        EXPECT_EQ(fs::exists(archive / (num + ".jpg")), c.imageKept);
        EXPECT_EQ(fs::exists(archive / (num + "_result.txt")), c.imageKept);
        EXPECT_EQ(fs::exists(archive / (num + "Head.jpg")), c.imageKept);
        scanjournal::Entry e;
        EXPECT_EQ(scanjournal::Read((archive / (num + ".jpg")).string(), e), c.entryKept);
    }
    EXPECT_FALSE(fs::exists(archive / ".journal" / ".ID000009.jpg.new"));

    // A file of the same name that arrived since is another card: releasing leaves it.
    fs::remove(inbox / "unknown.jpg");
    writeBytes(inbox / "unknown.jpg", "a newer card, longer than before");
    ReleaseInboxCard((archive / "ID000003.jpg").string());
    EXPECT_TRUE(fs::exists(inbox / "unknown.jpg"));
    scanjournal::Entry e;
    EXPECT_FALSE(scanjournal::Read((archive / "ID000003.jpg").string(), e));
    fs::remove_all(root);
}

class SaneSourceTest : public ::testing::Test {
protected:
    // One private configuration folder for all: SANE keeps the folder it first read for the
    // life of the process, and reads the files in it again at each start.
    static void SetUpTestSuite()
    {
        config = new fs::path(FreshFolder("sane"));
        setenv("SANE_CONFIG_DIR", config->c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("SANE_CONFIG_DIR");
        fs::remove_all(*config);
        delete config;
    }
    void SetUp() override
    {
        std::ofstream(*config / "dll.conf") << "test\npnm\n";
        std::ofstream(*config / "test.conf") << "enable-test-options true\n";
    }
    static fs::path* config;
};
fs::path* SaneSourceTest::config = nullptr;

TEST_F(SaneSourceTest, NamedDeviceScansIntoANewFile)
{
    CoreCopy core("[Scanner]\nSource=sane\nDevice=test:0\n");
    ASSERT_TRUE(core.loaded());
    ASSERT_EQ(core.LoadIdcardLibrary(), 0);
    EXPECT_EQ(core.GetButtonDownType(), 0); // no button changed
    const fs::path out = core.folder() / "scan.jpg";
    ASSERT_EQ(core.ScanImageEx(out.c_str(), 1), 0);
    cv::Mat m = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
    EXPECT_FALSE(m.empty());
    EXPECT_NE(core.ScanImageEx(out.c_str(), 1), 0) << "an existing file is never overwritten";
    const fs::path tif = core.folder() / "scan.tif";
    ASSERT_EQ(core.ScanImageEx(tif.c_str(), 2), 0);
    EXPECT_EQ(ReadText(tif).substr(0, 2), "II");
}

TEST_F(SaneSourceTest, WithoutANameTheFirstDeviceWithButtonsIsChosen)
{
    // The test device shows a hardware button only when its test options are on.
    struct Case {
        const char* testConf;
        bool ready;
    } cases[] = {{"enable-test-options true\n", true}, {"enable-test-options false\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.testConf);
        std::ofstream(*config / "test.conf") << c.testConf;
        CoreCopy core("[Scanner]\nSource=sane\nDevice=\n");
        ASSERT_TRUE(core.loaded());
        EXPECT_EQ(core.LoadIdcardLibrary() == 0, c.ready);
        EXPECT_EQ(core.GetButtonDownType(), c.ready ? 0 : 4);
    }
}

TEST_F(SaneSourceTest, AbsentDeviceIsReported)
{
    CoreCopy core("[Scanner]\nSource=sane\nDevice=nosuch:device\n");
    ASSERT_TRUE(core.loaded());
    EXPECT_NE(core.LoadIdcardLibrary(), 0);
    EXPECT_EQ(core.GetButtonDownType(), 4);
    // Recognition does not need a scanner.
    IdCardRecord rec{};
    EXPECT_NE(core.RecogIdcardOnlyALL((core.folder() / "nothing.jpg").c_str(), &rec, 1, 0, 63, nullptr), 0);
}
