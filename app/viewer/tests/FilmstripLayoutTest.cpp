/*
 * Checks how the filmstrip places frames in a row and answers questions about that row: which item
 * lies under a point, which items a view shows and where to scroll for a given item. The expected
 * numbers follow from items 72 high, gaps of 8 and a margin of 2 at either end.
 */
#include "app/viewer/FilmstripLayout.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

using namespace viewer;

namespace {

using Sizes = std::vector<std::pair<double, double>>;

FilmstripLayout layoutOf(const Sizes &sizes)
{
    FilmstripLayout layout;
    layout.configureFromSizes(sizes);
    return layout;
}

TEST(FilmstripLayoutTest, itemsFollowTheirAspect)
{
    const FilmstripLayout layout = layoutOf({{1920, 1080}, {1000, 1000}, {500, 0.5}});
    ASSERT_EQ(layout.rects().size(), 3u);
    // 72 × 1920 / 1080 = 128 wide, so the next item begins at 2 + 128 + 8 = 138 and the third at
    // 138 + 72 + 8 = 218.
    EXPECT_EQ(layout.rects()[0], QRectF(2, 6, 128, 72));
    EXPECT_EQ(layout.rects()[1], QRectF(138, 6, 72, 72));
    EXPECT_EQ(layout.rects()[2], QRectF(218, 6, 36000, 72)); // a height below 1 counts as 1
    EXPECT_EQ(layout.width(), 218 + 36000 + 2);

    EXPECT_EQ(layoutOf({}).width(), 0);
    EXPECT_EQ(layoutOf({}).firstIndex(10), 0u);
    EXPECT_FALSE(layoutOf({}).index({5, 40}));
    EXPECT_EQ(layoutOf({{0, 100}}).width(), 4);

    // NaN, a ratio that overflows to infinity and a negative width all fall back to a square item.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FilmstripLayout odd = layoutOf({{nan, 100}, {1e308, 1}, {-5, 10}});
    for (const QRectF &r : odd.rects())
        EXPECT_EQ(r.width(), 72);
}

TEST(FilmstripLayoutTest, hitsOnlyItems)
{
    const FilmstripLayout layout = layoutOf({{1920, 1080}, {1000, 1000}});
    struct Case
    {
        QPointF point;
        std::optional<std::size_t> index;
    };
    // The first item ends at x = 130 and the second begins at 138, so 134 lies in the gap; y = 3
    // and y = 79 lie above and below the items.
    for (const Case &c : {Case{{2, 6}, 0}, Case{{129.9, 77.9}, 0}, Case{{134, 40}, std::nullopt}, Case{{138, 40}, 1},
                          Case{{60, 3}, std::nullopt}, Case{{60, 79}, std::nullopt}, Case{{1, 40}, std::nullopt},
                          Case{{300, 40}, std::nullopt}})
        EXPECT_EQ(layout.index(c.point), c.index) << c.point.x() << "," << c.point.y();
}

TEST(FilmstripLayoutTest, visibleRangeAndRevealAtScale)
{
    // 100,000 square frames: item i spans [2 + 80 i, 74 + 80 i].
    const Sizes sizes(100000, {500, 500});
    const FilmstripLayout layout = layoutOf(sizes);
    EXPECT_EQ(layout.width(), 2 + 80 * 100000 - 8 + 2);
    // The end of the range is exclusive. This view covers 400010 to 400810, and item 5010 begins
    // at 400802, so the range ends at 5011.
    EXPECT_EQ(layout.visibleRange({80 * 5000.0 + 10, 0, 800, 84}), (std::pair<std::size_t, std::size_t>{5000, 5011}));
    // The view begins one unit after item 5000 ends at 400074 and stops before item 5002 begins at
    // 400162.
    EXPECT_EQ(layout.visibleRange({80 * 5000.0 + 75, 0, 80, 84}), (std::pair<std::size_t, std::size_t>{5001, 5002}));
    EXPECT_EQ(layout.visibleRange({1e9, 0, 100, 84}), (std::pair<std::size_t, std::size_t>{100000, 100000}));
    EXPECT_EQ(layout.index({80 * 99999.0 + 40, 40}), 99999u);

    // The item's centre is 2 + 80 × 50000 + 36, and half the view width is taken off to centre it.
    EXPECT_EQ(layout.revealOffset(50000, 1000), 80 * 50000 + 38 - 500);
    EXPECT_EQ(layout.revealOffset(0, 1000), 0);                         // clamped at the start
    EXPECT_EQ(layout.revealOffset(99999, 1000), layout.width() - 1000); // and at the end
    EXPECT_EQ(layoutOf({{100, 100}}).revealOffset(0, 1000), 0);         // narrower than its view
    EXPECT_EQ(layout.revealOffset(100000, 1000), 0);
}

} // namespace
