/*
 * Holds the state of an open library and keeps its parts in step: folders, frames, destination,
 * search, selection and preview. The constructor starts either from the samples or from the saved
 * folder connections, and becomeUserLibrary can later turn the first into the user's own library.
 * Changes go through the setters, which store the value and announce it; those that affect what is
 * listed also invalidate the snapshot, and those for frames and folders drop derived look-ups
 * before anyone is told. The destructor stops running work while the members it uses still exist.
 */
#include "app/library/LibrarySession.h"

#include <QDir>

#include "app/model/SampleLibrary.h"
#include "app/library/FolderLinks.h"
#include "app/library/TaskDone.h"
#include "app/storage/FileOperations.h"
#include "app/storage/FolderCatalog.h"
#include "app/storage/FolderWatcher.h"
#include "app/storage/LocalCache.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <chrono>

namespace library {

namespace {

// Read once in the constructor and written back when the saved folder turns out to be unknown.
const QString defaultCaptureFolderKey = QStringLiteral("defaultCaptureFolderID");

// The saved folder connections, each id once: a repeated id would cross the
// per-folder maps of catalogs, watchers and access, so only its first entry counts.
QList<storage::FolderConnection> uniqueConnections(platform::UserDefaults &defaults)
{
    // Keeps the order of the settings: the ids a, b, a give the first a and then b.
    QList<storage::FolderConnection> result;
    QSet<QString> seen;
    for (storage::FolderConnection &connection : storage::FolderConnections::load(defaults)) {
        if (seen.contains(connection.id)) {
            qCWarning(platform::log::category("library"))
                << "A saved folder connection repeats the id" << connection.id << "and was ignored";
            continue;
        }
        // Must come before the move, after which connection.id can no longer be relied on.
        seen.insert(connection.id);
        result.append(std::move(connection));
    }
    return result;
}

} // namespace

// NaN equals nothing, not even another NaN, while 0.0 and -0.0 count as the same.
bool sameValue(double a, double b)
{
    return !(std::isnan(a) || std::isnan(b)) && a == b;
}

// Two absent values are the same, an absent and a present one are not. After the first check both
// are present or both absent, so testing a alone is enough before both are dereferenced.
bool sameValue(const OptionalDouble &a, const OptionalDouble &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameValue(*a, *b);
}

// Compares exactly, where QRectF's own operator allows a small tolerance, so even a tiny move
// counts as a change.
bool sameValue(const QRectF &a, const QRectF &b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

// With equal sizes and unique keys, finding each key of a in b is enough; b needs no pass of its
// own.
bool sameValue(const RectMap &a, const RectMap &b)
{
    if (a.size() != b.size())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend() || !sameValue(it.value(), other.value()))
            return false;
    }
    return true;
}

// The order of the steps counts: the personal-state store is chosen before the file operations are
// handed one, the folders are listed before the default capture folder is checked against them,
// and the one rebuild comes after m_initialized. Clock and settings are kept as plain pointers, so
// those passed in must outlive the session.
LibrarySession::LibrarySession(Options options, QObject *parent)
    : QObject(parent)
    , m_clock(options.clock ? options.clock : &platform::Clock::system())
    , m_defaults(options.defaults ? options.defaults : &platform::UserDefaults::standard())
{
    // 1. Initial values; nothing notifies while constructing.
    const bool restoring = options.restoreSession;
    if (!restoring) {
        // The sample library is shown only by a session that restores nothing.
        m_frames = options.sampleFrames ? *options.sampleFrames : model::SampleLibrary::frames();
        m_folders = model::SampleLibrary::folders();
        m_destination = model::Destination::folder(QStringLiteral("interior"));
    }
    // Without a saved choice this is Unsorted. A saved id is taken unchecked here; a restoring
    // session compares it with its folders below, a sample session only in becomeUserLibrary.
    m_defaultCaptureFolderID = m_defaults->stringValue(defaultCaptureFolderKey).value_or(model::unsortedFolderID);

    // 2. The personal-state store opens lazily on its own executor.
    if (!restoring && options.becomesUserLibrary) {
        // The samples' state stays in memory; the user's store waits.
        m_userState = options.personalState ? options.personalState : &storage::PersonalStateStore::shared();
        m_ownedPersonalState = std::make_unique<storage::PersonalStateStore>(std::nullopt, true, false);
        m_personalState = m_ownedPersonalState.get();
    } else if (options.personalState) {
        // From here on m_userState stays unset, so the file operations use m_personalState. Stores
        // passed in or shared are not owned; m_ownedPersonalState is filled only where the session
        // makes its own.
        m_personalState = options.personalState;
    } else if (restoring) {
        m_personalState = &storage::PersonalStateStore::shared();
    } else {
        m_ownedPersonalState = std::make_unique<storage::PersonalStateStore>(std::nullopt, true, false);
        m_personalState = m_ownedPersonalState.get();
    }
    m_cacheRoot = options.cacheRoot ? *options.cacheRoot : storage::LocalCache::cacheRoot();
    m_unsortedLocation = options.unsortedLocation ? *options.unsortedLocation
                                                  : storage::UnsortedInbox::defaultLocation();
    // Every file written is the user's: a capture made while the samples
    // show records its occurrence in the user's store.
    m_fileOperations = std::make_unique<storage::FileOperations>(
        options.operationsRoot ? *options.operationsRoot : storage::FileOperations::defaultOperationsRoot(),
        m_userState ? *m_userState : *m_personalState);
    // 4., 5.
    m_persistent = restoring;
    m_analytics = options.usage;

    // 7.
    if (restoring) {
        m_destination = model::Destination::unsorted();
        m_restoringConnections = true;
        m_folders = {model::LibraryFolder{model::unsortedFolderID, QStringLiteral("Unsorted"), std::nullopt, false,
                                          model::FolderStatus::restoring()}};
        // Loaded before the folder list is filled, because each connection becomes one folder
        // entry after Unsorted.
        m_connections = uniqueConnections(*m_defaults);
        // The connections were in the settings that could not be read: said
        // once, at the start that found them unreadable.
        if (const std::optional<QString> unreadable = m_defaults->loadError())
            m_notice = *unreadable + QStringLiteral(" Connect your folders again to see them in the library.");
        // The folders appear at once under their saved names, still without a location and marked
        // as restoring.
        for (const storage::FolderConnection &connection : std::as_const(m_connections))
            m_folders.append(model::LibraryFolder{connection.id, connection.name, std::nullopt, false,
                                                  model::FolderStatus::restoring()});
        m_dataRevision += 1;
        // The saved default can name a folder whose connection is gone. It then falls back to
        // Unsorted, and the settings are corrected along with it, so the next start finds a known
        // folder.
        const bool known = std::ranges::any_of(
            std::as_const(m_folders), [this](const model::LibraryFolder &folder) { return folder.id == m_defaultCaptureFolderID; });
        if (!known) {
            m_defaultCaptureFolderID = model::unsortedFolderID;
            m_defaults->setValue(defaultCaptureFolderKey, model::unsortedFolderID);
        }
        restoreBrowsingState();
    }

    // 8.
    observePersonalState();

    // 9. One rebuild for the whole initialization.
    m_initialized = true;
    invalidateSnapshot(false, false);

    // 11.
    if (!m_restoringConnections && m_indexingFolders.isEmpty())
        reconcileFocus();

    // The restore task holds the session weakly.
    if (restoring) {
        // Created before the restore begins, so that it exists by the time restoreConnections
        // runs.
        m_restoreDone = std::make_shared<TaskDone>();
        restoreConnections();
    } else if (m_userState) {
        watchInboxForUserLibrary();
    }
}

// Turns a session that shows samples into the user's own: it swaps the store, takes the samples
// out, resets the view and only then saves and connects Unsorted. Frames and folders that are not
// samples are carried over. When awaitsUserLibrary says no, the call changes nothing.
void LibrarySession::becomeUserLibrary()
{
    if (!awaitsUserLibrary())
        return;
    m_persistent = true;
    // The in-memory store stays: sample favorite writes may still run on it.
    m_personalState = m_userState;
    // Both were gathered while the in-memory store was in use and do not apply to the user's
    // store, which reloadPersonalState turns to at the end.
    m_resolvedFavorites.clear();
    m_favoriteEdits.clear();
    // take also removes the entry, so no stopped watcher stays behind under the Unsorted id. It
    // gives null when there was none.
    if (const auto inboxWatch = m_watchers.take(model::unsortedFolderID))
        inboxWatch->stop();

    // The samples go; what the user already has stays. Unsorted is known at
    // once (captures look for it) and shows as restoring until connected.
    FolderList folders{model::LibraryFolder{model::unsortedFolderID, QStringLiteral("Unsorted"),
                                            model::Url::fromLocalFile(m_unsortedLocation), false,
                                            model::FolderStatus::restoring()}};
    // The new Unsorted entry is already in the list, so an existing one is passed over; otherwise
    // the id would appear twice.
    for (const model::LibraryFolder &folder : std::as_const(m_folders))
        if (!folder.isSample && folder.id != model::unsortedFolderID)
            folders.append(folder);
    FrameList frames;
    for (const model::FrameItem &frame : std::as_const(m_frames))
        if (!frame.isSample)
            frames.append(frame);
    // Deletion, comparison and preview are cleared before the frames change, so that none of them
    // still names a sample that has left the list.
    setShowDeleteConfirmation(false);
    setDeleteIDs({});
    setComparisonCaptureID(std::nullopt);
    setPreviewID(std::nullopt);
    setFolders(folders);
    setFrames(frames);
    // Looks through the new folders, so a default that pointed to a sample folder is replaced. The
    // setter changes only the session, hence the separate write to the settings.
    const bool known = std::ranges::any_of(
        std::as_const(m_folders), [this](const model::LibraryFolder &folder) { return folder.id == m_defaultCaptureFolderID; });
    if (!known) {
        setDefaultCaptureFolderID(model::unsortedFolderID);
        m_defaults->setValue(defaultCaptureFolderKey, model::unsortedFolderID);
    }
    // The samples' view states mean nothing in the user's library.
    setCollectionStates({});
    setDestination(model::Destination::unsorted());
    restore(model::CollectionViewState{});
    setImageZoom(0);
    // Saving waits until the samples and their view states are gone, so that what is stored
    // describes the user's library.
    saveConnections();
    saveBrowsingState();
    reloadPersonalState();
    connectUnsorted();
}

// Stops the work in order, from index runs and refreshes over watchers and timed tasks to the
// catalogs, all before any member is destroyed. The catalogs are held weakly, so lock skips those
// that no longer exist.
LibrarySession::~LibrarySession()
{
    // Cancelling only asks: it triggers the run's stop source and terminates its batch stream, but
    // does not wait for the run to end.
    for (const auto &run : std::as_const(m_folderTasks))
        run->cancel();
    for (const auto &stop : std::as_const(m_refreshTasks))
        stop->request_stop();
    // An entry of the map can be null, hence the check.
    for (const auto &watcher : std::as_const(m_watchers))
        if (watcher)
            watcher->stop();
    if (m_snapshotStop)
        m_snapshotStop->request_stop();
    if (m_saveStop)
        m_saveStop->request_stop();
    if (m_searchUsageStop)
        m_searchUsageStop->request_stop();
    // A cancelled index run may still hold its catalog; its scan records into
    // the personal state, which goes with the members below.
    for (const auto &made : std::as_const(m_madeCatalogs))
        if (const auto catalog = made.lock())
            catalog->shutDown();
}

bool LibrarySession::hasSavedConnections(const platform::UserDefaults &defaults)
{
    return !storage::FolderConnections::load(defaults).isEmpty();
}

// Any one of three traces is enough: a saved connection, an entry in the Unsorted folder or a JSON
// file in the operations folder. The settings are asked first, so the disk is left alone when they
// already give the answer.
bool LibrarySession::hasStoredLibrary(const platform::UserDefaults &defaults, const QString &unsortedLocation,
                                      const QString &operationsRoot)
{
    if (hasSavedConnections(defaults))
        return true;
    // Hidden and system entries count too, so a folder with a single dot file is not empty. A
    // folder that does not exist counts as empty.
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    if (!QDir(unsortedLocation).isEmpty(everything))
        return true;
    return !QDir(operationsRoot).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden).isEmpty();
}

// Covers restoring, file operations and favorites still waiting to be written. Index runs and
// refreshes are left out; the destructor simply cancels those.
bool LibrarySession::hasActiveWrites() const
{
    return m_restoringConnections || m_fileOperationBusy || !m_pendingFavorites.isEmpty();
}

// Gives nothing when the session was made without usage recording, so callers must cope with an
// empty result.
std::optional<UsageOperation> LibrarySession::beginUsageOperation()
{
    if (!m_analytics)
        return std::nullopt;
    return m_analytics->beginOperation(UsageEntry::appAction);
}

// Writes with side effects.

void LibrarySession::setFrames(const FrameList &value)
{
    // The look-ups over the frames are dropped before anyone hears of them.
    const bool differs = !sameValue(m_frames, value);
    // Assigned only after the comparison above, which would otherwise compare the new value with
    // itself.
    m_frames = value;
    dropLookups();
    if (differs)
        Q_EMIT framesChanged();
    // Happens even when the frames are the same, unlike the signal. Throughout the setters the
    // first argument is true for changed frames or folders, and the second for a changed query.
    invalidateSnapshot(true, false);
}

void LibrarySession::setFolders(const FolderList &value)
{
    // Names, and whether a folder is reachable: both change the snapshot.
    const auto names = [](const FolderList &folders) {
        // Three entries a folder: id, name and a dash if it is unavailable. A folder that becomes
        // unavailable thus changes the list, while a step between two other states does not. The
        // order counts as well, so swapping two folders is a change.
        QStringList list;
        for (const auto &folder : folders)
            list << folder.id << folder.name
                 << (folder.status.kind == model::FolderStatus::Kind::unavailable ? QStringLiteral("-") : QString());
        return list;
    };
    // Must be worked out before setIfChanged replaces m_folders.
    const bool renamed = names(m_folders) != names(value);
    // Roots and summaries derive from the old folders, so they go before foldersChanged can make a
    // receiver ask for them.
    m_folderRoots.reset();
    dropFrameSummaries();
    setIfChanged(m_folders, value, &LibrarySession::foldersChanged);
    if (renamed)
        invalidateSnapshot(true, false);
}

// Changes the session only. A caller that wants the choice to last writes the settings itself, as
// becomeUserLibrary does.
void LibrarySession::setDefaultCaptureFolderID(const QString &value)
{
    setIfChanged(m_defaultCaptureFolderID, value, &LibrarySession::defaultCaptureFolderIDChanged);
    invalidateSnapshot(false, false);
}

void LibrarySession::setDestination(const OptionalDestination &value)
{
    setIfChanged(m_destination, value, &LibrarySession::destinationChanged);
    // Runs even when the destination stays the same, whereas query, filters and sort invalidate
    // only on a real change.
    invalidateSnapshot(false, false);
}

void LibrarySession::setQuery(const QString &value)
{
    if (setIfChanged(m_query, value, &LibrarySession::queryChanged))
        invalidateSnapshot(false, true);
}

void LibrarySession::setFilters(const model::LibraryFilters &value)
{
    if (setIfChanged(m_filters, value, &LibrarySession::filtersChanged))
        invalidateSnapshot(false, false);
}

void LibrarySession::setSort(const model::FrameSort &value)
{
    if (setIfChanged(m_sort, value, &LibrarySession::sortChanged))
        invalidateSnapshot(false, false);
}

void LibrarySession::setSelected(const IdSet &value)
{
    const bool differs = !sameValue(m_selected, value);
    m_selected = value;
    if (!differs)
        return;
    // Comes before the signal, so that receivers find nothing left over from the old selection.
    selectionReplaced();
    Q_EMIT selectedChanged();
}

// Changes the selection in place and signals at most once. Removals come first, so an id in both
// sets ends up selected. With a and b selected, removing b and adding c and a leaves a and c: a
// was there already and is not counted again.
void LibrarySession::applySelectionDelta(const IdSet &added, const IdSet &removed)
{
    // Membership is checked first: remove() and insert() detach a shared set
    // even when they change nothing.
    // A kept summary is counted along.
    bool anyRemoved = false;
    bool anyAdded = false;
    for (const QString &id : removed)
        if (m_selected.contains(id)) {
            m_selected.remove(id);
            anyRemoved = true;
            if (m_selectionSummary)
                countFrame(*m_selectionSummary, id, -1);
        }
    for (const QString &id : added)
        if (!m_selected.contains(id)) {
            m_selected.insert(id);
            anyAdded = true;
            if (m_selectionSummary)
                countFrame(*m_selectionSummary, id, 1);
        }
    // Without this, a change that asks for nothing new would still drop the cache and wake every
    // receiver.
    if (!anyRemoved && !anyAdded)
        return;
    m_selectionCache.reset();
    // Keeps the known answer where the change cannot overturn it: true survives additions and
    // false survives removals, as fits a question that one selected frame is enough to answer with
    // yes. Removing under true or adding under false makes it open again.
    if ((anyRemoved && m_selectionSourceOpenable == true) || (anyAdded && m_selectionSourceOpenable == false))
        m_selectionSourceOpenable.reset();
    Q_EMIT selectedChanged();
}

void LibrarySession::setScrollRestoreToken(const QUuid &value)
{
    setIfChanged(m_scrollRestoreToken, value, &LibrarySession::scrollRestoreTokenChanged);
    // Seconds on the session's own clock, so a clock passed in the options governs it. The time is
    // renewed even if the token is the same.
    m_scrollRestoreIssuedAt = std::chrono::duration<double>(m_clock->now().time_since_epoch()).count();
}

// Taken by value, so a finished snapshot can be moved in rather than copied.
void LibrarySession::setSnapshot(model::LibrarySnapshot snapshot)
{
    setAlways(m_snapshot, std::move(snapshot), &LibrarySession::snapshotChanged);
}

// Plain writes.

void LibrarySession::setFileOperationBusy(bool value)
{
    // hasActiveWrites reads this flag, so it has to be cleared again however a file operation
    // ends, or the session would count as writing for good.
    setIfChanged(m_fileOperationBusy, value, &LibrarySession::fileOperationBusyChanged);
}

void LibrarySession::setRestoringConnections(bool value)
{
    // The summaries are dropped only on a real change, and before the signal, so receivers count
    // afresh under the new state.
    if (m_restoringConnections != value)
        dropFrameSummaries();
    setIfChanged(m_restoringConnections, value, &LibrarySession::restoringConnectionsChanged);
}

void LibrarySession::setCollectionStates(const StateMap &value)
{
    setAlways(m_collectionStates, value, &LibrarySession::collectionStatesChanged);
}

void LibrarySession::setScrollOffset(double value)
{
    setIfChanged(m_scrollOffset, value, &LibrarySession::scrollOffsetChanged);
}

void LibrarySession::setScrollRestoreOffset(double value)
{
    setIfChanged(m_scrollRestoreOffset, value, &LibrarySession::scrollRestoreOffsetChanged);
}

void LibrarySession::setFocusedID(const OptionalText &value)
{
    setIfChanged(m_focusedID, value, &LibrarySession::focusedIDChanged);
}

void LibrarySession::setAnchorID(const OptionalText &value)
{
    setIfChanged(m_anchorID, value, &LibrarySession::anchorIDChanged);
}

void LibrarySession::setPreviewID(const OptionalText &value)
{
    setIfChanged(m_previewID, value, &LibrarySession::previewIDChanged);
}

void LibrarySession::setPreviewPresentation(double value)
{
    setIfChanged(m_previewPresentation, value, &LibrarySession::previewPresentationChanged);
}

void LibrarySession::setPreviewReturnRequested(bool value)
{
    setIfChanged(m_previewReturnRequested, value, &LibrarySession::previewReturnRequestedChanged);
}

void LibrarySession::setPreviewReturnToken(const QUuid &value)
{
    setIfChanged(m_previewReturnToken, value, &LibrarySession::previewReturnTokenChanged);
}

void LibrarySession::setPreviewReturnReady(bool value)
{
    setIfChanged(m_previewReturnReady, value, &LibrarySession::previewReturnReadyChanged);
}

void LibrarySession::setPreviewReturnUnavailable(bool value)
{
    setIfChanged(m_previewReturnUnavailable, value, &LibrarySession::previewReturnUnavailableChanged);
}

void LibrarySession::setOriginID(const OptionalText &value)
{
    setIfChanged(m_originID, value, &LibrarySession::originIDChanged);
}

void LibrarySession::setOriginRect(const QRectF &value)
{
    setIfChanged(m_originRect, value, &LibrarySession::originRectChanged);
}

void LibrarySession::setPreviewHandoffID(const OptionalText &value)
{
    setIfChanged(m_previewHandoffID, value, &LibrarySession::previewHandoffIDChanged);
}

void LibrarySession::setProvisionalGridZoom(const OptionalDouble &value)
{
    setIfChanged(m_provisionalGridZoom, value, &LibrarySession::provisionalGridZoomChanged);
}

void LibrarySession::setImageZoom(double value)
{
    // A zoom that is not a number or infinite would poison every later step.
    if (!std::isfinite(value))
        return;
    setIfChanged(m_imageZoom, value, &LibrarySession::imageZoomChanged);
}

void LibrarySession::setFitRequest(const OptionalUuid &value)
{
    setIfChanged(m_fitRequest, value, &LibrarySession::fitRequestChanged);
}

void LibrarySession::setFittedImageScale(double value)
{
    setIfChanged(m_fittedImageScale, value, &LibrarySession::fittedImageScaleChanged);
}

void LibrarySession::setCollapsed(const IdSet &value)
{
    setIfChanged(m_collapsed, value, &LibrarySession::collapsedChanged);
}

void LibrarySession::setCardRects(const RectMap &value)
{
    setIfChanged(m_cardRects, value, &LibrarySession::cardRectsChanged);
}

void LibrarySession::setShowFolderPicker(bool value)
{
    setIfChanged(m_showFolderPicker, value, &LibrarySession::showFolderPickerChanged);
}

void LibrarySession::setIndexingFolders(const IdSet &value)
{
    setIfChanged(m_indexingFolders, value, &LibrarySession::indexingFoldersChanged);
}

void LibrarySession::setReconnectingFolderID(const OptionalText &value)
{
    setIfChanged(m_reconnectingFolderID, value, &LibrarySession::reconnectingFolderIDChanged);
}

void LibrarySession::setComparisonCaptureID(const OptionalText &value)
{
    setIfChanged(m_comparisonCaptureID, value, &LibrarySession::comparisonCaptureIDChanged);
}

void LibrarySession::setNotice(const OptionalText &value)
{
    setIfChanged(m_notice, value, &LibrarySession::noticeChanged);
}

void LibrarySession::setShowDeleteConfirmation(bool value)
{
    setIfChanged(m_showDeleteConfirmation, value, &LibrarySession::showDeleteConfirmationChanged);
}

void LibrarySession::setDeleteIDs(const IdSet &value)
{
    setIfChanged(m_deleteIDs, value, &LibrarySession::deleteIDsChanged);
}

void LibrarySession::setDeletionRevision(qint64 value)
{
    setIfChanged(m_deletionRevision, value, &LibrarySession::deletionRevisionChanged);
}

void LibrarySession::setDeletedFrameIDs(const IdSet &value)
{
    setIfChanged(m_deletedFrameIDs, value, &LibrarySession::deletedFrameIDsChanged);
}

void LibrarySession::setPersonalStateError(const OptionalText &value)
{
    // Counts each error, even one whose text equals the last and so changes nothing. Comparing the
    // counter before and after a step therefore shows a repeated error too. Clearing the error
    // does not count.
    if (value)
        ++m_personalStateErrorsSet;
    setIfChanged(m_personalStateError, value, &LibrarySession::personalStateErrorChanged);
}

void LibrarySession::setSnapshotPending(bool value)
{
    setIfChanged(m_snapshotPending, value, &LibrarySession::snapshotPendingChanged);
}} // namespace library
