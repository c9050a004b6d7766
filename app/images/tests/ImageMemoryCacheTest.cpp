/*
 * Checks the in-memory image cache through its public calls: storing, looking up, costing,
 * evicting and clearing. The images are plain gray rectangles, so the width of a returned image
 * tells which stored rendition answered. A request helper fixes the priority and the permission to
 * use the original, so the tests vary just file, revision and size. Tests with literal byte
 * figures skip unless pages are 4 KiB, while the eviction tests derive their budgets from the cost
 * function itself.
 */
#include "app/images/ImageMemoryCache.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace images;

namespace {

// RGBX8888 takes four bytes per pixel and needs no row padding, so the pixels take width × height
// × 4 bytes: 320 × 180 gives 230,400.
QImage imageOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBX8888);
    image.fill(Qt::gray);
    return image;
}

// The size is the requested one and becomes part of the key. It is independent of the dimensions
// of the image stored under it, which the replacement test relies on.
ImageRequest request(const QString &file, const QString &revision, std::int64_t size)
{
    return ImageRequest{QUrl::fromLocalFile("/frames/" + file), revision, size, ImageRequest::Priority::thumbnail, true};
}

TEST(ImageMemoryCache, AnswersByKeyOrByTheCheapestLargerRendition)
{
    ImageMemoryCache cache;
    cache.remember(imageOf(320, 180), request("a.png", "r1", 320));
    cache.remember(imageOf(720, 405), request("a.png", "r1", 720));
    cache.remember(imageOf(1440, 810), request("a.png", "r1", 1440));

    // An exact key answers first and does not count as a rendition hit.
    EXPECT_EQ(cache.image(request("a.png", "r1", 320))->width(), 320);
    EXPECT_EQ(cache.renditionHits(), 0);
    // 720 and 1440 could both serve 360, and the smaller one wins. For 1000 the 720 is too small,
    // which leaves 1440.
    EXPECT_EQ(cache.image(request("a.png", "r1", 360))->width(), 720);
    EXPECT_EQ(cache.image(request("a.png", "r1", 1000))->width(), 1440);
    // Nothing stored reaches 2160, and a smaller image is not offered in its place.
    EXPECT_FALSE(cache.image(request("a.png", "r1", 2160)));
    // Another revision of the same file never answers.
    EXPECT_FALSE(cache.image(request("a.png", "r2", 160)));
    EXPECT_FALSE(cache.image(request("b.png", "r1", 160)));
    // The answers for 320, 360 and 1000 are the three hits. The latter two came from a larger
    // rendition and so count in both counters, while the misses count in neither.
    EXPECT_EQ(cache.memoryHits(), 3);
    EXPECT_EQ(cache.renditionHits(), 2);
}

TEST(ImageMemoryCache, ARenditionCostsTheWholePagesItHolds)
{
    if (::sysconf(_SC_PAGESIZE) != 4096)
        GTEST_SKIP() << "the figures are for 4 KiB pages";
    struct Case
    {
        QImage image;
        std::int64_t cost;
    };
    // Pixels plus the mapping's 64-byte header, in whole 4 KiB pages.
    const Case cases[] = {
        {imageOf(100, 10), 4096},                                   // 4,000 bytes
        {imageOf(1008, 1), 4096},                                   // 4,032: exactly one page
        {imageOf(1009, 1), 8192},                                   // 4,036: one byte over
        {imageOf(320, 180), 233'472},                               // 230,400: 57 pages
        {QImage(1, 1100, QImage::Format_RGB888), 8192},             // rows padded to 4 bytes: 4,400
    };
    // For 320 × 180, 230,400 + 64 bytes is a little over 56 pages, so 57 × 4,096 = 233,472 is
    // charged. The RGB888 image has 3-byte rows padded to 4: 1,100 × 4 + 64 = 4,464, hence two
    // pages.
    for (const Case &entry : cases)
        EXPECT_EQ(ImageMemoryCache::cost(entry.image), entry.cost) << entry.image.width() << "x" << entry.image.height();
}

TEST(ImageMemoryCache, ReplacesUnderTheSameKeyAndCountsWholePages)
{
    if (::sysconf(_SC_PAGESIZE) != 4096)
        GTEST_SKIP() << "the figures are for 4 KiB pages";
    ImageMemoryCache cache;
    cache.remember(imageOf(320, 180), request("a.png", "r", 320));
    EXPECT_EQ(cache.bytes(), 233'472);
    // Same file, revision and requested size, so the old 57 pages must be taken off before the new
    // page is added. Otherwise the total would read 237,568.
    cache.remember(imageOf(100, 10), request("a.png", "r", 320));
    EXPECT_EQ(cache.bytes(), 4096);
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.image(request("a.png", "r", 320))->width(), 100);
}

TEST(ImageMemoryCache, EvictsLeastRecentlyUsedAndAFallbackHitCountsAsUse)
{
    // Room for three 100 × 100 renditions.
    ImageMemoryCache cache(3 * ImageMemoryCache::cost(imageOf(100, 100)));
    cache.remember(imageOf(100, 100), request("a.png", "r", 100));
    cache.remember(imageOf(100, 100), request("b.png", "r", 100));
    cache.remember(imageOf(100, 100), request("c.png", "r", 100));
    // a is used through a smaller request, so b is now the oldest.
    ASSERT_TRUE(cache.image(request("a.png", "r", 50)));
    // A fourth rendition of equal cost exceeds the budget by exactly one, so a single entry has to
    // go.
    cache.remember(imageOf(100, 100), request("d.png", "r", 100));
    EXPECT_TRUE(cache.image(request("a.png", "r", 100)));
    EXPECT_FALSE(cache.image(request("b.png", "r", 100)));
    EXPECT_TRUE(cache.image(request("c.png", "r", 100)));
    EXPECT_TRUE(cache.image(request("d.png", "r", 100)));
}

TEST(ImageMemoryCache, AnImageAboveTheBudgetEmptiesTheCacheAndIsNotKept)
{
    ImageMemoryCache cache(ImageMemoryCache::cost(imageOf(100, 100)));
    cache.remember(imageOf(50, 50), request("a.png", "r", 50));
    // With 4 KiB pages the budget is 10 pages (40,064 bytes rounded up) and this image needs 12
    // (48,064 bytes). Even an empty cache has no room for it.
    cache.remember(imageOf(120, 100), request("big.png", "r", 120));
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.bytes(), 0);
}

TEST(ImageMemoryCache, RenditionsLeaveTheReserveFreeButOneMayTakeTheWholeBudget)
{
    // Room for three 100 × 100 renditions, one of them reserved.
    const std::int64_t unit = ImageMemoryCache::cost(imageOf(100, 100));
    // The second argument is the reserve, so ordinary filling stops at 3 − 1 = 2 units.
    ImageMemoryCache cache(3 * unit, unit);
    for (int round = 0; round < 2; ++round) {
        cache.remember(imageOf(100, 100), request("a.png", "r", 100));
        cache.remember(imageOf(100, 100), request("b.png", "r", 100));
        cache.remember(imageOf(100, 100), request("c.png", "r", 100));
        // Two units are open to renditions, so storing c pushes out a, the oldest.
        EXPECT_FALSE(cache.image(request("a.png", "r", 100))) << round;
        EXPECT_EQ(cache.bytes(), 2 * unit) << round;
        // Above the budget less the reserve, within the budget: kept alone.
        const QImage large = imageOf(100, 250);
        // These two checks guard the premise of the test: with 4 KiB pages the image takes 25
        // pages, between the 20 left beside the reserve and the full 30.
        ASSERT_GT(ImageMemoryCache::cost(large), 2 * unit);
        ASSERT_LE(ImageMemoryCache::cost(large), 3 * unit);
        cache.remember(large, request("large.png", "r", 250));
        EXPECT_EQ(cache.count(), 1u) << round;
        EXPECT_TRUE(cache.image(request("large.png", "r", 250))) << round;
        // A clear keeps the budget and the reserve.
        cache.clear();
    }
}

TEST(ImageMemoryCache, ClearForgetsEverythingButTheCounters)
{
    ImageMemoryCache cache;
    cache.remember(imageOf(10, 10), request("a.png", "r", 10));
    ASSERT_TRUE(cache.image(request("a.png", "r", 10)));
    cache.clear();
    EXPECT_FALSE(cache.image(request("a.png", "r", 10)));
    EXPECT_EQ(cache.bytes(), 0);
    // The hit from before the clear is still counted, and the failed look-up after it adds
    // nothing.
    EXPECT_EQ(cache.memoryHits(), 1);
}

TEST(ImageRequest, KeysAndBuckets)
{
    ImageRequest thumbnail = request("a b.png", "1.0:2:", 320);
    ImageRequest neighbour = thumbnail;
    neighbour.priority = ImageRequest::Priority::cachedNeighbor;
    ImageRequest preview = thumbnail;
    preview.priority = ImageRequest::Priority::preview;
    // The parts joined by # are path, revision, size, permission to use the original, and whether
    // the priority is preview.
    EXPECT_EQ(thumbnail.workKey(), "/frames/a b.png#1.0:2:#320#true#false");
    // Thumbnail and neighbour requests share a work key and so can share one job, while a preview
    // gets its own. The rendition key drops permission and priority, so both kinds of job fill the
    // same stored image.
    EXPECT_EQ(neighbour.workKey(), thumbnail.workKey());
    EXPECT_EQ(preview.workKey(), "/frames/a b.png#1.0:2:#320#true#true");
    EXPECT_EQ(preview.renditionKey(), thumbnail.renditionKey());
    EXPECT_EQ(thumbnail.renditionKey().text(), "/frames/a b.png#1.0:2:#320");

    // Sizes round up to the next step, so 161 becomes 320 while 160 stays. Above 7680 there is no
    // step left and the size is returned unchanged.
    const std::pair<std::int64_t, std::int64_t> buckets[] = {
        {1, 160}, {160, 160}, {161, 320}, {1440, 1440}, {1441, 2160}, {7680, 7680}, {7681, 7681}, {9000, 9000}};
    for (const auto &[size, bucket] : buckets)
        EXPECT_EQ(ImageRequest::pixelBucket(size), bucket) << size;
}

} // namespace
