/*
 * Checks the layout that GridGeometry::build makes from groups of frames, and the scroll offsets
 * worked out from it. Many tests share one example of seven frames, a1 to a5 in group A and b1 and
 * b2 in group B, at width 800 or 600. The zoom and resize tests chain two geometries: zoomAnchor
 * on the old one yields an anchor, and offset on the new one turns it into a scroll position.
 * anchoredOffset covers both steps in one call.
 */
#include "GridFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using grid::GridGeometry;
using gridtest::exampleGeometry;

namespace {

constexpr double quietNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double tolerance = 1e-3;

void expectRect(const std::optional<QRectF> &actual, const QRectF &expected, const char *what)
{
    // ASSERT leaves just this helper, before the empty optional is read; the calling test goes on
    // to its next check.
    ASSERT_TRUE(actual.has_value()) << what;
    EXPECT_NEAR(actual->x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual->y(), expected.y(), tolerance) << what;
    EXPECT_NEAR(actual->width(), expected.width(), tolerance) << what;
    EXPECT_NEAR(actual->height(), expected.height(), tolerance) << what;
}

// The first row fills the content width: 279.9643 + 209.9733 + 157.4799 + 88.5825 plus three gaps
// of 8 is 760, which is 800 less 20 on either side. a5 and group B's row are narrower and stay
// unstretched.
TEST(GridGeometryTest, exampleAtWidth800)
{
    const GridGeometry geometry = exampleGeometry(800);
    const struct
    {
        const char *id;
        QRectF rect;
    } expected[] = {
        {"a1", {20, 60, 279.9643, 157.4799}},       {"a2", {307.9643, 60, 209.9733, 157.4799}},
        {"a3", {525.9376, 60, 157.4799, 157.4799}}, {"a4", {691.4175, 60, 88.5825, 157.4799}},
        {"a5", {20, 225.4799, 367.4532, 157.4799}}, {"b1", {20, 446.9599, 284.4444, 160}},
        {"b2", {312.4444, 446.9599, 213.3333, 160}},
    };
    for (const auto &row : expected)
        expectRect(geometry.rect(row.id), row.rect, row.id);
    ASSERT_EQ(geometry.headers().size(), 2u);
    expectRect(geometry.headers()[0], QRectF(20, 20, 760, 32), "header A");
    expectRect(geometry.headers()[1], QRectF(20, 406.9599, 760, 32), "header B");
    // Header 32, gap 8, and two rows of 157.4799 with a gap of 8 between them. Header B follows 24
    // below.
    EXPECT_NEAR(*geometry.groupHeight("A"), 362.9599, tolerance);
    EXPECT_NEAR(*geometry.groupHeight("B"), 200, tolerance);
    EXPECT_EQ(geometry.rowEndingIDs(), QStringList({"a4", "a5", "b2"}));
    // The last row ends at 446.9599 + 160 = 606.9599, and 66 more are kept below it.
    EXPECT_NEAR(geometry.height(), 672.9599, tolerance);
    ASSERT_TRUE(geometry.rows("A").has_value());
    EXPECT_EQ(geometry.rows("A")->size(), 2u);
}

TEST(GridGeometryTest, collapsedGroupIsItsHeader)
{
    const GridGeometry geometry = exampleGeometry(800, 1, {"B"});
    expectRect(geometry.headers()[1], QRectF(20, 406.9599, 760, 32), "header B");
    EXPECT_NEAR(*geometry.groupHeight("B"), 32, tolerance);
    EXPECT_FALSE(geometry.rect("b1"));
    EXPECT_FALSE(geometry.rect("b2"));
    EXPECT_FALSE(geometry.rows("B").has_value());
    EXPECT_EQ(geometry.rowEndingIDs(), QStringList({"a4", "a5"}));
    EXPECT_NEAR(geometry.height(), 504.9599, tolerance);
}

TEST(GridGeometryTest, exampleAtWidth600)
{
    const GridGeometry geometry = exampleGeometry(600);
    expectRect(geometry.rect("a1"), QRectF(20, 60, 315.4286, 177.4286), "a1");
    expectRect(geometry.rect("a5"), QRectF(254.1818, 245.4286, 325.8182, 139.6364), "a5");
    EXPECT_NEAR(geometry.height(), 675.0649, tolerance);
}

TEST(GridGeometryTest, edgeShapes)
{
    // No groups: the margins alone.
    const auto empty = GridGeometry::build(grid::GridFrames::fromGroups({}), {}, 800, 1, 8, true);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->height(), 86);
    EXPECT_TRUE(empty->headers().empty());
    EXPECT_EQ(empty->rectCount(), 0);

    // A narrow window lays out against a content width of 1.
    const auto narrow = GridGeometry::build(gridtest::exampleFrames(), {}, 30, 1, 8, false);
    ASSERT_TRUE(narrow);
    // The side margins alone would need 40. With false as build's last argument the header is 20
    // high instead of 32.
    EXPECT_EQ(narrow->headers()[0], QRectF(20, 20, 1, 20));
    narrow->forEachRect([](qsizetype, const QRectF &rect) {
        EXPECT_TRUE(std::isfinite(rect.width()) && rect.width() > 0);
        EXPECT_TRUE(std::isfinite(rect.height()) && rect.height() > 0);
    });

    // An empty expanded group is 8 points taller than its header; height 0 counts as 1.
    const auto frames = grid::GridFrames::fromGroups(
        {gridtest::group("E", {}), gridtest::group("Z", {{"z", 50, 0}, {"n", quietNaN, quietNaN}})});
    const auto odd = GridGeometry::build(frames, {}, 800, 1, 8, false);
    ASSERT_TRUE(odd);
    EXPECT_EQ(*odd->groupHeight("E"), 28);
    EXPECT_EQ(odd->headers()[1].y(), 20 + 28 + 24);
    EXPECT_DOUBLE_EQ(frames->ratio(0), 50);
    ASSERT_TRUE(odd->rect("n"));
    // A frame without a usable size gets the ratio 0.01, a hundred times as high as wide.
    EXPECT_NEAR(odd->rect("n")->width(), 0.01 * odd->rect("n")->height(), 1e-9);
}

TEST(GridGeometryTest, laterDuplicateIdWins)
{
    const auto frames = grid::GridFrames::fromGroups(
        {gridtest::group("A", {{"x", 100, 100}}), gridtest::group("B", {{"x", 200, 100}})});
    const auto geometry = GridGeometry::build(frames, {}, 800, 1, 8, true);
    ASSERT_TRUE(geometry);
    EXPECT_GT(geometry->rect("x")->y(), geometry->headers()[1].y());
}

// A cancelled build yields no geometry, whether it stops between groups or
// inside a group's rows.
TEST(GridGeometryTest, cancellationYieldsNothing)
{
    const auto frames = grid::GridFrames::fromGroups(
        {gridtest::group("A", {{"a", 1, 1}}), gridtest::group("B", {{"b", 1, 1}}), gridtest::group("C", {{"c", 1, 1}})});
    // Polls: group A, A's rows, group B (collapsed), group C, C's rows.
    for (int cancelOn = 1; cancelOn <= 6; ++cancelOn) {
        int polls = 0;
        // The callback counts its calls and answers true on one of them. With cancelOn 3 the build
        // stops at group B with polls at 3; with 6 the fifth call is the last and the build
        // completes.
        const auto geometry = GridGeometry::build(frames, {"B"}, 800, 1, 8, true, [&] { return ++polls == cancelOn; });
        EXPECT_EQ(geometry.has_value(), cancelOn == 6) << "cancel on poll " << cancelOn;
        EXPECT_EQ(polls, std::min(cancelOn, 5));
    }
}

TEST(GridGeometryTest, neighbor)
{
    const GridGeometry geometry = exampleGeometry(800);
    EXPECT_EQ(geometry.neighbor("a2", {1, 0}), "a3");
    // a5 is in the next row, but its centre lies 532 to the left of a4's, against 317 for b2.
    EXPECT_EQ(geometry.neighbor("a4", {0, 1}), "b2");
    EXPECT_EQ(geometry.neighbor("a1", {-1, 0}), std::nullopt);
    EXPECT_EQ(geometry.neighbor("a5", {0, -1}), "a1");
    EXPECT_EQ(geometry.neighbor("missing", {1, 0}), std::nullopt);
    EXPECT_EQ(geometry.neighbor("b2", {0, 1}), std::nullopt);
}

TEST(GridGeometryTest, revealingOffset)
{
    const GridGeometry geometry = exampleGeometry(800);
    // The frame's centre goes to the middle of the viewport: 225.4799 + 78.74 - 150.
    EXPECT_NEAR(geometry.revealingOffset("a5", 300), 154.2199, tolerance);
    // Centring would need 526.9599 - 150 = 376.9599, past the largest offset of 672.9599 - 300, so
    // that limit is returned.
    EXPECT_NEAR(geometry.revealingOffset("b2", 300), 372.9599, tolerance);
    EXPECT_EQ(geometry.revealingOffset("a1", 300), 0);
    EXPECT_EQ(geometry.revealingOffset("missing", 300), 0);
    EXPECT_EQ(geometry.revealingOffset("b2", 1000), 0);
}

TEST(GridGeometryTest, zoomAnchorKeepsPointUnderPointer)
{
    const GridGeometry geometry = exampleGeometry(800);
    // Viewport y 100 scrolled by 150 is the document point (400, 250). It lies right of a5, which
    // ends at 387.4532, so the anchor is clamped to that edge: unit x is 1 and unit y is (250 -
    // 225.4799) / 157.4799.
    const auto anchor = geometry.zoomAnchor({400, 100}, 150, 300, std::nullopt);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->id, "a5");
    EXPECT_NEAR(anchor->unitPoint.x(), 1, tolerance);
    EXPECT_NEAR(anchor->unitPoint.y(), 0.1557, tolerance);
    EXPECT_NEAR(anchor->viewportPoint.x(), 387.4532, tolerance);
    EXPECT_NEAR(anchor->viewportPoint.y(), 100, tolerance);

    const GridGeometry zoomed = exampleGeometry(800, 1.25);
    expectRect(zoomed.rect("a5"), QRectF(129.7973, 248.9730, 422.2703, 180.9730), "zoomed a5");
    ASSERT_TRUE(zoomed.offset(*anchor, 300));
    // The anchored point is now at 248.9730 + 0.1557 * 180.9730 = 277.151; less its viewport y of
    // 100, that is the offset.
    EXPECT_NEAR(*zoomed.offset(*anchor, 300), 177.1510, tolerance);

    // Inside a thumbnail the thumbnail itself anchors.
    EXPECT_EQ(geometry.zoomAnchor({30, 20}, 50, 300, std::nullopt)->id, "a1");
}

TEST(GridGeometryTest, zoomAnchorRejectsBadInput)
{
    const GridGeometry geometry = exampleGeometry(800);
    EXPECT_FALSE(geometry.zoomAnchor({400, 100}, 150, 0, std::nullopt));
    EXPECT_FALSE(geometry.zoomAnchor({quietNaN, 100}, 150, 300, std::nullopt));
    EXPECT_FALSE(geometry.zoomAnchor({400, 100}, std::numeric_limits<double>::infinity(), 300, std::nullopt));
    EXPECT_FALSE(geometry.zoomAnchor({400, 100}, 5000, 300, std::nullopt)); // nothing visible
    GridGeometry::ZoomAnchor bad{"a5", {quietNaN, 0}, {0, 0}};
    EXPECT_FALSE(geometry.point(bad));
    EXPECT_FALSE(geometry.offset({"missing", {0, 0}, {0, 0}}, 300));
}

TEST(GridGeometryTest, zoomAnchorTiePrefersFocusedFrame)
{
    // Two thumbnails of one row, the pointer exactly between them in the gap.
    const auto frames = grid::GridFrames::fromGroups({gridtest::group("A", {{"l", 1, 1}, {"r", 1, 1}})});
    // Width 250 less margins of 40 holds exactly two squares of 100 and the gap of 10; the zoom
    // brings the row height from 160 to 100.
    const auto geometry = GridGeometry::build(frames, {}, 2 * 100 + 40 + 10, 100.0 / 160, 10, true);
    ASSERT_TRUE(geometry);
    const QRectF left = *geometry->rect("l");
    const QPointF between(left.right() + 5, left.center().y());
    EXPECT_EQ(geometry->zoomAnchor(between, 0, 400, std::nullopt)->id, "l");
    EXPECT_EQ(geometry->zoomAnchor(between, 0, 400, QString("r"))->id, "r");
}

TEST(GridGeometryTest, anchoredOffsetAcrossWidths)
{
    const GridGeometry before = exampleGeometry(800);
    const GridGeometry after = exampleGeometry(600);
    // The pointer is over a5 at y 150 + 120 = 270, a fraction of 0.2827 down. In the new layout
    // that point is at 284.9042, less 120.
    EXPECT_NEAR(after.anchoredOffset(before, 150, 300, std::nullopt, QPointF(100, 120)), 164.9042, tolerance);
    // Without a pointer the focused frame's centre keeps its place: 315.2468 in the new layout,
    // less its old viewport y of 154.2199.
    EXPECT_NEAR(after.anchoredOffset(before, 150, 300, QString("a5"), std::nullopt), 161.0268, tolerance);
    // With neither, the centre of a first-row frame is followed. It goes from 138.74 to 148.7143,
    // so 150 grows by 9.9743.
    EXPECT_NEAR(after.anchoredOffset(before, 150, 300, std::nullopt, std::nullopt), 159.9743, tolerance);
    // An offset of up to half a point counts as the top and stays there.
    EXPECT_EQ(after.anchoredOffset(before, 0.4, 300, std::nullopt, std::nullopt), 0);
    EXPECT_EQ(after.anchoredOffset(before, 0.5, 300, std::nullopt, std::nullopt), 0);
    EXPECT_GT(after.anchoredOffset(before, 0.6, 300, std::nullopt, std::nullopt), 0);
    // An anchor that is gone from the new geometry leaves the offset alone.
    const GridGeometry collapsed = exampleGeometry(600, 1, {"A"});
    // With A collapsed the document is 342 high and a viewport of 300 could scroll by 42 at most;
    // 150 still comes back unclamped.
    EXPECT_EQ(collapsed.anchoredOffset(before, 150, 300, std::nullopt, std::nullopt), 150);
}

} // namespace
