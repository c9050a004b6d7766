/*
 * Checks how a layout moves between two published geometries of the same frames: before a first
 * publish, at rest, partway through an animated collapse or expansion, and after an interruption.
 * The fixture builds group A once open and once collapsed. A test publishes one at rest, publishes
 * the other animated, then sets the progress by hand and reads frames, alphas and heights back.
 * Progress has to be set after the animated publish, which puts it back to 0.
 */
#include "GridFixtures.h"

#include "app/grid/NativeJustifiedLayout.h"

#include <gtest/gtest.h>

using grid::GridGeometry;
using grid::GridHitIndex;
using grid::NativeJustifiedLayout;

namespace {

// Expected values are written to four decimals, so a literal such as 672.9599 can be off by up to
// 0.0001; a thousandth absorbs that.
constexpr double tolerance = 1e-3;

// Takes an optional so that both fullRect() results and plain rectangles fit. A missing rectangle
// ends this helper, not the test that called it.
void expectRect(const std::optional<QRectF> &actual, const QRectF &expected, const char *what)
{
    ASSERT_TRUE(actual.has_value()) << what;
    EXPECT_NEAR(actual->x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual->y(), expected.y(), tolerance) << what;
    EXPECT_NEAR(actual->width(), expected.width(), tolerance) << what;
    EXPECT_NEAR(actual->height(), expected.height(), tolerance) << what;
}

// Positions are resolved through the frames of the geometry published last. An item of a
// collapsing group can still be named, because both geometries hold the same frames.
QSet<QString> hitIDs(const NativeJustifiedLayout &layout, const QRectF &rect)
{
    QSet<QString> ids;
    for (qsizetype position : layout.hits(rect))
        ids.insert(layout.geometry()->frames()->id(position));
    return ids;
}

struct Example : testing::Test
{
    // Both geometries share one set of frames, as layouts of one snapshot do.
    std::shared_ptr<const grid::GridFrames> frames = gridtest::exampleFrames();
    // frames has to be declared above these two, as members are initialised in order of
    // declaration.
    GridGeometry expanded = *GridGeometry::build(frames, {}, 800, 1, 8, true);
    GridGeometry collapsedA = *GridGeometry::build(frames, {"A"}, 800, 1, 8, true);

    void publish(NativeJustifiedLayout &layout, const GridGeometry &geometry, bool identities, bool animate)
    {
        layout.publish(geometry, GridHitIndex(geometry), 800, identities, animate);
    }
};

TEST_F(Example, beforeFirstPublishNothingIsThere)
{
    NativeJustifiedLayout layout;
    EXPECT_EQ(layout.contentSize(), QSizeF(0, 0));
    EXPECT_EQ(layout.progress(), 1);
    EXPECT_FALSE(layout.fullRect("a1"));
    EXPECT_TRUE(layout.hits(QRectF(0, 0, 1000, 1000)).empty());
    EXPECT_TRUE(layout.elements(QRectF(0, 0, 1000, 1000)).items.empty());
    EXPECT_EQ(layout.headerFrame(0), QRectF());
    EXPECT_EQ(layout.sectionHeight(3), 0);
}

TEST_F(Example, atRestServesTheGeometry)
{
    NativeJustifiedLayout layout;
    publish(layout, expanded, true, false);
    EXPECT_EQ(layout.progress(), 1);
    EXPECT_EQ(layout.identityBuildCount(), 1);
    EXPECT_NEAR(layout.contentSize().height(), 672.9599, tolerance);
    expectRect(layout.fullRect("b2"), *expanded.rect("b2"), "b2");
    const auto attributes = layout.attributes(1, 1);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->frame, *expanded.rect("b2"));
    EXPECT_EQ(attributes->alpha, 1);
    // Items first, then every header the query meets.
    const NativeJustifiedLayout::Elements elements = layout.elements(QRectF(0, 0, 800, 250));
    EXPECT_EQ(elements.items.size(), 5u);
    ASSERT_EQ(elements.headers.size(), 1u);
    EXPECT_EQ(elements.headers[0].zIndex, 1);
    EXPECT_FALSE(layout.attributes(2, 0));
    EXPECT_FALSE(layout.attributes(0, 5));
}

TEST_F(Example, collapseHalfway)
{
    NativeJustifiedLayout layout;
    publish(layout, expanded, true, false);
    publish(layout, collapsedA, false, true);
    EXPECT_NEAR(layout.startHeight(), 672.9599, tolerance);
    EXPECT_EQ(layout.progress(), 0);
    EXPECT_EQ(layout.identityBuildCount(), 1);
    // At 0 nothing moved yet.
    expectRect(layout.fullRect("a5"), *expanded.rect("a5"), "a5 at 0");
    expectRect(layout.headerFrame(1), QRectF(20, 406.9599, 760, 32), "header B at 0");

    // Halfway, group A is (362.96 + 32) / 2 = 197.48 high and ends at y 217.48. That is just where
    // a1 ends, so a1 keeps its full frame, while a5 starts 8 lower and is clipped to height 0.
    layout.setProgress(0.5);
    EXPECT_NEAR(layout.contentSize().height(), 507.4799, tolerance);
    expectRect(layout.headerFrame(0), QRectF(20, 20, 760, 32), "header A");
    EXPECT_NEAR(layout.sectionHeight(0), 197.4799, tolerance);
    const auto a1 = layout.attributes(0, 0);
    ASSERT_TRUE(a1);
    EXPECT_NEAR(a1->alpha, 0.5, 1e-9);
    expectRect(a1->frame, *expanded.rect("a1"), "a1");
    const auto a5 = layout.attributes(0, 4);
    ASSERT_TRUE(a5);
    expectRect(a5->frame, QRectF(20, 225.4799, 367.4532, 0), "a5 clipped");
    // Clipping shortens the frame but leaves contentSize at the item's full size. With no height
    // left, a5 takes no hits.
    EXPECT_NEAR(a5->contentSize.width(), 367.4532, tolerance);
    EXPECT_NEAR(a5->contentSize.height(), 157.4799, tolerance);
    EXPECT_FALSE(hitIDs(layout, QRectF(0, 0, 800, 1000)).contains("a5"));
    EXPECT_TRUE(hitIDs(layout, QRectF(0, 0, 800, 1000)).contains("a1"));

    // Group B follows the end of A: its header travels from 406.96 to 76, which puts it at 241.48
    // here, and b1 stays 40 below it.
    expectRect(layout.headerFrame(1), QRectF(20, 241.4799, 760, 32), "header B");
    EXPECT_NEAR(layout.sectionHeight(1), 200, tolerance);
    expectRect(layout.fullRect("b1"), QRectF(20, 281.4799, 284.4444, 160), "b1");
    expectRect(layout.fullRect("b2"), QRectF(312.4444, 281.4799, 213.3333, 160), "b2");
    EXPECT_EQ(layout.attributes(1, 0)->alpha, 1);

    // Settling publishes the same geometry at rest.
    layout.setProgress(1);
    publish(layout, collapsedA, false, false);
    EXPECT_NEAR(layout.startHeight(), collapsedA.height(), tolerance);
    EXPECT_FALSE(layout.fullRect("a1"));
    EXPECT_EQ(layout.sectionHeight(0), 32);
}

TEST_F(Example, expandFadesItemsInAtTheirFinalPlaces)
{
    NativeJustifiedLayout layout;
    publish(layout, collapsedA, true, false);
    publish(layout, expanded, false, true);
    layout.setProgress(0.25);
    const auto a1 = layout.attributes(0, 0);
    ASSERT_TRUE(a1);
    EXPECT_NEAR(a1->alpha, 0.25, 1e-9);
    // The final place relative to the (unmoved) header, clipped from the header down.
    EXPECT_EQ(a1->contentSize, expanded.rect("a1")->size());
    // At 0.25 the section is 32 + 0.25 × 330.96 = 114.74 high and ends at 134.74, above a1's own
    // bottom at 217.48, so the clip decides.
    EXPECT_NEAR(a1->frame.bottom(), std::min(expanded.rect("a1")->bottom(), 20 + layout.sectionHeight(0)), tolerance);
}

TEST_F(Example, interruptedTransitionContinuesFromWhereItGot)
{
    NativeJustifiedLayout layout;
    publish(layout, expanded, true, false);
    publish(layout, collapsedA, false, true);
    layout.setProgress(0.3);
    const QRectF headerB = layout.headerFrame(1);
    const double height = layout.contentSize().height();
    // Turning back at 0.3 starts a new transition from what is shown, about 573.67 high, and not
    // from the collapsed end state. Without that the header of B would jump.
    publish(layout, expanded, false, true);
    EXPECT_EQ(layout.progress(), 0);
    EXPECT_EQ(layout.headerFrame(1), headerB);
    EXPECT_NEAR(layout.startHeight(), height, 1e-9);
    EXPECT_NEAR(layout.contentSize().height(), height, 1e-9);
}

TEST_F(Example, identitiesRebuildOnlyWhenAsked)
{
    NativeJustifiedLayout layout;
    publish(layout, expanded, true, false);
    publish(layout, expanded, false, false);
    publish(layout, expanded, true, false);
    EXPECT_EQ(layout.identityBuildCount(), 2);
}

} // namespace
