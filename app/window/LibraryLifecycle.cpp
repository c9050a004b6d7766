#include "app/window/LibraryLifecycle.h"

#include "app/images/ImagePipeline.h"
#include "app/preferences/Preferences.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDateTime>

#include <optional>

namespace window {

struct LibraryLifecycle::CacheQueue
{
    CacheAllowance allowance;
    std::optional<QString> pending;
    bool running = false;
};

namespace {

QCoro::Task<void> drain(std::shared_ptr<LibraryLifecycle::CacheQueue> queue)
{
    queue->running = true;
    while (queue->pending) {
        const QString limit = *std::exchange(queue->pending, std::nullopt);
        QCoro::Task<void> applying = queue->allowance(limit);
        co_await applying;
    }
    queue->running = false;
}

} // namespace

LibraryLifecycle::LibraryLifecycle(library::LibrarySession &session, preferences::Preferences &preferences,
                                   CacheAllowance cacheAllowance, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_preferences(preferences)
    , m_cache(std::make_shared<CacheQueue>())
    , m_destination(session.destination())
    , m_query(session.query())
{
    m_cache->allowance = cacheAllowance ? std::move(cacheAllowance) : CacheAllowance([](QString limit) {
        return images::ImagePipeline::shared().configureDiskAllowance(std::move(limit));
    });

    using library::LibrarySession;
    connect(&session, &LibrarySession::destinationChanged, this, [this] {
        const library::OptionalDestination previous = std::exchange(m_destination, m_session.destination());
        m_session.changeDestination(previous);
    });
    // Search and filter hooks run once the change has requested its rebuild,
    // so focus is never repaired against the snapshot of before.
    connect(
        &session, &LibrarySession::queryChanged, this,
        [this] {
            const QString previous = std::exchange(m_query, m_session.query());
            if (previous == m_query)
                return;
            m_session.searchChanged(previous);
            m_session.reconcileFocus();
        },
        Qt::QueuedConnection);
    connect(
        &session, &LibrarySession::filtersChanged, this,
        [this] {
            m_session.reconcileFocus();
            m_session.scheduleSave();
        },
        Qt::QueuedConnection);
    for (const auto signal : {&LibrarySession::sortChanged, &LibrarySession::focusedIDChanged,
                              &LibrarySession::selectedChanged})
        connect(&session, signal, this, [this] { m_session.scheduleSave(); });
    connect(&session, &LibrarySession::defaultCaptureFolderIDChanged, this,
            [this] { m_preferences.setDefaultCaptureFolderID(m_session.defaultCaptureFolderID()); });
    connect(&preferences, &preferences::Preferences::defaultCaptureFolderIDChanged, this,
            [this] { m_session.setDefaultCaptureFolderID(m_preferences.defaultCaptureFolderID()); });
    connect(&preferences, &preferences::Preferences::cacheLimitChanged, this,
            [this] { applyCacheLimit(m_preferences.cacheLimit()); });
    platform::NotificationCenter::defaultCenter().observe(rebuildIndexNotification, this,
                                                          [this](const auto &) { m_session.rebuildIndexes(); });
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { m_session.saveBrowsingState(); });

    m_dayTimer.setSingleShot(true);
    m_dayTimer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_dayTimer, &QTimer::timeout, this, [this] {
        dayChanged();
        armDayTimer();
    });
    armDayTimer();

    // Both run once when the window first shows.
    if (m_session.defaultCaptureFolderID() != preferences.defaultCaptureFolderID())
        m_session.setDefaultCaptureFolderID(preferences.defaultCaptureFolderID());
    applyCacheLimit(preferences.cacheLimit());
}

LibraryLifecycle::~LibraryLifecycle() = default;

void LibraryLifecycle::armDayTimer()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    m_dayTimer.start(std::chrono::milliseconds(std::max<qint64>(now.msecsTo(midnight), 0) + 1000));
}

void LibraryLifecycle::sceneBecameActive()
{
    refreshDateFilter();
}

void LibraryLifecycle::dayChanged()
{
    refreshDateFilter();
}

void LibraryLifecycle::refreshDateFilter()
{
    if (m_session.filters().date == model::DateFilter::any)
        return;
    // An equal destination notifies nobody but rebuilds the snapshot against
    // today's date, with the data unchanged and no search debounce.
    m_session.setDestination(m_session.destination());
}

void LibraryLifecycle::applyCacheLimit(const QString &limit)
{
    m_cache->pending = limit;
    if (m_cache->running)
        return;
    // The queue, not the window, keeps the loop's state alive.
    drain(m_cache);
}

bool LibraryLifecycle::cacheLimitPending() const
{
    return m_cache->running || m_cache->pending.has_value();
}

} // namespace window
