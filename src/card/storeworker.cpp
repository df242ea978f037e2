/*
 * Submit and the worker thread meet in one queue guarded by m_lock, with m_wake announcing new
 * work or the stop flag. run() takes one job at a time, lets go of the lock while it uses the
 * database, and posts progress and outcomes to the object's own thread as queued calls. A busy job
 * stays in hand between attempts, so jobs are settled in the order they were submitted.
 */
#include "card/storeworker.h"

#include "platform/gbtext.h"

#include <QMetaObject>

StoreWorker::StoreWorker(QObject* parent) : QObject(parent), m_thread([this] { run(); }) {}

StoreWorker::~StoreWorker() { Stop(); }

void StoreWorker::Submit(Job job, Done done)
{
    {
        std::lock_guard guard(m_lock);
        m_queue.push_back({std::move(job), std::move(done)});
    }
    m_wake.notify_all();
}

void StoreWorker::Stop()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

int StoreWorker::Pending() const
{
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_queue.size()) + (m_busy ? 1 : 0);
}

void StoreWorker::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();

        Result result;
        // Counted before the store, which would otherwise add its own row to the number.
        if (item.job.settings.Number == 1)
            result.earlierRows = StoredNumberCount(gb::FromUnicode(item.job.card.number));
        bool announced = false;
        for (;;) {
            // Each attempt starts from the job's untouched card, because StoreRecord changes the
            // one it is given.
            result.card = item.job.card;
            result.outcome = StoreRecord(result.card, item.job.settings, item.job.imagePath, kAttemptWaitMs);
            if (result.outcome.error != StoreError::Busy)
                break;
            if (!announced) {
                announced = true;
                // Pending() takes m_lock itself, so the lock must be free here. The job in hand
                // counts too: two more in the queue give 3.
                const int pending = Pending();
                QMetaObject::invokeMethod(this, [this, pending] { emit WaitingForDatabase(pending); },
                                          Qt::QueuedConnection);
            }
            lock.lock();
            // Stop() cuts the pause short; a wake-up from Submit() only rechecks m_stop and the
            // pause goes on.
            if (m_wake.wait_for(lock, std::chrono::milliseconds(kPauseMs), [this] { return m_stop; })) {
                m_busy = false;
                return; // the card stays where it is; the next start takes it up again
            }
            lock.unlock();
        }
        lock.lock();
        m_busy = false;
        const int pending = static_cast<int>(m_queue.size());
        lock.unlock();
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(item.done), result, pending] {
                if (done)
                    done(result);
                emit Settled(pending);
            },
            Qt::QueuedConnection);
        lock.lock();
    }
}
