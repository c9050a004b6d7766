/*
 * Flies an image between its thumbnail and its fitted place, with time moved by hand. The surface
 * model is given the geometry and the presentation holds the phase, while the binding joins both
 * to the canvas that draws the image. A test opens or closes through the presentation, advances
 * the clock in ticks, and compares the phase with the rectangle the canvas reports.
 */
#include "app/viewer/ui/ImageCanvas.h"

#include "platform/Clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using namespace viewer;

namespace {

// A 1600 × 900 frame opening from its thumbnail into an 800 × 600 viewport at
// (20, 12) of a 840 × 700 canvas, then closing back into the thumbnail.
struct Viewer
{
    platform::ManualClock clock;
    ViewerPresentation presentation;
    ViewerSurfaceModel surface{presentation};
    ui::CanvasView canvas{clock};
    ui::ImageCanvas binding{surface, presentation, canvas};

    Viewer()
    {
        canvas.resize(840, 700);
        QImage image(1600, 900, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        binding.setImages(image, std::nullopt, std::nullopt);
        ViewerSurfaceModel::Inputs inputs;
        inputs.hasImage = true;
        inputs.sourceSize = {1600, 900};
        inputs.viewport = {20, 12, 800, 600};
        inputs.source = {120, 112, 160, 90};
        // 1600 × 900 at 0.5 gives 800 × 450, centred in the 600 high viewport: y = 12 + (600 -
        // 450) / 2 = 87. That is the open rectangle the tests expect.
        inputs.fitScale = 0.5;
        inputs.radius = 6;
        surface.update(inputs);
        surface.shown();
    }

    void run(std::chrono::milliseconds total)
    {
        // Time moves in whole steps, so a total is rounded up: 150 ms takes 10 steps, or 160 ms,
        // and 200 ms takes 13, or 208 ms. The clock goes first so that each tick sees the new
        // time.
        for (auto elapsed = 0ms; elapsed < total; elapsed += 16ms) {
            clock.advance(16ms);
            canvas.tick();
        }
    }
};

void expectCanvasRect(const QRectF &actual, const QRectF &expected)
{
    // The rectangles come out of floating point arithmetic, so they are compared with a tolerance.
    EXPECT_NEAR(actual.x(), expected.x(), 1e-6);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-6);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-6);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-6);
}

TEST(ImageCanvasTest, opensFromTheThumbnailAndClosesBackIntoIt)
{
    Viewer viewer;
    viewer.presentation.open(false); // the surface starts it: an image and a viewport exist
    ASSERT_TRUE(viewer.presentation.runningTransition());
    expectCanvasRect(viewer.canvas.presentedImageFrame(), {120, 112, 160, 90});
    EXPECT_TRUE(viewer.canvas.isDisplayLinkRunning());

    viewer.run(150ms);
    // At 160 ms the flight is still under way; by 368 ms it must have ended.
    EXPECT_EQ(viewer.presentation.phase(), ViewerPresentation::Phase::opening);
    viewer.run(200ms);
    EXPECT_EQ(viewer.presentation.phase(), ViewerPresentation::Phase::preview);
    expectCanvasRect(viewer.canvas.presentedImageFrame(), {20, 87, 800, 450});
    expectCanvasRect(*viewer.presentation.renderedRect(), {20, 87, 800, 450});

    int dismissals = 0;
    viewer.presentation.close(false, false, [&] { ++dismissals; });
    ASSERT_TRUE(viewer.presentation.runningTransition());
    viewer.run(150ms);
    // Mid-close the canvas knows where the image really is.
    const QRectF midway = viewer.canvas.presentedImageFrame();
    // Strictly between the fitted width and the thumbnail's, so the image is at neither end of its
    // flight.
    EXPECT_LT(midway.width(), 800);
    EXPECT_GT(midway.width(), 160);
    viewer.run(200ms);
    EXPECT_EQ(viewer.presentation.phase(), ViewerPresentation::Phase::grid);
    // The callback given to close has run once by the time the grid phase is reached.
    EXPECT_EQ(dismissals, 1);
    expectCanvasRect(viewer.canvas.presentedImageFrame(), {120, 112, 160, 90});
}

TEST(ImageCanvasTest, reducedMotionOpensOnTheNextTurn)
{
    Viewer viewer;
    auto inputs = viewer.surface.inputs();
    inputs.reducedMotion = true;
    viewer.surface.update(inputs);
    viewer.presentation.open(true);
    // The image stands at its fitted place straight away, but the phase follows after the event
    // loop has run.
    expectCanvasRect(viewer.canvas.presentedImageFrame(), {20, 87, 800, 450});
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer.presentation.phase(), ViewerPresentation::Phase::preview);
}

} // namespace
