// What the setup sequence reports to usage analytics.
#include "app/onboarding/OnboardingSteps.h"
#include "app/onboarding/tests/OnboardingTesting.h"

#include <gmock/gmock.h>

#include <QRegularExpression>

namespace {

using onboarding::testing::Act;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Each;

using Base = onboarding::testing::OnboardingFixture;

// One row of the table below: what is stored before the launch, what the user and the application
// do, and the exact events that must come out.
struct UsageCase
{
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    QVariantMap stored;
    std::vector<Act> acts;
    // Compared in order and in full, so an event too many fails the test just like a missing one.
    std::vector<std::string> events;
};

class OnboardingUsage : public Base, public ::testing::WithParamInterface<UsageCase>
{
};

TEST_P(OnboardingUsage, RecordsTheSetupEvents)
{
    const UsageCase &c = GetParam();
    // The stored values go in before the acts, because the acts begin with Act::start, which has
    // to find them.
    seed(c.stored);
    play(c.acts);
    EXPECT_THAT(setupEvents(), ElementsAreArray(c.events));
}

// With this stored, a saved frame must not report setup_completed; with deferredEarlier it must,
// once, even though no sheet is open.
const QVariantMap completedEarlier{{QStringLiteral("onboarding.progress"), QStringLiteral("completed")}};
const QVariantMap deferredEarlier{{QStringLiteral("onboardingComplete"), true}};
const QVariantMap resumedAtCapture{{QStringLiteral("onboarding.step"), QStringLiteral("capture")}};

// These texts are for the initial mode only; rows that expect the help or resumed mode write
// theirs out. The setup_completed texts carry no mode at all.
const std::string viewedWelcome = "setup_step_viewed mode=initial step=welcome";
const std::string viewedBrowser = "setup_step_viewed mode=initial step=browser";
const std::string viewedShortcut = "setup_step_viewed mode=initial step=shortcut_intro";
const std::string viewedSuccess = "setup_step_viewed mode=initial step=success";
const std::string completedWelcome = "setup_step_completed mode=initial step=welcome";
const std::string completedShortcut = "setup_step_completed mode=initial step=shortcut_intro";
const std::string setupContinued = "setup_completed completion=continue";
const std::string setupByCapture = "setup_completed completion=capture_saved";

// A view is recorded on Act::shown, not when the step changes, and a step can only be completed
// while its view counts. TheBrowserAsGiven shows this: Act::getStarted comes before any
// Act::shown, so the welcome step leaves neither a view nor a completion and the first event is
// the browser's view. Act::resigned ends the view, so the next Act::shown records another, while a
// step already completed is not completed again.
INSTANTIATE_TEST_SUITE_P(
    Acts, OnboardingUsage,
    ::testing::Values(
        UsageCase{"AFirstRunThroughEveryStep",
                  {},
                  {Act::start, Act::shown, Act::getStarted, Act::shown, Act::continueChrome, Act::shown,
                   Act::finishReady, Act::hidden},
                  {viewedWelcome, completedWelcome, viewedBrowser,
                   "setup_step_completed mode=initial step=browser browser=chrome", viewedShortcut,
                   completedShortcut, setupContinued}},
        UsageCase{"TheBrowserAsGiven",
                  {},
                  {Act::start, Act::getStarted, Act::shown, Act::continueSafari, Act::shown, Act::back, Act::shown,
                   Act::continueEither},
                  {viewedBrowser, "setup_step_completed mode=initial step=browser browser=safari", viewedShortcut,
                   viewedBrowser, "setup_step_completed mode=initial step=browser browser=unknown"}},
        UsageCase{"TheSameStepReportedAgainIsOneView",
                  {},
                  {Act::start, Act::shown, Act::shown, Act::shown},
                  {viewedWelcome}},
        UsageCase{"ResigningAndReturningIsANewView",
                  {},
                  {Act::start, Act::shown, Act::resigned, Act::resigned, Act::shown, Act::shown},
                  {viewedWelcome, viewedWelcome}},
        UsageCase{"AStepIsCompletedOnceAcrossResignations",
                  {},
                  {Act::start, Act::shown, Act::resigned, Act::shown, Act::getStarted, Act::getStarted},
                  {viewedWelcome, viewedWelcome, completedWelcome}},
        UsageCase{"NoCompletionWhileTheApplicationIsInactive",
                  {},
                  {Act::start, Act::shown, Act::resigned, Act::getStarted},
                  {viewedWelcome}},
        UsageCase{"NoCompletionForAStepThatIsNotVisible",
                  resumedAtCapture,
                  {Act::start, Act::getStarted, Act::continueChrome, Act::finishReady},
                  {}},
        UsageCase{"FinishNotReadyRecordsNothing",
                  resumedAtCapture,
                  {Act::start, Act::shown, Act::finishNotReady, Act::resigned, Act::shown, Act::finishNotReady},
                  {viewedShortcut, viewedShortcut}},
        UsageCase{"AFrameCompletesSetupOnce",
                  resumedAtCapture,
                  {Act::start, Act::shown, Act::saveFrame, Act::shown, Act::saveFrame, Act::resigned, Act::shown,
                   Act::saveFrame, Act::finish, Act::hidden},
                  {viewedShortcut, setupByCapture, viewedSuccess, viewedSuccess}},
        UsageCase{"AFinishedSetupIsNotCompletedAgain",
                  completedEarlier,
                  {Act::start, Act::resume, Act::shown, Act::continueChrome, Act::shown, Act::finishReady,
                   Act::resume, Act::shown, Act::saveFrame},
                  {"setup_step_viewed mode=help step=browser",
                   "setup_step_completed mode=help step=browser browser=chrome",
                   "setup_step_viewed mode=help step=shortcut_intro",
                   "setup_step_completed mode=help step=shortcut_intro", "setup_step_viewed mode=help step=browser"}},
        UsageCase{"AFrameWhileDeferredWithoutASheet",
                  deferredEarlier,
                  {Act::start, Act::saveFrame, Act::saveFrame},
                  {setupByCapture}},
        UsageCase{"AFlowGoesOnAfterARelaunch",
                  {},
                  {Act::start, Act::shown, Act::getStarted, Act::relaunch, Act::start, Act::shown},
                  {viewedWelcome, completedWelcome, "setup_step_viewed mode=resumed step=browser"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Covers the flow id that ties the events of one sequence together; the event texts compared in
// the table above do not contain it.
class OnboardingUsageFlow : public Base
{
};

TEST_F(OnboardingUsageFlow, OneSequenceIsOneFlowAndAHelpSequenceANewOne)
{
    play({Act::start, Act::shown, Act::getStarted, Act::shown, Act::continueChrome, Act::shown, Act::finishReady,
          Act::hidden});
    const auto first = setupFlows();
    // Three views, three completions and setup_completed, as in AFirstRunThroughEveryStep. This
    // stops the test if the count is wrong, since front() below needs a list that is not empty.
    ASSERT_EQ(first.size(), 7u);
    EXPECT_THAT(first, Each(first.front()));
    // A UUID in lower case without braces, the same form the recorder's own flow is turned into
    // further down.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(QString::fromStdString(first.front()))
                    .hasMatch());
    // The sequence ended: the recorder keeps no flow for the next launch.
    EXPECT_FALSE(usage.recorder->state()->setupFlow);

    play({Act::resume, Act::shown});
    const auto later = setupFlows();
    // The list keeps growing over the test: the seven earlier entries plus the view of the help
    // sequence.
    ASSERT_EQ(later.size(), 8u);
    EXPECT_NE(later.back(), first.front());
    // While a sequence runs, the recorder's state holds its flow, and it must be the one the event
    // carried.
    EXPECT_EQ(usage.recorder->state()->setupFlow->toString(QUuid::WithoutBraces).toStdString(), later.back());
    // Hiding the sheet and showing it again must not bring in another flow. Only the last id is
    // compared, not the number of events.
    play({Act::hidden, Act::shown});
    EXPECT_EQ(setupFlows().back(), later.back());
}

TEST_F(OnboardingUsageFlow, AFrameCompletingSetupWithoutASequenceHasNoFlow)
{
    seed(deferredEarlier);
    play({Act::start, Act::saveFrame});
    // The single event is setup_completed from the saved frame; "-" stands in the list for an
    // event without a flow.
    EXPECT_THAT(setupFlows(), ElementsAre("-"));
}

TEST_F(OnboardingUsageFlow, WithStatisticsOffNothingIsRecordedAndTheSequenceRunsTheSame)
{
    usage.relaunch(false);
    seed({});
    play({Act::start, Act::shown, Act::getStarted, Act::shown, Act::continueChrome, Act::shown, Act::saveFrame,
          Act::shown, Act::finish});
    // ElementsAre() without arguments matches only an empty list. The two checks after it look at
    // the coordinator instead, to show that the setup still ran to its end.
    EXPECT_THAT(setupEvents(), ElementsAre());
    EXPECT_FALSE(coordinator->step());
    EXPECT_EQ(coordinator->progress(), onboarding::OnboardingProgress::completed);
}

TEST_F(OnboardingUsageFlow, AViewFromAnEarlierGenerationStartsAnotherFlow)
{
    // Leaves one view of the welcome step on record, which the switch below must make void.
    play({Act::start, Act::shown});
    const auto before = setupFlows();
    ASSERT_EQ(before.size(), 1u);
    // Statistics off and on again: a new generation, in which the old view and its flow no longer count.
    usage.recorder->setEnabled(false);
    usage.recorder->setEnabled(true);
    play({Act::getStarted, Act::shown});
    // Act::getStarted leaves the welcome step, yet no completion is expected, because its view
    // belongs to the earlier generation. The earlier view is gone from the list too, so one event
    // and one flow remain.
    EXPECT_THAT(setupEvents(), ElementsAre(viewedBrowser));
    const auto after = setupFlows();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after.front(), before.front());
}

TEST_F(OnboardingUsageFlow, TheSavedFrameRouteCountsAsTheShortcutStepUntilThereIsAFrame)
{
    seed(resumedAtCapture);
    // No Act::shown yet, so saving the frame reports the completed setup but no view.
    play({Act::start, Act::saveFrame});
    ASSERT_EQ(coordinator->route(), onboarding::OnboardingPresentationRoute::savedFrame);
    // The route stays savedFrame from here on; only the answer to whether a frame is saved
    // changes.
    capture.saved = false;
    play({Act::shown});
    capture.saved = true;
    play({Act::shown});
    // Without a capture state there is no frame to speak of, so the route counts as the shortcut
    // step once more.
    coordinator->setCaptureState(nullptr);
    play({Act::shown});
    // Each change of the reported step is a new view, although the application never resigned in
    // between.
    EXPECT_THAT(setupEvents(), ElementsAre(setupByCapture, viewedShortcut, viewedSuccess, viewedShortcut));
}

// "Continue" on the browser screen names the one connected browser; with both
// connected, or none, the report cannot tell which one the user set up.
TEST(OnboardingUsageBrowser, TheOneConnectedBrowserElseUnknown)
{
    using analytics::UsageBrowser;
    // Two flags have four combinations, and all of them are listed.
    const struct
    {
        bool chrome;
        bool safari;
        UsageBrowser browser;
    } cases[] = {{true, false, UsageBrowser::chrome},
                 {false, true, UsageBrowser::safari},
                 {true, true, UsageBrowser::unknown},
                 {false, false, UsageBrowser::unknown}};
    // The two flags are added to the failure message, so it tells which row went wrong.
    for (const auto &c : cases)
        EXPECT_EQ(onboarding::connectedUsageBrowser(c.chrome, c.safari), c.browser) << c.chrome << c.safari;
}

} // namespace
