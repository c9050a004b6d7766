// The library session's overhead over the same work done directly on the
// model, at 1,000, 10,000 and 100,000 frames (median of several rounds, one
// line per figure):
//   a rebuild after a destination change against LibrarySnapshot::build alone
//   (goal: at most 1.2x), and the synchronous rebuild at 999 frames (goal:
//   within one 16 ms frame);
//   mergeIndexedFrames of a 10,000-frame batch against a plain merge by id;
//   mergeIndexedFrames of 9,000 new frames appended to 100,000, the call
//   alone (goal: under 20 ms), with the position map built before (as in a
//   running index) and without it, beside a plain append;
//   applyResolvedFavorites against a plain pass over the frames;
//   the canonical sort against std::sort on the same keys (goal: at most 1.5x);
//   canFavorite of one frame in each of 20 folders against hash look-ups.
#include "bench/BenchTiming.h"
#include "app/library/CanonicalOrder.h"
#include "app/library/LibrarySession.h"
#include "app/model/LibrarySnapshot.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/BlockingWait.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace {

using bench::median;
using bench::milliseconds;

using library::FrameList;
using library::LibrarySession;
using platform::blockingWait;

constexpr int rounds = 7;
// Rounds of the figures below a millisecond or so, where one slow wake-up
// of a thread on a loaded machine would move a median of seven.
constexpr int shortRounds = 101;
constexpr int folderCount = 20;

// Milliseconds of CPU time of the whole process: the work of the session
// spans the main thread and a worker, and the machine may be shared.
double processCpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Timing
{
    double wall = 0; // median wall milliseconds
    double cpu = 0;  // median CPU milliseconds
};

// Measures rounds of work, each after its untimed preparation.
Timing medianOf(const std::function<void()> &prepare, const std::function<void()> &work, int rounds = ::rounds)
{
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int round = 0; round < rounds; ++round) {
        prepare();
        const double cpuBefore = processCpuMilliseconds();
        walls.push_back(milliseconds(work));
        cpus.push_back(processCpuMilliseconds() - cpuBefore);
    }
    return {median(walls), median(cpus)};
}

// "ours_ms=… ours_cpu_ms=… floor_ms=… floor_cpu_ms=… ratio=… cpu_ratio=…"
void printFigures(const char *ours, const Timing &a, const char *floor, const Timing &b)
{
    std::printf("%s_ms=%.2f %s_cpu_ms=%.2f %s_ms=%.2f %s_cpu_ms=%.2f ratio=%.2f cpu_ratio=%.2f", ours, a.wall, ours,
                a.cpu, floor, b.wall, floor, b.cpu, a.wall / b.wall, a.cpu / b.cpu);
}

model::FrameItem frameAt(int i, const QString &variant = {})
{
    model::FrameItem item;
    item.id = QStringLiteral("frame-%1").arg(i);
    item.folderID = QStringLiteral("folder-%1").arg(i % folderCount);
    item.sourceID = QStringLiteral("source-%1").arg(i / 40);
    item.title = QStringLiteral("Video number %1 about cafés%2").arg(i / 40).arg(variant);
    item.url = model::Url::fromLocalFile(QStringLiteral("/library/%1/%2.png").arg(item.folderID, item.id));
    item.pixelWidth = i % 5 == 0 ? 1080 : 1920;
    item.pixelHeight = 1080;
    item.added = model::Date{757'000'000.0 + double(i) * 60};
    item.imageRevision = QStringLiteral("r1");
    if (i % 3 == 0) {
        // As a capture writes it.
        model::FrameProvenance provenance;
        provenance.captureID = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        provenance.sourceID = item.sourceID;
        provenance.title = item.title;
        provenance.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/watch?v=%1").arg(i / 40));
        provenance.videoTimeSeconds = double(i % 40) * 7.5;
        provenance.capturedAt = item.added;
        provenance.creatorTool = QStringLiteral("Quillmote 1.0");
        provenance.captureMethod = QStringLiteral("videoFrame");
        provenance.timestampAccuracy = QStringLiteral("exact");
        provenance.descriptionText = QStringLiteral("Frame captured from \"%1\"").arg(item.title);
        item.provenance = std::move(provenance);
    }
    return item;
}

FrameList framesOf(int count, const QString &variant = {})
{
    FrameList frames;
    frames.reserve(count);
    for (int i = 0; i < count; ++i)
        frames.append(frameAt(i, variant));
    return frames;
}

library::FolderList folders()
{
    library::FolderList list;
    for (int f = 0; f < folderCount; ++f)
        list.append({QStringLiteral("folder-%1").arg(f), QStringLiteral("Folder %1").arg(f), std::nullopt, false, {}});
    return list;
}

struct Bench
{
    QTemporaryDir directory;
    platform::UserDefaults defaults{directory.filePath(QStringLiteral("defaults.json"))};
    storage::PersonalStateStore store{std::nullopt, false, false};
    std::unique_ptr<LibrarySession> session;

    explicit Bench(const FrameList &frames)
    {
        LibrarySession::Options options;
        options.defaults = &defaults;
        options.personalState = &store;
        options.sampleFrames = frames;
        session = std::make_unique<LibrarySession>(std::move(options));
        session->setFolders(folders());
        settle();
    }

    void settle() { blockingWait(session->waitForSnapshot()); }
};

QCoro::Task<void> workerRoundTrip()
{
    QFuture<int> future = QtConcurrent::run([] { return 0; });
    co_await future;
}

void rebuild(int count, double load)
{
    const FrameList frames = framesOf(count);
    Bench bench(frames);
    const model::Destination destinations[] = {model::Destination::allFolders(),
                                               model::Destination::folder(QStringLiteral("folder-2"))};
    int turn = 0;
    const Timing ours = medianOf([] {}, [&] {
        bench.session->setDestination(destinations[++turn % 2]);
        bench.settle();
    }, shortRounds);
    const model::LibraryIndex index(frames, folders());
    const model::LibrarySnapshot previous;
    const Timing floor = medianOf([] {}, [&] {
        const auto snapshot = model::LibrarySnapshot::build(index, destinations[++turn % 2], {},
                                                            model::FrameSort::source, {}, previous);
        (void)snapshot;
    }, shortRounds);
    // What a rebuild on a worker costs beyond the build: one trip there and back.
    const Timing trip = medianOf([] {}, [] { blockingWait(workerRoundTrip()); }, shortRounds);
    std::printf("library_session_rebuild frames=%d ", count);
    printFigures("ours", ours, "snapshot_build", floor);
    std::printf(" worker_round_trip_ms=%.2f worker_round_trip_cpu_ms=%.2f goal_ratio=1.2 load=%.1f\n", trip.wall,
                trip.cpu, load);
}

void synchronousRebuild(double load)
{
    Bench bench(framesOf(LibrarySession::asynchronousRebuildThreshold - 1));
    const model::Destination destinations[] = {model::Destination::allFolders(),
                                               model::Destination::folder(QStringLiteral("folder-2"))};
    int turn = 0;
    const Timing ours =
        medianOf([] {}, [&] { bench.session->setDestination(destinations[++turn % 2]); }, shortRounds);
    std::printf("library_session_rebuild_synchronous frames=999 ours_ms=%.2f ours_cpu_ms=%.2f goal_ms=16 load=%.1f\n",
                ours.wall, ours.cpu, load);
}

void merge(int count, double load)
{
    const FrameList frames = framesOf(count);
    Bench bench(frames);
    // Every frame of the batch differs from the stored one (or is new).
    const FrameList batch = framesOf(10'000, QStringLiteral(" (edited)"));
    const Timing ours = medianOf([&] {
        bench.session->setFrames(frames);
        bench.settle();
    }, [&] { bench.session->mergeIndexedFrames(batch); });
    bench.settle();

    FrameList merged;
    const Timing floor = medianOf([&] { merged = frames; }, [&] {
        QHash<QString, qsizetype> positions;
        positions.reserve(merged.size());
        for (qsizetype i = 0; i < merged.size(); ++i)
            positions.insert(merged.at(i).id, i);
        for (const model::FrameItem &frame : batch) {
            const auto found = positions.constFind(frame.id);
            if (found == positions.cend()) {
                positions.insert(frame.id, merged.size());
                merged.append(frame);
            } else if (merged.at(*found) != frame) {
                merged[*found] = frame;
            }
        }
    });
    std::printf("library_session_merge frames=%d batch=10000 ", count);
    printFigures("ours", ours, "plain_merge", floor);
    std::printf(" load=%.1f\n", load);
}

void mergeAppended(double load)
{
    constexpr int count = 100'000;
    constexpr int appendedCount = 9'000;
    const FrameList all = framesOf(count + appendedCount);
    const FrameList frames = all.mid(0, count);
    const FrameList batch = all.mid(count);
    Bench bench(frames);
    const auto reset = [&] {
        bench.session->setFrames(frames);
        bench.settle();
    };
    // The first batch of a run finds no position map; later ones keep it.
    const Timing cold = medianOf(reset, [&] { bench.session->mergeIndexedFrames(batch); });
    const Timing warm = medianOf([&] {
        reset();
        bench.session->mergeIndexedFrames({});
    }, [&] { bench.session->mergeIndexedFrames(batch); });
    bench.settle();

    FrameList merged;
    const Timing floor = medianOf([&] { merged = frames; }, [&] {
        merged.reserve(merged.size() + batch.size());
        for (const model::FrameItem &frame : batch)
            merged.append(frame);
    });
    std::printf("library_session_merge_appended frames=%d appended=%d ours_cold_ms=%.2f ours_cold_cpu_ms=%.2f "
                "ours_ms=%.2f ours_cpu_ms=%.2f plain_append_ms=%.2f plain_append_cpu_ms=%.2f goal_ms=20 load=%.1f\n",
                count, appendedCount, cold.wall, cold.cpu, warm.wall, warm.cpu, floor.wall, floor.cpu, load);
}

void resolvedFavorites(int count, double load)
{
    const FrameList frames = framesOf(count);
    Bench bench(frames);
    QMap<QString, bool> stored;
    for (int i = 0; i < count; i += 11)
        stored.insert(library::frameFavoriteKey(frames.at(i)), true);
    blockingWait(bench.store.setFavorites(stored));
    blockingWait(bench.session->reloadPersonalState());
    bench.settle();
    // Every flag already shown: the pass alone, as after each store change.
    const Timing ours = medianOf([] {}, [&] { bench.session->applyResolvedFavorites(); });

    QHash<QString, bool> resolved;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        resolved.insert(it.key(), it.value());
    const FrameList shown = bench.session->frames();
    qsizetype differing = 0;
    const Timing floor = medianOf([&] { differing = 0; }, [&] {
        for (const model::FrameItem &frame : shown) {
            const QString key = frame.provenance ? frame.provenance->captureID : QStringLiteral("local:") + frame.id;
            differing += resolved.value(key, false) != frame.isFavorite ? 1 : 0;
        }
    });
    std::printf("library_session_apply_favorites frames=%d ", count);
    printFigures("ours", ours, "plain_pass", floor);
    std::printf(" load=%.1f\n", load);
    if (differing != 0)
        std::fprintf(stderr, "favorites differ: %lld\n", static_cast<long long>(differing));
}

void canonicalSort(int count, double load)
{
    FrameList shuffled = framesOf(count);
    std::mt19937 random(11);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    Bench bench(shuffled);
    const int sortRounds = count <= 10'000 ? shortRounds : rounds;
    const Timing ours = medianOf([&] {
        bench.session->setFrames(shuffled);
        bench.settle();
    }, [&] { blockingWait(bench.session->sortCanonicalFrames()); }, sortRounds);
    bench.settle();

    struct Key
    {
        double added;
        std::string id;
    };
    std::vector<Key> keys;
    const Timing floor = medianOf([&] {
        keys.clear();
        for (const model::FrameItem &frame : shuffled)
            keys.push_back({frame.added.secondsSinceReferenceDate, frame.id.toStdString()});
    }, [&] {
        std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
            return a.added != b.added ? a.added < b.added : a.id < b.id;
        });
    }, sortRounds);
    // The part no sort of the frames avoids: copying them into a new list
    // (the session's list is shared with the snapshot shown meanwhile). Here
    // the allocator may hand back the memory of the round before; the
    // session's new list mostly takes fresh pages.
    FrameList copied;
    const Timing copy = medianOf([&] { copied = {}; }, [&] {
        copied.reserve(shuffled.size());
        for (const model::FrameItem &frame : std::as_const(shuffled))
            copied.append(frame);
    }, sortRounds);
    // The same copy with the provenance held in each frame, as it was before
    // frames shared it.
    struct InlineProvenanceFrame
    {
        model::FrameItem frame;
        std::optional<model::FrameProvenance> provenance;
    };
    QList<InlineProvenanceFrame> inlineFrames;
    for (const model::FrameItem &frame : std::as_const(shuffled)) {
        InlineProvenanceFrame item{frame, frame.provenance};
        item.frame.provenance.reset();
        inlineFrames.append(std::move(item));
    }
    QList<InlineProvenanceFrame> inlineCopied;
    const Timing inlineCopy = medianOf([&] { inlineCopied = {}; }, [&] {
        inlineCopied.reserve(inlineFrames.size());
        for (const InlineProvenanceFrame &frame : std::as_const(inlineFrames))
            inlineCopied.append(frame);
    }, sortRounds);
    // The order alone, without the list of frames in it.
    std::optional<std::vector<qsizetype>> order;
    const Timing ordering = medianOf([&] { order.reset(); },
                                     [&] { order = library::canonicalFrameOrder(shuffled); }, sortRounds);
    std::printf("library_session_canonical_sort frames=%d ", count);
    printFigures("ours", ours, "std_sort", floor);
    std::printf(" list_copy_ms=%.2f list_copy_cpu_ms=%.2f list_copy_inline_provenance_ms=%.2f "
                "list_copy_inline_provenance_cpu_ms=%.2f frame_bytes=%zu inline_provenance_frame_bytes=%zu "
                "order_only_ms=%.2f order_only_cpu_ms=%.2f order_only_ratio=%.2f goal_ratio=1.5 load=%.1f\n",
                copy.wall, copy.cpu, inlineCopy.wall, inlineCopy.cpu, sizeof(model::FrameItem),
                sizeof(InlineProvenanceFrame), ordering.wall, ordering.cpu, ordering.wall / floor.wall, load);
    if (!order || order->size() != std::size_t(count))
        std::fprintf(stderr, "the shuffled frames were found in order\n");
}

void canFavorite(int count, double load)
{
    const FrameList frames = framesOf(count);
    Bench bench(frames);
    library::IdSet ids;
    for (int f = 0; f < folderCount; ++f)
        ids.insert(frames.at(count / 2 + f).id);
    constexpr int calls = 1000;
    bool allowed = true;
    bench.session->canFavorite(ids);
    const Timing ours = medianOf([] {}, [&] {
        for (int i = 0; i < calls; ++i)
            allowed = bench.session->canFavorite(ids) && allowed;
    });
    QHash<QString, qsizetype> positions;
    for (qsizetype i = 0; i < frames.size(); ++i)
        positions.insert(frames.at(i).id, i);
    const Timing floor = medianOf([] {}, [&] {
        for (int i = 0; i < calls; ++i) {
            bool all = true;
            for (const QString &id : ids) {
                const auto found = positions.constFind(id);
                all = all && found != positions.cend() && !frames.at(*found).metadataWarning;
            }
            allowed = all && allowed;
        }
    });
    std::printf("library_session_can_favorite frames=%d folders=%d ids=%d ours_us=%.2f ours_cpu_us=%.2f "
                "hash_lookup_us=%.2f hash_lookup_cpu_us=%.2f ratio=%.2f cpu_ratio=%.2f load=%.1f\n",
                count, folderCount, int(ids.size()), ours.wall * 1000 / calls, ours.cpu * 1000 / calls,
                floor.wall * 1000 / calls, floor.cpu * 1000 / calls, ours.wall / floor.wall, ours.cpu / floor.cpu, load);
    if (!allowed)
        std::fprintf(stderr, "canFavorite refused\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // An argument picks one figure by name: rebuild, merge, merge-appended,
    // favorites, sort or can-favorite; a second one a single frame count.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int onlyCount = argc > 2 ? std::atoi(argv[2]) : 0;
    const auto wanted = [&only](const char *name) { return only.isEmpty() || only == QLatin1String(name); };
    if (wanted("rebuild"))
        synchronousRebuild(bench::loadAverage());
    if (wanted("merge-appended"))
        mergeAppended(bench::loadAverage());
    for (const int count : {1'000, 10'000, 100'000}) {
        if (onlyCount != 0 && count != onlyCount)
            continue;
        if (wanted("rebuild"))
            rebuild(count, bench::loadAverage());
        if (wanted("merge"))
            merge(count, bench::loadAverage());
        if (wanted("favorites"))
            resolvedFavorites(count, bench::loadAverage());
        if (wanted("sort"))
            canonicalSort(count, bench::loadAverage());
        if (wanted("can-favorite"))
            canFavorite(count, bench::loadAverage());
    }
    return 0;
}
