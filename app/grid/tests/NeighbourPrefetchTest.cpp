/*
 * Checks which tiles outside the viewport are requested ahead of scrolling, at what size, and when
 * those requests are stopped. A recording image source stands behind the prefetcher: it keeps each
 * request with its stop token and answers at once with no image. The expected neighbours are
 * worked out separately from the tile rectangles and compared with what the prefetcher reports as
 * requested. Tests drive it by calling update() with a visible rectangle, then look at the
 * recorded calls and tokens.
 */
#include "InteractionFixture.h"

#include "app/grid/NeighbourPrefetch.h"

namespace {

class RecordingSource : public grid::GridImageSource
{
public:
    struct Call
    {
        images::ImageRequest request;
        // A copy of the token shares its stop state with the original, so a cancellation made
        // after the call still shows here.
        std::stop_token token;
    };
    std::vector<Call> calls;

    std::optional<QImage> cachedImage(const images::ImageRequest &) override { return std::nullopt; }
    // QCoro tasks start eagerly, so the call is recorded before image() returns, even if the
    // result is not awaited.
    QCoro::Task<std::optional<QImage>> image(images::ImageRequest request, std::stop_token token) override
    {
        calls.push_back({request, token});
        co_return std::nullopt;
    }

    std::vector<Call> callsFor(const QString &id) const
    {
        // The slash and the extension enclose the id, so that an id which is the tail or the start
        // of another one does not match it.
        std::vector<Call> result;
        for (const Call &call : calls)
            if (call.request.url.toString().contains(QStringLiteral("/") + id + QStringLiteral(".png")))
                result.push_back(call);
        return result;
    }
};

class NeighbourPrefetchTest : public gridtest::InteractionFixture
{
protected:
    // Declared before prefetch, which is built on it; members are destroyed in reverse order, so
    // the source outlives its user.
    RecordingSource source;
    grid::NeighbourPrefetch prefetch{source};

    void SetUp() override { start(library(120)); }

    // Ids in the band of one viewport height around `visible` but not in it,
    // with their distance to its centre, from the rectangles alone.
    std::vector<std::pair<QString, double>> candidates(const QRectF &visible) const
    {
        // For a viewport from y 600 to 900 the band runs from 300 to 1200. A tile cut by the
        // viewport's edge counts as visible, not as a neighbour.
        const QRectF band = visible.adjusted(0, -visible.height(), 0, visible.height());
        std::vector<std::pair<QString, double>> result;
        for (const model::FrameItem &frame : session->snapshot().navigation()) {
            const QRectF r = rect(frame.id);
            if (r.intersects(band) && !r.intersects(visible))
                result.emplace_back(frame.id, std::abs(r.center().y() - visible.center().y()));
        }
        return result;
    }

    void expectNearestRequested(const QRectF &visible)
    {
        const auto all = candidates(visible);
        // With more than eight candidates at least one is skipped, which gives the distance
        // comparison below something to compare.
        ASSERT_GT(all.size(), 8u);
        const QList<QString> requested = prefetch.requested();
        ASSERT_EQ(requested.size(), 8);
        double farthestRequested = 0;
        double nearestSkipped = 1e300;
        for (const auto &[id, distance] : all) {
            if (requested.contains(id))
                farthestRequested = std::max(farthestRequested, distance);
            else
                nearestSkipped = std::min(nearestSkipped, distance);
        }
        // Equal distances are allowed: tiles in one row share a centre height, so any of them may
        // take the last place.
        EXPECT_LE(farthestRequested, nearestSkipped);
        for (const QString &id : requested)
            EXPECT_NE(std::find_if(all.begin(), all.end(), [&](const auto &c) { return c.first == id; }), all.end())
                << "not visible and inside the band: " << id.toStdString();
    }
};

TEST_F(NeighbourPrefetchTest, requestsTheEightNearestNeighboursAtTheLowestPriority)
{
    const QRectF visible(0, 600, 800, 300);
    prefetch.update(coordinator.layout(), session->snapshot(), visible, 2);
    expectNearestRequested(visible);
    ASSERT_EQ(source.calls.size(), 8u);
    for (const RecordingSource::Call &call : source.calls) {
        EXPECT_EQ(call.request.priority, images::ImageRequest::Priority::cachedNeighbor);
        EXPECT_FALSE(call.request.allowsOriginal);
        EXPECT_EQ(call.request.revision, QStringLiteral("r1"));
    }
}

TEST_F(NeighbourPrefetchTest, scrollingCancelsWhatBecameVisibleAndRequestsEachNeighbourOnce)
{
    prefetch.update(coordinator.layout(), session->snapshot(), QRectF(0, 600, 800, 300), 2);
    const QList<QString> before = prefetch.requested();
    const QRectF moved(0, 700, 800, 300);
    prefetch.update(coordinator.layout(), session->snapshot(), moved, 2);
    expectNearestRequested(moved);
    for (const QString &id : before) {
        const auto calls = source.callsFor(id);
        // Calls of both updates are counted here, so one call means that the second update did not
        // repeat a request, although the source had already answered it with nothing.
        ASSERT_EQ(calls.size(), 1u) << id.toStdString();
        EXPECT_EQ(calls[0].token.stop_requested(), !prefetch.requested().contains(id)) << id.toStdString();
    }
}

TEST_F(NeighbourPrefetchTest, atTheTopOnlyRowsBelowAreCandidates)
{
    const QRectF visible(0, 0, 800, 300);
    prefetch.update(coordinator.layout(), session->snapshot(), visible, 2);
    for (const QString &id : prefetch.requested())
        EXPECT_GE(rect(id).bottom(), visible.bottom());
}

TEST_F(NeighbourPrefetchTest, sizesUseTheBucketAtOrAboveTheTileInPixels)
{
    const std::int64_t rungs[] = {160, 320, 720, 1440, 2160, 2880, 3840, 5760, 7680};
    for (double scale : {1.0, 2.0, 3.0}) {
        // Both resets are needed before each scale: the first drops calls made at the previous
        // scale, the second lets the same neighbours be requested again.
        source.calls.clear();
        prefetch.cancelAll();
        prefetch.update(coordinator.layout(), session->snapshot(), QRectF(0, 600, 800, 300), scale);
        for (const RecordingSource::Call &call : source.calls) {
            QString id = call.request.url.fileName().section(QLatin1Char('.'), 0, 0);
            const QRectF r = rect(id);
            // The longer side counts, and the fraction is cut off. A tile of 284.4 by 160 at scale
            // 2 gives 568, so 720 is expected: 320 is too small. Exactly 320 pixels would stay at
            // 320.
            const auto pixels = std::int64_t(std::max(r.width(), r.height()) * scale);
            const auto *rung = std::find(std::begin(rungs), std::end(rungs), call.request.maxPixelSize);
            ASSERT_NE(rung, std::end(rungs));
            EXPECT_GE(*rung, pixels);
            // The smallest rung has none below it to compare with.
            if (rung != std::begin(rungs)) {
                EXPECT_LT(*(rung - 1), pixels);
            }
        }
    }
}

TEST_F(NeighbourPrefetchTest, cancellingStopsEveryRequest)
{
    prefetch.update(coordinator.layout(), session->snapshot(), QRectF(0, 600, 800, 300), 2);
    prefetch.cancelAll();
    EXPECT_TRUE(prefetch.requested().isEmpty());
    for (const RecordingSource::Call &call : source.calls)
        EXPECT_TRUE(call.token.stop_requested());
}

} // namespace
