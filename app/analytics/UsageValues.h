/*
 * Ties each enum to its texts at compile time. The enum gives the type, a specialisation of
 * UsageVocabulary written by the macro gives the table of pairs, and toString() and usageCase()
 * search that table in opposite directions. A new case has to be added to the enum and to its
 * table: without a table entry it still compiles, but toString() returns empty text and
 * usageCase() can never give it back.
 */
#pragma once

// The closed vocabularies of usage events. Each case carries one fixed
// snake-case string, which is what an event sends; a string reads back only by
// an exact, case-sensitive match.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace analytics {

// A capture trigger maps onto these more coarsely: both browser extensions become `extension`, and
// a button, a command or an unknown trigger becomes `appAction`.
enum class UsageEntry { foreground, appAction, globalShortcut, extension };
enum class UsageSetupState { fresh, deferred, completed };
// Besides travelling in the setup step events, the mode is part of UsageStoredState, whose
// fromJson() throws on one it does not know.
enum class UsageSetupMode { initial, resumed, help };
// Viewing and completing a step share these cases, so the event name tells the two apart.
enum class UsageSetupStep { welcome, browser, shortcutIntro, success };
// `continue_`: "continue" is a keyword.
enum class UsageSetupCompletion { continue_, captureSaved };
// `unknown` is a value that is sent; a setup step without a browser leaves the key out instead.
enum class UsageBrowser { chrome, safari, unknown };
// The same trigger field is required when a capture is requested and again when it finishes, so
// both events can be split by it.
enum class UsageCaptureTrigger { globalShortcut, appButton, appCommand, chromeExtension, safariExtension, unknown };
// There is no `unknown` here, so any other text makes the event invalid.
enum class UsageRouting { automatic, chrome, safari };
// A `saved` capture reports no failure code or stage, even when a direct attempt failed before it.
enum class UsageCaptureOutcome { saved, failed, blocked, unconfirmed };
// `none` goes with captures that ended without a saved frame and is distinct from `unknown`.
enum class UsageCaptureMethod { direct, screenshot, none, unknown };
// With `none`, a finished capture leaves out initial_failure_reason even if a direct failure was
// remembered.
enum class UsageFallback { none, automatic, offered };
// Shared by the capture, folder, move, reuse and feedback events. Their reason key is required, so
// a success sends `none` and does not drop the key. Coarser than UsageCaptureCode:
// pixelDrawBlocked and mediaProtected, for example, both come out as mediaBlocked.
enum class UsageReason {
    none,
    busy,
    browserUnavailable,
    permissionDenied,
    extensionDisconnected,
    extensionIncompatible,
    targetUnavailable,
    noVideo,
    mediaBlocked,
    navigationChanged,
    timeout,
    invalidResponse,
    tooLarge,
    missingDestination,
    storageError,
    saveUnconfirmed,
    networkError,
    serviceRejected,
    fallbackUnavailable,
    unknown,
};
// Each range includes its lower bound and excludes its upper one, so exactly 60 seconds is
// `sixtyPlus`.
enum class UsageDuration { under1s, oneTo3s, threeTo10s, tenTo30s, thirtyTo60s, sixtyPlus, unknown };
// `offered` leaves a waiting capture in its fallbackWait stage; the first `accepted` takes it out
// again.
enum class UsageFallbackAction { offered, accepted, declined, dismissed, expired, invalidated, automaticStarted };
enum class UsageSurface { app, extension, automatic };
enum class UsagePreviewEntry { pointer, keyboard, menu, unknown };
enum class UsageFolderAction { add, reconnect };
enum class UsageFolderOutcome { succeeded, failed, blocked, cancelled };
// The counts of moved and failed frames travel beside the outcome. They may be null, but their
// keys must be there.
enum class UsageMoveOutcome { succeeded, partial, failed, unconfirmed };
enum class UsageFilter { favorites, source, date, clearAll };
// Sent next to the filter in filter_changed, where the two are read independently of each other.
enum class UsageFilterSelection { enabled, disabled, changed, cleared };
enum class UsageReuseAction { copy, drag, share, openSource };
enum class UsageReuseStage { initiated, handedOff, failed, cancelled };
enum class UsageFeedbackEntry { help, about, mainWindow, keyboard };
// Sent as the outcome of feedback_send_finished, with the cause in a separate reason.
enum class UsageResult { succeeded, failed };

// Where a capture was when it ended or failed.
enum class UsageCaptureStage { preflight, routing, discovery, extraction, screenshot, transfer, save, fallbackWait, unknown };

// Why a capture failed: the 22 capture failures under their own names, then three of analytics' own.
enum class UsageCaptureCode {
    // From here to screenshotBlocked, the cases match the capture errors one for one, which keeps
    // apart what UsageReason merges.
    notRunning,
    permission,
    noVideo,
    blocked,
    invalid,
    timedOut,
    disconnected,
    incompatible,
    targetUnavailable,
    routingUpdateRequired,
    unpaired,
    navigated,
    tooLarge,
    busy,
    saveFailed,
    mediaProtected,
    pixelDrawBlocked,
    pixelExportBlocked,
    screenshotPermission,
    screenshotVisibility,
    screenshotExpired,
    screenshotBlocked,
    // These three have no capture error behind them, so they cannot come from a remembered direct
    // failure.
    missingDestination,
    saveUnconfirmed,
    unknown,
};

// The cases of each vocabulary with their strings, in declaration order.
template<typename E>
struct UsageVocabulary;

template<typename E, std::size_t N>
using UsageCases = std::array<std::pair<E, std::string_view>, N>;

// Writes one specialisation. The list is variadic because the preprocessor splits at commas inside
// braces, and __VA_ARGS__ joins the pieces again. The alias E lets the entries name their cases
// briefly, and std::to_array works out the length, so adding a case needs no count to be changed.
#define QUILLMOTE_USAGE_VOCABULARY(Enum, ...)                                                                   \
    template<>                                                                                                  \
    struct UsageVocabulary<Enum>                                                                                \
    {                                                                                                           \
        using E = Enum;                                                                                         \
        static constexpr auto cases = std::to_array<std::pair<Enum, std::string_view>>({__VA_ARGS__});          \
    }

// The right-hand strings are what envelopes hold. Changing one makes envelopes that carry the old
// text fail validation, whereas renaming a C++ case alone changes nothing that is sent.
QUILLMOTE_USAGE_VOCABULARY(UsageEntry, {E::foreground, "foreground"}, {E::appAction, "app_action"},
                           {E::globalShortcut, "global_shortcut"}, {E::extension, "extension"});
QUILLMOTE_USAGE_VOCABULARY(UsageSetupState, {E::fresh, "fresh"}, {E::deferred, "deferred"}, {E::completed, "completed"});
QUILLMOTE_USAGE_VOCABULARY(UsageSetupMode, {E::initial, "initial"}, {E::resumed, "resumed"}, {E::help, "help"});
QUILLMOTE_USAGE_VOCABULARY(UsageSetupStep, {E::welcome, "welcome"}, {E::browser, "browser"},
                           {E::shortcutIntro, "shortcut_intro"}, {E::success, "success"});
// Only the C++ name has the trailing underscore; the text is the plain word.
QUILLMOTE_USAGE_VOCABULARY(UsageSetupCompletion, {E::continue_, "continue"}, {E::captureSaved, "capture_saved"});
QUILLMOTE_USAGE_VOCABULARY(UsageBrowser, {E::chrome, "chrome"}, {E::safari, "safari"}, {E::unknown, "unknown"});
QUILLMOTE_USAGE_VOCABULARY(UsageCaptureTrigger, {E::globalShortcut, "global_shortcut"}, {E::appButton, "app_button"},
                           {E::appCommand, "app_command"}, {E::chromeExtension, "chrome_extension"},
                           {E::safariExtension, "safari_extension"}, {E::unknown, "unknown"});
QUILLMOTE_USAGE_VOCABULARY(UsageRouting, {E::automatic, "automatic"}, {E::chrome, "chrome"}, {E::safari, "safari"});
QUILLMOTE_USAGE_VOCABULARY(UsageCaptureOutcome, {E::saved, "saved"}, {E::failed, "failed"}, {E::blocked, "blocked"},
                           {E::unconfirmed, "unconfirmed"});
QUILLMOTE_USAGE_VOCABULARY(UsageCaptureMethod, {E::direct, "direct"}, {E::screenshot, "screenshot"}, {E::none, "none"},
                           {E::unknown, "unknown"});
QUILLMOTE_USAGE_VOCABULARY(UsageFallback, {E::none, "none"}, {E::automatic, "automatic"}, {E::offered, "offered"});
QUILLMOTE_USAGE_VOCABULARY(UsageReason, {E::none, "none"}, {E::busy, "busy"}, {E::browserUnavailable, "browser_unavailable"},
                           {E::permissionDenied, "permission_denied"}, {E::extensionDisconnected, "extension_disconnected"},
                           {E::extensionIncompatible, "extension_incompatible"},
                           {E::targetUnavailable, "target_unavailable"}, {E::noVideo, "no_video"},
                           {E::mediaBlocked, "media_blocked"}, {E::navigationChanged, "navigation_changed"},
                           {E::timeout, "timeout"}, {E::invalidResponse, "invalid_response"}, {E::tooLarge, "too_large"},
                           {E::missingDestination, "missing_destination"}, {E::storageError, "storage_error"},
                           {E::saveUnconfirmed, "save_unconfirmed"}, {E::networkError, "network_error"},
                           {E::serviceRejected, "service_rejected"}, {E::fallbackUnavailable, "fallback_unavailable"},
                           {E::unknown, "unknown"});
// Texts such as "1_to_3s" begin with a digit and could not be C++ names, so the case names spell
// the number out.
QUILLMOTE_USAGE_VOCABULARY(UsageDuration, {E::under1s, "under_1s"}, {E::oneTo3s, "1_to_3s"},
                           {E::threeTo10s, "3_to_10s"}, {E::tenTo30s, "10_to_30s"}, {E::thirtyTo60s, "30_to_60s"},
                           {E::sixtyPlus, "60s_plus"}, {E::unknown, "unknown"});
QUILLMOTE_USAGE_VOCABULARY(UsageFallbackAction, {E::offered, "offered"}, {E::accepted, "accepted"},
                           {E::declined, "declined"}, {E::dismissed, "dismissed"}, {E::expired, "expired"},
                           {E::invalidated, "invalidated"}, {E::automaticStarted, "automatic_started"});
// A string is unique only within its own vocabulary: "automatic" is also a routing and a fallback.
// The type given to usageCase() decides which one is meant.
QUILLMOTE_USAGE_VOCABULARY(UsageSurface, {E::app, "app"}, {E::extension, "extension"}, {E::automatic, "automatic"});
QUILLMOTE_USAGE_VOCABULARY(UsagePreviewEntry, {E::pointer, "pointer"}, {E::keyboard, "keyboard"}, {E::menu, "menu"},
                           {E::unknown, "unknown"});
QUILLMOTE_USAGE_VOCABULARY(UsageFolderAction, {E::add, "add"}, {E::reconnect, "reconnect"});
QUILLMOTE_USAGE_VOCABULARY(UsageFolderOutcome, {E::succeeded, "succeeded"}, {E::failed, "failed"},
                           {E::blocked, "blocked"}, {E::cancelled, "cancelled"});
QUILLMOTE_USAGE_VOCABULARY(UsageMoveOutcome, {E::succeeded, "succeeded"}, {E::partial, "partial"},
                           {E::failed, "failed"}, {E::unconfirmed, "unconfirmed"});
QUILLMOTE_USAGE_VOCABULARY(UsageFilter, {E::favorites, "favorites"}, {E::source, "source"}, {E::date, "date"},
                           {E::clearAll, "clear_all"});
QUILLMOTE_USAGE_VOCABULARY(UsageFilterSelection, {E::enabled, "enabled"}, {E::disabled, "disabled"},
                           {E::changed, "changed"}, {E::cleared, "cleared"});
QUILLMOTE_USAGE_VOCABULARY(UsageReuseAction, {E::copy, "copy"}, {E::drag, "drag"}, {E::share, "share"},
                           {E::openSource, "open_source"});
QUILLMOTE_USAGE_VOCABULARY(UsageReuseStage, {E::initiated, "initiated"}, {E::handedOff, "handed_off"},
                           {E::failed, "failed"}, {E::cancelled, "cancelled"});
QUILLMOTE_USAGE_VOCABULARY(UsageFeedbackEntry, {E::help, "help"}, {E::about, "about"}, {E::mainWindow, "main_window"},
                           {E::keyboard, "keyboard"});
QUILLMOTE_USAGE_VOCABULARY(UsageResult, {E::succeeded, "succeeded"}, {E::failed, "failed"});
// A stage text from outside this table, such as "warp", is recorded by a capture as `unknown`.
QUILLMOTE_USAGE_VOCABULARY(UsageCaptureStage, {E::preflight, "preflight"}, {E::routing, "routing"},
                           {E::discovery, "discovery"}, {E::extraction, "extraction"}, {E::screenshot, "screenshot"},
                           {E::transfer, "transfer"}, {E::save, "save"}, {E::fallbackWait, "fallback_wait"},
                           {E::unknown, "unknown"});
// The capture errors keep their camelCase names as text, while missing_destination and
// save_unconfirmed are in snake case. Copy the spelling from here and do not derive it from the
// case name.
QUILLMOTE_USAGE_VOCABULARY(UsageCaptureCode, {E::notRunning, "notRunning"}, {E::permission, "permission"},
                           {E::noVideo, "noVideo"}, {E::blocked, "blocked"}, {E::invalid, "invalid"},
                           {E::timedOut, "timedOut"}, {E::disconnected, "disconnected"},
                           {E::incompatible, "incompatible"}, {E::targetUnavailable, "targetUnavailable"},
                           {E::routingUpdateRequired, "routingUpdateRequired"}, {E::unpaired, "unpaired"},
                           {E::navigated, "navigated"}, {E::tooLarge, "tooLarge"}, {E::busy, "busy"},
                           {E::saveFailed, "saveFailed"}, {E::mediaProtected, "mediaProtected"},
                           {E::pixelDrawBlocked, "pixelDrawBlocked"}, {E::pixelExportBlocked, "pixelExportBlocked"},
                           {E::screenshotPermission, "screenshotPermission"},
                           {E::screenshotVisibility, "screenshotVisibility"},
                           {E::screenshotExpired, "screenshotExpired"}, {E::screenshotBlocked, "screenshotBlocked"},
                           {E::missingDestination, "missing_destination"}, {E::saveUnconfirmed, "save_unconfirmed"},
                           {E::unknown, "unknown"});

#undef QUILLMOTE_USAGE_VOCABULARY

// The string of a case.
template<typename E>
constexpr std::string_view toString(E value)
{
    // A linear search is enough, as the longest table has 25 entries.
    for (const auto &[candidate, text] : UsageVocabulary<E>::cases)
        if (candidate == value)
            return text;
    // Reached by a value that has no table entry, such as a number cast to the enum. No table
    // holds an empty string, so the result does not read back as a case.
    return {};
}

// The case whose string is exactly `text`, else nothing.
template<typename E>
constexpr std::optional<E> usageCase(std::string_view text)
{
    // The texts within one table are all different, so the first match is the only one and
    // toString() is undone exactly: "safari" leads back to UsageBrowser::safari. The comparison
    // covers the whole text, so "safari " with a trailing space finds nothing.
    for (const auto &[candidate, text2] : UsageVocabulary<E>::cases)
        if (text2 == text)
            return candidate;
    return std::nullopt;
}

// The bucket of a duration; NaN, infinities and negative values are `unknown`.
UsageDuration usageDuration(double seconds);

} // namespace analytics
