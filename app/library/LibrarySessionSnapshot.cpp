#include "app/library/LibrarySession.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace library {

namespace {

struct BuildResult
{
    model::LibraryIndex index;
    model::LibrarySnapshot snapshot;
};

// The index (the cached one when given) and the snapshot for one request.
// Throws model::BuildCancelled.
BuildResult buildSnapshot(const FrameList &frames, const FolderList &folders,
                          const std::optional<model::LibraryIndex> &cachedIndex,
                          const OptionalDestination &destination, const model::LibraryFilters &filters,
                          model::FrameSort sort, const QString &query, const model::LibrarySnapshot &previous,
                          std::stop_token stop)
{
    model::LibraryIndex index = cachedIndex ? *cachedIndex : model::LibraryIndex(frames, folders, stop);
    model::LibrarySnapshot snapshot =
        model::LibrarySnapshot::build(index, destination, filters, sort, query, previous, stop);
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
bool lessByCodePoint(const QString &a, const QString &b)
{
    const qsizetype common = std::min(a.size(), b.size());
    const QChar *x = a.constData();
    const QChar *y = b.constData();
    for (qsizetype i = 0; i < common; ++i) {
        char16_t p = x[i].unicode();
        char16_t q = y[i].unicode();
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

// The canonical order: added, then the id by code point of its NFC form.
void sortCanonically(FrameList &frames, std::stop_token stop)
{
    struct Key
    {
        model::Date added;
        QString id; // shares the frame's text when it is already composed
        qsizetype position;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(frames.size()));
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if ((i & 255) == 0 && stop.stop_requested())
            throw model::BuildCancelled();
        const model::FrameItem &frame = frames.at(i);
        keys.push_back({frame.added, frame.id.normalized(QString::NormalizationForm_C), i});
    }
    std::ranges::stable_sort(keys, [](const Key &a, const Key &b) {
        if (a.added != b.added)
            return a.added < b.added;
        return lessByCodePoint(a.id, b.id);
    });
    FrameList sorted;
    sorted.reserve(frames.size());
    for (const Key &key : keys)
        sorted.append(frames.at(key.position));
    frames = std::move(sorted);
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

    std::optional<model::LibraryIndex> cachedIndex;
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
                                                      std::optional<model::LibraryIndex> cachedIndex,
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
        co_await clock->sleep(0ms, stop->get_token());
    }
    if (!session || stop->stop_requested())
        co_return;

    const std::stop_token token = stop->get_token();
    QFuture<std::optional<BuildResult>> future = QtConcurrent::run([=]() -> std::optional<BuildResult> {
        try {
            return buildSnapshot(frames, folders, cachedIndex, destination, filters, sort, query, previous, token);
        } catch (const std::exception &) {
            return std::nullopt;
        }
    });
    std::optional<BuildResult> result = co_await future;

    if (!session || stop->stop_requested() || session->m_requestRevision != request || !result)
        co_return;
    session->applySnapshot(std::move(result->index), std::move(result->snapshot), dataRevision);
}

void LibrarySession::applySnapshot(model::LibraryIndex index, model::LibrarySnapshot snapshot, qint64 dataRevision)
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

const QHash<QString, qsizetype> &LibrarySession::framePositions()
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
    QHash<QString, qsizetype> positions = framePositions();
    // A batch that repeats an id counts only its last occurrence, so that an
    // id never enters the frames twice.
    QHash<QString, qsizetype> lastOccurrence;
    lastOccurrence.reserve(indexed.size());
    for (qsizetype i = 0; i < indexed.size(); ++i)
        lastOccurrence.insert(indexed.at(i).id, i);

    struct Change
    {
        model::FrameItem frame;
        std::optional<qsizetype> position; // absent: append
    };
    std::vector<Change> changes;
    changes.reserve(size_t(lastOccurrence.size()));
    for (qsizetype i = 0; i < indexed.size(); ++i) {
        if (lastOccurrence.value(indexed.at(i).id) != i)
            continue;
        model::FrameItem frame = indexed.at(i);
        const QString key = favoriteKey(frame);
        if (const auto edit = m_favoriteEdits.constFind(key); edit != m_favoriteEdits.cend())
            frame.isFavorite = edit->value;
        else if (const auto record = m_resolvedFavorites.constFind(key); record != m_resolvedFavorites.cend())
            frame.isFavorite = record->value;

        const auto found = positions.constFind(frame.id);
        if (found == positions.cend()) {
            changes.push_back({std::move(frame), std::nullopt});
            continue;
        }
        const model::FrameItem &stored = m_frames.at(*found);
        if (stored == frame)
            continue;
        if (stored.imageRevision != frame.imageRevision)
            m_thumbnails.remove(frame.id);
        changes.push_back({std::move(frame), *found});
    }
    if (changes.empty()) {
        m_framePositions = std::move(positions);
        return;
    }
    const auto appended = std::ranges::count_if(changes, [](const Change &change) { return !change.position; });
    FrameList merged = m_frames;
    merged.reserve(merged.size() + qsizetype(appended));
    for (Change &change : changes) {
        if (change.position) {
            merged[*change.position] = std::move(change.frame);
        } else {
            positions.insert(change.frame.id, merged.size());
            merged.append(std::move(change.frame));
        }
    }
    setFrames(merged);
    m_framePositions = std::move(positions);
}

QCoro::Task<void> LibrarySession::sortCanonicalFrames()
{
    QPointer<LibrarySession> session(this);
    while (session) {
        FrameList frames = session->m_frames;
        const qint64 revision = session->m_dataRevision;
        QFuture<FrameList> future = QtConcurrent::run([frames]() mutable {
            sortCanonically(frames, {});
            return frames;
        });
        FrameList sorted = co_await future;
        if (!session)
            co_return;
        if (session->m_dataRevision == revision) {
            if (sorted != session->m_frames)
                session->setFrames(sorted);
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
