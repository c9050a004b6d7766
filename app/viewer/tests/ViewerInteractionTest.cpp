/*
 * Checks the gesture model by feeding it steps and reading back intent, pose, pan, velocity and
 * outcome. A scroll runs through beginScroll, scroll and endScroll, a pinch through beginPinch,
 * pinch and endPinch, and the outcome returned at the end says whether to navigate, dismiss or
 * settle. Settlements are a separate stage: settle sets a target pose and advance moves towards it
 * using times the test supplies. Tables cover the thresholds, mostly with one case on each side,
 * and single tests cover interruptions, bad numbers and signals.
 */
#include "app/viewer/ViewerInteraction.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace viewer;
using Intent = ViewerInteraction::Intent;
using Outcome = ViewerInteraction::Outcome;
using Pose = ViewerInteraction::Pose;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Movement since the previous event, not the total, with the time in seconds.
struct Step
{
    double dx;
    double dy;
    double timestamp;
};

// Must stay an aggregate: the tables override single fields with designated initialisers, which
// also have to follow the declaration order.
struct Viewer
{
    double width = 1000;
    double height = 1000;
    bool previous = true;
    bool next = true;
    bool preview = true;
};

// Starts a swipe or pull rather than a pan and leaves it open, so the caller can inspect it or end
// it. The begin time of 1.0 matters, since the first velocity sample is measured from it.
void drive(ViewerInteraction &model, const Viewer &viewer, const std::vector<Step> &steps)
{
    model.beginScroll(false, viewer.preview, 1.0);
    for (const Step &step : steps)
        model.scroll(step.dx, step.dy, viewer.width, viewer.height, viewer.previous, viewer.next, step.timestamp);
}

// --- Direction lock: 8 pt to decide, 1.25 dominance, 24 pt to break a tie.

struct LockCase
{
    std::string name;
    Viewer viewer;
    std::vector<Step> steps;
    Intent intent;
    double x;
    double y;
};

// Each case lists steps with the intent and offset expected while the gesture is still open.
class DirectionLock : public testing::TestWithParam<LockCase>
{
};

TEST_P(DirectionLock, decidesOnceAndKeepsIt)
{
    const LockCase &c = GetParam();
    ViewerInteraction model;
    drive(model, c.viewer, c.steps);
    EXPECT_EQ(model.intent(), c.intent);
    EXPECT_DOUBLE_EQ(model.pose().x, c.x);
    EXPECT_DOUBLE_EQ(model.pose().y, c.y);
}

// Once the lock is made the pose takes the whole travel, so −7 then −1 gives −8. For 10 by 9 the
// larger side is below 1.25 × 9 = 11.25 and the gesture waits; after 14 by 13 more the totals are
// 24 and 22, and the larger wins. A locked gesture drops movement on the other axis, and an
// ignored one stays ignored whatever follows.
INSTANTIATE_TEST_SUITE_P(
    Travel, DirectionLock,
    testing::Values(LockCase{"sevenPointsDoNotMove", {}, {{-7, 0, 1.01}}, Intent::pending, 0, 0},
                    LockCase{"sevenPointsDownDoNotMove", {}, {{0, 7, 1.01}}, Intent::pending, 0, 0},
                    LockCase{"eighthPointDecidesAndMoves", {}, {{-7, 0, 1.01}, {-1, 0, 1.02}}, Intent::horizontal, -8, 0},
                    LockCase{"tenByNineStaysPending", {}, {{10, 9, 1.01}}, Intent::pending, 0, 0},
                    LockCase{"tieBrokenAt24TowardsLarger", {}, {{10, 9, 1.01}, {14, 13, 1.02}}, Intent::horizontal, 24, 0},
                    LockCase{"exactTieAt24IsVertical", {}, {{24, 24, 1.01}}, Intent::downward, 0, 24},
                    LockCase{"upwardIsSwallowed", {}, {{0, -10, 1.01}, {-300, 0, 1.02}}, Intent::ignored, 0, 0},
                    LockCase{"downWithoutPreviewIsSwallowed", {.preview = false}, {{0, 10, 1.01}, {0, 200, 1.02}},
                             Intent::ignored, 0, 0},
                    LockCase{"swipeNeverBecomesDismiss", {}, {{10, 0, 1.01}, {0, 300, 1.02}}, Intent::horizontal, 10, 0},
                    LockCase{"dismissNeverBecomesSwipe", {}, {{0, 10, 1.01}, {-300, 0, 1.02}}, Intent::downward, 0, 10},
                    LockCase{"dragBackUpStopsAtZero", {}, {{0, 50, 1.01}, {0, -80, 1.02}}, Intent::downward, 0, 0}),
    [](const auto &info) { return info.param.name; });

// --- Rubber band towards a missing neighbour.

struct BandCase
{
    std::string name;
    Viewer viewer;
    double travel;
    double x;
};

class RubberBand : public testing::TestWithParam<BandCase>
{
};

TEST_P(RubberBand, limitsTheSwipe)
{
    const BandCase &c = GetParam();
    ViewerInteraction model;
    drive(model, c.viewer, {{c.travel, 0, 1.01}});
    EXPECT_NEAR(model.pose().x, c.x, 1e-9);
}

// The limit is 0.15 of the width and the offset is limit × travel / (travel + limit): for 300 of
// 1000 that is 150 × 300 / 450 = 100. It nears 150 without reaching it. A width of 5 would give
// 0.75, so the limit is raised to 1 and a travel of 9 gives 0.9. Only the side without a neighbour
// resists.
INSTANTIATE_TEST_SUITE_P(
    Neighbours, RubberBand,
    testing::Values(BandCase{"noNextAt300OfWidth1000", {.next = false}, -300, -100},
                    BandCase{"noPreviousAt300OfWidth1000", {.previous = false}, 300, 100},
                    BandCase{"farTravelStaysBelowLimit", {.next = false}, -1e6, -150 * 1e6 / (1e6 + 150)},
                    BandCase{"withNextFollowsTheFingers", {.previous = true, .next = false}, 300, 300},
                    BandCase{"nextExistsFollows", {}, -300, -300},
                    BandCase{"narrowViewerLimitIsOne", {.width = 5, .next = false}, -9, -0.9}),
    [](const auto &info) { return info.param.name; });

// --- Velocity filter: 0.35 old + 0.65 new within 0.1 s, reset beyond.

struct VelocityCase
{
    std::string name;
    double begin;
    std::vector<Step> steps;
    double velocity;
};

class VelocityFilter : public testing::TestWithParam<VelocityCase>
{
};

TEST_P(VelocityFilter, filtersSamples)
{
    const VelocityCase &c = GetParam();
    ViewerInteraction model;
    model.beginScroll(true, true, c.begin); // panning: the filter alone
    for (const Step &step : c.steps)
        model.scroll(step.dx, step.dy, 1000, 1000, true, true, step.timestamp);
    EXPECT_NEAR(model.velocity().x(), c.velocity, 1e-6);
}

// The first sample is 0.65 × −10 / 0.01 = −650, as the old velocity is 0. The next adds 0.65 ×
// −1000 to 0.35 × −650, giving −877.5. An equal timestamp takes no sample, which avoids dividing
// by zero. A begin time of 0 counts as no earlier sample, so the first event only sets the time
// and the second gives 0.65 × −10 / 0.02 = −325.
INSTANTIATE_TEST_SUITE_P(
    Samples, VelocityFilter,
    testing::Values(VelocityCase{"firstSample", 1.0, {{-10, 0, 1.01}}, -650},
                    VelocityCase{"secondSampleBlends", 1.0, {{-10, 0, 1.01}, {-10, 0, 1.02}}, -0.35 * 650 - 650},
                    VelocityCase{"gapOverOneTenthResets", 1.0, {{-10, 0, 1.01}, {-10, 0, 1.2}}, 0},
                    VelocityCase{"sameTimestampKeepsVelocity", 1.0, {{-10, 0, 1.01}, {-50, 0, 1.01}}, -650},
                    VelocityCase{"noSampleBeforeAPositiveTime", 0.0, {{-10, 0, 0.5}}, 0},
                    VelocityCase{"secondEventAfterZeroStartSamples", 0.0, {{-10, 0, 0.5}, {-10, 0, 0.52}}, -325}),
    [](const auto &info) { return info.param.name; });

// --- Outcomes of a scroll gesture.

struct EndCase
{
    std::string name;
    Viewer viewer;
    std::vector<Step> steps;
    double end;
    bool cancelled;
    Outcome outcome;
};

// The end time is a field of its own because a pause before the lift can turn a flick into a
// settle.
class ScrollOutcome : public testing::TestWithParam<EndCase>
{
};

TEST_P(ScrollOutcome, decidesAtLift)
{
    const EndCase &c = GetParam();
    ViewerInteraction model;
    drive(model, c.viewer, c.steps);
    EXPECT_EQ(model.endScroll(c.cancelled, c.viewer.width, c.viewer.height, c.viewer.previous, c.viewer.next, c.end),
              c.outcome);
    // Whatever the outcome, the gesture is over, so the next one can begin.
    EXPECT_EQ(model.intent(), Intent::idle);
    EXPECT_FALSE(model.scrolling());
}

// Fast: −30 at 0.05 s then −10 at 0.01 s gives −786.5 pt/s; slow: 0.5 s apart gives 0.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, ScrollOutcome,
    testing::Values(
        EndCase{"fifthOfWidthNavigatesWithoutVelocity", {}, {{-100, 0, 1.5}, {-100, 0, 2.0}}, 2.0, false, Outcome::navigate(1)},
        EndCase{"justUnderFifthSettles", {}, {{-100, 0, 1.5}, {-99, 0, 2.0}}, 2.0, false, Outcome::settle()},
        EndCase{"rightwardNavigatesBack", {}, {{100, 0, 1.5}, {100, 0, 2.0}}, 2.0, false, Outcome::navigate(-1)},
        EndCase{"missingNeighbourSettles", {.next = false}, {{-400, 0, 1.5}, {-400, 0, 2.0}}, 2.0, false, Outcome::settle()},
        EndCase{"flickOf40Navigates", {}, {{-30, 0, 1.05}, {-10, 0, 1.06}}, 1.06, false, Outcome::navigate(1)},
        EndCase{"flickLiftedAfterAPauseSettles", {}, {{-30, 0, 1.05}, {-10, 0, 1.06}}, 1.19, false, Outcome::settle()},
        EndCase{"flickLiftedWithinTheWindowNavigates", {}, {{-30, 0, 1.05}, {-10, 0, 1.06}}, 1.17, false, Outcome::navigate(1)},
        EndCase{"flickBelow650Settles", {}, {{-30, 0, 1.05}, {-10, 0, 1.07}}, 1.07, false, Outcome::settle()},
        EndCase{"flickShorterThan40Settles", {}, {{-29, 0, 1.05}, {-10, 0, 1.06}}, 1.06, false, Outcome::settle()},
        EndCase{"flickAgainstTheOffsetSettles", {}, {{-100, 0, 1.5}, {20, 0, 1.51}}, 1.51, false, Outcome::settle()},
        EndCase{"cancelledSettles", {}, {{-400, 0, 1.5}}, 1.5, true, Outcome::settle()},
        EndCase{"pullOf120InTallViewerDismisses", {}, {{0, 60, 1.5}, {0, 60, 2.0}}, 2.0, false, Outcome::dismiss()},
        EndCase{"pullOf119Settles", {}, {{0, 60, 1.5}, {0, 59, 2.0}}, 2.0, false, Outcome::settle()},
        EndCase{"pullOf80InViewer400Dismisses", {.height = 400}, {{0, 40, 1.5}, {0, 40, 2.0}}, 2.0, false, Outcome::dismiss()},
        EndCase{"pullOf79InViewer400Settles", {.height = 400}, {{0, 40, 1.5}, {0, 39, 2.0}}, 2.0, false, Outcome::settle()},
        EndCase{"fastPullOf40Dismisses", {}, {{0, 30, 1.05}, {0, 10, 1.06}}, 1.06, false, Outcome::dismiss()},
        EndCase{"fastPullOf39Settles", {}, {{0, 29, 1.05}, {0, 10, 1.06}}, 1.06, false, Outcome::settle()},
        EndCase{"pendingSettles", {}, {{3, 3, 1.05}}, 1.06, false, Outcome::settle()},
        EndCase{"ignoredSettles", {}, {{0, -300, 1.05}}, 1.06, false, Outcome::settle()}),
    [](const auto &info) { return info.param.name; });

TEST(ViewerInteractionTest, endingWithoutAGestureChangesNothing)
{
    ViewerInteraction model;
    // An end without a begin is harmless: it returns settle and leaves the intent idle.
    EXPECT_EQ(model.endScroll(false, 1000, 1000, true, true, 1), Outcome::settle());
    EXPECT_EQ(model.endPinch(false), Outcome::settle());
    EXPECT_EQ(model.intent(), Intent::idle);
    EXPECT_EQ(model.pose(), Pose::rest());
}

TEST(ViewerInteractionTest, downwardPullShrinksAndReveals)
{
    struct Case
    {
        double height;
        double y;
        double scale;
        double reveal;
    };
    // The scale falls by 0.18 over 0.65 of the height, so 120 of 1000 gives 1 − 0.18 × 120 / 650,
    // about 0.967. Past that distance it stays at 0.82, and the reveal stops at 0.85, while y goes
    // on following the fingers. The height of 1 checks that a tiny viewer reaches these same
    // limits.
    for (const Case &c : {Case{1000, 120, 1 - 0.18 * 120 / 650, 0.5}, Case{400, 100, 1 - 0.18 * 100 / 260, 0.5},
                          Case{1000, 900, 0.82, 0.85}, Case{1, 10, 0.82, 0.85}}) {
        ViewerInteraction model;
        drive(model, {.height = c.height}, {{0, c.y, 1.01}});
        EXPECT_DOUBLE_EQ(model.pose().y, c.y) << c.height;
        EXPECT_NEAR(model.pose().scale, c.scale, 1e-12) << c.height;
        EXPECT_NEAR(model.pose().reveal, c.reveal, 1e-12) << c.height;
        EXPECT_EQ(model.pose().x, 0);
    }
}

// --- Pinch to dismiss: scale 0.08 … 1, reveal 2 × (1 − scale), dismiss at 0.78.

struct PinchCase
{
    std::string name;
    bool atFit;
    bool preview;
    std::vector<double> steps;
    bool cancelled;
    Intent intent;
    double scale;
    double reveal;
    Outcome outcome;
};

// Steps are relative changes, each multiplying the scale by 1 + step.
class PinchDismiss : public testing::TestWithParam<PinchCase>
{
};

TEST_P(PinchDismiss, shrinksAndDecides)
{
    const PinchCase &c = GetParam();
    ViewerInteraction model;
    model.beginPinch(c.atFit, c.preview);
    for (double m : c.steps) {
        // The return value tells the caller to apply the step to the image zoom; in that case the
        // pose stays as it was.
        const bool zoom = model.pinch(m);
        EXPECT_EQ(zoom, model.intent() == Intent::zoom);
    }
    EXPECT_EQ(model.intent(), c.intent);
    EXPECT_DOUBLE_EQ(model.pose().scale, c.scale);
    EXPECT_NEAR(model.pose().reveal, c.reveal, 1e-12);
    EXPECT_EQ(model.endPinch(c.cancelled), c.outcome);
    EXPECT_EQ(model.intent(), Intent::idle);
}

// 1.56 × 0.5 is exactly the double nearest 0.78.
INSTANTIATE_TEST_SUITE_P(
    Steps, PinchDismiss,
    testing::Values(
        PinchCase{"scale078Dismisses", true, true, {-0.5, 0.56}, false, Intent::pinchDismiss, 0.78, 0.44, Outcome::dismiss()},
        PinchCase{"scale079Settles", true, true, {-0.5, 0.58}, false, Intent::pinchDismiss, 0.79, 0.42, Outcome::settle()},
        PinchCase{"revealFullAtHalf", true, true, {-0.5}, false, Intent::pinchDismiss, 0.5, 1, Outcome::dismiss()},
        PinchCase{"neverBelow008", true, true, {-0.5, -0.9}, false, Intent::pinchDismiss, 0.08, 1, Outcome::dismiss()},
        PinchCase{"neverAbove1", true, true, {-0.1, 0.9}, false, Intent::pinchDismiss, 1, 0, Outcome::settle()},
        PinchCase{"cancelledSettles", true, true, {-0.5}, true, Intent::pinchDismiss, 0.5, 1, Outcome::settle()},
        PinchCase{"spreadFirstZooms", true, true, {0.2, -0.5}, false, Intent::zoom, 1, 0, Outcome::settle()},
        PinchCase{"zoomedImageZooms", false, true, {-0.5}, false, Intent::zoom, 1, 0, Outcome::settle()},
        PinchCase{"outsidePreviewZooms", true, false, {-0.5}, false, Intent::zoom, 1, 0, Outcome::settle()},
        PinchCase{"zeroStepStaysPending", true, true, {0, 0}, false, Intent::pinchPending, 1, 0, Outcome::settle()},
        PinchCase{"nonFiniteStepsAreDropped", true, true, {nan, inf, -inf}, false, Intent::pinchPending, 1, 0,
                  Outcome::settle()}),
    [](const auto &info) { return info.param.name; });

TEST(ViewerInteractionTest, gesturesDoNotInterruptEachOther)
{
    ViewerInteraction model;
    model.beginPinch(true, true);
    model.pinch(-0.5);
    // The pinch already owns the pose, so this begin is refused and the scroll after it moves
    // nothing. The second half checks the reverse with a pinch during a swipe.
    model.beginScroll(false, true, 1);
    EXPECT_EQ(model.intent(), Intent::pinchDismiss);
    model.scroll(-50, 0, 1000, 1000, true, true, 1.01);
    EXPECT_EQ(model.pose().x, 0);
    // Without this end the scroll that follows would be refused as well.
    model.endPinch(true);

    drive(model, {}, {{-50, 0, 1.01}});
    model.beginPinch(true, true);
    EXPECT_EQ(model.intent(), Intent::horizontal);
}

TEST(ViewerInteractionTest, nonFiniteScrollIsDropped)
{
    ViewerInteraction model;
    drive(model, {}, {{-10, 0, 1.01}});
    const Pose pose = model.pose();
    const QPointF velocity = model.velocity();
    // Two of these steps pair a valid −5 with a bad timestamp, so the event has to be rejected
    // before any of it reaches the pose or the velocity.
    for (const Step &bad : {Step{nan, 0, 1.02}, Step{0, inf, 1.02}, Step{-5, 0, nan}, Step{-5, 0, inf}}) {
        model.scroll(bad.dx, bad.dy, 1000, 1000, true, true, bad.timestamp);
        EXPECT_EQ(model.pose(), pose);
        EXPECT_EQ(model.velocity(), velocity);
    }
    // The viewer size is checked too, since it feeds the swipe limit.
    model.scroll(-10, 0, nan, 1000, true, false, 1.02);
    EXPECT_EQ(model.pose(), pose);
    model.scroll(-10, 0, 1000, 1000, true, true, 1.02);
    // −10 and −10 only: none of the rejected movement was kept for later.
    EXPECT_EQ(model.pose().x, -20);
    // A bad end time must still close the gesture, or the model would stay in scrolling.
    EXPECT_EQ(model.endScroll(false, 1000, 1000, true, true, nan), Outcome::settle()); // 20 pt, stale velocity
    EXPECT_FALSE(model.scrolling());

    // A bad begin time leaves no start for a sample, so the first pan step moves the image but
    // gives no velocity.
    model.beginScroll(true, true, nan);
    model.scroll(3, 4, 1000, 1000, true, true, 2.0);
    EXPECT_EQ(model.pan(), QPointF(3, 4));
    EXPECT_EQ(model.velocity(), QPointF(0, 0));
}

TEST(ViewerInteractionTest, clampPanKeepsTheImageOverTheViewport)
{
    struct Case
    {
        QSizeF image;
        QSizeF viewport;
        double zoom;
        double fit;
        QPointF pan;
        QPointF clamped;
    };
    // The image size is the fitted one. A ratio of 1.0 / 0.5 = 2 makes it 1600 × 1200, which
    // exceeds 800 × 800 by 800 × 400, so the pan may reach 400 and 200. At fit the height is
    // smaller than the viewport and the limit is 0, not negative. With a fit of 0 the divisor is
    // 0.0001, so 0.0002 gives the same ratio of 2.
    for (const Case &c : {Case{{800, 600}, {800, 800}, 0, 0.5, {50, 50}, {0, 0}},
                          Case{{800, 600}, {800, 800}, 1.0, 0.5, {900, -900}, {400, -200}},
                          Case{{800, 600}, {800, 800}, 1.0, 0.5, {-100, 150}, {-100, 150}},
                          Case{{800, 600}, {800, 800}, 0.0002, 0, {900, 900}, {400, 200}}}) {
        ViewerInteraction model;
        model.setPan(c.pan);
        model.clampPan(c.image, c.viewport, c.zoom, c.fit);
        EXPECT_EQ(model.pan(), c.clamped);
    }
}

// --- Settlements.

double independentCurve(double t)
{
    // (1 − e^−8t − 8t·e^−8t) / (1 − 9·e^−8), evaluated term by term.
    const double decay = std::exp(-8.0 * t);
    // The divisor is the numerator's value at t = 1, so the curve ends at exactly 1 instead of
    // just short of it. Keeping this apart from the model lets the tests catch a change in its
    // formula.
    return (1.0 - decay - 8.0 * t * decay) / (1.0 - 9.0 * std::exp(-8.0));
}

TEST(SettlementTest, curveMatchesTheFormula)
{
    EXPECT_EQ(ViewerInteraction::settlementProgress(0), 0);
    EXPECT_NEAR(ViewerInteraction::settlementProgress(1), 1, 1e-15);
    for (double t : {0.05, 0.1, 0.25, 0.5, 0.75, 0.9})
        EXPECT_NEAR(ViewerInteraction::settlementProgress(t), independentCurve(t), 1e-14) << t;
}

TEST(SettlementTest, ticksEaseThePoseAndCompleteOnce)
{
    ViewerInteraction model;
    const Pose target{-1020, 0, 1, 0, 1};
    int completions = 0;
    // The arguments are the target, reduced motion, the duration, the start time and the
    // completion. No timer runs here; the pose moves only through advance.
    model.settle(target, false, 0.22, 10.0, [&] { ++completions; });
    EXPECT_TRUE(model.isSettling());

    model.advance(9.0); // before it began: the start pose
    EXPECT_EQ(model.pose(), Pose::rest());
    model.advance(nan);
    EXPECT_EQ(model.pose(), Pose::rest());
    for (double t : {0.1, 0.5, 0.9}) {
        model.advance(10.0 + 0.22 * t);
        EXPECT_NEAR(model.pose().x, -1020 * independentCurve(t), 1e-9) << t;
        EXPECT_EQ(completions, 0);
    }
    // The extra nanosecond takes the elapsed time past 0.22 s whichever way 10.22 rounds.
    model.advance(10.22 + 1e-9);
    // The end pose is compared exactly, so it must be the target itself and not the last eased
    // value.
    EXPECT_EQ(model.pose(), target);
    EXPECT_FALSE(model.isSettling());
    EXPECT_EQ(completions, 1);
    model.advance(11.0);
    EXPECT_EQ(completions, 1);
}

TEST(SettlementTest, completionMayStartAnother)
{
    ViewerInteraction model;
    bool second = false;
    // The second settlement starts inside the first one's completion. The model therefore has to
    // let go of the finished one before it calls back, as clearing its state afterwards would wipe
    // the new settlement.
    model.settle({50, 0, 1, 0, 1}, false, 0.1, 0, [&] { model.settle(Pose::rest(), false, 0.1, 0.1, [&] { second = true; }); });
    model.advance(0.1);
    EXPECT_TRUE(model.isSettling());
    // The second one runs from 0.1 to 0.2, so 0.25 lies past its end.
    model.advance(0.25);
    EXPECT_TRUE(second);
    EXPECT_EQ(model.pose(), Pose::rest());
}

TEST(SettlementTest, reducedMotionJumpsAndCompletesAtOnce)
{
    ViewerInteraction model;
    bool done = false;
    // The completion runs inside settle, before it returns, so a caller must be ready for it by
    // then.
    model.settle({-1020, 0, 1, 0, 1}, true, 0.22, 0, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(model.pose().x, -1020);
    EXPECT_FALSE(model.isSettling());
}

TEST(SettlementTest, aNewGestureStopsTheSlideAndDropsTheStep)
{
    ViewerInteraction model;
    bool stepped = false;
    model.settle({-1020, 0, 1, 0, 1}, false, 0.22, 0, [&] { stepped = true; });
    // Halfway through the 0.22 s, so the pose is between rest and the target when the gesture
    // arrives.
    model.advance(0.11);
    const double stoppedAt = model.pose().x;
    EXPECT_LT(stoppedAt, 0);

    model.beginScroll(false, true, 0.12);
    EXPECT_FALSE(model.isSettling());
    // Far past the old end time: neither the pose nor the completion may react, because
    // beginScroll has discarded the settlement.
    model.advance(1.0);
    EXPECT_FALSE(stepped);
    EXPECT_EQ(model.pose().x, stoppedAt);
    // The gesture continues from where the slide stopped.
    model.scroll(-10, 0, 1000, 1000, true, true, 0.13);
    EXPECT_DOUBLE_EQ(model.pose().x, stoppedAt - 10);

    // The unary plus turns each lambda into a plain function pointer, giving the list a single
    // element type. Reset, a pinch and a newer settlement must each drop the waiting completion.
    for (auto interrupt : {+[](ViewerInteraction &m) { m.reset(); }, +[](ViewerInteraction &m) { m.beginPinch(true, true); },
                           +[](ViewerInteraction &m) { m.settle(Pose::rest(), false, 0.28, 0); }}) {
        ViewerInteraction other;
        bool ran = false;
        other.settle({-1020, 0, 1, 0, 1}, false, 0.22, 0, [&] { ran = true; });
        interrupt(other);
        other.advance(1.0);
        EXPECT_FALSE(ran);
    }
}

TEST(ViewerInteractionTest, observersHearOnlyRealChanges)
{
    // The model starts at rest with no pan, so the first four calls ask for values it already has
    // and must emit nothing. Observers can then rely on a signal meaning a change.
    ViewerInteraction model;
    QSignalSpy pose(&model, &ViewerInteraction::poseChanged);
    QSignalSpy pan(&model, &ViewerInteraction::panChanged);
    QSignalSpy intent(&model, &ViewerInteraction::intentChanged);
    QSignalSpy settling(&model, &ViewerInteraction::isSettlingChanged);
    model.reset();
    model.setPan({});
    model.clampPan({100, 100}, {800, 800}, 0, 1);
    model.advance(3);
    EXPECT_EQ(pose.count() + pan.count() + intent.count() + settling.count(), 0);

    model.settle({10, 0, 1, 0, 1}, false, 1, 0);
    // Replaces a running settlement, and isSettling stays true throughout, so observers hear only
    // the first start. The reset then makes it false, which is the second signal.
    model.settle({20, 0, 1, 0, 1}, false, 1, 0);
    EXPECT_EQ(settling.count(), 1);
    model.reset();
    EXPECT_EQ(settling.count(), 2);
}

} // namespace
