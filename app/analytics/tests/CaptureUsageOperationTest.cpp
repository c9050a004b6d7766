// The usage record of one capture over a clock that the test moves.
#include "app/analytics/CaptureUsageOperation.h"

#include "app/analytics/tests/UsageRecorderTesting.h"

#include "app/analytics/UsageValidation.h"

#include <gmock/gmock.h>

namespace analytics {
namespace {

using bridge::ChromeCaptureError;
using testing::RecorderHarness;
using ::testing::ElementsAre;

// Each test drives operations that report into the harness's recorder, then reads the recorded
// envelopes back.
class CaptureUsageOperationTest : public ::testing::Test, protected RecorderHarness
{
protected:
    // The time that operations see. Tests advance it by hand, so durations come out exact; only
    // differences count, not the starting value.
    double seconds = 100;

    // The lambda reads `seconds` through the fixture at each call, so an operation that is already
    // running sees later changes to it.
    CaptureUsageOperation start(UsageCaptureTrigger trigger = UsageCaptureTrigger::globalShortcut,
                                bool startsRequest = true)
    {
        return CaptureUsageOperation(trigger, UsageRouting::automatic, startsRequest, *recorder,
                                     [this] { return seconds; });
    }

    std::vector<std::string> names() const
    {
        // The session event is left out, so the tests can list just the events of their captures,
        // in recorded order.
        std::vector<std::string> result;
        for (const auto &e : recorded())
            if (e.event_name != "app_session_started")
                result.push_back(e.event_name);
        return result;
    }

    // Needs at least one recorded event, as back() on an empty container is undefined.
    UsageProperties last() const { return recorded().back().properties; }
};

// The clock runs from 100 to 102 (direct failure, wait begins), 106 (accepted), 109 (save begins)
// and 110 (finished). That gives 10 s in total, 4 s of waiting and 1 s of saving.
TEST_F(CaptureUsageOperationTest, MeasuresTotalWaitAndActiveTime)
{
    auto capture = start();
    seconds += 2;
    // Nothing has moved the stage yet, which is why the initial failure is expected at
    // "preflight".
    capture.rememberDirectFailure(ChromeCaptureError::blocked);
    capture.fallback = UsageFallback::offered;
    capture.fallbackReason = UsageReason::mediaBlocked;
    capture.beginFallbackWait();
    capture.action(UsageFallbackAction::offered, UsageSurface::app);
    seconds += 4;
    capture.action(UsageFallbackAction::accepted, UsageSurface::app);
    seconds += 3;
    capture.beginSave();
    seconds += 1;
    capture.finish(UsageCaptureOutcome::saved, UsageCaptureMethod::screenshot, UsageReason::none);
    EXPECT_THAT(names(), ElementsAre("capture_requested", "screenshot_fallback_action", "screenshot_fallback_action",
                                     "capture_finished"));
    const auto p = last();
    EXPECT_EQ(p.at("total_duration_ms"), UsageValue(std::int64_t(10'000)));
    EXPECT_EQ(p.at("fallback_wait_ms"), UsageValue(std::int64_t(4'000)));
    // The total less the wait: 10'000 − 4'000.
    EXPECT_EQ(p.at("active_duration_ms"), UsageValue(std::int64_t(6'000)));
    EXPECT_EQ(p.at("save_duration_ms"), UsageValue(std::int64_t(1'000)));
    EXPECT_EQ(p.at("initial_failure_reason"), UsageValue("media_blocked"));
    EXPECT_EQ(p.at("initial_failure_stage"), UsageValue("preflight"));
    EXPECT_EQ(p.at("initial_failure_code"), UsageValue("blocked"));
    // The capture was saved in the end, so the early failure shows only under the initial_failure_
    // keys.
    EXPECT_FALSE(p.contains("failure_code"));
    EXPECT_EQ(p.at("trigger"), UsageValue("global_shortcut"));
    // Ties the producer to the validator: a property that validation would not rebuild in the same
    // way fails here.
    for (const auto &e : recorded())
        EXPECT_TRUE(UsageValidation::valid(e));
}

TEST_F(CaptureUsageOperationTest, CollectsTransportDiagnostics)
{
    auto capture = start(UsageCaptureTrigger::chromeExtension);
    bridge::CaptureTransportDiagnostics attempt;
    attempt.browser = "chrome";
    attempt.extensionVersion = "2.3.1";
    attempt.extensionBuild = "https://example.com/watch?v=x"; // not a version: dropped
    attempt.browserMajor = 131;
    attempt.stage = "extraction";
    attempt.failureCode = "pixelDrawBlocked";
    attempt.routingDurationMS = 120;
    attempt.browserDurationMS = 40;
    capture.receive(attempt);
    // Only the two durations change; the second report repeats the other fields.
    attempt.routingDurationMS = 80;
    attempt.browserDurationMS = 86'400'001;
    capture.receive(attempt);
    EXPECT_EQ(capture.browser, UsageBrowser::chrome);
    // The routing times of both attempts are added: 120 + 80.
    EXPECT_EQ(capture.metrics().routingMS, 200);
    // The second browser time, 86'400'001, is not counted, so the first 40 stands.
    EXPECT_EQ(capture.metrics().browserMS, 40);
    EXPECT_EQ(capture.metrics().extensionVersion, "2.3.1");
    EXPECT_EQ(capture.metrics().extensionBuild, std::nullopt);
    EXPECT_EQ(capture.metrics().browserMajor, 131);
    EXPECT_EQ(capture.failureCode(), UsageCaptureCode::pixelDrawBlocked);

    // An unknown browser changes neither browser nor versions, but stage and code.
    bridge::CaptureTransportDiagnostics other;
    other.browser = "unknown";
    other.extensionVersion = "9.9";
    // Neither this stage nor the code below is in its vocabulary. The stage becomes `unknown`, and
    // the code is cleared, so the earlier pixelDrawBlocked does not linger.
    other.stage = "warp";
    other.failureCode = "My Video – YouTube";
    capture.receive(other);
    EXPECT_EQ(capture.browser, UsageBrowser::chrome);
    EXPECT_EQ(capture.metrics().extensionVersion, "2.3.1");
    EXPECT_EQ(capture.stage, UsageCaptureStage::unknown);
    EXPECT_EQ(capture.failureCode(), std::nullopt);
    // An attempt may come without diagnostics; the stage then stays as it was.
    capture.receive(std::nullopt);
    EXPECT_EQ(capture.stage, UsageCaptureStage::unknown);
}

TEST_F(CaptureUsageOperationTest, FailuresAndTheirCodes)
{
    // Two direct failures in a row: the later one gives the code, and the stage set in between is
    // the one reported.
    auto first = start();
    first.rememberDirectFailure(ChromeCaptureError::blocked);
    first.stage = UsageCaptureStage::screenshot;
    first.rememberDirectFailure(ChromeCaptureError::screenshotBlocked);
    EXPECT_EQ(first.failureCode(), UsageCaptureCode::screenshotBlocked);
    first.finish(UsageCaptureOutcome::failed, UsageCaptureMethod::none, UsageReason::mediaBlocked);
    EXPECT_EQ(last().at("failure_code"), UsageValue("screenshotBlocked"));
    EXPECT_EQ(last().at("failure_stage"), UsageValue("screenshot"));
    EXPECT_FALSE(last().contains("initial_failure_reason")) << "no fallback, so no initial failure";

    // No direct failure is remembered here, so the code can only come from how the capture ended,
    // and the stage comes from beginSave().
    auto saveFailed = start();
    saveFailed.beginSave();
    saveFailed.finish(UsageCaptureOutcome::failed, UsageCaptureMethod::none, UsageReason::storageError);
    EXPECT_EQ(last().at("failure_code"), UsageValue("saveFailed"));
    EXPECT_EQ(last().at("failure_stage"), UsageValue("save"));

    // Success drops the remembered timeout: neither its code nor its stage is sent.
    auto saved = start();
    saved.rememberDirectFailure(ChromeCaptureError::timedOut);
    saved.finish(UsageCaptureOutcome::saved, UsageCaptureMethod::direct, UsageReason::none);
    EXPECT_FALSE(last().contains("failure_code"));
    EXPECT_FALSE(last().contains("failure_stage"));
    // Three captures with two events each, one requested and one finished.
    EXPECT_EQ(names().size(), 6u);
}

// Two waits are counted: 5 s up to the first acceptance, and 2 s that run until finish(), because
// the second acceptance does not end them.
TEST_F(CaptureUsageOperationTest, FinishesOnceAndAcceptsOnce)
{
    auto capture = start(UsageCaptureTrigger::appButton);
    capture.fallback = UsageFallback::offered;
    capture.beginFallbackWait();
    seconds += 5;
    capture.action(UsageFallbackAction::offered, UsageSurface::app);
    EXPECT_EQ(capture.stage, UsageCaptureStage::fallbackWait);
    capture.action(UsageFallbackAction::accepted, UsageSurface::app);
    // Accepting takes the stage from fallbackWait back to preflight.
    EXPECT_EQ(capture.stage, UsageCaptureStage::preflight);
    capture.beginFallbackWait();
    seconds += 2;
    capture.action(UsageFallbackAction::accepted, UsageSurface::app); // ignored: no resume
    EXPECT_EQ(capture.stage, UsageCaptureStage::fallbackWait);
    // The first finish decides the record. The second finish and the late action add no event, as
    // the list of four names shows.
    capture.finish(UsageCaptureOutcome::blocked, UsageCaptureMethod::none, UsageReason::busy);
    capture.finish(UsageCaptureOutcome::saved, UsageCaptureMethod::direct, UsageReason::none);
    capture.action(UsageFallbackAction::declined, UsageSurface::app);
    EXPECT_THAT(names(), ElementsAre("capture_requested", "screenshot_fallback_action", "screenshot_fallback_action",
                                     "capture_finished"));
    EXPECT_EQ(last().at("fallback_wait_ms"), UsageValue(std::int64_t(7'000)));
    // No direct failure was remembered, yet the `busy` reason still yields a code.
    EXPECT_EQ(last().at("failure_code"), UsageValue("busy"));
    EXPECT_EQ(last().at("failure_stage"), UsageValue("fallback_wait"));
}

// Without a request there is no token, and the later action and finish stay silent as well.
TEST_F(CaptureUsageOperationTest, ARecordWithoutARequestEmitsNothing)
{
    auto capture = start(UsageCaptureTrigger::appCommand, false);
    EXPECT_FALSE(capture.token);
    capture.action(UsageFallbackAction::offered, UsageSurface::app);
    capture.finish(UsageCaptureOutcome::saved, UsageCaptureMethod::direct, UsageReason::none);
    EXPECT_TRUE(names().empty());
}

TEST(CaptureUsageOperationMapping, ReasonsAndEntries)
{
    using E = ChromeCaptureError;
    using R = UsageReason;
    // One row per capture error. Several errors share a reason: five lead to mediaBlocked, and
    // both permission errors to permissionDenied.
    const std::pair<E, R> reasons[] = {
        {E::notRunning, R::browserUnavailable},      {E::permission, R::permissionDenied},
        {E::noVideo, R::noVideo},                    {E::blocked, R::mediaBlocked},
        {E::invalid, R::invalidResponse},            {E::timedOut, R::timeout},
        {E::disconnected, R::extensionDisconnected}, {E::incompatible, R::extensionIncompatible},
        {E::targetUnavailable, R::targetUnavailable}, {E::routingUpdateRequired, R::extensionIncompatible},
        {E::unpaired, R::extensionDisconnected},     {E::navigated, R::navigationChanged},
        {E::tooLarge, R::tooLarge},                  {E::busy, R::busy},
        {E::saveFailed, R::storageError},            {E::mediaProtected, R::mediaBlocked},
        {E::pixelDrawBlocked, R::mediaBlocked},      {E::pixelExportBlocked, R::mediaBlocked},
        {E::screenshotPermission, R::permissionDenied}, {E::screenshotVisibility, R::targetUnavailable},
        {E::screenshotExpired, R::fallbackUnavailable}, {E::screenshotBlocked, R::mediaBlocked},
    };
    // Fails when an error is added without a row here. It is an ASSERT, so the test stops before
    // it checks an incomplete table.
    ASSERT_EQ(std::size(reasons), bridge::allChromeCaptureErrors.size());
    for (const auto &[error, reason] : reasons)
        EXPECT_EQ(CaptureUsageOperation::reason(error), reason) << bridge::toString(error);
    using T = UsageCaptureTrigger;
    EXPECT_EQ(CaptureUsageOperation::entry(T::globalShortcut), UsageEntry::globalShortcut);
    // An unknown trigger counts as an action in the app, since UsageEntry has no unknown case.
    for (const auto trigger : {T::appButton, T::appCommand, T::unknown})
        EXPECT_EQ(CaptureUsageOperation::entry(trigger), UsageEntry::appAction);
    for (const auto trigger : {T::chromeExtension, T::safariExtension})
        EXPECT_EQ(CaptureUsageOperation::entry(trigger), UsageEntry::extension);
}

} // namespace
} // namespace analytics
