// The recorder: sessions, operations, the setup flow and the consent switch.
#include "app/analytics/tests/UsageRecorderTesting.h"

#include "app/analytics/UsageValidation.h"

#include "platform/Uuid.h"

#include <QFile>

#include <gmock/gmock.h>

namespace analytics {
namespace {

using namespace std::chrono_literals;
using namespace usage;
using testing::RecorderHarness;
using ::testing::ElementsAre;

// Each test drives the recorder through the harness: move the clock, call activity() or record(),
// then read queuedNames() and recorded(), which still hold events from before a relaunch().
class UsageAnalyticsTest : public ::testing::Test, protected RecorderHarness
{
protected:
    // Milliseconds since the epoch, the unit of session_id and lastSession, so the tests can
    // compare them directly.
    std::int64_t wallMilliseconds() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count();
    }
};

// A gap of 1,799 s keeps the session and queues nothing, while a gap of exactly 1,800 s starts a
// new one, so the limit itself already counts as expired. Event numbers run on across sessions:
// the first start is number 1, the second number 2.
TEST_F(UsageAnalyticsTest, SessionsEndAfterThirtyIdleMinutes)
{
    const std::int64_t start = wallMilliseconds();
    recorder->activity(UsageEntry::foreground);
    clock.advance(1'799s);
    recorder->activity(UsageEntry::appAction);
    EXPECT_THAT(queuedNames(), ElementsAre("app_session_started"));
    const auto first = recorded()[0];
    EXPECT_EQ(first.session_id, start);
    // Equal only because the harness clock begins on a whole second; occurred_at_ms would
    // otherwise differ from the session id, as TimesAreWholeSeconds shows.
    EXPECT_EQ(first.occurred_at_ms, start);
    EXPECT_EQ(first.properties.at("entry"), UsageValue("foreground"));
    EXPECT_EQ(first.properties.at("setup_state"), UsageValue("fresh"));
    EXPECT_EQ(first.event_sequence, 1);

    clock.advance(1'800s);
    recorder->activity(UsageEntry::globalShortcut);
    EXPECT_THAT(queuedNames(), ElementsAre("app_session_started", "app_session_started"));
    EXPECT_EQ(recorded()[1].properties.at("entry"), UsageValue("global_shortcut"));
    EXPECT_EQ(recorded()[1].event_sequence, 2);
    // lastSession follows the newest session, whose id is the wall time at its start.
    EXPECT_EQ(recorder->state()->lastSession, wallMilliseconds());
}

// The same instant is stored twice with different precision. At 750 ms past the second the event
// time becomes a multiple of 1,000, while the session id keeps its 750 ms.
TEST_F(UsageAnalyticsTest, TimesAreWholeSeconds)
{
    clock.advance(750ms);
    recorder->activity(UsageEntry::foreground);
    EXPECT_EQ(recorded()[0].occurred_at_ms % 1000, 0);
    EXPECT_EQ(recorded()[0].session_id % 1000, 750);
}

// A session id is the start time in milliseconds, so a clock set back could give two sessions the
// same id. The recorder compares the new id with the stored lastSession and uses −1 on a match, a
// value that UsageValidation accepts beside positive ids.
TEST_F(UsageAnalyticsTest, ASessionIdSeenLastTimeBecomesMinusOne)
{
    recorder->activity(UsageEntry::foreground);
    const std::int64_t last = recorder->state()->lastSession;
    // The wall clock is back at the same millisecond after a relaunch.
    relaunch();
    clock.setWallNow(platform::Clock::WallTime(std::chrono::milliseconds(last)));
    recorder->activity(UsageEntry::foreground);
    // The first event survived the relaunch, so the new session start is at index 1.
    ASSERT_EQ(recorded().size(), 2u);
    EXPECT_EQ(recorded()[1].session_id, -1);
    // −1 does not overwrite lastSession, so the real id stays available for the next comparison.
    EXPECT_EQ(recorder->state()->lastSession, last);
    // A session of id −1 is left at the next tick.
    clock.advance(1s);
    // One second is far below the idle limit, yet a third session starts, because the clock now
    // yields an id that differs from the stored one.
    recorder->activity(UsageEntry::appAction);
    EXPECT_EQ(recorded().size(), 3u);
    EXPECT_EQ(recorded()[2].session_id, last + 1000);
}

// A default WallTime is the epoch, 0 ms. The event is dropped before it takes a number, so the
// sequence stays at 0 and leaves no gap.
TEST_F(UsageAnalyticsTest, NoEnvelopeWithoutAPositiveWallClock)
{
    clock.setWallNow(platform::Clock::WallTime{});
    recorder->activity(UsageEntry::foreground);
    EXPECT_TRUE(recorder->state()->queue.empty());
    EXPECT_EQ(recorder->state()->sequence, 0);
}

// Ten calls to record() leave five events after the session start. The first two come before the
// request and are dropped, as are the repeated request and the repeated offer. Accepted counts as
// a kind of its own beside offered, though both share an event name. Finished ends the operation,
// so declined comes too late.
TEST_F(UsageAnalyticsTest, OperationsRecordEachKindOnceAndNothingAfterTheirEnd)
{
    // No activity() call is needed first: the queue still opens with app_session_started.
    const auto operation = recorder->beginOperation(UsageEntry::appAction);
    ASSERT_TRUE(operation);
    const CaptureRequested requested{UsageCaptureTrigger::appButton, UsageRouting::automatic};
    const ScreenshotFallback offered{UsageFallbackAction::offered, UsageSurface::app, UsageReason::mediaBlocked};
    const ScreenshotFallback accepted{UsageFallbackAction::accepted, UsageSurface::app, UsageReason::mediaBlocked};
    const CaptureFinished finished{UsageCaptureTrigger::appButton, UsageRouting::automatic, UsageBrowser::chrome,
                                   UsageCaptureOutcome::saved, UsageCaptureMethod::screenshot, UsageFallback::offered,
                                   UsageReason::none, UsageDuration::under1s, {}};

    recorder->record(finished, operation); // before its request
    recorder->record(offered, operation);  // before its request
    recorder->record(requested, operation);
    recorder->record(requested, operation);
    recorder->record(offered, operation);
    recorder->record(offered, operation);
    recorder->record(accepted, operation);
    recorder->record(finished, operation);
    recorder->record(ScreenshotFallback{UsageFallbackAction::declined, UsageSurface::app, UsageReason::none},
                     operation);
    // Recorded although the operation has ended, because this event does not belong to one; the
    // operation passed along leaves no operation_id in its properties.
    recorder->record(PreviewOpened{UsagePreviewEntry::pointer}, operation);
    EXPECT_THAT(queuedNames(), ElementsAre("app_session_started", "capture_requested", "screenshot_fallback_action",
                                           "screenshot_fallback_action", "capture_finished", "preview_opened"));
    const std::string id = recorded()[1].properties.at("operation_id").string();
    // The id has to be in lower case, since UsageValidation refuses an upper case operation_id.
    EXPECT_EQ(id, platform::lowercaseUuidString(operation->id()).toStdString());
    EXPECT_EQ(recorded()[4].session_id, recorded()[0].session_id);
    EXPECT_FALSE(recorded()[5].properties.contains("operation_id"));
    for (const auto &e : recorded())
        EXPECT_TRUE(UsageValidation::valid(e)) << e.encoded();
}

// The initiated event sets the target, here copy with 3 frames. A later stage counts only if it
// matches: handedOff with 2 is dropped and leaves the operation open, handedOff with 3 is recorded
// and ends it.
TEST_F(UsageAnalyticsTest, FrameReuseFollowsItsTarget)
{
    const auto copy = recorder->beginOperation(UsageEntry::appAction);
    recorder->record(FrameReuse{UsageReuseAction::copy, UsageReuseStage::initiated, 3, UsageReason::none}, copy);
    recorder->record(FrameReuse{UsageReuseAction::copy, UsageReuseStage::handedOff, 2, UsageReason::none}, copy);
    EXPECT_FALSE(copy->isTerminal());
    recorder->record(FrameReuse{UsageReuseAction::copy, UsageReuseStage::handedOff, 3, UsageReason::none}, copy);
    EXPECT_TRUE(copy->isTerminal());
    // No initiated event comes before this hand-off, so there is no target to match and nothing is
    // queued.
    const auto untargeted = recorder->beginOperation(UsageEntry::appAction);
    recorder->record(FrameReuse{UsageReuseAction::share, UsageReuseStage::handedOff, 1, UsageReason::none}, untargeted);
    EXPECT_THAT(queuedNames(), ElementsAre("app_session_started", "frame_reuse", "frame_reuse"));
    EXPECT_EQ(recorded()[2].properties.at("stage"), UsageValue("handed_off"));
}

// Both events contradict themselves: a favorite was set but the number is 0, and a search has −1
// results. The user's action still starts a session, so one event is queued and the sequence is 1;
// the refused events use up no number.
TEST_F(UsageAnalyticsTest, InconsistentEventsAreNotRecorded)
{
    recorder->recordUser(FavoriteChanged{true, 0}, UsageEntry::appAction);
    recorder->recordUser(SearchUsed{-1}, UsageEntry::appAction);
    EXPECT_THAT(queuedNames(), ElementsAre("app_session_started"));
    EXPECT_EQ(recorder->state()->sequence, 1);
}

TEST_F(UsageAnalyticsTest, TurningStatisticsOffForgetsEverything)
{
    const auto before = recorder->beginOperation(UsageEntry::appAction);
    // A copy, because setEnabled(false) discards the state it is read from.
    const std::string installation = recorder->state()->installation;
    // Without this check, the later ones for a missing file would pass even if none had ever been
    // written.
    ASSERT_TRUE(QFile::exists(statePath));

    recorder->setEnabled(false);
    EXPECT_FALSE(recorder->state());
    EXPECT_FALSE(QFile::exists(statePath));
    EXPECT_FALSE(recorder->beginOperation(UsageEntry::appAction));
    // Neither an operation begun earlier nor new activity may bring the state file back while
    // statistics are off.
    recorder->record(CaptureRequested{UsageCaptureTrigger::appButton, UsageRouting::chrome}, before);
    recorder->activity(UsageEntry::appAction);
    EXPECT_FALSE(QFile::exists(statePath));

    recorder->setEnabled(true);
    ASSERT_TRUE(recorder->state());
    // A fresh installation id and a sequence from 0 keep the events after the switch apart from
    // those before it.
    EXPECT_NE(recorder->state()->installation, installation);
    EXPECT_EQ(recorder->state()->sequence, 0);
    EXPECT_TRUE(QFile::exists(statePath));
    // The old operation stays dead after switching on again: its event is dropped and does not
    // even start a session.
    recorder->record(CaptureRequested{UsageCaptureTrigger::appButton, UsageRouting::chrome}, before);
    EXPECT_TRUE(recorder->state()->queue.empty());
    recorder->activity(UsageEntry::appAction);
    EXPECT_THAT(queuedNames(), ElementsAre("app_session_started"));
}

TEST_F(UsageAnalyticsTest, NothingWithoutConfigurationOrPermission)
{
    auto forbidden = testing::collectingConfiguration();
    forbidden.collectionPermitted = false;
    // Both entries must have the type std::optional<UsageConfiguration> for the braced list to
    // compile, hence the explicit wrapping.
    for (const auto &configuration : {std::optional<UsageConfiguration>(), std::optional(forbidden)}) {
        relaunch(true, configuration);
        recorder->activity(UsageEntry::foreground);
        EXPECT_FALSE(recorder->state());
        EXPECT_FALSE(recorder->isActive());
        EXPECT_FALSE(recorder->setupFlow(false));
    }
    EXPECT_FALSE(QFile::exists(statePath));
}

TEST_F(UsageAnalyticsTest, ANewNoticeVersionStartsANewInstallation)
{
    recorder->activity(UsageEntry::foreground);
    const std::string installation = recorder->state()->installation;
    auto renewed = testing::collectingConfiguration();
    renewed.noticeVersion = "2026-02";
    // Configured again over existing data: the changed notice version drops the queued session
    // start along with the installation. The last argument supplies the setup_state of later
    // session events.
    recorder->configure(true, renewed, testing::validContext, [] { return UsageSetupState::completed; });
    EXPECT_NE(recorder->state()->installation, installation);
    EXPECT_TRUE(recorder->state()->queue.empty());
    recorder->activity(UsageEntry::foreground);
    // Index 0 is the event recorded after the change, since the queue was emptied.
    EXPECT_EQ(recorded()[0].properties.at("setup_state"), UsageValue("completed"));
    EXPECT_EQ(recorded()[0].privacy_notice_version, "2026-02");
}

TEST_F(UsageAnalyticsTest, AnInvalidContextSilencesTheRecorder)
{
    recorder->configure(true, testing::collectingConfiguration(),
                        [] {
                            auto context = testing::validContext();
                            // The space makes the version invalid. The state still exists, but not
                            // even a session start is queued.
                            context.appVersion = "1.0 beta";
                            return context;
                        },
                        {});
    recorder->activity(UsageEntry::foreground);
    EXPECT_TRUE(recorder->state()->queue.empty());
}

// setupFlow() returns the flow's id and mode. An initial flow keeps its id across a relaunch and
// turns into resumed. Asking for help starts a flow with a new id that replaces the stored one,
// and help stays help after a relaunch.
TEST_F(UsageAnalyticsTest, SetupFlowsSurviveARelaunch)
{
    const auto first = recorder->setupFlow(false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->second, UsageSetupMode::initial);
    // Within one run, a repeated call returns the same id and the same mode.
    EXPECT_EQ(recorder->setupFlow(false), first);

    relaunch();
    const auto resumed = recorder->setupFlow(false);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->first, first->first);
    EXPECT_EQ(resumed->second, UsageSetupMode::resumed);

    const auto help = recorder->setupFlow(true);
    EXPECT_NE(help->first, first->first);
    EXPECT_EQ(help->second, UsageSetupMode::help);
    relaunch();
    EXPECT_EQ(recorder->setupFlow(false)->second, UsageSetupMode::help);

    recorder->endSetupFlow();
    relaunch();
    // Read from the state, because calling setupFlow() here could start a new flow and hide the
    // result.
    EXPECT_FALSE(recorder->state()->setupFlow);
}

// Three recorded events and the session start make four. Both the queue and the counter come back,
// and the relaunch alone adds no second session start.
TEST_F(UsageAnalyticsTest, EventsWaitingAtQuitAreKeptForTheNextLaunch)
{
    recordEvents(3);
    relaunch();
    EXPECT_THAT(queuedNames(), ElementsAre("app_session_started", "favorite_changed", "favorite_changed",
                                           "favorite_changed"));
    EXPECT_EQ(recorder->state()->sequence, 4);
}

} // namespace
} // namespace analytics
