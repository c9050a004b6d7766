/*
 * Checks how a signed feed document is verified and decoded, and which of its entries is then
 * offered. Documents are built as JSON, signed with a key pair made once for the suite, and handed
 * to Feed::verified(), which yields entries or throws a FeedError whose sentence the tests
 * compare. Documents with wrong content are signed after the change, so their refusal comes from
 * the content and not from the signature. The offer tests need no signature: they fill a Feed by
 * hand and pass it to chooseOffer() with a set of rules.
 */
#include "app/updates/updater/Feed.h"
#include "app/updates/updater/tests/FeedFixtures.h"
#include "app/updates/tests/HistorySigning.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <variant>

namespace updater {
namespace {

using Json = nlohmann::json;
using testing::feedDocument;
using testing::feedItem;

// The signer and its folder are static, so one key pair serves every test of the suite and a
// signature made in one helper matches the public key used in another.
class FeedTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The folder comes first because the signer is given its path.
        folder = std::make_unique<testsupport::TemporaryDirectory>();
        signer = std::make_unique<updates::testing::HistorySigner>(folder->path(), QStringLiteral("feed"));
    }
    static void TearDownTestSuite()
    {
        // Reverse order of the setup: the signer goes while its folder still exists.
        signer.reset();
        folder.reset();
    }

    // The builds of the verified feed, or the sentence it was refused with.
    static std::variant<std::vector<std::int64_t>, QString> verify(const QByteArray &document,
                                                                   const QByteArray &signatureFile)
    {
        // Only a FeedError is turned into its sentence; any other exception leaves this method and
        // fails the running test. Builds keep the order of the feed, so the expected lists depend
        // on order too.
        try {
            std::vector<std::int64_t> builds;
            for (const auto &entry : Feed::verified(document, signatureFile, signer->publicKey()).entries)
                builds.push_back(entry.build);
            return builds;
        } catch (const FeedError &error) {
            return error.sentence();
        }
    }

    // The published form of a signature: base64 text closed by a line break. Verification also
    // takes it without the break, which the table in the Verification test covers.
    static QByteArray signatureFile(const QByteArray &document) { return signer->sign(document).toBase64() + '\n'; }

    static inline std::unique_ptr<testsupport::TemporaryDirectory> folder;
    static inline std::unique_ptr<updates::testing::HistorySigner> signer;
};

TEST_F(FeedTest, DecodesEveryField)
{
    // The archive is the seven bytes of "payload", which is where the length of 7 expected below
    // comes from; its version becomes "2.412" because the fixture puts "2." before the build.
    Json item = feedItem(412, "payload");
    item["channel"] = "beta";
    item["informationURL"] = "https://quillmote.app/2.412";
    const QByteArray document = feedDocument({item});
    const Feed feed = Feed::verified(document, signatureFile(document), signer->publicKey());
    ASSERT_EQ(feed.entries.size(), 1u);
    const FeedEntry &entry = feed.entries[0];
    EXPECT_EQ(entry.build, 412);
    // The version string is the build number as text, while the version key of the document
    // becomes the display version.
    EXPECT_EQ(entry.item.versionString, QStringLiteral("412"));
    EXPECT_EQ(entry.item.displayVersionString, QStringLiteral("2.412"));
    EXPECT_EQ(entry.item.date, QDateTime(QDate(2026, 3, 4), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(entry.item.channel, QStringLiteral("beta"));
    EXPECT_EQ(entry.item.minimumSystemVersion, QStringLiteral("11"));
    EXPECT_FALSE(entry.item.informationOnly);
    EXPECT_EQ(entry.item.informationURL, QUrl(QStringLiteral("https://quillmote.app/2.412")));
    EXPECT_EQ(entry.item.notes, QStringLiteral("Faster captures."));
    EXPECT_EQ(entry.item.archive.url, QUrl(QStringLiteral("https://u.quillmote.app/Quillmote.tar.xz")));
    EXPECT_EQ(entry.item.archive.length, 7);
    // The document carries the digest as 64 hex digits and the entry holds the raw 32 bytes, so
    // this compares with the hash itself and not with its hex form.
    EXPECT_EQ(entry.item.archive.sha256, QCryptographicHash::hash("payload", QCryptographicHash::Sha256));

    // The default channel is "stable", shown as no channel; notes are optional.
    Json plain = feedItem(413);
    plain.erase("notes");
    const QByteArray second = feedDocument({plain});
    // The item is copied out in the same statement, because the feed it belongs to is a temporary
    // that is gone at the semicolon.
    const FeedItem stable = Feed::verified(second, signatureFile(second), signer->publicKey()).entries.at(0).item;
    EXPECT_TRUE(stable.channel.isEmpty());
    EXPECT_TRUE(stable.notes.isEmpty());
    EXPECT_FALSE(stable.informationURL);
}

TEST_F(FeedTest, Verification)
{
    const QByteArray good = feedDocument({feedItem(5), feedItem(6)});
    const QString notVerified = FeedError::notVerified();
    const QString unsupported = FeedError::unsupported();
    using Edit = std::function<void(Json &)>;
    // A document changed before it is signed: the signature holds, the content does not.
    const auto signedEdit = [](const Edit &edit) {
        // Parses a good one-item document, lets the case change it, then signs the bytes of the
        // changed text. The dump is compact here, so these cases also show that the layout of the
        // document does not matter.
        Json document = Json::parse(feedDocument({feedItem(5)}).toStdString());
        edit(document);
        const QByteArray bytes = QByteArray::fromStdString(document.dump());
        return std::make_pair(bytes, signatureFile(bytes));
    };
    QByteArray changed = good;
    // The digit stands 9 characters into the match: seven for the quoted key, then the colon and
    // the space that the indented dump writes. Turning 6 into 7 keeps the JSON valid and the size
    // equal, so only the signature can tell the difference.
    changed[changed.indexOf("\"build\": 6") + 9] = '7';

    struct Case
    {
        const char *name;
        std::pair<QByteArray, QByteArray> input;
        std::variant<std::vector<std::int64_t>, QString> expected;
    };
    // Two refusals are kept apart: a signature that does not fit the bytes gives notVerified, and
    // signed bytes that cannot be used give unsupported. One bad item refuses the whole feed; no
    // row expects a shortened list.
    const Case cases[] = {
        {"intact", {good, signatureFile(good)}, std::vector<std::int64_t>{5, 6}},
        {"signature file without line break", {good, signer->sign(good).toBase64()}, std::vector<std::int64_t>{5, 6}},
        {"one byte changed", {changed, signatureFile(good)}, notVerified},
        {"signature of another document", {good, signatureFile(changed)}, notVerified},
        {"signature not base64", {good, "not a signature"}, notVerified},
        {"empty signature", {good, ""}, notVerified},
        {"schema 2", [&] { const QByteArray d = feedDocument({feedItem(5)}, 2); return std::make_pair(d, signatureFile(d)); }(), unsupported},
        {"not JSON", [&] { const QByteArray d("[1, 2"); return std::make_pair(d, signatureFile(d)); }(), unsupported},
        {"build 412.0", signedEdit([](Json &d) { d["items"][0]["build"] = 412.0; }), unsupported},
        {"build as text", signedEdit([](Json &d) { d["items"][0]["build"] = "412"; }), unsupported},
        {"build 0", signedEdit([](Json &d) { d["items"][0]["build"] = 0; }), unsupported},
        {"length 7.5", signedEdit([](Json &d) { d["items"][0]["archive"]["length"] = 7.5; }), unsupported},
        {"http archive", signedEdit([](Json &d) { d["items"][0]["archive"]["url"] = "http://u.quillmote.app/a.tar.xz"; }), unsupported},
        {"http information", signedEdit([](Json &d) { d["items"][0]["informationURL"] = "http://quillmote.app/"; }), unsupported},
        {"unknown channel", signedEdit([](Json &d) { d["items"][0]["channel"] = "nightly"; }), unsupported},
        {"short digest", signedEdit([](Json &d) { d["items"][0]["archive"]["sha256"] = std::string(63, 'a'); }), unsupported},
        {"digest not hex", signedEdit([](Json &d) { d["items"][0]["archive"]["sha256"] = std::string(64, 'g'); }), unsupported},
        {"no archive", signedEdit([](Json &d) { d["items"][0].erase("archive"); }), unsupported},
        {"system version not dotted", signedEdit([](Json &d) { d["items"][0]["minimumSystemVersion"] = "12-beta"; }), unsupported},
        {"information only without its page", signedEdit([](Json &d) { d["items"][0]["informationOnly"] = true; }), unsupported},
        {"a build twice", signedEdit([](Json &d) { d["items"].push_back(d["items"][0]); }), unsupported},
        {"no items", signedEdit([](Json &d) { d.erase("items"); }), unsupported},
        {"information only, no archive",
         signedEdit([](Json &d) {
             // The counterpart of the row that has no page: an information-only item may leave out
             // its archive as long as it names a page.
             d["items"][0]["informationOnly"] = true;
             d["items"][0]["informationURL"] = "https://quillmote.app/5";
             d["items"][0].erase("archive");
         }),
         std::vector<std::int64_t>{5}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(verify(test.input.first, test.input.second), test.expected);
    }
}

TEST_F(FeedTest, SizeLimits)
{
    QByteArray large = feedDocument({feedItem(5)});
    // The document ends in a closing brace and a line break, so two from the end is just before
    // the brace, where blanks are plain JSON whitespace. The added count brings the size to
    // exactly one byte over the limit.
    large.insert(large.size() - 2, QByteArray(Feed::documentLimit - large.size() + 1, ' '));
    ASSERT_EQ(large.size(), Feed::documentLimit + 1);
    EXPECT_EQ(verify(large, signatureFile(large)), decltype(verify({}, {}))(FeedError::unsupported()));
    // Takes out one of the added blanks, the character just before the brace. The size is now
    // equal to the limit, which is still accepted.
    large.remove(large.size() - 3, 1);
    EXPECT_EQ(verify(large, signatureFile(large)), decltype(verify({}, {}))(std::vector<std::int64_t>{5}));

    const QByteArray document = feedDocument({feedItem(5)});
    QByteArray padded = signatureFile(document);
    // The signature itself stays correct and only line breaks are added, one byte past the limit.
    // The answer is unsupported and not notVerified, so the size decides before the signature
    // does.
    padded.append(QByteArray(Feed::signatureLimit + 1 - padded.size(), '\n'));
    EXPECT_EQ(verify(document, padded), decltype(verify({}, {}))(FeedError::unsupported()));
}

TEST(FeedOfferTest, ChoosesTheHighestAllowedBuild)
{
    // Sets only what the rules look at. An empty channel stands for stable, as the decoder
    // delivers it.
    const auto entry = [](std::int64_t build, const char *channel = "", const char *minimum = "11") {
        FeedEntry result;
        result.build = build;
        result.item.channel = QString::fromLatin1(channel);
        result.item.minimumSystemVersion = QString::fromLatin1(minimum);
        return result;
    };
    struct Case
    {
        const char *name;
        std::vector<FeedEntry> entries;
        QSet<QString> channels;
        std::optional<std::int64_t> skipped;
        std::optional<std::int64_t> offered;
    };
    const QSet<QString> beta{QStringLiteral("beta")};
    // All rows run with build 100 installed on system 12.4.0. A skipped build also holds back
    // everything older: with 102 skipped, 101 is not offered either, but 103 is. A minimum of
    // 12.10 is above 12.4.0 although it sorts lower as text, so that row falls back to 101.
    const Case cases[] = {
        {"the installed build", {entry(100)}, {}, {}, {}},
        {"the installed build and the one before", {entry(100), entry(99)}, {}, {}, {}},
        {"the next build", {entry(99), entry(101), entry(100)}, {}, {}, 101},
        {"the highest, in any order", {entry(103), entry(101), entry(102)}, {}, {}, 103},
        {"beta not allowed", {entry(101), entry(102, "beta")}, {}, {}, 101},
        {"beta allowed", {entry(101), entry(102, "beta")}, beta, {}, 102},
        {"only beta, not allowed", {entry(102, "beta")}, {}, {}, {}},
        {"skipped newest keeps older back", {entry(101), entry(102)}, {}, 102, {}},
        {"newer than the skipped", {entry(102), entry(103)}, {}, 102, 103},
        {"system too old", {entry(101), entry(102, "", "12.10")}, {}, {}, 101},
        {"system just new enough", {entry(102, "", "12.4")}, {}, {}, 102},
        {"system newer in a later part", {entry(102, "", "12.4.1")}, {}, {}, {}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        Feed feed;
        feed.entries = test.entries;
        OfferRules rules;
        rules.installedBuild = 100;
        rules.allowedChannels = test.channels;
        rules.skippedBuild = test.skipped;
        rules.systemVersion = QStringLiteral("12.4.0");
        const auto chosen = chooseOffer(feed, rules);
        // Reduces the choice to its build number, or to an empty optional when nothing is offered,
        // so one comparison covers both outcomes.
        EXPECT_EQ(chosen ? std::optional<std::int64_t>(chosen->build) : std::nullopt, test.offered);
    }
}

TEST(FeedOfferTest, SystemVersionsCompareAsNumbers)
{
    // The system comes first and the required minimum second. As text 12.10 would sort before
    // 12.9; part by part 10 is greater than 9. A minimum with fewer parts is met by zeros, so
    // 12.0.0 satisfies 12.
    EXPECT_TRUE(systemVersionSatisfies(QStringLiteral("12.10.0"), QStringLiteral("12.9")));
    EXPECT_FALSE(systemVersionSatisfies(QStringLiteral("12.9.0"), QStringLiteral("12.10")));
    EXPECT_TRUE(systemVersionSatisfies(QStringLiteral("12.0.0"), QStringLiteral("12")));
    EXPECT_FALSE(systemVersionSatisfies(QStringLiteral("0.0.0"), QStringLiteral("1")));
}

} // namespace
} // namespace updater
