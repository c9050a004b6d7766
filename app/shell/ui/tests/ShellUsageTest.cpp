// What the shell reports to usage analytics for its controllers: the feedback
// window's openings and sends, and the onboarding's setup state.
#include "app/analytics/tests/UsageRecorderTesting.h"
#include "app/feedback/FeedbackController.h"
#include "app/feedback/FeedbackServing.h"
#include "app/shell/ui/FeedbackControllerControl.h"
#include "app/shell/ui/FeedbackUsageBridge.h"
#include "app/shell/ui/InertControllers.h"
#include "app/shell/ui/OnboardingCoordinatorControl.h"
#include "app/shell/ui/OnboardingSetupState.h"

#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"

#include <QTest>

#include <gmock/gmock.h>

namespace {

using analytics::UsageSetupState;
using analytics::UsageValue;
using shell::FeedbackClientError;
using shell::FeedbackEntry;
using shell::FeedbackSendOutcome;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Each test starts with a recorder from RecorderHarness already wired to a feedback control. The
// harness is a base class, so its recorder exists before the members and the constructor body run.
class FeedbackUsage : public ::testing::Test, protected analytics::testing::RecorderHarness
{
protected:
    // Connecting in the body, not in an initializer, means the control is already built when the
    // bridge hooks into it.
    FeedbackUsage() { shell::FeedbackUsageBridge::connect(feedback, *recorder); }

    // Without a service: nothing here sends.
    feedback::FeedbackController composer{feedback::FeedbackController::Options{}};
    // Must stay declared after composer: members are built in declaration order, and the control
    // is constructed from the composer.
    shell::FeedbackControllerControl feedback{composer};
};

TEST_F(FeedbackUsage, EachOpeningIsRecordedWithItsEntryPoint)
{
    // The recorded text is a fixed analytics value, not the enumerator's name: toolbar is reported
    // as "main_window".
    const std::pair<FeedbackEntry, const char *> entries[] = {{FeedbackEntry::help, "help"},
                                                              {FeedbackEntry::about, "about"},
                                                              {FeedbackEntry::toolbar, "main_window"},
                                                              {FeedbackEntry::keyboard, "keyboard"}};
    for (const auto &[entry, text] : entries) {
        // The entry has to be set before didOpen(), because the event recorded at the opening
        // carries it.
        feedback.setPendingEntry(entry);
        feedback.didOpen();
        // A second report while the window is open is the same opening.
        feedback.didOpen();
        // Closing ends the opening. Without it the next pass of the loop would count as a repeat
        // report and record nothing.
        feedback.didClose();
        const auto events = recorded();
        // Stops here if nothing was recorded, since back() on an empty list is undefined.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().event_name, "feedback_opened") << text;
        EXPECT_EQ(events.back().properties.at("entry"), UsageValue(text));
    }
    // Eight didOpen() calls in four open and close rounds leave four events, after the one for the
    // session start.
    EXPECT_THAT(queuedNames(), ElementsAre("app_session_started", "feedback_opened", "feedback_opened",
                                           "feedback_opened", "feedback_opened"));
}

struct SendCase
{
    const char *name;
    FeedbackSendOutcome outcome;
    const char *result; // nullptr: nothing recorded
    // Null exactly when result is null; the test reads it only after its early return for that
    // case.
    const char *reason;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from FeedbackUsage.
class FeedbackSends : public FeedbackUsage, public ::testing::WithParamInterface<SendCase>
{
};

TEST_P(FeedbackSends, FinishedSendIsRecordedUnderItsOperation)
{
    const SendCase &c = GetParam();
    // Beginning a send returns the callback that reports its end, so the duration runs from this
    // call to completion().
    const auto completion = feedback.onBeginSend();
    // The harness clock is moved by hand, so the test doesn't wait. Four seconds fall into the
    // "3_to_10s" bucket checked below.
    clock.advance(4s);
    completion(c.outcome);
    const auto events = recorded();
    // A cancelled send leaves no event at all, so only the session start is queued.
    if (!c.result) {
        EXPECT_THAT(queuedNames(), ElementsAre("app_session_started"));
        return;
    }
    // Has to be fatal: it proves that the last event is the finished send before its properties
    // are read.
    ASSERT_THAT(queuedNames(), ElementsAre("app_session_started", "feedback_send_finished"));
    const auto &finished = events.back();
    EXPECT_EQ(finished.properties.at("outcome"), UsageValue(c.result));
    EXPECT_EQ(finished.properties.at("reason"), UsageValue(c.reason));
    EXPECT_EQ(finished.properties.at("duration_bucket"), UsageValue("3_to_10s"));
    // Only the presence of the identifier is checked; its value is not compared with anything.
    EXPECT_TRUE(finished.properties.contains("operation_id"));
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SendCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const SendCase &c, std::ostream *out)
{
    *out << c.name;
}

// Six different errors, from invalidRequest to serviceUnavailable, share the reason
// "service_rejected", while notConfigured is reported as "unknown". The last argument turns name
// into the test's suffix, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FeedbackSends,
    ::testing::Values(
        SendCase{"cancelled", FeedbackSendOutcome::cancelled(), nullptr, nullptr},
        SendCase{"succeeded", FeedbackSendOutcome::succeeded(), "succeeded", "none"},
        SendCase{"notConfigured", FeedbackSendOutcome::failed(FeedbackClientError::notConfigured), "failed", "unknown"},
        SendCase{"network", FeedbackSendOutcome::failed(FeedbackClientError::network), "failed", "network_error"},
        SendCase{"invalidResponse", FeedbackSendOutcome::failed(FeedbackClientError::invalidResponse), "failed",
                 "invalid_response"},
        SendCase{"payloadTooLarge", FeedbackSendOutcome::failed(FeedbackClientError::payloadTooLarge), "failed",
                 "too_large"},
        SendCase{"invalidRequest", FeedbackSendOutcome::failed(FeedbackClientError::invalidRequest), "failed",
                 "service_rejected"},
        SendCase{"unsupportedAttachment", FeedbackSendOutcome::failed(FeedbackClientError::unsupportedAttachment),
                 "failed", "service_rejected"},
        SendCase{"idempotencyConflict", FeedbackSendOutcome::failed(FeedbackClientError::idempotencyConflict),
                 "failed", "service_rejected"},
        SendCase{"submissionInProgress", FeedbackSendOutcome::failed(FeedbackClientError::submissionInProgress),
                 "failed", "service_rejected"},
        SendCase{"rateLimited", FeedbackSendOutcome::failed(FeedbackClientError::rateLimited), "failed",
                 "service_rejected"},
        SendCase{"serviceUnavailable", FeedbackSendOutcome::failed(FeedbackClientError::serviceUnavailable), "failed",
                 "service_rejected"}),
    [](const ::testing::TestParamInfo<SendCase> &info) { return std::string(info.param.name); });

TEST_F(FeedbackUsage, NothingIsRecordedWhileStatisticsAreOff)
{
    relaunch(false);
    // The fixture's constructor connected the bridge before the relaunch, so it is connected again
    // to the recorder now in place.
    shell::FeedbackUsageBridge::connect(feedback, *recorder);
    feedback.didOpen();
    const auto completion = feedback.onBeginSend();
    completion(FeedbackSendOutcome::succeeded());
    // Empty means that not even app_session_started is recorded, unlike in the other tests.
    EXPECT_TRUE(recorded().empty());

    // A send that began while statistics were off stays unrecorded after they come back on.
    recorder->setEnabled(true);
    // The same completion is called a second time. What counts is that its send began while
    // recording was off, not the state at the moment it ends.
    completion(FeedbackSendOutcome::failed(FeedbackClientError::network));
    EXPECT_TRUE(queuedNames().empty());
}

// There is nothing to expect here: the test passes if no call touches the destroyed recorder. It
// covers a send begun before the reset, an opening after it, and a send begun after it, for which
// onBeginSend() must still return something callable.
TEST_F(FeedbackUsage, ARecorderThatIsGoneIsNotReached)
{
    const auto completion = feedback.onBeginSend();
    recorder.reset();
    completion(FeedbackSendOutcome::succeeded());
    feedback.didOpen();
    const auto late = feedback.onBeginSend();
    late(FeedbackSendOutcome::succeeded());
}

// A service that answers at once with a receipt for another report.
class MisdirectedReceipts final : public feedback::FeedbackServing
{
public:
    QCoro::Task<feedback::FeedbackReceipt> send(feedback::FeedbackSubmission, std::stop_token) override
    {
        // The random identifier cannot be expected to match the submission, so the controller
        // reports invalidResponse although the service call itself succeeded.
        co_return feedback::FeedbackReceipt{QUuid::createUuid(), QStringLiteral("received")};
    }
};

TEST_F(FeedbackUsage, TheControllersOwnSendsReachTheBridge)
{
    // The fixture's composer has no service, so this test builds its own controller and control on
    // the same recorder. The fixture's control stays idle and adds no events.
    feedback::FeedbackController::Options options;
    options.serviceAvailable = true;
    options.client = std::make_shared<MisdirectedReceipts>();
    feedback::FeedbackController controller(std::move(options));
    shell::FeedbackControllerControl control(controller);
    shell::FeedbackUsageBridge::connect(control, *recorder);

    control.setPendingEntry(FeedbackEntry::keyboard);
    control.didOpen();
    controller.setMessage(QStringLiteral("Thumbnails flicker."));
    controller.send();
    // The send finishes through the event loop, which qWaitFor keeps running for at most five
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isSending(); }, 5'000));
    EXPECT_EQ(controller.errorMessage(), feedback::description(FeedbackClientError::invalidResponse));
    ASSERT_THAT(queuedNames(), ElementsAre("app_session_started", "feedback_opened", "feedback_send_finished"));
    const auto events = recorded();
    // The list of three names was asserted above, so the second to last event exists and is the
    // opening.
    EXPECT_EQ(events[events.size() - 2].properties.at("entry"), UsageValue("keyboard"));
    EXPECT_EQ(events.back().properties.at("reason"), UsageValue("invalid_response"));
}

TEST(OnboardingSetupState, FollowsTheProgressUntilTheOnboardingIsGone)
{
    auto onboarding = std::make_shared<shell::InertOnboarding>();
    // The provider is asked again after each change below, so it must read the current progress at
    // every call and not keep the first answer.
    const auto provider = shell::onboardingSetupState(onboarding);
    EXPECT_EQ(provider(), UsageSetupState::fresh);
    onboarding->setProgress(shell::OnboardingProgress::deferred);
    EXPECT_EQ(provider(), UsageSetupState::deferred);
    onboarding->setProgress(shell::OnboardingProgress::completed);
    EXPECT_EQ(provider(), UsageSetupState::completed);
    // The provider does not keep it alive.
    const std::weak_ptr<shell::InertOnboarding> watch = onboarding;
    onboarding.reset();
    EXPECT_TRUE(watch.expired());
    // Once the onboarding is gone the answer falls back to fresh, even though the last one was
    // completed.
    EXPECT_EQ(provider(), UsageSetupState::fresh);
}

TEST(OnboardingSetupState, ReadsTheCoordinatorThroughItsControl)
{
    analytics::testing::RecorderHarness usage;
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    // Stored before the coordinator is built, so it starts with a setup already under way; that
    // still counts as fresh below.
    defaults.setValue(QStringLiteral("onboarding.step"), QStringLiteral("capture"));
    // Takes the defaults and the recorder declared above it. Locals are destroyed in reverse
    // order, so both outlive it.
    onboarding::OnboardingCoordinator coordinator(defaults, *usage.recorder);
    auto control = std::make_shared<shell::OnboardingCoordinatorControl>(coordinator);
    const auto provider = shell::onboardingSetupState(control);

    EXPECT_FALSE(control->stepShown());
    control->start();
    EXPECT_TRUE(control->stepShown());
    EXPECT_EQ(provider(), UsageSetupState::fresh);
    // Finishing through the coordinator itself shows that the control and the provider follow it
    // and keep no state of their own that could go stale.
    coordinator.finishSetup(true);
    EXPECT_FALSE(control->stepShown());
    EXPECT_EQ(provider(), UsageSetupState::completed);
    ASSERT_TRUE(control->canResume());
    control->resume();
    // Resuming a completed setup leads to the chrome step, not back to the stored "capture".
    EXPECT_EQ(coordinator.step(), onboarding::OnboardingStep::chrome);
}

} // namespace
