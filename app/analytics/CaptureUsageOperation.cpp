/*
 * Follows one capture from its trigger to its end and reports it through UsageAnalytics. The
 * constructor notes the start time and may open the operation; the calls in between keep the
 * current stage, the latest failure code and the waiting and saving times up to date; finish()
 * folds them into one closing event. The order matters: rememberDirectFailure() copies the stage
 * as it stands, so receive() has to deliver the diagnostics of that attempt first. Once finished
 * is set, action() and finish() do nothing.
 */
#include "app/analytics/CaptureUsageOperation.h"

#include "platform/MainThread.h"

#include <algorithm>
#include <chrono>

namespace analytics {
namespace {

using bridge::ChromeCaptureError;

// 24 hours. A longer part is left out of the sum, not cut down to this limit.
constexpr std::int64_t captureUsageMaxDurationMS = 86'400'000;

// Converts by text, so the string of each error must also name a UsageCaptureCode case; a new
// error needs its matching code.
UsageCaptureCode codeOf(ChromeCaptureError error)
{
    return *usageCase<UsageCaptureCode>(bridge::toString(error));
}

// Used by finish() when a capture ends unsaved and no failure code was noted; reasons without a
// case of their own become unknown.
UsageCaptureCode codeForReason(UsageReason reason)
{
    switch (reason) {
    case UsageReason::busy:
        return UsageCaptureCode::busy;
    case UsageReason::missingDestination:
        return UsageCaptureCode::missingDestination;
    case UsageReason::storageError:
        return UsageCaptureCode::saveFailed;
    case UsageReason::saveUnconfirmed:
        return UsageCaptureCode::saveUnconfirmed;
    case UsageReason::fallbackUnavailable:
        return UsageCaptureCode::screenshotExpired;
    default:
        return UsageCaptureCode::unknown;
    }
}

// The total stays empty until a valid part arrives, which keeps "not measured" apart from zero.
// For example, parts 120, -5 and 80 give 120, 120 and 200. The limit applies to each part, not to
// the sum.
void addDuration(std::optional<std::int64_t> &total, const std::optional<std::int64_t> &part)
{
    if (part && *part >= 0 && *part <= captureUsageMaxDurationMS)
        total = total.value_or(0) + *part;
}

} // namespace

CaptureUsageOperation::MonotonicClock CaptureUsageOperation::systemUptime()
{
    // The epoch of this clock is arbitrary, so only differences between two readings mean
    // anything.
    return [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
}

UsageEntry CaptureUsageOperation::entry(UsageCaptureTrigger trigger)
{
    switch (trigger) {
    case UsageCaptureTrigger::globalShortcut:
        return UsageEntry::globalShortcut;
    case UsageCaptureTrigger::chromeExtension:
    case UsageCaptureTrigger::safariExtension:
        return UsageEntry::extension;
    default:
        return UsageEntry::appAction;
    }
}

UsageReason CaptureUsageOperation::reason(ChromeCaptureError error)
{
    using E = ChromeCaptureError;
    using R = UsageReason;
    // There is no default label, so a compiler can warn when a new error is not mapped. Several
    // errors share a reason; the finer distinction survives in the failure code.
    switch (error) {
    case E::notRunning: return R::browserUnavailable;
    case E::permission: return R::permissionDenied;
    case E::noVideo: return R::noVideo;
    case E::blocked: return R::mediaBlocked;
    case E::invalid: return R::invalidResponse;
    case E::timedOut: return R::timeout;
    case E::disconnected: return R::extensionDisconnected;
    case E::incompatible: return R::extensionIncompatible;
    case E::targetUnavailable: return R::targetUnavailable;
    case E::routingUpdateRequired: return R::extensionIncompatible;
    case E::unpaired: return R::extensionDisconnected;
    case E::navigated: return R::navigationChanged;
    case E::tooLarge: return R::tooLarge;
    case E::busy: return R::busy;
    case E::saveFailed: return R::storageError;
    case E::mediaProtected: return R::mediaBlocked;
    case E::pixelDrawBlocked: return R::mediaBlocked;
    case E::pixelExportBlocked: return R::mediaBlocked;
    case E::screenshotPermission: return R::permissionDenied;
    case E::screenshotVisibility: return R::targetUnavailable;
    case E::screenshotExpired: return R::fallbackUnavailable;
    case E::screenshotBlocked: return R::mediaBlocked;
    }
    return R::unknown;
}

CaptureUsageOperation::CaptureUsageOperation(UsageCaptureTrigger trigger_, UsageRouting routing_,
                                             bool startsRequest, UsageAnalytics &analytics,
                                             MonotonicClock monotonic)
    : trigger(trigger_), routing(routing_), m_analytics(analytics), m_monotonic(std::move(monotonic))
{
    platform::assertMainThread("CaptureUsageOperation");
    m_started = m_monotonic();
    // Without a request the token stays null until the owner assigns one, and record() drops
    // events that have no operation.
    if (startsRequest) {
        token = m_analytics.beginOperation(entry(trigger));
        m_analytics.record(usage::CaptureRequested{trigger, routing}, token);
    }
}

void CaptureUsageOperation::receive(const std::optional<bridge::CaptureTransportDiagnostics> &diagnostics)
{
    if (!diagnostics)
        return;
    const auto named = diagnostics->browser ? usageCase<UsageBrowser>(*diagnostics->browser) : std::nullopt;
    // Versions are taken only along with a recognised browser; otherwise the values of an earlier
    // report remain.
    if (named == UsageBrowser::chrome || named == UsageBrowser::safari) {
        browser = *named;
        m_metrics.extensionVersion = UsageCaptureDiagnostics::version(diagnostics->extensionVersion);
        m_metrics.extensionBuild = UsageCaptureDiagnostics::version(diagnostics->extensionBuild);
        const auto major = diagnostics->browserMajor;
        m_metrics.browserMajor = major && *major >= 1 && *major <= 9'999 ? major : std::nullopt;
    }
    // Unlike the browser, stage and failure code are replaced by each report, even when the new
    // text is unknown or absent.
    stage = usageCase<UsageCaptureStage>(diagnostics->stage).value_or(UsageCaptureStage::unknown);
    m_failureCode = diagnostics->failureCode ? usageCase<UsageCaptureCode>(*diagnostics->failureCode) : std::nullopt;
    // A capture may deliver several reports, so durations add up: routing times of 40 and 60 ms
    // give 100 ms.
    addDuration(m_metrics.routingMS, diagnostics->routingDurationMS);
    addDuration(m_metrics.browserMS, diagnostics->browserDurationMS);
}

void CaptureUsageOperation::rememberDirectFailure(ChromeCaptureError error)
{
    // Only the first failure is kept, with the stage it happened in. Later ones change just the
    // current failure code.
    if (!m_initialFailure)
        m_initialFailure.emplace(reason(error), stage, codeOf(error));
    m_failureCode = codeOf(error);
}

void CaptureUsageOperation::recordFailureCode(ChromeCaptureError error)
{
    m_failureCode = codeOf(error);
}

void CaptureUsageOperation::beginFallbackWait()
{
    stage = UsageCaptureStage::fallbackWait;
    // The direct attempt's code must not be blamed for what happens in the fallback;
    // rememberDirectFailure() has kept its own copy.
    m_failureCode.reset();
    // A repeated call keeps the first start, so the wait is not shortened.
    if (!m_waitingSince)
        m_waitingSince = m_monotonic();
}

void CaptureUsageOperation::beginSave()
{
    stage = UsageCaptureStage::save;
    m_saveSince = m_monotonic();
}

void CaptureUsageOperation::resume()
{
    stage = UsageCaptureStage::preflight;
    if (m_waitingSince) {
        // Waits accumulate: one of 4 s and a later one of 6 s make 10 s.
        m_waitSeconds += std::max(m_monotonic() - *m_waitingSince, 0.0);
        m_waitingSince.reset();
    }
    m_failureCode.reset();
}

void CaptureUsageOperation::action(UsageFallbackAction action_, UsageSurface surface)
{
    if (finished)
        return;
    if (action_ == UsageFallbackAction::automaticStarted) {
        resume();
    } else if (action_ == UsageFallbackAction::accepted) {
        // A second acceptance is neither recorded nor allowed to set the stage back to preflight.
        if (m_accepted)
            return;
        m_accepted = true;
        resume();
    }
    m_analytics.record(usage::ScreenshotFallback{action_, surface, fallbackReason}, token);
}

void CaptureUsageOperation::finish(UsageCaptureOutcome outcome, UsageCaptureMethod method, UsageReason reason_)
{
    if (finished)
        return;
    finished = true;
    // One reading serves all the durations, so they end at the same instant and can be subtracted
    // from each other.
    const double now = m_monotonic();
    const double total = std::max(now - m_started, 0.0);
    double wait = m_waitSeconds;
    // A capture may end while still waiting, for instance when the fallback is never taken; that
    // open wait counts too.
    if (m_waitingSince)
        wait += std::max(now - *m_waitingSince, 0.0);
    if (m_saveSince)
        m_saveSeconds = std::max(now - *m_saveSince, 0.0);
    m_metrics.totalMS = UsageCaptureDiagnostics::milliseconds(total);
    m_metrics.waitMS = UsageCaptureDiagnostics::milliseconds(wait);
    // Active time leaves out the waiting: 20 s in total with 12 s of waiting gives 8 s.
    m_metrics.activeMS = UsageCaptureDiagnostics::milliseconds(std::max(total - wait, 0.0));
    m_metrics.saveMS = m_saveSeconds ? UsageCaptureDiagnostics::milliseconds(*m_saveSeconds) : std::nullopt;
    if (outcome != UsageCaptureOutcome::saved) {
        m_metrics.failureStage = stage;
        // A noted code is more precise than the reason, so the reason is only the substitute.
        m_metrics.failureCode = m_failureCode ? *m_failureCode : codeForReason(reason_);
    }
    // The first failure is reported only when a fallback was used; otherwise the failure fields
    // above describe the end of the capture.
    if (fallback != UsageFallback::none && m_initialFailure) {
        m_metrics.initialFailureReason = std::get<0>(*m_initialFailure);
        m_metrics.initialFailureStage = std::get<1>(*m_initialFailure);
        m_metrics.initialFailureCode = std::get<2>(*m_initialFailure);
    }
    const UsageDuration bucket = token ? token->duration() : UsageDuration::unknown;
    m_analytics.record(usage::CaptureFinished{trigger, routing, browser, outcome, method, fallback, reason_, bucket,
                                              m_metrics},
                       token);
}

} // namespace analytics
