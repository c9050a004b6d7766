/*
 * Checks CanvasView through what it presents, paints and reports back: animated rectangles and
 * opacity, grabbed pixels, and the inputs, clicks and completions sent to its callbacks. Time
 * comes from a manual clock, so an animation progresses by exactly the steps a test takes and
 * deadlines can be tested to the millisecond. The Canvas fixture joins clock and view and records
 * the callbacks; each test builds its own, except the repaint test, which needs a parent window.
 * Animation comes first, then painting, then wheel, pointer and keyboard input.
 */
#include "app/viewer/ui/CanvasView.h"

#include "platform/Clock.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

using namespace std::chrono_literals;
using namespace viewer;
using viewer::ui::CanvasView;

namespace {

QImage flat(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

struct Canvas
{
    // Declared before the view, which is constructed with it and so must also be destroyed first.
    platform::ManualClock clock;
    CanvasView view{clock};
    std::vector<QUuid> completions;
    std::vector<ViewerInput> inputs;
    int clicks = 0;

    Canvas()
    {
        view.resize(600, 400);
        // The image is centred in the 600 by 400 view, covering x from 100 to 500 and y from 50 to
        // 350. The pointer tests rely on this: (300, 200) lies on the image and (10, 10) beside
        // it.
        view.setImageRect({100, 50, 400, 300});
        view.onAnimationCompleted = [this](const QUuid &id) { completions.push_back(id); };
        view.onInput = [this](const ViewerInput &input) { inputs.push_back(input); };
        view.onClick = [this] { ++clicks; };
        view.setActive(true, QUuid::createUuid());
    }

    void present(const QRectF &rect, std::optional<CanvasAnimation> animation, std::optional<CanvasView::Seed> seed = {})
    {
        // The second zero is the corner radius, and the 1 after the animation is the opacity to
        // end at. A test that needs another radius or opacity calls the view directly.
        view.present(flat({400, 300}, Qt::red), std::nullopt, std::nullopt, rect, 0, 0, animation, 1, seed);
    }

    void step(std::chrono::milliseconds ms)
    {
        // Both are needed in this order: tick() evaluates the animation at the clock's time, so
        // ticking first would show the previous position.
        clock.advance(ms);
        view.tick();
    }
};

void expectRect(const QRectF &actual, const QRectF &expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

const QRectF thumbnail{20, 20, 80, 60};
const QRectF fitted{100, 50, 400, 300};

TEST(CanvasViewTest, springsTravelFromTheSeedAndCompleteOnce)
{
    Canvas canvas;
    // The animation lasts 0.3 s, which the steps below reach as 150 + 149 + 1 ms. The third field
    // is set in the reduced-motion test and the last one in the fade-only test.
    const CanvasAnimation open{QUuid::createUuid(), 0.3, false, true, false};
    canvas.present(fitted, open, CanvasView::Seed{thumbnail, 8});
    expectRect(canvas.view.presentedImageFrame(), thumbnail); // right after the start: the start
    EXPECT_TRUE(canvas.view.isDisplayLinkRunning());

    canvas.step(150ms);
    const QRectF midway = canvas.view.presentedImageFrame();
    EXPECT_GT(midway.width(), thumbnail.width());
    // The extra point leaves room for a spring that slightly overshoots its target.
    EXPECT_LT(midway.width(), fitted.width() + 1);
    canvas.present(fitted, open); // the same animation, same target: undisturbed
    expectRect(canvas.view.presentedImageFrame(), midway);

    // At 299 ms the animation must still be open, and one more millisecond completes it.
    canvas.step(149ms);
    EXPECT_TRUE(canvas.completions.empty());
    canvas.step(1ms);
    EXPECT_EQ(canvas.completions, std::vector<QUuid>{open.id});
    expectRect(canvas.view.presentedImageFrame(), fitted);
    canvas.step(100ms);
    // Presenting a finished animation again must not restart it: the count stays at one and the
    // display link stays off.
    canvas.present(fitted, open);
    canvas.step(100ms);
    EXPECT_EQ(canvas.completions.size(), 1u);
    EXPECT_FALSE(canvas.view.isDisplayLinkRunning());
}

TEST(CanvasViewTest, retargetContinuesFromTheScreenToTheFirstDeadline)
{
    Canvas canvas;
    const CanvasAnimation open{QUuid::createUuid(), 0.3, false, true, false};
    canvas.present(fitted, open, CanvasView::Seed{thumbnail, 0});
    canvas.step(100ms);
    // Read before the new target is presented, so the check after it can tell a smooth
    // continuation from a jump.
    const QRectF onScreen = canvas.view.presentedImageFrame();
    const QRectF moved{50, 50, 400, 300};
    // Same animation, new target. The deadline still counts from the first start: 100 + 199 + 1 ms
    // makes 300, where a restarted animation would need 400.
    canvas.present(moved, open);
    expectRect(canvas.view.presentedImageFrame(), onScreen);
    canvas.step(199ms);
    EXPECT_TRUE(canvas.completions.empty());
    canvas.step(1ms);
    EXPECT_EQ(canvas.completions.size(), 1u);
    expectRect(canvas.view.presentedImageFrame(), moved);
}

TEST(CanvasViewTest, supersededOrCancelledAnimationsNeverComplete)
{
    Canvas canvas;
    const CanvasAnimation first{QUuid::createUuid(), 0.3, false, true, false};
    canvas.present(fitted, first, CanvasView::Seed{thumbnail, 0});
    canvas.step(100ms);
    const QRectF onScreen = canvas.view.presentedImageFrame();
    const CanvasAnimation second{QUuid::createUuid(), 0.3, false, true, false};
    // A new identifier replaces the first animation instead of retargeting it, so the first one
    // must never report completion.
    canvas.present(thumbnail, second);
    expectRect(canvas.view.presentedImageFrame(), onScreen); // starts where the first was
    canvas.step(100ms);
    canvas.present(QRectF(0, 0, 10, 10), std::nullopt); // a jump cancels
    expectRect(canvas.view.presentedImageFrame(), {0, 0, 10, 10});
    // One second is well past the end of both animations, so a completion that was merely late
    // would show up here.
    canvas.step(1s);
    EXPECT_TRUE(canvas.completions.empty());
}

TEST(CanvasViewTest, reducedMotionCompletesOnTheNextTurn)
{
    Canvas canvas;
    const CanvasAnimation fit{QUuid::createUuid(), 0.3, true, false, false};
    canvas.present(fitted, fit, CanvasView::Seed{thumbnail, 0});
    // With reduced motion the target holds at once and the seed is not shown.
    expectRect(canvas.view.presentedImageFrame(), fitted);
    // The completion must not arrive from inside present(), so a caller is not re-entered. It
    // comes from the event loop, without the clock moving.
    EXPECT_TRUE(canvas.completions.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas.completions, std::vector<QUuid>{fit.id});
}

TEST(CanvasViewTest, fadeOnlyAnimatesOpacityInPlace)
{
    Canvas canvas;
    const CanvasAnimation fadeIn{QUuid::createUuid(), 0.1, false, true, true};
    canvas.present(fitted, fadeIn);
    expectRect(canvas.view.presentedImageFrame(), fitted);
    // No seed is given and nothing was shown before, so the fade starts from zero opacity while
    // the rectangle is already in place.
    EXPECT_EQ(canvas.view.presentedOpacity(), 0);
    canvas.step(50ms);
    // The fade is linear: 50 of 100 ms gives 0.5.
    EXPECT_NEAR(canvas.view.presentedOpacity(), 0.5, 1e-9);
    const CanvasAnimation fadeOut{QUuid::createUuid(), 0.1, false, true, true};
    // Called directly because the fixture's helper always ends at opacity 1, and this fade ends at
    // 0.
    canvas.view.present(flat({400, 300}, Qt::red), std::nullopt, std::nullopt, fitted, 0, 0, fadeOut, 0);
    EXPECT_NEAR(canvas.view.presentedOpacity(), 0.5, 1e-9); // from what is on screen
    canvas.step(100ms);
    EXPECT_EQ(canvas.view.presentedOpacity(), 0);
    // Only the second fade is listed; the first was replaced halfway.
    EXPECT_EQ(canvas.completions, std::vector<QUuid>{fadeOut.id});
}

TEST(CanvasViewTest, completionWaitsForTheButton)
{
    Canvas canvas;
    canvas.view.show();
    const CanvasAnimation open{QUuid::createUuid(), 0.3, false, true, false};
    canvas.present(fitted, open);
    QTest::mousePress(&canvas.view, Qt::LeftButton, {}, QPoint(300, 200));
    // 400 ms is past the 0.3 s duration, but the held button keeps the completion back until the
    // release.
    canvas.step(400ms);
    EXPECT_TRUE(canvas.completions.empty());
    // The pointer has moved by 2 and 1 points, which still counts as a click, so the release
    // delivers both the click and the waiting completion.
    QTest::mouseRelease(&canvas.view, Qt::LeftButton, {}, QPoint(302, 201));
    EXPECT_EQ(canvas.clicks, 1);
    EXPECT_EQ(canvas.completions, std::vector<QUuid>{open.id});
}

TEST(CanvasViewTest, paintsTheImageExactlyOnItsRectangle)
{
    Canvas canvas;
    canvas.view.setBackdropColor(Qt::white);
    canvas.present(fitted, std::nullopt);
    const QImage shot = canvas.view.grab().toImage();
    // The right and bottom edges are exclusive: 100 + 400 makes 499 the last column and 50 + 300
    // makes 349 the last row. The points in the second loop lie one pixel beyond each side.
    for (QPoint inside : {QPoint(100, 50), QPoint(499, 349), QPoint(300, 200)})
        EXPECT_EQ(shot.pixelColor(inside), QColor(Qt::red)) << inside.x() << "," << inside.y();
    for (QPoint outside : {QPoint(99, 200), QPoint(500, 200), QPoint(300, 49), QPoint(300, 350)})
        EXPECT_EQ(shot.pixelColor(outside), QColor(Qt::white)) << outside.x() << "," << outside.y();

    // Zoomed far beyond the widget: only the visible part is drawn, at the right place.
    QImage halves(200, 100, QImage::Format_ARGB32_Premultiplied);
    halves.fill(Qt::blue);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            halves.setPixelColor(x, y, Qt::green);
    // 20000 points for 200 source pixels puts the border between the halves at -9700 + 100 * 100 =
    // 300. So x = 150 falls in source column 98, which is blue, and x = 450 in column 101, which
    // is green.
    canvas.view.present(halves, std::nullopt, std::nullopt, QRectF(-9700, -4800, 20000, 10000), 0, 0, std::nullopt, 1);
    const QImage zoomed = canvas.view.grab().toImage();
    EXPECT_EQ(zoomed.pixelColor(150, 200), QColor(Qt::blue)); // a source pixel spans 100 points
    EXPECT_EQ(zoomed.pixelColor(450, 200), QColor(Qt::green));
}

// An opaque image with rounded corners at a fractional rectangle: the
// backdrop is left out only under the whole pixels the image covers, so
// every pixel is the image, the backdrop or a blend of the two (an unpainted
// pixel would show whatever the surface held).
TEST(CanvasViewTest, everyPixelIsImageOrBackdropAroundAnOpaqueImage)
{
    Canvas canvas;
    canvas.view.setBackdropColor(Qt::white);
    // This format has no alpha channel, unlike that of flat(), so the image is opaque by its type.
    QImage opaque(400, 300, QImage::Format_RGB32);
    opaque.fill(Qt::red);
    for (const double radius : {0.0, 24.0}) {
        // The rectangle runs from 100.5 to 499.75 across and from 50.25 to 349.75 down. The pixels
        // it covers whole are therefore 101 to 498 and 51 to 348, and the ring around them is
        // blended.
        canvas.view.present(opaque, std::nullopt, std::nullopt, QRectF(100.5, 50.25, 399.25, 299.5), 0, radius,
                            std::nullopt, 1);
        QImage shot(canvas.view.size(), QImage::Format_ARGB32);
        // Starting out transparent makes an unpainted pixel show up with an alpha below 255.
        shot.fill(Qt::transparent);
        canvas.view.render(&shot);
        int stray = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Red, white and any mix of them have full red and equal green and blue, for
                // example (255, 128, 128). The tolerance of 1 allows for rounding in the blend.
                stray += c.alpha() != 255 || c.red() != 255 || std::abs(c.green() - c.blue()) > 1;
            }
        EXPECT_EQ(stray, 0) << "radius " << radius;
        EXPECT_EQ(shot.pixelColor(300, 200), QColor(Qt::red));
        EXPECT_EQ(shot.pixelColor(99, 200), QColor(Qt::white));
        EXPECT_EQ(shot.pixelColor(300, 350), QColor(Qt::white));
        // The corner outside the rounding shows the backdrop.
        EXPECT_EQ(shot.pixelColor(101, 51), radius > 0 ? QColor(Qt::white) : QColor(Qt::red));
    }
}

// What lies under the viewer (the grid) is painted again for a canvas frame
// only while the backdrop lets it show through.
TEST(CanvasViewTest, anOpaqueBackdropSparesTheWidgetsBelowARepaint)
{
    struct Counting : QWidget
    {
        int paints = 0;
        void paintEvent(QPaintEvent *) override { ++paints; }
    };
    QWidget window;
    window.resize(600, 400);
    // Declared after the window, as the canvas is, so both are destroyed before their parent and
    // it never tries to delete them.
    Counting below;
    below.setParent(&window);
    below.setGeometry(window.rect());
    platform::ManualClock clock;
    // Created after the counting widget has joined the window, so it is stacked above it.
    CanvasView canvas(clock, &window);
    canvas.setGeometry(window.rect());
    canvas.setBackdropColor(Qt::black);
    canvas.setActive(true, QUuid::createUuid());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const double backdrop : {0.5, 1.0}) {
        canvas.present(flat({400, 300}, Qt::red), std::nullopt, std::nullopt, fitted, 0, 0, std::nullopt, backdrop);
        // Paints still pending from show() and present() are let through first, so the count below
        // reflects the canvas update alone.
        QCoreApplication::processEvents();
        const int before = below.paints;
        canvas.update();
        QCoreApplication::processEvents();
        if (backdrop < 1)
            EXPECT_GT(below.paints, before);
        else
            EXPECT_EQ(below.paints, before);
    }
}

TEST(CanvasViewTest, wheelAndGesturesBecomeViewerInput)
{
    Canvas canvas;
    const auto wheel = [&](QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers, Qt::ScrollPhase phase) {
        QWheelEvent event(QPointF(300, 200), QPointF(300, 200), pixels, angle, Qt::NoButton, modifiers, phase, false);
        // Qt's milliseconds arrive in the input as seconds, hence the 2.5 expected below.
        event.setTimestamp(2500);
        QCoreApplication::sendEvent(&canvas.view, &event);
    };
    wheel({}, {0, 120}, Qt::ControlModifier, Qt::NoScrollPhase);
    ASSERT_EQ(canvas.inputs.size(), 1u);
    EXPECT_EQ(canvas.inputs[0].kind, ViewerInput::Kind::wheelZoom);
    // One wheel notch, 120 in Qt's units, is an exponent of 0.1, or about 10.5 percent larger.
    EXPECT_NEAR(canvas.inputs[0].magnification, std::exp(0.1) - 1, 1e-12);
    EXPECT_EQ(canvas.inputs[0].location, QPointF(300, 200));

    canvas.inputs.clear();
    wheel({-5, 2}, {}, {}, Qt::ScrollBegin);
    wheel({-7, 0}, {}, {}, Qt::ScrollUpdate);
    wheel({}, {}, {}, Qt::ScrollEnd);
    wheel({-3, 0}, {}, {}, Qt::ScrollMomentum);
    ASSERT_EQ(canvas.inputs.size(), 3u); // the end carries no pixels: a plain wheel event at fit
    EXPECT_EQ(canvas.inputs[0].phase, ViewerInput::Phase::began);
    EXPECT_EQ(canvas.inputs[0].delta, QPointF(-5, 2));
    EXPECT_EQ(canvas.inputs[0].timestamp, 2.5);
    EXPECT_EQ(canvas.inputs[1].phase, ViewerInput::Phase::changed);
    EXPECT_EQ(canvas.inputs[2].momentum, ViewerInput::Phase::changed);
    // Momentum is reported in a field of its own, and the phase stays at none, so a receiver can
    // tell coasting from fingers on the pad.
    EXPECT_EQ(canvas.inputs[2].phase, ViewerInput::Phase::none);

    canvas.inputs.clear();
    wheel({}, {0, -120}, {}, Qt::NoScrollPhase); // plain wheel at fit: dropped
    EXPECT_TRUE(canvas.inputs.empty());
    canvas.view.setZoomed(true);
    wheel({}, {0, -120}, {}, Qt::NoScrollPhase);
    ASSERT_EQ(canvas.inputs.size(), 1u);
    EXPECT_EQ(canvas.inputs[0].kind, ViewerInput::Kind::mousePan);
    // A notch of 120 pans by 40 points, a third of the angle, with the sign kept.
    EXPECT_EQ(canvas.inputs[0].delta, QPointF(0, -40));

    canvas.inputs.clear();
    // Begin and end only mark the phases; the zoom event between them carries the magnification,
    // which is passed on unchanged.
    for (auto [type, value] : {std::pair{Qt::BeginNativeGesture, 0.0}, std::pair{Qt::ZoomNativeGesture, -0.1},
                               std::pair{Qt::EndNativeGesture, 0.0}}) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(250, 150),
                                  QPointF(250, 150), QPointF(250, 150), value, QPointF());
        QCoreApplication::sendEvent(&canvas.view, &event);
    }
    ASSERT_EQ(canvas.inputs.size(), 3u);
    EXPECT_EQ(canvas.inputs[0].phase, ViewerInput::Phase::began);
    EXPECT_EQ(canvas.inputs[1].kind, ViewerInput::Kind::magnify);
    EXPECT_DOUBLE_EQ(canvas.inputs[1].magnification, -0.1);
    EXPECT_EQ(canvas.inputs[1].location, QPointF(250, 150));
    EXPECT_EQ(canvas.inputs[2].phase, ViewerInput::Phase::ended);
}

TEST(CanvasViewTest, pressesClickPanOrDragTheFile)
{
    Canvas canvas;
    canvas.view.show();
    canvas.present(fitted, std::nullopt);
    int preparations = 0;
    // Returning no data keeps a real drag and drop out of the test; only the number of calls
    // matters.
    canvas.view.prepareFileDrag = [&]() -> QMimeData * {
        ++preparations;
        return nullptr;
    };

    // A press that moves 4 points is a click; one that moves further is not.
    QTest::mousePress(&canvas.view, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseMove(&canvas.view, QPoint(304, 200));
    QTest::mouseRelease(&canvas.view, Qt::LeftButton, {}, QPoint(304, 200));
    EXPECT_EQ(canvas.clicks, 1);
    QTest::mousePress(&canvas.view, Qt::LeftButton, {}, QPoint(300, 200));
    // At fit, a press on the image is meant for dragging the file, so the moves that follow yield
    // no pan input.
    EXPECT_EQ(canvas.view.pointerIntent(), CanvasView::PointerIntent::file);
    QTest::mouseMove(&canvas.view, QPoint(310, 200));
    QTest::mouseMove(&canvas.view, QPoint(320, 200));
    QTest::mouseRelease(&canvas.view, Qt::LeftButton, {}, QPoint(320, 200));
    EXPECT_EQ(canvas.clicks, 1);
    EXPECT_EQ(preparations, 1); // once, on the event that started the drag
    EXPECT_TRUE(canvas.inputs.empty());

    // Zoomed: a plain drag pans, Shift or Alt drags the file.
    canvas.view.setZoomed(true);
    QTest::mousePress(&canvas.view, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_EQ(canvas.view.pointerIntent(), CanvasView::PointerIntent::pan);
    QTest::mouseMove(&canvas.view, QPoint(310, 203));
    QTest::mouseMove(&canvas.view, QPoint(315, 203));
    QTest::mouseRelease(&canvas.view, Qt::LeftButton, {}, QPoint(315, 203));
    ASSERT_EQ(canvas.inputs.size(), 2u);
    // Each delta is measured from the previous pointer position: (300, 200) to (310, 203) gives
    // (10, 3), then (315, 203) gives (5, 0). The first one includes the distance that started the
    // drag.
    EXPECT_EQ(canvas.inputs[0].delta, QPointF(10, 3));
    EXPECT_EQ(canvas.inputs[1].delta, QPointF(5, 0));
    for (Qt::KeyboardModifier modifier : {Qt::ShiftModifier, Qt::AltModifier}) {
        QTest::mousePress(&canvas.view, Qt::LeftButton, modifier, QPoint(300, 200));
        EXPECT_EQ(canvas.view.pointerIntent(), CanvasView::PointerIntent::file);
        QTest::mouseRelease(&canvas.view, Qt::LeftButton, modifier, QPoint(300, 200));
    }
    // The same spot beside the image pans while zoomed, but has no meaning at fit, as the second
    // press shows.
    QTest::mousePress(&canvas.view, Qt::LeftButton, {}, QPoint(10, 10)); // outside the image
    EXPECT_EQ(canvas.view.pointerIntent(), CanvasView::PointerIntent::pan);
    QTest::mouseRelease(&canvas.view, Qt::LeftButton, {}, QPoint(10, 10));
    canvas.view.setZoomed(false);
    QTest::mousePress(&canvas.view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(canvas.view.pointerIntent(), CanvasView::PointerIntent::none);
    QTest::mouseRelease(&canvas.view, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST(CanvasViewTest, keysCloseAndStep)
{
    Canvas canvas;
    int dismissals = 0;
    int escapes = 0;
    std::vector<int> steps;
    canvas.view.onDismiss = [&] { ++dismissals; };
    canvas.view.onEscape = [&] { ++escapes; };
    canvas.view.navigate = [&](int step) { steps.push_back(step); };
    const auto key = [&](int code, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
        QKeyEvent event(QEvent::KeyPress, code, modifiers, QString(), repeat);
        QCoreApplication::sendEvent(&canvas.view, &event);
        // An event starts out accepted, so false means the canvas explicitly left the key to
        // others.
        return event.isAccepted();
    };
    EXPECT_TRUE(key(Qt::Key_Return));
    EXPECT_TRUE(key(Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_TRUE(key(Qt::Key_Space, Qt::ShiftModifier));
    EXPECT_TRUE(key(Qt::Key_Return, {}, true)); // held: swallowed
    // Return, keypad Enter and Shift+Space each close once. The keypad and Shift modifiers do not
    // stand in the way, and the held Return adds nothing.
    EXPECT_EQ(dismissals, 3);
    EXPECT_TRUE(key(Qt::Key_Escape));
    EXPECT_TRUE(key(Qt::Key_Escape, {}, true));
    EXPECT_EQ(escapes, 1);
    key(Qt::Key_Right);
    key(Qt::Key_Right, {}, true); // held: keeps stepping
    key(Qt::Key_Left);
    // Right steps by 1 and Left by -1. The held Right counts again, unlike the keys that close.
    EXPECT_EQ(steps, (std::vector<int>{1, 1, -1}));
    // With Control, Return is no longer a closing key; it is left unaccepted and the count stays
    // at three.
    EXPECT_FALSE(key(Qt::Key_Return, Qt::ControlModifier));
    EXPECT_FALSE(key(Qt::Key_A));
    EXPECT_EQ(dismissals, 3);
}

} // namespace
