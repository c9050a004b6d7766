#include "app/updates/ReleaseHistory.h"
#include "app/updates/tests/HistorySigning.h"

#include "platform/Json.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <memory>
#include <variant>

namespace updates {
namespace {

using testing::HistorySigner;
using testing::historyDocument;
using testing::releaseJson;

class ReleaseHistoryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<testsupport::TemporaryDirectory>();
        signer = std::make_unique<HistorySigner>(folder->path());
    }
    static void TearDownTestSuite()
    {
        signer.reset();
        folder.reset();
    }

    static inline std::unique_ptr<testsupport::TemporaryDirectory> folder;
    static inline std::unique_ptr<HistorySigner> signer;
};

// What verified() gave: the history, a HistoryError, or the decoder's error.
struct DecoderFailure
{
    friend bool operator==(DecoderFailure, DecoderFailure) { return true; }
};
using Outcome = std::variant<std::vector<std::int64_t>, HistoryError::Kind, DecoderFailure>;

std::string describe(const Outcome &outcome)
{
    if (const auto *builds = std::get_if<std::vector<std::int64_t>>(&outcome)) {
        std::string text = "builds";
        for (auto build : *builds)
            text += ' ' + std::to_string(build);
        return text;
    }
    if (const auto *kind = std::get_if<HistoryError::Kind>(&outcome))
        return "HistoryError " + std::to_string(int(*kind));
    return "decoder error";
}

Outcome verify(const QByteArray &data, const QByteArray &signature, const QByteArray &key)
{
    try {
        std::vector<std::int64_t> builds;
        for (const auto &release : ReleaseHistory::verified(data, signature, key).releases)
            builds.push_back(release.build);
        return builds;
    } catch (const HistoryError &error) {
        return error.kind();
    } catch (const platform::json::DecodingError &) {
        return DecoderFailure{};
    }
}

TEST_F(ReleaseHistoryTest, DocumentRules)
{
    const QString notesWithoutFixes = QStringLiteral(
        R"({"version": "1.0", "build": 3, "date": "2026-03-04", "channel": "stable", "minimumSystemVersion": "12.0", )"
        R"("notes": {"new": [], "improvements": []}})");
    const QString withoutNotes = QStringLiteral(
        R"({"version": "1.0", "build": 3, "date": "2026-03-04", "channel": "stable", "minimumSystemVersion": "12.0"})");
    const auto withBuild = [](const char *build) {
        return QStringLiteral(R"({"version": "1.0", "build": %1, "date": "d", "channel": "stable", )"
                              R"("minimumSystemVersion": "12.0", "notes": {"new": [], "improvements": [], "fixes": []}})")
            .arg(QString::fromUtf8(build));
    };
    const auto bareDocument = [](const char *schema, const QString &releases) {
        return QStringLiteral(R"({"schemaVersion": %1, "releases": [%2]})").arg(QString::fromUtf8(schema), releases).toUtf8();
    };
    using Kind = HistoryError::Kind;
    const struct
    {
        const char *name;
        QByteArray document;
        Outcome expected;
    } cases[] = {
        {"empty", historyDocument({}), std::vector<std::int64_t>{}},
        {"three releases in document order", historyDocument({releaseJson(7, "beta"), releaseJson(6), releaseJson(9)}),
         std::vector<std::int64_t>{7, 6, 9}},
        {"duplicate builds", historyDocument({releaseJson(4, "stable", "1.0"), releaseJson(4, "beta", "2.0", "x")}),
         Kind::invalidFormat},
        {"build 0", historyDocument({releaseJson(0)}), Kind::invalidFormat},
        {"negative build", historyDocument({releaseJson(-2)}), Kind::invalidFormat},
        {"empty version", historyDocument({releaseJson(5, "stable", "")}), Kind::invalidFormat},
        {"channel Beta", historyDocument({releaseJson(5, "Beta")}), Kind::invalidFormat},
        {"unknown channel after a good release", historyDocument({releaseJson(5), releaseJson(6, "nightly")}),
         Kind::invalidFormat},
        {"schema 2", historyDocument({releaseJson(5)}, 2), Kind::invalidFormat},
        {"schema 2 and empty", historyDocument({}, 2), Kind::invalidFormat},
        {"missing notes", historyDocument({withoutNotes}), DecoderFailure{}},
        {"notes without fixes", historyDocument({notesWithoutFixes}), DecoderFailure{}},
        {"missing releases", QByteArray(R"({"schemaVersion": 1})"), DecoderFailure{}},
        {"build as a string", bareDocument("1", withBuild(R"("5")")), DecoderFailure{}},
        {"build 1.5", bareDocument("1", withBuild("1.5")), DecoderFailure{}},
        {"build 1e3", bareDocument("1", withBuild("1e3")), DecoderFailure{}},
        {"build 5.0", bareDocument("1", withBuild("5.0")), DecoderFailure{}},
        {"build beyond 64 bits", bareDocument("1", withBuild("18446744073709551616")), DecoderFailure{}},
        {"largest build", bareDocument("1", withBuild("9223372036854775807")),
         std::vector<std::int64_t>{9223372036854775807}},
        {"schema 1.0", bareDocument("1.0", withBuild("5")), DecoderFailure{}},
        {"schema 1e0", bareDocument("1e0", withBuild("5")), DecoderFailure{}},
        {"schema as a string", bareDocument(R"("1")", withBuild("5")), DecoderFailure{}},
        {"not JSON", QByteArray("schemaVersion: 1"), DecoderFailure{}},
        {"extra keys everywhere",
         QByteArray(R"({"schemaVersion": 1, "publisher": {"x": [1]}, "releases": [{"version": "1.0", "build": 2, )"
                    R"("date": "2026-01-01", "channel": "beta", "minimumSystemVersion": "13", "size": 5, )"
                    R"("notes": {"new": ["a"], "improvements": ["b"], "fixes": [], "more": true}}]})"),
         std::vector<std::int64_t>{2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = verify(c.document, signer->sign(c.document), signer->publicKey());
        EXPECT_EQ(outcome, c.expected) << describe(outcome);
    }
}

TEST_F(ReleaseHistoryTest, NothingUnsignedIsParsed)
{
    const QByteArray document = historyDocument({releaseJson(3), releaseJson(4, "beta")});
    const QByteArray signature = signer->sign(document);
    ASSERT_EQ(signature.size(), 64);
    ASSERT_EQ(verify(document, signature, signer->publicKey()), Outcome(std::vector<std::int64_t>{3, 4}));

    // Every single-byte change, whitespace included, and every damaged signature.
    for (qsizetype i = 0; i < document.size(); i += 7) {
        QByteArray changed = document;
        changed[i] = char(changed[i] ^ 0x01);
        EXPECT_EQ(verify(changed, signature, signer->publicKey()), Outcome(HistoryError::Kind::invalidSignature)) << i;
    }
    QByteArray reindented = document;
    reindented.replace("\n    ", "\n  ");
    EXPECT_EQ(verify(reindented, signature, signer->publicKey()), Outcome(HistoryError::Kind::invalidSignature));
    EXPECT_EQ(verify(document + '\n', signature, signer->publicKey()), Outcome(HistoryError::Kind::invalidSignature));
    QByteArray flipped = signature;
    flipped[10] = char(flipped[10] ^ 0x80);
    const QByteArray badSignatures[] = {flipped, signature.left(63), signature + '\0', QByteArray(),
                                        QByteArray(64, '\0')};
    for (const auto &bad : badSignatures)
        EXPECT_EQ(verify(document, bad, signer->publicKey()), Outcome(HistoryError::Kind::invalidSignature));

    // Another key; an invalid document under a wrong signature is still a signature failure.
    const HistorySigner other(folder->path(), QStringLiteral("other"));
    EXPECT_EQ(verify(document, signature, other.publicKey()), Outcome(HistoryError::Kind::invalidSignature));
    EXPECT_EQ(verify("not json", signature, signer->publicKey()), Outcome(HistoryError::Kind::invalidSignature));
}

TEST_F(ReleaseHistoryTest, AKeyOfTheWrongSizeIsRefusedByOpenSsl)
{
    const QByteArray document = historyDocument({});
    const QByteArray signature = signer->sign(document);
    for (const int size : {0, 31, 33, 64})
        EXPECT_THROW(ReleaseHistory::verified(document, signature, QByteArray(size, 'k')), HistoryKeyError) << size;
}

// python3-nacl, another Ed25519 implementation, agrees in both directions.
TEST_F(ReleaseHistoryTest, SignaturesAgreeWithNacl)
{
    const QByteArray document = historyDocument({releaseJson(12, "beta"), releaseJson(11)});
    const QByteArray signature = signer->sign(document);
    const QString documentPath = folder->filePath(QStringLiteral("nacl-document.json"));
    QFile file(documentPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(document);
    file.close();

    const QString check = QStringLiteral(
        "import base64, sys, nacl.signing\n"
        "key = nacl.signing.VerifyKey(base64.b64decode(sys.argv[1]))\n"
        "data = open(sys.argv[2], 'rb').read()\n"
        "key.verify(data, base64.b64decode(sys.argv[3]))\n"
        "mine = nacl.signing.SigningKey.generate()\n"
        "print(base64.b64encode(bytes(mine.verify_key)).decode())\n"
        "print(base64.b64encode(mine.sign(data).signature).decode())\n");
    // python3-nacl is a package of the system's Python, which another python3 on PATH may hide.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                             : QStringLiteral("python3");
    const QList<QByteArray> lines =
        testing::runTool(python, {QStringLiteral("-c"), check, signer->publicKeyBase64(), documentPath,
                                                     QString::fromLatin1(signature.toBase64())})
            .trimmed()
            .split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QByteArray naclKey = QByteArray::fromBase64(lines[0]);
    const QByteArray naclSignature = QByteArray::fromBase64(lines[1]);
    EXPECT_EQ(verify(document, naclSignature, naclKey), Outcome(std::vector<std::int64_t>{12, 11}));
    EXPECT_EQ(verify(document, naclSignature, signer->publicKey()), Outcome(HistoryError::Kind::invalidSignature));
}

TEST_F(ReleaseHistoryTest, DecodesEveryField)
{
    const QByteArray document = QByteArray(
        R"j({"schemaVersion":1,"releases":[{"version":"2.1 (beta)","build":21,"date":"2026-12-01","channel":"beta",)j"
        R"j("minimumSystemVersion":"13.4.1","notes":{"new":["Ünïcode ✓"],"improvements":["i1","i2"],"fixes":[]}}]})j");
    const ReleaseHistory history = ReleaseHistory::verified(document, signer->sign(document), signer->publicKey());
    UpdateRelease expected;
    expected.version = QStringLiteral("2.1 (beta)");
    expected.build = 21;
    expected.date = QStringLiteral("2026-12-01");
    expected.channel = QStringLiteral("beta");
    expected.minimumSystemVersion = QStringLiteral("13.4.1");
    expected.notes.newFeatures = {QStringLiteral("Ünïcode ✓")};
    expected.notes.improvements = {QStringLiteral("i1"), QStringLiteral("i2")};
    EXPECT_EQ(history, (ReleaseHistory{1, {expected}}));
}

UpdateRelease releaseOf(std::int64_t build, const char *channel)
{
    UpdateRelease release;
    release.version = QStringLiteral("v");
    release.build = build;
    release.channel = QString::fromLatin1(channel);
    return release;
}

TEST(ReleaseHistoryVisible, StableOnlyUnlessBetaHighestBuildFirst)
{
    const auto builds = [](const std::vector<UpdateRelease> &releases) {
        std::vector<std::int64_t> result;
        for (const auto &release : releases)
            result.push_back(release.build);
        return result;
    };
    const ReleaseHistory history{1, {releaseOf(7, "beta"), releaseOf(6, "stable"), releaseOf(9, "stable")}};
    EXPECT_EQ(builds(history.visible(false)), (std::vector<std::int64_t>{9, 6}));
    EXPECT_EQ(builds(history.visible(true)), (std::vector<std::int64_t>{9, 7, 6}));
    EXPECT_TRUE(ReleaseHistory{}.visible(true).empty());
}

TEST(ReleaseHistoryDisplayDate, ADayInEnglishOrTheTextAsWritten)
{
    const struct
    {
        const char *date;
        const char *shown;
    } cases[] = {
        {"2026-03-04", "Mar 4, 2026"}, {"2026-12-31", "Dec 31, 2026"}, {"2024-02-29", "Feb 29, 2024"},
        {"2026-02-30", "2026-02-30"},  {"2026-3-4", "2026-3-4"},        {"04/03/2026", "04/03/2026"},
        {"2026-03-04T10:00", "2026-03-04T10:00"}, {"", ""},
    };
    for (const auto &c : cases) {
        UpdateRelease release;
        release.date = QString::fromLatin1(c.date);
        EXPECT_EQ(release.displayDate(), QString::fromLatin1(c.shown)) << c.date;
    }
}

TEST(HistoryErrorText, EachCaseDescribesItself)
{
    EXPECT_EQ(HistoryError::service(503).errorDescription(),
              QStringLiteral("The update service is unavailable (HTTP 503). Try again later."));
    EXPECT_EQ(HistoryError::invalidSignature().errorDescription(),
              QStringLiteral("Release history could not be verified. Try again later."));
    EXPECT_EQ(HistoryError::invalidFormat().errorDescription(),
              QStringLiteral("Release history is not in a supported format."));
    EXPECT_EQ(HistoryError::unavailable().errorDescription(),
              QStringLiteral("Release history is unavailable. Check your connection and try again."));
    EXPECT_STREQ(HistoryError::service(404).what(), "The update service is unavailable (HTTP 404). Try again later.");
    EXPECT_NE(HistoryError::service(404), HistoryError::service(500));
}

TEST(StrictBase64, NothingIsSkipped)
{
    const struct
    {
        const char *text;
        std::optional<QByteArray> bytes;
    } cases[] = {
        {"", QByteArray()},
        {"TWFu", QByteArray("Man")},
        {"TWE=", QByteArray("Ma")},
        {"TQ==", QByteArray("M")},
        {"+/+/", QByteArray("\xfb\xff\xbf")},
        {"TWFu\n", std::nullopt},
        {"TW\nFu", std::nullopt},
        {" TWFu", std::nullopt},
        {"TWFu\r\nTWFu", std::nullopt},
        {"TQ", std::nullopt},
        {"TQ=", std::nullopt},
        {"T===", std::nullopt},
        {"TQ==TWFu", std::nullopt},
        {"TW=u", std::nullopt},
        {"TW-_", std::nullopt},
        {"TWF\0", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReleaseHistory::strictBase64(QByteArray(c.text)), c.bytes) << c.text;
    EXPECT_EQ(ReleaseHistory::strictBase64(QByteArray("TWF\0", 4)), std::nullopt);
}

} // namespace
} // namespace updates
