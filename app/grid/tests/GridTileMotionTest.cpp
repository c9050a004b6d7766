/*
 * Checks how a grid tile moves, appears, lifts and is drawn over time, by setting its target
 * frame, starting a motion and stepping a manual clock. The spring is compared with closed-form
 * values and with a separate numerical integration, and the remaining tests read the animations on
 * the tile's layers and the frames it reports. The clock drives the engine and the engine drives
 * the tile, so a motion progresses only when a test advances the clock. Ended animations leave
 * their layers on a separate display-link tick.
 */
#include "app/grid/GridTileMotion.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;
using grid::GridTileMotion;
using grid::ReflowState;

namespace {

// An independent numerical solution of m·x″ + c·x′ + k·x = 0 about a target.
struct Oscillator
{
    double x;
    // In points per second, the unit in which the tile's spring velocities are compared with it.
    double v;
    double target;

    // Fourth-order Runge-Kutta with a fixed step. The state stays in x and v, so successive calls
    // continue the same motion and a test can follow the clock in pieces.
    void run(double seconds)
    {
        constexpr double dt = 1e-5;
        // Rounded because a quotient such as 0.016 / 1e-5 may fall just below 1600, and plain
        // truncation would then lose a step.
        const int steps = int(std::lround(seconds / dt));
        // The parameters hide the members of the same names, since the slopes are taken at trial
        // points and not at the current state. Only the target comes from the object.
        auto accel = [this](double x, double v) {
            return (-GridTileMotion::stiffness * (x - target) - GridTileMotion::damping * v) / GridTileMotion::mass;
        };
        for (int i = 0; i < steps; ++i) {
            const double k1x = v, k1v = accel(x, v);
            // The second and third slopes are taken at the middle of the step and the fourth at
            // its end. All of them must be known before x and v change, as they start from the
            // same old state.
            const double k2x = v + dt / 2 * k1v, k2v = accel(x + dt / 2 * k1x, v + dt / 2 * k1v);
            const double k3x = v + dt / 2 * k2v, k3v = accel(x + dt / 2 * k2x, v + dt / 2 * k2v);
            const double k4x = v + dt * k3v, k4v = accel(x + dt * k3x, v + dt * k3v);
            x += dt / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
            v += dt / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
        }
    }
};

// The three values a reflow springs, in the order that ReflowState uses. Height has no spring
// component of its own.
std::array<double, 3> components(const QRectF &rect)
{
    return {rect.x(), rect.y(), rect.width()};
}

// Gives the tile something to draw. A tile without an image refuses a spring reflow and an
// entrance.
QImage picture(int width = 16, int height = 12)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::darkCyan);
    return image;
}

class GridTileMotionTest : public testing::Test
{
protected:
    // Declared in dependency order: the engine is built on the clock and the tile on the engine.
    platform::ManualClock clock;
    grid::motion::MotionEngine engine{clock};
    GridTileMotion tile{engine};

    void SetUp() override
    {
        tile.setFrame(QRectF(200, 100, 120, 90));
        // Equal to the size of the frame, so the image is not clipped unless a test changes it.
        tile.contentSize = QSizeF(120, 90);
        tile.image = picture();
    }

    // Rounds to whole milliseconds, so finer steps would be lost. It moves time only and does not
    // run the display link.
    void advance(double seconds) { clock.advance(std::chrono::milliseconds(std::lround(seconds * 1000))); }
    // The engine's display link runs: ended animations come off their layers.
    void tick() { engine.displayLink().fire(); }
};

TEST(ReflowStateTest, velocitiesFollowTheClosedFormSpring)
{
    // The damped frequency is sqrt(k/m − (c/2m)²). With mass 1, stiffness 650 and damping 42 that
    // is sqrt(650 − 21²) = sqrt(209).
    EXPECT_DOUBLE_EQ(GridTileMotion::angularFrequency, std::sqrt(209.0));
    struct Case
    {
        // tau is spring time, which runs rate times as fast as the clock.
        double x0, v0, tau, rate, expected;
    };
    // Displacement x0 = start − target and velocity v0 in points per unit of spring time.
    const Case cases[] = {
        {100, 0, 0, 1, 0.0},
        {100, 0, 0.05, 1, -1040.8134665642772},
        {100, 0, 0.1, 1, -546.27814817009},
        {-40, 300, 0.02, 1, 444.21640254170774},
        {0, 500, 0.1, 1, -80.60444968700725},
        // Twice the rate: half the real time for the same spring time, twice the speed.
        {100, 0, 0.05, 2, -2081.6269331285544},
    };
    for (const Case &c : cases) {
        // Here this is the target, and the spring starts x0 away from it. The large offset shows
        // that the velocity depends on the displacement and not on the absolute position.
        const double start = 1000;
        const ReflowState state{{start + c.x0, 0, 50}, {start, 0, 50}, {c.v0, 0, 0}, 10.0, c.rate};
        // Spring time is turned back into clock time. With tau 0.05 and rate 2 the query is at
        // 10.025, and the result, −2081.63, is twice the −1040.81 of rate 1.
        const std::array<double, 3> v = state.velocities(10.0 + c.tau / c.rate);
        EXPECT_NEAR(v[0], c.expected, 1e-9) << "x0=" << c.x0 << " v0=" << c.v0 << " tau=" << c.tau;
        // The other two components start on their targets at rest, so they must be exactly zero.
        EXPECT_EQ(v[1], 0);
        EXPECT_EQ(v[2], 0);
    }
    const ReflowState state{{100, 0, 0}, {0, 0, 0}, {0, 0, 0}, 10.0, 1};
    // Evaluated at one second before the start, the bare formula would carry a factor of exp(21),
    // so earlier times have to be held at the start.
    EXPECT_EQ(state.velocities(9.0), state.velocities(10.0)) << "before the start the spring has not moved";
}

TEST_F(GridTileMotionTest, springMatchesNumericalIntegrationAndCarriesVelocityOver)
{
    const QRectF from(40, 300, 60, 45);
    tile.animateReflow(from, std::nullopt, false, std::nullopt, std::nullopt);
    ASSERT_TRUE(tile.reflowState());
    ASSERT_TRUE(tile.hasPresentationAnimation());

    const std::array<double, 3> start = components(from);
    // The target of a reflow is the tile's own frame; the call passes just the place it comes
    // from.
    const std::array<double, 3> target = components(tile.frame());
    std::array<Oscillator, 3> free{};
    for (int i = 0; i < 3; ++i)
        free[i] = Oscillator{start[i], 0, target[i]};

    // The drawn frame follows the spring.
    for (double step : {0.016, 0.024, 0.02}) {
        advance(step);
        for (Oscillator &o : free)
            o.run(step);
        const std::array<double, 3> drawn = components(*tile.reflowFrame());
        // Asks for the velocity at the engine's time, which is the moment the drawn frame belongs
        // to.
        const std::array<double, 3> velocity = tile.reflowState()->velocities(engine.now());
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(drawn[i], free[i].x, 0.01) << "component " << i;
            EXPECT_NEAR(velocity[i], free[i].v, 0.05) << "component " << i;
        }
    }

    // Interrupted halfway by a move to another place: the motion goes on with
    // the velocity it had.
    const QRectF interruptedAt = *tile.reflowFrame();
    // The new frame is the new target. The drawn position had to be read before this line, while
    // the old motion still defined it.
    tile.setFrame(QRectF(500, 40, 160, 120));
    tile.contentSize = QSizeF(160, 120);
    // The third argument asks for the velocity of the running spring to be carried over.
    tile.animateReflow(interruptedAt, std::nullopt, true, std::nullopt, std::nullopt);
    std::array<Oscillator, 3> carried{};
    std::array<Oscillator, 3> rested{};
    const std::array<double, 3> newTarget = components(tile.frame());
    for (int i = 0; i < 3; ++i) {
        // Both continue from the interrupted position towards the new target, one with the old
        // velocity and one from rest. The tile must follow the first.
        carried[i] = Oscillator{free[i].x, free[i].v, newTarget[i]};
        rested[i] = Oscillator{free[i].x, 0, newTarget[i]};
    }
    for (double step : {0.01, 0.03, 0.05}) {
        advance(step);
        for (int i = 0; i < 3; ++i) {
            carried[i].run(step);
            rested[i].run(step);
        }
        const std::array<double, 3> drawn = components(*tile.reflowFrame());
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(drawn[i], carried[i].x, 0.01) << "component " << i;
    }
    EXPECT_GT(std::abs(carried[0].x - rested[0].x), 1) << "the case must tell carried velocity from rest";

    // Without carrying the velocity the new spring starts from rest.
    const QRectF now = *tile.reflowFrame();
    // Back to the original place, again after reading the drawn frame.
    tile.setFrame(QRectF(200, 100, 120, 90));
    tile.contentSize = QSizeF(120, 90);
    tile.animateReflow(now, std::nullopt, false, std::nullopt, std::nullopt);
    const std::array<double, 3> velocity = tile.reflowState()->velocities(engine.now());
    for (double v : velocity)
        EXPECT_EQ(v, 0);
}

TEST_F(GridTileMotionTest, durationScalesTheSpringsSettlingTime)
{
    struct Case
    {
        std::optional<double> duration;
        double settlesAfter;
    };
    // The natural settling time of the same spring, used when no duration is given.
    const double settle = grid::motion::Spring(1, 650, 42).settlingDuration();
    // A given duration stretches or squeezes the spring so that it settles in that time. Zero and
    // negative values are raised to 0.01 s, which keeps the rate finite.
    for (const Case &c : {Case{std::nullopt, settle}, Case{0.5, 0.5}, Case{0.0, 0.01}, Case{-3.0, 0.01}}) {
        // Clears the previous case, so that each motion starts without an older one on the layers.
        tile.stopReflow(false);
        tile.animateReflow(QRectF(0, 0, 60, 45), c.duration, false, std::nullopt, std::nullopt);
        const grid::motion::Animation *group = tile.contentLayer()->animation(GridTileMotion::reflowKey);
        ASSERT_NE(group, nullptr);
        EXPECT_NEAR(group->endTime() - *group->beginTime, c.settlesAfter, 0.002);
        const grid::motion::Animation *elevation = tile.layer()->animation(GridTileMotion::elevationKey);
        ASSERT_NE(elevation, nullptr);
        EXPECT_DOUBLE_EQ(elevation->endTime(), group->endTime()) << "the lift lasts as long as the motion";
    }
}

TEST_F(GridTileMotionTest, guardsEndTheMotionCleanly)
{
    struct Case
    {
        const char *name;
        std::function<void(GridTileMotion &, grid::motion::MotionEngine &)> arrange;
        // When set, the reflow runs on a timing curve instead of the spring. A missing image rules
        // out the spring but not this eased motion.
        std::optional<double> ease;
        // Whether the second reflow may run. When false, the animation started before it must be
        // gone too.
        bool moves;
    };
    const Case cases[] = {
        {"plain spring", [](GridTileMotion &, grid::motion::MotionEngine &) {}, std::nullopt, true},
        {"without image, springs", [](GridTileMotion &t, grid::motion::MotionEngine &) { t.image = QImage(); }, std::nullopt, false},
        {"without image, eased", [](GridTileMotion &t, grid::motion::MotionEngine &) { t.image = QImage(); }, 0.14, true},
        {"not in a window", [](GridTileMotion &t, grid::motion::MotionEngine &) { t.inWindow = false; }, 0.14, false},
        {"reduced motion", [](GridTileMotion &, grid::motion::MotionEngine &e) { e.setReducesMotion(true); }, 0.14, false},
        {"empty tile", [](GridTileMotion &t, grid::motion::MotionEngine &) { t.setFrame(QRectF(200, 100, 0, 0)); }, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases alter the tile and the engine, so all they touch is restored first. Otherwise
        // a reduced-motion setting or a lost image would leak into the next case and even block
        // its first reflow.
        tile.setFrame(QRectF(200, 100, 120, 90));
        tile.image = picture();
        tile.inWindow = true;
        engine.setReducesMotion(false);
        // A running motion and a swipe offset that a refused reflow must clear.
        tile.animateReflow(QRectF(0, 0, 60, 45), std::nullopt, false, std::nullopt, std::nullopt);
        tile.setInteractiveOffsetX(12);
        c.arrange(tile, engine);
        tile.animateReflow(QRectF(10, 20, 100, 75), std::nullopt, false, c.ease, std::nullopt);
        EXPECT_EQ(tile.contentLayer()->animation(GridTileMotion::reflowKey) != nullptr, c.moves);
        EXPECT_EQ(tile.layer()->animation(GridTileMotion::elevationKey) != nullptr, c.moves);
        // Holds for accepted reflows as well as refused ones.
        EXPECT_EQ(tile.interactiveOffsetX(), 0);
        EXPECT_EQ(tile.reflowState().has_value(), c.moves && !c.ease) << "an eased motion keeps no spring state";
    }
}

TEST_F(GridTileMotionTest, aReflowWithinAQuarterPointStartsNothing)
{
    tile.animateReflow(QRectF(0, 0, 60, 45), std::nullopt, false, std::nullopt, std::nullopt);
    ASSERT_TRUE(tile.reflowState());
    // The differences from the tile's frame are 0.1, 0.1, 0.2 and 0.15, all below 0.25. The
    // running motion is dropped and the tile is drawn at its final place.
    tile.animateReflow(QRectF(200.1, 99.9, 120.2, 90.15), std::nullopt, true, std::nullopt, std::nullopt);
    EXPECT_FALSE(tile.reflowState());
    EXPECT_FALSE(tile.hasPresentationAnimation());
    EXPECT_EQ(*tile.reflowFrame(), tile.frame());
}

TEST_F(GridTileMotionTest, entranceIsNeverInterruptedByAReflow)
{
    ASSERT_TRUE(tile.animateAppearance(false, 0.86, std::nullopt));
    tile.setInteractiveOffsetX(0);
    tile.animateReflow(QRectF(0, 0, 60, 45), std::nullopt, false, std::nullopt, std::nullopt);
    // The reflow was refused without touching the entrance, which is still on the content layer.
    EXPECT_NE(tile.contentLayer()->animation(GridTileMotion::insertionKey), nullptr);
    EXPECT_EQ(tile.contentLayer()->animation(GridTileMotion::reflowKey), nullptr);
    EXPECT_FALSE(tile.reflowState());

    // Once the entrance is over, a reflow runs again.
    advance(0.2);
    // The advance of 0.2 s outlasts both entrance lengths tested below, 0.14 and 0.18. The tick
    // then takes the ended animation off the layer before the next reflow is tried.
    tick();
    tile.animateReflow(QRectF(0, 0, 60, 45), std::nullopt, false, std::nullopt, std::nullopt);
    EXPECT_NE(tile.contentLayer()->animation(GridTileMotion::reflowKey), nullptr);

    // An entrance stops a reflow; stopping with preservingAppearance keeps the entrance.
    ASSERT_TRUE(tile.animateAppearance(false, 1, std::nullopt));
    EXPECT_EQ(tile.contentLayer()->animation(GridTileMotion::reflowKey), nullptr);
    tile.stopReflow(true);
    EXPECT_NE(tile.contentLayer()->animation(GridTileMotion::insertionKey), nullptr);
    tile.stopReflow(false);
    EXPECT_EQ(tile.contentLayer()->animation(GridTileMotion::insertionKey), nullptr);
}

TEST_F(GridTileMotionTest, entranceFadesOrGrows)
{
    using grid::motion::TimingCurve;
    struct Case
    {
        double scale;
        double length;
        TimingCurve::Name curve;
    };
    // At full scale the entrance is a plain fade. Below it the tile also grows, over a shorter
    // time and on a different curve.
    for (const Case &c : {Case{1, 0.18, TimingCurve::Name::easeOut}, Case{0.9, 0.14, TimingCurve::Name::easeInEaseOut}}) {
        tile.stopReflow(false);
        ASSERT_TRUE(tile.animateAppearance(false, c.scale, std::nullopt));
        const grid::motion::Animation *group = tile.contentLayer()->animation(GridTileMotion::insertionKey);
        ASSERT_NE(group, nullptr);
        EXPECT_NEAR(group->duration(), c.length, 1e-12);
        EXPECT_EQ(tile.presentation().opacity, 0);
        EXPECT_EQ(tile.presentation().scale, c.scale);
        advance(c.length / 2);
        // Progress comes from the engine's time and the animation's own begin time, so the check
        // does not assume that they fall exactly on the midpoint.
        const double eased = TimingCurve::named(c.curve).value((engine.now() - *group->beginTime) / c.length);
        EXPECT_NEAR(tile.presentation().opacity, eased, 1e-9);
        // The scale runs from its start value to 1 along the same curve as the opacity. From 0.9
        // with an eased value of 0.5 it is 0.9 + 0.1 · 0.5 = 0.95.
        EXPECT_NEAR(tile.presentation().scale, c.scale + (1 - c.scale) * eased, 1e-9);
        advance(c.length);
        // No tick has run, so an animation past its end stops counting by time alone.
        EXPECT_FALSE(tile.hasPresentationAnimation());
        EXPECT_EQ(tile.presentation().opacity, 1);
    }
    tile.stopReflow(false);
    engine.setReducesMotion(true);
    EXPECT_FALSE(tile.animateAppearance(false, 0.86, std::nullopt));
    // Switched back so that the next refusal is due to the first argument alone, and the last one
    // to the missing image.
    engine.setReducesMotion(false);
    EXPECT_FALSE(tile.animateAppearance(true, 0.86, std::nullopt));
    tile.image = QImage();
    EXPECT_FALSE(tile.animateAppearance(false, 0.86, std::nullopt));
}

TEST_F(GridTileMotionTest, elevationRisesWithSidewaysTravelAndNeverDrops)
{
    // Sideways by the larger width or more: the highest lift.
    tile.animateReflow(QRectF(-400, 100, 120, 90), std::nullopt, false, std::nullopt, std::nullopt);
    // The lift is 0.25 + 0.5 · min(1, sideways travel / width). Here 600 points over a width of
    // 120 is capped at 1, which gives 0.75.
    EXPECT_DOUBLE_EQ(tile.reflowStackingDepth(), 0.75);
    // A second, short reflow keeps it.
    tile.animateReflow(QRectF(190, 100, 120, 90), std::nullopt, true, std::nullopt, std::nullopt);
    // On its own this move of 10 points would give about 0.29, but the lift keeps the higher value
    // until the motion is stopped.
    EXPECT_DOUBLE_EQ(tile.reflowStackingDepth(), 0.75);
    tile.stopReflow(false);
    EXPECT_EQ(tile.reflowStackingDepth(), 0);
    // Straight down: the lowest lift; a quarter of the width sideways: in between.
    tile.animateReflow(QRectF(200, 400, 120, 90), std::nullopt, false, std::nullopt, std::nullopt);
    EXPECT_DOUBLE_EQ(tile.reflowStackingDepth(), 0.25);
    tile.stopReflow(false);
    tile.animateReflow(QRectF(230, 100, 120, 90), std::nullopt, false, std::nullopt, std::nullopt);
    // Thirty points over a width of 120 is a quarter, so the lift is 0.375.
    EXPECT_DOUBLE_EQ(tile.reflowStackingDepth(), 0.25 + 0.5 * 0.25);
}

TEST_F(GridTileMotionTest, drawnFramesAndSnapshots)
{
    // A cell clipped to half its content height: the image is twice as tall.
    tile.contentSize = QSizeF(120, 180);
    // The image frame covers the whole content and the reflow frame just the visible cell, both
    // from the same corner.
    EXPECT_EQ(*tile.imageFrame(), QRectF(200, 100, 120, 180));
    EXPECT_EQ(*tile.reflowFrame(), QRectF(200, 100, 120, 90));

    tile.animateReflow(QRectF(0, 0, 60, 45), std::nullopt, false, std::nullopt, std::nullopt);
    advance(0.03);
    const QRectF drawn = *tile.reflowFrame();
    EXPECT_LT(drawn.x(), 200);
    const QRectF image = *tile.imageFrame();
    EXPECT_EQ(image.topLeft(), drawn.topLeft());
    // The ratio of content to cell, 180 to 90, holds during the motion although both heights
    // change.
    EXPECT_NEAR(image.height(), drawn.height() * 2, 1e-9);

    // The snapshot sits where the tile is drawn now, mid-reflow.
    const std::shared_ptr<grid::motion::Layer> snapshot = tile.removalLayer();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->model.frame, drawn);
    EXPECT_EQ(snapshot->model.cornerRadius, tile.radius);
    ASSERT_EQ(snapshot->sublayers.size(), 1u);
    // The sublayer is placed in the snapshot's own coordinates, hence the origin at zero. Its
    // height follows the content's aspect: a drawn width of 100 gives 150.
    EXPECT_EQ(snapshot->sublayers[0]->model.frame, QRectF(0, 0, drawn.width(), drawn.width() * 180 / 120));
    EXPECT_EQ(snapshot->sublayers[0]->image, tile.image);

    tile.image = QImage();
    EXPECT_FALSE(tile.removalLayer());
    // An empty tile has nothing to draw, so both frames come back without a value.
    tile.setFrame(QRectF(10, 10, 0, 0));
    EXPECT_FALSE(tile.reflowFrame());
    EXPECT_FALSE(tile.imageFrame());
}

TEST_F(GridTileMotionTest, interactiveOffsetMovesTheModel)
{
    tile.setInteractiveOffsetX(-30);
    // 200 − 30: the offset shifts the drawn frame at once, without an animation, and still counts
    // as moving.
    EXPECT_EQ(tile.reflowFrame()->x(), 170);
    EXPECT_TRUE(tile.isMoving());
    // A value that is not finite is replaced by zero, so it cannot reach the tile's geometry.
    tile.setInteractiveOffsetX(std::numeric_limits<double>::infinity());
    EXPECT_EQ(tile.interactiveOffsetX(), 0);
    EXPECT_FALSE(tile.isMoving());
}

} // namespace
