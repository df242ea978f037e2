#pragma once
#include "recog/recogcore.h"

#include <QObject>
#include <QString>
#include <memory>
#include <mutex>

/// The recognition core and the scanner it drives: owns the core's binding, the thread that
/// watches the scanner's buttons, that thread's stop request and the two locks.
///
/// Lives on the user-interface thread. The watch thread posts what it saw to this object and
/// the signals are emitted here, on the user-interface thread, in the order the thread saw
/// things. Lock rules: the watch lock guards only the stop request and is held for one read or
/// one write; the scan lock is held by the watch thread alone, around its decision after a
/// button event and around a scan; the two are never held together.
class CScanner : public QObject {
    Q_OBJECT
public:
    /// How starting the core went; the caller tells the operator.
    enum class StartResult {
        Started,
        CoreNotLoaded,     ///< the library is missing or lacks an entry
        ScannerNotStarted, ///< the core would not start the scanner
    };

    explicit CScanner(QObject* parent = nullptr);
    /// Ends a watch thread still running; the core is left as it is (see Close).
    ~CScanner() override;
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;

    /// LoadCore, then LoadIdcardLibrary; the started flag is set only when both succeed.
    StartResult StartCore();
    /// Starts a watch thread for the started core; an earlier one that has ended is joined first.
    void StartWatch();
    /// Sets the stop request and waits, events flowing, until the watch thread has ended.
    void StopWatch();
    /// The end of the run: the watch thread ends, then the core is stopped and released.
    void Close();

    /// Read by the watch thread under the watch lock.
    bool StopRequested() const;
    /// Whether the core was started and not released since.
    bool IsStarted() const { return m_core.m_bStarted != 0; }
    /// Whether a watch thread was started (it may have ended since), and whether it has ended.
    bool HasWatchThread() const;
    bool WatchThreadEnded() const;
    /// The core's binding, for recognising an image on the user-interface thread.
    const CRecogCore& Core() const { return m_core; }

signals:
    /// A card was scanned into `path` and is to be read.
    void imageScanned(const QString& path);
    /// A card was scanned into `path` for viewing only (the open-only button).
    void imageScannedForViewing(const QString& path);
    /// A scan made no image; the text tells the operator which file and why.
    void scanNotice(const QString& text);
    /// The scanner went away: the watch thread has ended and the core is released already.
    void offline();

protected:
    bool event(QEvent* e) override;

private:
    class WatchThread;

    /// Waits for the watch thread, then stops the core and releases its library.
    void releaseCore();

    CRecogCore m_core;
    mutable std::mutex m_watchLock;
    bool m_bStopWatch = false; // set once, never cleared
    std::mutex m_scanLock;
    std::unique_ptr<WatchThread> m_watchThread;
};
