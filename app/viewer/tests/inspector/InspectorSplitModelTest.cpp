/*
 * Checks how the width is divided between the detail pane and the inspector column. The geometry
 * tests call pure functions for limits, rubber band, spring and pixel snapping. The model tests
 * begin with configure(), then drag, step or advance the split, passing the window size with each
 * call. Time is passed in as plain numbers, so nothing waits on a real clock, and committed widths
 * are collected through callbacks.
 */
#include "app/viewer/InspectorSplitModel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using viewer::InspectorSplitModel;
namespace G = viewer::InspectorSplitGeometry;
using Reason = model::LibraryMotionContext::Reason;

InspectorSplitModel::Surroundings window(double width, double height = 700)
{
    InspectorSplitModel::Surroundings around;
    around.width = width;
    around.height = height;
    return around;
}

// Runs display frames at 60 Hz until the spring rests; the number of frames.
int settle(InspectorSplitModel &split, const InspectorSplitModel::Surroundings &around)
{
    int frames = 0;
    // advance() returns true while the spring still moves. The cap of 600 frames, ten seconds of
    // motion, ends the loop even if it does not come to rest.
    while (split.advance(1.0 / 60, around) && frames < 600)
        ++frames;
    return frames;
}

TEST(InspectorSplitGeometry, widthRangeKeepsTheDetailPane)
{
    struct Case
    {
        double usable, lower, upper;
    };
    // The upper limits fit usable width minus 320, held between 120 and 440: 700 gives 380 and 560
    // gives 240. The lower limit is 240 until the upper one falls below it, and then both move
    // together, as 500 gives 180 for each. At 380 the difference is just 60, so the floor of 120
    // applies.
    for (const Case &c : {Case{900, 240, 440}, Case{760, 240, 440}, Case{700, 240, 380}, Case{560, 240, 240},
                          Case{500, 180, 180}, Case{380, 120, 120}, Case{0, 120, 120}}) {
        EXPECT_EQ(G::range(c.usable), (G::Range{c.lower, c.upper})) << c.usable;
    }
}

TEST(InspectorSplitGeometry, rubberBandDampsOnlyTheOvershoot)
{
    const G::Range range = G::range(900);
    // 500 lies 60 over the limit of 440. The overshoot d becomes 96 * d / (96 + d), here about
    // 36.9, so the width is about 476.9. An overshoot of 96 is halved to 48, and 100 lies 140
    // below the lower limit, which gives about 183.1.
    EXPECT_NEAR(G::rubberBanded(500, range, false), 440 + 96.0 * 60 / 156, 1e-9);
    EXPECT_NEAR(G::rubberBanded(440 + 96, range, false), 440 + 48, 1e-9);
    EXPECT_NEAR(G::rubberBanded(100, range, false), 240 - 96.0 * 140 / 236, 1e-9);
    EXPECT_EQ(G::rubberBanded(300, range, false), 300);
    // With the last argument true there is no give: the width stops at the limit.
    EXPECT_EQ(G::rubberBanded(500, range, true), 440);
    // However far the pointer goes, the overshoot approaches 96 without reaching it.
    EXPECT_LT(G::rubberBanded(1e9, range, false), 440 + 96);
}

TEST(InspectorSplitGeometry, springStepIsTheDampedSpringOfTheColumn)
{
    // The closed form of x'' = -650x - 42x', stepped by dt.
    const auto expected = [](double x, double v, double dt) {
        // Half the damping is 21, and 650 - 21 * 21 = 209 is positive. The spring is therefore
        // underdamped, and the solution is a decaying sine and cosine of frequency sqrt(209).
        const double w = std::sqrt(209.0), decay = std::exp(-21 * dt);
        return G::SpringState{decay * (x * std::cos(w * dt) + (v + 21 * x) / w * std::sin(w * dt)),
                              decay * (v * std::cos(w * dt) - (650 * x + 21 * v) / w * std::sin(w * dt))};
    };
    struct Case
    {
        double x, v, dt;
    };
    // The cases cover both signs of offset and velocity, a start at the rest position with speed,
    // and a step of zero time, which must hand the state back unchanged.
    for (const Case &c : {Case{-280, 0, 1.0 / 60}, Case{160, -900, 0.05}, Case{0, 1200, 0.1}, Case{-3, 40, 0.016},
                          Case{0.5, 0, 0}}) {
        const G::SpringState got = G::springStep({c.x, c.v}, c.dt);
        const G::SpringState want = expected(c.x, c.v, c.dt);
        EXPECT_NEAR(got.offset, want.offset, 1e-6) << c.x << " " << c.v;
        EXPECT_NEAR(got.velocity, want.velocity, 1e-4) << c.x << " " << c.v;
    }
}

TEST(InspectorSplitGeometry, detailWidthSnapsToPixelsExceptWhenClosed)
{
    // A column of width 0 leaves the usable width unrounded, so the closed pane fills the window
    // exactly.
    EXPECT_EQ(G::detailWidth(900.3, 0, 2), 900.3);
    // 900 - 280.3 = 619.7, which snaps to 620 at one pixel per point. At two pixels per point the
    // grid is in halves, and the nearest one is 619.5.
    EXPECT_EQ(G::detailWidth(900, 280.3, 1), 620);
    EXPECT_EQ(G::detailWidth(900, 280.3, 2), 619.5);
    // A column wider than the window gives a pane of zero, not a negative width.
    EXPECT_EQ(G::detailWidth(900, 1000, 1), 0);
}

TEST(InspectorSplitModel, opensWithASpringAndHintsTheGridOnce)
{
    model::LibraryMotionContext context;
    InspectorSplitModel split;
    split.motionContext = &context;
    const auto around = window(900);
    // The first configuration is closed, so the opening below is a real change of state and has a
    // width of 0 to spring from.
    split.configure(false, 280, false, true, around);
    EXPECT_EQ(split.displayedWidth(), 0);
    EXPECT_TRUE(split.frames().clipHidden);

    auto opening = around;
    // The deadline is counted from this uptime: 100 + 0.65 = 100.65.
    opening.uptime = 100;
    split.configure(true, 280, false, true, opening);
    EXPECT_TRUE(split.springRunning());
    EXPECT_EQ(context.reason, Reason::inspectorToggle);
    EXPECT_DOUBLE_EQ(context.deadline, 100.65);
    ASSERT_TRUE(split.gridLayoutWidth());
    // The hint is the final pane width, 900 - 280, given while the spring is still at its start.
    // The grid can lay out for the end state instead of for each width in between.
    EXPECT_EQ(*split.gridLayoutWidth(), 620);
    const int frames = settle(split, opening);
    // 120 frames are two seconds at 60 Hz.
    EXPECT_LT(frames, 120);
    EXPECT_EQ(split.displayedWidth(), 280);
    // The last hint, if still set, is the width the pane now has.
    EXPECT_EQ(split.gridLayoutWidth().value_or(620), 620);
    // Placing the panes at rest clears the hint, as the real width now says the same.
    split.place(opening);
    EXPECT_FALSE(split.gridLayoutWidth());
    EXPECT_EQ(split.frames().detail, QRectF(0, 0, 620, 700));
    // The divider's 8 points begin at the pane's right edge and so lie over the column; they take
    // nothing from the 620 points of the pane.
    EXPECT_EQ(split.frames().divider, QRectF(620, 0, 8, 700));
    EXPECT_FALSE(split.frames().dividerHidden);
}

TEST(InspectorSplitModel, reducedMotionJumpsAndStampsNoDeadline)
{
    model::LibraryMotionContext context;
    InspectorSplitModel split;
    split.motionContext = &context;
    // The third argument is reduced motion. The toggle is still recorded as the reason, but with
    // no spring there is no deadline to stamp and no hint to give.
    split.configure(true, 300, true, true, window(900));
    EXPECT_FALSE(split.springRunning());
    EXPECT_EQ(split.displayedWidth(), 300);
    EXPECT_EQ(context.reason, Reason::inspectorToggle);
    EXPECT_EQ(context.deadline, 0);
    EXPECT_FALSE(split.gridLayoutWidth());
}

TEST(InspectorSplitModel, aDragRubberBandsThenCommitsTheLimitAndSpringsBack)
{
    InspectorSplitModel split;
    QList<double> committed;
    int directResizes = 0;
    split.onWidthCommitted = [&](double w) { committed.append(w); };
    split.willBeginDirectResize = [&] { ++directResizes; };
    const auto around = window(900);
    // Opening with reduced motion puts the column at 280 at once. The second call turns motion
    // back on without changing the width, so the drag starts from rest and its end can still
    // spring.
    split.configure(true, 280, true, true, around);
    split.configure(true, 280, false, true, around);
    // 620 is where the divider rests, 900 - 280. Moving it to 400 widens the column by 220, which
    // gives the 500 proposed below.
    split.beginResize(620, 1.0, around);
    EXPECT_EQ(directResizes, 1);
    split.resize(400, 1.1, around);  // proposes 500
    // The damped width is about 476.9. Rounding applies to the detail pane, 423.1 to 423, so the
    // column shows 477.
    EXPECT_EQ(split.displayedWidth(), 900 - std::round(900 - (440 + 96.0 * 60 / 156)));
    EXPECT_GT(split.velocity(), 0);
    split.endResize(around);
    // The commit is the limit, not the 477 on screen; the spring takes back the difference.
    EXPECT_EQ(committed, QList<double>{440});
    EXPECT_TRUE(split.springRunning());
    settle(split, around);
    EXPECT_EQ(split.displayedWidth(), 440);

    // The committed width coming back through configuration changes nothing.
    split.configure(true, 440, false, true, around);
    EXPECT_FALSE(split.springRunning());
    EXPECT_EQ(committed.size(), 1);

    // A rubber band never leaves the detail pane below 240 points.
    split.beginResize(460, 2.0, around);
    split.resize(-5000, 2.1, around);
    EXPECT_GE(split.frames().detail.width(), 240);
}

TEST(InspectorSplitModel, aNarrowWindowShowsBothLimitsButCommitsIntoTheUsersRange)
{
    InspectorSplitModel split;
    QList<double> committed;
    split.onWidthCommitted = [&](double w) { committed.append(w); };
    const auto around = window(500);
    split.configure(true, 400, true, true, around);
    // At 500 points both limits are 180, so the column shows 180 although 400 was asked for.
    EXPECT_EQ(split.displayedWidth(), 180);
    // Closing and reopening must bring back the preferred 400, not the 180 that the narrow window
    // forced.
    split.configure(false, 400, true, true, around);
    split.configure(true, 400, true, true, around);
    EXPECT_EQ(split.preferredWidth(), 400);
    // The divider rests at 500 - 180 = 320, and 20 points to the left propose a width of 200. The
    // commit is 240, the lower end of the 240 to 440 range, since a width fit for this window
    // alone would be too small in a wide one.
    split.beginResize(320, 1, around);
    split.resize(300, 1.1, around);
    split.endResize(around);
    EXPECT_EQ(committed, QList<double>{240});
}

TEST(InspectorSplitModel, stepsAndDisablingFollowTheirRules)
{
    InspectorSplitModel split;
    QList<double> committed;
    split.onWidthCommitted = [&](double w) { committed.append(w); };
    const auto around = window(900);
    split.configure(false, 280, true, true, around);
    split.setPreferredWidth(300, around);
    EXPECT_TRUE(committed.isEmpty()) << "closed: ignored";
    split.configure(true, 280, true, true, around);
    // A width that is not a number is dropped without a commit. The 1000 after it is limited to
    // 440, which leaves one entry in the list.
    split.setPreferredWidth(NAN, around);
    split.setPreferredWidth(1000, around);
    EXPECT_EQ(committed, QList<double>{440});
    EXPECT_EQ(split.displayedWidth(), 440);

    // Disabling mid-drag ends the drag without a commit.
    split.beginResize(460, 1, around);
    split.resize(500, 1.1, around);
    // The fourth argument, false here, disables resizing. The column returns to the configured
    // width and the commit count stays at one.
    split.configure(true, 440, true, false, around);
    EXPECT_FALSE(split.isDragging());
    EXPECT_EQ(committed.size(), 1);
    EXPECT_EQ(split.displayedWidth(), 440);

    // A configured width that is not a number is replaced by 280.
    split.configure(true, NAN, true, true, around);
    EXPECT_EQ(split.preferredWidth(), 280);
}

} // namespace

namespace {

TEST(InspectorSplitModel, theDividerStepsAndReportsItsValue)
{
    InspectorSplitModel split;
    int directResizes = 0;
    QList<double> committed;
    split.willBeginDirectResize = [&] { ++directResizes; };
    split.onWidthCommitted = [&](double w) { committed.append(w); };
    const auto around = window(900);
    split.configure(true, 440, true, true, around);
    // A step counts as a direct resize, so it announces itself first even when the width cannot
    // grow.
    split.step(true, around);
    EXPECT_EQ(committed, QList<double>{440}) << "at the limit the width is committed again";
    EXPECT_EQ(directResizes, 1);
    split.configure(true, 245, true, true, around);
    // From 245 a step down stops at the limit of 240, and the accessible value reports that
    // limited width.
    split.step(false, around);
    EXPECT_EQ(split.displayedWidth(), 240);
    EXPECT_EQ(split.accessibleValue(), 240);
    EXPECT_EQ(split.accessibleRange(), (G::Range{240, 440}));
    split.setPreferredWidth(999, around);
    EXPECT_EQ(split.displayedWidth(), 440);
}

} // namespace
