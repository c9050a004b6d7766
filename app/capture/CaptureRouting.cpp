/*
 * Keeps the stage, browser version and timing of one capture attempt and turns them into transport
 * diagnostics. Stage reports pass through a ranking that lets an attempt move forward but not
 * back, and the snapshot derives durations and a failure code without changing the attempt.
 */
#include "app/capture/CaptureRouting.h"

namespace capture {
namespace {

// Extraction and screenshot share a rank, so neither can replace the other. An unlisted name has
// no rank and is ignored by advance().
std::optional<int> rank(const std::string &stage)
{
    if (stage == "routing")
        return 0;
    if (stage == "discovery")
        return 1;
    if (stage == "extraction" || stage == "screenshot")
        return 2;
    if (stage == "transfer")
        return 3;
    return std::nullopt;
}

std::int64_t milliseconds(std::uint64_t from, std::uint64_t to)
{
    // Reversed times give 0 instead of a huge unsigned difference.
    return to > from ? std::int64_t((to - from) / 1'000'000ULL) : 0;
}

} // namespace

void DiagnosticAttempt::advance(const std::optional<std::string> &stage)
{
    if (!supportsProgress || progressCount >= maxProgress || !stage)
        return;
    const auto next = rank(*stage);
    if (!next || *next == 0)
        return;
    const auto current = rank(value.stage);
    // From "discovery" (1), "transfer" (3) is accepted; a later "screenshot" (2) is dropped.
    if (*next <= current.value_or(0))
        return;
    value.stage = *stage;
    ++progressCount;
}

void DiagnosticAttempt::receive(const bridge::BridgeMessage &message)
{
    if (!supportsProgress)
        return;
    advance(message.stage);
    if (!value.browserMajor && message.browserMajor && *message.browserMajor >= 1 && *message.browserMajor <= 9999)
        value.browserMajor = message.browserMajor;
}

bridge::CaptureTransportDiagnostics DiagnosticAttempt::snapshot(std::uint64_t now, const std::exception_ptr &error) const
{
    bridge::CaptureTransportDiagnostics result = value;
    const std::uint64_t end = terminalAt.value_or(now);
    // With no selection, routing takes the whole time up to the end.
    result.routingDurationMS = milliseconds(started, selectedAt.value_or(end));
    if (selectedAt)
        result.browserDurationMS = milliseconds(*selectedAt, end);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const bridge::RecoverableCaptureFailure &failure) {
            result.failureCode = std::string(bridge::toString(failure.reason()));
        } catch (const bridge::CaptureError &failure) {
            result.failureCode = std::string(bridge::toString(failure.code()));
        } catch (...) {
        }
    }
    return result;
}

} // namespace capture
