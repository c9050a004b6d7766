#pragma once

#include "app/analytics/UsageAnalytics.h"

#include "bridge/CaptureError.h"

#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace analytics {

// The usage record of one capture, from its trigger to its end: measures its
// times, collects the transport diagnostics and emits "capture_requested",
// each "screenshot_fallback_action" and, once, "capture_finished".
// Main thread only, like the coordinator that owns it.
class CaptureUsageOperation
{
public:
    // Seconds on a clock that only moves forward.
    using MonotonicClock = std::function<double()>;

    CaptureUsageOperation(UsageCaptureTrigger trigger, UsageRouting routing, bool startsRequest,
                          UsageAnalytics &analytics, MonotonicClock monotonic = systemUptime());

    void receive(const std::optional<bridge::CaptureTransportDiagnostics> &diagnostics);
    void rememberDirectFailure(bridge::ChromeCaptureError error);
    // The failure code of a capture error that ends the capture.
    void recordFailureCode(bridge::ChromeCaptureError error);
    void beginFallbackWait();
    void beginSave();
    void action(UsageFallbackAction action, UsageSurface surface);
    void finish(UsageCaptureOutcome outcome, UsageCaptureMethod method, UsageReason reason);

    static UsageReason reason(bridge::ChromeCaptureError error);
    // The entry under which a capture of this trigger begins its operation.
    static UsageEntry entry(UsageCaptureTrigger trigger);
    // The system's monotonic clock in seconds.
    static MonotonicClock systemUptime();

    // Set by the coordinator as the capture goes on.
    UsageOperationHandle token;
    UsageCaptureTrigger trigger;
    UsageRouting routing;
    UsageBrowser browser = UsageBrowser::unknown;
    UsageFallback fallback = UsageFallback::none;
    UsageReason fallbackReason = UsageReason::unknown;
    std::optional<std::string> handle;
    bool finished = false;
    UsageCaptureStage stage = UsageCaptureStage::preflight;

    const UsageCaptureDiagnostics &metrics() const { return m_metrics; }
    std::optional<UsageCaptureCode> failureCode() const { return m_failureCode; }

private:
    void resume();

    UsageAnalytics &m_analytics;
    bool m_accepted = false;
    MonotonicClock m_monotonic;
    double m_started;
    std::optional<double> m_waitingSince;
    double m_waitSeconds = 0;
    std::optional<double> m_saveSince;
    std::optional<double> m_saveSeconds;
    UsageCaptureDiagnostics m_metrics;
    std::optional<UsageCaptureCode> m_failureCode;
    std::optional<std::tuple<UsageReason, UsageCaptureStage, UsageCaptureCode>> m_initialFailure;
};

} // namespace analytics
