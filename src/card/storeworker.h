#pragma once
// Stores records on a thread of its own, one after another, so that a database held by another
// program never stops the windows: a store that finds the database busy waits and tries again
// until the database is free or the worker is stopped.
#include "card/recordstore.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class StoreWorker : public QObject {
    Q_OBJECT
public:
    struct Job {
        PersonCard card;
        RecogSettings settings;
        std::string imagePath;
    };
    struct Result {
        StoreResult outcome;
        PersonCard card;     ///< as the store left it (trimmed texts, rebuilt birth text)
        int earlierRows = 0; ///< rows that carried the identity number before this one
    };
    using Done = std::function<void(const Result&)>;

    explicit StoreWorker(QObject* parent = nullptr);
    ~StoreWorker() override;

    /// Queues a store; `done` runs on this object's thread once the store is settled. Jobs still
    /// queued or waiting when the worker stops are dropped without `done`.
    void Submit(Job job, Done done);
    /// Ends the thread after the attempt in progress.
    void Stop();
    /// Stores queued or in progress.
    int Pending() const;

    /// How long one attempt waits for the database's write lock, and the pause between attempts.
    static constexpr int kAttemptWaitMs = 300;
    static constexpr int kPauseMs = 700;

signals:
    /// The store in progress found the database busy (emitted once per waiting spell).
    void WaitingForDatabase(int pending);
    /// A store went through or failed for good.
    void Settled(int pending);

private:
    void run();
    struct Item {
        Job job;
        Done done;
    };
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};
