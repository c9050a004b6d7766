#include "platform/Clock.h"

#include <QTimer>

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
            QMetaObject::invokeMethod(&waker, &Waker::wake, Qt::QueuedConnection);
        }));
}

} // namespace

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
    co_return !token.stop_requested();
}

ManualClock::ManualClock(QObject *parent)
    : Clock(parent)
    , m_now(std::chrono::steady_clock::time_point{} + std::chrono::hours(1))
    , m_wallNow(std::chrono::sys_days{std::chrono::January / 1 / 2026})
{
}

struct ManualClock::Sleeper
{
    MonotonicTime deadline;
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
    for (;;) {
        auto due = std::min_element(m_sleepers.begin(), m_sleepers.end(),
                                    [](const auto &a, const auto &b) { return a->deadline < b->deadline; });
        if (due == m_sleepers.end() || (*due)->deadline > m_now)
            return;
        wake(*due);
    }
}

void ManualClock::wake(const std::shared_ptr<Sleeper> &sleeper)
{
    const auto found = std::find(m_sleepers.begin(), m_sleepers.end(), sleeper);
    if (found == m_sleepers.end())
        return;
    const std::shared_ptr<Sleeper> keep = *found;
    m_sleepers.erase(found);
    keep->handle.resume();
}

QCoro::Task<bool> ManualClock::sleep(std::chrono::milliseconds duration, std::stop_token token)
{
    if (duration.count() <= 0 || token.stop_requested())
        co_return !token.stop_requested();
    auto sleeper = std::make_shared<Sleeper>(Sleeper{m_now + duration, {}});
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
