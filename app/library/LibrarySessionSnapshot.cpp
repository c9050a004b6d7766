#include "app/library/CanonicalOrder.h"
#include "app/library/FrameListMemory.h"
#include "app/library/LibrarySession.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <deque>

using namespace std::chrono_literals;

namespace library {

namespace {

struct BuildResult
{
    std::shared_ptr<const model::LibraryIndex> index;
    model::LibrarySnapshot snapshot;
};

// The frames the window shows and counts: none of a folder that is
// unavailable. The session keeps them for the folder's return; a rebuild
// forgets them.
FrameList reachableFrames(const FrameList &frames, const FolderList &folders)
{
    QSet<QString> unavailable;
    for (const model::LibraryFolder &folder : folders)
        if (folder.status.kind == model::FolderStatus::Kind::unavailable)
            unavailable.insert(folder.id);
    if (unavailable.isEmpty())
        return frames;
    FrameList reachable;
    reachable.reserve(frames.size());
    for (const model::FrameItem &frame : frames)
        if (!unavailable.contains(frame.folderID))
            reachable.append(frame);
    return reachable;
}

// The index (the cached one when given) and the snapshot for one request.
// Throws model::BuildCancelled.
BuildResult buildSnapshot(const FrameList &frames, const FolderList &folders,
                          std::shared_ptr<const model::LibraryIndex> cachedIndex,
                          const OptionalDestination &destination, const model::LibraryFilters &filters,
                          model::FrameSort sort, const QString &query, const model::LibrarySnapshot &previous,
                          std::stop_token stop)
{
    std::shared_ptr<const model::LibraryIndex> index = cachedIndex
        ? std::move(cachedIndex)
        : std::make_shared<const model::LibraryIndex>(reachableFrames(frames, folders), folders, stop);
    model::LibrarySnapshot snapshot =
        model::LibrarySnapshot::build(*index, destination, filters, sort, query, previous, stop);
    return {std::move(index), std::move(snapshot)};
}

QString favoriteKey(const model::FrameItem &frame)
{
    if (frame.provenance)
        return frame.provenance->captureID;
    return QStringLiteral("local:") + frame.id;
}

// UTF-16 texts by code point, as their UTF-8 bytes compare: unit order
// differs only where a surrogate meets a unit at or above U+E000.
bool lessByCodePoint(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    const char16_t *x = a.utf16();
    const char16_t *y = b.utf16();
    for (qsizetype i = 0; i < common; ++i) {
        char16_t p = x[i];
        char16_t q = y[i];
        if (p == q)
            continue;
        if (p >= 0xD800 && q >= 0xD800) {
            p = p >= 0xE000 ? char16_t(p - 0x800) : char16_t(p + 0x2000);
            q = q >= 0xE000 ? char16_t(q - 0x800) : char16_t(q + 0x2000);
        }
        return p < q;
    }
    return a.size() < b.size();
}

// Below U+0300 no character changes under NFC or composes with another.
bool composedAsIs(QStringView text)
{
    return std::ranges::all_of(text, [](QChar c) { return c.unicode() < 0x300; });
}

} // namespace

std::optional<std::vector<qsizetype>> canonicalFrameOrder(const FrameList &frames, std::stop_token stop)
{
    // Sorted by date and position first: a strict order, so the plain sort
    // keeps frames of one date in list order. Only runs of frames that share
    // a date are then ordered by id, and only their ids are read.
    struct Key
    {
        model::Date added;
        qsizetype position;
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(frames.size()));
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if ((i & 255) == 0 && stop.stop_requested())
            throw model::BuildCancelled();
        keys.push_back({frames.at(i).added, i});
    }
    std::ranges::sort(keys, [](const Key &a, const Key &b) {
        if (a.added != b.added)
            return a.added < b.added;
        return a.position < b.position;
    });
    // The ids as compared: in place, or their composed form kept aside.
    std::deque<QString> composed;
    const auto comparedID = [&](qsizetype position) -> QStringView {
        const QString &id = frames.at(position).id;
        if (composedAsIs(id))
            return id;
        composed.push_back(id.normalized(QString::NormalizationForm_C));
        return composed.back();
    };
    for (auto run = keys.begin(); run != keys.end();) {
        const auto end = std::find_if(run + 1, keys.end(), [&](const Key &key) { return key.added != run->added; });
        if (end - run > 1) {
            std::vector<std::pair<QStringView, qsizetype>> ids;
            ids.reserve(std::size_t(end - run));
            for (auto key = run; key != end; ++key)
                ids.emplace_back(comparedID(key->position), key->position);
            std::ranges::stable_sort(ids, [](const auto &a, const auto &b) { return lessByCodePoint(a.first, b.first); });
            for (const auto &[id, position] : ids)
                (run++)->position = position;
        }
        run = end;
    }
    qsizetype expected = 0;
    if (std::ranges::all_of(keys, [&expected](const Key &key) { return key.position == expected++; }))
        return std::nullopt;
    std::vector<qsizetype> order;
    order.reserve(keys.size());
    for (const Key &key : keys)
        order.push_back(key.position);
    return order;
}

namespace {

// The frames in the canonical order; nothing when they already are in it.
// Only positions are sorted; each frame is copied once, into the sorted list.
std::optional<FrameList> sortedCanonically(const FrameList &frames, std::stop_token stop)
{
    const std::optional<std::vector<qsizetype>> order = canonicalFrameOrder(frames, stop);
    if (!order)
        return std::nullopt;
    FrameList sorted;
    reserveFrames(sorted, frames.size());
    for (const qsizetype position : *order)
        sorted.append(frames.at(position));
    return sorted;
}

} // namespace

QString frameFavoriteKey(const model::FrameItem &frame)
{
    return favoriteKey(frame);
}

void LibrarySession::invalidateSnapshot(bool dataChanged, bool search)
{
    if (dataChanged)
        ++m_dataRevision;
    if (!m_initialized)
        return;
    const qint64 request = ++m_requestRevision;
    if (m_snapshotStop)
        m_snapshotStop->request_stop();
    m_snapshotStop.reset();

    std::shared_ptr<const model::LibraryIndex> cachedIndex;
    if (m_indexRevision == m_dataRevision)
        cachedIndex = m_libraryIndex;

    if (m_frames.size() < asynchronousRebuildThreshold) {
        try {
            BuildResult result = buildSnapshot(m_frames, m_folders, cachedIndex, m_destination, m_filters, m_sort,
                                               m_query, m_snapshot, {});
            m_libraryIndex = std::move(result.index);
            m_indexRevision = m_dataRevision;
            setSnapshot(std::move(result.snapshot));
            m_selectionCache.reset();
        } catch (const model::BuildCancelled &) {
        }
        const bool wasPending = m_snapshotPending;
        setSnapshotPending(false);
        if (wasPending)
            Q_EMIT backgroundRebuildEnded();
        return;
    }

    setSnapshotPending(true);
    auto stop = std::make_shared<std::stop_source>();
    m_snapshotStop = stop;
    rebuildInBackground(request, search, stop, m_frames, m_folders, std::move(cachedIndex), m_destination, m_filters,
                        m_sort, m_query, m_snapshot, m_dataRevision);
}

QCoro::Task<void> LibrarySession::rebuildInBackground(qint64 request, bool search,
                                                      std::shared_ptr<std::stop_source> stop, FrameList frames,
                                                      FolderList folders,
                                                      std::shared_ptr<const model::LibraryIndex> cachedIndex,
                                                      OptionalDestination destination, model::LibraryFilters filters,
                                                      model::FrameSort sort, QString query,
                                                      model::LibrarySnapshot previous, qint64 dataRevision)
{
    QPointer<LibrarySession> session(this);
    platform::Clock *clock = m_clock;
    if (search) {
        // Keystrokes closer than this leave only the last request running.
        const bool elapsed = co_await clock->sleep(120ms, stop->get_token());
        if (!elapsed)
            co_return;
    } else {
        // Requests made in one turn of the event loop leave only the last one.
        // A real turn, whatever the clock: a build must never be applied
        // inside the call that asked for it.
        auto turn = QCoro::sleepFor(0ms);
        co_await turn;
    }
    if (!session || stop->stop_requested())
        co_return;

    const std::stop_token token = stop->get_token();
    // The build's time on the worker, for callers that pace their writes.
    auto took = std::make_shared<std::atomic<qint64>>(0);
    QFuture<std::optional<BuildResult>> future = QtConcurrent::run([=]() -> std::optional<BuildResult> {
        QElapsedTimer timer;
        timer.start();
        try {
            BuildResult built =
                buildSnapshot(frames, folders, cachedIndex, destination, filters, sort, query, previous, token);
            took->store(timer.elapsed());
            return built;
        } catch (const std::exception &) {
            return std::nullopt;
        }
    });
    std::optional<BuildResult> result = co_await future;

    if (!session || stop->stop_requested() || session->m_requestRevision != request || !result)
        co_return;
    // Applying drops the replaced index, and with it a whole frame list.
    QElapsedTimer applying;
    applying.start();
    session->applySnapshot(std::move(result->index), std::move(result->snapshot), dataRevision);
    if (session)
        session->m_lastBackgroundRebuildMs = took->load() + applying.elapsed();
}

void LibrarySession::applySnapshot(std::shared_ptr<const model::LibraryIndex> index, model::LibrarySnapshot snapshot,
                                   qint64 dataRevision)
{
    m_libraryIndex = std::move(index);
    m_indexRevision = dataRevision;
    setSnapshot(std::move(snapshot));
    m_selectionCache.reset();
    setSnapshotPending(false);
    if (!m_restoringConnections && m_indexingFolders.isEmpty())
        reconcileFocus();
    m_snapshotStop.reset();
    Q_EMIT backgroundRebuildEnded();
}

QCoro::Task<void> LibrarySession::waitForSnapshot()
{
    QPointer<LibrarySession> session(this);
    while (session && session->m_snapshotPending)
        co_await qCoro(session.data(), &LibrarySession::backgroundRebuildEnded);
}

const QHash<QString, qsizetype> &LibrarySession::framePositions() const
{
    if (!m_framePositions) {
        QHash<QString, qsizetype> positions;
        positions.reserve(m_frames.size());
        for (qsizetype i = 0; i < m_frames.size(); ++i)
            positions.insert(m_frames.at(i).id, i);
        m_framePositions = std::move(positions);
    }
    return *m_framePositions;
}

void LibrarySession::mergeIndexedFrames(const FrameList &indexed)
{
    // A frame of the user's own (the first capture) ends the sample library.
    if (awaitsUserLibrary() && std::ranges::any_of(indexed, [](const model::FrameItem &frame) { return !frame.isSample; }))
        becomeUserLibrary();
    // The position map is taken over and kept up to date with the appends;
    // setFrames() drops it, so it is put back afterwards.
    framePositions();
    QHash<QString, qsizetype> positions = std::move(*m_framePositions);
    m_framePositions.reset();
    // A batch that repeats an id counts only its last occurrence, so that an
    // id never enters the frames twice.
    QHash<QString, qsizetype> lastOccurrence;
    lastOccurrence.reserve(indexed.size());
    for (qsizetype i = 0; i < indexed.size(); ++i)
        lastOccurrence.insert(indexed.at(i).id, i);

    // A frame of the batch that enters the frames: where it comes from, the
    // favorite flag it shows and where it goes. Frames are copied only once,
    // into the merged list.
    struct Change
    {
        qsizetype source;
        bool isFavorite;
        qsizetype position;
    };
    std::vector<Change> replaced;
    std::vector<Change> appended;
    const bool favoritesKnown = !m_favoriteEdits.isEmpty() || !m_resolvedFavorites.isEmpty();
    for (qsizetype i = 0; i < indexed.size(); ++i) {
        const model::FrameItem &frame = indexed.at(i);
        if (lastOccurrence.value(frame.id) != i)
            continue;
        bool isFavorite = frame.isFavorite;
        if (favoritesKnown) {
            const QString key = favoriteKey(frame);
            if (const auto edit = m_favoriteEdits.constFind(key); edit != m_favoriteEdits.cend())
                isFavorite = edit->value;
            else if (const auto record = m_resolvedFavorites.constFind(key); record != m_resolvedFavorites.cend())
                isFavorite = record->value;
        }

        const auto found = positions.constFind(frame.id);
        if (found == positions.cend()) {
            const qsizetype position = m_frames.size() + qsizetype(appended.size());
            appended.push_back({i, isFavorite, position});
            positions.insert(frame.id, position);
            continue;
        }
        const model::FrameItem &stored = m_frames.at(*found);
        bool same = false;
        if (frame.isFavorite == isFavorite) {
            same = stored == frame;
        } else {
            model::FrameItem shown = frame;
            shown.isFavorite = isFavorite;
            same = stored == shown;
        }
        if (same)
            continue;
        if (stored.imageRevision != frame.imageRevision)
            m_thumbnails.remove(frame.id);
        replaced.push_back({i, isFavorite, *found});
    }
    if (replaced.empty() && appended.empty()) {
        m_framePositions = std::move(positions);
        return;
    }

    std::ranges::sort(replaced, {}, &Change::position);
    FrameList merged;
    reserveFrames(merged, m_frames.size() + qsizetype(appended.size()));
    const auto append = [&](const Change &change) {
        merged.append(indexed.at(change.source));
        merged.last().isFavorite = change.isFavorite;
    };
    auto next = replaced.cbegin();
    for (qsizetype p = 0; p < m_frames.size(); ++p) {
        if (next != replaced.cend() && next->position == p)
            append(*next++);
        else
            merged.append(m_frames.at(p));
    }
    for (const Change &change : appended)
        append(change);
    setFrames(merged);
    m_framePositions = std::move(positions);
}

QCoro::Task<void> LibrarySession::sortCanonicalFrames()
{
    QPointer<LibrarySession> session(this);
    while (session) {
        FrameList frames = session->m_frames;
        const qint64 revision = session->m_dataRevision;
        QFuture<std::optional<FrameList>> future =
            QtConcurrent::run([frames] { return sortedCanonically(frames, {}); });
        std::optional<FrameList> sorted = co_await future;
        if (!session)
            co_return;
        if (session->m_dataRevision == revision) {
            // An order that the sort left as it was is the same list.
            if (sorted)
                session->setFrames(*sorted);
            co_return;
        }
    }
}

FrameList LibrarySession::relatedCopies(const QString &captureID)
{
    if (!m_copiesIndex) {
        QHash<QString, FrameList> index;
        for (const model::FrameItem &frame : std::as_const(m_frames))
            if (frame.provenance)
                index[frame.provenance->captureID].append(frame);
        m_copiesIndex = std::move(index);
    }
    return m_copiesIndex->value(captureID);
}

void LibrarySession::compareCopies(const model::FrameItem &frame)
{
    setComparisonCaptureID(frame.provenance ? OptionalText(frame.provenance->captureID) : OptionalText());
}

} // namespace library
