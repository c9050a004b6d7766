// The canonical key of a source video, from the address of the page that plays
// it. Page addresses are page-controlled text: everything here is linear
// scanning, with no regular-expression engine.
#include "bridge/ChromeFrame.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {
namespace {

// The services' hosts.
constexpr std::string_view kYouTube = "youtube.com";
constexpr std::string_view kYouTubeShort = "youtu.be";
constexpr std::string_view kReddit = "reddit.com";
constexpr std::string_view kLinkedIn = "linkedin.com";
constexpr std::string_view kPinterest = "pinterest.com";
// The three Vimeo hosts are compared whole, with no other subdomains, because the player host has
// a path shape of its own.
constexpr std::string_view kVimeo = "vimeo.com";
constexpr std::string_view kVimeoWww = "www.vimeo.com";
constexpr std::string_view kVimeoPlayer = "player.vimeo.com";
constexpr std::string_view kTikTok = "tiktok.com";
constexpr std::string_view kX = "x.com";
// Both hosts lead to keys with the same "x:" prefix, so an address on either gives the same key.
constexpr std::string_view kXFormer = "twitter.com";
constexpr std::string_view kInstagram = "instagram.com";
constexpr std::string_view kFacebook = "facebook.com";

using Strings = std::vector<std::string>;

// Whether `text` is non-empty and every character satisfies `predicate`.
template<typename Predicate>
bool allOf(std::string_view text, Predicate predicate)
{
    // An empty text fails, so an id that was never found cannot pass as digits or letters.
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!predicate(c))
            return false;
    }
    return true;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isDigits(std::string_view text)
{
    return allOf(text, isDigit);
}

bool isLowerAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || isDigit(c);
}

bool isAlnum(char c)
{
    return isLowerAlnum(c) || (c >= 'A' && c <= 'Z');
}

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> options)
{
    for (const auto option : options) {
        if (text == option)
            return true;
    }
    return false;
}

bool isHostOrSubdomain(std::string_view host, std::string_view main)
{
    // The character before the suffix must be a dot: "m.youtube.com" matches, "notyoutube.com"
    // does not. The size test comes first because the index would wrap around for a host shorter
    // than `main`.
    return host == main
           || (host.size() > main.size() && host.ends_with(main) && host[host.size() - main.size() - 1] == '.');
}

// Keeps empty parts and returns at least one: "a//b" gives "a", "" and "b", and an empty text
// gives one empty part.
Strings split(std::string_view text, char separator)
{
    Strings parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

struct Address
{
    std::string host;          // lower case
    std::string path;          // percent-decoded, begins with "/" or is empty
    Strings segments;          // non-empty path components after the root
    std::string encodedQuery;  // as written

    // The first query item of that name: nothing when there is none, or when
    // it has no value.
    std::optional<std::string> query(std::string_view name) const
    {
        if (encodedQuery.empty())
            return std::nullopt;
        // The query is split while still encoded and each item is decoded afterwards, so an
        // escaped "&" inside a value does not cut it in two.
        for (const std::string &item : split(encodedQuery, '&')) {
            const auto equals = item.find('=');
            const std::string rawName = item.substr(0, equals);
            // Names are compared decoded, so "%76=abc" also answers to "v".
            if (QUrl::fromPercentEncoding(QByteArray::fromStdString(rawName)).toStdString() != name)
                continue;
            if (equals == std::string::npos)
                return std::nullopt;
            return QUrl::fromPercentEncoding(QByteArray::fromStdString(item.substr(equals + 1))).toStdString();
        }
        return std::nullopt;
    }

    std::string lastSegment() const { return segments.empty() ? std::string() : segments.back(); }

    // The path split for the anchored patterns: the leading "/" and one
    // trailing "/" removed, then split at every "/" (empty parts kept).
    std::optional<Strings> patternParts() const
    {
        std::string_view rest = path;
        if (!rest.starts_with('/'))
            return std::nullopt;
        rest.remove_prefix(1);
        if (rest.ends_with('/'))
            rest.remove_suffix(1);
        // The path "/" gives a single empty part, so callers can read the first part without
        // checking for an empty list.
        return split(rest, '/');
    }
};

// Tolerant, as browsers are: a page address may hold characters such as
// "|", "^" or "{" that the browser leaves unescaped in its query.
std::optional<Address> parse(std::string_view text)
{
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    Address address;
    // Lower case here lets the rules compare hosts directly with the constants above.
    address.host = url.host(QUrl::FullyEncoded).toLower().toStdString();
    // Decoded before it is split, so the rules see an escaped letter in a path just like a plain
    // one.
    address.path = url.path(QUrl::FullyDecoded).toStdString();
    for (std::string &segment : split(address.path, '/')) {
        if (!segment.empty())
            address.segments.push_back(std::move(segment));
    }
    address.encodedQuery = url.query(QUrl::FullyEncoded).toStdString();
    return address;
}

using Key = std::optional<std::string>;

Key youTube(const Address &a)
{
    if (a.host == kYouTubeShort)
        return "youtube:" + a.lastSegment();
    if (!isHostOrSubdomain(a.host, kYouTube))
        return std::nullopt;
    // The query wins over the path. "/watch?v=abc", "/shorts/abc" and the short host's "/abc" all
    // give "youtube:abc".
    if (const auto v = a.query("v"))
        return "youtube:" + *v;
    if (a.path.starts_with("/shorts/") || a.path.starts_with("/embed/"))
        return "youtube:" + a.lastSegment();
    return std::nullopt;
}

Key reddit(const Address &a)
{
    if (!isHostOrSubdomain(a.host, kReddit))
        return std::nullopt;
    const Strings &s = a.segments;
    // Stays empty unless one of the two shapes matches, and allOf() then refuses it.
    // "/comments/abc" and "/r/name/comments/abc/title" both give "reddit:abc"; further segments
    // are ignored.
    std::string id;
    if (s.size() >= 2 && s[0] == "comments")
        id = s[1];
    else if (s.size() >= 4 && isOneOf(s[0], {"r", "user"}) && s[2] == "comments")
        id = s[3];
    if (!allOf(id, isLowerAlnum))
        return std::nullopt;
    return "reddit:" + id;
}

// "activity" or "ugcPost" at the start of `text`.
std::optional<std::string_view> linkedInKind(std::string_view text)
{
    // Only the beginning is tested, so "activityfeed" matches as well; callers must check the
    // character that follows the kind.
    for (const std::string_view kind : {std::string_view("activity"), std::string_view("ugcPost")}) {
        if (text.starts_with(kind))
            return kind;
    }
    return std::nullopt;
}

Key linkedIn(const Address &a)
{
    if (!isHostOrSubdomain(a.host, kLinkedIn))
        return std::nullopt;
    const auto parts = a.patternParts();
    if (!parts)
        return std::nullopt;
    // /feed/update/urn:li:<kind>:<digits>
    if (parts->size() == 3 && (*parts)[0] == "feed" && (*parts)[1] == "update") {
        std::string_view urn = (*parts)[2];
        if (urn.starts_with("urn:li:")) {
            urn.remove_prefix(7);
            // The size is tested before the separator is read, since the text may end right after
            // the kind.
            if (const auto kind = linkedInKind(urn); kind && urn.size() > kind->size() && urn[kind->size()] == ':') {
                const auto digits = urn.substr(kind->size() + 1);
                if (isDigits(digits))
                    return "linkedin:" + std::string(*kind) + ":" + std::string(digits);
            }
        }
    }
    // /posts/<text>-<kind>-<digits>-<text>, the last such place winning as
    // the greedy pattern would.
    if (parts->size() == 2 && (*parts)[0] == "posts") {
        const std::string_view slug = (*parts)[1];
        // Runs from the last character down to index 1, so at least one character stands before
        // the dash. In "a-activity-12-b" the dashes at 13 and 10 are followed by no kind; the one
        // at 1 is, which puts `start` at 10 and `end` at 13 and gives "linkedin:activity:12".
        for (std::size_t dash = slug.size(); dash-- > 1;) {
            if (slug[dash] != '-')
                continue;
            const auto kind = linkedInKind(slug.substr(dash + 1));
            if (!kind)
                continue;
            const std::size_t start = dash + 1 + kind->size();
            if (start >= slug.size() || slug[start] != '-')
                continue;
            std::size_t end = start + 1;
            while (end < slug.size() && isDigit(slug[end]))
                ++end;
            // Needs at least one digit, then a dash, then at least one more character; otherwise
            // the search goes on to the left.
            if (end == start + 1 || end + 1 >= slug.size() || slug[end] != '-')
                continue;
            return "linkedin:" + std::string(*kind) + ":" + std::string(slug.substr(start + 1, end - start - 1));
        }
    }
    return std::nullopt;
}

Key pinterest(const Address &a)
{
    if (!isHostOrSubdomain(a.host, kPinterest))
        return std::nullopt;
    const Strings &s = a.segments;
    // Exactly two segments: "/pin/123" gives "pinterest:123", while a longer path or an id with
    // letters gives no key.
    if (s.size() == 2 && s[0] == "pin" && isDigits(s[1]))
        return "pinterest:" + s[1];
    return std::nullopt;
}

Key vimeo(const Address &a)
{
    const bool player = a.host == kVimeoPlayer;
    if (!player && a.host != kVimeo && a.host != kVimeoWww)
        return std::nullopt;
    const auto parts = a.patternParts();
    if (!parts)
        return std::nullopt;
    // Empty parts are kept in this list, unlike in `segments`, which is why the name in the
    // channel and group shapes is tested for being empty.
    const Strings &p = *parts;
    if (player) {
        if (p.size() == 2 && p[0] == "video" && isDigits(p[1]))
            return "vimeo:" + p[1];
        return std::nullopt;
    }
    // /<digits> or /<digits>/<letters and digits>
    if ((p.size() == 1 || (p.size() == 2 && allOf(p[1], isAlnum))) && isDigits(p[0]))
        return "vimeo:" + p[0];
    // /channels/<name>/<digits>, /groups/<name>/videos/<digits>, /showcase/<digits>/video/<digits>
    if (p.size() == 3 && p[0] == "channels" && !p[1].empty() && isDigits(p[2]))
        return "vimeo:" + p[2];
    if (p.size() == 4 && p[0] == "groups" && !p[1].empty() && p[2] == "videos" && isDigits(p[3]))
        return "vimeo:" + p[3];
    if (p.size() == 4 && p[0] == "showcase" && isDigits(p[1]) && p[2] == "video" && isDigits(p[3]))
        return "vimeo:" + p[3];
    return std::nullopt;
}

Key tikTok(const Address &a)
{
    if (!isHostOrSubdomain(a.host, kTikTok))
        return std::nullopt;
    const Strings &s = a.segments;
    // The first segment needs "@" and at least one more character: "/@name/video/123" gives
    // "tiktok:123".
    if (s.size() == 3 && s[0].size() >= 2 && s[0][0] == '@' && s[1] == "video" && isDigits(s[2]))
        return "tiktok:" + s[2];
    return std::nullopt;
}

Key x(const Address &a)
{
    if (!isHostOrSubdomain(a.host, kX) && !isHostOrSubdomain(a.host, kXFormer))
        return std::nullopt;
    const Strings &s = a.segments;
    if ((s.size() != 3 && s.size() != 5) || s[1] != "status" || !isDigits(s[2]))
        return std::nullopt;
    // A plain status address stands for its first item, so "/name/status/123" and
    // "/name/status/123/video/1" share the key "x:123:1", while "/photo/2" at the end gives
    // "x:123:2".
    if (s.size() == 3)
        return "x:" + s[2] + ":1";
    if (isOneOf(s[3], {"video", "photo"}) && isOneOf(s[4], {"1", "2", "3", "4"}))
        return "x:" + s[2] + ":" + s[4];
    return std::nullopt;
}

// A decimal integer 1…100 (an optional sign, any number of leading zeros).
std::optional<int> imageIndex(const std::optional<std::string> &text)
{
    if (!text)
        return std::nullopt;
    std::string_view digits = *text;
    // Only a plus sign is accepted; "-5" fails the digit test below.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (!isDigits(digits))
        return std::nullopt;
    // "+007" becomes "7" and is accepted as 7. For "000" the search finds nothing, std::min limits
    // the cut to the whole text, and from_chars fails on what is left. At most three digits reach
    // the conversion, so it cannot overflow.
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    int value = 0;
    if (digits.size() > 3 || std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc())
        return std::nullopt;
    if (value < 1 || value > 100)
        return std::nullopt;
    return value;
}

Key instagram(const Address &a)
{
    if (!isHostOrSubdomain(a.host, kInstagram))
        return std::nullopt;
    const Strings &s = a.segments;
    if (s.size() != 2 || !isOneOf(s[0], {"p", "reel", "reels"})
        || !allOf(s[1], [](char c) { return isAlnum(c) || c == '_' || c == '-'; }))
        return std::nullopt;
    std::string key = "instagram:" + s[1];
    // An index that is absent or out of range is left out of the key without rejecting the
    // address: "/p/abc?img_index=3" gives "instagram:abc:3", and with 0 it gives "instagram:abc".
    if (const auto index = imageIndex(a.query("img_index"))) {
        key += ':';
        key += std::to_string(*index);
    }
    return key;
}

Key facebook(const Address &a)
{
    if (!isHostOrSubdomain(a.host, kFacebook))
        return std::nullopt;
    const Strings &s = a.segments;
    std::optional<std::string> id;
    // Starts at the segment count to mean that "videos" was not found. The subtraction below then
    // wraps to a huge number that equals neither 1 nor 2. For "/page/videos/123" the index is 1
    // and one segment follows; with "/page/videos/set/123" two follow, and the last is the id.
    std::size_t videos = s.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == "videos") {
            videos = i;
            break;
        }
    }
    if (s.size() == 2 && isOneOf(s[0], {"reel", "reels"}))
        id = s[1];
    else if (videos <= 1 && (s.size() - videos - 1 == 1 || s.size() - videos - 1 == 2))
        id = s.back();
    else if (s.size() == 1 && isOneOf(s[0], {"watch", "video.php"}))
        id = a.query("v");
    // The digit test covers all three ways of finding an id, so a "v" parameter or last segment
    // with other characters gives no key.
    if (!id || !isDigits(*id))
        return std::nullopt;
    return "facebook:" + *id;
}

} // namespace

std::string ChromeFrame::sourceKey(std::string_view url)
{
    const auto address = parse(url);
    // An address that does not parse or has no host serves as its own key.
    if (!address || address->host.empty())
        return std::string(url);
    // Each rule tests the host first and gives nothing for a foreign one, and no host here belongs
    // to two rules, so their order does not affect the key. A known host with an unknown path
    // shape passes through them all and keeps its address text.
    for (const auto rule : {youTube, reddit, linkedIn, pinterest, vimeo, tikTok, x, instagram, facebook}) {
        if (auto key = rule(*address))
            return std::move(*key);
    }
    return std::string(url);
}

} // namespace bridge
