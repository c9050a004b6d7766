/*
 * Formats the cache summary for the Storage page, repeats its measurement while the page shows,
 * and wraps the page's storage operations. In the loop, start() activates the shared usage state
 * and launches begin(), which applies the allowance and hands over to tick(); tick() measures and
 * then arms the timer that calls it again. Each start or stop changes m_epoch, and a coroutine
 * that resumes with an older number ends without rearming the timer.
 */
#include "app/settings/CacheSettingsRules.h"

#include "app/capture/CaptureCoordinator.h"

#include <QLocale>

namespace settings {

QStringList cacheAllowanceOptions()
{
    return {QStringLiteral("Automatic"), QStringLiteral("1 GB"), QStringLiteral("3 GB"), QStringLiteral("5 GB"),
            QStringLiteral("10 GB")};
}

QString automaticAllowanceExplanation(const std::optional<images::CacheStorageSummary> &summary)
{
    const QString fixed = QStringLiteral("Up to 3 GB, using at most 5% of available disk space, with a 256 MB minimum. ");
    if (!summary)
        return fixed + QStringLiteral("Calculating current allowance…");
    return fixed + QStringLiteral("Current allowance: ") + images::byteCountText(summary->allowance) + u'.';
}

QString cacheAllowanceExplanation(const QString &cacheLimit, const std::optional<images::CacheStorageSummary> &summary)
{
    return cacheLimit == QLatin1String("Automatic") ? automaticAllowanceExplanation(summary)
                                                   : CacheSettingsText::fixedExplanation;
}

QString indexedFramesText(const std::optional<images::CacheStorageSummary> &summary)
{
    if (!summary)
        return CacheSettingsText::calculating;
    return QLocale().toString(qlonglong(summary->usage.frameCount));
}

QString lastScanText(const std::optional<images::CacheStorageSummary> &summary)
{
    if (!summary)
        return CacheSettingsText::calculating;
    if (!summary->usage.lastSync)
        return CacheSettingsText::noFolders;
    // An abbreviated date ("Dec 18, 2026") and a short time.
    const QDateTime when = summary->usage.lastSync->toDateTime().toLocalTime();
    const QLocale locale;
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // Some locales put seconds in their short format; "h:mm:ss AP" becomes "h:mm AP".
    time.remove(QStringLiteral(":ss"));
    return locale.toString(when.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ")
        + locale.toString(when.time(), time);
}

CacheStatusLine CacheStatusLine::of(const std::optional<QString> &operation, const std::optional<QString> &completion)
{
    if (operation)
        return {Kind::progress, *operation};
    if (completion)
        return {Kind::completion, *completion};
    return {};
}

CacheMeasurementLoop::CacheMeasurementLoop(std::shared_ptr<images::CacheUsageState> state, Configure configure,
                                           std::function<bool()> operationRunning, std::chrono::milliseconds interval,
                                           QObject *parent)
    : QObject(parent)
    , m_state(std::move(state))
    , m_configure(std::move(configure))
    , m_operationRunning(std::move(operationRunning))
    , m_interval(interval)
{
    // Single shot, because tick() rearms the timer only after its measurement ends. Measurements
    // of one run thus never overlap, and the interval counts from the end of the last one.
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, [this] { tick(m_epoch); });
}

CacheMeasurementLoop::~CacheMeasurementLoop()
{
    stop();
}

void CacheMeasurementLoop::start(const QString &cacheLimit)
{
    // Moving the epoch retires any begin() or tick() still suspended from an earlier run. The
    // state must be active before begin() is called, since a QCoro task runs at once up to its
    // first suspension and may already measure.
    const std::uint64_t epoch = ++m_epoch;
    m_next.stop();
    m_running = true;
    m_state->setActive(true);
    begin(epoch, cacheLimit);
}

void CacheMeasurementLoop::stop()
{
    ++m_epoch;
    m_next.stop();
    // The epoch and timer are reset even when the loop is idle, but the state is made inactive
    // only once per run.
    if (!m_running)
        return;
    m_running = false;
    m_state->setActive(false);
}

// The allowance is taken by value, so the coroutine frame owns it across the wait.
QCoro::Task<void> CacheMeasurementLoop::begin(std::uint64_t epoch, QString cacheLimit)
{
    const std::weak_ptr<int> alive = m_alive;
    if (m_configure) {
        auto configuring = m_configure(cacheLimit);
        co_await configuring;
        // The loop may have been destroyed during the wait. The weak pointer lives in the
        // coroutine frame and is tested first, because reading m_epoch would touch the dead
        // object.
        if (alive.expired() || m_epoch != epoch)
            co_return;
    }
    tick(epoch);
}

QCoro::Task<void> CacheMeasurementLoop::tick(std::uint64_t epoch)
{
    const std::weak_ptr<int> alive = m_alive;
    // While a storage operation runs, only the measurement is skipped; the timer is still armed,
    // so the loop tries again one interval later.
    if (!m_operationRunning || !m_operationRunning()) {
        // Held while measuring: the state outlives a measurement in flight.
        const std::shared_ptr<images::CacheUsageState> state = m_state;
        auto measuring = state->refresh();
        co_await measuring;
        if (alive.expired() || m_epoch != epoch)
            co_return;
    }
    m_next.start(m_interval);
}

void runCacheStorageOperation(capture::CaptureCoordinator &coordinator, std::weak_ptr<images::CacheUsageState> state,
                              const QString &title, std::function<QCoro::Task<QString>()> action)
{
    if (const auto held = state.lock())
        held->setActive(held->active()); // the generation moves on: a measurement under way is not published
    coordinator.performStorageOperation(
        title, [state, action = std::move(action)]() -> QCoro::Task<QString> {
            // Copied into the frame: the wrapper may be gone before the action ends.
            const std::weak_ptr<images::CacheUsageState> measured = state;
            const std::function<QCoro::Task<QString>()> work = action;
            std::optional<QString> text;
            // The exception is kept for later because co_await is not allowed inside a catch
            // block, and the usage has to be measured after a failure too. It is rethrown once
            // that is done, so the coordinator's task still fails.
            std::exception_ptr failure;
            try {
                auto running = work();
                text = co_await running;
            } catch (...) {
                failure = std::current_exception();
            }
            if (const auto held = measured.lock()) {
                auto measuring = held->refresh();
                co_await measuring;
            }
            if (failure)
                std::rethrow_exception(failure);
            // The text is set by now: the only path that leaves it empty has just rethrown.
            const QString result = *text;
            co_return result;
        });
}

} // namespace settings
