#pragma once

// The messages of the page scripts: the reply envelope and the page, video and
// geometry records it carries, decoded from one JSON object each, and the two
// operations on a video's geometry.
//
// Required members must be present, non-null and of their type; optional ones
// may be absent or null but never of another type; the lenient hints of the
// envelope (frame-tree topology, versions, timings) read as absent when they
// are missing, mistyped or out of range. A failure inside a nested record
// fails everything that holds it. Failures throw platform::json::DecodingError
// naming the member's path ("discovery.videos[0].held").

#include "bridge/ChromeFrame.h"

#include <nlohmann/json.hpp>

#include <QRect>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace safariextension {

// The size of a document's viewport. The top-level document's viewport is the
// page's visible area: a screenshot of it covers exactly this size.
struct SafariViewport
{
    double width = 0;
    double height = 0;

    // Exact, no tolerance.
    bool operator==(const SafariViewport &) const = default;

    static SafariViewport fromJson(const nlohmann::json &object);
};

// A video's rectangle in the visible area's coordinates (top-left origin,
// y downward, viewport units) and its state as the script judged it.
struct SafariGeometry
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool full = false;      // the whole video lies inside the visible area
    bool supported = false; // the page's layout allows a screenshot of it
    bool pip = false;       // plays in picture-in-picture
    bool ready = false;     // has a frame ready to be captured
    std::optional<double> seconds;

    static SafariGeometry fromJson(const nlohmann::json &object);

    // Whether the video is still where it was and in the same state: equal
    // flags and each of x, y, width, height within less than 0.25. The
    // playback position is not compared.
    bool matches(const SafariGeometry &other) const;

    // The whole pixels of the video in a screenshot of the visible area of
    // `width` × `height` pixels taken of `viewport`. Never clamps: throws
    // bridge::CaptureError screenshotVisibility when the video is not fully,
    // readily and measurably visible, tooLarge past 32,768 pixels a side or
    // 2^27 pixels.
    QRect crop(const SafariViewport &viewport, int width, int height) const;
};

// The address and title the script attributes to the video itself.
struct SafariVideoSource
{
    std::optional<std::string> url;
    std::optional<std::string> title;

    static SafariVideoSource fromJson(const nlohmann::json &object);
};

// One candidate video of one document.
struct SafariVideo
{
    std::string token;      // names the video in later commands to its document
    std::int64_t order = 0; // position in the document's scan
    double priority = 0;    // the script's ranking; larger first
    double area = 0;        // size on the page; not finite: never chosen
    std::optional<SafariGeometry> geometry;
    bool held = false; // held by the document for a pending screenshot offer
    std::optional<SafariVideoSource> source;

    static SafariVideo fromJson(const nlohmann::json &object);
};

// One document's scan.
struct SafariDiscovery
{
    SafariViewport viewport;
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> favicon;
    std::vector<SafariVideo> videos; // scan order; may be empty

    static SafariDiscovery fromJson(const nlohmann::json &object);
};

// The envelope of every page-script message.
struct SafariScriptReply
{
    std::string id;       // the discovery or request it answers
    std::string document; // the sending document (frame)
    std::string kind;     // "discoveryStarted", "discovery", "begin", "chunk", …
    std::optional<bool> top;
    std::optional<bool> hasVideo; // lenient
    std::optional<SafariDiscovery> discovery;
    std::optional<bridge::ChromeFrame> frame;
    std::optional<std::int64_t> count; // "begin": base64 length of all chunks
    std::optional<std::int64_t> index; // "chunk": from 0
    std::optional<std::string> text;   // "chunk": a piece of the base64 text
    std::optional<bool> ok;            // "reply"
    std::optional<std::string> url;    // "reply" to "location"
    std::optional<int> browserMajor;               // lenient, 1 ... 9999
    std::optional<int> childFrameCount;            // lenient, 0 ... 255
    std::optional<std::vector<int>> framePath;     // lenient; empty for the top-level document
    std::optional<std::set<int>> scriptlessFrames; // lenient; child frames that never answer
    std::optional<int> encodeMs;                   // lenient, 0 ... 60,000

    static SafariScriptReply fromJson(const nlohmann::json &object);
};

// The "framePath" hint, sent as a text such as "0/2/1": at most 64 bytes, at
// most 8 pieces split at every "/", each a decimal integer 0 ... 255 (an
// optional sign allowed). The empty text is the empty path; anything else that
// fails is nothing.
std::optional<std::vector<int>> parseSafariFramePath(const std::string &text);

} // namespace safariextension
