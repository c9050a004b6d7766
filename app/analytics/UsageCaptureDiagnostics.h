#pragma once

#include "app/analytics/UsageValue.h"
#include "app/analytics/UsageValues.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace analytics {

// How one capture went, sent with "capture_finished".
struct UsageCaptureDiagnostics
{
    std::optional<std::string> extensionVersion;
    std::optional<std::string> extensionBuild;
    std::optional<std::int64_t> browserMajor;
    std::optional<UsageCaptureStage> failureStage;
    std::optional<UsageCaptureCode> failureCode;
    std::optional<UsageReason> initialFailureReason;
    std::optional<UsageCaptureStage> initialFailureStage;
    std::optional<UsageCaptureCode> initialFailureCode;
    std::optional<std::int64_t> totalMS;
    std::optional<std::int64_t> activeMS;
    std::optional<std::int64_t> routingMS;
    std::optional<std::int64_t> browserMS;
    std::optional<std::int64_t> saveMS;
    std::optional<std::int64_t> waitMS;

    bool operator==(const UsageCaptureDiagnostics &) const = default;

    // The fourteen property keys.
    static constexpr std::array<std::string_view, 14> keys{
        "extension_version",  "extension_build",        "browser_major",        "failure_stage",
        "failure_code",       "initial_failure_reason", "initial_failure_stage", "initial_failure_code",
        "total_duration_ms",  "active_duration_ms",     "routing_duration_ms",  "browser_duration_ms",
        "save_duration_ms",   "fallback_wait_ms"};

    // The event properties of the record, or nothing when it is not acceptable
    // for a capture with this outcome, browser and fallback.
    std::optional<UsageProperties> properties(UsageCaptureOutcome outcome, UsageBrowser browser,
                                              UsageFallback fallback) const;
    // Reads the fields back from properties; keys of another kind stay absent.
    static std::optional<UsageCaptureDiagnostics> decode(const UsageProperties &properties);

    // Whole milliseconds (rounded down) of 0 to 86,400 s, else nothing.
    static std::optional<std::int64_t> milliseconds(double seconds);
    // The text when it is one to four dot-separated digit groups of at most 32 characters.
    static std::optional<std::string> version(const std::optional<std::string> &text);
};

} // namespace analytics
