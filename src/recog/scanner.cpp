#include "recog/scanner.h"

#include "platform/postmsg.h"
#include "recog/scanwatch.h"

#include <QCoreApplication>
#include <atomic>
#include <thread>

/// A worker thread that can be asked whether it has ended without waiting for it.
class CScanner::WatchThread {
public:
    explicit WatchThread(ScanWatchContext ctx)
        : m_thread([this, ctx]() mutable {
              ScanWatchThread(ctx);
              m_finished = true;
          })
    {
    }
    ~WatchThread() { Join(); }
    bool IsFinished() const { return m_finished; }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_finished{false};
    std::thread m_thread; // last: started once the flag exists
};

CScanner::CScanner(QObject* parent) : QObject(parent) {}

CScanner::~CScanner()
{
    // The thread posts to this object and reads its members: it must not outlive them.
    {
        std::lock_guard guard(m_watchLock);
        m_bStopWatch = true;
    }
    m_watchThread.reset();
}

CScanner::StartResult CScanner::StartCore()
{
    if (!m_core.LoadCore())
        return StartResult::CoreNotLoaded;
    if (m_core.LoadIdcardLibrary() != 0)
        return StartResult::ScannerNotStarted;
    m_core.m_bStarted = 1;
    return StartResult::Started;
}

void CScanner::StartWatch()
{
    if (m_watchThread)
        m_watchThread->Join(); // an earlier thread that ended when the scanner went away
    m_watchThread.reset();
    ScanWatchContext ctx{m_watchLock, m_bStopWatch, this, m_core, m_scanLock};
    m_watchThread = std::make_unique<WatchThread>(ctx);
}

void CScanner::StopWatch()
{
    {
        std::lock_guard guard(m_watchLock);
        m_bStopWatch = true;
    }
    if (!m_watchThread)
        return;
    // The thread may be waiting on the core or on a message shown for it: keep events flowing.
    while (!m_watchThread->IsFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    m_watchThread->Join();
}

void CScanner::Close()
{
    {
        std::lock_guard guard(m_watchLock);
        m_bStopWatch = true;
    }
    releaseCore();
}

void CScanner::releaseCore()
{
    // The core goes only once the thread, which may be inside it, has ended.
    if (m_watchThread)
        m_watchThread->Join();
    m_core.UnloadCore();
}

bool CScanner::StopRequested() const
{
    std::lock_guard guard(m_watchLock);
    return m_bStopWatch;
}

bool CScanner::HasWatchThread() const { return m_watchThread != nullptr; }

bool CScanner::WatchThreadEnded() const { return m_watchThread && m_watchThread->IsFinished(); }

bool CScanner::event(QEvent* e)
{
    if (e->type() != kPostedMessageEvent)
        return QObject::event(e);
    auto* m = static_cast<PostedMessageEvent*>(e);
    const QString text = QString::fromUtf8(m->path().c_str());
    switch (m->message()) {
    case WM_SCAN_RECOGNIZE:
        emit imageScanned(text);
        break;
    case WM_SCAN_OPEN:
        emit imageScannedForViewing(text);
        break;
    case WM_SCAN_NOTICE:
        emit scanNotice(text);
        break;
    case WM_SCAN_OFFLINE:
        // The thread has ended by now or is about to; the core goes only once it has.
        releaseCore();
        emit offline();
        break;
    default:
        break;
    }
    return true;
}
