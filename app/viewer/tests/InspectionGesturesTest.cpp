/*
 * Drives zoom, pan, page steps and closing through simulated input and checks what the viewer is
 * asked to do. Each test builds an Inspection, which joins a real ViewerPresentation and its
 * ViewerInteraction to a recording target. Events enter through gestures.handle, and the results
 * are read from the target's zoom and call log and from the pan, pose and intent of motion().
 * Animated results also need tick, because time moves only when a test moves it.
 */
#include "app/viewer/InspectionGestures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace viewer;
using Kind = ViewerInput::Kind;
using InputPhase = ViewerInput::Phase;

namespace {

// Records requests in order instead of acting on them, so a test can check both what was asked and
// in which sequence. Zoom writes and cancelReturn leave no entry, so the exact lists compared
// below say nothing about them.
class FakeTarget final : public InspectionTarget
{
public:
    // Zero stands for "fitted", not for an empty image. Other values share the scale of fit, so
    // 1.0 against a fit of 0.5 shows the image at twice its fitted size.
    double zoom = 0;
    double fit = 0.5; // a 1600 × 1200 frame fitted into 800 × 600
    bool previous = true;
    bool next = true;
    std::vector<std::string> calls;

    double imageZoom() const override { return zoom; }
    void setImageZoom(double value) override
    {
        if (value != zoom)
            zoom = value;
    }
    double fittedImageScale() const override { return fit; }
    std::optional<QSizeF> activePixelSize() const override { return QSizeF(1600, 1200); }
    bool hasNeighbor(int offset) const override { return offset < 0 ? previous : next; }
    void navigate(int offset) override { calls.push_back("navigate" + std::to_string(offset)); }
    void show(const QString &id) override { calls.push_back("show " + id.toStdString()); }
    void requestFit() override { calls.push_back("fit"); }
    void cancelReturn() override {}
    void prepareReturn() override { calls.push_back("prepareReturn"); }
    void close() override { calls.push_back("close"); }
};

// The fitted frame fills this on both axes. The default pointer in input(), (400, 300), is its
// centre, so zooming there adds no pan.
const QRectF viewport{0, 0, 800, 600};

struct Inspection
{
    ViewerPresentation presentation;
    FakeTarget target;
    double now = 100;
    // Declared last because it is built from presentation and target, and members are constructed
    // in declaration order. The lambda reads now at each call, so later changes to now are seen.
    InspectionGestures gestures{presentation, target, [this] { return now; }};

    Inspection()
    {
        // open leaves a pending transition and start turns it into the running one, so the three
        // calls must keep this order. Gestures are then tested on a viewer that has finished
        // opening.
        presentation.open(false);
        presentation.start(*presentation.pendingTransition());
        presentation.complete(*presentation.runningTransition());
    }

    ViewerInteraction &motion() { return presentation.motion(); }

    void input(Kind kind, InputPhase phase, QPointF delta = {}, double magnification = 0, double timestamp = 0,
               InputPhase momentum = InputPhase::none, QPointF location = {400, 300})
    {
        gestures.handle({kind, phase, momentum, timestamp, delta, magnification, location}, viewport);
    }

    void scroll(InputPhase phase, QPointF delta, double timestamp, InputPhase momentum = InputPhase::none)
    {
        input(Kind::scroll, phase, delta, 0, timestamp, momentum);
    }

    // Moves the clock before advancing the motion, so both see the same time. Event timestamps are
    // separate: the tests pass values near 1.0 while now starts at 100.
    void tick(double seconds)
    {
        now += seconds;
        motion().advance(now);
    }
};

TEST(InspectionGesturesTest, wheelZoomAboutThePointerAndDropsNonFiniteSteps)
{
    Inspection view;
    // With zoom at 0 the step starts from the fit scale: 0.5 × 1.2 = 0.6.
    view.input(Kind::wheelZoom, InputPhase::changed, {}, 0.2);
    EXPECT_NEAR(view.target.zoom, 0.6, 1e-12);
    EXPECT_EQ(view.motion().pan(), QPointF(0, 0));

    // The bad number sits in the magnification, then the pointer, then the drag. The second event
    // has a valid step of 1.0, so an unchanged zoom shows that the whole event is dropped.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    view.input(Kind::wheelZoom, InputPhase::changed, {}, nan);
    view.input(Kind::wheelZoom, InputPhase::changed, {}, 1.0, 0, InputPhase::none, {nan, 300});
    view.input(Kind::mousePan, InputPhase::changed, {nan, 0});
    EXPECT_NEAR(view.target.zoom, 0.6, 1e-12);
    EXPECT_TRUE(std::isfinite(view.motion().pan().x()));

    view.input(Kind::wheelZoom, InputPhase::changed, {}, -0.2); // 0.48: snaps to fit
    EXPECT_EQ(view.target.zoom, 0);
}

TEST(InspectionGesturesTest, mouseDragPansOnlyWhenZoomedAndIsClamped)
{
    Inspection view;
    view.input(Kind::mousePan, InputPhase::changed, {50, 0});
    EXPECT_EQ(view.motion().pan(), QPointF(0, 0));
    view.target.zoom = 1.0; // twice the fit: limits ±400 × ±300
    // The limit is half the overhang: 1600 × 1200 over 800 × 600 leaves 800 × 600, or 400 and 300
    // per side. So 500 is cut to 400 while −100 passes.
    view.input(Kind::mousePan, InputPhase::changed, {500, -100});
    EXPECT_EQ(view.motion().pan(), QPointF(400, -100));
}

TEST(InspectionGesturesTest, momentumPansAZoomedImageOnly)
{
    Inspection atFit;
    atFit.scroll(InputPhase::began, {-100, 0}, 1.0);
    atFit.scroll(InputPhase::none, {-30, 0}, 1.01, InputPhase::began);
    atFit.scroll(InputPhase::none, {-30, 0}, 1.02, InputPhase::changed);
    EXPECT_EQ(atFit.motion().pan(), QPointF(0, 0));

    Inspection zoomed;
    zoomed.target.zoom = 1.0;
    zoomed.scroll(InputPhase::began, {-10, 0}, 1.0);
    zoomed.scroll(InputPhase::ended, {}, 1.01);
    zoomed.scroll(InputPhase::none, {-30, 5}, 1.02, InputPhase::changed);
    // The fingers give −10 and the momentum (−30, 5); the ended event between them carries no
    // movement.
    EXPECT_EQ(zoomed.motion().pan(), QPointF(-40, 5));
}

TEST(InspectionGesturesTest, swipeSlidesThenStepsAndANewGestureDropsTheStep)
{
    Inspection view;
    // 200 pt is over a fifth of the 800 pt width, and the 0.5 s gap leaves no speed, so distance
    // alone decides.
    view.scroll(InputPhase::began, {-100, 0}, 1.0);
    view.scroll(InputPhase::changed, {-100, 0}, 1.5);
    view.scroll(InputPhase::ended, {}, 1.5);
    EXPECT_TRUE(view.motion().isSettling());
    view.tick(0.11);
    EXPECT_TRUE(view.target.calls.empty()); // still the old frame during the slide
    // Now 0.23 s after the lift: the slide is over, the step is made and the pose is back at rest
    // for the new frame.
    view.tick(0.12);
    EXPECT_EQ(view.target.calls, std::vector<std::string>{"navigate1"});
    EXPECT_EQ(view.motion().pose(), ViewerInteraction::Pose::rest());

    view.target.calls.clear();
    view.scroll(InputPhase::began, {100, 0}, 2.0);
    view.scroll(InputPhase::changed, {100, 0}, 2.5);
    view.scroll(InputPhase::ended, {}, 2.5);
    view.tick(0.1);
    view.scroll(InputPhase::began, {-10, 0}, 3.0); // interrupts the slide
    view.tick(1);
    EXPECT_TRUE(view.target.calls.empty());

    Inspection reduced;
    reduced.gestures.reducedMotion = true;
    reduced.scroll(InputPhase::began, {-100, 0}, 1.0);
    reduced.scroll(InputPhase::changed, {-100, 0}, 1.5);
    reduced.scroll(InputPhase::ended, {}, 1.5);
    // No tick is needed, since the step is made while the ended event is handled.
    EXPECT_EQ(reduced.target.calls, std::vector<std::string>{"navigate1"});
}

TEST(InspectionGesturesTest, pullsAndPinchesCloseOrSettle)
{
    Inspection pull;
    pull.scroll(InputPhase::began, {0, 60}, 1.0);
    pull.scroll(InputPhase::changed, {0, 60}, 1.5);
    pull.scroll(InputPhase::ended, {}, 1.5);
    // prepareReturn has to come before close. The two 60 pt steps lie 0.5 s apart, so the 120 pt
    // pull closes without any speed.
    EXPECT_EQ(pull.target.calls, (std::vector<std::string>{"prepareReturn", "prepareReturn", "close"}));

    Inspection pinch;
    pinch.input(Kind::magnify, InputPhase::began);
    // The pose shrinks to 1 − 0.3 = 0.7, below the 0.78 at which a pinch closes.
    pinch.input(Kind::magnify, InputPhase::changed, {}, -0.3);
    pinch.input(Kind::magnify, InputPhase::ended);
    EXPECT_EQ(pinch.target.calls.back(), "close");

    Inspection spread;
    spread.input(Kind::magnify, InputPhase::began);
    // A first step outwards zooms the image instead of the pose: 0.5 × 1.5 = 0.75.
    spread.input(Kind::magnify, InputPhase::changed, {}, 0.5);
    spread.input(Kind::magnify, InputPhase::ended);
    EXPECT_NEAR(spread.target.zoom, 0.75, 1e-12);
    EXPECT_TRUE(spread.motion().isSettling()); // settles back, the zoom stays
    spread.tick(1);
    EXPECT_NEAR(spread.target.zoom, 0.75, 1e-12);
    EXPECT_TRUE(spread.target.calls.empty());
}

TEST(InspectionGesturesTest, clicksFitThenClose)
{
    Inspection view;
    view.target.zoom = 1.0;
    view.motion().setPan({100, 50});
    view.gestures.imageClicked();
    EXPECT_EQ(view.target.zoom, 0);
    EXPECT_EQ(view.target.calls, std::vector<std::string>{"fit"});
    EXPECT_EQ(view.motion().pan(), QPointF(0, 0));
    view.gestures.imageClicked();
    EXPECT_EQ(view.target.calls.back(), "close");

    view.target.zoom = 0.5005; // within the tolerance of the fit
    view.target.calls.clear();
    view.gestures.imageClicked();
    EXPECT_EQ(view.target.calls, std::vector<std::string>{"close"});
}

TEST(InspectionGesturesTest, keysAndFilmstripNavigate)
{
    Inspection view;
    view.motion().setPan({10, 10});
    view.gestures.navigateBy(-1);
    EXPECT_EQ(view.motion().pan(), QPointF(0, 0));
    view.target.zoom = 2;
    view.gestures.navigateTo("f7");
    EXPECT_EQ(view.target.calls, (std::vector<std::string>{"navigate-1", "show f7"}));
    EXPECT_EQ(view.target.zoom, 0);

    view.motion().setPan({10, 10});
    // At zoom 0 there is no overhang, so clamping to the viewport brings the pan back to zero.
    view.gestures.imageZoomChanged(viewport);
    EXPECT_EQ(view.motion().pan(), QPointF(0, 0));

    view.scroll(InputPhase::began, {-30, 0}, 1.0);
    // Cancelling puts the pose at rest at once; no tick runs before the checks.
    view.input(Kind::cancel, InputPhase::cancelled);
    EXPECT_FALSE(view.gestures.sequence().active);
    EXPECT_EQ(view.motion().intent(), ViewerInteraction::Intent::idle);
    EXPECT_EQ(view.motion().pose(), ViewerInteraction::Pose::rest());
}

} // namespace
