/*
 * Checks the key that ChromeFrame::sourceKey derives from a page address. An address recognised as
 * a video or post becomes a site name, a colon and an id, so that different addresses of the same
 * item share a key; any other address must come back unchanged. One parameterised test body serves
 * all the tables, which are grouped by site, and keyCaseName turns each address into a test name.
 * A separate test tries very long addresses.
 */
#include "bridge/ChromeFrame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct KeyCase
{
    // Both members point at string literals, so copying a case into the test parameters is cheap
    // and leaves nothing dangling.
    const char *url;
    const char *key; // nullptr: the address text unchanged
};

class SourceKey : public testing::TestWithParam<KeyCase>
{
};

TEST_P(SourceKey, Key)
{
    const KeyCase &c = GetParam();
    // A null key makes the address itself the expected value, so an unrecognised address may not
    // be normalised in any way, not even in letter case or escapes.
    EXPECT_EQ(bridge::ChromeFrame::sourceKey(c.url), c.key ? c.key : c.url) << c.url;
}

// Failure reports and ctest name a case by its address.
void PrintTo(const KeyCase &c, std::ostream *out)
{
    *out << '"' << c.url << "\" -> " << (c.key ? c.key : "(unchanged)");
}

std::string keyCaseName(const testing::TestParamInfo<KeyCase> &info)
{
    std::string url = info.param.url;
    // An address without "://" keeps its whole text: "about:blank" becomes about_blank.
    if (const auto scheme = url.find("://"); scheme != std::string::npos)
        url.erase(0, scheme + 3);
    std::string name;
    for (const char c : url)
        name += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
    // GoogleTest does not accept an empty name, and the Others table contains an empty address.
    return name.empty() ? "empty" : name;
}

INSTANTIATE_TEST_SUITE_P(
    YouTube, SourceKey,
    testing::Values(KeyCase{"https://www.youtube.com/watch?list=abc&v=xyz&t=42", "youtube:xyz"},
                    KeyCase{"https://youtube.com/watch?v=a%2Bb", "youtube:a+b"},
                    KeyCase{"https://m.youtube.com/watch?v=xyz", "youtube:xyz"},
                    KeyCase{"https://WWW.YouTube.COM/watch?v=xyz", "youtube:xyz"},
                    KeyCase{"https://www.youtube.com/watch?v&v=second", nullptr},
                    // An empty value is a value, used unchanged like any other.
                    KeyCase{"https://www.youtube.com/watch?v=&v=second", "youtube:"},
                    KeyCase{"https://www.youtube.com/watch?v=a%26b", "youtube:a&b"},
                    // Characters a browser leaves unescaped in the query.
                    KeyCase{"https://www.youtube.com/watch?v=xyz&pp=a|b^c{d}", "youtube:xyz"},
                    KeyCase{"https://www.youtube.com/watch?v=xyz&t=1`", "youtube:xyz"},
                    KeyCase{"https://www.youtube.com/shorts/abc123/", "youtube:abc123"},
                    KeyCase{"https://www.youtube.com/embed/abc123?start=5", "youtube:abc123"},
                    KeyCase{"https://www.youtube.com/channel/abc", nullptr},
                    KeyCase{"https://notyoutube.com/watch?v=xyz", nullptr},
                    KeyCase{"https://youtu.be/dQw4w9WgXcQ?t=10", "youtube:dQw4w9WgXcQ"},
                    KeyCase{"https://www.youtu.be/dQw4w9WgXcQ", nullptr}),
    keyCaseName);

// The id is made of lower-case letters and digits, so 1AB2cd and ab_c are refused. It follows
// "comments", which may come first or after r/name or user/name, but not after x/name. A title
// behind the id does not enter the key.
INSTANTIATE_TEST_SUITE_P(
    Reddit, SourceKey,
    testing::Values(KeyCase{"https://www.reddit.com/r/videos/comments/1ab2cd/some_title/", "reddit:1ab2cd"},
                    KeyCase{"https://old.reddit.com/user/me/comments/zz9/", "reddit:zz9"},
                    KeyCase{"https://www.reddit.com/comments/1ab2cd", "reddit:1ab2cd"},
                    KeyCase{"https://www.reddit.com/r/videos/comments/1AB2cd/", nullptr},
                    KeyCase{"https://www.reddit.com/r/videos/comments/", nullptr},
                    KeyCase{"https://www.reddit.com/x/videos/comments/1ab2cd", nullptr},
                    KeyCase{"https://www.reddit.com/r/videos/comments/ab_c", nullptr}),
    keyCaseName);

// The kind stays in the key, so activity 12 and ugcPost 12 remain distinct. In a posts address the
// number needs text before its marker and, after a dash, text behind it: "a-activity-1-" and
// "-activity-1-b" each lack one side. With two markers, as in a-activity-1-b-ugcPost-2-c, the
// later one gives the key.
INSTANTIATE_TEST_SUITE_P(
    LinkedIn, SourceKey,
    testing::Values(KeyCase{"https://www.linkedin.com/feed/update/urn:li:activity:700/", "linkedin:activity:700"},
                    KeyCase{"https://www.linkedin.com/feed/update/urn:li:ugcPost:12", "linkedin:ugcPost:12"},
                    KeyCase{"https://www.linkedin.com/feed/update/urn:li:share:12", nullptr},
                    KeyCase{"https://www.linkedin.com/feed/update/urn:li:activity:12x", nullptr},
                    KeyCase{"https://www.linkedin.com/posts/jane-doe_video-activity-7001-AbCd/",
                            "linkedin:activity:7001"},
                    KeyCase{"https://www.linkedin.com/posts/a-activity-1-b-ugcPost-2-c", "linkedin:ugcPost:2"},
                    KeyCase{"https://www.linkedin.com/posts/a-activity-1-", nullptr},
                    KeyCase{"https://www.linkedin.com/posts/-activity-1-b", nullptr},
                    KeyCase{"https://www.linkedin.com/posts/a-activity-1-b/c", nullptr}),
    keyCaseName);

// The id must be all digits and end the path, apart from a closing slash.
INSTANTIATE_TEST_SUITE_P(
    Pinterest, SourceKey,
    testing::Values(KeyCase{"https://www.pinterest.com/pin/123456/", "pinterest:123456"},
                    KeyCase{"https://pinterest.com/pin/12a/", nullptr},
                    KeyCase{"https://pinterest.com/pin/12/extra", nullptr}),
    keyCaseName);

// A part of letters and digits may follow the number, as in 769/abcdef12, and is left out of the
// key; abc_def there makes the address unrecognised. The video/769 form counts on the player host
// alone and the bare number on the main host alone. A showcase needs a numeric id of its own, so
// showcase/x is refused although its video number is valid.
INSTANTIATE_TEST_SUITE_P(
    Vimeo, SourceKey,
    testing::Values(KeyCase{"https://vimeo.com/769/abcdef12", "vimeo:769"},
                    KeyCase{"https://www.vimeo.com/769/", "vimeo:769"},
                    KeyCase{"https://vimeo.com/769/abc_def", nullptr},
                    KeyCase{"https://vimeo.com/channels/staffpicks/123", "vimeo:123"},
                    KeyCase{"https://vimeo.com/groups/name/videos/456/", "vimeo:456"},
                    KeyCase{"https://vimeo.com/showcase/11/video/789", "vimeo:789"},
                    KeyCase{"https://vimeo.com/showcase/x/video/789", nullptr},
                    KeyCase{"https://player.vimeo.com/video/769", "vimeo:769"},
                    KeyCase{"https://player.vimeo.com/769", nullptr},
                    KeyCase{"https://vimeo.com/video/769", nullptr},
                    KeyCase{"https://foo.vimeo.com/769", nullptr}),
    keyCaseName);

// The account part needs an @ with at least one character after it, yet it is not part of the key.
INSTANTIATE_TEST_SUITE_P(
    TikTok, SourceKey,
    testing::Values(KeyCase{"https://www.tiktok.com/@someone/video/723", "tiktok:723"},
                    KeyCase{"https://www.tiktok.com/@/video/723", nullptr},
                    KeyCase{"https://www.tiktok.com/someone/video/723", nullptr}),
    keyCaseName);

// The last number is the position of the photo or video in the post. It is 1 when the address ends
// at the status id, 4 is still accepted and 5 is not. A trailing "photo" without a number is
// refused and does not fall back to 1. Addresses on twitter.com share the x prefix.
INSTANTIATE_TEST_SUITE_P(
    X, SourceKey,
    testing::Values(KeyCase{"https://x.com/someone/status/123/photo/2", "x:123:2"},
                    KeyCase{"https://x.com/someone/status/123", "x:123:1"},
                    KeyCase{"https://mobile.twitter.com/someone/status/123/video/4", "x:123:4"},
                    KeyCase{"https://x.com/someone/status/123/photo/5", nullptr},
                    KeyCase{"https://x.com/someone/status/12a", nullptr},
                    KeyCase{"https://x.com/someone/status/123/photo", nullptr},
                    KeyCase{"https://x.com/someone/status/123?s=20|x", "x:123:1"}),
    keyCaseName);

// The index is optional, so a bad one is dropped and the post is still recognised. It counts from
// 1 to 100: 0, -1 and 101 are dropped, while +100 gives 100 and 007 gives 7. Just the first
// img_index is looked at, so "x" followed by a valid 2 yields no index.
INSTANTIATE_TEST_SUITE_P(
    Instagram, SourceKey,
    testing::Values(KeyCase{"https://www.instagram.com/p/CxYz_12-Ab/?img_index=3", "instagram:CxYz_12-Ab:3"},
                    KeyCase{"https://www.instagram.com/p/CxYz_12-Ab/?img_index=101", "instagram:CxYz_12-Ab"},
                    KeyCase{"https://www.instagram.com/reel/abc/?img_index=0", "instagram:abc"},
                    KeyCase{"https://www.instagram.com/reels/abc/?img_index=x", "instagram:abc"},
                    KeyCase{"https://www.instagram.com/p/abc?img_index&img_index=2", "instagram:abc"},
                    KeyCase{"https://www.instagram.com/p/abc?img_index=007", "instagram:abc:7"},
                    KeyCase{"https://www.instagram.com/p/abc?img_index=0000000000000003", "instagram:abc:3"},
                    KeyCase{"https://www.instagram.com/p/abc?img_index=+100", "instagram:abc:100"},
                    KeyCase{"https://www.instagram.com/p/abc?img_index=-1", "instagram:abc"},
                    KeyCase{"https://www.instagram.com/p/abc?img_index=x&img_index=2", "instagram:abc"},
                    KeyCase{"https://www.instagram.com/p/a.b/", nullptr},
                    KeyCase{"https://www.instagram.com/tv/abc/", nullptr}),
    keyCaseName);

// Here v is the id itself, so a value that is not a number leaves the address unchanged, and a
// valid second v does not rescue it. Before "videos" there may be one path part or none, and a
// title may stand between it and the number.
INSTANTIATE_TEST_SUITE_P(
    Facebook, SourceKey,
    testing::Values(KeyCase{"https://www.facebook.com/somepage/videos/456/", "facebook:456"},
                    KeyCase{"https://www.facebook.com/videos/456", "facebook:456"},
                    KeyCase{"https://www.facebook.com/somepage/videos/title/456", "facebook:456"},
                    KeyCase{"https://www.facebook.com/a/b/videos/456", nullptr},
                    KeyCase{"https://www.facebook.com/reel/789", "facebook:789"},
                    KeyCase{"https://www.facebook.com/watch?v=987", "facebook:987"},
                    KeyCase{"https://www.facebook.com/watch/?v=987", "facebook:987"},
                    KeyCase{"https://www.facebook.com/video.php?v=987", "facebook:987"},
                    KeyCase{"https://www.facebook.com/watch?v=abc", nullptr},
                    KeyCase{"https://www.facebook.com/watch?v=abc&v=987", nullptr},
                    KeyCase{"https://www.facebook.com/watch", nullptr}),
    keyCaseName);

// Capitals, needless escapes such as %41, fragments and the malformed %zz must all survive. Port
// 99999 is above the highest port, 65535, so the last address stays unchanged although its host
// and v would otherwise match.
INSTANTIATE_TEST_SUITE_P(
    Others, SourceKey,
    testing::Values(KeyCase{"https://example.com/video?id=1#t=5", nullptr},
                    KeyCase{"https://Example.com/A%20B?x=%41#frag", nullptr}, KeyCase{"file:///tmp/x.mp4", nullptr},
                    KeyCase{"about:blank", nullptr}, KeyCase{"not a url", nullptr}, KeyCase{"", nullptr},
                    KeyCase{"https://example.com/a|b?c={d}&e=%zz", nullptr},
                    KeyCase{"https://www.youtube.com:99999/watch?v=x", nullptr}),
    keyCaseName);

// Covers long input in each part that is taken apart: a query value, a slug, a number, a path and
// a query made of separators alone.
TEST(SourceKeyLimits, VeryLongAddressesDoNotCrash)
{
    const std::string filler(100 * 1024, 'a');
    const std::string dashes(100 * 1024, '-');
    // The lengths are 102,400 characters or, for the slashes, 51,200. The run of dashes offers a
    // possible marker start at each position, the digits exceed any built-in integer type, and the
    // slashes and ampersands produce long runs of empty parts.
    for (const std::string &url :
         {"https://www.youtube.com/watch?v=" + filler, "https://www.linkedin.com/posts/" + dashes + "activity-1-x",
          "https://www.linkedin.com/posts/" + filler + "-activity-" + std::string(100 * 1024, '1'),
          "https://vimeo.com/" + std::string(100 * 1024, '9'), "https://www.facebook.com/" + std::string(50 * 1024, '/'),
          "https://example.com/" + filler + "?" + std::string(100 * 1024, '&')}) {
        const std::string key = bridge::ChromeFrame::sourceKey(url);
        // Holds for both outcomes, a derived key or the address unchanged, so this loop does not
        // fix which one each address gets.
        EXPECT_FALSE(key.empty());
    }
    // The id must come through whole, with no length limit cutting it short.
    EXPECT_EQ(bridge::ChromeFrame::sourceKey("https://www.youtube.com/watch?v=" + filler), "youtube:" + filler);
}

} // namespace
