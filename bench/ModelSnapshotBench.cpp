// Library index and snapshot builds at 1,000, 10,000 and 100,000 frames.
#include "app/model/LibrarySnapshot.h"

#include <benchmark/benchmark.h>

namespace {

// Times building a library index and snapshots of it under different destinations, filters, sort
// orders and search texts. The frames are derived from their position by plain arithmetic, so a
// given size has the same content in each run. library() builds each size once and the benchmarks
// share it, fetching it before their timed loops. Each snapshot build also takes a previous
// snapshot, which is empty except in BM_SnapshotBuildTimelineAgain.
model::LibraryIndex libraryOf(int count)
{
    QList<model::FrameItem> frames;
    frames.reserve(count);
    for (int i = 0; i < count; ++i) {
        model::FrameItem item;
        item.id = QStringLiteral("frame-%1").arg(i);
        // Every third frame is unsorted and the rest spread over seven folders: frame 9 is
        // unsorted, frame 10 goes to folder-3. The names have to match the folders listed below.
        item.folderID = i % 3 == 0 ? QStringLiteral("unsorted") : QStringLiteral("folder-%1").arg(i % 7);
        // Forty consecutive frames share a source, title and source URL, so 1,000 frames make 25
        // sources.
        item.sourceID = QStringLiteral("source-%1").arg(i / 40);
        // The titles hold an accented é while BM_SnapshotBuildRecentsWithSearch looks for a plain
        // cafe, so whether they match depends on how the search treats accents.
        item.title = QStringLiteral("Video number %1 about cafés").arg(i / 40);
        // Reads folderID and id, so both have to be set first; frame 9 becomes
        // /library/unsorted/frame-9.png.
        item.url = model::Url::fromLocalFile(QStringLiteral("/library/%1/%2.png").arg(item.folderID, item.id));
        item.pixelWidth = i % 5 == 0 ? 1080 : 1920;
        item.pixelHeight = 1080;
        // Scatters the dates so that list order is not date order. 7919 is prime and divides none
        // of the registered sizes, so each frame gets its own minute: with 1,000 frames, frame 1
        // lands at minute 919 and frame 2 at 838. The product is an int and fits up to i =
        // 271,181.
        item.added = model::Date{757'000'000.0 + double((i * 7919) % count) * 60};
        item.isFavorite = i % 11 == 0;
        // Only the seconds are padded: frame 125 gives 35:05.
        item.timecode = QStringLiteral("%1:%2").arg(i % 90).arg(i % 60, 2, 10, QLatin1Char('0'));
        item.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/watch?v=%1").arg(i / 40));
        frames.append(std::move(item));
    }
    QList<model::LibraryFolder> folders;
    for (int f = 0; f < 7; ++f)
        folders.append({QStringLiteral("folder-%1").arg(f), QStringLiteral("Folder %1").arg(f), std::nullopt, false, {}});
    return model::LibraryIndex(frames, folders);
}

const model::LibraryIndex &library(int count)
{
    // A std::map keeps its elements in place when others are added, so references handed out
    // earlier stay valid as new sizes are built.
    static std::map<int, model::LibraryIndex> built;
    auto found = built.find(count);
    if (found == built.end())
        found = built.emplace(count, libraryOf(count)).first;
    return found->second;
}

// Only the frames are passed on; the folder list is empty here, unlike in libraryOf.
void BM_LibraryIndexBuild(benchmark::State &state)
{
    const model::LibraryIndex &source = library(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(model::LibraryIndex(source.frames, {}));
}

void BM_SnapshotBuildTimeline(benchmark::State &state)
{
    const model::LibraryIndex &index = library(int(state.range(0)));
    const model::LibrarySnapshot previous;
    for (auto _ : state)
        benchmark::DoNotOptimize(model::LibrarySnapshot::build(index, model::Destination::allFolders(), {},
                                                               model::FrameSort::source, {}, previous));
}

void BM_SnapshotBuildRecentsWithSearch(benchmark::State &state)
{
    const model::LibraryIndex &index = library(int(state.range(0)));
    const model::LibrarySnapshot previous;
    for (auto _ : state)
        benchmark::DoNotOptimize(model::LibrarySnapshot::build(index, model::Destination::recents(), {},
                                                               model::FrameSort::newest, QStringLiteral("cafe"), previous));
}

// The timeline again after itself: the geometry revision compares every frame.
void BM_SnapshotBuildTimelineAgain(benchmark::State &state)
{
    const model::LibraryIndex &index = library(int(state.range(0)));
    // Built once from the same arguments as the timed call, and not replaced by the loop's
    // results, so each iteration compares against an equal library.
    const model::LibrarySnapshot previous = model::LibrarySnapshot::build(
        index, model::Destination::allFolders(), {}, model::FrameSort::source, {}, model::LibrarySnapshot());
    for (auto _ : state)
        benchmark::DoNotOptimize(model::LibrarySnapshot::build(index, model::Destination::allFolders(), {},
                                                               model::FrameSort::source, {}, previous));
}

// folder-2 holds the frames with i % 7 == 2 that are not multiples of 3, which is 95 of 1,000.
void BM_SnapshotBuildFolderOldest(benchmark::State &state)
{
    const model::LibraryIndex &index = library(int(state.range(0)));
    const model::LibrarySnapshot previous;
    for (auto _ : state)
        benchmark::DoNotOptimize(model::LibrarySnapshot::build(index, model::Destination::folder(QStringLiteral("folder-2")),
                                                               {}, model::FrameSort::oldest, {}, previous));
}

// Of 1,000 frames 91 are favorites, and 19 of those are square because i is also a multiple of 5,
// leaving 72 wide ones.
void BM_SnapshotBuildFavoritesLandscape(benchmark::State &state)
{
    const model::LibraryIndex &index = library(int(state.range(0)));
    const model::LibrarySnapshot previous;
    model::LibraryFilters filters;
    filters.aspect = model::AspectFilter::landscape;
    for (auto _ : state)
        benchmark::DoNotOptimize(model::LibrarySnapshot::build(index, model::Destination::favorite(), filters,
                                                               model::FrameSort::newest, {}, previous));
}

// source-7 covers frames 280 to 319, of which 13 are unsorted. That number is the same at each
// registered size, so only the library around them grows.
void BM_SnapshotBuildUnsortedSourceSearch(benchmark::State &state)
{
    const model::LibraryIndex &index = library(int(state.range(0)));
    const model::LibrarySnapshot previous;
    model::LibraryFilters filters;
    filters.sourceID = QStringLiteral("source-7");
    for (auto _ : state)
        benchmark::DoNotOptimize(model::LibrarySnapshot::build(index, model::Destination::unsorted(), filters,
                                                               model::FrameSort::source, QStringLiteral("number 7"),
                                                               previous));
}

} // namespace

BENCHMARK(BM_LibraryIndexBuild)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotBuildTimeline)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotBuildRecentsWithSearch)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotBuildTimelineAgain)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotBuildFolderOldest)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotBuildFavoritesLandscape)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotBuildUnsortedSourceSearch)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
