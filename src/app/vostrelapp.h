#pragma once
#include "app/instancelock.h"
#include "recog/scanner.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/mainframe.h"
class CVostrelDoc;
class QPrinter;
class QSettings;

/// The application: starts the program and answers the application-wide commands.
class CVostrelApp {
public:
    CVostrelApp();
    ~CVostrelApp();
    CVostrelApp(const CVostrelApp&) = delete;
    CVostrelApp& operator=(const CVostrelApp&) = delete;

    /// Start-up: template, main frame, command line, core and watch thread, then show.
    /// `arguments` are the command-line arguments without the program name.
    bool InitInstance(const QStringList& arguments);

    void OnAppAbout();
    void OnHelp();
    void OnFileNew();
    void OnFilePrintSetup();

    /// Opens an image file as a document, or returns the document already open for it.
    CVostrelDoc* OpenDocumentFile(const QString& path);
    /// Takes the program folder's lock file; false (after saying so) when another program
    /// already runs on the folder.
    bool LockProgramFolder();
    /// Starts the core: LoadCore, then the scanner; reports failures. True when started.
    bool StartCore();
    /// Starts the scanner watch thread; its scans go to the main frame.
    void StartWatchThread();
    /// The core, the scanner and its watch thread.
    CScanner& Scanner() { return m_scanner; }

    CMainFrame* MainFrame() const { return m_pMainWnd; }
    QPrinter& Printer();
    QSettings& Profile();
    QStringList RecentFiles() const;
    void AddToRecentFileList(const QString& path);
    /// Path of the help page in the program folder.
    static QString HelpFilePath();

private:
    CInstanceLock m_instanceLock; // released last, after the window and the thread
    CScanner m_scanner;           // its core is released when the main window goes
    QPointer<CMainFrame> m_pMainWnd; // cleared when the window goes
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<QSettings> m_profile;
};

/// The one application object.
CVostrelApp* AfxGetApp();
