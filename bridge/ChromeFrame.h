#pragma once

// The record of one captured still frame as the browsers deliver it, and the
// interface through which the capture coordinator obtains frames.

#include "bridge/CaptureError.h"

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

struct ChromeFrame
{
    // Coded fields (JSON key = field name).
    std::optional<std::string> png{}; // standard base64 of the PNG when it travels inside the record
    std::optional<std::int64_t> width{};
    std::optional<std::int64_t> height{};
    std::optional<std::string> title{};
    std::optional<std::string> url{};
    std::optional<double> seconds{};
    std::optional<std::string> error{}; // a ChromeCaptureError raw value: a failure report, not an image
    std::optional<std::string> favicon{};
    std::optional<std::string> captureMethod{};     // "direct" or "screenshot"
    std::optional<std::string> timestampAccuracy{}; // "frame" or "approximate"

    // Never on the wire: filled in by the receiver.
    std::optional<std::string> resolvedBrowser{}; // "chrome" or "safari"
    std::optional<CaptureTransportDiagnostics> diagnostics{};
    std::optional<QByteArray> pngData{};

    // An object with the coded fields that are present.
    nlohmann::ordered_json toJson() const;
    // Reads an object. "png", "width", "height", "error", "captureMethod" and
    // "timestampAccuracy" are strict (a present value of the wrong type throws
    // platform::json::DecodingError); "title", "url", "seconds" and "favicon"
    // are lenient (a wrong type reads as absent). Null reads as absent; unknown
    // keys are ignored.
    static ChromeFrame fromJson(const nlohmann::json &object);

    // The canonical key of the source video of a page address: a service
    // prefix and the service's video id for the known video services, else the
    // address text unchanged. Never fails.
    static std::string sourceKey(std::string_view url);
};

// How the capture coordinator obtains frames; the application's bridge
// implements it.
class FrameCaptureProvider
{
public:
    virtual ~FrameCaptureProvider() = default;

    // One capture attempt. Throws RecoverableCaptureFailure when a screenshot
    // may be offered instead, CaptureTransportFailure for any other failure.
    virtual QCoro::Task<ChromeFrame> captureReported(std::optional<std::string> requestID,
                                                     std::optional<std::string> fallbackHandle) = 0;

    // A screenshot of the visible player area for a fallback offer. By default
    // the offer is treated as expired.
    virtual QCoro::Task<ChromeFrame> captureScreenshot(std::string handle);
};

} // namespace bridge
