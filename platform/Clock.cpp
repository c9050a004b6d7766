/*
 * Tells time and runs sleeps as coroutines, either on the kernel's clocks or on times moved by
 * hand. In SystemClock a timer or a descriptor emits a signal that resumes the sleep; in
 * ManualClock a sleep parks its coroutine handle in m_sleepers until advance(), suspend() or a
 * stop request resumes it. In both, a stop request is posted to the event loop instead of being
 * handled on the requesting thread, and a woken sleep reads its result from the token.
 */
#include "platform/Clock.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <qcoro/qcorosignal.h>

#include <optional>

namespace platform {
namespace {

// Wakes a suspended sleep from a timer, an advance or a stop request.
class Waker : public QObject
{
    Q_OBJECT

public:
    void wake() { Q_EMIT woken(); }

Q_SIGNALS:
    void woken();
};

// Registers a stop callback that wakes the waker on its own thread.
std::optional<std::stop_callback<std::function<void()>>> wakeOnStop(std::stop_token token, Waker &waker)
{
    if (!token.stop_possible())
        return std::nullopt;
    return std::optional<std::stop_callback<std::function<void()>>>(
        std::in_place, token, std::function<void()>([&waker] {
            // Queued because the stop may come from another thread, or straight from the
            // callback's constructor when the token is already stopped. A direct emit would then
            // come before the co_await and be lost.
            QMetaObject::invokeMethod(&waker, &Waker::wake, Qt::QueuedConnection);
        }));
}

} // namespace

BootClock::time_point BootClock::now() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

Clock::MonotonicTime SystemClock::now() const
{
    return std::chrono::steady_clock::now();
}

Clock::WallTime SystemClock::wallNow() const
{
    return std::chrono::system_clock::now();
}

Clock::BootTime SystemClock::bootNow() const
{
    return BootClock::now();
}

QCoro::Task<bool> SystemClock::sleepUntil(BootTime deadline, std::stop_token token)
{
    if (token.stop_requested())
        co_return false;
    if (bootNow() >= deadline)
        co_return true;
    // A QTimer runs on CLOCK_MONOTONIC and would not count a suspend; a
    // boot-time timerfd with an absolute deadline does.
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) {
        // Rounded up so that the fallback does not aim short of the deadline: 1.2 ms left becomes
        // 2 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - bootNow());
        co_return co_await sleep(left, token);
    }
    // Declared before the notifier, so the descriptor is closed only after the notifier watching
    // it is gone.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const auto sinceBoot = deadline.time_since_epoch();
    itimerspec spec{};
    spec.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(sinceBoot).count();
    // The part below a whole second: 12.5 s since boot gives tv_sec 12 and tv_nsec 500000000. Both
    // being zero would disarm the timer, but a deadline that early has already returned above.
    spec.it_value.tv_nsec = (sinceBoot % std::chrono::seconds(1)).count();
    ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    Waker waker;
    QSocketNotifier notifier(qintptr(fd), QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, &waker, &Waker::wake);
    // Declared after the waker and so destroyed before it: the callback holds a reference to the
    // waker.
    const auto onStop = wakeOnStop(token, waker);
    co_await qCoro(&waker, &Waker::woken);
    co_return !token.stop_requested();
}

QCoro::Task<bool> SystemClock::sleep(std::chrono::milliseconds duration, std::stop_token token)
{
    if (token.stop_requested())
        co_return false;
    Waker waker;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &waker, &Waker::wake);
    const auto onStop = wakeOnStop(token, waker);
    timer.start(duration);
    co_await qCoro(&waker, &Waker::woken);
    // A stop that arrives after the timeout but before this line still gives false.
    co_return !token.stop_requested();
}

// Boot time starts one hour ahead of monotonic time, and suspend() widens that gap.
ManualClock::ManualClock(QObject *parent)
    : Clock(parent)
    , m_now(std::chrono::steady_clock::time_point{} + std::chrono::hours(1))
    , m_wallNow(std::chrono::sys_days{std::chrono::January / 1 / 2026})
    , m_bootNow(BootTime{} + std::chrono::hours(2))
{
}

struct ManualClock::Sleeper
{
    MonotonicTime deadline;
    // Set for sleepUntil(): the sleep ends on boot time instead.
    std::optional<BootTime> bootDeadline;
    std::coroutine_handle<> handle;
};

namespace {

struct SleeperAwaiter
{
    std::vector<std::shared_ptr<ManualClock::Sleeper>> &sleepers;
    std::shared_ptr<ManualClock::Sleeper> sleeper;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The handle is stored before the sleeper joins the list, since anything in the list may
        // be resumed.
        sleeper->handle = handle;
        sleepers.push_back(sleeper);
    }
    void await_resume() const noexcept {}
};

} // namespace

void ManualClock::advance(std::chrono::milliseconds duration)
{
    m_now += duration;
    m_wallNow += duration;
    m_bootNow += duration;
    wakeDue();
}

void ManualClock::suspend(std::chrono::milliseconds duration)
{
    m_wallNow += duration;
    m_bootNow += duration;
    wakeDue();
}

void ManualClock::wakeDue()
{
    // Each sleeper's time left on its own clock; the most overdue wakes first.
    const auto left = [this](const std::shared_ptr<Sleeper> &sleeper) {
        return sleeper->bootDeadline ? std::chrono::nanoseconds(*sleeper->bootDeadline - m_bootNow)
                                     : std::chrono::nanoseconds(sleeper->deadline - m_now);
    };
    // A resumed coroutine runs inside wake() and may add or remove sleepers, so the search starts
    // afresh each round. With sleeps of 100 and 300 ms, advance(250) leaves -150 and 50 ms: the
    // first wakes, the second stays. The times have already moved in full, so a new 100 ms sleep
    // begun by the first ends at 350 ms, not 200.
    for (;;) {
        auto due = std::min_element(m_sleepers.begin(), m_sleepers.end(),
                                    [&](const auto &a, const auto &b) { return left(a) < left(b); });
        if (due == m_sleepers.end() || left(*due) > std::chrono::nanoseconds::zero())
            return;
        wake(*due);
    }
}

void ManualClock::wake(const std::shared_ptr<Sleeper> &sleeper)
{
    const auto found = std::find(m_sleepers.begin(), m_sleepers.end(), sleeper);
    // A sleeper no longer listed has been resumed already; resuming its handle twice would be
    // undefined.
    if (found == m_sleepers.end())
        return;
    // The argument may refer to the very list element erased next, so a copy keeps the sleeper
    // alive through the resume.
    const std::shared_ptr<Sleeper> keep = *found;
    m_sleepers.erase(found);
    keep->handle.resume();
}

QCoro::Task<bool> ManualClock::sleep(std::chrono::milliseconds duration, std::stop_token token)
{
    if (duration.count() <= 0 || token.stop_requested())
        co_return !token.stop_requested();
    auto sleeper = std::make_shared<Sleeper>(Sleeper{m_now + duration, std::nullopt, {}});
    co_return co_await wait(std::move(sleeper), token);
}

QCoro::Task<bool> ManualClock::sleepUntil(BootTime deadline, std::stop_token token)
{
    if (deadline <= m_bootNow || token.stop_requested())
        co_return !token.stop_requested();
    // The monotonic deadline is only a filler here: wakeDue() ignores it when a boot deadline is
    // set.
    auto sleeper = std::make_shared<Sleeper>(Sleeper{m_now, deadline, {}});
    co_return co_await wait(std::move(sleeper), token);
}

QCoro::Task<bool> ManualClock::wait(std::shared_ptr<Sleeper> sleeper, std::stop_token token)
{
    // The callback holds the sleeper weakly, so a queued call that outlives the sleep finds
    // nothing to wake. Queuing also means the sleeper is already in the list when the call runs.
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (token.stop_possible())
        onStop.emplace(token, std::function<void()>([this, weak = std::weak_ptr<Sleeper>(sleeper)] {
            QMetaObject::invokeMethod(this, [this, weak] {
                if (auto sleeper = weak.lock())
                    wake(sleeper);
            }, Qt::QueuedConnection);
        }));
    // A named awaiter: GCC 12 mishandles temporaries with destructors inside co_await.
    SleeperAwaiter awaiter{m_sleepers, sleeper};
    co_await awaiter;
    co_return !token.stop_requested();
}

} // namespace platform

#include "Clock.moc"
