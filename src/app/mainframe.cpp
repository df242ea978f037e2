#include "app/mainframe.h"

#include "app/dlgquery.h"
#include "app/dlgrecogsettings.h"
#include "app/mainclient.h"
#include "app/resource.h"
#include "app/toolbaricons.h"
#include "app/vostrelapp.h"
#include "card/recordstore.h"
#include "card/storeworker.h"
#include "docview/childframe.h"
#include "docview/doctemplate.h"
#include "docview/vostreldoc.h"
#include "docview/vostrelview.h"
#include "platform/msgbox.h"
#include "platform/progfolder.h"
#include "recog/inboxjournal.h"
#include "recog/scanner.h"
#include "recog/scanwatch.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

using namespace res;

CMainFrame::CMainFrame(CScanner& scanner) : m_scanner(scanner)
{
    setWindowTitle(kAppTitle);
    setWindowIcon(ProgramIcon());
    LoadSettings();
    // Scans are handled one after the other, in the order the scanner took them.
    connect(&m_scanner, &CScanner::imageScanned, this, &CMainFrame::RecognizeImage);
    connect(&m_scanner, &CScanner::imageScannedForViewing, this, &CMainFrame::OpenImage);
    connect(&m_scanner, &CScanner::scanNotice, this, &CMainFrame::ShowNotice);
    connect(&m_scanner, &CScanner::offline, this, &CMainFrame::onScannerOffline);
}

CMainFrame::~CMainFrame()
{
    // Windows still open go with the frame; their going must not call back into it.
    if (m_wndMDIClient)
        m_wndMDIClient->disconnect(this);
    if (m_idleTimer)
        m_idleTimer->stop();
    // Stores still waiting are dropped: their cards wait in the inbox for the next start.
    if (m_storeWorker)
        m_storeWorker->Stop();
}

QAction* CMainFrame::makeAction(int command, const QString& text)
{
    auto* a = new QAction(text, this);
    a->setData(command);
    const CommandPrompt p = PromptFor(command);
    a->setStatusTip(p.prompt);
    a->setToolTip(p.tip.isEmpty() ? QString(text).remove(QLatin1Char('&')) : p.tip);
    m_actions.insert(command, a);
    return a;
}

void CMainFrame::createActions()
{
    CVostrelApp* app = AfxGetApp();
    auto on = [this](int command, auto fn) { connect(Action(command), &QAction::triggered, this, fn); };

    makeAction(ID_FILE_NEW, QStringLiteral("人工录入(&N)"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    makeAction(ID_FILE_OPEN, QStringLiteral("导入(&O)..."))->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    makeAction(ID_SCAN_RECOGNIZE, QStringLiteral("扫描识别(&E)"));
    makeAction(ID_FILE_PRINT, QStringLiteral("打印(&P)..."))->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    makeAction(ID_FILE_PRINT_PREVIEW, QStringLiteral("打印预览(&V)"));
    makeAction(ID_FILE_PRINT_DIRECT, QStringLiteral("直接打印"));
    makeAction(ID_FILE_PRINT_SETUP, QStringLiteral("打印设置(&R)..."));
    makeAction(ID_FILE_CLOSE, QStringLiteral("关闭(&C)"));
    makeAction(ID_APP_EXIT, QStringLiteral("退出(&X)"));
    makeAction(ID_QUERY, QStringLiteral("查询(&R)"));
    makeAction(ID_RECOG_SETTINGS, QStringLiteral("设置识别参数(&R)"));
    makeAction(ID_VIEW_TOOLBAR, QStringLiteral("工具栏(&T)"))->setCheckable(true);
    makeAction(ID_VIEW_STATUS_BAR, QStringLiteral("状态栏(&S)"))->setCheckable(true);
    makeAction(ID_SCANNER_TYPE, QStringLiteral("适用扫描仪类型..."));
    makeAction(ID_WINDOW_NEW, QStringLiteral("新建窗口(&N)"));
    makeAction(ID_WINDOW_CASCADE, QStringLiteral("层叠(&C)"));
    makeAction(ID_WINDOW_TILE_HORZ, QStringLiteral("平铺(&T)"));
    makeAction(ID_HELP_TOPICS, QStringLiteral("帮助主题(&H)"));
    makeAction(ID_APP_ABOUT, QStringLiteral("关于Tessivar(&A)..."));
    makeAction(ID_FILE_SAVE, QStringLiteral("保存"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    addAction(Action(ID_FILE_SAVE)); // accelerator only, no menu item

    for (QAction* a : m_actions)
        a->setShortcutContext(Qt::ApplicationShortcut);

    on(ID_FILE_NEW, [app] { app->OnFileNew(); });
    on(ID_FILE_OPEN, &CMainFrame::OnFileImport);
    on(ID_SCAN_RECOGNIZE, &CMainFrame::OnScanRecognize);
    on(ID_FILE_PRINT_SETUP, [app] { app->OnFilePrintSetup(); });
    on(ID_APP_EXIT, [this] { close(); });
    on(ID_QUERY, &CMainFrame::OnQuery);
    on(ID_RECOG_SETTINGS, &CMainFrame::OnRecogSettings);
    on(ID_SCANNER_TYPE, &CMainFrame::OnScannerType);
    on(ID_HELP_TOPICS, [app] { app->OnHelp(); });
    on(ID_APP_ABOUT, [app] { app->OnAppAbout(); });
    on(ID_FILE_CLOSE, [this] {
        if (CVostrelDoc* doc = ActiveDocument(); doc && doc->SaveModified())
            doc->OnCloseDocument();
    });
    on(ID_FILE_SAVE, [this] {
        if (CVostrelDoc* doc = ActiveDocument())
            doc->DoFileSave();
    });
    // Printing belongs to the image view of the active window.
    auto onView = [this, &on](int command, void (CVostrelView::*handler)()) {
        on(command, [this, handler] {
            if (CVostrelView* view = ActiveImageView())
                (view->*handler)();
        });
    };
    onView(ID_FILE_PRINT, &CVostrelView::OnFilePrint);
    onView(ID_FILE_PRINT_DIRECT, &CVostrelView::OnFilePrintDirect);
    onView(ID_FILE_PRINT_PREVIEW, &CVostrelView::OnFilePrintPreview);
    on(ID_WINDOW_NEW, [this] {
        if (CVostrelDoc* doc = ActiveDocument())
            doc->OpenNewWindow();
    });
    on(ID_WINDOW_CASCADE, [this] { m_wndMDIClient->cascadeSubWindows(); });
    on(ID_WINDOW_TILE_HORZ, [this] { m_wndMDIClient->tileSubWindows(); });
}

bool CMainFrame::LoadFrame()
{
    // Before the scanner is started: what a crash left half done is finished or undone first.
    reconcileScanJournal();
    m_storeWorker = new StoreWorker(this);
    connect(m_storeWorker, &StoreWorker::WaitingForDatabase, this, [this](int pending) {
        ShowNotice(QStringLiteral("数据库正被其他程序占用，等它空闲后自动入库（%1 张卡片在等待，卡片留在收件箱）").arg(pending));
    });

    // The client comes first: the bars' actions refer to it.
    m_wndMDIClient = new CMainClient(this);
    setCentralWidget(m_wndMDIClient);
    m_wndMDIClient->SetBitmap(IDB_BACKGROUND);
    connect(m_wndMDIClient, &QMdiArea::subWindowActivated, this, [this] { UpdateFrameState(); });

    createActions();

    m_wndToolBar = new QToolBar(QStringLiteral("Standard"), this);
    m_wndToolBar->setObjectName(QStringLiteral("toolBar128"));
    m_wndToolBar->setIconSize(QSize(16, 16));
    m_wndToolBar->setMovable(true);
    m_wndToolBar->setFloatable(true);
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    for (int command : {ID_FILE_NEW, ID_FILE_OPEN, 0, ID_SCAN_RECOGNIZE, ID_FILE_PRINT, ID_QUERY,
                        ID_RECOG_SETTINGS, ID_HELP_TOPICS}) {
        if (command == 0) {
            m_wndToolBar->addSeparator();
            continue;
        }
        QAction* a = Action(command);
        a->setIcon(ToolBarIcon(command));
        m_wndToolBar->addAction(a);
    }
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);

    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setObjectName(QStringLiteral("statusBar"));
    m_resultPane = new QLabel(this);
    m_resultPane->setObjectName(QStringLiteral("pane101"));
    m_resultPane->setFrameShape(QFrame::Panel);
    m_resultPane->setFrameShadow(QFrame::Sunken);
    // The pane is as wide as its text, blank while no document is active.
    m_resultPane->setMinimumWidth(m_resultPane->fontMetrics().horizontalAdvance(kResultPaneText));
    m_wndStatusBar->addPermanentWidget(m_resultPane);
    setStatusBar(m_wndStatusBar);
    connect(m_wndStatusBar, &QStatusBar::messageChanged, this, [this](const QString& message) {
        if (message.isEmpty())
            m_wndStatusBar->showMessage(kIdlePrompt);
    });
    m_wndStatusBar->showMessage(kIdlePrompt);

    QAction* toolBarToggle = Action(ID_VIEW_TOOLBAR);
    toolBarToggle->setChecked(true);
    connect(toolBarToggle, &QAction::toggled, m_wndToolBar, &QWidget::setVisible);
    connect(m_wndToolBar, &QToolBar::visibilityChanged, toolBarToggle, &QAction::setChecked);
    QAction* statusToggle = Action(ID_VIEW_STATUS_BAR);
    statusToggle->setChecked(true);
    connect(statusToggle, &QAction::toggled, m_wndStatusBar, &QWidget::setVisible);

    buildMenu(false);

    // Command states follow the program's state, re-evaluated when idle.
    m_idleTimer = new QTimer(this);
    m_idleTimer->setInterval(250);
    connect(m_idleTimer, &QTimer::timeout, this, &CMainFrame::UpdateFrameState);
    m_idleTimer->start();
    UpdateFrameState();
    return true;
}

void CMainFrame::buildMenu(bool documentActive)
{
    if (m_menuBuilt && documentActive == m_menuForDocument)
        return;
    m_menuBuilt = true;
    m_menuForDocument = documentActive;
    QMenuBar* bar = menuBar();
    // Clearing the bar only takes its items away; the popups it made are deleted here, or every
    // switch between the two menus (each card, with direct storing) would keep a set of them.
    const QList<QAction*> old = bar->actions();
    bar->clear();
    for (QAction* a : old)
        if (QMenu* menu = a->menu(); menu && menu->parent() == bar)
            menu->deleteLater();
    auto add = [this](QMenu* menu, std::initializer_list<int> commands) {
        for (int c : commands) {
            if (c == 0)
                menu->addSeparator();
            else
                menu->addAction(Action(c));
        }
    };
    // The accelerator text stands in the menu item, as the shortcut shows it.
    QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
    if (documentActive)
        add(file, {ID_FILE_OPEN, ID_SCAN_RECOGNIZE, 0, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW,
                   ID_FILE_PRINT_SETUP, 0, ID_FILE_CLOSE, 0, ID_APP_EXIT});
    else
        add(file, {ID_FILE_NEW, ID_FILE_OPEN, ID_SCAN_RECOGNIZE, 0, ID_FILE_PRINT_SETUP, 0, ID_APP_EXIT});
    // A top-level item shows its text, not the tool-bar picture the command carries.
    if (!m_queryMenuItem) {
        m_queryMenuItem = new QAction(Action(ID_QUERY)->text(), this);
        m_queryMenuItem->setStatusTip(Action(ID_QUERY)->statusTip());
        connect(m_queryMenuItem, &QAction::triggered, this, &CMainFrame::OnQuery);
    }
    bar->addAction(m_queryMenuItem);
    add(bar->addMenu(QStringLiteral("设置（&S）")), {ID_RECOG_SETTINGS});
    add(bar->addMenu(QStringLiteral("查看(&V)")), {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_SCANNER_TYPE});
    if (documentActive)
        add(bar->addMenu(QStringLiteral("窗口(&W)")), {ID_WINDOW_NEW, ID_WINDOW_CASCADE, ID_WINDOW_TILE_HORZ});
    add(bar->addMenu(QStringLiteral("帮助(&H)")), {ID_HELP_TOPICS, 0, ID_APP_ABOUT});
    for (QAction* a : bar->actions())
        if (a->menu())
            connect(a->menu(), &QMenu::aboutToShow, this, &CMainFrame::UpdateFrameState);
}

CChildFrame* CMainFrame::ActiveChildFrame() const
{
    QMdiSubWindow* sub = m_wndMDIClient ? m_wndMDIClient->activeSubWindow() : nullptr;
    return sub ? qobject_cast<CChildFrame*>(sub->widget()) : nullptr;
}

CVostrelDoc* CMainFrame::ActiveDocument() const
{
    CChildFrame* frame = ActiveChildFrame();
    return frame ? frame->GetDocument() : nullptr;
}

CVostrelView* CMainFrame::ActiveImageView() const
{
    CChildFrame* frame = ActiveChildFrame();
    return frame ? frame->GetImageView() : nullptr;
}

void CMainFrame::UpdateFrameState()
{
    const bool documentActive = ActiveDocument() != nullptr;
    buildMenu(documentActive);
    OnUpdateScanRecognize();
    for (int c : {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_PREVIEW, ID_FILE_CLOSE, ID_WINDOW_NEW, ID_WINDOW_CASCADE,
                  ID_WINDOW_TILE_HORZ})
        Action(c)->setEnabled(documentActive);
    // Pane 101 shows its text only while a document answers for it.
    m_resultPane->setText(documentActive ? kResultPaneText : QString());
    m_resultPane->setEnabled(documentActive);
}

void CMainFrame::OnUpdateScanRecognize()
{
    Action(ID_SCAN_RECOGNIZE)->setEnabled(!m_scanner.IsStarted());
}

void CMainFrame::LoadSettings() { m_settings = ReadRecogSettings(); }

void CMainFrame::SaveSettings() { WriteRecogSettings(m_settings); }

void CMainFrame::OnRecogSettings()
{
    LoadSettings();
    CDlgRecogSettings dlg(m_settings, this);
    if (dlg.exec() == QDialog::Accepted) {
        m_settings.HandorPrint = dlg.m_HandorPrint;
        m_settings.Name = dlg.m_Name;
        m_settings.GenderAndNation = dlg.m_GenderAndNation;
        m_settings.Birthday = dlg.m_Birthday;
        m_settings.Address = dlg.m_Address;
        m_settings.Number = dlg.m_Number;
        m_settings.DirectToDb = dlg.m_DirectToDb;
    }
    SaveSettings();
}

void CMainFrame::OnScannerType()
{
    MessageBox(kMsgScannerType, kCaptionScannerType, MB_OK | MB_ICONINFORMATION);
}

void CMainFrame::OnScanRecognize()
{
    CVostrelApp* app = AfxGetApp();
    if (app->StartCore())
        app->StartWatchThread();
    UpdateFrameState();
}

void CMainFrame::WatchDocument(CVostrelDoc* doc)
{
    // Only the current document is forgotten when it closes: the current one must stay known,
    // or it would never be closed when the next card arrives and its window would be kept.
    connect(doc, &CVostrelDoc::closing, this, [this](CVostrelDoc* closing) {
        if (m_pCurDoc == closing)
            m_pCurDoc = nullptr;
    });
}

void CMainFrame::onScannerOffline()
{
    // The scanner has released the core by now: the scan command is offered again.
    UpdateFrameState();
    AfxMessageBox(kMsgScannerOffline);
}

void CMainFrame::closeEvent(QCloseEvent* e)
{
    // Cards recognised and never stored are not dropped without a word; asked while the watch
    // thread still runs, so a cancel leaves everything as it was.
    if (!CDocTemplate::Instance().SaveAllModified()) {
        e->ignore();
        return;
    }
    m_scanner.StopWatch();
    m_idleTimer->stop();
    // The framework's close: every document window goes, then the frame.
    m_wndMDIClient->closeAllSubWindows();
    if (!m_wndMDIClient->subWindowList().isEmpty()) {
        e->ignore();
        return;
    }
    if (CVostrelApp* app = AfxGetApp())
        app->Profile().sync();
    e->accept();
}

void CMainFrame::ShowNotice(const QString& text)
{
    if (text == m_lastNotice && m_wndStatusBar && m_wndStatusBar->currentMessage() == text)
        return;
    m_lastNotice = text;
    if (m_wndStatusBar)
        m_wndStatusBar->showMessage(text);
}

void CMainFrame::reconcileScanJournal()
{
    const ReconcileCounts counts = ReconcileInboxJournal(ArchiveFolder(), ImageIsStored);
    if (!counts.undecidedNames.empty())
        retryUndecided(counts.undecidedNames);
}

void CMainFrame::retryUndecided(std::vector<std::string> names)
{
    // The database could not answer (held by another program, say): ask again shortly about
    // those entries alone; their cards wait in the inbox meanwhile.
    QTimer::singleShot(5000, this, [this, names] {
        const ReconcileCounts counts = ReconcileInboxJournal(ArchiveFolder(), ImageIsStored, &names);
        if (!counts.undecidedNames.empty())
            retryUndecided(counts.undecidedNames);
    });
}

void CMainFrame::OnQuery()
{
    // The query dialog prints on the one printer the program shares.
    CDlgQuery dlg(nullptr, &AfxGetApp()->Printer());
    dlg.exec();
}
