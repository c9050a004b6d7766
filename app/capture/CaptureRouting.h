#pragma once

// The records of capture routing: where a request goes, what became of a
// screenshot-fallback handle, which extension trigger owns a save, and the
// timing of one capture attempt.

#include "bridge/BridgeMessage.h"
#include "bridge/CaptureError.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace capture {

// The peer, window and tab that receive a capture request.
struct Target
{
    std::string peer;
    std::optional<std::int64_t> window;
    std::optional<std::int64_t> tab;

    bool operator==(const Target &) const = default;
};

// What became of a screenshot-fallback handle.
struct CaptureFallbackLifecycle
{
    enum class Kind { presented, dismissed, expired, invalidated };
    Kind kind;
    std::string handle;

    bool operator==(const CaptureFallbackLifecycle &) const = default;
};

// The extension trigger that owns a save.
struct CaptureTriggerContext
{
    std::string browser;
    std::optional<std::string> fallbackHandle;

    bool operator==(const CaptureTriggerContext &) const = default;
};

// The capture was abandoned by its caller before the request went out.
class CaptureCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "The capture was cancelled."; }
};

// The native host that served the capture went away before the frame was
// complete: `disconnected` on the wire, with a sentence of its own, since the
// browser itself may be fine.
class HostLostError : public bridge::CaptureError
{
public:
    static constexpr const char *sentence =
        "The connection to Chrome closed during the capture. Try Capture again.";

    HostLostError() : CaptureError(bridge::ChromeCaptureError::disconnected) {}
    const char *what() const noexcept override { return sentence; }
};

// A request to open the Chrome extension's settings failed; what() is the
// sentence to show.
class ExtensionSettingsError : public std::runtime_error
{
public:
    static constexpr const char *domain = "Quillmote.ExtensionSettings";
    static constexpr int code = 1;

    using std::runtime_error::runtime_error;
};

// Progress and timing of one capture attempt, in monotonic nanoseconds.
class DiagnosticAttempt
{
public:
    explicit DiagnosticAttempt(std::uint64_t started) : started(started) {}

    std::uint64_t started;
    std::optional<std::uint64_t> selectedAt;
    std::optional<std::uint64_t> terminalAt;
    bridge::CaptureTransportDiagnostics value;
    bool supportsProgress = false;
    int progressCount = 0;

    static constexpr int maxProgress = 8;

    // A stage the peer reports; only forward moves count, at most eight.
    void advance(const std::optional<std::string> &stage);
    // A progress-bearing message of the peer.
    void receive(const bridge::BridgeMessage &message);
    // The diagnostics as of `now`, with the failure code of `error`.
    bridge::CaptureTransportDiagnostics snapshot(std::uint64_t now, const std::exception_ptr &error) const;
};

} // namespace capture
