/*
 * Checks the rectangle an image gets from zoom and pan, the actions a stream of scroll phases
 * yields, and the test for finite input. The first two are tables of named cases run by one
 * parameterised body each. Geometry cases are independent calls, while the steps of a sequence
 * case share one ScrollSequence, so their order matters.
 */
#include "app/viewer/ViewerGeometry.h"
#include "app/viewer/ViewerInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace viewer;

namespace {

// Compares with a tolerance because scaling and centring can leave rounding errors that an exact
// QRectF comparison might not accept.
void expectRect(const QRectF &actual, const QRectF &expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

struct GeometryCase
{
    std::string name;
    QRectF viewport;
    QSizeF imageSize;
    double zoom;
    double fitScale;
    QPointF pan;
    QRectF expected;
};

class Geometry : public testing::TestWithParam<GeometryCase>
{
};

TEST_P(Geometry, placesTheImage)
{
    const GeometryCase &c = GetParam();
    expectRect(ViewerGeometry{c.viewport, c.imageSize}.zoomed(c.zoom, c.fitScale, c.pan), c.expected);
}

// Each image is first fitted and centred: 1600 × 900 in 800 × 600 becomes 800 × 450, with (600 −
// 450) / 2 = 75 above it. Zoom then scales that rectangle by zoom / fitScale about the centre, and
// zoom 0 leaves it alone. With a fit scale of 0 the divisor is 0.001, so 0.002 gives a ratio of 2
// and a finite result.
INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    testing::Values(
        GeometryCase{"fitsWideImageAtHalf", {0, 0, 800, 600}, {1600, 900}, 0, 0.5, {}, {0, 75, 800, 450}},
        GeometryCase{"fitsTallImageCentred", {100, 50, 800, 600}, {300, 600}, 0, 1, {}, {350, 50, 300, 600}},
        GeometryCase{"enlargesSmallImage", {0, 0, 800, 600}, {80, 60}, 0, 10, {}, {0, 0, 800, 600}},
        GeometryCase{"zeroZoomIsFitMovedByPan", {0, 0, 800, 600}, {1600, 900}, 0, 0.5, {30, -20}, {30, 55, 800, 450}},
        // ratio 2 / 0.5 = 4 about the centre (400, 300), then panned.
        GeometryCase{"zoomTwiceAtHalfFitScalesByFour", {0, 0, 800, 600}, {1600, 900}, 2, 0.5, {10, 5},
                     {400 - 1600 + 10, 300 - 900 + 5, 3200, 1800}},
        GeometryCase{"zeroFitScaleCountsAsOneThousandth", {0, 0, 800, 600}, {1600, 900}, 0.002, 0, {},
                     {400 - 800, 300 - 450, 1600, 900}},
        GeometryCase{"zeroWideImageFitsZeroWide", {0, 0, 800, 600}, {0, 600}, 0, 1, {}, {400, 0, 0, 600}}),
    [](const auto &info) { return info.param.name; });

using Action = ScrollSequence::Action;
using InputPhase = ViewerInput::Phase;

struct ScrollStep
{
    InputPhase phase;
    InputPhase momentum;
    std::vector<Action> expected;
};

struct SequenceCase
{
    std::string name;
    std::vector<ScrollStep> steps;
};

class Sequence : public testing::TestWithParam<SequenceCase>
{
};

TEST_P(Sequence, yieldsActions)
{
    // Starts idle for each case and remembers between steps whether a gesture is active, which is
    // why the same phase can give different actions.
    ScrollSequence sequence;
    int index = 0;
    for (const ScrollStep &step : GetParam().steps) {
        ViewerInput input;
        input.phase = step.phase;
        input.momentum = step.momentum;
        EXPECT_EQ(sequence.consume(input), step.expected) << "step " << index;
        ++index;
    }
}

// A began event yields two actions, so the movement it carries is not lost. Momentum that starts
// during an active gesture closes that gesture first and yields only end; the following events
// pan. Ending or cancelling while idle yields nothing, so a receiver gets no end without a begin.
INSTANTIATE_TEST_SUITE_P(
    Phases, Sequence,
    testing::Values(
        SequenceCase{"gestureBeginsChangesEnds",
                     {{InputPhase::began, InputPhase::none, {Action::begin, Action::change}},
                      {InputPhase::changed, InputPhase::none, {Action::change}},
                      {InputPhase::ended, InputPhase::none, {Action::end}}}},
        SequenceCase{"changeWithoutBeginIsNothing", {{InputPhase::changed, InputPhase::none, {}}}},
        SequenceCase{"momentumEndsActiveGestureThenPans",
                     {{InputPhase::began, InputPhase::none, {Action::begin, Action::change}},
                      {InputPhase::none, InputPhase::began, {Action::end}},
                      {InputPhase::none, InputPhase::changed, {Action::momentum}},
                      {InputPhase::none, InputPhase::changed, {Action::momentum}},
                      {InputPhase::none, InputPhase::ended, {}}}},
        SequenceCase{"cancelWhileActive",
                     {{InputPhase::began, InputPhase::none, {Action::begin, Action::change}},
                      {InputPhase::cancelled, InputPhase::none, {Action::cancel}}}},
        SequenceCase{"cancelWhileIdleIsNothing", {{InputPhase::cancelled, InputPhase::none, {}}}},
        SequenceCase{"endedWhileIdleIsNothing", {{InputPhase::ended, InputPhase::none, {}}}}),
    [](const auto &info) { return info.param.name; });

TEST(ViewerInputTest, finitenessCoversEveryNumber)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(ViewerInput{}.isFinite());
    // Six fields with three bad values each. A new number in the input needs its own case and a
    // higher bound, because default sets the y location for whatever index is left.
    for (int field = 0; field < 6; ++field) {
        for (double bad : {nan, inf, -inf}) {
            // A fresh input each time leaves one bad number among finite ones, so no field can
            // hide behind another.
            ViewerInput input;
            switch (field) {
            case 0: input.timestamp = bad; break;
            case 1: input.delta.setX(bad); break;
            case 2: input.delta.setY(bad); break;
            case 3: input.magnification = bad; break;
            case 4: input.location.setX(bad); break;
            default: input.location.setY(bad); break;
            }
            EXPECT_FALSE(input.isFinite()) << "field " << field;
        }
    }
}

} // namespace
