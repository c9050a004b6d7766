/*
 * Checks when the layout cache builds a geometry and when it reuses one. buildCount() is the main
 * probe: a hit leaves it alone, and so do publish() and a cancelled prepare(). The three layouts
 * built last are kept as entries, apart from the current one that publish() sets. The prepare()
 * tests run an event loop through waitFor, since the work is asynchronous.
 */
#include "GridFixtures.h"

#include "app/grid/GridLayoutCache.h"

#include "tests/support/WaitFor.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using grid::GridLayoutCache;
using Key = grid::GridLayoutCache::Key;

namespace {

// Width is the one field that varies, so two of these keys are equal exactly when their widths
// are.
Key keyOfWidth(double width)
{
    return Key{1, {}, width, 1, 8, true};
}

TEST(GridLayoutCacheTest, sameKeyBuildsOnce)
{
    GridLayoutCache cache;
    const auto frames = gridtest::exampleFrames();
    const grid::GridGeometry first = cache.layout(frames, keyOfWidth(800));
    const grid::GridGeometry second = cache.layout(frames, keyOfWidth(800));
    EXPECT_EQ(cache.buildCount(), 1);
    EXPECT_EQ(first.height(), second.height());
}

TEST(GridLayoutCacheTest, keepsTheThreeBuiltLast)
{
    GridLayoutCache cache;
    const auto frames = gridtest::exampleFrames();
    for (double width : {600.0, 700.0, 800.0, 900.0})
        cache.layout(frames, keyOfWidth(width));
    ASSERT_EQ(cache.entries().size(), 3u);
    // 600 was dropped for 900. The hit on 700 below does not move it, so building 600 again drops
    // 700 and leaves 800, 900, 600.
    EXPECT_EQ(cache.entries().front().first.width, 700);
    // A hit on the oldest entry does not protect it.
    cache.layout(frames, keyOfWidth(700));
    EXPECT_EQ(cache.buildCount(), 4);
    cache.layout(frames, keyOfWidth(600));
    EXPECT_EQ(cache.buildCount(), 5);
    EXPECT_EQ(cache.entries().front().first.width, 800);
    EXPECT_EQ(cache.entries().back().first.width, 600);
}

TEST(GridLayoutCacheTest, keyEquality)
{
    Key a{3, {"x", "y"}, 800, 1, 8, true};
    // The ids are compared without regard to order.
    Key b{3, {"y", "x"}, 800, 1, 8, true};
    EXPECT_EQ(a, b);
    b.subtitles = false;
    EXPECT_NE(a, b);
    Key notANumber = a;
    // NaN is unequal to itself, so such a key can never hit and both layouts below are built.
    notANumber.zoom = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(notANumber, notANumber);

    GridLayoutCache cache;
    const auto frames = gridtest::exampleFrames();
    cache.layout(frames, notANumber);
    cache.layout(frames, notANumber);
    EXPECT_EQ(cache.buildCount(), 2);
}

TEST(GridLayoutCacheTest, publishSetsCurrentOnly)
{
    GridLayoutCache cache;
    const Key key = keyOfWidth(800);
    cache.publish(GridLayoutCache::build(gridtest::exampleFrames(), key), key);
    ASSERT_TRUE(cache.current());
    EXPECT_EQ(cache.currentKey(), key);
    EXPECT_EQ(cache.buildCount(), 0);
    EXPECT_TRUE(cache.entries().empty());
}

TEST(GridLayoutCacheTest, prepareBuildsOffTheMainThreadAndRemembers)
{
    GridLayoutCache cache;
    const auto frames = gridtest::exampleFrames();
    std::stop_source stop;
    const auto built = testsupport::waitFor(cache.prepare(frames, keyOfWidth(800), stop.get_token()));
    ASSERT_TRUE(built);
    EXPECT_NEAR(built->height(), 672.9599, 1e-3);
    EXPECT_EQ(cache.buildCount(), 1);
    const auto again = testsupport::waitFor(cache.prepare(frames, keyOfWidth(800), stop.get_token()));
    ASSERT_TRUE(again);
    EXPECT_EQ(cache.buildCount(), 1);
}

TEST(GridLayoutCacheTest, cancelledPrepareReturnsNothingAndKeepsNothing)
{
    GridLayoutCache cache;
    const auto frames = gridtest::exampleFrames();
    {
        // Cancelled before the first turn of the event loop: no build at all.
        std::stop_source stop;
        QCoro::Task<std::optional<grid::GridGeometry>> task = cache.prepare(frames, keyOfWidth(800), stop.get_token());
        // waitFor has not run the event loop yet, so prepare() sees the stop before it starts to
        // build.
        stop.request_stop();
        EXPECT_FALSE(testsupport::waitFor(std::move(task)));
        EXPECT_EQ(cache.buildCount(), 0);
    }
    {
        // Cancelled after the yield, while (or after) the pool builds.
        std::vector<gridtest::FrameSize> sizes(50'000, {"x", 1920, 1080});
        const auto big = grid::GridFrames::fromGroups({gridtest::group("G", sizes)});
        std::stop_source stop;
        QCoro::Task<std::optional<grid::GridGeometry>> task = cache.prepare(big, keyOfWidth(800), stop.get_token());
        // The timer fires inside the loop that waitFor runs. With 50,000 frames the build may
        // still be going, but a finished one must be thrown away as well, hence no count and no
        // entry.
        QTimer::singleShot(0, [&stop] { stop.request_stop(); });
        EXPECT_FALSE(testsupport::waitFor(std::move(task)));
        EXPECT_EQ(cache.buildCount(), 0);
        EXPECT_TRUE(cache.entries().empty());
    }
}

} // namespace
