#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>
#include <stop_token>

namespace platform {

// CLOCK_BOOTTIME: monotonic, and unlike steady_clock it keeps counting while
// the computer is suspended. Deadlines that must survive a suspend use it.
struct BootClock
{
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

// Monotonic and wall time, and sleeps measured in them. Controllers take a
// Clock so that tests can drive debounces and deadlines with a ManualClock.
class Clock : public QObject
{
    Q_OBJECT

public:
    using MonotonicTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;
    using BootTime = BootClock::time_point;

    using QObject::QObject;

    virtual MonotonicTime now() const = 0;
    virtual WallTime wallNow() const = 0;
    // Time since boot, suspended time included.
    virtual BootTime bootNow() const = 0;

    // Completes after the duration on the calling (event-loop) thread; true
    // when the time passed, false when the token asked to stop first.
    virtual QCoro::Task<bool> sleep(std::chrono::milliseconds duration, std::stop_token token = {}) = 0;
    // Like sleep(), but ends when bootNow() reaches the deadline, so time the
    // computer spends suspended counts.
    virtual QCoro::Task<bool> sleepUntil(BootTime deadline, std::stop_token token = {}) = 0;

    // The process-wide clock of real time.
    static Clock &system();
};

class SystemClock final : public Clock
{
    Q_OBJECT

public:
    using Clock::Clock;

    MonotonicTime now() const override;
    WallTime wallNow() const override;
    BootTime bootNow() const override;
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, std::stop_token token = {}) override;
    QCoro::Task<bool> sleepUntil(BootTime deadline, std::stop_token token = {}) override;
};

// A clock that moves only when told to; sleeps end when advance() passes their deadline.
class ManualClock final : public Clock
{
    Q_OBJECT

public:
    explicit ManualClock(QObject *parent = nullptr);

    MonotonicTime now() const override { return m_now; }
    WallTime wallNow() const override { return m_wallNow; }
    BootTime bootNow() const override { return m_bootNow; }
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, std::stop_token token = {}) override;
    QCoro::Task<bool> sleepUntil(BootTime deadline, std::stop_token token = {}) override;

    // Moves all three times forward and resumes, in deadline order and before
    // returning, every sleep whose deadline has been reached.
    void advance(std::chrono::milliseconds duration);
    // A suspend of the computer: boot and wall time move, monotonic time
    // stands; only sleepUntil() sleeps can end.
    void suspend(std::chrono::milliseconds duration);
    void setWallNow(WallTime time) { m_wallNow = time; }
    int pendingSleeps() const { return int(m_sleepers.size()); }

    struct Sleeper;

private:
    void wake(const std::shared_ptr<Sleeper> &sleeper);
    void wakeDue();
    QCoro::Task<bool> wait(std::shared_ptr<Sleeper> sleeper, std::stop_token token);

    MonotonicTime m_now;
    WallTime m_wallNow;
    BootTime m_bootNow;
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
};

} // namespace platform
