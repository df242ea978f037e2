// The scanner object with stand-in cores: starting the core, the watch thread's scans and the
// offline scanner reported as signals on the user-interface thread, stopping and the end of the run.
#include "recog/scanner.h"
#include "tempprogramfolder.h"
#include "waitfor.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtTest/QTest>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// A program folder with a chosen stand-in core (or none), and an image for its scans to copy.
class CoreFolder {
public:
    explicit CoreFolder(const char* variant)
    {
        if (*variant)
            m_folder.link(std::string(TEST_CORES_DIR "/") + variant + "/idcarddll.so", "idcarddll.so");
        const QString source = m_folder.filePath(QStringLiteral("scan-source.jpg"));
        QFile f(source);
        if (f.open(QIODevice::WriteOnly))
            f.write("\xFF\xD8\xFF stand-in scan");
        qputenv("TESTCORE_SCAN_SOURCE", QFile::encodeName(source));
    }
    ~CoreFolder()
    {
        if (m_keep)
            dlclose(m_keep);
        qunsetenv("TESTCORE_SCAN_SOURCE");
    }
    // Keeps the loaded core mapped after the program releases it, so its counters can be read.
    void keepLoaded()
    {
        if (!m_keep)
            m_keep = dlopen(m_folder.file("idcarddll.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    }
    template <typename Fn> Fn control(const char* name) const
    {
        void* h = dlopen(m_folder.file("idcarddll.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        Fn fn = h ? reinterpret_cast<Fn>(dlsym(h, name)) : nullptr;
        if (h)
            dlclose(h);
        return fn;
    }
    void press(short button) const
    {
        if (auto set = control<void (*)(short)>("TestCore_SetButton"))
            set(button);
    }
    bool exists(const QString& relative) const { return QFileInfo::exists(m_folder.filePath(relative)); }

private:
    TempProgramFolder m_folder;
    void* m_keep = nullptr;
};

// What the scanner said, in order, and whether each came on the user-interface thread.
struct Heard {
    QStringList said;
    bool elsewhere = false;
    // Taken at the offline signal.
    bool startedAtOffline = true;
    bool loadedAtOffline = true;
    bool threadEndedAtOffline = false;

    explicit Heard(CScanner& scanner)
    {
        auto note = [this](const QString& what) {
            said << what;
            elsewhere |= QThread::currentThread() != QCoreApplication::instance()->thread();
        };
        QObject::connect(&scanner, &CScanner::imageScanned, &guard,
                         [note](const QString& path) { note(QStringLiteral("read ") + QFileInfo(path).fileName()); });
        QObject::connect(&scanner, &CScanner::imageScannedForViewing, &guard,
                         [note](const QString& path) { note(QStringLiteral("view ") + QFileInfo(path).fileName()); });
        QObject::connect(&scanner, &CScanner::scanNotice, &guard,
                         [note](const QString& text) { note(QStringLiteral("notice ") + text); });
        QObject::connect(&scanner, &CScanner::offline, &guard, [this, note, &scanner] {
            startedAtOffline = scanner.IsStarted();
            loadedAtOffline = scanner.Core().m_hCoreDll != nullptr;
            threadEndedAtOffline = scanner.WatchThreadEnded();
            note(QStringLiteral("offline"));
        });
    }
    QObject guard;
};

struct StartCase {
    const char* variant;
    CScanner::StartResult result;
};

class StartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartTest, StartsTheCoreOnlyWhenLoadedAndTheScannerStarts)
{
    const StartCase& c = GetParam();
    CoreFolder folder(c.variant);
    CScanner scanner;
    EXPECT_EQ(scanner.StartCore(), c.result);
    const bool started = c.result == CScanner::StartResult::Started;
    EXPECT_EQ(scanner.IsStarted(), started);
    EXPECT_EQ(scanner.Core().m_bStarted, started ? 1 : 0);
    EXPECT_FALSE(scanner.HasWatchThread()); // starting the core starts no thread
    scanner.Close();
    EXPECT_FALSE(scanner.IsStarted());
    EXPECT_EQ(scanner.Core().m_hCoreDll, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cores, StartTest,
                         ::testing::Values(StartCase{"", CScanner::StartResult::CoreNotLoaded},
                                           StartCase{"nocalibrate", CScanner::StartResult::CoreNotLoaded},
                                           StartCase{"initfails", CScanner::StartResult::ScannerNotStarted},
                                           StartCase{"complete", CScanner::StartResult::Started}));

TEST(Scanner, ScansAreSignalledOnTheUserInterfaceThreadInTheOrderTaken)
{
    CoreFolder folder("complete");
    CScanner scanner;
    Heard heard(scanner);
    ASSERT_EQ(scanner.StartCore(), CScanner::StartResult::Started);
    folder.press(0);
    scanner.StartWatch();
    ASSERT_TRUE(scanner.HasWatchThread());
    EXPECT_FALSE(scanner.WatchThreadEnded());

    // Each press is taken before the next is made; the open-only button scans a TIFF name. One
    // number is one card, whatever its extension.
    const struct {
        short button;
        const char* heard;
    } presses[] = {{1, "read ID000001.jpg"}, {2, "view ID000002.tif"}, {3, "read ID000003.jpg"}};
    QStringList expected;
    for (const auto& p : presses) {
        folder.press(p.button);
        expected << QString::fromLatin1(p.heard);
        ASSERT_TRUE(WaitFor([&] { return heard.said.size() == expected.size(); })) << p.heard;
    }
    EXPECT_EQ(heard.said, expected);
    EXPECT_FALSE(heard.elsewhere);
    for (const char* name : {"ID/ID000001.jpg", "ID/ID000002.tif", "ID/ID000003.jpg"})
        EXPECT_TRUE(folder.exists(QString::fromLatin1(name))) << name;

    // Stopping ends the thread and leaves the core to the end of the run.
    scanner.StopWatch();
    EXPECT_TRUE(scanner.StopRequested());
    EXPECT_TRUE(scanner.WatchThreadEnded());
    EXPECT_TRUE(scanner.IsStarted());
    folder.press(1);
    QTest::qWait(100);
    EXPECT_EQ(heard.said, expected); // nothing is scanned once the thread has stopped
    EXPECT_FALSE(folder.exists(QStringLiteral("ID/ID000004.jpg")));

    folder.keepLoaded();
    auto freeCount = folder.control<int (*)()>("TestCore_FreeCount");
    ASSERT_TRUE(freeCount);
    const int freedBefore = freeCount();
    scanner.Close();
    EXPECT_EQ(freeCount(), freedBefore + 1);
    EXPECT_FALSE(scanner.IsStarted());
    EXPECT_EQ(scanner.Core().m_hCoreDll, nullptr);
    scanner.Close(); // a second close does nothing
    EXPECT_EQ(freeCount(), freedBefore + 1);
}

TEST(Scanner, OfflineReleasesTheCoreBeforeItIsToldAndScanningCanStartAgain)
{
    CoreFolder folder("complete");
    CScanner scanner;
    Heard heard(scanner);
    ASSERT_EQ(scanner.StartCore(), CScanner::StartResult::Started);
    folder.keepLoaded(); // the stand-in's counters outlive its release
    auto freeCount = folder.control<int (*)()>("TestCore_FreeCount");
    ASSERT_TRUE(freeCount);
    const int freedBefore = freeCount();
    folder.press(0);
    scanner.StartWatch();

    folder.press(4);
    ASSERT_TRUE(WaitFor([&] { return !heard.said.isEmpty(); }));
    EXPECT_EQ(heard.said, QStringList{QStringLiteral("offline")});
    EXPECT_FALSE(heard.elsewhere);
    EXPECT_FALSE(heard.startedAtOffline);
    EXPECT_FALSE(heard.loadedAtOffline);
    EXPECT_TRUE(heard.threadEndedAtOffline);
    EXPECT_EQ(freeCount(), freedBefore + 1);
    EXPECT_FALSE(scanner.StopRequested()); // the scanner went away; nobody asked to stop
    QTest::qWait(100);
    EXPECT_EQ(heard.said.size(), 1); // told once

    // The scan command starts core and thread again; the new thread scans.
    ASSERT_EQ(scanner.StartCore(), CScanner::StartResult::Started);
    folder.press(0);
    scanner.StartWatch();
    EXPECT_FALSE(scanner.WatchThreadEnded());
    folder.press(1);
    ASSERT_TRUE(WaitFor([&] { return heard.said.size() == 2; }));
    EXPECT_EQ(heard.said.last(), QStringLiteral("read ID000001.jpg"));
    scanner.StopWatch();
    scanner.Close();
    EXPECT_EQ(freeCount(), freedBefore + 2);
}

TEST(Scanner, GoingAwayWhileWatchingEndsTheThreadAndDropsItsReports)
{
    CoreFolder folder("complete");
    QStringList said;
    {
        CScanner scanner;
        QObject::connect(&scanner, &CScanner::imageScanned, [&said](const QString& path) { said << path; });
        ASSERT_EQ(scanner.StartCore(), CScanner::StartResult::Started);
        folder.press(0);
        scanner.StartWatch();
        folder.press(1);
        // Waited for without running events: the report stays in the queue, and the object
        // goes before it is delivered.
        for (int i = 0; i < 2000 && !folder.exists(QStringLiteral("ID/ID000001.jpg")); ++i)
            QThread::msleep(5);
        ASSERT_TRUE(folder.exists(QStringLiteral("ID/ID000001.jpg")));
    }
    QTest::qWait(50);
    EXPECT_TRUE(said.isEmpty());
}

} // namespace
