// The viewer's filmstrip at 1,000, 10,000 and 100,000 frames: laying out the
// items and the visible-item query a paint makes (and the hit a click makes).
// The floors: one plain loop writing the same x positions into a flat array,
// and std::lower_bound over those positions, measured in the same run.
#include "app/viewer/FilmstripLayout.h"

#include "BenchTiming.h"

#include <QRectF>

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

namespace {

// Makes the same mix of shapes on every run. As 7919 ends in 9, the last digit of the product
// steps 0, 9, 8, 7 and so on, so ten frames in a row hold six of 1920 × 1080, two of 1080 × 1920,
// one square and one of 2520 × 1080. The product fits an int up to about 271,000 frames.
std::vector<std::pair<double, double>> sizesOf(int count)
{
    std::vector<std::pair<double, double>> sizes;
    sizes.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const int shape = (i * 7919) % 10;
        sizes.emplace_back(shape < 6 ? 1920 : shape < 8 ? 1080 : shape < 9 ? 1000 : 2520,
                           shape < 6 ? 1080 : shape < 8 ? 1920 : shape < 9 ? 1000 : 1080);
    }
    return sizes;
}

} // namespace

int main()
{
    constexpr int runs = 21;
    constexpr int queries = 100'000;
    for (int count : {1'000, 10'000, 100'000}) {
        const auto sizes = sizesOf(count);
        viewer::FilmstripLayout layout;
        std::vector<double> layoutTimes;
        std::vector<double> floorTimes;
        std::vector<double> rights;
        for (int run = 0; run < runs; ++run) {
            layoutTimes.push_back(bench::milliseconds([&] { layout.configureFromSizes(sizes); }));
            floorTimes.push_back(bench::milliseconds([&] {
                // clear keeps the capacity, so only the first run allocates.
                rights.clear();
                rights.reserve(sizes.size());
                double x = 2;
                for (const auto &[w, h] : sizes) {
                    // A 1920 × 1080 frame is 72 * 1920 / 1080 = 128 wide: the first ends at 130
                    // and the next starts at 138.
                    x += 72 * w / h;
                    rights.push_back(x);
                    x += 8;
                }
            }));
        }

        std::mt19937 random(7);
        // Keeps the 1000-wide view inside the strip; the lower limit of 1 keeps the range from
        // being empty when the strip is short.
        std::uniform_real_distribution<double> offset(0, std::max(layout.width() - 1000, 1.0));
        std::vector<double> offsets(queries);
        for (double &o : offsets)
            o = offset(random);
        // Collects every result and is printed below, so the compiler cannot drop the timed loops.
        std::size_t sink = 0;
        const double queryMs = bench::milliseconds([&] {
            for (double o : offsets) {
                const auto [first, last] = layout.visibleRange(QRectF(o, 0, 1000, 84));
                sink += last - first;
            }
        });
        const double hitMs = bench::milliseconds([&] {
            for (double o : offsets)
                sink += layout.index(QPointF(o, 40)).value_or(0);
        });
        const double floorQueryMs = bench::milliseconds([&] {
            // The positions only rise, as the binary search needs. It finds the first item whose
            // right edge is not left of the offset.
            for (double o : offsets)
                sink += std::size_t(std::lower_bound(rights.begin(), rights.end(), o) - rights.begin());
        });
        const double layoutMs = bench::median(layoutTimes);
        const double floorMs = bench::median(floorTimes);
        // Milliseconds for the whole batch become nanoseconds per query: 5 ms over 100,000 queries
        // is 50 ns.
        std::printf("viewer_filmstrip frames=%d layout_ms=%.3f layout_floor_ms=%.3f layout_to_floor=%.2f "
                    "visible_query_ns=%.1f hit_ns=%.1f query_floor_ns=%.1f query_to_floor=%.2f sink=%zu\n",
                    count, layoutMs, floorMs, floorMs > 0 ? layoutMs / floorMs : 0.0, queryMs * 1e6 / queries,
                    hitMs * 1e6 / queries, floorQueryMs * 1e6 / queries,
                    floorQueryMs > 0 ? queryMs / floorQueryMs : 0.0, sink % 10);
        std::fflush(stdout);
    }
    return 0;
}
