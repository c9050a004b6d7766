/*
 * Changes favorite flags on screen first and in the personal store afterwards. setFavorite lays
 * pending edits over the stored records and queues a coroutine that writes them, reloads the store
 * and registers an undo. Writes and undos share one chain: each takes the current m_favoriteTail
 * as its predecessor, becomes the new tail and starts its work only when the predecessor has
 * finished. applyResolvedFavorites merges pending edits and stored records into the frames, and
 * runs after every successful reload.
 */
#include "app/library/LibrarySession.h"
#include "app/library/FavoriteStep.h"

#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/NotificationCenter.h"
#include "platform/UndoManager.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <vector>

namespace library {

struct LibrarySession::FavoriteUndoTicket
{
    // Where the change was written: undo goes back to the same store.
    storage::PersonalStateStore *store = nullptr;
    // Empty in the inverse ticket of an undo until that undo has written something.
    std::optional<storage::FavoriteUndo> operation;
    // The step to wait for before reading operation; null when the ticket was made after its write
    // had ended.
    std::shared_ptr<FavoriteStep> ready;
};

namespace {

QCoro::Task<void> awaitStep(std::shared_ptr<FavoriteStep> step)
{
    // A finished step must be passed over, because its signal has already gone out and waiting for
    // it again would not end. The shared pointer in this frame keeps the step alive during the
    // wait.
    if (step && !step->done)
        co_await qCoro(step.get(), &FavoriteStep::finished);
}

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

FrameList LibrarySession::framesWithIDs(const IdSet &ids) const
{
    // By position, not by a scan of every frame; in frames order.
    const QHash<QString, qsizetype> &positions = framePositions();
    std::vector<qsizetype> found;
    found.reserve(size_t(ids.size()));
    for (const QString &id : ids)
        if (const auto position = positions.constFind(id); position != positions.cend())
            found.push_back(*position);
    // The set yields its ids in no useful order: positions found as 7, 2, 5 become 2, 5, 7. Ids
    // without a frame were dropped above.
    std::ranges::sort(found);
    FrameList matched;
    matched.reserve(qsizetype(found.size()));
    for (const qsizetype position : found)
        matched.append(m_frames.at(position));
    return matched;
}

// The favourite rule: no write or restore under way, the personal store
// readable, every frame known and none with a metadata warning.
bool LibrarySession::canFavoriteSelection()
{
    if (m_fileOperationBusy || m_restoringConnections || m_personalStateError)
        return false;
    return actionFramesSummary().warned == 0;
}

bool LibrarySession::canFavorite(const IdSet &ids)
{
    if (m_fileOperationBusy || m_restoringConnections || m_personalStateError)
        return false;
    const FrameSetSummary &frames = frameSetSummary(ids);
    return frames.complete() && frames.warned == 0;
}

void LibrarySession::favorite(const IdSet &ids, platform::UndoManager *undoManager)
{
    const FrameSetSummary &matched = frameSetSummary(ids);
    // A mixed selection becomes all favorite, and only a selection that is already all favorite is
    // cleared. With two of three frames marked, the value is true.
    setFavorite(!matched.allFavorite() && matched.any(), ids, undoManager);
}

void LibrarySession::setFavorite(bool value, const IdSet &ids, platform::UndoManager *undoManager)
{
    if (m_fileOperationBusy || m_restoringConnections) {
        setNotice(QStringLiteral("Wait for the current library operation to finish."));
        return;
    }
    if (m_personalStateError) {
        setNotice(m_personalStateError);
        return;
    }
    const FrameList matched = framesWithIDs(ids);
    if (std::ranges::any_of(matched, [](const model::FrameItem &frame) { return frame.metadataWarning.has_value(); })) {
        setNotice(QStringLiteral("Migrate these frames before changing their library state."));
        return;
    }
    QMap<QString, bool> edits;
    // Frames that share a key collapse into one edit.
    for (const model::FrameItem &frame : matched)
        edits.insert(frameFavoriteKey(frame), value);
    if (edits.isEmpty())
        return;
    std::optional<UsageOperation> operation;
    if (m_analytics && std::ranges::none_of(matched, [](const model::FrameItem &frame) { return frame.isSample; }))
        operation = m_analytics->beginOperation(UsageEntry::appAction);

    // The revision marks who owns a pending edit. A later change to the same key overwrites the
    // entry with its own revision, which runFavoriteWrite checks before removing it.
    const QUuid revision = QUuid::createUuid();
    for (auto it = edits.cbegin(); it != edits.cend(); ++it)
        m_favoriteEdits.insert(it.key(), FavoriteEdit{value, revision});
    applyResolvedFavorites();

    auto step = std::make_shared<FavoriteStep>();
    // The old tail has to be read before it is replaced, or the new step would wait for itself.
    auto previous = m_favoriteTail;
    m_pendingFavorites.insert(revision);
    m_favoriteTail = step;
    runFavoriteWrite(step, previous, revision, edits, undoManager, value, operation);
}

QCoro::Task<void> LibrarySession::runFavoriteWrite(std::shared_ptr<FavoriteStep> step,
                                                   std::shared_ptr<FavoriteStep> previous, QUuid revision,
                                                   QMap<QString, bool> edits, QPointer<platform::UndoManager> manager,
                                                   bool value, std::optional<UsageOperation> operation)
{
    // The session may be destroyed at any suspension below, so it is checked again after each one.
    // The store is picked before the first wait, so the write goes to the store that was current
    // when the edit was made.
    QPointer<LibrarySession> session(this);
    storage::PersonalStateStore *store = m_personalState;
    co_await awaitStep(previous);
    std::optional<storage::FavoriteMutation> mutation;
    QString failure;
    if (session) {
        try {
            mutation = co_await store->setFavorites(edits);
        } catch (const std::exception &error) {
            failure = errorText(error);
        }
    }
    if (session) {
        // Edits are dropped before the reload so that the stored records show through. If a key
        // was set to true here and to false by a newer call still in the queue, the revisions
        // differ and the newer false stays on screen.
        for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
            const auto edit = session->m_favoriteEdits.constFind(it.key());
            if (edit != session->m_favoriteEdits.cend() && edit->revision == revision)
                session->m_favoriteEdits.remove(it.key());
        }
        if (mutation) {
            co_await session->reloadPersonalState();
            if (session) {
                auto ticket = std::make_shared<FavoriteUndoTicket>();
                ticket->store = store;
                ticket->operation = mutation->undo;
                session->registerFavoriteUndoTicket(ticket, manager.data());
                qint64 changed = 0;
                for (const storage::FavoriteRecord &record : mutation->records) {
                    // Only real changes are counted: a record with no earlier entry or a different
                    // earlier value. Three records, one of which already had the value, give 2.
                    const auto before = mutation->undo.previous.constFind(record.key);
                    changed += (before == mutation->undo.previous.cend() || *before != record.value) ? 1 : 0;
                }
                if (changed > 0 && session->m_analytics)
                    session->m_analytics->record(UsageEvent::favoriteChanged(value, changed), operation);
            }
        } else {
            // The stored error makes setFavorite refuse further edits until a reload succeeds.
            // With the pending edits gone, reapplying puts the frames back to the last known
            // records.
            session->setPersonalStateError(failure);
            session->setNotice(failure);
            session->applyResolvedFavorites();
        }
        if (session)
            session->m_pendingFavorites.remove(revision);
    }
    // Reached on failure and after the session is gone as well; otherwise every later step in the
    // chain would wait forever.
    step->finish();
}

void LibrarySession::registerFavoriteUndoTicket(std::shared_ptr<FavoriteUndoTicket> ticket,
                                                platform::UndoManager *manager)
{
    if (!manager)
        return;
    QPointer<platform::UndoManager> guarded(manager);
    // The manager is held weakly because the handler it stores would otherwise carry a plain
    // pointer to it.
    manager->registerUndo(this, [this, ticket, guarded] {
        undoFavorite(ticket, guarded.data());
        return true;
    });
    manager->setActionName(QStringLiteral("Favorite"));
}

void LibrarySession::undoFavorite(std::shared_ptr<FavoriteUndoTicket> ticket, platform::UndoManager *manager)
{
    const QUuid revision = QUuid::createUuid();
    auto inverse = std::make_shared<FavoriteUndoTicket>();
    inverse->store = ticket->store;
    auto step = std::make_shared<FavoriteStep>();
    auto previous = m_favoriteTail;
    inverse->ready = step;
    // The inverse is registered while the undo handler is still running, before there is anything
    // to put in it. Its ready step makes a later redo wait until the operation has been filled in.
    registerFavoriteUndoTicket(inverse, manager);
    m_pendingFavorites.insert(revision);
    m_favoriteTail = step;
    runFavoriteUndo(step, previous, ticket, revision, inverse);
}

QCoro::Task<void> LibrarySession::runFavoriteUndo(std::shared_ptr<FavoriteStep> step,
                                                  std::shared_ptr<FavoriteStep> previous,
                                                  std::shared_ptr<FavoriteUndoTicket> ticket, QUuid revision,
                                                  std::shared_ptr<FavoriteUndoTicket> inverse)
{
    QPointer<LibrarySession> session(this);
    storage::PersonalStateStore *store = ticket->store ? ticket->store : m_personalState;
    co_await awaitStep(previous);
    co_await awaitStep(ticket->ready);
    // An empty operation means the undo this ticket reverses wrote nothing, so there is nothing to
    // put back.
    if (session && ticket->operation) {
        const storage::FavoriteUndo operation = *ticket->operation;
        std::optional<storage::FavoriteMutation> mutation;
        QString failure;
        try {
            // The applied values go along with the previous ones, and the result counts in skipped
            // the newer edits that were kept. No pending edit is laid over the frames here, so
            // they change only with the reload below.
            mutation = co_await store->setFavorites(operation.previous, operation.applied, operation.scope);
        } catch (const std::exception &error) {
            failure = errorText(error);
        }
        if (session && mutation) {
            co_await session->reloadPersonalState();
            if (session && mutation->skipped > 0)
                session->setNotice(mutation->skipped == 1
                                       ? QStringLiteral("1 newer favorite edit was kept. Undo did not replace it.")
                                       : QString::number(mutation->skipped) +
                                             QStringLiteral(" newer favorite edits were kept. Undo did not replace them."));
            if (!mutation->records.isEmpty())
                inverse->operation = mutation->undo;
        } else if (session) {
            // Unlike a failed write, a failed undo only shows a notice and leaves favorites
            // editable.
            session->setNotice(failure);
        }
    }
    if (session)
        session->m_pendingFavorites.remove(revision);
    // Must come after inverse->operation is set, since a redo waiting on this step reads it next.
    step->finish();
}

void LibrarySession::applyResolvedFavorites()
{
    // A pending edit wins over a stored record, and a record over the sample's own flag; other
    // frames default to false. An edit of true over a record of false gives true.
    const auto flagOf = [this](const model::FrameItem &frame) {
        const QString key = frameFavoriteKey(frame);
        if (const auto edit = m_favoriteEdits.constFind(key); edit != m_favoriteEdits.cend())
            return edit->value;
        if (const auto record = m_resolvedFavorites.constFind(key); record != m_resolvedFavorites.cend())
            return record->value;
        return frame.isSample ? frame.isFavorite : false;
    };
    // The frames are copied only when a flag changes.
    qsizetype first = 0;
    // Finds the first frame whose flag is out of date. If none is, setFrames is not called at all.
    while (first < m_frames.size() && m_frames.at(first).isFavorite == flagOf(m_frames.at(first)))
        ++first;
    if (first == m_frames.size())
        return;
    FrameList frames = m_frames;
    for (qsizetype i = first; i < frames.size(); ++i) {
        const bool flag = flagOf(std::as_const(frames).at(i));
        if (std::as_const(frames).at(i).isFavorite != flag)
            frames[i].isFavorite = flag;
    }
    setFrames(frames);
}

QCoro::Task<void> LibrarySession::reloadPersonalState()
{
    QPointer<LibrarySession> session(this);
    storage::PersonalStateStore *store = m_personalState;
    const quint64 errorsBefore = m_personalStateErrorsSet;
    std::optional<storage::PersonalSnapshot> snapshot;
    QString failure;
    try {
        snapshot = co_await store->snapshot(std::nullopt);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // A read of the store the session has left behind counts for nothing.
    if (!session || store != session->m_personalState)
        co_return;
    if (!snapshot) {
        session->setPersonalStateError(failure);
        session->setNotice(failure);
        co_return;
    }
    // Clearing first drops records that the new snapshot no longer has. A failed read returns
    // above and keeps the old ones.
    session->m_resolvedFavorites.clear();
    for (auto it = snapshot->favorites.cbegin(); it != snapshot->favorites.cend(); ++it)
        session->m_resolvedFavorites.insert(it.key(), it.value());
    // A write that failed while this read was in flight keeps its error.
    if (session->m_personalStateErrorsSet == errorsBefore)
        session->setPersonalStateError(std::nullopt);
    session->applyResolvedFavorites();
}

void LibrarySession::observePersonalState()
{
    // The connection ends with the session; a reload in flight then finds it gone.
    platform::NotificationCenter::defaultCenter().observe(storage::PersonalStateStore::changed, this,
                                                          [this](const platform::Notification &) {
                                                              reloadPersonalState();
                                                          });
    // The first load starts after the observer is in place, so a change posted during it triggers
    // another reload.
    reloadPersonalState();
}

QCoro::Task<void> LibrarySession::waitForFavoriteWrites()
{
    // Each step waits for the one before, so the tail covers every write and undo queued so far,
    // but none queued later.
    co_await awaitStep(m_favoriteTail);
}

} // namespace library

