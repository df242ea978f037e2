// The program's start, core retry, scanner thread, close, menus and settings dialog, driven
// through stand-in cores in a temporary program folder.
#include "app/dlgrecogsettings.h"
#include "app/mainclient.h"
#include "app/mainframe.h"
#include "app/resource.h"
#include "app/vostrelapp.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/progfolder.h"
#include "tempprogramfolder.h"
#include "waitfor.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenuBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QLabel>
#include <QMenu>
#include <QtTest/QTest>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

using namespace res;

// A program folder with a chosen stand-in core (or none) and the real image readers.
class ProgramFolder {
public:
    // An empty variant links no core at all, which gives a folder where loading the core must
    // fail.
    explicit ProgramFolder(const QString& variant)
    {
        if (!variant.isEmpty())
            m_folder.link(QStringLiteral(TEST_CORES_DIR "/%1/idcarddll.so").arg(variant).toStdString(),
                          "idcarddll.so");
        m_folder.linkProgramFiles({"tifdll32.so", "jpgdll32.so", "bmpdll32.so", "convertImg.so"})
            .keepSettingsInside();
    }
    QString path() const { return m_folder.folderPath(); }
    QString ini() const { return path() + QStringLiteral("/config/vostrel.ini"); }
    // Controls of the stand-in core, reached through the handle the program loaded.
    template <typename Fn> Fn control(const char* name) const
    {
        // RTLD_NOLOAD yields a handle only if the library is already loaded. The test thus reaches
        // the instance the program is using, with its static counters and button, and does not
        // load a core of its own.
        void* h = dlopen(m_folder.file("idcarddll.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        Fn fn = h ? reinterpret_cast<Fn>(dlsym(h, name)) : nullptr;
        // dlopen took a reference even with RTLD_NOLOAD. It is given back at once, or the
        // program's own unloading would leave the core in memory. The function returned is
        // therefore usable only while the program keeps the core loaded.
        if (h)
            dlclose(h);
        return fn;
    }

private:
    TempProgramFolder m_folder;
};

// One variant of the core with the message texts expected during the start, in order, and whether
// the core should be running afterwards.
struct StartCase {
    const char* variant;
    QStringList messages;
    bool started;
};

class StartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartTest, ReportsOnceAndRunsOn)
{
    const StartCase& c = GetParam();
    ProgramFolder folder(QString::fromLatin1(c.variant));
    // Created before the program so that boxes shown during the start are caught, and outside the
    // inner block so that it still records while the program closes and is destroyed.
    MessageBoxRecorder boxes;
    {
        CVostrelApp app;
        ASSERT_TRUE(app.InitInstance({}));
        EXPECT_EQ(boxes.texts(), c.messages);
        EXPECT_EQ(app.Scanner().Core().m_bStarted != 0, c.started);
        // The watch thread must exist exactly when the core has started.
        EXPECT_EQ(app.Scanner().HasWatchThread(), c.started);
        CMainFrame* frame = app.MainFrame();
        ASSERT_TRUE(frame->isVisible());
        EXPECT_TRUE(frame->windowState() & Qt::WindowMaximized);
        EXPECT_TRUE(frame->Client()->subWindowList().isEmpty());
        // Brings the enabled state of the actions up to date before it is read.
        frame->UpdateFrameState();
        // Scanning can be retried exactly while the core is not started.
        EXPECT_EQ(frame->Action(ID_SCAN_RECOGNIZE)->isEnabled(), !c.started);
        frame->close();
    }
    // Compared again after the program is gone: closing must neither repeat the start message nor
    // add another.
    EXPECT_EQ(boxes.texts(), c.messages);
}

// No core and the nocalibrate core expect the same loading message, while initfails expects the
// scanner's own. In all three the main window still opens; only complete starts the core, and it
// does so without a message.
INSTANTIATE_TEST_SUITE_P(
    Cores, StartTest,
    ::testing::Values(StartCase{"", {QStringLiteral("识别核心加载失败")}, false},
                      StartCase{"nocalibrate", {QStringLiteral("识别核心加载失败")}, false},
                      StartCase{"initfails", {QStringLiteral("扫描仪初始化失败！")}, false},
                      StartCase{"complete", {}, true}));

// Another program on the folder: a child process that holds the lock file and names itself in
// it, as the program does, until it is killed.
pid_t holdLock(const std::string& path)
{
    // The child sends one byte through this pipe once it holds the lock and has written its
    // number, so the parent does not start the program too early.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    // The test process may have other threads, and a forked copy can find library locks held by
    // threads it does not have. The child therefore keeps to system calls and plain arithmetic,
    // with no allocation or formatting, and leaves through _exit.
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        char digits[16];
        int n = 0;
        // The digits come out last first: 4711 is stored as 1, 1, 7, 4, and the next loop turns
        // them round.
        for (long v = getpid(); v > 0; v /= 10)
            digits[n++] = static_cast<char>('0' + v % 10);
        char text[17];
        for (int i = 0; i < n; ++i)
            text[i] = digits[n - 1 - i];
        text[n] = '\n';
        // The file is emptied only once the lock is held, so that no longer, older number shows
        // behind the new one. The ready byte goes last, when the lock and the number are both in
        // place.
        if (ftruncate(fd, 0) != 0 || write(fd, text, static_cast<size_t>(n + 1)) != n + 1 || write(ready[1], "x", 1) != 1)
            _exit(1);
        // The lock lasts as long as the open file, so the child has to stay alive until the test
        // kills it.
        for (;;)
            pause();
    }
    char c = 0;
    // The pid is tested first: after a failed fork there is no child to send the byte, and the
    // read would wait for it.
    const bool ok = child > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    close(ready[1]);
    return ok ? child : -1;
}

TEST(SingleInstance, ASecondProgramOnTheFolderSaysSoAndEndsBeforeTouchingAnything)
{
    ProgramFolder folder(QStringLiteral("complete"));
    const QString lockFile = folder.path() + QStringLiteral("/vostrel.lock");
    const pid_t other = holdLock(lockFile.toStdString());
    // Must stop the test here, since kill with a pid of -1 further down would signal every process
    // it may reach.
    ASSERT_GT(other, 0);
    MessageBoxRecorder boxes;
    {
        CVostrelApp app;
        EXPECT_FALSE(app.InitInstance({}));
        // Asserted rather than expected, because the next check reads the first box.
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text,
                  QStringLiteral("Tessivar 已在运行（进程号 %1），同一程序文件夹只能运行一个程序。\n程序文件夹：%2")
                      .arg(other)
                      .arg(folder.path()));
        // Neither a window, nor the core (which watches the inbox), nor a thread.
        EXPECT_EQ(app.MainFrame(), nullptr);
        // A null handle shows that the start ended before the core library was opened.
        EXPECT_EQ(app.Scanner().Core().m_hCoreDll, nullptr);
        EXPECT_FALSE(app.Scanner().HasWatchThread());
    }
    // SIGKILL leaves the child no chance to remove the file or unlock it. waitpid returns only
    // when the process has ended, so its lock is gone before the program starts again.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);

    // The owner died without tidying up: its file is left, its lock went with it.
    boxes.clear();
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    QFile f(lockFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file that was left behind is taken over: it now holds this process's number instead of
    // the dead one's.
    EXPECT_EQ(f.readAll().trimmed().toLong(), static_cast<long>(getpid()));
    app.MainFrame()->close();
}

TEST(CoreLifetime, RetryStartsCoreAndCloseStopsThreadThenUnloads)
{
    // No core in the folder at first, so the start fails with one message and leaves the scan
    // command for the retry.
    ProgramFolder folder{QString()};
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("识别核心加载失败")});
    CMainFrame* frame = app.MainFrame();

    // The core arrives later; the scan command starts it and the watch thread.
    QFile::link(QStringLiteral(TEST_CORES_DIR "/complete/idcarddll.so"),
                folder.path() + QStringLiteral("/idcarddll.so"));
    frame->Action(ID_SCAN_RECOGNIZE)->trigger();
    // Still just the message from the start; a retry that works says nothing.
    EXPECT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(app.Scanner().Core().m_bStarted);
    ASSERT_TRUE(app.Scanner().HasWatchThread());
    EXPECT_FALSE(app.Scanner().WatchThreadEnded());
    frame->UpdateFrameState();
    EXPECT_FALSE(frame->Action(ID_SCAN_RECOGNIZE)->isEnabled());

    // Can be looked up only now, because control finds nothing until the retry has loaded the
    // core.
    auto freeCount = folder.control<int (*)()>("TestCore_FreeCount");
    ASSERT_TRUE(freeCount);
    // Compared with the count at this point rather than with 0, so frees from before do not
    // matter.
    const int freedBefore = freeCount();
    frame->close();
    EXPECT_TRUE(app.Scanner().WatchThreadEnded());
    EXPECT_TRUE(app.Scanner().StopRequested());
    EXPECT_EQ(freeCount(), freedBefore); // the core goes with the window, not before
    // Taken before the frame is deleted, to look at the core's state afterwards. The core object
    // outlives the frame; what the deletion ends is the loaded library.
    const CRecogCore* core = &app.Scanner().Core();
    // freeCount must not be called after this, as its code goes away with the library.
    delete frame;
    EXPECT_EQ(core->m_hCoreDll, nullptr);
    EXPECT_EQ(core->m_bStarted, 0);
}

TEST(CoreLifetime, OfflineScannerUnloadsCoreAndReenablesRetry)
{
    ProgramFolder folder(QStringLiteral("complete"));
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    ASSERT_TRUE(app.Scanner().Core().m_bStarted);
    // To be used only while the core is loaded; once the offline message has appeared, the library
    // behind this pointer is gone.
    auto setButton = folder.control<void (*)(short)>("TestCore_SetButton");
    ASSERT_TRUE(setButton);
    setButton(4);
    // The watch thread notices the value at a later poll, so the message comes some time after the
    // call and has to be waited for.
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts().isEmpty(); }));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("扫描仪没有在线!")});
    EXPECT_EQ(app.Scanner().Core().m_bStarted, 0);
    EXPECT_EQ(app.Scanner().Core().m_hCoreDll, nullptr);
    EXPECT_TRUE(app.Scanner().WatchThreadEnded());
    // The enabled state follows the core only when it is refreshed, so this comes before the
    // check.
    app.MainFrame()->UpdateFrameState();
    EXPECT_TRUE(app.MainFrame()->Action(ID_SCAN_RECOGNIZE)->isEnabled());
    // Shown once only.
    QTest::qWait(100);
    // One poll of the test core takes at least 5 ms, so the 100 ms would have left room for about
    // 20 repeats.
    EXPECT_EQ(boxes.texts().size(), 1);
    app.MainFrame()->close();
}

TEST(MainFrame, MenusToolBarAndPrompts)
{
    ProgramFolder folder(QStringLiteral("complete"));
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    CMainFrame* frame = app.MainFrame();

    QStringList menus;
    for (QAction* a : frame->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{QStringLiteral("文件(&F)"), QStringLiteral("查询(&R)"),
                                  QStringLiteral("设置（&S）"), QStringLiteral("查看(&V)"),
                                  QStringLiteral("帮助(&H)")}));
    QStringList file;
    // Text and shortcut are joined by a bar, so one list checks names, order, separators and keys
    // together. An entry that ends in the bar has no shortcut.
    for (QAction* a : frame->menuBar()->actions().first()->menu()->actions())
        file << (a->isSeparator() ? QStringLiteral("-") : a->text() + QLatin1Char('|') + a->shortcut().toString());
    EXPECT_EQ(file, (QStringList{QStringLiteral("人工录入(&N)|Ctrl+N"), QStringLiteral("导入(&O)...|Ctrl+O"),
                                 QStringLiteral("扫描识别(&E)|"), QStringLiteral("-"),
                                 QStringLiteral("打印设置(&R)...|"), QStringLiteral("-"),
                                 QStringLiteral("退出(&X)|")}));

    QList<int> toolbar;
    // Separators become 0 and buttons their command id, so order and grouping are compared in one
    // go.
    for (QAction* a : frame->m_wndToolBar->actions())
        toolbar << (a->isSeparator() ? 0 : a->data().toInt());
    EXPECT_EQ(toolbar, (QList<int>{ID_FILE_NEW, ID_FILE_OPEN, 0, ID_SCAN_RECOGNIZE, ID_FILE_PRINT,
                                   ID_QUERY, ID_RECOG_SETTINGS, ID_HELP_TOPICS}));
    EXPECT_EQ(frame->m_wndToolBar->iconSize(), QSize(16, 16));
    for (QAction* a : frame->m_wndToolBar->actions()) {
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->icon().isNull()) << a->data().toInt();
        }
    }
    EXPECT_EQ(frame->Action(ID_FILE_OPEN)->toolTip(), QStringLiteral("导入身份证图像"));
    EXPECT_EQ(frame->Action(ID_FILE_OPEN)->statusTip(), QStringLiteral("导入身份证图像并进行识别"));
    // A command without a prompt must give an empty status text, not a leftover or a default.
    EXPECT_EQ(frame->Action(ID_SCANNER_TYPE)->statusTip(), QString());
    EXPECT_EQ(frame->statusBar()->currentMessage(), QStringLiteral("就绪"));
    EXPECT_EQ(frame->ResultPane()->text(), QString()); // blank with no document

    frame->Action(ID_SCANNER_TYPE)->trigger();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("本系统适用QM470型平板身份证扫描仪！"));
    EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("扫描仪类型"));
    EXPECT_EQ(boxes.boxes()[0].type, MB_OK | MB_ICONINFORMATION);
    frame->close();
}

TEST(MainFrame, BackgroundTilesFromTopLeft)
{
    ProgramFolder folder(QStringLiteral("complete"));
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    CMainClient* client = app.MainFrame()->Client();
    // The tile is read through this pointer next, so a missing bitmap has to end the test here.
    ASSERT_TRUE(client->m_pBkBitmap);
    const QImage tile = client->m_pBkBitmap->toImage();
    // Two sizes show that the pattern starts at the corner whatever the size; a centred or
    // stretched picture would shift between them.
    for (QSize size : {QSize(300, 200), QSize(517, 333)}) {
        client->viewport()->resize(size);
        const QImage shot = client->viewport()->grab().toImage();
        // The points fall in the first, second and third tile across, the last one also in the
        // second row. With a tile of 100 by 80 it is (207, 89), which must match tile pixel (7,
        // 9).
        for (QPoint p : {QPoint(0, 0), QPoint(tile.width() + 3, 5), QPoint(2 * tile.width() + 7, tile.height() + 9)}) {
            EXPECT_EQ(shot.pixel(p), tile.pixel(p.x() % tile.width(), p.y() % tile.height())) << p.x() << "," << p.y();
        }
    }
    app.MainFrame()->close();
}

TEST(MainFrame, HelpNamesAMissingPage)
{
    ProgramFolder folder(QStringLiteral("complete"));
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    // The page is not in the folder yet, so this call must give one message with the full path of
    // the missing file.
    app.OnHelp();
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts()[0].contains(folder.path() + QStringLiteral("/Tessivar.html")));
    boxes.clear();
    QFile::copy(QStringLiteral(SOURCE_DIR "/src/res/help/Tessivar.html"),
                folder.path() + QStringLiteral("/Tessivar.html"));
    // The same call with the page in place opens a window and shows no message.
    app.OnHelp();
    EXPECT_TRUE(boxes.texts().isEmpty());
    QWidget* help = nullptr;
    // The window is looked up by its object name among the top-level widgets; the visibility test
    // passes over one that exists but is not shown.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("helpWindow") && w->isVisible())
            help = w;
    ASSERT_TRUE(help);
    // Closed here so that it does not stay open into the tests that follow.
    help->close();
    app.MainFrame()->close();
}

// The settings dialog, answered by a callback once it is shown.
void runSettingsDialog(CMainFrame* frame, const std::function<void(CDlgRecogSettings*)>& answer)
{
    // Queued before the dialog opens, because OnRecogSettings does not return until the dialog is
    // answered. The timer fires inside the dialog's own event loop, when it is already visible.
    // The callback must end with accept or reject, or the call below would go on waiting.
    QTimer::singleShot(0, [answer] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<CDlgRecogSettings*>(w); dlg && dlg->isVisible())
                answer(dlg);
    });
    frame->OnRecogSettings();
}

TEST(Settings, DialogRoundTripsTheFile)
{
    ProgramFolder folder(QStringLiteral("complete"));
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    CMainFrame* frame = app.MainFrame();
    const std::string ini = folder.ini().toStdString();

    // No file: defaults shown; cancel still writes seven keys and never SignDate.
    runSettingsDialog(frame, [](CDlgRecogSettings* dlg) {
        EXPECT_TRUE(dlg->Control(1016)->isChecked());
        for (int id : {1019, 1020, 1021, 1022, 1023})
            EXPECT_TRUE(dlg->Control(id)->isChecked()) << id;
        // Shown as checked but locked: with the default settings the operator cannot clear these
        // two.
        EXPECT_FALSE(dlg->Control(1019)->isEnabled());
        EXPECT_FALSE(dlg->Control(1020)->isEnabled());
        EXPECT_FALSE(dlg->Control(1036)->isChecked());
        dlg->reject();
    });
    QFile f(folder.ini());
    // The file did not exist before, so being able to open it already shows that cancelling wrote
    // it.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(f.readAll());
    f.close();
    for (const char* kv : {"HandorPrint=0", "Name=1", "GenderAndNation=1", "Birthday=1", "Address=1",
                           "Number=1", "DirectToDb=0"})
        EXPECT_TRUE(text.contains(QLatin1String(kv))) << kv;
    EXPECT_FALSE(text.contains(QLatin1String("SignDate")));

    // Odd values in the file: 5 selects no radio and comes back as -1; 2 shows checked and
    // is written as 1; a cleared name box stays cleared.
    WritePrivateProfileString("Hand/Print-Discrimination", "HandorPrint", "5", ini.c_str());
    WritePrivateProfileString("ScanSelection", "DirectToDb", "2", ini.c_str());
    WritePrivateProfileString("RecogSelection", "Name", "0", ini.c_str());
    WritePrivateProfileString("RecogSelection", "SignDate", "0", ini.c_str());
    runSettingsDialog(frame, [](CDlgRecogSettings* dlg) {
        for (int id : {1016, 1017, 1018})
            EXPECT_FALSE(dlg->Control(id)->isChecked()) << id;
        EXPECT_TRUE(dlg->Control(1036)->isChecked());
        EXPECT_FALSE(dlg->Control(1019)->isChecked());
        // click flips the box, which is checked because the first dialog wrote Address=1.
        dlg->Control(1022)->click(); // clear the address
        dlg->accept();
    });
    // 99 is what a missing key would return. Since it differs from each expected value, a key that
    // was not written cannot pass.
    EXPECT_EQ(GetPrivateProfileInt("Hand/Print-Discrimination", "HandorPrint", 99, ini.c_str()), -1);
    EXPECT_EQ(GetPrivateProfileInt("ScanSelection", "DirectToDb", 99, ini.c_str()), 1);
    EXPECT_EQ(GetPrivateProfileInt("RecogSelection", "Name", 99, ini.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileInt("RecogSelection", "Address", 99, ini.c_str()), 0);
    // The dialog does not offer this key, but it must keep the value already in the file when it
    // writes its own.
    EXPECT_EQ(GetPrivateProfileInt("RecogSelection", "SignDate", 99, ini.c_str()), 0);
    // The frame's settings in memory must follow the accepted dialog too, not only the file.
    EXPECT_EQ(frame->Settings().DirectToDb, 1);
    // SignDate=0 leaves the issue date out of the mask: 63 - 16 - 1 (name) - 8 (address).
    EXPECT_EQ(FieldMask(frame->Settings()), 38);
    frame->close();
}

} // namespace
