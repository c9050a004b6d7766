#pragma once

// The library the grid benchmarks lay out: `count` frames in sources of
// `perGroup`, mostly landscape with some portrait, square and ultra-wide
// frames, newest first, in one folder, shown by source.
#include "app/model/LibrarySnapshot.h"

#include "bench/BenchTiming.h"

#include <QList>
#include <QString>

#include <functional>
#include <vector>

namespace gridbench {

inline model::LibrarySnapshot mixedLibrary(int count, int perGroup)
{
    QList<model::FrameItem> frames;
    frames.reserve(count);
    for (int i = 0; i < count; ++i) {
        model::FrameItem item;
        item.id = QStringLiteral("frame-%1").arg(i);
        item.folderID = QStringLiteral("trips");
        item.sourceID = QStringLiteral("source-%1").arg(i / perGroup, 6, 10, QLatin1Char('0'));
        item.title = item.sourceID;
        item.url = model::Url::fromLocalFile(QStringLiteral("/library/trips/%1.png").arg(item.id));
        const int shape = (i * 7919) % 10;
        item.pixelWidth = shape < 6 ? 1920 : shape < 8 ? 1080 : shape < 9 ? 1000 : 2520;
        item.pixelHeight = shape < 6 ? 1080 : shape < 8 ? 1920 : shape < 9 ? 1000 : 1080;
        item.added = model::Date{757'000'000.0 + double(count - i)};
        frames.append(std::move(item));
    }
    const model::LibraryIndex index(
        frames, {model::LibraryFolder{QStringLiteral("trips"), QStringLiteral("Trips"), std::nullopt, false, {}}});
    return model::LibrarySnapshot::build(index, model::Destination::allFolders(), {}, model::FrameSort::source, {}, {});
}

// Median milliseconds of `runs` calls.
inline double medianMilliseconds(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(bench::milliseconds(work));
    return bench::median(times);
}

} // namespace gridbench
