/*
 * Turns user actions in the library into usage records: searches, filter changes, opening a
 * source, drags and folder connections. A search edit starts a new generation and a delayed
 * report, submitSearchUsage() skips the delay, and both end in commitSearchUsage(), which waits
 * for the snapshot and records at most once per generation. The filter methods go through
 * setFilters() first and then record. Folder reporting is a pair: finishFolderUsage() does nothing
 * unless beginFolderConnection() ran before it. m_analytics may be null, so it is checked before
 * each use.
 */
#include "app/library/LibrarySession.h"

#include "app/model/WebLink.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QPointer>

using namespace std::chrono_literals;

namespace library {

namespace {

// The desktop's URL handler; without a GUI application (headless), xdg-open
// started directly, never through a shell.
bool openInBrowser(const QUrl &url)
{
    // The cast also gives null when no application object exists, so that case takes the xdg-open
    // path too.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QDesktopServices::openUrl(url);
    // True means that xdg-open was started, not that a page was shown.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace

// Each edit cancels the wait of the one before. Three letters typed quickly might make generations
// 5, 6 and 7; the waits of 5 and 6 are stopped, and 7 alone is reported after 750 ms of quiet.
void LibrarySession::userSearchChanged()
{
    if (m_searchUsageStop)
        m_searchUsageStop->request_stop();
    m_searchUsageStop.reset();
    // Raised for an empty query as well, so that a commit still waiting for a snapshot sees a
    // foreign generation and gives up.
    ++m_searchUsageGeneration;
    m_searchUsage = (m_analytics && !m_query.isEmpty()) ? m_analytics->beginOperation(UsageEntry::appAction)
                                                        : std::nullopt;
    if (m_query.isEmpty())
        return; // Clearing the search drops a pending report.
    auto stop = std::make_shared<std::stop_source>();
    m_searchUsageStop = stop;
    // The lambda captures nothing on purpose: its parameters are copied into the coroutine's
    // frame, while captures would die with the temporary lambda at the first suspension.
    [](QPointer<LibrarySession> session, platform::Clock *clock, qint64 generation,
       std::shared_ptr<std::stop_source> stop) -> QCoro::Task<void> {
        const bool elapsed = co_await clock->sleep(750ms, stop->get_token());
        if (!elapsed || !session)
            co_return;
        co_await session->commitSearchUsage(generation, stop);
    }(QPointer(this), m_clock, m_searchUsageGeneration, stop);
}

// Reports the current generation without the delay. Submitting the same query twice counts once,
// because commitSearchUsage() remembers the generation it counted.
void LibrarySession::submitSearchUsage()
{
    if (m_searchUsageStop)
        m_searchUsageStop->request_stop();
    auto stop = std::make_shared<std::stop_source>();
    m_searchUsageStop = stop;
    commitSearchUsage(m_searchUsageGeneration, stop);
}

QCoro::Task<void> LibrarySession::commitSearchUsage(qint64 generation, std::shared_ptr<std::stop_source> stop)
{
    // The session can be destroyed during any co_await below, so members are reached through this
    // pointer rather than through this.
    QPointer<LibrarySession> session(this);
    while (session && session->m_snapshotPending) {
        co_await session->waitForSnapshot();
        if (!session || stop->stop_requested() || generation != session->m_searchUsageGeneration)
            co_return;
    }
    // Checked again because the loop may not have run at all, and because only here are repeated
    // generations and empty queries turned away.
    if (!session || stop->stop_requested() || generation != session->m_searchUsageGeneration ||
        generation == session->m_searchUsageCounted || session->m_query.isEmpty())
        co_return;
    // Marked before the analytics check and without a suspension in between, so two commits of one
    // generation cannot both record.
    session->m_searchUsageCounted = generation;
    if (!session->m_analytics)
        co_return;
    // Sample frames are left out: five results with two samples report 3.
    qint64 count = 0;
    for (const model::FrameItem &frame : session->m_snapshot.collection())
        count += frame.isSample ? 0 : 1;
    session->m_analytics->record(UsageEvent::searchUsed(count), session->m_searchUsage);
}

void LibrarySession::changeFavoritesFilter(bool on)
{
    // Setting the value that already holds neither calls setFilters() nor reports a change.
    if (m_filters.favoritesOnly == on)
        return;
    model::LibraryFilters filters = m_filters;
    filters.favoritesOnly = on;
    setFilters(filters);
    if (m_analytics)
        m_analytics->recordUser(UsageEvent::filterChanged(QStringLiteral("favorites"),
                                                          on ? QStringLiteral("enabled") : QStringLiteral("disabled")),
                                UsageEntry::appAction);
}

void LibrarySession::changeSourceFilter(const QString &sourceID)
{
    if (m_filters.sourceID == sourceID)
        return;
    model::LibraryFilters filters = m_filters;
    filters.sourceID = sourceID;
    setFilters(filters);
    // The report says only whether the filter was cleared or changed; the source's ID stays out of
    // it.
    if (m_analytics)
        m_analytics->recordUser(
            UsageEvent::filterChanged(QStringLiteral("source"),
                                      sourceID.isEmpty() ? QStringLiteral("cleared") : QStringLiteral("changed")),
            UsageEntry::appAction);
}

void LibrarySession::changeDateFilter(model::DateFilter date)
{
    if (m_filters.date == date)
        return;
    model::LibraryFilters filters = m_filters;
    filters.date = date;
    setFilters(filters);
    if (m_analytics)
        m_analytics->recordUser(UsageEvent::filterChanged(QStringLiteral("date"), date == model::DateFilter::any
                                                                                      ? QStringLiteral("cleared")
                                                                                      : QStringLiteral("changed")),
                                UsageEntry::appAction);
}

void LibrarySession::clearFilters()
{
    if (!m_filters.isActive())
        return;
    setFilters({});
    if (m_analytics)
        m_analytics->recordUser(UsageEvent::filterChanged(QStringLiteral("clear_all"), QStringLiteral("cleared")),
                                UsageEntry::appAction);
}

// Reports two steps under one operation: "initiated" before the URL is handed over, then
// "handed_off" or "failed". Sample frames open in the same way but are not reported.
void LibrarySession::openSource(const model::FrameItem &frame)
{
    // Only the web playback URL is ever opened, never the stored source URL itself.
    const auto url = frame.sourcePlaybackURL();
    // The optional URL is dereferenced only after this check.
    if (!model::isOpenableWebURL(url))
        return;
    const QUrl target = url->toQUrl();
    std::optional<UsageOperation> operation;
    if (m_analytics && !frame.isSample) {
        operation = m_analytics->beginOperation(UsageEntry::appAction);
        m_analytics->record(UsageEvent::frameReuse(QStringLiteral("open_source"), QStringLiteral("initiated"), 1,
                                                   QStringLiteral("none")),
                            operation);
    }
    const bool opened = m_openUrl ? m_openUrl(target) : openInBrowser(target);
    if (m_analytics && !frame.isSample)
        m_analytics->record(
            UsageEvent::frameReuse(QStringLiteral("open_source"),
                                   opened ? QStringLiteral("handed_off") : QStringLiteral("failed"), 1,
                                   opened ? QStringLiteral("none") : QStringLiteral("target_unavailable")),
            operation);
}

// One sample frame anywhere in the drag suppresses the whole report. Repeated frames count once,
// so a, b, a reports 2.
void LibrarySession::dragStarted(const FrameList &frames)
{
    if (!m_analytics || frames.isEmpty())
        return;
    IdSet ids;
    for (const model::FrameItem &frame : frames) {
        if (frame.isSample)
            return;
        ids.insert(frame.id);
    }
    m_analytics->recordUser(
        UsageEvent::frameReuse(QStringLiteral("drag"), QStringLiteral("initiated"), ids.size(), QStringLiteral("none")),
        UsageEntry::appAction);
}

void LibrarySession::beginFolderConnection(UsageFolderAction action)
{
    m_folderUsageAction = action;
    m_folderUsage = m_analytics ? m_analytics->beginOperation(UsageEntry::appAction) : std::nullopt;
    // Set even without analytics, since this flag, not m_folderUsage, tells finishFolderUsage()
    // that a connection is open.
    m_folderPickerInFlight = true;
}

void LibrarySession::finishFolderUsage(const QString &outcome, const QString &reason)
{
    if (!m_folderPickerInFlight)
        return;
    if (m_analytics)
        m_analytics->record(UsageEvent{QStringLiteral("folder_connection_finished"),
                                       {{QStringLiteral("action"), m_folderUsageAction == UsageFolderAction::add
                                                                       ? QStringLiteral("add")
                                                                       : QStringLiteral("reconnect")},
                                        {QStringLiteral("outcome"), outcome},
                                        {QStringLiteral("reason"), reason}}},
                            m_folderUsage);
    // Clearing both makes a second finish for the same connection a no-op.
    m_folderUsage.reset();
    m_folderPickerInFlight = false;
}

} // namespace library
