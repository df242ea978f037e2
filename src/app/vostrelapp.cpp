#include "app/vostrelapp.h"

#include "app/aboutdlg.h"
#include "app/dlgquery.h"
#include "app/helpwindow.h"
#include "app/mainclient.h"
#include "app/mainframe.h"
#include "app/resource.h"
#include "docview/doctemplate.h"
#include "docview/vostreldoc.h"
#include "platform/msgbox.h"
#include "platform/programlayout.h"
#include "widgets/listctrl.h"

#include <QApplication>
#include <QFileInfo>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace {
CVostrelApp* g_app = nullptr;
} // namespace

// Resources compiled into a static library must be registered by hand.
static void initResources() { Q_INIT_RESOURCE(resources); }

CVostrelApp* AfxGetApp() { return g_app; }

namespace {

// The query dialog, searched on the number, with the stored row picked and its card shown.
void showStoredRecord(QWidget* parent, const QString& number, QPrinter* printer)
{
    CDlgQuery dlg(parent, printer);
    QTimer::singleShot(0, &dlg, [&dlg, number] {
        dlg.m_fields.card.number = number;
        dlg.UpdateData(false);
        dlg.OnQuery();
        if (dlg.m_listRecords->GetItemCount() > 0) {
            dlg.m_listRecords->SetItemSelected(0, true);
            dlg.OnClickList();
        }
    });
    dlg.exec();
}

} // namespace

CVostrelApp::CVostrelApp()
{
    initResources();
    g_app = this;
}

CVostrelApp::~CVostrelApp()
{
    // A frame whose close was cancelled still runs: its watch thread ends first, then its
    // document windows go without asking, before the frame stops listening to them.
    if (CMainFrame* frame = m_pMainWnd) {
        m_scanner.StopWatch();
        for (CVostrelDoc* doc : QList<CVostrelDoc*>(CDocTemplate::Instance().Documents()))
            doc->OnCloseDocument();
        if (frame->Client())
            QObject::disconnect(frame->Client(), nullptr, frame, nullptr);
    }
    CDocTemplate::Instance().SetHost({});
    delete m_pMainWnd.data(); // releases the core after the watch thread has ended
    if (g_app == this)
        g_app = nullptr;
}

bool CVostrelApp::InitInstance(const QStringList& arguments)
{
    QApplication::setApplicationName(kAppTitle);
    QApplication::setWindowIcon(QIcon());

    // Before anything touches the database or the inbox: one program per program folder.
    if (!LockProgramFolder())
        return false;

    auto* frame = new CMainFrame(m_scanner);
    m_pMainWnd = frame;
    // The core goes with the main window, once the watch thread has ended.
    QObject::connect(frame, &QObject::destroyed, &m_scanner, [this] { m_scanner.Close(); });
    if (!frame->LoadFrame())
        return false;
    // Document windows open in the frame's client, under its settings, and print on the
    // shared printer.
    QPointer<CMainFrame> host(frame);
    CDocTemplate::Instance().SetHost({
        .area = frame->Client(),
        .framesChanged = [host] { if (host) host->UpdateFrameState(); },
        .documentOpened = [host](CVostrelDoc* doc) { if (host) host->WatchDocument(doc); },
        .settings = [host] { return host ? host->Settings() : ReadRecogSettings(); },
        .printer = [this] { return &Printer(); },
        .openStoredRecord = [this](QWidget* parent, const QString& number) {
            showStoredRecord(parent, number, &Printer());
        },
    });

    // A plain start opens no document; a file named on the command line opens without recognition.
    if (!arguments.isEmpty()) {
        CVostrelDoc* doc = OpenDocumentFile(arguments.first());
        if (!doc) {
            AfxMessageBox(QStringLiteral("打开文件失败，该系统处理的身份证图象必须是8位灰度或24位彩色图象!"));
            return false;
        }
        doc->ScaleForDisplay();
    }

    if (StartCore())
        StartWatchThread();

    // Without a window manager "maximised" alone leaves the window at its default size.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        frame->setGeometry(screen->availableGeometry());
    frame->showMaximized();
    frame->UpdateFrameState();
    return true;
}

bool CVostrelApp::LockProgramFolder()
{
    const ProgramLayout layout = ProgramLayout::OfRunningExecutable();
    const std::string& folder = layout.Folder();
    if (folder.empty())
        return true;
    const std::string path = layout.InstanceLockFile();
    if (m_instanceLock.Acquire(path) != CInstanceLock::Result::HeldByOther)
        return true; // a folder where no lock file can be made cannot be stored into either
    const QString where = QString::fromLocal8Bit(folder.c_str());
    const QString text = m_instanceLock.OwnerPid() > 0
                             ? QStringLiteral("Tessivar 已在运行（进程号 %1），同一程序文件夹只能运行一个程序。\n程序文件夹：%2")
                                   .arg(m_instanceLock.OwnerPid())
                                   .arg(where)
                             : QStringLiteral("Tessivar 已在运行，同一程序文件夹只能运行一个程序。\n程序文件夹：%1").arg(where);
    AfxMessageBox(text, MB_OK | MB_ICONWARNING);
    return false;
}

bool CVostrelApp::StartCore()
{
    switch (m_scanner.StartCore()) {
    case CScanner::StartResult::Started:
        return true;
    case CScanner::StartResult::CoreNotLoaded:
        AfxMessageBox(res::kMsgCoreLoadFailed);
        return false;
    case CScanner::StartResult::ScannerNotStarted:
        AfxMessageBox(res::kMsgScannerInitFailed);
        return false;
    }
    return false;
}

void CVostrelApp::StartWatchThread() { m_scanner.StartWatch(); }

CVostrelDoc* CVostrelApp::OpenDocumentFile(const QString& path)
{
    CVostrelDoc* doc = CDocTemplate::Instance().OpenDocumentFile(path);
    if (doc)
        AddToRecentFileList(doc->GetPathName());
    return doc;
}

void CVostrelApp::OnFileNew() { CDocTemplate::Instance().OpenNewDocument(); }

void CVostrelApp::OnAppAbout()
{
    CAboutDlg dlg(m_pMainWnd);
    dlg.exec();
}

QString CVostrelApp::HelpFilePath()
{
    return QString::fromStdString(ProgramLayout::OfRunningExecutable().HelpFile());
}

void CVostrelApp::OnHelp()
{
    const QString path = HelpFilePath();
    if (!QFileInfo(path).isFile()) {
        AfxMessageBox(QStringLiteral("找不到帮助文件: %1").arg(path));
        return;
    }
    ShowHelpWindow(path);
}

QPrinter& CVostrelApp::Printer()
{
    if (!m_printer) {
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        // The printouts are laid out for 600 dots per inch; a printer may still change it.
        m_printer->setResolution(600);
        m_printer->setPageSize(QPageSize(QPageSize::A4));
    }
    return *m_printer;
}

void CVostrelApp::OnFilePrintSetup()
{
    QPageSetupDialog dlg(&Printer(), m_pMainWnd);
    dlg.exec();
}

QSettings& CVostrelApp::Profile()
{
    if (!m_profile)
        m_profile = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                res::kRegistryKey, QStringLiteral("vostrel"));
    return *m_profile;
}

QStringList CVostrelApp::RecentFiles() const
{
    auto* self = const_cast<CVostrelApp*>(this);
    return self->Profile().value(QStringLiteral("Recent File List/Files")).toStringList();
}

void CVostrelApp::AddToRecentFileList(const QString& path)
{
    if (path.isEmpty())
        return;
    QStringList files = RecentFiles();
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > res::kRecentFileCount)
        files.removeLast();
    Profile().setValue(QStringLiteral("Recent File List/Files"), files);
}
