/*
 * Moves, copies and deletes the frames of the session and keeps its list, selection and focus in
 * step. A move or deletion that touches files claims the session with beginFileChanges() and then
 * runs as a coroutine: it waits for the barrier, handles the frames one after another, and ends
 * with endFileChanges(), reconcileFocus() and folderWorkEnded. A frame that fails adds a line to a
 * list shown as one notice at the end, and the others still go on. Samples change in memory only.
 * The checks that enable an action share cached counts for each set of ids, which have to be
 * dropped when frames or folder states change.
 */
#include "app/library/FolderLinks.h"
#include "app/library/FrameListMemory.h"
#include "app/library/FrameMimeData.h"
#include "app/library/LibrarySession.h"

#include "app/storage/CatalogError.h"
#include "app/storage/FileOperations.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/UndoManager.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cstdint>

namespace library {

namespace {

// Gives a frame whose folder has gone or has no URL the same wording as a storage error of that
// kind, although no file operation was tried for it.
QString unavailableLine(const QString &name)
{
    return name + QStringLiteral(": ") +
           QString::fromUtf8(storage::CatalogError::messageFor(storage::CatalogError::Kind::unavailable));
}

QString fileName(const model::FrameItem &frame)
{
    return lastComponent(frame.url.toLocalFile());
}

// The desktop clipboard gets the frames' one payload. The write counts when
// the clipboard is still ours afterwards.
bool writeDesktopClipboard(const FrameList &frames)
{
    // The desktop clipboard needs a QGuiApplication. In a process with only a core application the
    // cast gives null and the write counts as failed.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The clipboard takes ownership of the mime data, so nothing here deletes it.
    clipboard->setMimeData(new FrameMimeData(frames, FrameMimeData::Purpose::copy));
    return clipboard->ownsClipboard();
}

// Frames that a long file operation took out of the library, removed from
// the list in groups: each removal copies the whole list, which the snapshot
// shown shares, and a large library rebuilds its index and snapshot in the
// background after it. Groups are at least 100 ms and ten times the last
// removal's cost apart, counting that rebuild (the last one's).
struct GroupedRemoval
{
    // Ids whose files have already moved but whose frames are still in the list; flush() empties
    // it.
    IdSet ids;
    // Restarted after a removal has finished, so the removal's own time does not count towards the
    // next gap.
    QElapsedTimer since;
    // Milliseconds the last removal took. It is 0 before the first one, which is then due after
    // 100 ms unless a rebuild time raises the limit.
    qint64 cost = 0;

    GroupedRemoval() { since.start(); }

    // Removes the gathered frames once their group is due; without
    // `rebuildMs`, now (the last group).
    template <typename Remove>
    void flush(Remove remove, std::optional<qint64> rebuildMs = std::nullopt)
    {
        // For example, a removal of 30 ms with a rebuild of 20 ms puts the next group at least 10
        // * (30 + 20) = 500 ms away, while 4 ms without a rebuild gives 40 and the floor of 100 ms
        // applies.
        if (ids.isEmpty() || (rebuildMs && since.elapsed() < std::max<qint64>(100, 10 * (cost + *rebuildMs))))
            return;
        QElapsedTimer took;
        took.start();
        remove(ids);
        // Cleared only after the call, because the callback reads this very set by reference.
        ids.clear();
        cost = took.elapsed();
        since.restart();
    }
};

} // namespace

// Forgets what was derived from the current frame list. The positions index into m_frames, so code
// that replaces the list without setFrames(), as applyDeletion() does, has to call this before
// anyone looks a frame up again.
void LibrarySession::dropLookups()
{
    m_framePositions.reset();
    m_copiesIndex.reset();
    dropFrameSummaries();
}

void LibrarySession::removeFrames(const IdSet &ids)
{
    // The kept frames are copied once into a list of their own (the shown
    // snapshot shares the current one); a long move repeats it every group.
    FrameList kept;
    reserveFrames(kept, m_frames.size());
    for (const model::FrameItem &frame : std::as_const(m_frames))
        if (!ids.contains(frame.id))
            kept.append(frame);
    // Equal sizes mean that none of the ids was in the list. The list then stays as it is, and no
    // change is announced or rebuilt.
    if (kept.size() != m_frames.size())
        setFrames(std::move(kept));
}

// --- moving ---

bool LibrarySession::canMove(const IdSet &ids, const QString &folderID) const
{
    if (m_fileOperationBusy || m_restoringConnections)
        return false;
    const auto target = std::ranges::find(std::as_const(m_folders), folderID, &model::LibraryFolder::id);
    if (target == m_folders.cend())
        return false;
    if (target->status.kind == model::FolderStatus::Kind::unavailable)
        return false;
    // Only a sample folder may lack a URL: moving samples rewrites folder ids and needs no path on
    // disk.
    if (!target->url && !target->isSample)
        return false;
    // Every frame has to qualify: none in the target already, all samples
    // for a sample folder and none for another, each original readable.
    const FrameSetSummary &items = frameSetSummary(ids);
    return items.complete() && !items.folders.contains(folderID) &&
           !(target->isSample ? items.anyOrdinary() : items.anySample()) && items.allReadable();
}

// Adds a frame to the counts with sign 1 and takes it out again with sign -1, so both directions
// pass through the same code and cannot drift apart.
void LibrarySession::countFrame(FrameSetSummary &summary, const model::FrameItem &frame, int sign) const
{
    summary.frames += sign;
    summary.samples += frame.isSample ? sign : 0;
    summary.warned += frame.metadataWarning ? sign : 0;
    summary.favorites += frame.isFavorite ? sign : 0;
    if (!canReadOriginal(frame)) {
        summary.unreadable += sign;
        summary.unreadableSamples += frame.isSample ? sign : 0;
    }
    // The lookup creates a missing entry as 0. An entry that falls back to 0 is removed, because
    // canMove() asks only whether the folder is a key, not how many frames it has.
    qsizetype &inFolder = summary.folders[frame.folderID];
    inFolder += sign;
    if (inFolder == 0)
        summary.folders.remove(frame.folderID);
}

// Counts the id in any case but the frame only when the list has it. Three ids of which two are
// listed give ids 3 and frames 2, which is how an unknown id shows in the summary.
void LibrarySession::countFrame(FrameSetSummary &summary, const QString &id, int sign) const
{
    summary.ids += sign;
    const QHash<QString, qsizetype> &positions = framePositions();
    if (const auto found = positions.constFind(id); found != positions.cend())
        countFrame(summary, m_frames.at(*found), sign);
}

LibrarySession::FrameSetSummary LibrarySession::summarize(const IdSet &ids) const
{
    FrameSetSummary summary;
    for (const QString &id : ids)
        countFrame(summary, id, 1);
    return summary;
}

// Keeps two results: one for the selection and one for the last other set asked about. The
// reference points into one of these slots, so use it before the next call with a different set
// and before the summaries are dropped.
const LibrarySession::FrameSetSummary &LibrarySession::frameSetSummary(const IdSet &ids) const
{
    // Equal sets that share their data compare at once.
    if (ids == m_selected) {
        if (!m_selectionSummary)
            m_selectionSummary = summarize(m_selected);
        return *m_selectionSummary;
    }
    // There is a single slot here, stored with its set. Asking in turn about two sets that are not
    // the selection therefore counts afresh each time.
    if (!m_idsSummary || m_idsSummary->first != ids)
        m_idsSummary.emplace(ids, summarize(ids));
    return m_idsSummary->second;
}

bool LibrarySession::canTrash(const IdSet &ids) const
{
    if (folderBlocksActions() || hasActiveWrites())
        return false;
    // Asks for readable originals among the ordinary frames only, unlike canMove(): runDeletion()
    // drops a sample from the list without needing a file.
    const FrameSetSummary &frames = frameSetSummary(ids);
    return frames.complete() && frames.ordinaryReadable();
}

bool LibrarySession::canAddFolder(const IdSet &ids) const
{
    if (folderBlocksActions() || hasActiveWrites())
        return false;
    const FrameSetSummary &frames = frameSetSummary(ids);
    return frames.complete() && frames.allReadable() && !frames.anySample();
}

// Has to run after m_selected has changed, since these caches describe the previous selection.
// m_idsSummary can stay, because it carries the set it belongs to.
void LibrarySession::selectionReplaced()
{
    m_selectionCache.reset();
    m_selectionSourceOpenable.reset();
    // A summary someone reads follows the selection; else it waits for a reader.
    if (m_selectionSummary)
        m_selectionSummary = summarize(m_selected);
}

// Needed also when the id sets stay the same: the counts include whether originals are readable,
// and that changes with the status of a folder.
void LibrarySession::dropFrameSummaries()
{
    m_idsSummary.reset();
    m_selectionSummary.reset();
    m_selectionSourceOpenable.reset();
}

// Returns true once the move has started, not when it has finished. For ordinary frames runMove()
// goes on afterwards and reports failures in a notice; for samples the move is complete on return.
bool LibrarySession::moveFrames(const IdSet &ids, const QString &folderID, platform::UndoManager *undoManager,
                                std::optional<UsageOrigin> usageOrigin)
{
    // 1.
    if (!canMove(ids, folderID))
        return false;
    // 2.
    FrameList items;
    for (const model::FrameItem &frame : std::as_const(m_frames))
        if (ids.contains(frame.id))
            items.append(frame);
    // A set of samples needs no barrier, receipts or undo action, so it leaves here before the
    // session is claimed.
    if (items.isEmpty() || std::ranges::all_of(items, &model::FrameItem::isSample))
        return moveSamples(ids, folderID);
    // 3.
    const auto target = std::ranges::find(std::as_const(m_folders), folderID, &model::LibraryFolder::id);
    if (target == m_folders.cend() || !target->url)
        return false;
    const QString destination = target->url->toLocalFile();
    // 4.
    if (!beginFileChanges())
        return false;
    // 5.
    FrameList moving;
    // Taken in list order rather than in the order of the id set. This is also the order of the
    // receipts, which undo walks backwards.
    for (const model::FrameItem &frame : std::as_const(m_frames))
        if (ids.contains(frame.id))
            moving.append(frame);
    // 6.
    std::optional<UsageOperation> operation;
    // A move that began elsewhere is recorded under the operation it came with. Otherwise a new
    // one is begun, or none without analytics.
    if (usageOrigin)
        operation = usageOrigin->operation;
    else if (m_analytics)
        operation = m_analytics->beginOperation(UsageEntry::appAction);
    // 7.
    runMove(std::move(moving), destination, folderID, undoManager, operation);
    return true;
}

// Below the threshold the rebuild counts as free, so that only the removal's own cost spaces the
// groups of GroupedRemoval.
qint64 LibrarySession::removalRebuildMs() const
{
    return m_frames.size() >= asynchronousRebuildThreshold ? m_lastBackgroundRebuildMs : 0;
}

// The arguments are taken by value because the coroutine outlives the call that started it. The
// session can be destroyed while it is suspended, so `self` is checked after an await before any
// member is used.
QCoro::Task<void> LibrarySession::runMove(FrameList moving, QString destination, QString folderID,
                                          QPointer<platform::UndoManager> manager,
                                          std::optional<UsageOperation> operation)
{
    QPointer<LibrarySession> self(this);
    // 1.
    co_await awaitFileBarrier();
    if (!self)
        co_return;
    // 2.
    auto receipts = std::make_shared<QList<storage::MoveReceipt>>();
    QStringList failures;
    // 3.
    GroupedRemoval removal;
    const auto remove = [this](const IdSet &ids) { removeFrames(ids); };
    for (const model::FrameItem &frame : std::as_const(moving)) {
        // Looked up again for each frame, because the folder list can change while an earlier move
        // is awaited.
        const auto source = std::ranges::find(std::as_const(m_folders), frame.folderID, &model::LibraryFolder::id);
        if (source == m_folders.cend() || !source->url) {
            failures << unavailableLine(fileName(frame));
            continue;
        }
        const QString from = source->url->toLocalFile();
        try {
            storage::MoveReceipt receipt =
                co_await m_fileOperations->movePortable(frame, from, destination, folderID, std::nullopt, std::nullopt);
            if (!self)
                co_return;
            receipts->append(std::move(receipt));
            // The file has moved by now, but its frame stays in the list until the group is due.
            removal.ids.insert(frame.id);
            removal.flush(remove, removalRebuildMs());
            // The selection lets go of the frame at once, even when its removal from the list is
            // still waiting.
            if (m_selected.contains(frame.id))
                applySelectionDelta({}, {frame.id});
        } catch (...) {
            if (!self)
                co_return;
            failures << fileName(frame) + QStringLiteral(": ") + storage::describeFailure(std::current_exception());
        }
    }
    // Removes what is left without regard to the time, before endFileChanges() starts refreshing
    // the folders.
    removal.flush(remove);
    // 4.
    if (!receipts->isEmpty() && manager) {
        QPointer<platform::UndoManager> undoManager = manager;
        // The action shares ownership of the receipts and so keeps them after this coroutine has
        // ended. Its result tells the manager whether the undo was taken up: false leaves the
        // action on the stack.
        manager->registerUndo(this, [self, receipts, undoManager]() -> bool {
            if (!self)
                return true;
            // Refused while another file operation runs: the action stays
            // on the undo stack, so that a later Undo can try again.
            if (!self->beginFileChanges()) {
                self->setNotice(QStringLiteral("Wait for the current file operation before undoing a move."));
                return false;
            }
            // The undo run works on a copy, so the list held by the action stays as it was.
            self->runUndoMove(std::make_shared<QList<storage::MoveReceipt>>(*receipts));
            return true;
        });
        manager->setActionName(QStringLiteral("Move Frames"));
    }
    // 5.
    if (!failures.isEmpty())
        setNotice(failures.join(QLatin1Char('\n')));
    // 6.
    if (m_analytics) {
        // Five moved and none failed is "succeeded", three moved and two failed is "partial", and
        // none moved with two failed is "failed".
        const qsizetype succeeded = receipts->size();
        const qsizetype failed = failures.size();
        const QString outcome = failed == 0 ? QStringLiteral("succeeded")
                                : succeeded > 0 ? QStringLiteral("partial")
                                                : QStringLiteral("failed");
        m_analytics->record(UsageEvent::framesMoved(outcome, succeeded, failed,
                                                    failed == 0 ? QStringLiteral("none") : QStringLiteral("storageError")),
                            operation);
    }
    // 7.-8.
    endFileChanges();
    // Moved frames have only left the list so far. The folder refreshes that endFileChanges() has
    // just started index them at their new place.
    reconcileFocus();
    Q_EMIT folderWorkEnded();
}

// Moves the files back, newest receipt first, to the relative path they came from. The caller must
// already have claimed the session with beginFileChanges(); this coroutine releases it at the end.
QCoro::Task<void> LibrarySession::runUndoMove(std::shared_ptr<QList<storage::MoveReceipt>> receipts)
{
    QPointer<LibrarySession> self(this);
    co_await awaitFileBarrier();
    if (!self)
        co_return;
    // Both roots are compared with links resolved, off the main thread.
    QStringList roots;
    for (const model::LibraryFolder &folder : std::as_const(m_folders))
        if (folder.url)
            roots << folder.url->toLocalFile();
    for (const storage::MoveReceipt &receipt : std::as_const(*receipts))
        roots << receipt.originalRoot << receipt.destinationRoot;
    // The worker gets its own copy of the root paths and reads nothing from the session, which
    // stays with the main thread.
    QFuture<QHash<QString, QString>> resolving = QtConcurrent::run([roots] {
        QHash<QString, QString> resolved;
        for (const QString &root : roots)
            resolved.insert(root, storage::FileOperations::resolvedPath(root));
        return resolved;
    });
    const QHash<QString, QString> resolved = co_await resolving;
    if (!self)
        co_return;
    QStringList failures;
    GroupedRemoval removal;
    const auto remove = [this](const IdSet &ids) { removeFrames(ids); };
    // The connected roots and the frames by place are looked up, not scanned
    // for each receipt; both are read again when folders or frames change.
    std::optional<FolderList> rootsOf;
    QSet<QString> connectedRoots;
    qint64 placesRevision = -1;
    FrameList placed;
    QHash<std::pair<QString, QString>, qsizetype> places;
    for (qsizetype i = receipts->size() - 1; i >= 0; --i) {
        const storage::MoveReceipt &receipt = receipts->at(i);
        if (!rootsOf || *rootsOf != m_folders) {
            connectedRoots.clear();
            for (const model::LibraryFolder &folder : std::as_const(m_folders))
                if (folder.url)
                    connectedRoots.insert(resolved.value(folder.url->toLocalFile()));
            rootsOf = m_folders;
        }
        const auto connected = [&](const QString &root) { return connectedRoots.contains(resolved.value(root)); };
        // Both ends have to be connected: the file leaves the destination root and returns to the
        // original one.
        if (!connected(receipt.originalRoot) || !connected(receipt.destinationRoot)) {
            failures << unavailableLine(receipt.destinationName);
            continue;
        }
        const model::Url movedURL = model::Url::fromLocalFile(receipt.destinationRoot + QLatin1Char('/') + receipt.destinationName);
        // Starts from the frame as it was when moved, put at its present place. This is what gets
        // moved back when the list has no frame there.
        model::FrameItem current = receipt.frame;
        current.folderID = receipt.destinationFolderID;
        current.url = movedURL;
        if (placesRevision != m_dataRevision) {
            // The first frame of each URL and folder.
            placed = m_frames;
            // `placed` keeps the very list that the positions point into, also when m_frames is
            // replaced during an await.
            places.clear();
            places.reserve(placed.size());
            // Walking backwards lets the first frame win, because insert() overwrites: with the
            // same key at positions 9 and 4, 9 goes in first and 4 replaces it.
            for (qsizetype p = placed.size() - 1; p >= 0; --p)
                places.insert({placed.at(p).url.text(), placed.at(p).folderID}, p);
            placesRevision = m_dataRevision;
        }
        // A listed frame is preferred over the one in the receipt, since it holds the present
        // values and the id under which it must leave the list.
        if (const auto found = places.constFind({movedURL.text(), receipt.destinationFolderID}); found != places.cend())
            current = placed.at(*found);
        try {
            co_await m_fileOperations->movePortable(current, receipt.destinationRoot, receipt.originalRoot,
                                                    receipt.frame.folderID, receipt.originalRelativePath,
                                                    receipt.digest);
            if (!self)
                co_return;
            removal.ids.insert(current.id);
            removal.flush(remove, removalRebuildMs());
        } catch (...) {
            if (!self)
                co_return;
            failures << receipt.destinationName + QStringLiteral(": ") +
                            storage::describeFailure(std::current_exception());
        }
    }
    removal.flush(remove);
    if (!failures.isEmpty())
        setNotice(failures.join(QLatin1Char('\n')));
    endFileChanges();
    reconcileFocus();
    Q_EMIT folderWorkEnded();
}

// Rewrites the folder id of the samples in a copy of the list; no file is touched. It is all or
// nothing: one frame that is not a sample, or is in the target already, refuses the whole set.
bool LibrarySession::moveSamples(const IdSet &ids, const QString &folderID)
{
    FrameList items;
    for (const model::FrameItem &frame : std::as_const(m_frames))
        if (ids.contains(frame.id))
            items.append(frame);
    if (items.isEmpty())
        return false;
    if (!std::ranges::all_of(items, [&](const model::FrameItem &item) {
            return item.isSample && item.folderID != folderID;
        }))
        return false;
    const auto target = std::ranges::find(std::as_const(m_folders), folderID, &model::LibraryFolder::id);
    if (target == m_folders.cend() || !target->isSample)
        return false;
    FrameList frames = m_frames;
    for (model::FrameItem &frame : frames)
        if (ids.contains(frame.id))
            frame.folderID = folderID;
    setFrames(frames);
    // Clears the whole selection, not just the samples that moved.
    setSelected({});
    return true;
}

// --- copying ---

void LibrarySession::copyFrames(const std::optional<IdSet> &requested)
{
    const IdSet ids = requested ? *requested : actionIDs();
    FrameList items;
    for (const model::FrameItem &frame : std::as_const(m_frames))
        if (ids.contains(frame.id))
            items.append(frame);
    // One id without a frame refuses the whole copy, so the clipboard is not handed a part of what
    // was asked for.
    if (ids.isEmpty() || items.size() < ids.size())
        return;
    if (!std::ranges::all_of(items, [&](const model::FrameItem &item) { return canReadOriginal(item); }))
        return;
    std::optional<UsageOperation> operation;
    // With a sample in the set no operation is begun. The events below are still recorded, with an
    // empty operation.
    if (m_analytics && std::ranges::none_of(items, &model::FrameItem::isSample))
        operation = m_analytics->beginOperation(UsageEntry::appAction);
    const qint64 count = items.size();
    if (m_analytics)
        m_analytics->record(UsageEvent::frameReuse(QStringLiteral("copy"), QStringLiteral("initiated"), count,
                                                   QStringLiteral("none")),
                            operation);
    QList<QUrl> urls;
    for (const model::FrameItem &item : std::as_const(items))
        urls.append(QUrl::fromLocalFile(item.url.toLocalFile()));
    // A writer set on the session replaces the desktop clipboard. It gets plain file URLs, while
    // the desktop one builds its payload from the frames.
    const bool accepted = m_writeClipboard ? m_writeClipboard(urls) : writeDesktopClipboard(items);
    if (m_analytics)
        m_analytics->record(accepted ? UsageEvent::frameReuse(QStringLiteral("copy"), QStringLiteral("handedOff"),
                                                              count, QStringLiteral("none"))
                                     : UsageEvent::frameReuse(QStringLiteral("copy"), QStringLiteral("failed"), count,
                                                              QStringLiteral("unknown")),
                            operation);
}

// --- deleting ---

void LibrarySession::requestDelete(const std::optional<IdSet> &requested)
{
    const IdSet ids = requested ? *requested : actionIDs();
    if (ids.isEmpty())
        return;
    const qsizetype known =
        std::ranges::count_if(std::as_const(m_frames), [&](const model::FrameItem &frame) { return ids.contains(frame.id); });
    if (known < ids.size())
        return;
    if (hasActiveWrites()) {
        setNotice(QStringLiteral("Wait for the current library operation to finish."));
        return;
    }
    // Only stores the set and asks the user. confirmDelete() reads m_deleteIDs later and checks it
    // against the list again.
    setDeleteIDs(ids);
    setShowDeleteConfirmation(true);
}

void LibrarySession::confirmDelete()
{
    // 1. The user confirmed: a refusal now is said, and the request dropped.
    if (hasActiveWrites()) {
        setNotice(QStringLiteral("Wait for the current library operation to finish."));
        setDeleteIDs({});
        return;
    }
    // 2.
    FrameList items;
    for (const model::FrameItem &frame : std::as_const(m_frames))
        if (m_deleteIDs.contains(frame.id))
            items.append(frame);
    if (items.isEmpty()) {
        setDeleteIDs({});
        return;
    }
    // 3.
    QStringList orderedIDs;
    // The order shown now, before anything is removed. applyDeletion() needs it to find the
    // neighbour of a frame that is gone.
    for (const model::FrameItem &frame : m_snapshot.navigation())
        orderedIDs << frame.id;
    // 4.
    if (std::ranges::all_of(items, &model::FrameItem::isSample)) {
        removeSamples();
        return;
    }
    // 5.
    if (!beginFileChanges())
        return;
    setDeleteIDs({});
    runDeletion(std::move(items), std::move(orderedIDs));
}

// Trashes the files one by one but changes the list once, at the end. A frame whose file could not
// be trashed is not in `removed` and so stays in the library.
QCoro::Task<void> LibrarySession::runDeletion(FrameList items, QStringList orderedIDs)
{
    QPointer<LibrarySession> self(this);
    co_await awaitFileBarrier();
    if (!self)
        co_return;
    IdSet removed;
    QStringList failures;
    for (const model::FrameItem &item : std::as_const(items)) {
        if (item.isSample) {
            // A sample in a mixed set has no file to trash; it only leaves the list with the
            // others.
            removed.insert(item.id);
            continue;
        }
        const auto folder = std::ranges::find(std::as_const(m_folders), item.folderID, &model::LibraryFolder::id);
        if (folder == m_folders.cend() || !folder->url) {
            failures << unavailableLine(fileName(item));
            continue;
        }
        const QString root = folder->url->toLocalFile();
        try {
            // Awaited inside the try, so that a state store that cannot be prepared is reported
            // against this frame and its file is left alone.
            co_await m_fileOperations->stateStore().prepare();
            co_await m_fileOperations->trashPortable(item, root);
            if (!self)
                co_return;
            removed.insert(item.id);
        } catch (...) {
            if (!self)
                co_return;
            failures << fileName(item) + QStringLiteral(": ") + storage::describeFailure(std::current_exception());
        }
    }
    applyDeletion(removed, orderedIDs);
    if (!failures.isEmpty())
        setNotice(failures.join(QLatin1Char('\n')));
    endFileChanges();
    reconcileFocus();
    Q_EMIT folderWorkEnded();
}

// Gathers the ids first, because setDeleteIDs({}) empties the set the loop reads. No barrier is
// needed, as no file is involved.
void LibrarySession::removeSamples()
{
    IdSet samples;
    for (const model::FrameItem &frame : std::as_const(m_frames))
        if (m_deleteIDs.contains(frame.id) && frame.isSample)
            samples.insert(frame.id);
    setDeleteIDs({});
    QStringList orderedIDs;
    for (const model::FrameItem &frame : m_snapshot.navigation())
        orderedIDs << frame.id;
    applyDeletion(samples, orderedIDs);
}

// Leads preview, focus, selection and anchor away from the removed frames before the list itself
// changes, so that none of them names a frame that is no longer there. `order` is the order shown
// before the deletion.
void LibrarySession::applyDeletion(const IdSet &removed, const QStringList &order)
{
    if (removed.isEmpty())
        return;
    // Kept because m_focusedID is overwritten below, while the selection step still asks whether
    // the old focus was deleted.
    const OptionalText oldFocus = m_focusedID;
    IdSet survivors;
    for (const model::FrameItem &frame : std::as_const(m_frames))
        if (!removed.contains(frame.id))
            survivors.insert(frame.id);
    // The next surviving frame, or else the nearest one before. In the order A B C D, deleting B
    // and C with B focused gives D; deleting C and D with C focused gives B. An id outside the
    // order gives nothing.
    const auto successor = [&](const QString &id) -> OptionalText {
        const qsizetype position = order.indexOf(id);
        if (position < 0)
            return std::nullopt;
        for (qsizetype i = position + 1; i < order.size(); ++i)
            if (survivors.contains(order[i]))
                return order[i];
        for (qsizetype i = position - 1; i >= 0; --i)
            if (survivors.contains(order[i]))
                return order[i];
        return std::nullopt;
    };
    if (m_previewID && removed.contains(*m_previewID)) {
        setPreviewID(successor(*m_previewID));
        setPreviewReturnRequested(false);
        setPreviewReturnReady(false);
        setPreviewHandoffID(std::nullopt);
        setImageZoom(0);
        if (!m_previewID)
            setPreviewPresentation(0);
    }
    if (m_focusedID && removed.contains(*m_focusedID))
        setFocusedID(successor(*m_focusedID));
    setSelected(m_selected - removed);
    // Selects the new focus only when the deletion emptied the selection and took the focused
    // frame. A selection that still has frames is left as it is.
    if (m_selected.isEmpty() && oldFocus && removed.contains(*oldFocus) && m_focusedID)
        setSelected({*m_focusedID});
    // Runs after the focus has moved, so the anchor gets the new focus, which may be none.
    if (m_anchorID && removed.contains(*m_anchorID))
        setAnchorID(m_focusedID);
    setDeletedFrameIDs(removed);
    // Raised after the ids are set, so that whoever reacts to the revision finds the matching ids.
    setDeletionRevision(m_deletionRevision + 1);
    FrameList frames = m_frames;
    frames.removeIf([&](const model::FrameItem &frame) { return removed.contains(frame.id); });
    // Assigned directly instead of through setFrames(), which is why the lookups, the signal and
    // the snapshot are seen to by hand below.
    m_frames = std::move(frames);
    dropLookups();
    Q_EMIT framesChanged();
    invalidateSnapshot(true, false);
}

} // namespace library
