/*
 * Walks ViewerPresentation through its phases and checks what each step leaves behind. An open or
 * close leaves a pending transition, start turns the pending one into the running one, and
 * complete ends it in the preview or grid phase. Calls are matched by the transition passed in, so
 * the tests keep copies and replay them late to show that stale ones have no effect. Other tests
 * cover how an interrupted movement resumes from the last rendered rectangle, and what stays
 * silent for observers. Each test builds its own presentation, so no state carries over between
 * them.
 */
#include "app/viewer/ViewerPresentation.h"

#include <QMetaMethod>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace viewer;
using PresentationPhase = ViewerPresentation::Phase;
using Transition = ViewerPresentation::Transition;

namespace {

// Drives a presentation through open and start (the viewer on screen).
void openAndStart(ViewerPresentation &presentation)
{
    // Leaves the transition running in the opening phase; a test that needs the preview must still
    // complete it. The dereference relies on open having just left a transition pending.
    presentation.open(false);
    presentation.start(*presentation.pendingTransition());
}

TEST(ViewerPresentationTest, transitionDurations)
{
    struct Case
    {
        bool close;
        bool reduced;
        bool fade;
        double duration;
        bool fadeOnly;
    };
    // Reduced motion wins over the fade: the last row asks for both and gets duration 0 with
    // fadeOnly false, while the fade alone gives 0.1 instead of 0.3.
    for (const Case &c : {Case{false, false, false, 0.3, false}, Case{false, true, false, 0, false},
                          Case{true, false, false, 0.3, false}, Case{true, false, true, 0.1, true},
                          Case{true, true, true, 0, false}}) {
        ViewerPresentation presentation;
        if (c.close)
            presentation.close(c.reduced, c.fade, {});
        else
            presentation.open(c.reduced);
        // This has to be an ASSERT, because the checks below dereference the optional.
        ASSERT_TRUE(presentation.pendingTransition());
        EXPECT_DOUBLE_EQ(presentation.pendingTransition()->duration, c.duration);
        EXPECT_EQ(presentation.pendingTransition()->fadeOnly, c.fadeOnly);
        EXPECT_EQ(presentation.pendingTransition()->reducedMotion, c.reduced);
        EXPECT_EQ(presentation.pendingTransition()->preview, !c.close);
    }
}

TEST(ViewerPresentationTest, openStartsAndCompletesIntoPreview)
{
    ViewerPresentation presentation;
    const QUuid focus = presentation.focusRequest();
    presentation.open(false);
    EXPECT_EQ(presentation.phase(), PresentationPhase::opening);
    EXPECT_NE(presentation.focusRequest(), focus);
    EXPECT_EQ(presentation.motion().pose().expansion, 0);
    EXPECT_FALSE(presentation.chromeShowsPreview());
    // Copied by value, since start empties the pending slot and the same transition is needed
    // again for complete.
    const Transition transition = *presentation.pendingTransition();

    presentation.start(transition);
    EXPECT_FALSE(presentation.pendingTransition());
    EXPECT_EQ(presentation.runningTransition(), transition);
    EXPECT_TRUE(presentation.chromeShowsPreview()); // at the start, not the end
    // Starting moves the pose straight to its final value while the phase stays at opening; the
    // phase changes on completion.
    EXPECT_EQ(presentation.motion().pose(), ViewerInteraction::Pose::rest());
    EXPECT_EQ(presentation.phase(), PresentationPhase::opening);

    presentation.complete(transition);
    EXPECT_EQ(presentation.phase(), PresentationPhase::preview);
    EXPECT_FALSE(presentation.runningTransition());
    EXPECT_FALSE(presentation.transitionID());
}

TEST(ViewerPresentationTest, closeRunsItsDismissalOnceInTheGridPhase)
{
    ViewerPresentation presentation;
    openAndStart(presentation);
    presentation.complete(*presentation.runningTransition());
    // Recording the phase seen inside the callback checks two things at once: a second run would
    // give two entries, and a run before the phase change would record something other than grid.
    std::vector<PresentationPhase> runs;
    presentation.close(false, false, [&] { runs.push_back(presentation.phase()); });
    const Transition close = *presentation.pendingTransition();
    presentation.start(close);
    EXPECT_FALSE(presentation.chromeShowsPreview());
    EXPECT_EQ(presentation.motion().pose().expansion, 0);
    presentation.complete(close);
    // A repeated completion finds no matching running transition, so the dismissal must not run
    // again.
    presentation.complete(close);
    EXPECT_EQ(runs, std::vector<PresentationPhase>{PresentationPhase::grid});
}

// A dismissal superseded by any of these never runs, whatever completes later.
struct SupersedeCase
{
    std::string name;
    std::function<void(ViewerPresentation &)> supersede;
    // The phase expected after the test has also completed whatever transition the superseding
    // call created, not the phase right after that call.
    PresentationPhase phase;
};

class SupersededDismissal : public testing::TestWithParam<SupersedeCase>
{
};

TEST_P(SupersededDismissal, neverRuns)
{
    ViewerPresentation presentation;
    openAndStart(presentation);
    presentation.complete(*presentation.runningTransition());
    bool dismissed = false;
    presentation.close(false, false, [&] { dismissed = true; });
    const Transition close = *presentation.pendingTransition();
    presentation.start(close);

    GetParam().supersede(presentation);
    // Late calls for the old close arrive first, as they could from an animation that was already
    // under way. After them, any transition the superseding call made is driven to its end, so a
    // dismissal wrongly carried over to it would show up too.
    presentation.start(close);
    presentation.complete(close);
    if (const auto running = presentation.runningTransition())
        presentation.complete(*running);
    if (const auto pending = presentation.pendingTransition()) {
        // The loop variable is a copy, so it stays valid for complete after start has emptied the
        // pending slot.
        presentation.start(*pending);
        presentation.complete(*pending);
    }
    EXPECT_FALSE(dismissed);
    EXPECT_EQ(presentation.phase(), GetParam().phase);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, SupersededDismissal,
    testing::Values(SupersedeCase{"reopen", [](ViewerPresentation &p) { p.open(false); }, PresentationPhase::preview},
                    SupersedeCase{"closeAgain", [](ViewerPresentation &p) { p.close(false, true, {}); }, PresentationPhase::grid},
                    SupersedeCase{"beginInteraction", [](ViewerPresentation &p) { p.beginInteraction(); }, PresentationPhase::preview},
                    SupersedeCase{"deactivate", [](ViewerPresentation &p) { p.deactivate(); }, PresentationPhase::grid}),
    [](const auto &info) { return info.param.name; });

TEST(ViewerPresentationTest, staleStartAndCompleteChangeNothing)
{
    ViewerPresentation presentation;
    presentation.open(false);
    const Transition first = *presentation.pendingTransition();
    presentation.open(false);
    const Transition second = *presentation.pendingTransition();
    // The second open replaced the first transition, so starting the first must neither run it nor
    // disturb the pending second one.
    presentation.start(first);
    EXPECT_EQ(presentation.pendingTransition(), second);
    EXPECT_FALSE(presentation.runningTransition());
    presentation.complete(first);
    EXPECT_EQ(presentation.phase(), PresentationPhase::opening);
    presentation.start(second);
    presentation.start(second); // no longer pending
    EXPECT_EQ(presentation.runningTransition(), second);
}

TEST(ViewerPresentationTest, reopeningAClosingContinuesFromTheScreen)
{
    ViewerPresentation presentation;
    openAndStart(presentation);
    presentation.complete(*presentation.runningTransition());
    presentation.setRendered({40, 50, 400, 300}, 1);
    presentation.close(false, false, {});
    EXPECT_EQ(presentation.closeStart(), QRectF(40, 50, 400, 300));
    EXPECT_EQ(presentation.closeExpansion(), 1);
    presentation.start(*presentation.pendingTransition());

    // Simulates a close caught midway. Reopening must take this rectangle and 0.4 as its origin,
    // where a fresh open begins at expansion 0, or the image would jump.
    presentation.setRendered({100, 120, 200, 150}, 0.4);
    presentation.open(false);
    EXPECT_EQ(presentation.phase(), PresentationPhase::opening);
    EXPECT_EQ(presentation.openStart(), QRectF(100, 120, 200, 150));
    EXPECT_DOUBLE_EQ(presentation.openExpansion(), 0.4);
    EXPECT_DOUBLE_EQ(presentation.motion().pose().expansion, 0.4);
    EXPECT_FALSE(presentation.closeStart());

    // And closing that opening again starts from where it is then.
    presentation.start(*presentation.pendingTransition());
    // The rendered expansion of 0.00001 lies below the lower limit, so closeExpansion reports
    // 0.0001 and stays above zero.
    presentation.setRendered({60, 70, 300, 225}, 0.00001);
    presentation.close(false, false, {});
    EXPECT_EQ(presentation.closeStart(), QRectF(60, 70, 300, 225));
    EXPECT_DOUBLE_EQ(presentation.closeExpansion(), 0.0001);
}

TEST(ViewerPresentationTest, rebaseReturnOnlyWhileClosing)
{
    ViewerPresentation presentation;
    openAndStart(presentation);
    presentation.setRendered({1, 2, 3, 4}, 0.5);
    presentation.rebaseReturn();
    // During an opening the call is ignored: there is no close start and the expansion keeps its
    // default of 1, despite the 0.5 just rendered.
    EXPECT_FALSE(presentation.closeStart());
    EXPECT_EQ(presentation.closeExpansion(), 1);

    presentation.close(false, false, {});
    presentation.start(*presentation.pendingTransition());
    presentation.setRendered({5, 6, 7, 8}, 0.3);
    presentation.motion().setExpansion(0.3);
    presentation.rebaseReturn();
    EXPECT_EQ(presentation.closeStart(), QRectF(5, 6, 7, 8));
    EXPECT_DOUBLE_EQ(presentation.closeExpansion(), 0.3);
}

TEST(ViewerPresentationTest, reducingMotionRemakesTheActiveTransition)
{
    // A transition that has not started is replaced by a pending one with a new id, so a caller
    // holding the old id can no longer start it.
    ViewerPresentation pendingOnly;
    pendingOnly.open(false);
    const QUuid before = pendingOnly.pendingTransition()->id;
    pendingOnly.reduceActiveTransition();
    ASSERT_TRUE(pendingOnly.pendingTransition());
    EXPECT_NE(pendingOnly.pendingTransition()->id, before);
    EXPECT_EQ(pendingOnly.pendingTransition()->duration, 0);
    EXPECT_FALSE(pendingOnly.runningTransition());

    ViewerPresentation running;
    openAndStart(running);
    running.complete(*running.runningTransition());
    int dismissals = 0;
    // The remade close must keep this callback, and it drops the fade because reduced motion takes
    // its place.
    running.close(false, true, [&] { ++dismissals; });
    running.start(*running.pendingTransition());
    running.reduceActiveTransition();
    ASSERT_TRUE(running.runningTransition());
    EXPECT_TRUE(running.runningTransition()->reducedMotion);
    EXPECT_FALSE(running.runningTransition()->fadeOnly);
    EXPECT_FALSE(running.pendingTransition());
    running.reduceActiveTransition(); // already reduced
    // Fetches the running transition afresh, because remaking it may have changed the id that
    // complete compares.
    running.complete(*running.runningTransition());
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(running.phase(), PresentationPhase::grid);
}

TEST(ViewerPresentationTest, transitionsStopTheGestureSettlement)
{
    ViewerPresentation presentation;
    openAndStart(presentation);
    bool stepped = false;
    presentation.motion().settle(ViewerInteraction::Pose::rest(), false, 0.22, 0, [&] { stepped = true; });
    presentation.close(false, false, {});
    EXPECT_FALSE(presentation.motion().isSettling());
    // Advances far beyond the 0.22 given to settle, so a settlement left alive would have called
    // back by now.
    presentation.motion().advance(5);
    EXPECT_FALSE(stepped);
}

TEST(ViewerPresentationTest, renderedBookkeepingNeverNotifies)
{
    ViewerPresentation presentation;
    openAndStart(presentation);
    // The spies are attached after the opening has started, so its own notifications are not
    // counted. They are held by pointer because a QSignalSpy, being a QObject, cannot be copied.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject &meta = ViewerPresentation::staticMetaObject;
    // Starting at methodOffset skips signals inherited from base classes, and reading the
    // meta-object means a newly added signal is covered without editing the test.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            spies.push_back(std::make_unique<QSignalSpy>(&presentation, meta.method(i)));
    // Guards against an empty pass: with no spies the final loop would check nothing.
    ASSERT_GE(spies.size(), 9u);
    for (int i = 0; i < 100; ++i)
        presentation.setRendered({double(i), 0, 10, 10}, i / 100.0);
    presentation.rebaseReturn(); // not closing
    // A fresh id matches no pending transition, so this start must be ignored without a signal.
    presentation.start(Transition{QUuid::createUuid()});
    for (const auto &spy : spies)
        EXPECT_EQ(spy->count(), 0);
}

} // namespace
