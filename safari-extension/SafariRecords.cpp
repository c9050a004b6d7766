/*
 * Turns the JSON messages of the page scripts into typed records and does the arithmetic on a
 * video's rectangle. Decoding enters at SafariScriptReply::fromJson and descends through the
 * discovery to its videos and their geometry. Each descent is wrapped so that an error on its way
 * up gains one piece of path per level. The envelope's hints take another route, through helpers
 * that return nothing instead of throwing. The geometry operations work on decoded values alone,
 * and no state is shared between calls.
 */
#include "safari-extension/SafariRecords.h"

#include "bridge/CaptureError.h"
#include "platform/Json.h"

#include <cmath>
#include <limits>
#include <string_view>

namespace safariextension {
namespace {

namespace json = platform::json;
using json::DecodingError;

// Runs a nested decoding; a failure inside names its path under `key`.
template<typename F>
auto recordsNested(std::string_view key, F &&decode) -> decltype(decode())
{
    // With `held` missing in the first video, the error starts as "held", becomes "videos[0].held"
    // around the element and "discovery.videos[0].held" around the discovery. Exceptions of other
    // types pass through unchanged.
    try {
        return decode();
    } catch (const DecodingError &error) {
        std::string path(key);
        // An empty inner key means the nested value itself was wrong, so the path ends at `key`. A
        // key that starts with a bracket is joined without a dot.
        if (!error.key().empty())
            path += (error.key().front() == '[' ? "" : ".") + error.key();
        throw DecodingError(error.kind(), path, error.what());
    }
}

template<typename T>
std::optional<T> recordsOptionalRecord(const nlohmann::json &object, std::string_view key)
{
    const nlohmann::json *value = json::optionalObject(object, key);
    if (!value)
        return std::nullopt;
    return recordsNested(key, [value] { return T::fromJson(*value); });
}

// Absent and null both count as missing here, while a failure inside the record keeps its own
// path.
template<typename T>
T recordsRequiredRecord(const nlohmann::json &object, std::string_view key)
{
    auto value = recordsOptionalRecord<T>(object, key);
    if (!value)
        json::throwMissing(key);
    return std::move(*value);
}

void recordsRequireObject(const nlohmann::json &object)
{
    // The key is empty because the decoder does not know its own name; the enclosing
    // recordsNested() supplies it. At the outermost level it stays empty.
    if (!object.is_object())
        json::throwTypeMismatch({}, "an object");
}

// A lenient integer: absent unless an integer within [low, high].
std::optional<int> recordsLenientInteger(const nlohmann::json &object, std::string_view key, int low, int high)
{
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    const auto value = json::detail::Reader<std::int64_t>::read(*found);
    // Compared at 64 bits before narrowing, so a huge number reads as absent instead of wrapping
    // into the range.
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return int(*value);
}

// A decimal integer with an optional sign, within the signed 64-bit range.
std::optional<std::int64_t> recordsDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Rejects the empty text and a lone sign. A second sign, as in "+-5", fails the digit test
    // below.
    if (text.empty())
        return std::nullopt;
    // Accumulated as a negative number so that INT64_MIN fits.
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests for overflow before it can happen. Division truncates toward zero, which makes the
        // bound exact: from -922337203685477580 a digit 8 still fits and gives INT64_MIN, while a
        // digit 9 is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // INT64_MIN has no positive counterpart, so negating it would overflow.
    if (value == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return -value;
}

// All or nothing: one bad element discards the whole list. Duplicates merge, though the limit of
// 256 counts them, and an empty array gives an empty set, which differs from absent.
std::optional<std::set<int>> recordsScriptlessFrames(const nlohmann::json &object)
{
    const auto found = object.find("scriptlessFrames");
    if (found == object.end() || !found->is_array() || found->size() > 256)
        return std::nullopt;
    std::set<int> frames;
    for (const auto &element : *found) {
        const auto value = json::detail::Reader<std::int64_t>::read(element);
        if (!value || *value < 0 || *value > 255)
            return std::nullopt;
        frames.insert(int(*value));
    }
    return frames;
}

} // namespace

std::optional<std::vector<int>> parseSafariFramePath(const std::string &text)
{
    if (text.size() > 64)
        return std::nullopt;
    std::vector<int> path;
    if (text.empty())
        return path;
    std::string_view rest(text);
    for (;;) {
        const auto slash = rest.find('/');
        // Without a slash `slash` is npos and substr takes the whole rest. "0/2/1" yields 0, 2, 1;
        // a doubled or trailing slash leaves an empty piece, which fails the entire path.
        const auto value = recordsDecimal(rest.substr(0, slash));
        // The size is tested before the push, so eight pieces pass and a ninth fails.
        if (!value || *value < 0 || *value > 255 || path.size() == 8)
            return std::nullopt;
        path.push_back(int(*value));
        if (slash == std::string_view::npos)
            return path;
        rest.remove_prefix(slash + 1);
    }
}

SafariViewport SafariViewport::fromJson(const nlohmann::json &object)
{
    recordsRequireObject(object);
    return {json::required<double>(object, "width"), json::required<double>(object, "height")};
}

SafariGeometry SafariGeometry::fromJson(const nlohmann::json &object)
{
    recordsRequireObject(object);
    SafariGeometry geometry;
    geometry.x = json::required<double>(object, "x");
    geometry.y = json::required<double>(object, "y");
    geometry.width = json::required<double>(object, "width");
    geometry.height = json::required<double>(object, "height");
    geometry.full = json::required<bool>(object, "full");
    geometry.supported = json::required<bool>(object, "supported");
    geometry.pip = json::required<bool>(object, "pip");
    geometry.ready = json::required<bool>(object, "ready");
    geometry.seconds = json::optional<double>(object, "seconds");
    return geometry;
}

bool SafariGeometry::matches(const SafariGeometry &other) const
{
    // Written so that a NaN on either side fails the comparison.
    const auto close = [](double a, double b) { return std::abs(a - b) < 0.25; };
    // The bound is strict: x of 10 and 10.2 match, 10 and 10.25 do not. Equal infinities fail as
    // well, because their difference is NaN.
    return full == other.full && supported == other.supported && pip == other.pip && ready == other.ready
        && close(x, other.x) && close(y, other.y) && close(width, other.width) && close(height, other.height);
}

QRect SafariGeometry::crop(const SafariViewport &viewport, int imageWidth, int imageHeight) const
{
    using bridge::CaptureError;
    using bridge::ChromeCaptureError;
    // Must come before the scaling: it keeps zero and non-finite viewport sizes out of the
    // divisions below.
    const bool visible = full && supported && !pip && ready && std::isfinite(x) && std::isfinite(y)
        && std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0
        && std::isfinite(viewport.width) && std::isfinite(viewport.height) && viewport.width > 0
        && viewport.height > 0;
    if (!visible)
        throw CaptureError(ChromeCaptureError::screenshotVisibility);

    // Each axis has its own scale. For a viewport 1000 wide and an image 2000 wide the scale is 2;
    // a video at x 10.3 with width 100 spans 20.6 to 220.6, so the crop runs from 21 to 220 and is
    // 199 pixels wide.
    const double sx = double(imageWidth) / viewport.width;
    const double sy = double(imageHeight) / viewport.height;
    // Inward to whole pixels: only pixels wholly inside the video remain.
    const double left = std::ceil(sx * x);
    const double top = std::ceil(sy * y);
    const double right = std::floor(sx * (x + width));
    const double bottom = std::floor(sy * (y + height));
    // Negated so that NaN (an overflowing scale) fails too.
    if (!(left >= 0 && top >= 0 && right <= imageWidth && bottom <= imageHeight && left < right && top < bottom))
        throw CaptureError(ChromeCaptureError::screenshotVisibility);

    const double cropWidth = right - left;
    const double cropHeight = bottom - top;
    // Multiplied as doubles, so the area cannot overflow an int. 16384 × 8192 meets the limit
    // exactly and passes.
    if (cropWidth > 32768 || cropHeight > 32768 || cropWidth * cropHeight > 134217728.0)
        throw CaptureError(ChromeCaptureError::tooLarge);
    // The conversions to int are exact: the edges are whole numbers already shown to lie between 0
    // and the image's size.
    return QRect(int(left), int(top), int(cropWidth), int(cropHeight));
}

SafariVideoSource SafariVideoSource::fromJson(const nlohmann::json &object)
{
    recordsRequireObject(object);
    return {json::optional<std::string>(object, "url"), json::optional<std::string>(object, "title")};
}

SafariVideo SafariVideo::fromJson(const nlohmann::json &object)
{
    recordsRequireObject(object);
    SafariVideo video;
    video.token = json::required<std::string>(object, "token");
    video.order = json::required<std::int64_t>(object, "order");
    video.priority = json::required<double>(object, "priority");
    video.area = json::required<double>(object, "area");
    video.geometry = recordsOptionalRecord<SafariGeometry>(object, "geometry");
    video.held = json::required<bool>(object, "held");
    video.source = recordsOptionalRecord<SafariVideoSource>(object, "source");
    return video;
}

SafariDiscovery SafariDiscovery::fromJson(const nlohmann::json &object)
{
    recordsRequireObject(object);
    SafariDiscovery discovery;
    discovery.viewport = recordsRequiredRecord<SafariViewport>(object, "viewport");
    discovery.title = json::optional<std::string>(object, "title");
    discovery.url = json::optional<std::string>(object, "url");
    discovery.favicon = json::optional<std::string>(object, "favicon");
    // An empty array is a valid scan without videos; an absent or null one is an error.
    const nlohmann::json *videos = json::optionalArray(object, "videos");
    if (!videos)
        json::throwMissing("videos");
    discovery.videos.reserve(videos->size());
    for (std::size_t i = 0; i < videos->size(); ++i) {
        // The index goes into the key, so an error tells which video failed. One bad video fails
        // the whole discovery.
        const std::string key = "videos[" + std::to_string(i) + "]";
        discovery.videos.push_back(recordsNested(key, [&] {
            const auto &element = (*videos)[i];
            if (!element.is_object())
                json::throwTypeMismatch({}, "an object");
            return SafariVideo::fromJson(element);
        }));
    }
    return discovery;
}

// Checks the members' types but not whether they suit `kind`: an unknown kind decodes too, and a
// "chunk" without text is no error here. Users of a reply must test for the members they need.
SafariScriptReply SafariScriptReply::fromJson(const nlohmann::json &object)
{
    recordsRequireObject(object);
    SafariScriptReply reply;
    reply.id = json::required<std::string>(object, "id");
    reply.document = json::required<std::string>(object, "document");
    reply.kind = json::required<std::string>(object, "kind");
    reply.top = json::optional<bool>(object, "top");
    // Read directly, not through json::optional, so that a value of another type reads as absent
    // instead of failing the reply.
    if (const auto found = object.find("hasVideo"); found != object.end())
        reply.hasVideo = json::detail::Reader<bool>::read(*found);
    reply.discovery = recordsOptionalRecord<SafariDiscovery>(object, "discovery");
    if (const nlohmann::json *frame = json::optionalObject(object, "frame"))
        reply.frame = recordsNested("frame", [frame] { return bridge::ChromeFrame::fromJson(*frame); });
    // No range is applied to count and index, unlike the lenient hints below; a negative number
    // decodes as it stands.
    reply.count = json::optional<std::int64_t>(object, "count");
    reply.index = json::optional<std::int64_t>(object, "index");
    reply.text = json::optional<std::string>(object, "text");
    reply.ok = json::optional<bool>(object, "ok");
    reply.url = json::optional<std::string>(object, "url");
    reply.browserMajor = recordsLenientInteger(object, "browserMajor", 1, 9999);
    reply.childFrameCount = recordsLenientInteger(object, "childFrameCount", 0, 255);
    // A value that is not a string and a text that does not parse both leave the path absent,
    // which is distinct from the empty path of the top document.
    if (const auto found = object.find("framePath"); found != object.end() && found->is_string())
        reply.framePath = parseSafariFramePath(found->get_ref<const std::string &>());
    reply.scriptlessFrames = recordsScriptlessFrames(object);
    reply.encodeMs = recordsLenientInteger(object, "encodeMs", 0, 60000);
    return reply;
}

} // namespace safariextension
