// Launch state, transitions and what they leave in the user defaults.
#include "app/onboarding/tests/OnboardingTesting.h"

#include <QSignalSpy>

namespace {

using onboarding::OnboardingProgress;
using onboarding::OnboardingStep;
using onboarding::testing::Act;
using Key = onboarding::OnboardingCoordinator;

using Fixture = onboarding::testing::OnboardingFixture;

// One stored value: a text, a Boolean or an integer.
struct StoredEntry
{
    // The constructor for text is needed beside the one for Booleans: without it a string literal
    // would convert to bool and be stored as true.
    StoredEntry(const char *key, const char *text) : key(QString::fromUtf8(key)), value(QString::fromUtf8(text)) {}
    StoredEntry(const char *key, bool flag) : key(QString::fromUtf8(key)), value(flag) {}
    // Integers are widened to 64 bits before they are stored.
    StoredEntry(const char *key, int number) : key(QString::fromUtf8(key)), value(qint64(number)) {}
    QString key;
    QVariant value;
};

// A key listed twice keeps its last value, because inserting into the map replaces the earlier
// one.
QVariantMap values(std::initializer_list<StoredEntry> entries)
{
    QVariantMap map;
    for (const auto &entry : entries)
        map.insert(entry.key, entry.value);
    return map;
}

// One of the two legacy keys is enough to make a launch count as deferred.
const QVariantMap legacyKeysSeen = values({{"chromeExtensionSetupSeen", true}});

// The stored defaults a launch finds, with the progress and step expected from them.
struct LaunchCase
{
    const char *name;
    QVariantMap stored;
    OnboardingProgress progress;
    // The step after start(); nothing means that no sheet is shown.
    std::optional<OnboardingStep> step;
};

class OnboardingLaunch : public Fixture, public ::testing::WithParamInterface<LaunchCase>
{
};

// Checks the coordinator before and after start(). Progress and consent are known as soon as the
// defaults have been read, while the step appears with start().
TEST_P(OnboardingLaunch, DerivesProgressAndStepWithoutWriting)
{
    const LaunchCase &c = GetParam();
    seed(c.stored);
    EXPECT_EQ(coordinator->progress(), c.progress);
    // Any launch that does not begin fresh is eligible, whether it is deferred or completed.
    EXPECT_EQ(coordinator->consentEligibleThisLaunch(), c.progress != OnboardingProgress::fresh);
    EXPECT_FALSE(coordinator->step());

    coordinator->start();
    EXPECT_EQ(coordinator->step(), c.step);
    // The route has to follow from the step, also when there is none.
    EXPECT_EQ(coordinator->route(), onboarding::routeForStep(c.step));
    EXPECT_EQ(coordinator->progress(), c.progress);
    // Falling back from an unknown or mistyped entry must not replace that entry in the file.
    EXPECT_FALSE(rewritten());
}

// A recognised progress text decides first. Without one, a legacy key holding the Boolean true
// means deferred, and anything else means fresh; the text "true" does not count. The stored step
// matters for a fresh launch alone, and just capture and chrome are taken up: success, "Capture"
// with a capital or a number all lead to welcome. So an unknown progress "done" beside a legacy
// key set to true gives deferred and no step. The lambda at the end turns the case name into the
// test name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Stored, OnboardingLaunch,
    ::testing::Values(
        LaunchCase{"Nothing", {}, OnboardingProgress::fresh, OnboardingStep::welcome},
        LaunchCase{"FreshAtCapture", values({{"onboarding.progress", "fresh"}, {"onboarding.step", "capture"}}),
                   OnboardingProgress::fresh, OnboardingStep::capture},
        LaunchCase{"FreshAtBrowser", values({{"onboarding.progress", "fresh"}, {"onboarding.step", "chrome"}}),
                   OnboardingProgress::fresh, OnboardingStep::chrome},
        LaunchCase{"StepWithoutProgress", values({{"onboarding.step", "capture"}}), OnboardingProgress::fresh,
                   OnboardingStep::capture},
        LaunchCase{"FreshAtSuccess", values({{"onboarding.progress", "fresh"}, {"onboarding.step", "success"}}),
                   OnboardingProgress::fresh, OnboardingStep::welcome},
        LaunchCase{"FreshAtWelcome", values({{"onboarding.progress", "fresh"}, {"onboarding.step", "welcome"}}),
                   OnboardingProgress::fresh, OnboardingStep::welcome},
        LaunchCase{"UnknownStep", values({{"onboarding.step", "Capture"}}), OnboardingProgress::fresh,
                   OnboardingStep::welcome},
        LaunchCase{"StepOfAnotherType", values({{"onboarding.step", 2}}), OnboardingProgress::fresh,
                   OnboardingStep::welcome},
        LaunchCase{"Deferred", values({{"onboarding.progress", "deferred"}, {"onboarding.step", "capture"}}),
                   OnboardingProgress::deferred, std::nullopt},
        LaunchCase{"Completed", values({{"onboarding.progress", "completed"}, {"onboarding.step", "chrome"}}),
                   OnboardingProgress::completed, std::nullopt},
        LaunchCase{"LegacySetupSeen", values({{"chromeExtensionSetupSeen", true}}), OnboardingProgress::deferred,
                   std::nullopt},
        LaunchCase{"LegacyComplete", values({{"onboardingComplete", true}, {"onboarding.step", "capture"}}),
                   OnboardingProgress::deferred, std::nullopt},
        LaunchCase{"LegacyFalse", values({{"chromeExtensionSetupSeen", false}, {"onboardingComplete", false}}),
                   OnboardingProgress::fresh, OnboardingStep::welcome},
        LaunchCase{"LegacyAsText", values({{"onboardingComplete", "true"}}), OnboardingProgress::fresh,
                   OnboardingStep::welcome},
        LaunchCase{"StoredProgressBeatsLegacy",
                   values({{"onboarding.progress", "fresh"}, {"onboardingComplete", true}}),
                   OnboardingProgress::fresh, OnboardingStep::welcome},
        LaunchCase{"UnknownProgressFallsToLegacy",
                   values({{"onboarding.progress", "done"}, {"chromeExtensionSetupSeen", true}}),
                   OnboardingProgress::deferred, std::nullopt},
        LaunchCase{"ProgressOfAnotherType", values({{"onboarding.progress", true}}), OnboardingProgress::fresh,
                   OnboardingStep::welcome}),
    [](const auto &info) { return std::string(info.param.name); });

// Defaults to begin with, the acts to play on them, and what the coordinator and the file must
// hold in the end.
struct TransitionCase
{
    const char *name;
    QVariantMap stored;
    // Played in order on one set of defaults; a relaunch among them continues with what the
    // earlier acts stored.
    std::vector<Act> acts;
    std::optional<OnboardingStep> step;
    OnboardingProgress progress;
    // What the file holds afterwards; nothing stands for an absent key.
    std::optional<std::string> storedProgress;
    std::optional<std::string> storedStep;
    // Kept apart from the contents, because writing a value that was already there leaves the same
    // file but still counts as a write.
    bool rewritten;
};

class OnboardingTransition : public Fixture, public ::testing::WithParamInterface<TransitionCase>
{
};

// Compares the coordinator's state with the file after the acts. The two may differ on purpose: a
// deferred user can be on the capture step while no step is stored.
TEST_P(OnboardingTransition, LeavesStepProgressAndDefaults)
{
    const TransitionCase &c = GetParam();
    seed(c.stored);
    play(c.acts);
    EXPECT_EQ(coordinator->step(), c.step);
    EXPECT_EQ(coordinator->progress(), c.progress);

    // The file itself is read here, so a change that stayed in memory is noticed. A legacy key
    // absent from both sides gives two invalid variants, which compare equal, so the loop below
    // also notices a legacy key that was added.
    const QJsonObject file = stored();
    // An absent key becomes nothing, whereas a value that is no text becomes an empty string. The
    // two therefore do not pass for one another.
    const auto text = [&](const QString &key) -> std::optional<std::string> {
        return file.contains(key) ? std::optional(file.value(key).toString().toStdString()) : std::nullopt;
    };
    EXPECT_EQ(text(Key::progressKey), c.storedProgress);
    EXPECT_EQ(text(Key::stepKey), c.storedStep);
    EXPECT_EQ(rewritten(), c.rewritten);
    // The keys of earlier versions stay as they were found.
    for (const QString &legacy : {Key::legacySetupSeenKey, Key::legacyCompleteKey})
        EXPECT_EQ(file.value(legacy).toVariant(), c.stored.value(legacy)) << legacy.toStdString();
}

// One key is true and the other false: the true one is enough for deferred, and the false one must
// survive the acts as well.
const QVariantMap deferredByLegacy = values({{"onboardingComplete", true}, {"chromeExtensionSetupSeen", false}});
// Holds a legacy key beside the newer progress, which takes precedence and makes this completed,
// not deferred.
const QVariantMap completedBefore = values({{"onboarding.progress", "completed"}, {"onboardingComplete", true}});
// Lets a case begin on the capture step directly after start(), without playing the steps before
// it.
const QVariantMap freshAtCapture = values({{"onboarding.progress", "fresh"}, {"onboarding.step", "capture"}});

// While progress is fresh, each move stores its step, and progress itself may stay absent: start,
// then get started, leaves "chrome" as the step and no progress key. Completing stores "completed"
// and removes the step; moves after that are not stored. Once deferred, moving about and finishing
// without a frame write nothing, until a ready finish on the capture step or a saved frame
// completes it. A saved frame leads to success from the browser and capture steps, leaves welcome
// where it is, and opens no sheet where none is shown. After completion it rewrites progress if a
// sheet is open and writes nothing otherwise.
INSTANTIATE_TEST_SUITE_P(
    Acts, OnboardingTransition,
    ::testing::Values(
        TransitionCase{"GetStartedRemembersTheBrowserStep", {}, {Act::start, Act::getStarted},
                       OnboardingStep::chrome, OnboardingProgress::fresh, std::nullopt, "chrome", true},
        TransitionCase{"ContinueRemembersTheShortcutStep", {}, {Act::start, Act::getStarted, Act::continueChrome},
                       OnboardingStep::capture, OnboardingProgress::fresh, std::nullopt, "capture", true},
        TransitionCase{"BackRemembersTheBrowserStep", freshAtCapture, {Act::start, Act::back},
                       OnboardingStep::chrome, OnboardingProgress::fresh, "fresh", "chrome", true},
        TransitionCase{"FinishNotReadyChangesNothing", freshAtCapture, {Act::start, Act::finishNotReady},
                       OnboardingStep::capture, OnboardingProgress::fresh, "fresh", "capture", false},
        TransitionCase{"FinishFromTheBrowserStepChangesNothing", {}, {Act::start, Act::getStarted, Act::finishReady},
                       OnboardingStep::chrome, OnboardingProgress::fresh, std::nullopt, "chrome", true},
        TransitionCase{"FinishCompletesAndForgetsTheStep", freshAtCapture, {Act::start, Act::finishReady},
                       std::nullopt, OnboardingProgress::completed, "completed", std::nullopt, true},
        TransitionCase{"FrameOnTheShortcutStepShowsSuccess", freshAtCapture, {Act::start, Act::saveFrame},
                       OnboardingStep::success, OnboardingProgress::completed, "completed", std::nullopt, true},
        TransitionCase{"FrameOnTheBrowserStepShowsSuccess", {}, {Act::start, Act::getStarted, Act::saveFrame},
                       OnboardingStep::success, OnboardingProgress::completed, "completed", std::nullopt, true},
        TransitionCase{"FrameOnTheWelcomeStepKeepsIt", {}, {Act::start, Act::saveFrame}, OnboardingStep::welcome,
                       OnboardingProgress::completed, "completed", std::nullopt, true},
        TransitionCase{"MovesAfterCompletionAreNotRemembered", {},
                       {Act::start, Act::saveFrame, Act::getStarted, Act::continueChrome},
                       OnboardingStep::capture, OnboardingProgress::completed, "completed", std::nullopt, true},
        TransitionCase{"FinishAfterSuccessKeepsProgress", freshAtCapture, {Act::start, Act::saveFrame, Act::finish},
                       std::nullopt, OnboardingProgress::completed, "completed", std::nullopt, true},
        TransitionCase{"FrameWhileDeferredCompletesSilently", deferredByLegacy, {Act::start, Act::saveFrame},
                       std::nullopt, OnboardingProgress::completed, "completed", std::nullopt, true},
        TransitionCase{"ResumeWhileDeferredWritesNothing", deferredByLegacy,
                       {Act::start, Act::resume, Act::continueSafari, Act::back, Act::continueEither},
                       OnboardingStep::capture, OnboardingProgress::deferred, std::nullopt, std::nullopt, false},
        TransitionCase{"ResumeWhileDeferredThenFinish", deferredByLegacy,
                       {Act::start, Act::resume, Act::continueChrome, Act::finishReady}, std::nullopt,
                       OnboardingProgress::completed, "completed", std::nullopt, true},
        TransitionCase{"FinishWithoutFrameAfterResume", deferredByLegacy, {Act::resume, Act::finish},
                       std::nullopt, OnboardingProgress::deferred, std::nullopt, std::nullopt, false},
        TransitionCase{"FrameAfterCompletionWithoutSheetWritesNothing", completedBefore,
                       {Act::start, Act::saveFrame}, std::nullopt, OnboardingProgress::completed, "completed",
                       std::nullopt, false},
        TransitionCase{"FrameAfterCompletionWithSheetRewritesProgress", completedBefore,
                       {Act::start, Act::resume, Act::saveFrame}, OnboardingStep::success,
                       OnboardingProgress::completed, "completed", std::nullopt, true},
        TransitionCase{"CompletedStaysCompletedThroughAnotherSequence", completedBefore,
                       {Act::start, Act::resume, Act::continueChrome, Act::finishReady}, std::nullopt,
                       OnboardingProgress::completed, "completed", std::nullopt, true},
        TransitionCase{"ASecondStartChangesNothing", {}, {Act::start, Act::getStarted, Act::start},
                       OnboardingStep::chrome, OnboardingProgress::fresh, std::nullopt, "chrome", true},
        TransitionCase{"ARememberedStepIsTakenUpAfterARelaunch", {},
                       {Act::start, Act::getStarted, Act::continueChrome, Act::relaunch, Act::start},
                       OnboardingStep::capture, OnboardingProgress::fresh, std::nullopt, "capture", true},
        TransitionCase{"NoSheetAfterARelaunchPastCompletion", freshAtCapture,
                       {Act::start, Act::saveFrame, Act::relaunch, Act::start}, std::nullopt,
                       OnboardingProgress::completed, "completed", std::nullopt, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Consent eligibility over two launches that share one set of defaults.
struct ConsentCase
{
    const char *name;
    QVariantMap stored;
    std::vector<Act> firstLaunch;
    // Expected after the acts of the first launch, and still determined by the progress that
    // launch began with.
    bool first;
    // Expected in the second launch, both before and after its start().
    bool second;
};

class OnboardingConsent : public Fixture, public ::testing::WithParamInterface<ConsentCase>
{
};

// Eligibility is taken from the progress found at launch and then held. A fresh user who finishes
// is still not eligible in that launch, although progress is already completed; the relaunch reads
// "completed" and becomes eligible.
TEST_P(OnboardingConsent, IsFixedForTheLaunchAndFollowsTheStoredProgressIntoTheNext)
{
    const ConsentCase &c = GetParam();
    seed(c.stored);
    play(c.firstLaunch);
    // The acts may have changed the progress by now, which must not show in this value.
    EXPECT_EQ(coordinator->consentEligibleThisLaunch(), c.first);
    relaunch();
    EXPECT_EQ(coordinator->consentEligibleThisLaunch(), c.second);
    // Starting the sequence must not work out the value again.
    coordinator->start();
    EXPECT_EQ(coordinator->consentEligibleThisLaunch(), c.second);
}

// The first two cases change from false to true because they complete during the first launch, by
// a ready finish or by a saved frame. Getting as far as the capture step is not enough, so the
// third stays false twice. The legacy cases begin deferred and are eligible from the outset,
// whether or not they complete.
INSTANTIATE_TEST_SUITE_P(
    Launches, OnboardingConsent,
    ::testing::Values(
        ConsentCase{"FinishedInTheFirstLaunch", {}, {Act::start, Act::getStarted, Act::continueChrome,
                                                     Act::finishReady}, false, true},
        ConsentCase{"FrameSavedInTheFirstLaunch", {}, {Act::start, Act::saveFrame, Act::finish}, false, true},
        ConsentCase{"StillFreshAfterTheFirstLaunch", {}, {Act::start, Act::getStarted, Act::continueChrome}, false,
                    false},
        ConsentCase{"DeferredByEarlierVersions", legacyKeysSeen, {Act::start, Act::resume, Act::finish}, true,
                    true},
        ConsentCase{"DeferredThenCompleted", legacyKeysSeen, {Act::start, Act::saveFrame}, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

class OnboardingChanges : public Fixture
{
};

// Signals are counted across one continuous sequence, so each expected number includes those
// before it.
TEST_F(OnboardingChanges, NotifyOnlyWhenTheValueChanges)
{
    QSignalSpy steps(coordinator.get(), &Key::stepChanged);
    QSignalSpy progress(coordinator.get(), &Key::progressChanged);
    // The first resume moves from welcome to the browser step. The second one finds that step
    // already showing, and going back from it leads nowhere, so neither sends a signal.
    play({Act::start, Act::resume, Act::resume, Act::back});
    EXPECT_EQ(steps.size(), 2); // welcome, then the browser step
    // The first frame changes the step to success and the progress to completed, one signal each.
    // The second finds both values in place.
    play({Act::saveFrame, Act::saveFrame});
    EXPECT_EQ(steps.size(), 3);
    EXPECT_EQ(progress.size(), 1);
    // The first finish clears the step, which counts as a change; the progress was completed
    // before and stays silent. The second finish has no step left to clear.
    play({Act::finish, Act::finish});
    EXPECT_EQ(steps.size(), 4);
    EXPECT_EQ(progress.size(), 1);
}

} // namespace
