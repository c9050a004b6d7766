/*
 * Translates a captured frame to and from JSON and gives providers a default answer to screenshot
 * requests. Reading is strict for the image, its size, the error and the capture details, but
 * lenient for the page's title, address, time and icon, so odd page data does not cost the frame.
 */
#include "bridge/ChromeFrame.h"

#include "bridge/JsonFields.h"
#include "platform/Json.h"

namespace bridge {
namespace {

using detail::putIfPresent;

// A value of the wrong type reads as absent.
template<typename T>
std::optional<T> lenient(const nlohmann::json &object, std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    return platform::json::detail::Reader<T>::read(*found);
}

} // namespace

nlohmann::ordered_json ChromeFrame::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    putIfPresent(object, "png", png);
    putIfPresent(object, "width", width);
    putIfPresent(object, "height", height);
    putIfPresent(object, "title", title);
    putIfPresent(object, "url", url);
    putIfPresent(object, "seconds", seconds);
    putIfPresent(object, "error", error);
    putIfPresent(object, "favicon", favicon);
    putIfPresent(object, "captureMethod", captureMethod);
    putIfPresent(object, "timestampAccuracy", timestampAccuracy);
    return object;
}

ChromeFrame ChromeFrame::fromJson(const nlohmann::json &object)
{
    namespace json = platform::json;
    // Without this check the lenient fields would simply read as absent from a value that is not
    // an object.
    if (!object.is_object())
        json::throwTypeMismatch("frame", "an object");
    ChromeFrame frame;
    frame.png = json::optional<std::string>(object, "png");
    frame.width = json::optional<std::int64_t>(object, "width");
    frame.height = json::optional<std::int64_t>(object, "height");
    frame.error = json::optional<std::string>(object, "error");
    // A numeric title is dropped and the frame survives, whereas a width sent as text fails the
    // decoding.
    frame.title = lenient<std::string>(object, "title");
    frame.url = lenient<std::string>(object, "url");
    frame.seconds = lenient<double>(object, "seconds");
    frame.captureMethod = json::optional<std::string>(object, "captureMethod");
    frame.timestampAccuracy = json::optional<std::string>(object, "timestampAccuracy");
    frame.favicon = lenient<std::string>(object, "favicon");
    return frame;
}

QCoro::Task<ChromeFrame> FrameCaptureProvider::captureScreenshot(std::string handle)
{
    static_cast<void>(handle);
    // A provider that does not override this has no offer to redeem, so any handle counts as
    // expired.
    throw CaptureError(ChromeCaptureError::screenshotExpired);
    // Never reached, but it makes the function a coroutine: the error is kept in the task and
    // surfaces when awaited, not at the call.
    co_return ChromeFrame{};
}

} // namespace bridge
