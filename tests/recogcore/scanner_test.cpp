// Scanner sources: the inbox folder and SANE's test backend.
#include "corecopy.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <fstream>
#include <thread>
#include <time.h>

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
    EXPECT_FALSE(fs::exists(inbox / "before.jpg"));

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
    EXPECT_FALSE(fs::exists(inbox / "open" / "second.jpg"));

    // Never over an existing file: the scan fails and the inbox file stays.
    writeCard(inbox / "third.bmp");
    EXPECT_EQ(waitForEvent(core), 1);
    const std::string old = ReadText(archive / "ID000001.jpg");
    EXPECT_NE(core.ScanImageEx((archive / "ID000001.jpg").c_str(), 1), 0);
    EXPECT_EQ(ReadText(archive / "ID000001.jpg"), old);
    EXPECT_TRUE(fs::exists(inbox / "third.bmp"));

    // A scan with no press waiting does nothing.
    EXPECT_NE(core.ScanImageEx((archive / "ID000002.jpg").c_str(), 1), 0);
    EXPECT_FALSE(fs::exists(archive / "ID000002.jpg"));

    // After the source is freed there is no scanner.
    EXPECT_EQ(core.FreeIdcardLibrary(), 0);
    EXPECT_EQ(core.GetButtonDownType(), 4);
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
