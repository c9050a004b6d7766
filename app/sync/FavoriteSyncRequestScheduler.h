#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stop_token>

namespace platform {
class Clock;
}

namespace favoritesync {

// Turns bursts of sync requests into one serial sequence of runs: requests
// collect in a pending set, a run waits for the delay first unless a request
// was immediate, and one worker runs at a time on the main thread.
class FavoriteSyncRequestScheduler final : public QObject
{
    Q_OBJECT

public:
    // The kinds of work, as an option set.
    struct Work
    {
        int rawValue = 0;

        static constexpr int sendValue = 1;
        static constexpr int fetchValue = 2;
        static Work send() { return {sendValue}; }
        static Work fetch() { return {fetchValue}; }

        bool isEmpty() const { return rawValue == 0; }
        bool contains(Work other) const { return (rawValue & other.rawValue) == other.rawValue; }
        friend Work operator|(Work a, Work b) { return {a.rawValue | b.rawValue}; }
        friend bool operator==(Work, Work) = default;
    };

    // Ends after the delay, or early when the token asks it to stop.
    using Delay = std::function<QCoro::Task<void>(std::stop_token)>;
    using Perform = std::function<QCoro::Task<void>(Work)>;
    using RunningChanged = std::function<void(bool)>;

    // The default delay: 0.3 s on the clock's monotonic time.
    static Delay defaultDelay(platform::Clock &clock);

    FavoriteSyncRequestScheduler(Delay delay, RunningChanged runningChanged, Perform perform,
                                 QObject *parent = nullptr);
    ~FavoriteSyncRequestScheduler() override;

    void request(Work work, bool immediate);
    // Returns when no worker runs.
    QCoro::Task<void> waitUntilIdle();
    // Drops pending work and the worker (a perform under way runs to its end
    // without touching the scheduler), reports not running and releases waiters.
    void reset();

    bool hasWorker() const { return bool(m_worker); }
    Work pending() const { return m_pending; }

Q_SIGNALS:
    void finished();

private:
    struct Worker
    {
        bool cancelled = false;
    };

    static QCoro::Task<void> runWorker(QPointer<FavoriteSyncRequestScheduler> scheduler, QUuid token,
                                       std::shared_ptr<Worker> worker);
    QCoro::Task<bool> waitForDelay(QUuid token, std::shared_ptr<Worker> worker);
    void finish();

    Delay m_delay;
    RunningChanged m_runningChanged;
    Perform m_perform;
    Work m_pending;
    bool m_needsDelay = true;
    std::shared_ptr<Worker> m_worker;
    // The running delay's stop source; an immediate request stops it.
    std::shared_ptr<std::stop_source> m_delayTask;
    QUuid m_generation = QUuid::createUuid();
};

} // namespace favoritesync
