/*
 * Turns the diagnostics of one capture into a flat property map and back, with the cross-field
 * rules applied on the way out. properties() writes each present field under its key and refuses
 * the whole record at the first broken rule, so a caller gets a consistent map or nothing.
 * decode() is lenient: it filters by value type and enum case, and leaves ranges and pairings to a
 * later properties() call. milliseconds() and version() prepare raw input so that it already meets
 * the same limits.
 */
#include "app/analytics/UsageCaptureDiagnostics.h"

#include <QRegularExpression>

#include <cmath>

namespace analytics {
namespace {

// One day, the same ceiling as the 86,400 s in milliseconds(). Change both together, or a
// converted duration could make properties() refuse its record.
constexpr std::int64_t maxDurationMS = 86'400'000;

bool isVersionText(const std::string &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(?:\\.[0-9]+){0,3}$"));
    return text.size() <= 32 && pattern.match(QString::fromStdString(text)).hasMatch();
}

// A missing key and a value of another type both count as absent; matching the text to a case is
// left to usageCase.
template<typename E>
std::optional<E> caseOf(const UsageProperties &properties, const char *key)
{
    const auto found = properties.find(key);
    if (found == properties.end() || !found->second.isString())
        return std::nullopt;
    return usageCase<E>(found->second.string());
}

// Checks the type but not the range, which properties() tests later.
std::optional<std::int64_t> integerOf(const UsageProperties &properties, const char *key)
{
    const auto found = properties.find(key);
    if (found == properties.end() || !found->second.isInteger())
        return std::nullopt;
    return found->second.integer();
}

std::optional<std::string> stringOf(const UsageProperties &properties, const char *key)
{
    const auto found = properties.find(key);
    if (found == properties.end() || !found->second.isString())
        return std::nullopt;
    return found->second.string();
}

} // namespace

std::optional<std::int64_t> UsageCaptureDiagnostics::milliseconds(double seconds)
{
    // NaN would pass both comparisons, so it needs its own test before the conversion to an
    // integer. 1.2345 s gives 1234, and 86,400 s gives exactly maxDurationMS.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 86'400)
        return std::nullopt;
    return std::int64_t(std::floor(seconds * 1000));
}

// Filtering here lets a caller drop one bad text, where properties() would refuse the whole record
// because of it.
std::optional<std::string> UsageCaptureDiagnostics::version(const std::optional<std::string> &text)
{
    if (!text || !isVersionText(*text))
        return std::nullopt;
    return text;
}

std::optional<UsageProperties> UsageCaptureDiagnostics::properties(UsageCaptureOutcome outcome, UsageBrowser browser,
                                                                   UsageFallback fallback) const
{
    UsageProperties result;
    // Pointers to the members let one loop apply the same rule to both: *value is the optional,
    // **value its text.
    const std::pair<const char *, const std::optional<std::string> *> versions[] = {
        {"extension_version", &extensionVersion}, {"extension_build", &extensionBuild}};
    for (const auto &[key, value] : versions) {
        if (!*value)
            continue;
        // A version without a known browser refuses the record, even when the text is well formed.
        if (!isVersionText(**value) || browser == UsageBrowser::unknown)
            return std::nullopt;
        result[key] = **value;
    }
    if (browserMajor) {
        if (*browserMajor < 1 || *browserMajor > 9'999 || browser == UsageBrowser::unknown)
            return std::nullopt;
        result["browser_major"] = *browserMajor;
    }
    // Stage and code come as a pair or not at all, and a saved outcome can carry neither.
    if (!failureCode) {
        if (failureStage)
            return std::nullopt;
    } else {
        if (!failureStage || outcome == UsageCaptureOutcome::saved)
            return std::nullopt;
        result["failure_stage"] = std::string(toString(*failureStage));
        result["failure_code"] = std::string(toString(*failureCode));
    }
    // The three initial fields stand or fall together and need a fallback other than none. The
    // outcome is not tested here, so a capture saved through a fallback can still report its first
    // failure.
    if (!initialFailureReason) {
        if (initialFailureStage || initialFailureCode)
            return std::nullopt;
    } else {
        if (*initialFailureReason == UsageReason::none || !initialFailureStage || !initialFailureCode
            || fallback == UsageFallback::none)
            return std::nullopt;
        result["initial_failure_reason"] = std::string(toString(*initialFailureReason));
        result["initial_failure_stage"] = std::string(toString(*initialFailureStage));
        result["initial_failure_code"] = std::string(toString(*initialFailureCode));
    }
    const std::pair<const char *, const std::optional<std::int64_t> *> durations[] = {
        {"total_duration_ms", &totalMS},     {"active_duration_ms", &activeMS}, {"routing_duration_ms", &routingMS},
        {"browser_duration_ms", &browserMS}, {"save_duration_ms", &saveMS},     {"fallback_wait_ms", &waitMS}};
    for (const auto &[key, value] : durations) {
        if (!*value)
            continue;
        // This range check has to precede the sum below: with both terms at most one day, the
        // addition can't overflow.
        if (**value < 0 || **value > maxDurationMS)
            return std::nullopt;
        result[key] = **value;
    }
    if (activeMS) {
        // Allows 2 ms of slack. With a total of 1000 and a wait of 400, an active time of 602
        // passes and 603 fails.
        if (totalMS && waitMS && *activeMS + *waitMS > *totalMS + 2)
            return std::nullopt;
        // Each part is compared singly, not their sum: routing 300 and browser 400 pass with an
        // active time of 500.
        for (const auto *part : {&routingMS, &browserMS, &saveMS})
            if (*part && **part > *activeMS)
                return std::nullopt;
    }
    return result;
}

// An empty map gives a record with every field absent, not a missing record.
std::optional<UsageCaptureDiagnostics> UsageCaptureDiagnostics::decode(const UsageProperties &properties)
{
    UsageCaptureDiagnostics record;
    record.extensionVersion = stringOf(properties, "extension_version");
    record.extensionBuild = stringOf(properties, "extension_build");
    record.browserMajor = integerOf(properties, "browser_major");
    record.failureStage = caseOf<UsageCaptureStage>(properties, "failure_stage");
    record.failureCode = caseOf<UsageCaptureCode>(properties, "failure_code");
    record.initialFailureReason = caseOf<UsageReason>(properties, "initial_failure_reason");
    record.initialFailureStage = caseOf<UsageCaptureStage>(properties, "initial_failure_stage");
    record.initialFailureCode = caseOf<UsageCaptureCode>(properties, "initial_failure_code");
    record.totalMS = integerOf(properties, "total_duration_ms");
    record.activeMS = integerOf(properties, "active_duration_ms");
    record.routingMS = integerOf(properties, "routing_duration_ms");
    record.browserMS = integerOf(properties, "browser_duration_ms");
    record.saveMS = integerOf(properties, "save_duration_ms");
    record.waitMS = integerOf(properties, "fallback_wait_ms");
    return record;
}

} // namespace analytics
