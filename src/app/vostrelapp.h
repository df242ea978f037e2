#pragma once
#include "app/instancelock.h"
#include "recog/recogcore.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "app/mainframe.h"
class CVostrelDoc;
class QPrinter;
class QSettings;

/// Held by the scanner watch thread around its decision after a button event and around a scan.
extern std::mutex g_scanLock;

/// A worker thread the frame can wait for without blocking its own event loop.
class CWinThread {
public:
    template <typename Fn> explicit CWinThread(Fn&& fn)
    {
        m_thread = std::thread([this, f = std::forward<Fn>(fn)]() mutable {
            f();
            m_finished = true;
        });
    }
    ~CWinThread()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool IsFinished() const { return m_finished; }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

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
    /// Starts the scanner watch thread for the main frame.
    void StartWatchThread();

    CMainFrame* MainFrame() const { return m_pMainWnd; }
    QPrinter& Printer();
    QSettings& Profile();
    QStringList RecentFiles() const;
    void AddToRecentFileList(const QString& path);
    /// Path of the help page in the program folder.
    static QString HelpFilePath();

    std::unique_ptr<CWinThread> m_pWatchThread;
    CRecogCore m_core;

private:
    CInstanceLock m_instanceLock; // released last, after the window and the thread
    QPointer<CMainFrame> m_pMainWnd; // cleared when the window goes
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<QSettings> m_profile;
};

/// The one application object.
CVostrelApp* AfxGetApp();
