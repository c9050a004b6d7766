/*
 * Checks the motion classes from the inside out: timing curves and springs as plain functions of
 * time, then animations that write their values through a setter, then layers that hold animations
 * by key, and last the engine that drives layers from a display link. Times are passed in or come
 * from a manual clock, so the expected values can be worked out by hand. Springs are compared with
 * their own numeric derivative, a scan of the settling time and a separately written velocity
 * formula.
 */
#include "app/grid/motion/Animation.h"
#include "app/grid/motion/Layer.h"
#include "app/grid/motion/MotionEngine.h"
#include "app/grid/motion/Spring.h"
#include "app/grid/motion/TimingCurve.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using namespace grid::motion;

namespace {

TEST(TimingCurveTest, namedCurves)
{
    const TimingCurve linear = TimingCurve::named(TimingCurve::Name::linear);
    const TimingCurve easeIn = TimingCurve::named(TimingCurve::Name::easeIn);
    const TimingCurve easeOut = TimingCurve::named(TimingCurve::Name::easeOut);
    const TimingCurve easeInOut = TimingCurve::named(TimingCurve::Name::easeInEaseOut);
    for (const TimingCurve &curve : {linear, easeIn, easeOut, easeInOut, TimingCurve::named(TimingCurve::Name::standard)}) {
        EXPECT_EQ(curve.value(0), 0);
        EXPECT_EQ(curve.value(1), 1);
        EXPECT_EQ(curve.value(-3), 0);
        EXPECT_EQ(curve.value(7), 1);
        EXPECT_EQ(curve.value(std::numeric_limits<double>::quiet_NaN()), 0);
        double last = 0;
        for (int i = 1; i <= 100; ++i) {
            const double v = curve.value(i / 100.0);
            // The curve must not fall as time grows; the slack of 1e-12 absorbs rounding in
            // value().
            EXPECT_GE(v, last - 1e-12);
            last = v;
        }
    }
    EXPECT_NEAR(linear.value(0.3), 0.3, 1e-9);
    EXPECT_NEAR(easeInOut.value(0.5), 0.5, 1e-9);
    // The control points (0.42, 0) and (0.58, 1) mirror each other about (0.5, 0.5), so the values
    // at t and 1 - t add up to 1.
    EXPECT_NEAR(easeInOut.value(0.2) + easeInOut.value(0.8), 1, 1e-9);
    EXPECT_LT(easeIn.value(0.3), 0.3);
    EXPECT_GT(easeOut.value(0.3), 0.3);
}

struct SpringCase
{
    const char *name;
    double mass, stiffness, damping, initialVelocity;
};

class SpringTest : public testing::TestWithParam<SpringCase>
{
};

TEST_P(SpringTest, closedFormIsConsistent)
{
    const SpringCase &c = GetParam();
    const Spring spring(c.mass, c.stiffness, c.damping, c.initialVelocity);
    EXPECT_NEAR(spring.displacement(0), 1, 1e-12);
    // The initial velocity counts positive towards the target, the direction in which the
    // displacement falls, hence the changed sign.
    EXPECT_NEAR(spring.velocity(0), -c.initialVelocity, 1e-9);
    // The velocity is the derivative of the displacement.
    for (double t : {0.01, 0.05, 0.1, 0.2, 0.4}) {
        const double h = 1e-6;
        // A central difference, whose truncation error shrinks with the square of h. The tolerance
        // below grows with the slope but is at least 1e-4.
        const double numeric = (spring.displacement(t + h) - spring.displacement(t - h)) / (2 * h);
        EXPECT_NEAR(spring.velocity(t), numeric, 1e-4 * std::max(1.0, std::abs(numeric))) << "t " << t;
    }
    // Settled: below 0.1 % from the settling duration on, not just before it.
    const double settle = spring.settlingDuration();
    ASSERT_GT(settle, 0);
    for (double t = settle; t < settle + 3; t += 0.0005)
        ASSERT_LT(std::abs(spring.displacement(t)), Spring::settledFraction) << "t " << t;
    // The loop above shows that the duration is long enough. This scan finds the last sample at or
    // over the limit, so the duration cannot be a loose upper bound either: it may miss that
    // sample by 2 ms at most.
    double latest = 0;
    for (double t = 0; t < settle; t += 0.0001)
        if (std::abs(spring.displacement(t)) >= Spring::settledFraction)
            latest = t;
    EXPECT_NEAR(latest, settle, 0.002);
}

// Damping squared against 4 · mass · stiffness decides the regime: 1764 < 2600 for the tile
// springs, 1764 = 1764 for the critical one, 1764 > 400 for the over-damped one and 16 < 2400 for
// the bouncy one.
INSTANTIATE_TEST_SUITE_P(Regimes, SpringTest,
                         testing::Values(SpringCase{"tileUnderDamped", 1, 650, 42, 0},
                                         SpringCase{"withVelocity", 1, 650, 42, 8},
                                         SpringCase{"againstTheTarget", 1, 650, 42, -15},
                                         SpringCase{"critical", 1, 441, 42, 0},
                                         SpringCase{"overDamped", 1, 100, 42, 2},
                                         SpringCase{"bouncy", 2, 300, 4, 0}),
                         [](const testing::TestParamInfo<SpringCase> &info) { return std::string(info.param.name); });

TEST(SpringTest, tileSpringMatchesItsVelocityFormula)
{
    // Displacement x0 and velocity v0 in points: the normalised spring scaled by x0.
    const double x0 = 30;
    // From 30 points the target 0 lies in the negative direction, so -200 points per second moves
    // towards it. Normalised, that is 200 / 30, about 6.67 distances per second, and positive.
    const double v0 = -200;
    const Spring spring(1, 650, 42, -v0 / x0);
    // With mass 1 the decay is 42 / 2 = 21, and the damped frequency is the root of 650 - 21² =
    // 209.
    const double omega = std::sqrt(209.0);
    for (double tau : {0.0, 0.03, 0.1, 0.25}) {
        const double expected =
            std::exp(-21 * tau) * (v0 * std::cos(omega * tau) - ((650 * x0 + 21 * v0) / omega) * std::sin(omega * tau));
        EXPECT_NEAR(x0 * spring.velocity(tau), expected, 1e-9 * std::max(1.0, std::abs(expected)));
    }
    const double settle = Spring(1, 650, 42).settlingDuration();
    // exp(-21 t) alone reaches 0.001 at about 0.33 s, which lies inside these bounds.
    EXPECT_GT(settle, 0.25);
    EXPECT_LT(settle, 0.4);
}

TEST(AnimationTest, basicSpringAndGroupValues)
{
    BasicAnimation fade(Property::opacity, 0, 1, 0.2, TimingCurve::named(TimingCurve::Name::easeOut));
    fade.beginTime = 10;
    LayerValues values;
    // An odd starting value shows whether apply() wrote anything.
    values.opacity = 0.42;
    auto set = [&](Property property, double value) { values.set(property, value); };
    fade.apply(9.9, set);
    EXPECT_EQ(values.opacity, 0.42) << "nothing before the begin time";
    // 0.1 s into a 0.2 s animation is the time fraction 0.5.
    fade.apply(10.1, set);
    EXPECT_NEAR(values.opacity, TimingCurve::named(TimingCurve::Name::easeOut).value(0.5), 1e-9);
    EXPECT_NEAR(fade.endTime(), 10.2, 1e-12);

    SpringAnimation move(Property::translationX, 100, 0, Spring(1, 650, 42));
    move.beginTime = 0;
    move.speed = 2;
    EXPECT_NEAR(move.endTime(), move.duration() / 2, 1e-12);
    move.apply(move.endTime(), set);
    EXPECT_EQ(values.translationX, 0) << "a spring ends exactly at its target";
    // Going back to an earlier time after the end must work, as the value depends on the time
    // passed in. At speed 2, 0.01 s outside is 0.02 s on the spring.
    move.apply(0.01, set);
    EXPECT_NEAR(values.translationX, 100 * Spring(1, 650, 42).displacement(0.02), 1e-9);

    AnimationGroup group(1.0);
    // The child's 0.5 counts from the group's 5, so it starts at 5.5. At 5.75 it is 0.25 s into
    // its 0.5 s, halfway from 0.5 to 1.
    group.beginTime = 5;
    auto late = std::make_unique<BasicAnimation>(Property::scale, 0.5, 1, 0.5);
    late->beginTime = 0.5; // within the group's time
    group.add(std::move(late));
    values.scale = 1;
    group.apply(5.25, set);
    EXPECT_EQ(values.scale, 1) << "a child waits for its begin time in the group";
    group.apply(5.75, set);
    EXPECT_NEAR(values.scale, 0.75, 1e-9);
}

TEST(LayerTest, animationsLeaveTheModelAloneAndComplete)
{
    Layer layer;
    layer.model.frame = QRectF(0, 0, 100, 50);
    std::vector<std::pair<QString, bool>> completions;
    auto animation = [&](const QString &name, double from, double duration) {
        auto a = std::make_unique<BasicAnimation>(Property::translationY, from, 0, duration);
        a->completion = [&completions, name](bool finished) { completions.emplace_back(name, finished); };
        return a;
    };
    layer.addAnimation("gridReflow", animation("first", 40, 1), 100);
    // Half of the one second has passed, so half of the 40 points is left.
    EXPECT_NEAR(layer.presentation(100.5).translationY, 20, 1e-9);
    EXPECT_EQ(layer.model.translationY, 0);

    // Replacing tells the old one "removed".
    layer.addAnimation("gridReflow", animation("second", 10, 1), 100.5);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], std::make_pair(QString("first"), false));

    // The second animation began at 100.5 and lasts 1 s: still running at 101.4, complete at
    // 101.5.
    layer.advance(101.4);
    EXPECT_EQ(completions.size(), 1u);
    layer.advance(101.5);
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[1], std::make_pair(QString("second"), true));
    EXPECT_FALSE(layer.hasAnimations());
    EXPECT_EQ(layer.presentation(101.5), layer.model);

    layer.addAnimation("hover", animation("third", 5, 1), 200);
    layer.removeAnimation("hover");
    EXPECT_EQ(completions.back(), std::make_pair(QString("third"), false));
}

TEST(LayerTest, visualFrameScalesAboutTheCentre)
{
    LayerValues values;
    values.frame = QRectF(10, 10, 100, 40);
    values.scale = 0.5;
    values.translationX = 5;
    // The centre (60, 30) stays put while the size halves, giving (35, 20, 50, 20); the
    // translation then adds 5 to x.
    EXPECT_EQ(values.visualFrame(), QRectF(40, 20, 50, 20));
}

TEST(MotionEngineTest, displayLinkRunsWhileAnythingAnimates)
{
    platform::ManualClock clock;
    clock.advance(1000s);
    MotionEngine engine(clock);
    auto layer = std::make_shared<Layer>();
    int frames = 0;
    QObject::connect(&engine, &MotionEngine::frame, [&](double) { ++frames; });
    bool finished = false;
    auto fade = std::make_unique<BasicAnimation>(Property::opacity, 0, 1, 0.1);
    fade->completion = [&](bool value) { finished = value; };
    engine.addAnimation(layer, "gridVisibility", std::move(fade));
    EXPECT_TRUE(engine.displayLink().isRunning());
    for (int i = 0; i < 5; ++i) {
        clock.advance(16ms);
        engine.displayLink().fire();
    }
    EXPECT_FALSE(finished);
    // Five frames of 16 ms make 80 ms of the 100 ms fade.
    EXPECT_NEAR(layer->presentation(engine.now()).opacity, 0.8, 1e-9);
    // This takes the time to 110 ms, past the end, so the sixth frame completes the fade and stops
    // the link.
    clock.advance(30ms);
    engine.displayLink().fire();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(engine.displayLink().isRunning());
    EXPECT_EQ(frames, 6);

    // A layer that is gone stops counting.
    engine.addAnimation(layer, "hover", std::make_unique<BasicAnimation>(Property::scale, 1, 1.05, 1));
    // The clock has not moved and the animation still has its full second to run, so what stops
    // the link is the loss of the layer's last owner.
    layer.reset();
    engine.displayLink().fire();
    EXPECT_FALSE(engine.displayLink().isRunning());
}

} // namespace
