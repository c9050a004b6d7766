/*
 * Turns a typed payload into the name and the property dictionary it is sent under, and refuses
 * payloads whose fields contradict each other. properties() settles the operation id first, then
 * visits the variant with one lambda per payload type. A lambda checks its payload and fills the
 * dictionary; when it returns false the whole result is empty, so a partly filled dictionary never
 * reaches the caller. The name is looked up by the variant's index, which ties the order of the
 * name table to the order of the Payload list.
 */
#include "app/analytics/UsageEvent.h"

#include "platform/Uuid.h"

namespace analytics {
namespace {

// Joins several lambdas into one callable, from which std::visit picks the overload for the held
// payload type. A lambda that names the type wins over a generic one.
template<typename... F>
struct Overloaded : F...
{
    using F::operator()...;
};
// clang 14 does not deduce an aggregate's arguments by itself.
template<typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Builds an owned string from the enumerator's name, so the property does not depend on the
// storage behind toString.
template<typename E>
UsageValue text(E value)
{
    return std::string(toString(value));
}

UsageValue uuidText(const QUuid &uuid)
{
    return platform::lowercaseUuidString(uuid).toStdString();
}

// Both bounds are inclusive. Callers pass 0 where an empty result is meaningful and 1 where the
// event needs at least one item.
bool validCount(std::int64_t count, std::int64_t lowest)
{
    return count >= lowest && count <= maxUsageCount;
}

using Properties = std::optional<UsageProperties>;

// Checks the counts and the reason against the outcome and writes only the two counts; the caller
// adds outcome and reason. For example, partial with 3 succeeded, 2 failed and a reason passes,
// while succeeded with the same counts is refused. Nothing is written to p when it returns false.
bool movePropertiesInto(const usage::FramesMoved &e, UsageProperties &p)
{
    if (e.outcome == UsageMoveOutcome::unconfirmed) {
        // An unconfirmed move has no known counts, so a count given here, even zero, contradicts
        // the outcome.
        if (e.succeeded || e.failed || (e.reason != UsageReason::storageError && e.reason != UsageReason::unknown))
            return false;
        // The keys stay in the dictionary with null values, which keeps "not known" apart from a
        // count of zero.
        p["succeeded_count"] = UsageValue::null();
        p["failed_count"] = UsageValue::null();
        return true;
    }
    // Presence is tested before the values are read; the short-circuit keeps an empty optional
    // from being dereferenced.
    if (!e.succeeded || !e.failed || !validCount(*e.succeeded, 0) || !validCount(*e.failed, 0))
        return false;
    const std::int64_t succeeded = *e.succeeded, failed = *e.failed;
    const bool none = e.reason == UsageReason::none;
    switch (e.outcome) {
    case UsageMoveOutcome::succeeded:
        if (!(succeeded > 0 && failed == 0 && none))
            return false;
        break;
    case UsageMoveOutcome::partial:
        if (!(succeeded > 0 && failed > 0 && !none))
            return false;
        break;
    case UsageMoveOutcome::failed:
        if (!(succeeded == 0 && failed > 0 && !none))
            return false;
        break;
    // Not reached, because unconfirmed has returned above.
    case UsageMoveOutcome::unconfirmed:
        return false;
    }
    p["succeeded_count"] = succeeded;
    p["failed_count"] = failed;
    return true;
}

// Cross-checks outcome, method and reason. A saved capture needs a method and no reason; a failed
// or blocked one needs a reason and no method. An outcome not singled out below only has to carry
// a reason.
bool captureConsistent(const usage::CaptureFinished &e)
{
    using O = UsageCaptureOutcome;
    const bool saved = e.outcome == O::saved;
    // Comparing the two booleans refuses both mistakes at once: a saved capture with a reason, and
    // an unsaved one without.
    if (saved != (e.reason == UsageReason::none))
        return false;
    if (saved && e.method == UsageCaptureMethod::none)
        return false;
    if (e.outcome == O::blocked && e.reason != UsageReason::busy)
        return false;
    if (e.outcome == O::unconfirmed
        && (e.method != UsageCaptureMethod::unknown || e.reason != UsageReason::saveUnconfirmed))
        return false;
    if ((e.outcome == O::failed || e.outcome == O::blocked) && e.method != UsageCaptureMethod::none)
        return false;
    return true;
}

} // namespace

// The position of a name must equal the position of its payload type in UsageEvent::Payload. A
// swapped pair still compiles and sends events under the wrong name, and a missing last entry
// would be an empty name.
const std::array<std::string_view, 16> usageEventNames{
    "app_session_started", "setup_step_viewed",  "setup_step_completed",       "setup_completed",
    "capture_requested",   "capture_finished",   "screenshot_fallback_action", "preview_opened",
    "favorite_changed",    "folder_connection_finished", "frames_move_finished", "search_used",
    "filter_changed",      "frame_reuse",        "feedback_opened",            "feedback_send_finished"};

std::string_view UsageEvent::name() const
{
    // The index is zero-based: FramesMoved is alternative 10, which gives "frames_move_finished".
    return usageEventNames[m_payload.index()];
}

bool UsageEvent::isOperationBound() const
{
    // The generic lambda at the end answers for the payload types not listed, so a new
    // operation-bound type must be added here or its events go out without an operation id.
    return std::visit(Overloaded{
                          [](const usage::CaptureRequested &) { return true; },
                          [](const usage::CaptureFinished &) { return true; },
                          [](const usage::ScreenshotFallback &) { return true; },
                          [](const usage::FolderConnection &) { return true; },
                          [](const usage::FramesMoved &) { return true; },
                          [](const usage::FrameReuse &) { return true; },
                          [](const usage::FeedbackSendFinished &) { return true; },
                          [](const auto &) { return false; },
                      },
                      m_payload);
}

std::optional<UsageProperties> UsageEvent::properties(const std::optional<QUuid> &operation) const
{
    UsageProperties p;
    // An id passed for an event that is not operation-bound is ignored, so callers may pass one
    // regardless of the event type.
    if (isOperationBound()) {
        if (!operation)
            return std::nullopt;
        p["operation_id"] = uuidText(*operation);
    }
    // There is no generic lambda in this visit, so a payload type added to the variant without its
    // own branch fails to compile.
    const bool ok = std::visit(
        Overloaded{
            [&](const usage::SessionStarted &e) {
                p["entry"] = text(e.entry);
                p["setup_state"] = text(e.setup);
                return true;
            },
            [&](const usage::SetupViewed &e) {
                p["flow_id"] = uuidText(e.flow);
                p["mode"] = text(e.mode);
                p["step"] = text(e.step);
                return true;
            },
            [&](const usage::SetupStepCompleted &e) {
                // The browser is present exactly when the step is the browser step, and the
                // success step is never reported as completed.
                if (e.step == UsageSetupStep::success || e.browser.has_value() != (e.step == UsageSetupStep::browser))
                    return false;
                p["flow_id"] = uuidText(e.flow);
                p["mode"] = text(e.mode);
                p["step"] = text(e.step);
                if (e.browser)
                    p["browser"] = text(*e.browser);
                return true;
            },
            [&](const usage::SetupCompleted &e) {
                // Without a flow the key is left out, not sent as null.
                if (e.flow)
                    p["flow_id"] = uuidText(*e.flow);
                p["completion"] = text(e.completion);
                return true;
            },
            [&](const usage::CaptureRequested &e) {
                p["trigger"] = text(e.trigger);
                p["routing"] = text(e.routing);
                return true;
            },
            [&](const usage::CaptureFinished &e) {
                if (!captureConsistent(e))
                    return false;
                // The diagnostics are checked against the outcome, browser and fallback of this
                // capture and may refuse the event on their own.
                const auto diagnostics = e.diagnostics.properties(e.outcome, e.browser, e.fallback);
                if (!diagnostics)
                    return false;
                p["trigger"] = text(e.trigger);
                p["routing"] = text(e.routing);
                p["browser"] = text(e.browser);
                p["outcome"] = text(e.outcome);
                p["method"] = text(e.method);
                p["fallback"] = text(e.fallback);
                p["reason"] = text(e.reason);
                p["duration_bucket"] = text(e.duration);
                // Copied after the fixed keys, so a diagnostic with the same key would replace the
                // value set above.
                for (const auto &[key, value] : *diagnostics)
                    p[key] = value;
                return true;
            },
            [&](const usage::ScreenshotFallback &e) {
                using A = UsageFallbackAction;
                // These three actions are accepted only on the automatic surface; other actions
                // may come from any surface.
                if ((e.action == A::expired || e.action == A::invalidated || e.action == A::automaticStarted)
                    && e.surface != UsageSurface::automatic)
                    return false;
                p["action"] = text(e.action);
                p["surface"] = text(e.surface);
                p["reason"] = text(e.reason);
                return true;
            },
            [&](const usage::PreviewOpened &e) {
                p["entry"] = text(e.entry);
                return true;
            },
            [&](const usage::FavoriteChanged &e) {
                // A change of favorites concerns at least one item, so zero is refused.
                if (!validCount(e.count, 1))
                    return false;
                p["item_count"] = e.count;
                p["value"] = e.value;
                return true;
            },
            [&](const usage::FolderConnection &e) {
                using O = UsageFolderOutcome;
                // Success and cancellation need no explanation; the remaining outcomes must give a
                // reason, and these two must not.
                const bool quiet = e.outcome == O::succeeded || e.outcome == O::cancelled;
                if (quiet != (e.reason == UsageReason::none))
                    return false;
                p["action"] = text(e.action);
                p["outcome"] = text(e.outcome);
                p["reason"] = text(e.reason);
                return true;
            },
            [&](const usage::FramesMoved &e) {
                if (!movePropertiesInto(e, p))
                    return false;
                p["outcome"] = text(e.outcome);
                p["reason"] = text(e.reason);
                return true;
            },
            [&](const usage::SearchUsed &e) {
                // Zero is allowed here, since a search may find nothing.
                if (!validCount(e.count, 0))
                    return false;
                p["result_count"] = e.count;
                return true;
            },
            [&](const usage::FilterChanged &e) {
                using F = UsageFilter;
                using S = UsageFilterSelection;
                // The permitted pairs: favorites is enabled or disabled, source and date are
                // changed or cleared, and clearAll is only cleared. A pair such as date with
                // enabled is refused.
                const bool allowed =
                    (e.filter == F::favorites && (e.selection == S::enabled || e.selection == S::disabled))
                    || ((e.filter == F::source || e.filter == F::date)
                        && (e.selection == S::changed || e.selection == S::cleared))
                    || (e.filter == F::clearAll && e.selection == S::cleared);
                if (!allowed)
                    return false;
                p["filter"] = text(e.filter);
                p["selection"] = text(e.selection);
                return true;
            },
            [&](const usage::FrameReuse &e) {
                if (!validCount(e.count, 1))
                    return false;
                // A drag is reported only when it starts; it has no later stage.
                if (e.action == UsageReuseAction::drag && e.stage != UsageReuseStage::initiated)
                    return false;
                // Equal booleans mean a contradiction: a failed stage without a reason, or another
                // stage with one.
                if ((e.stage == UsageReuseStage::failed) == (e.reason == UsageReason::none))
                    return false;
                p["item_count"] = e.count;
                p["action"] = text(e.action);
                p["stage"] = text(e.stage);
                p["reason"] = text(e.reason);
                return true;
            },
            [&](const usage::FeedbackOpened &e) {
                p["entry"] = text(e.entry);
                return true;
            },
            [&](const usage::FeedbackSendFinished &e) {
                // A reason is given exactly when sending did not succeed.
                if ((e.outcome == UsageResult::succeeded) != (e.reason == UsageReason::none))
                    return false;
                p["outcome"] = text(e.outcome);
                p["reason"] = text(e.reason);
                p["duration_bucket"] = text(e.duration);
                return true;
            },
        },
        m_payload);
    if (!ok)
        return std::nullopt;
    return p;
}

} // namespace analytics
