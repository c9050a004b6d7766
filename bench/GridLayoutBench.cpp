// Grid layout at 1,000, 10,000 and 100,000 frames, in one group and in groups
// of 2,500: the full build (off the main thread in the app), the main thread's
// share (frames of a new snapshot, hit index, publish to the collection
// layout, the visible query) and the synchronous live-resize path. The floor is
// one plain loop over the same ratios into a flat array of rows.
#include "app/grid/GridFrames.h"
#include "app/grid/GridGeometry.h"
#include "app/grid/GridHitIndex.h"
#include "app/grid/NativeJustifiedLayout.h"

#include "bench/GridBenchLibrary.h"

#include <QCoreApplication>
#include <QRectF>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using gridbench::medianMilliseconds;

// The floor: greedy rows at the target height into one flat array.
std::vector<QRectF> plainRows(const std::vector<double> &ratios, double width, double target, double gap)
{
    std::vector<QRectF> rects(ratios.size());
    std::size_t begin = 0;
    double sum = 0;
    double y = 0;
    for (std::size_t i = 0; i < ratios.size(); ++i) {
        sum += ratios[i];
        const double k = double(i + 1 - begin);
        if (target * sum + (k - 1) * gap >= width || i + 1 == ratios.size()) {
            const double h = (width - (k - 1) * gap) / sum;
            double x = 0;
            for (std::size_t j = begin; j <= i; ++j) {
                rects[j] = QRectF(x, y, ratios[j] * h, h);
                x += ratios[j] * h + gap;
            }
            y += h + gap;
            begin = i + 1;
            sum = 0;
        }
    }
    return rects;
}

volatile double sink = 0;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (const int count : {1'000, 10'000, 100'000}) {
        for (const int perGroup : {count, 2'500}) {
            if (perGroup == 2'500 && count <= 2'500)
                continue;
            const model::LibrarySnapshot snapshot = gridbench::mixedLibrary(count, perGroup);
            const int runs = count >= 100'000 ? 15 : 41;
            const double width = 1200;
            const QRectF viewport(0, 4000, width, 900);

            std::shared_ptr<const grid::GridFrames> frames;
            const double framesMs =
                medianMilliseconds(runs, [&] { frames = grid::GridFrames::fromSnapshot(snapshot); });
            std::optional<grid::GridGeometry> geometry;
            const double buildMs =
                medianMilliseconds(runs, [&] { geometry = grid::GridGeometry::build(frames, {}, width, 1, 8, true); });
            std::optional<grid::GridHitIndex> index;
            const double indexMs = medianMilliseconds(runs, [&] { index.emplace(*geometry); });
            grid::NativeJustifiedLayout layout;
            const double publishMs =
                medianMilliseconds(runs, [&] { layout.publish(*geometry, *index, width, true, false); });
            const double queryMs =
                medianMilliseconds(runs, [&] { sink = double(layout.elements(viewport).items.size()); });
            // Live resize: a new width on the spot, its hit index and the publish.
            double resizeWidth = width;
            const double resizeMs = medianMilliseconds(runs, [&] {
                resizeWidth = resizeWidth == width ? width - 37 : width;
                const auto resized = grid::GridGeometry::build(frames, {}, resizeWidth, 1, 8, true);
                const grid::GridHitIndex resizedIndex(*resized);
                layout.publish(*resized, resizedIndex, resizeWidth, false, false);
                sink = double(layout.elements(viewport).items.size());
            });
            std::vector<double> ratios = frames->ratios();
            const double floorMs =
                medianMilliseconds(runs, [&] { sink = plainRows(ratios, width - 40, 160, 8).back().y(); });

            const double mainMs = framesMs + publishMs + queryMs;
            const double endToEndMs = framesMs + buildMs + indexMs + publishMs + queryMs;
            std::printf("grid_layout frames=%d groups=%lld build_ms=%.3f frames_ms=%.3f hit_index_ms=%.3f "
                        "publish_ms=%.3f visible_query_ms=%.3f main_thread_ms=%.3f end_to_end_ms=%.3f "
                        "live_resize_ms=%.3f floor_ms=%.3f build_to_floor=%.1f goal_end_to_end_ms=%s "
                        "goal_main_thread_ms=%s\n",
                        count, static_cast<long long>(frames->groupCount()), buildMs, framesMs, indexMs, publishMs,
                        queryMs, mainMs, endToEndMs, resizeMs, floorMs, floorMs > 0 ? buildMs / floorMs : 0.0,
                        count == 100'000 ? "50" : "-", count == 10'000 ? "8" : "-");
            std::fflush(stdout);
        }
    }
    return 0;
}
