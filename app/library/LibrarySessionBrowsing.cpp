/*
 * Remembers how each library destination was last viewed, from focus and selection to filters,
 * sort and scroll offset. The live view sits in separate members and is folded into the map of
 * states when the destination changes or a save runs. Saves go to user defaults, at once or after
 * a short delay, and restoreBrowsingState reads them back.
 */
#include "app/library/LibrarySession.h"

#include "platform/UserDefaults.h"

#include <QPointer>

using namespace std::chrono_literals;

namespace library {

namespace {
const QString browsingSessionKey = QStringLiteral("browsingSession");
}

model::CollectionViewState LibrarySession::currentViewState() const
{
    return {m_focusedID, m_selected, m_anchorID, m_collapsed, m_scrollOffset, m_filters, m_sort};
}

void LibrarySession::renewScrollRestoreToken()
{
    setScrollRestoreToken(QUuid::createUuid());
}

void LibrarySession::restore(const model::CollectionViewState &state)
{
    setFocusedID(state.focusedID);
    setSelected(state.selected);
    setAnchorID(state.anchorID);
    setCollapsed(state.collapsed);
    setFilters(state.filters);
    setSort(state.sort);
    setScrollOffset(state.scrollOffset);
    // The fresh token sets this restore apart from the last one even when both offsets are equal,
    // say 0 and 0.
    setScrollRestoreOffset(state.scrollOffset);
    renewScrollRestoreToken();
}

void LibrarySession::saveBrowsingState()
{
    if (!m_persistent)
        return;
    if (m_destination) {
        StateMap states = m_collectionStates;
        states.insert(*m_destination, currentViewState());
        setCollectionStates(states);
    }
    QByteArray data;
    try {
        data = model::encodeBrowsingRestoration({m_destination, m_collectionStates});
    } catch (const std::exception &) {
        return; // A state that cannot be encoded leaves the stored one in place.
    }
    m_defaults->setValue(browsingSessionKey, data);
}

void LibrarySession::scheduleSave()
{
    if (!m_persistent)
        return;
    // Stopping the earlier wait merges a burst into one write: calls at 0, 100 and 200 ms save
    // once, at about 500 ms.
    if (m_saveStop)
        m_saveStop->request_stop();
    auto stop = std::make_shared<std::stop_source>();
    m_saveStop = stop;
    // Session, clock and stop source are parameters, not captures: the coroutine can outlive the
    // lambda object, while its frame keeps its own copies of parameters.
    [](QPointer<LibrarySession> session, platform::Clock *clock, std::shared_ptr<std::stop_source> stop)
        -> QCoro::Task<void> {
        const bool elapsed = co_await clock->sleep(300ms, stop->get_token());
        if (!elapsed || !session)
            co_return;
        session->saveBrowsingState();
    }(QPointer(this), m_clock, stop);
}

void LibrarySession::changeDestination(const OptionalDestination &previous)
{
    // m_destination already holds the new place here, but the view members still describe the old
    // one, so they are filed under previous before restore overwrites them.
    if (previous) {
        StateMap states = m_collectionStates;
        states.insert(*previous, currentViewState());
        setCollectionStates(states);
    }
    model::CollectionViewState state;
    if (m_destination)
        state = m_collectionStates.value(*m_destination);
    restore(state);
    setPreviewID(std::nullopt);
    setImageZoom(0);
    // A remembered focus may have left the snapshot; the first item then takes over, or none if
    // the snapshot is empty.
    if (!m_snapshotPending && m_focusedID && !m_snapshot.contains(*m_focusedID)) {
        setFocusedID(m_snapshot.collection().isEmpty() ? OptionalText() : OptionalText(m_snapshot.collection().first().id));
    }
    saveBrowsingState();
}

void LibrarySession::searchChanged(const QString &previous)
{
    // Only the change from empty to non-empty records the return point, so typing "a" and then
    // "ab" keeps the position from before the search.
    if (previous.isEmpty() && !m_query.isEmpty())
        m_beforeSearch = BeforeSearch{m_scrollOffset, m_focusedID};
    if (m_query.isEmpty() && m_beforeSearch) {
        const BeforeSearch saved = *m_beforeSearch;
        m_beforeSearch.reset();
        setFocusedID(saved.focusedID);
        setScrollRestoreOffset(saved.offset);
        renewScrollRestoreToken();
    }
}

void LibrarySession::restoreBrowsingState()
{
    const auto data = m_defaults->dataValue(browsingSessionKey);
    if (!data)
        return;
    model::BrowsingRestoration restoration;
    try {
        restoration = model::decodeBrowsingRestoration(*data);
    } catch (const std::exception &) {
        return;
    }
    setCollectionStates(restoration.states);
    model::Destination destination = restoration.destination.value_or(model::Destination::allFolders());
    if (destination.kind == model::Destination::Kind::folder) {
        // A stored folder that is no longer among the current folders falls back to all folders.
        const bool connected = std::ranges::any_of(
            std::as_const(m_folders), [&](const model::LibraryFolder &folder) { return folder.id == destination.folderID; });
        if (!connected)
            destination = model::Destination::allFolders();
    }
    setDestination(destination);
    if (m_collectionStates.contains(destination))
        restore(m_collectionStates.value(destination));
}

} // namespace library
