/*
 * Checks how ViewerSurfaceModel turns a presentation's pose and phase, together with the inputs
 * handed to update, into rectangles, opacities and a native animation. It also checks the way
 * back: the surface starts a pending transition once there is something to draw, completes it when
 * its animation ends, and re-anchors a close when the layout changes. Tests alter a copy of the
 * inputs and call update to apply it, while changes made on the presentation show up in the
 * surface without an update. The presentation is declared before the surface that works on it, so
 * it is destroyed after it.
 */
#include "app/viewer/ViewerSurfaceModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace viewer;
using Phase = ViewerPresentation::Phase;
using Pose = ViewerInteraction::Pose;

namespace {

// A tolerance is needed because the expected and actual rectangles are interpolated or scaled
// along different arithmetic paths and may differ in the last bits.
void expectSurfaceRect(const QRectF &actual, const QRectF &expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

// A 1600 × 900 frame in an 800 × 600 viewport at (20, 12): fitted at
// (0, 75, 800, 450) viewport-local; its thumbnail at (100, 100, 160, 90) local.
const QRectF viewportRect{20, 12, 800, 600};
const QRectF fitted{0, 75, 800, 450};
const QRectF thumbnail{100, 100, 160, 90};

ViewerSurfaceModel::Inputs baseInputs()
{
    ViewerSurfaceModel::Inputs inputs;
    inputs.hasImage = true;
    inputs.sourceSize = {1600, 900};
    inputs.viewport = viewportRect;
    // The source is given in the same outer coordinates as the viewport, so the local thumbnail is
    // shifted to (120, 112, 160, 90).
    inputs.source = thumbnail.translated(viewportRect.topLeft());
    // With zoom 0 the image is drawn at the fit scale, which is what the resting preview case
    // expects.
    inputs.zoom = 0;
    // The width is the tighter limit: 800 / 1600 = 0.5 against 600 / 900 ≈ 0.67. Height then
    // becomes 450, leaving (600 − 450) / 2 = 75 above the image. Keep this in step with the fitted
    // rectangle if the sizes change.
    inputs.fitScale = 0.5;
    inputs.radius = 8;
    return inputs;
}

// Gives a at k = 0 and b at k = 1. Thumbnail to fitted at 0.5, for example, is (50, 87.5, 480,
// 270).
QRectF mix(const QRectF &a, const QRectF &b, double k)
{
    return {a.x() + (b.x() - a.x()) * k, a.y() + (b.y() - a.y()) * k, a.width() + (b.width() - a.width()) * k,
            a.height() + (b.height() - a.height()) * k};
}

struct RectCase
{
    std::string name;
    // Runs between two updates and may change the presentation, the inputs or both; the second
    // update applies the changed inputs.
    std::function<void(ViewerPresentation &, ViewerSurfaceModel::Inputs &)> arrange;
    QRectF expected; // viewport-local
};

class ImageRect : public testing::TestWithParam<RectCase>
{
};

TEST_P(ImageRect, perPhase)
{
    ViewerPresentation presentation;
    ViewerSurfaceModel surface(presentation);
    ViewerSurfaceModel::Inputs inputs = baseInputs();
    // With an image present the surface would start a pending transition on its own, and the cases
    // that examine a prepared but unstarted one could not be set up. The rectangle is still
    // computed, as it depends on the source size.
    inputs.hasImage = false; // nothing starts by itself
    surface.update(inputs);
    GetParam().arrange(presentation, inputs);
    surface.update(inputs);
    expectSurfaceRect(surface.imageRect(), GetParam().expected);
    // The canvas rectangle is the image rectangle moved by the viewport origin, here (20, 12).
    expectSurfaceRect(surface.canvasRect(), GetParam().expected.translated(viewportRect.topLeft()));
}

// Starts the pending transition unless a surface already did.
void startPending(ViewerPresentation &p)
{
    // A surface that already has an image and a viewport starts the transition inside open, so
    // dereferencing the optional unchecked would fail there.
    if (const auto pending = p.pendingTransition())
        p.start(*pending);
}

void previewing(ViewerPresentation &p)
{
    p.open(false);
    startPending(p);
    p.complete(*p.runningTransition());
}

void setPose(ViewerPresentation &p, double y, double scale)
{
    // Begins from the current pose so that expansion and the other fields keep their values.
    Pose pose = p.motion().pose();
    pose.y = y;
    pose.scale = scale;
    p.motion().setPose(pose);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ImageRect,
    testing::Values(
        RectCase{"preparedOpenShowsThumbnail", [](auto &p, auto &) { p.open(false); }, thumbnail},
        RectCase{"restingPreviewIsFitted", [](auto &p, auto &) { previewing(p); }, fitted},
        RectCase{"halfwayOpenInterpolates",
                 [](auto &p, auto &) {
                     p.open(false);
                     p.motion().setExpansion(0.5);
                 },
                 mix(thumbnail, fitted, 0.5)},
        RectCase{"reducedMotionIsAlwaysTarget",
                 [](auto &p, auto &inputs) {
                     // The expansion is still 0 here, yet the image is already at its target:
                     // reduced motion skips the movement.
                     p.open(true);
                     inputs.reducedMotion = true;
                 },
                 fitted},
        RectCase{"fadeOnlyClosingStaysAtTarget",
                 [](auto &p, auto &) {
                     previewing(p);
                     p.close(false, true, {});
                     p.start(*p.pendingTransition());
                 },
                 fitted},
        RectCase{"noThumbnailOpensInPlace",
                 [](auto &p, auto &inputs) {
                     // With a null source there is no rectangle to grow from, so the expansion of
                     // 0.3 has no effect on the geometry.
                     p.open(false);
                     p.motion().setExpansion(0.3);
                     inputs.source = QRectF();
                 },
                 fitted},
        RectCase{"closingInterpolatesFromCloseStart",
                 [](auto &p, auto &) {
                     previewing(p);
                     // Rendered rectangles are in outer coordinates, hence the shift, while the
                     // expected value is local. With a close expansion of 1, k = 0.25 / 1, which
                     // gives (90, 90, 220, 142.5).
                     p.setRendered(QRectF(60, 60, 400, 300).translated(viewportRect.topLeft()), 1);
                     p.close(false, false, {});
                     p.start(*p.pendingTransition());
                     p.motion().setExpansion(0.25);
                 },
                 mix(thumbnail, {60, 60, 400, 300}, 0.25)},
        RectCase{"preparedCloseShowsCloseStart",
                 [](auto &p, auto &) {
                     // The close is left pending on purpose: until it starts, the image must stay
                     // exactly where it was last rendered.
                     previewing(p);
                     p.setRendered(QRectF(60, 60, 400, 300).translated(viewportRect.topLeft()), 1);
                     p.close(false, false, {});
                 },
                 {60, 60, 400, 300}},
        RectCase{"reopenInterpolatesFromOpenStart",
                 [](auto &p, auto &) {
                     previewing(p);
                     p.close(false, false, {});
                     p.start(*p.pendingTransition());
                     p.setRendered(QRectF(10, 20, 300, 200).translated(viewportRect.topLeft()), 0.4);
                     p.open(false);
                     p.start(*p.pendingTransition());
                     // The remaining way from 0.4 to 1 is stretched over the full range, so k =
                     // 0.5 and the result is (5, 47.5, 550, 325).
                     p.motion().setExpansion(0.7); // k = (0.7 − 0.4) / 0.6
                 },
                 mix({10, 20, 300, 200}, fitted, 0.5)},
        RectCase{"reopenFromFullExpansionUsesFloorDivisor",
                 [](auto &p, auto &) {
                     previewing(p);
                     p.close(false, false, {});
                     p.start(*p.pendingTransition());
                     // Reopening at expansion 1 leaves no distance to cover, so the divisor 1 − 1
                     // would be zero. The floor keeps the division finite, and the zero numerator
                     // leaves the image at its open start.
                     p.setRendered(QRectF(10, 20, 300, 200).translated(viewportRect.topLeft()), 1);
                     p.open(false);
                 },
                 {10, 20, 300, 200}},
        RectCase{"dragDownMovesAndScalesAboutCentre",
                 [](auto &p, auto &) {
                     previewing(p);
                     // The fitted centre (400, 300) is kept while the size shrinks to 720 × 405,
                     // then the drag moves it down by 100, giving (40, 197.5).
                     setPose(p, 100, 0.9);
                 },
                 {400 - 360, 300 - 202.5 + 100, 720, 405}},
        RectCase{"pinchToThumbnailWidthLandsOnThumbnail",
                 [](auto &p, auto &) {
                     previewing(p);
                     // 800 × 0.2 = 160 is the thumbnail's width. Scaling about the centre alone
                     // would put the image at (320, 255), so this also proves that pinching pulls
                     // it towards the thumbnail.
                     setPose(p, 0, 0.2);
                 },
                 thumbnail},
        RectCase{"zoomedAndPanned",
                 [](auto &p, auto &inputs) {
                     previewing(p);
                     // Zoom 1 draws the frame at its own 1600 × 900. The pan moves the centre to
                     // (450, 280), so the top left lies at (−350, −170), outside the viewport.
                     inputs.zoom = 1.0;
                     p.motion().setPan({50, -20});
                 },
                 {400 + 50 - 800, 300 - 20 - 450, 1600, 900}}),
    [](const auto &info) { return info.param.name; });

TEST(ViewerSurfaceModelTest, pinchAnchorStaysFiniteForDegenerateSizes)
{
    // Zero sizes would turn a division into infinity or NaN, and 1e308 is so near the largest
    // double that merely doubling it overflows. The scale of 0.5 makes the pinch calculation take
    // part.
    for (QSizeF size : {QSizeF(0, 900), QSizeF(0, 0), QSizeF(1e308, 1)}) {
        ViewerPresentation presentation;
        previewing(presentation);
        setPose(presentation, 0, 0.5);
        ViewerSurfaceModel surface(presentation);
        ViewerSurfaceModel::Inputs inputs = baseInputs();
        inputs.sourceSize = size;
        surface.update(inputs);
        const QRectF rect = surface.imageRect();
        EXPECT_TRUE(std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width())
                    && std::isfinite(rect.height()))
            << size.width() << " × " << size.height();
    }
}

TEST(ViewerSurfaceModelTest, chromeValuesFollowThePose)
{
    ViewerPresentation presentation;
    ViewerSurfaceModel surface(presentation);
    ViewerSurfaceModel::Inputs inputs = baseInputs();
    surface.update(inputs);
    EXPECT_EQ(surface.backgroundOpacity(), 0); // grid
    EXPECT_FALSE(surface.active());

    previewing(presentation);
    // No update is made after the phase change: these values are read from the presentation's
    // current state.
    EXPECT_EQ(surface.backdropOpacity(), 1);
    EXPECT_EQ(surface.cornerRadius(), 0);
    EXPECT_FALSE(surface.rendersAboveGrid());
    Pose pose = Pose::rest();
    pose.x = -120;
    pose.reveal = 0.5;
    pose.expansion = 0.8;
    presentation.motion().setPose(pose);
    // The expansion of 0.8 is halved by the reveal of 0.5, and the corner radius is half of the 8
    // in the inputs.
    EXPECT_DOUBLE_EQ(surface.backdropOpacity(), 0.4);
    EXPECT_DOUBLE_EQ(surface.cornerRadius(), 4);
    EXPECT_EQ(surface.swipeOffset(), -120);
    // The pose still holds x = −120; reduced motion suppresses the offset in the surface instead.
    inputs.reducedMotion = true;
    surface.update(inputs);
    EXPECT_EQ(surface.swipeOffset(), 0);

    // The two zooms bracket a small tolerance above the fit scale of 0.5: an excess of 0.0011
    // counts as zoomed, 0.0009 does not. Without it, rounding near the fit could flip the state.
    inputs.zoom = 0.5011;
    surface.update(inputs);
    EXPECT_TRUE(surface.zoomed());
    inputs.zoom = 0.5009;
    surface.update(inputs);
    EXPECT_FALSE(surface.zoomed());

    presentation.close(false, false, {});
    EXPECT_TRUE(surface.passthroughOutsideImage());
    EXPECT_TRUE(surface.rendersAboveGrid());
}

TEST(ViewerSurfaceModelTest, nativeAnimationFromTransitionOrFitRequest)
{
    ViewerPresentation presentation;
    ViewerSurfaceModel surface(presentation);
    ViewerSurfaceModel::Inputs inputs = baseInputs();
    surface.update(inputs);
    EXPECT_FALSE(surface.nativeAnimation());

    const QUuid fit = QUuid::createUuid();
    // With no transition active, the fit request supplies the animation's id. Reduced motion keeps
    // that id but sets the duration to 0.
    inputs.fitRequest = fit;
    surface.update(inputs);
    EXPECT_EQ(surface.nativeAnimation(), (CanvasAnimation{fit, 0.3, false, false, false}));
    inputs.reducedMotion = true;
    surface.update(inputs);
    EXPECT_EQ(surface.nativeAnimation(), (CanvasAnimation{fit, 0, true, false, false}));
    inputs.reducedMotion = false;
    surface.update(inputs);

    presentation.open(false); // starts at once: an image and a viewport exist
    const auto running = presentation.runningTransition();
    ASSERT_TRUE(running);
    // The fit request is still set in the inputs, so this also shows that a running transition
    // takes precedence over it.
    EXPECT_EQ(surface.nativeAnimation(), (CanvasAnimation{running->id, 0.3, false, true, false}));

    surface.animationCompleted(fit); // a fit animation completes no transition
    EXPECT_EQ(presentation.phase(), Phase::opening);
    surface.animationCompleted(running->id);
    EXPECT_EQ(presentation.phase(), Phase::preview);
}

TEST(ViewerSurfaceModelTest, pendingTransitionStartsOnceThereIsSomethingToShow)
{
    ViewerPresentation presentation;
    ViewerSurfaceModel surface(presentation);
    ViewerSurfaceModel::Inputs inputs = baseInputs();
    inputs.hasImage = false;
    // A width of 0 makes the viewport empty despite its height. The image and the viewport are
    // then supplied one at a time, to show that either alone is not enough and that update itself
    // does the starting.
    inputs.viewport = QRectF(20, 12, 0, 600);
    surface.update(inputs);
    presentation.open(false);
    surface.shown();
    EXPECT_TRUE(presentation.pendingTransition());

    inputs.hasImage = true; // an image arrives, the viewport is still empty
    surface.update(inputs);
    EXPECT_TRUE(presentation.pendingTransition());

    inputs.viewport = viewportRect;
    surface.update(inputs);
    EXPECT_FALSE(presentation.pendingTransition());
    EXPECT_TRUE(presentation.runningTransition());
}

TEST(ViewerSurfaceModelTest, viewportAndSourceChangesReanchorTheClose)
{
    ViewerPresentation presentation;
    previewing(presentation);
    ViewerSurfaceModel surface(presentation);
    ViewerSurfaceModel::Inputs inputs = baseInputs();
    surface.update(inputs);
    presentation.close(false, false, {});
    startPending(presentation);
    surface.tick(0);

    // The surface passes this on to the presentation, which uses it as the new close start once
    // the layout changes.
    surface.rendered({30, 40, 200, 100}, 0.6);
    presentation.motion().setExpansion(0.6);
    // Just the viewport differs here, and further down just the source, so each change is shown to
    // re-anchor the close by itself.
    inputs.viewport = QRectF(20, 12, 700, 600);
    surface.update(inputs);
    EXPECT_EQ(presentation.closeStart(), QRectF(30, 40, 200, 100));
    EXPECT_DOUBLE_EQ(presentation.closeExpansion(), 0.6);

    // A rectangle unlike the earlier one, so the check below fails if the second change does not
    // re-anchor.
    surface.rendered({35, 45, 150, 80}, 0.3);
    presentation.motion().setExpansion(0.3);
    inputs.source = QRectF(0, 0, 10, 10);
    surface.update(inputs);
    EXPECT_EQ(presentation.closeStart(), QRectF(35, 45, 150, 80));
}

TEST(ViewerSurfaceModelTest, visibilityReportedOnShowAndOnCrossingHalf)
{
    ViewerPresentation presentation;
    ViewerSurfaceModel surface(presentation);
    std::vector<bool> reports;
    surface.onVisibility = [&](bool visible) { reports.push_back(visible); };
    surface.update(baseInputs());
    previewing(presentation); // not shown yet: nothing reported
    surface.shown();
    Pose pose = Pose::rest();
    // Showing reports true. 0.1 and 0.4 stay below half and add nothing, 0.6 crosses it and
    // reports false, 0.7 stays above, and 0.2 crosses back and reports true.
    for (double reveal : {0.1, 0.4, 0.6, 0.7, 0.2}) {
        pose.reveal = reveal;
        presentation.motion().setPose(pose);
    }
    EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));
}

} // namespace
