/*
 * Checks how JSON objects become SafariScriptReply records, and how the decoded geometry is
 * compared and turned into a pixel rectangle. The decoder treats members in two ways: a lenient
 * hint such as framePath or childFrameCount comes out absent when its value is bad, while a strict
 * member such as id, top or discovery makes the decode throw a DecodingError that names the
 * member's path. The table-driven decoding tests start from a small valid object and change one
 * part of it, so a result can be traced to that part.
 */
#include "safari-extension/SafariRecords.h"

#include "bridge/CaptureError.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace safariextension;
using bridge::ChromeCaptureError;
using nlohmann::json;

json recordsBaseReply()
{
    return json{{"id", "d1"}, {"document", "doc-1"}, {"kind", "discoveryStarted"}};
}

// Puts one member on the envelope and decodes the result. Assignment replaces a member that is
// already there, a null value is stored as a JSON null, and a decoding error passes straight
// through to the caller.
SafariScriptReply decodeWith(const char *key, const json &value)
{
    json object = recordsBaseReply();
    object[key] = value;
    return SafariScriptReply::fromJson(object);
}

TEST(SafariScriptReply, DecodesADiscoveryWithItsVideosGeometryAndHints)
{
    const auto object = platform::json::parse(R"({
        "id": "disc-7", "document": "12", "kind": "discovery", "top": true, "hasVideo": true,
        "browserMajor": 18, "childFrameCount": 2, "framePath": "", "scriptlessFrames": [1],
        "extra": {"ignored": [1, 2]},
        "discovery": {
            "viewport": {"width": 1280, "height": 720.5},
            "title": "Clip", "url": "https://example.com/watch", "favicon": null,
            "videos": [
                {"token": "v0", "order": 0, "priority": 1.5, "area": 9000, "held": false,
                 "geometry": {"x": 10, "y": 20.5, "width": 640, "height": 360, "full": true,
                              "supported": true, "pip": false, "ready": true, "seconds": 12.25},
                 "source": {"url": "https://cdn.example.com/v.mp4"}},
                {"token": "v1", "order": 1, "priority": 0, "area": 0, "held": true, "geometry": null}
            ]
        }
    })");
    const auto reply = SafariScriptReply::fromJson(object);
    EXPECT_EQ(reply.id, "disc-7");
    EXPECT_EQ(reply.document, "12");
    EXPECT_EQ(reply.kind, "discovery");
    EXPECT_EQ(reply.top, true);
    EXPECT_EQ(reply.hasVideo, true);
    EXPECT_EQ(reply.browserMajor, 18);
    EXPECT_EQ(reply.childFrameCount, 2);
    // Comparing the optional with an empty vector demands a present value, because an absent
    // optional is unequal to it. An empty framePath text is therefore a real path of length zero,
    // not a missing one.
    EXPECT_EQ(reply.framePath, std::vector<int>{});
    EXPECT_EQ(reply.scriptlessFrames, std::set<int>{1});
    // EXPECT_FALSE on an optional tests for absence, not for a false or zero value inside it.
    EXPECT_FALSE(reply.frame);
    EXPECT_FALSE(reply.count);
    EXPECT_FALSE(reply.encodeMs);
    ASSERT_TRUE(reply.discovery);
    const auto &discovery = *reply.discovery;
    EXPECT_EQ(discovery.viewport, (SafariViewport{1280, 720.5}));
    EXPECT_EQ(discovery.title, "Clip");
    EXPECT_FALSE(discovery.favicon) << "null is absent";
    ASSERT_EQ(discovery.videos.size(), 2u);
    const auto &first = discovery.videos[0];
    EXPECT_EQ(first.token, "v0");
    EXPECT_EQ(first.priority, 1.5);
    ASSERT_TRUE(first.geometry);
    EXPECT_EQ(first.geometry->y, 20.5);
    EXPECT_TRUE(first.geometry->ready);
    EXPECT_EQ(first.geometry->seconds, 12.25);
    ASSERT_TRUE(first.source);
    EXPECT_EQ(first.source->url, "https://cdn.example.com/v.mp4");
    EXPECT_FALSE(first.source->title);
    const auto &second = discovery.videos[1];
    EXPECT_TRUE(second.held);
    EXPECT_FALSE(second.geometry);
    EXPECT_EQ(second.order, 1);
}

TEST(SafariScriptReply, DecodesTransferAndCommandMembers)
{
    auto begin = recordsBaseReply();
    begin["kind"] = "begin";
    begin["count"] = 40000;
    begin["encodeMs"] = 37;
    // The frame carries a subset of its fields; those left out, such as png, come out absent and
    // do not fail the decode.
    begin["frame"] = json{{"width", 1920}, {"height", 1080}, {"title", "Clip"}, {"captureMethod", "direct"}};
    const auto decodedBegin = SafariScriptReply::fromJson(begin);
    EXPECT_EQ(decodedBegin.count, 40000);
    EXPECT_EQ(decodedBegin.encodeMs, 37);
    ASSERT_TRUE(decodedBegin.frame);
    EXPECT_EQ(decodedBegin.frame->width, 1920);
    EXPECT_FALSE(decodedBegin.frame->png);

    auto chunk = recordsBaseReply();
    chunk["kind"] = "chunk";
    chunk["index"] = 3;
    chunk["text"] = "iVBORw0KGgo=";
    const auto decodedChunk = SafariScriptReply::fromJson(chunk);
    EXPECT_EQ(decodedChunk.index, 3);
    EXPECT_EQ(decodedChunk.text, "iVBORw0KGgo=");

    auto reply = recordsBaseReply();
    reply["kind"] = "reply";
    reply["ok"] = false;
    reply["url"] = "https://example.com/next";
    reply["frame"] = json{{"error", "noVideo"}};
    const auto decodedReply = SafariScriptReply::fromJson(reply);
    EXPECT_EQ(decodedReply.ok, false);
    EXPECT_EQ(decodedReply.url, "https://example.com/next");
    EXPECT_EQ(decodedReply.frame->error, "noVideo");
}

TEST(SafariScriptReply, AnUnknownKindWithOnlyTheEnvelopeDecodes)
{
    // The kind is kept as plain text and not checked against a list, so a newer kind still yields
    // a usable envelope. Members that were not sent stay absent instead of taking a false or empty
    // default.
    const auto reply = SafariScriptReply::fromJson(json{{"id", "x"}, {"document", "d"}, {"kind", "somethingNew"}});
    EXPECT_EQ(reply.kind, "somethingNew");
    EXPECT_FALSE(reply.top);
    EXPECT_FALSE(reply.hasVideo);
    EXPECT_FALSE(reply.discovery);
    EXPECT_FALSE(reply.framePath);
    EXPECT_FALSE(reply.scriptlessFrames);
}

struct FramePathCase
{
    json value;
    std::optional<std::vector<int>> expected;
};

// A path is a list of integers from 0 to 255 with slashes between them, at most eight of them, in
// a text of at most 64 bytes. One bad piece drops the whole path: 0//1 has an empty middle piece
// and yields nothing, not 0 and 1. A plus sign is accepted and -0 reads as 0, but -1 is below the
// range.
TEST(SafariScriptReply, FramePathIsReadFromItsTextOrDroppedWhole)
{
    // Sixty-three zeros and a 1 make exactly 64 bytes that read as the number 1. With one more
    // zero in front the value is still 1, so the 65-byte case is refused for its length alone.
    const std::string sixtyFour = std::string(63, '0') + "1";
    const std::vector<FramePathCase> cases = {
        {"", std::vector<int>{}},
        {"0/2/1", std::vector<int>{0, 2, 1}},
        {"+7", std::vector<int>{7}},
        {"-0/255", std::vector<int>{0, 255}},
        {"0/1/2/3/4/5/6/7", std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}},
        {sixtyFour, std::vector<int>{1}},
        {"0//1", std::nullopt},
        {"/", std::nullopt},
        {"/1", std::nullopt},
        {"1/", std::nullopt},
        {"256", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"a", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0/1/2/3/4/5/6/7/8", std::nullopt},
        {"0" + sixtyFour, std::nullopt}, // 65 bytes, pieces valid
        {json::array({0, 2}), std::nullopt},
        {3, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.dump());
        // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its
        // own, and the result is needed afterwards.
        SafariScriptReply reply;
        ASSERT_NO_THROW(reply = decodeWith("framePath", c.value)) << "a bad hint never costs the reply";
        EXPECT_EQ(reply.framePath, c.expected);
    }
}

struct RangeCase
{
    const char *key;
    json value;
    std::optional<int> expected;
};

TEST(SafariScriptReply, LenientIntegersOutsideTheirRangesAreAbsent)
{
    // The rows probe the ends of each range: childFrameCount takes 0 to 255, encodeMs 0 to 60000
    // and browserMajor 1 to 9999. A fraction, a text and a null are absent too, even when the text
    // reads as a number in range.
    const std::vector<RangeCase> cases = {
        {"childFrameCount", 0, 0},
        {"childFrameCount", 255, 255},
        {"childFrameCount", 256, std::nullopt},
        {"childFrameCount", -1, std::nullopt},
        {"childFrameCount", 2.5, std::nullopt},
        {"childFrameCount", "2", std::nullopt},
        {"encodeMs", 0, 0},
        {"encodeMs", 60000, 60000},
        {"encodeMs", 60001, std::nullopt},
        {"encodeMs", -5, std::nullopt},
        {"browserMajor", 0, std::nullopt},
        {"browserMajor", 1, 1},
        {"browserMajor", 9999, 9999},
        {"browserMajor", 10000, std::nullopt},
        {"browserMajor", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
        {"browserMajor", nullptr, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        const auto reply = decodeWith(c.key, c.value);
        // A key other than the first two falls through to browserMajor, so a row for a new member
        // needs its own branch here or it would check the wrong field.
        const auto &member = std::string(c.key) == "childFrameCount" ? reply.childFrameCount
            : std::string(c.key) == "encodeMs"                       ? reply.encodeMs
                                                                     : reply.browserMajor;
        EXPECT_EQ(member, c.expected);
    }
}

TEST(SafariScriptReply, ScriptlessFramesBecomeASetOrAbsent)
{
    // The limit of 256 entries counts the list as sent, before duplicates merge: 257 zeros would
    // make a set of one, yet the result is absent. A single entry that is not an integer from 0 to
    // 255 drops the whole list, while an empty list gives a present, empty set.
    const std::vector<std::pair<json, std::optional<std::set<int>>>> cases = {
        {json::array({3, 3, 1}), std::set<int>{1, 3}},
        {json::array(), std::set<int>{}},
        {json(std::vector<int>(256, 255)), std::set<int>{255}},
        {json(std::vector<int>(257, 0)), std::nullopt},
        {json::array({256}), std::nullopt},
        {json::array({-1}), std::nullopt},
        {json::array({1, "2"}), std::nullopt},
        {json::array({1.5}), std::nullopt},
        {"1,2", std::nullopt},
    };
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(decodeWith("scriptlessFrames", value).scriptlessFrames, expected);
    }
}

TEST(SafariScriptReply, AMistypedHasVideoIsOnlyThatMemberAbsent)
{
    // hasVideo is lenient, unlike top, which throws for a text value in the strict table below. A
    // real false must stay distinct from absent.
    const auto reply = decodeWith("hasVideo", "yes");
    EXPECT_FALSE(reply.hasVideo);
    EXPECT_EQ(reply.kind, "discoveryStarted");
    EXPECT_EQ(decodeWith("hasVideo", false).hasVideo, false);
}

json recordsVideo()
{
    return json{{"token", "v"}, {"order", 0}, {"priority", 1}, {"area", 10}, {"held", false}};
}

// Wraps one video in an otherwise valid discovery. The video goes in as given, so a value that is
// not an object can be passed too.
json recordsDiscoveryReply(const json &video)
{
    auto object = recordsBaseReply();
    object["kind"] = "discovery";
    object["discovery"] = json{{"viewport", {{"width", 100}, {"height", 50}}}, {"videos", json::array({video})}};
    return object;
}

struct FailureCase
{
    const char *name;
    json object;
    // The full path the error must report, with dots between members and an index for list
    // entries.
    std::string key;
    // missingKey covers a member that is left out and one that is null. typeMismatch covers a
    // value of the wrong JSON type, including a fraction where an integer is needed.
    platform::json::DecodingError::Kind kind;
};

TEST(SafariScriptReply, StrictMembersFailTheWholeReplyNamingTheMember)
{
    using Kind = platform::json::DecodingError::Kind;
    auto with = [](const char *key, const json &value) {
        auto object = recordsBaseReply();
        object[key] = value;
        return object;
    };
    auto without = [](const char *key) {
        auto object = recordsBaseReply();
        object.erase(key);
        return object;
    };
    auto videoWith = [](const char *key, const json &value) {
        auto video = recordsVideo();
        video[key] = value;
        return video;
    };
    auto videoWithout = [](const char *key) {
        auto video = recordsVideo();
        video.erase(key);
        return video;
    };
    auto discoveryWithout = [](const char *key) {
        auto object = recordsDiscoveryReply(recordsVideo());
        object["discovery"].erase(key);
        return object;
    };
    // Leaves out pip, so the error has to name a member nested inside a list entry.
    json geometry{{"x", 0},    {"y", 0},           {"width", 1},   {"height", 1},
                  {"full", true}, {"supported", true}, {"ready", true}};
    const std::vector<FailureCase> cases = {
        {"top as text", with("top", "true"), "top", Kind::typeMismatch},
        {"top as number", with("top", 1), "top", Kind::typeMismatch},
        {"count with a fraction", with("count", 1.5), "count", Kind::typeMismatch},
        {"index as text", with("index", "0"), "index", Kind::typeMismatch},
        {"ok as number", with("ok", 0), "ok", Kind::typeMismatch},
        {"text as number", with("text", 5), "text", Kind::typeMismatch},
        {"id missing", without("id"), "id", Kind::missingKey},
        {"document null", with("document", nullptr), "document", Kind::missingKey},
        {"kind as number", with("kind", 3), "kind", Kind::typeMismatch},
        {"discovery as list", with("discovery", json::array()), "discovery", Kind::typeMismatch},
        {"frame with a numeric png", with("frame", json{{"png", 1}}), "frame.png", Kind::typeMismatch},
        {"video without held", recordsDiscoveryReply(videoWithout("held")), "discovery.videos[0].held",
         Kind::missingKey},
        {"video order with a fraction", recordsDiscoveryReply(videoWith("order", 0.5)), "discovery.videos[0].order",
         Kind::typeMismatch},
        {"video without token", recordsDiscoveryReply(videoWithout("token")), "discovery.videos[0].token",
         Kind::missingKey},
        {"geometry without pip", recordsDiscoveryReply(videoWith("geometry", geometry)),
         "discovery.videos[0].geometry.pip", Kind::missingKey},
        {"source title as number", recordsDiscoveryReply(videoWith("source", json{{"title", 1}})),
         "discovery.videos[0].source.title", Kind::typeMismatch},
        {"video not an object", recordsDiscoveryReply(json(7)), "discovery.videos[0]", Kind::typeMismatch},
        {"discovery without videos", discoveryWithout("videos"), "discovery.videos", Kind::missingKey},
        {"discovery without viewport", discoveryWithout("viewport"), "discovery.viewport", Kind::missingKey},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Decoding must throw. ADD_FAILURE records a row that decoded and lets the loop go on, so
        // one run can report several failing rows.
        try {
            SafariScriptReply::fromJson(c.object);
            ADD_FAILURE() << "decoded";
        } catch (const platform::json::DecodingError &error) {
            EXPECT_EQ(error.key(), c.key);
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
    EXPECT_THROW(SafariScriptReply::fromJson(json::array()), platform::json::DecodingError);
}

TEST(SafariViewport, EqualityIsExact)
{
    // Viewports compare without any tolerance, unlike geometries: a height that differs by a
    // hundredth is already another viewport.
    EXPECT_EQ((SafariViewport{800, 600}), (SafariViewport{800, 600}));
    EXPECT_NE((SafariViewport{800, 600}), (SafariViewport{800.1, 600}));
    EXPECT_NE((SafariViewport{800, 600}), (SafariViewport{800, 599.99}));
    EXPECT_THROW(SafariViewport::fromJson(json{{"width", 800}}), platform::json::DecodingError);
}

// Builds a geometry in a state that crop accepts: full, supported and ready are set, while pip and
// seconds keep their defaults. Width and height are sizes, not far edges.
SafariGeometry recordsGeometry(double x, double y, double width, double height)
{
    SafariGeometry geometry;
    geometry.x = x;
    geometry.y = y;
    geometry.width = width;
    geometry.height = height;
    geometry.full = geometry.supported = geometry.ready = true;
    return geometry;
}

TEST(SafariGeometry, MatchesWithinAQuarterUnitAndTheSameState)
{
    // The tolerance is a strict bound: 0.2 off in all four numbers still matches, but exactly 0.25
    // off in x or height does not. Values such as 100.25 and 359.75 are exact in binary, so those
    // rows test the boundary itself and not a rounding error.
    const auto base = recordsGeometry(100, 50, 640, 360);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *name;
        SafariGeometry other;
        bool matches;
    };
    auto changed = [&](auto change) {
        auto other = base;
        change(other);
        return other;
    };
    // seconds takes no part in the match, so a video that has played on still matches, whereas
    // pip, ready, full and supported must agree.
    const std::vector<Case> cases = {
        {"0.2 off everywhere", recordsGeometry(100.2, 49.8, 640.2, 359.8), true},
        {"0.25 off in x", recordsGeometry(100.25, 50, 640, 360), false},
        {"0.25 off in height", recordsGeometry(100, 50, 640, 359.75), false},
        {"another pip", changed([](auto &g) { g.pip = true; }), false},
        {"another ready", changed([](auto &g) { g.ready = false; }), false},
        {"another full", changed([](auto &g) { g.full = false; }), false},
        {"another supported", changed([](auto &g) { g.supported = false; }), false},
        {"another position in time", changed([](auto &g) { g.seconds = 99.0; }), true},
        {"NaN width", changed([&](auto &g) { g.width = nan; }), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base.matches(c.other), c.matches);
        EXPECT_EQ(c.other.matches(base), c.matches);
    }
    // Compares an object with itself on purpose. Comparisons with NaN are false, so a check
    // written as "not 0.25 or more apart" would accept it, and so would a shortcut for equal
    // objects.
    auto both = changed([&](auto &g) { g.x = nan; });
    EXPECT_FALSE(both.matches(both)) << "a value that is not a number never matches, even itself";
}

TEST(SafariGeometry, CropTakesTheWholePixelsInsideTheVideo)
{
    struct Case
    {
        const char *name;
        SafariGeometry geometry;
        SafariViewport viewport;
        // The screenshot's size in pixels. Divided by the viewport it gives a scale for each axis:
        // 500 over 1000 halves x and 2000 over 1000 doubles y, so a video at 100, 100 lands at 50,
        // 200.
        int width, height;
        // The largest rectangle, 32768 by 4096, sits on both the side limit and the area limit of
        // 134,217,728 pixels.
        QRect expected;
    };
    // Near edges round up and far edges round down, so no partly covered pixel is taken. In the
    // first row the scale is 2: left 20.4 becomes 21 and right 1020.4 becomes 1020, a width of
    // 999; top 41.4 becomes 42 and bottom 641.4 becomes 641, a height of 599. Bounds apply to the
    // rounded edges, which is why a top of -0.4 becomes 0 and passes.
    const std::vector<Case> cases = {
        {"scale 2, inward rounding", recordsGeometry(10.2, 20.7, 500, 300), {1000, 500}, 2000, 1000,
         QRect(21, 42, 999, 599)},
        {"ceil of -0.4 is 0", recordsGeometry(10, -0.2, 100, 100), {1000, 500}, 2000, 1000, QRect(20, 0, 200, 199)},
        {"the whole image", recordsGeometry(0, 0, 1000, 500), {1000, 500}, 2000, 1000, QRect(0, 0, 2000, 1000)},
        {"scale per axis", recordsGeometry(100, 100, 200, 100), {1000, 1000}, 500, 2000, QRect(50, 200, 100, 200)},
        {"largest side and area", recordsGeometry(0, 0, 32768, 4096), {40000, 5000}, 40000, 5000,
         QRect(0, 0, 32768, 4096)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.geometry.crop(c.viewport, c.width, c.height), c.expected);
    }
}

TEST(SafariGeometry, CropRefusesWhatIsNotFullyVisibleAndWhatIsTooLarge)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto good = recordsGeometry(10, 10, 100, 100);
    auto changed = [&](auto change) {
        auto geometry = good;
        change(geometry);
        return geometry;
    };
    struct Case
    {
        const char *name;
        SafariGeometry geometry;
        SafariViewport viewport;
        int width, height;
        ChromeCaptureError error;
    };
    const SafariViewport viewport{1000, 500};
    constexpr auto visibility = ChromeCaptureError::screenshotVisibility;
    constexpr auto tooLarge = ChromeCaptureError::tooLarge;
    // A right edge of 950 + 51 gives 2002 pixels against 2000. Edges at 10.1 and 10.4 round to 11
    // and 10, which leaves no width. Adding 1e308 and 1.7e308 exceeds the largest double and
    // becomes infinite, though both inputs are finite. The row that is both oversized and off the
    // image expects the visibility error, so that check takes precedence over size. In the last
    // row the sides are allowed and the area is too large.
    const std::vector<Case> cases = {
        {"pip", changed([](auto &g) { g.pip = true; }), viewport, 2000, 1000, visibility},
        {"not ready", changed([](auto &g) { g.ready = false; }), viewport, 2000, 1000, visibility},
        {"not full", changed([](auto &g) { g.full = false; }), viewport, 2000, 1000, visibility},
        {"not supported", changed([](auto &g) { g.supported = false; }), viewport, 2000, 1000, visibility},
        {"zero width", changed([](auto &g) { g.width = 0; }), viewport, 2000, 1000, visibility},
        {"negative height", changed([](auto &g) { g.height = -5; }), viewport, 2000, 1000, visibility},
        {"infinite x", changed([&](auto &g) { g.x = inf; }), viewport, 2000, 1000, visibility},
        {"NaN y", changed([&](auto &g) { g.y = nan; }), viewport, 2000, 1000, visibility},
        {"zero-height viewport", good, {1000, 0}, 2000, 1000, visibility},
        {"infinite viewport", good, {inf, 500}, 2000, 1000, visibility},
        {"y of -1 at scale 2", recordsGeometry(10, -1, 100, 100), viewport, 2000, 1000, visibility},
        {"beyond the right edge", recordsGeometry(950, 10, 51, 100), viewport, 2000, 1000, visibility},
        {"beyond the bottom edge", recordsGeometry(10, 450, 100, 50.5), viewport, 2000, 1000, visibility},
        {"less than one whole pixel", recordsGeometry(10.1, 10, 0.3, 100), viewport, 1000, 500, visibility},
        {"an empty image", good, viewport, 0, 0, visibility},
        {"a far edge that overflows", recordsGeometry(1e308, 10, 1.7e308, 100), viewport, 2000, 1000, visibility},
        {"oversized and off the image", recordsGeometry(0, 0, 40000, 100), {30000, 100}, 40000, 100, visibility},
        {"32,769 wide", recordsGeometry(0, 0, 32769, 10), {40000, 5000}, 40000, 5000, tooLarge},
        {"32,769 high", recordsGeometry(0, 0, 10, 32769), {5000, 40000}, 5000, 40000, tooLarge},
        {"32,768 x 4,097", recordsGeometry(0, 0, 32768, 4097), {40000, 5000}, 40000, 5000, tooLarge},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const QRect rect = c.geometry.crop(c.viewport, c.width, c.height);
            ADD_FAILURE() << "cropped to " << rect.x() << "," << rect.y() << " " << rect.width() << "x"
                          << rect.height();
        } catch (const bridge::CaptureError &error) {
            EXPECT_EQ(error.code(), c.error);
        }
    }
}

} // namespace
