// The usage vocabularies, the event property builder and the capture diagnostics.
#include "app/analytics/UsageEvent.h"

#include "bridge/CaptureError.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace analytics {
namespace {

using namespace usage;
using ::testing::ElementsAre;
using ::testing::Key;

TEST(UsageValues, StringsMatchOnlyExactly)
{
    EXPECT_EQ(usageCase<UsageBrowser>("chrome"), UsageBrowser::chrome);
    // A capital letter, a space on either side and the empty string all miss, so the lookup must
    // neither trim nor fold case.
    for (const char *text : {"Chrome", " chrome", "chrome ", ""})
        EXPECT_EQ(usageCase<UsageBrowser>(text), std::nullopt) << text;
    // The enumerator needs its underscore because continue is a C++ keyword; the string goes
    // without it.
    EXPECT_EQ(toString(UsageSetupCompletion::continue_), "continue");
    EXPECT_EQ(toString(UsageFallbackAction::automaticStarted), "automatic_started");
    EXPECT_EQ(toString(UsageDuration::oneTo3s), "1_to_3s");
    // "automatic" and "none" belong to three vocabularies each, and each reads its own case.
    EXPECT_EQ(usageCase<UsageRouting>("automatic"), UsageRouting::automatic);
    EXPECT_EQ(usageCase<UsageSurface>("automatic"), UsageSurface::automatic);
    EXPECT_EQ(usageCase<UsageCaptureMethod>("none"), UsageCaptureMethod::none);
    EXPECT_EQ(usageCase<UsageReason>("none"), UsageReason::none);
}

TEST(UsageValues, EveryCaseRoundTripsThroughItsString)
{
    // Only the type of the argument matters: it selects the table, and the value passed in is
    // never read. Checking both directions also catches two cases that share one string, since the
    // lookup can return only one of them.
    const auto check = [](auto vocabulary) {
        using E = decltype(vocabulary);
        for (const auto &[value, text] : UsageVocabulary<E>::cases) {
            EXPECT_EQ(usageCase<E>(text), value) << text;
            EXPECT_EQ(toString(value), text);
        }
    };
    check(UsageReason{});
    check(UsageCaptureStage{});
    check(UsageCaptureCode{});
    check(UsageFilterSelection{});
    // Pins the size of the vocabulary, so adding or removing a reason means changing this number
    // too.
    EXPECT_EQ(UsageVocabulary<UsageReason>::cases.size(), 20u);
}

TEST(UsageValues, CaptureCodesCarryTheCaptureFailureNames)
{
    for (const auto error : bridge::allChromeCaptureErrors)
        EXPECT_TRUE(usageCase<UsageCaptureCode>(bridge::toString(error))) << bridge::toString(error);
    // Three codes exist beyond the bridge's own errors. The loop above catches a bridge error that
    // has no code, and this count catches a code added or dropped on the usage side alone.
    EXPECT_EQ(UsageVocabulary<UsageCaptureCode>::cases.size(), bridge::allChromeCaptureErrors.size() + 3);
}

// One input in seconds and the bucket it has to land in.
struct DurationCase
{
    double seconds;
    UsageDuration bucket;
};

TEST(UsageValues, DurationBuckets)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Lower bounds belong to their bucket: 2.999 is still oneTo3s, while 3.0 is already
    // threeTo10s. Negative, infinite and NaN inputs give unknown instead of the nearest bucket.
    // Negative zero compares equal to zero and therefore stays in under1s, unlike -0.001.
    const DurationCase cases[] = {
        {0.0, UsageDuration::under1s},       {-0.0, UsageDuration::under1s},
        {std::numeric_limits<double>::denorm_min(), UsageDuration::under1s},
        {1.0, UsageDuration::oneTo3s},       {2.999, UsageDuration::oneTo3s},
        {3.0, UsageDuration::threeTo10s},    {10.0, UsageDuration::tenTo30s},
        {30.0, UsageDuration::thirtyTo60s},  {59.999, UsageDuration::thirtyTo60s},
        {60.0, UsageDuration::sixtyPlus},    {1e300, UsageDuration::sixtyPlus},
        {-0.001, UsageDuration::unknown},    {inf, UsageDuration::unknown},
        {-inf, UsageDuration::unknown},      {std::nan(""), UsageDuration::unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(usageDuration(c.seconds), c.bucket) << c.seconds;
}

TEST(UsageValueJson, DecodesScalarsInOrderAndRefusesTheRest)
{
    using J = nlohmann::ordered_json;
    EXPECT_EQ(UsageValue::fromJson(J::parse("1")), UsageValue(std::int64_t(1)));
    EXPECT_EQ(UsageValue::fromJson(J::parse("true")), UsageValue(true));
    // A quoted digit stays a string and does not turn into the integer 1.
    EXPECT_EQ(UsageValue::fromJson(J::parse("\"1\"")), UsageValue("1"));
    EXPECT_EQ(UsageValue::fromJson(J::parse("null")), UsageValue::null());
    // The last text is 2^64 - 1, which does not fit a signed 64-bit integer; it has to throw and
    // not wrap around to -1.
    for (const char *text : {"1.5", "[]", "{}", "18446744073709551615"})
        EXPECT_THROW(UsageValue::fromJson(J::parse(text)), std::exception) << text;
    EXPECT_EQ(UsageValue("x").toJson().dump(), "\"x\"");
    EXPECT_EQ(UsageValue::null().toJson().dump(), "null");
}

// The letters are uppercase and the braces are present here, while the tests below expect
// abcdef00-1111-... in the properties. They thereby check the lowercase form without braces as
// well.
const QUuid setupOperation = QUuid::fromString(QStringLiteral("{ABCDEF00-1111-2222-3333-444455556666}"));

// One row of the consistency table: consistent tells whether properties() must return a value for
// the event.
struct EventCase
{
    const char *name;
    UsageEvent event;
    bool consistent;
};

// GoogleTest appends this to the test name, so every row needs a unique name made of letters and
// digits, without spaces or dashes.
std::string caseName(const ::testing::TestParamInfo<EventCase> &info)
{
    return info.param.name;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in its
// output instead of the raw bytes of the struct.
void PrintTo(const EventCase &c, std::ostream *out)
{
    *out << c.name;
}

// Empty on purpose of the macros: TEST_P needs a fixture class that fixes the parameter type.
class UsageEventConsistency : public ::testing::TestWithParam<EventCase>
{
};

// Varies just the three fields that the capture rows are about. The rest is constant and the
// diagnostics stay empty, so the verdict on a row depends on how outcome, method and reason fit
// together.
CaptureFinished capture(UsageCaptureOutcome outcome, UsageCaptureMethod method, UsageReason reason)
{
    return {UsageCaptureTrigger::appButton, UsageRouting::automatic, UsageBrowser::chrome, outcome, method,
            UsageFallback::none, reason, UsageDuration::under1s, {}};
}

using O = UsageCaptureOutcome;
using M = UsageCaptureMethod;
using R = UsageReason;

// Neighbouring rows often differ in one field, which ties a rule to that field. A partial move
// with 3 successes is refused with 0 failures and accepted with 1. An unconfirmed move with empty
// counts passes for storageError and is refused for timeout. A search may count 0 but not -1, and
// maxUsageCount + 1 is already too much, whereas a favorite change needs at least one item. A new
// rule should get a row on each side of its limit.
const EventCase eventCases[] = {
    {"savedWithoutReason", capture(O::saved, M::direct, R::none), true},
    {"savedWithTimeout", capture(O::saved, M::direct, R::timeout), false},
    {"savedWithoutPixels", capture(O::saved, M::none, R::none), false},
    {"failedDirect", capture(O::failed, M::direct, R::timeout), false},
    {"failedWithoutReason", capture(O::failed, M::none, R::none), false},
    {"blockedBusy", capture(O::blocked, M::none, R::busy), true},
    {"blockedTimeout", capture(O::blocked, M::none, R::timeout), false},
    {"unconfirmedUnknown", capture(O::unconfirmed, M::unknown, R::saveUnconfirmed), true},
    {"unconfirmedDirect", capture(O::unconfirmed, M::direct, R::saveUnconfirmed), false},
    {"stepSuccess", SetupStepCompleted{setupOperation, UsageSetupMode::initial, UsageSetupStep::success, {}}, false},
    {"stepBrowserWithBrowser",
     SetupStepCompleted{setupOperation, UsageSetupMode::initial, UsageSetupStep::browser, UsageBrowser::safari}, true},
    {"stepBrowserWithoutBrowser", SetupStepCompleted{setupOperation, UsageSetupMode::initial, UsageSetupStep::browser, {}},
     false},
    {"stepWelcomeWithBrowser",
     SetupStepCompleted{setupOperation, UsageSetupMode::help, UsageSetupStep::welcome, UsageBrowser::chrome}, false},
    {"favoriteZero", FavoriteChanged{true, 0}, false},
    {"favoriteOne", FavoriteChanged{false, 1}, true},
    {"searchZero", SearchUsed{0}, true},
    {"searchNegative", SearchUsed{-1}, false},
    {"searchTwoTo53", SearchUsed{maxUsageCount + 1}, false},
    {"moveSucceeded", FramesMoved{UsageMoveOutcome::succeeded, 3, 0, R::none}, true},
    {"movePartialWithoutFailures", FramesMoved{UsageMoveOutcome::partial, 3, 0, R::storageError}, false},
    {"movePartial", FramesMoved{UsageMoveOutcome::partial, 3, 1, R::storageError}, true},
    {"moveFailedWithoutCount", FramesMoved{UsageMoveOutcome::failed, {}, 2, R::storageError}, false},
    {"moveUnconfirmed", FramesMoved{UsageMoveOutcome::unconfirmed, {}, {}, R::storageError}, true},
    {"moveUnconfirmedWithCounts", FramesMoved{UsageMoveOutcome::unconfirmed, 1, 0, R::unknown}, false},
    {"moveUnconfirmedTimeout", FramesMoved{UsageMoveOutcome::unconfirmed, {}, {}, R::timeout}, false},
    {"filterFavoritesChanged", FilterChanged{UsageFilter::favorites, UsageFilterSelection::changed}, false},
    {"filterClearAll", FilterChanged{UsageFilter::clearAll, UsageFilterSelection::cleared}, true},
    {"filterDateCleared", FilterChanged{UsageFilter::date, UsageFilterSelection::cleared}, true},
    {"reuseDragHandedOff", FrameReuse{UsageReuseAction::drag, UsageReuseStage::handedOff, 1, R::none}, false},
    {"reuseFailedUnknown", FrameReuse{UsageReuseAction::copy, UsageReuseStage::failed, 1, R::unknown}, true},
    {"reuseFailedNone", FrameReuse{UsageReuseAction::copy, UsageReuseStage::failed, 1, R::none}, false},
    {"reuseZeroItems", FrameReuse{UsageReuseAction::copy, UsageReuseStage::initiated, 0, R::none}, false},
    {"fallbackExpiredInApp", ScreenshotFallback{UsageFallbackAction::expired, UsageSurface::app, R::timeout}, false},
    {"fallbackExpiredAutomatic",
     ScreenshotFallback{UsageFallbackAction::expired, UsageSurface::automatic, R::timeout}, true},
    {"folderSucceededWithReason", FolderConnection{UsageFolderAction::add, UsageFolderOutcome::succeeded, R::busy},
     false},
    {"folderBlockedWithoutReason", FolderConnection{UsageFolderAction::add, UsageFolderOutcome::blocked, R::none},
     false},
    {"feedbackFailed", FeedbackSendFinished{UsageResult::failed, R::networkError, UsageDuration::oneTo3s}, true},
    {"feedbackSucceededWithReason",
     FeedbackSendFinished{UsageResult::succeeded, R::networkError, UsageDuration::oneTo3s}, false},
};

TEST_P(UsageEventConsistency, HasPropertiesOnlyWhenConsistent)
{
    // Every row is given an operation id, so a refusal cannot come from a missing id and must come
    // from the event's own fields.
    EXPECT_EQ(GetParam().event.properties(setupOperation).has_value(), GetParam().consistent);
}

// The row names end up in the test names, for example
// Table/UsageEventConsistency.HasPropertiesOnlyWhenConsistent/savedWithoutReason, which can be
// used as a filter to run one row.
INSTANTIATE_TEST_SUITE_P(Table, UsageEventConsistency, ::testing::ValuesIn(eventCases), caseName);

TEST(UsageEvent, OperationIdOnlyOnOperationBoundEvents)
{
    const UsageEvent requested = CaptureRequested{UsageCaptureTrigger::globalShortcut, UsageRouting::chrome};
    // Without an operation id an operation-bound event yields no properties at all, not a map that
    // merely lacks the key.
    EXPECT_EQ(requested.properties(std::nullopt), std::nullopt);
    const auto props = requested.properties(setupOperation);
    // Stops the test here if there is no map, because the next lines dereference it.
    ASSERT_TRUE(props);
    EXPECT_EQ(props->at("operation_id"), UsageValue("abcdef00-1111-2222-3333-444455556666"));
    EXPECT_EQ(props->at("trigger"), UsageValue("global_shortcut"));

    const UsageEvent preview = PreviewOpened{UsagePreviewEntry::keyboard};
    // ElementsAre requires exactly this one key, so the operation id passed in must be left out
    // for an event that is not bound to an operation.
    EXPECT_THAT(*preview.properties(setupOperation), ElementsAre(Key("entry")));
    EXPECT_EQ(preview.name(), "preview_opened");
}

TEST(UsageEvent, WritesKeysOfEachKind)
{
    const UsageEvent completed = SetupCompleted{std::nullopt, UsageSetupCompletion::continue_};
    // The absent flow id leaves no key behind; completion is the whole map.
    EXPECT_EQ(*completed.properties(std::nullopt), (UsageProperties{{"completion", UsageValue("continue")}}));
    const UsageEvent viewed = SetupViewed{setupOperation, UsageSetupMode::resumed, UsageSetupStep::shortcutIntro};
    // The flow id comes from the event itself, so it is written even though no operation id is
    // passed.
    EXPECT_EQ(viewed.properties(std::nullopt)->at("flow_id"), UsageValue("abcdef00-1111-2222-3333-444455556666"));
    const UsageEvent favorite = FavoriteChanged{true, 1};
    EXPECT_EQ(*favorite.properties(std::nullopt),
              (UsageProperties{{"item_count", UsageValue(std::int64_t(1))}, {"value", UsageValue(true)}}));
    const UsageEvent moved = FramesMoved{UsageMoveOutcome::unconfirmed, {}, {}, R::storageError};
    const auto move = *moved.properties(setupOperation);
    // Absent counts are written as explicit nulls, unlike the absent flow id above. A missing key
    // would make at() throw.
    EXPECT_TRUE(move.at("succeeded_count").isNull());
    EXPECT_TRUE(move.at("failed_count").isNull());
    EXPECT_EQ(moved.name(), "frames_move_finished");
}

TEST(UsageEvent, CaptureFinishedCarriesItsDiagnostics)
{
    auto finished = capture(O::failed, M::none, R::timeout);
    finished.diagnostics.failureStage = UsageCaptureStage::extraction;
    finished.diagnostics.failureCode = UsageCaptureCode::timedOut;
    finished.diagnostics.totalMS = 1500;
    const auto props = UsageEvent(finished).properties(setupOperation);
    ASSERT_TRUE(props);
    EXPECT_EQ(props->at("failure_code"), UsageValue("timedOut"));
    EXPECT_EQ(props->at("total_duration_ms"), UsageValue(std::int64_t(1500)));
    // Twelve keys fit the eight fields of the capture, the three diagnostics set above and the
    // operation id. Diagnostics left unset therefore add no key.
    EXPECT_EQ(props->size(), 12u);
    // One diagnostic out of range voids the whole event; the bad value is not just left out.
    finished.diagnostics.browserMajor = 0;
    EXPECT_EQ(UsageEvent(finished).properties(setupOperation), std::nullopt);
}

TEST(UsageCaptureDiagnostics, Milliseconds)
{
    // 1.2345 s is 1234.5 ms and has to come back as 1234, so the half is not rounded up.
    EXPECT_EQ(UsageCaptureDiagnostics::milliseconds(1.2345), 1234);
    EXPECT_EQ(UsageCaptureDiagnostics::milliseconds(0), 0);
    EXPECT_EQ(UsageCaptureDiagnostics::milliseconds(-0.0), 0);
    // A full day is the largest accepted duration. Below, 86400.001 s is refused, as are negative
    // and non-finite values, though negative zero above still counts as 0.
    EXPECT_EQ(UsageCaptureDiagnostics::milliseconds(86400), 86'400'000);
    for (const double bad : {86400.001, -0.5, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(UsageCaptureDiagnostics::milliseconds(bad), std::nullopt) << bad;
}

TEST(UsageCaptureDiagnostics, Versions)
{
    EXPECT_EQ(UsageCaptureDiagnostics::version("131.0.6778.86"), "131.0.6778.86");
    EXPECT_EQ(UsageCaptureDiagnostics::version("7"), "7");
    // The texts fail for different reasons: a fifth part, a letter, an empty part between two
    // dots, no text at all, a trailing space, and a web address.
    for (const char *bad : {"1.2.3.4.5", "v1.2", "1..2", "", "1.2 ", "https://example.com/1"})
        EXPECT_EQ(UsageCaptureDiagnostics::version(bad), std::nullopt) << bad;
    // The text is all digits and a single part, so only its length can refuse it: 33 characters
    // are too many and 32 are allowed.
    EXPECT_EQ(UsageCaptureDiagnostics::version(std::string(33, '1')), std::nullopt);
    EXPECT_EQ(UsageCaptureDiagnostics::version(std::string(32, '1')), std::string(32, '1'));
    EXPECT_EQ(UsageCaptureDiagnostics::version(std::nullopt), std::nullopt);
}

// One row of the diagnostics table. The outcome, browser and fallback stand beside the record
// because the same record can be acceptable in one context and refused in another.
struct DiagnosticsCase
{
    const char *name;
    UsageCaptureDiagnostics record;
    UsageCaptureOutcome outcome;
    UsageBrowser browser;
    UsageFallback fallback;
    bool acceptable;
};

void PrintTo(const DiagnosticsCase &c, std::ostream *out)
{
    *out << c.name;
}

class UsageCaptureDiagnosticsRules : public ::testing::TestWithParam<DiagnosticsCase>
{
};

std::string diagnosticsName(const ::testing::TestParamInfo<DiagnosticsCase> &info)
{
    return info.param.name;
}

// Starts from an empty record and applies the change, so a table row shows only the fields that
// matter to it. The parameter is auto because each lambda has a type of its own.
UsageCaptureDiagnostics with(auto change)
{
    UsageCaptureDiagnostics record;
    change(record);
    return record;
}

using B = UsageBrowser;
using F = UsageFallback;

// The rows check a record against its context as well as on its own. An extension version is
// refused when the browser is unknown, and a browser major must lie between 1 and 9999, with both
// limits and their outer neighbours tested. The empty record is acceptable even with an unknown
// browser.
const DiagnosticsCase diagnosticsCases[] = {
    {"empty", {}, O::saved, B::unknown, F::none, true},
    {"versionWithUnknownBrowser", with([](auto &d) { d.extensionVersion = "1.2"; }), O::saved, B::unknown, F::none,
     false},
    {"versionWithChrome", with([](auto &d) { d.extensionBuild = "12"; }), O::saved, B::chrome, F::none, true},
    {"titleAsVersion", with([](auto &d) { d.extensionVersion = "My Video - YouTube"; }), O::saved, B::chrome,
     F::none, false},
    {"browserMajorZero", with([](auto &d) { d.browserMajor = 0; }), O::saved, B::chrome, F::none, false},
    {"browserMajorOne", with([](auto &d) { d.browserMajor = 1; }), O::saved, B::chrome, F::none, true},
    {"browserMajor9999", with([](auto &d) { d.browserMajor = 9999; }), O::saved, B::safari, F::none, true},
    {"browserMajor10000", with([](auto &d) { d.browserMajor = 10000; }), O::saved, B::chrome, F::none, false},
    {"failureCodeWhenSaved",
     with([](auto &d) {
         // Code and stage are both present here, so the refusal rests on the outcome being saved.
         d.failureCode = UsageCaptureCode::busy;
         d.failureStage = UsageCaptureStage::save;
     }),
     O::saved, B::chrome, F::none, false},
    {"failureStageWithoutCode", with([](auto &d) { d.failureStage = UsageCaptureStage::save; }), O::failed,
     B::chrome, F::none, false},
    {"initialFailureWithoutFallback",
     with([](auto &d) {
         // The next row holds the same three values and is accepted; only the fallback differs,
         // none here and offered there.
         d.initialFailureReason = R::mediaBlocked;
         d.initialFailureStage = UsageCaptureStage::extraction;
         d.initialFailureCode = UsageCaptureCode::blocked;
     }),
     O::saved, B::chrome, F::none, false},
    {"initialFailureOffered",
     with([](auto &d) {
         d.initialFailureReason = R::mediaBlocked;
         d.initialFailureStage = UsageCaptureStage::extraction;
         d.initialFailureCode = UsageCaptureCode::blocked;
     }),
     O::saved, B::chrome, F::offered, true},
    {"initialFailureWithoutCode",
     with([](auto &d) {
         // The same as the accepted row above but without the code: an initial failure has to be
         // complete.
         d.initialFailureReason = R::mediaBlocked;
         d.initialFailureStage = UsageCaptureStage::extraction;
     }),
     O::saved, B::chrome, F::offered, false},
    {"activeWithinSlack",
     with([](auto &d) {
         d.totalMS = 1000;
         d.waitMS = 400;
         // 400 + 602 = 1002, two milliseconds over the total of 1000, which is still tolerated.
         d.activeMS = 602;
     }),
     O::saved, B::chrome, F::none, true},
    {"activeBeyondSlack",
     with([](auto &d) {
         d.totalMS = 1000;
         d.waitMS = 400;
         // 400 + 603 = 1003, one millisecond more than the tolerated excess of two.
         d.activeMS = 603;
     }),
     O::saved, B::chrome, F::none, false},
    {"routingBeyondActive",
     with([](auto &d) {
         // Routing has to fit within the active time, and 700 does not fit in 600. The check
         // applies even though no total is set.
         d.routingMS = 700;
         d.activeMS = 600;
     }),
     O::saved, B::chrome, F::none, false},
    {"durationBeyondADay", with([](auto &d) { d.saveMS = 86'400'001; }), O::saved, B::chrome, F::none, false},
};

TEST_P(UsageCaptureDiagnosticsRules, Acceptance)
{
    const auto &c = GetParam();
    const auto properties = c.record.properties(c.outcome, c.browser, c.fallback);
    EXPECT_EQ(properties.has_value(), c.acceptable);
    if (properties) {
        // An accepted record must survive the way into properties and back unchanged. For the
        // empty row this means that decode returns a default record, not an empty optional.
        EXPECT_EQ(UsageCaptureDiagnostics::decode(*properties), c.record);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UsageCaptureDiagnosticsRules, ::testing::ValuesIn(diagnosticsCases), diagnosticsName);

TEST(UsageCaptureDiagnostics, DecodeSkipsValuesOfAnotherKind)
{
    // Decoding judges each key separately: a string where a number belongs, or a word outside the
    // vocabulary, leaves that field unset and does not spoil the others. The result may hold a
    // stage without its code, a pair that properties() refuses for a failed capture in the table
    // above.
    const UsageProperties properties{{"browser_major", UsageValue("131")},
                                     {"total_duration_ms", UsageValue(std::int64_t(20))},
                                     {"failure_code", UsageValue("nonsense")},
                                     {"failure_stage", UsageValue("transfer")}};
    const auto record = UsageCaptureDiagnostics::decode(properties);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->browserMajor, std::nullopt);
    EXPECT_EQ(record->totalMS, 20);
    EXPECT_EQ(record->failureCode, std::nullopt);
    EXPECT_EQ(record->failureStage, UsageCaptureStage::transfer);
}

} // namespace
} // namespace analytics
