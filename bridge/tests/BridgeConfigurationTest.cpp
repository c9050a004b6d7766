/*
 * Checks how a bridge configuration is decoded from JSON, loaded from an application bundle, and
 * turned into a socket folder and public links. Most tests copy one valid public configuration,
 * change a field or two, and look at the derived value or the error. Two tables drive the decoding
 * and link rules row by row. Development mode recurs throughout because it both moves the folder
 * and hides links. The folder test reads XDG_RUNTIME_DIR and clears it for a moment, so it depends
 * on process-wide state.
 */
#include "bridge/BridgeConfiguration.h"

#include "bridge/CaptureError.h"
#include "bridge/tests/StreamHelpers.h"
#include "platform/Bundle.h"
#include "platform/Json.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

using bridgetest::failureOf;

using bridge::BridgeConfiguration;
using bridge::CaptureError;
using bridge::ChromeCaptureError;

// Valid public configuration with no development folder and no links. Tests copy it before
// changing anything, so a failure points at the changed field.
const BridgeConfiguration kPublic{.hostName = "com.quillmote.capture",
                                  .extensionID = "kpgmlaihcbhdnoepfaahcgmkhmgjfbld",
                                  .appGroup = "QMTDEVTEAM.com.quillmote"};

struct DecodeCase
{
    const char *name;
    const char *json;
    bool decodes;
};

class ConfigurationDecode : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(ConfigurationDecode, AcceptsOrRefuses)
{
    const DecodeCase &c = GetParam();
    // A refusal must be a DecodingError in particular; a CaptureError here would fail the row.
    if (c.decodes)
        EXPECT_NO_THROW(BridgeConfiguration::decode(c.json));
    else
        EXPECT_THROW(BridgeConfiguration::decode(c.json), platform::json::DecodingError);
}

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const DecodeCase &c, std::ostream *out)
{
    *out << c.name;
}

// The three string keys are required and typed, while unknown keys and a null optional are
// tolerated. An optional that is present with the wrong type still refuses the whole text, as
// numberLink shows. Row names become part of the test names, so they must stay unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigurationDecode,
    testing::Values(DecodeCase{"required", R"({"hostName":"h","extensionID":"e","appGroup":"g"})", true},
                    DecodeCase{"extraKey", R"({"hostName":"h","extensionID":"e","appGroup":"g","x":1})", true},
                    DecodeCase{"nullOptional", R"({"hostName":"h","extensionID":"e","appGroup":"g","storeURL":null})",
                               true},
                    DecodeCase{"missingAppGroup", R"({"hostName":"h","extensionID":"e"})", false},
                    DecodeCase{"numberHostName", R"({"hostName":1,"extensionID":"e","appGroup":"g"})", false},
                    DecodeCase{"numberLink", R"({"hostName":"h","extensionID":"e","appGroup":"g","supportURL":1})",
                               false},
                    DecodeCase{"array", R"([])", false}),
    [](const testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

TEST(BridgeConfiguration, RoundTrips)
{
    BridgeConfiguration c = kPublic;
    c.storeURL = "https://chromewebstore.google.com/detail/x";
    // Goes through dumped text rather than comparing JSON objects, so the written form itself must
    // parse back. One optional is set and the others are left absent, which covers both forms.
    EXPECT_EQ(BridgeConfiguration::fromJson(nlohmann::json::parse(c.toJson().dump())), c);
}

TEST(BridgeConfiguration, TheShippedResourceDecodes)
{
    // The bundle's copy, with the configured extension identifier filled in.
    QFile file(testsupport::buildDirectory() + QStringLiteral("/Quillmote.app/Contents/Resources/BridgeConfiguration.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const BridgeConfiguration c = BridgeConfiguration::decode(file.readAll().toStdString());
    EXPECT_FALSE(c.isDevelopment());
    EXPECT_EQ(c.hostName, "com.quillmote.capture");
    EXPECT_EQ(c.extensionID, QUILLMOTE_CHROME_EXTENSION_ID);
    // A store page only where the build names one; else the bundled extension's folder is offered.
    const std::string store = QUILLMOTE_CHROME_STORE_URL;
    // The expected store link depends on a build-time macro. With a link named, the comparison
    // uses extensionStoreURL(), so a configured address that the link rules reject turns into an
    // empty string and fails here.
    if (store.empty())
        EXPECT_FALSE(c.storeURL);
    else
        EXPECT_EQ(c.extensionStoreURL() ? c.extensionStoreURL()->toString().toStdString() : "", store);
}

TEST(BridgeConfiguration, Directory)
{
    // The public folder is the runtime folder plus the app group, and the socket is a fixed name
    // inside it.
    EXPECT_EQ(kPublic.directory(), QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/QMTDEVTEAM.com.quillmote"));
    EXPECT_EQ(kPublic.socketPath(), kPublic.directory() + QStringLiteral("/capture.sock"));

    BridgeConfiguration development = kPublic;
    // A development folder combined with a public host name is a contradiction and is refused as
    // invalid. Adding the .dev suffix below makes the same folder acceptable.
    development.developmentDirectory = "/tmp/quillmote-dev/";
    EXPECT_EQ(failureOf([&] { development.directory(); }), ChromeCaptureError::invalid);
    development.hostName = "com.quillmote.capture.dev";
    EXPECT_EQ(development.directory(), QStringLiteral("/tmp/quillmote-dev/"));
    // The folder keeps its trailing slash, yet the socket path has a single slash before
    // capture.sock.
    EXPECT_EQ(development.socketPath(), QStringLiteral("/tmp/quillmote-dev/capture.sock"));
    // The suffix is matched by case, so .DEV does not count as a development host.
    development.hostName = "com.quillmote.capture.DEV";
    EXPECT_EQ(failureOf([&] { development.directory(); }), ChromeCaptureError::invalid);

    BridgeConfiguration noGroup = kPublic;
    noGroup.appGroup.clear();
    EXPECT_EQ(failureOf([&] { noGroup.directory(); }), ChromeCaptureError::disconnected);
    BridgeConfiguration pathGroup = kPublic;
    // A group is used as one folder name; "../x" would lead out of the runtime folder.
    pathGroup.appGroup = "../x";
    EXPECT_EQ(failureOf([&] { pathGroup.directory(); }), ChromeCaptureError::disconnected);

    // Saved and put back because the environment belongs to the whole process and later tests need
    // it. The check between is an EXPECT, which does not return early and skip the restore.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(failureOf([&] { kPublic.directory(); }), ChromeCaptureError::disconnected);
    qputenv("XDG_RUNTIME_DIR", runtime);
}

struct LinkCase
{
    const char *name;
    std::optional<std::string> text;
    bool shown;
};

class PublicLinks : public testing::TestWithParam<LinkCase>
{
};

TEST_P(PublicLinks, ShownOrHidden)
{
    const LinkCase &c = GetParam();
    // The candidate link is passed in as an argument, so kPublic itself needs no links for this.
    EXPECT_EQ(kPublic.publicURL(c.text).has_value(), c.shown);
    // Runs the same row again in development mode, where even the https row that is shown above
    // must be hidden.
    BridgeConfiguration development = kPublic;
    development.hostName = "x.dev";
    development.developmentDirectory = "/tmp/x";
    EXPECT_FALSE(development.publicURL(c.text));
}

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const LinkCase &c, std::ostream *out)
{
    *out << c.name;
}

// The scheme is compared as written, so HTTPS in capitals is hidden, whereas the "replace"
// placeholder is found in any letter case: both replace-me and RePlAcE are hidden. A missing host,
// the .example host and text that is no valid address are hidden too.
INSTANTIATE_TEST_SUITE_P(
    Table, PublicLinks,
    testing::Values(LinkCase{"https", "https://quillmote.app/support", true},
                    LinkCase{"absent", std::nullopt, false},
                    LinkCase{"http", "http://quillmote.app/support", false},
                    LinkCase{"capitalScheme", "HTTPS://quillmote.app/support", false},
                    LinkCase{"noScheme", "quillmote.app/support", false},
                    LinkCase{"noHost", "https:///support", false},
                    LinkCase{"exampleHost", "https://quillmote.example/support", false},
                    LinkCase{"replaceLower", "https://quillmote.app/replace-me", false},
                    LinkCase{"replaceMixed", "https://quillmote.app/RePlAcE", false},
                    LinkCase{"unparsable", "https://exa mple.com/", false}),
    [](const testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.name); });

TEST(BridgeConfiguration, ExtensionStoreURL)
{
    // Builds a configuration around one store address and tells whether a link comes out;
    // development mode needs both the .dev host and a folder.
    const auto store = [](std::optional<std::string> url, bool development = false) {
        BridgeConfiguration c = kPublic;
        c.storeURL = std::move(url);
        if (development) {
            c.hostName = "x.dev";
            c.developmentDirectory = "/tmp/x";
        }
        return c.extensionStoreURL().has_value();
    };
    // The store link does not follow the placeholder rule of publicURL(): a path ending in
    // "replace" passes here.
    EXPECT_TRUE(store("https://chromewebstore.google.com/detail/quillmote/replace"));
    EXPECT_FALSE(store("https://chromewebstore.google.com/detail/x", true));
    EXPECT_FALSE(store("https://example.com/detail/x"));
    // The host must match exactly; a subdomain of the store is refused just like an unrelated
    // host.
    EXPECT_FALSE(store("https://evil.chromewebstore.google.com/detail/x"));
    EXPECT_FALSE(store("http://chromewebstore.google.com/detail/x"));
    EXPECT_FALSE(store("Https://chromewebstore.google.com/detail/x"));
    EXPECT_FALSE(store(std::nullopt));
}

TEST(BridgeConfiguration, LoadsFromTheBundle)
{
    testsupport::TemporaryDirectory directory;
    const QString resources = directory.filePath(QStringLiteral("Quillmote.app/Contents/Resources"));
    QDir().mkpath(resources);
    const auto bundle = platform::Bundle::at(directory.filePath(QStringLiteral("Quillmote.app")));
    ASSERT_TRUE(bundle);
    // A missing resource is a CaptureError, while a damaged one, at the end of this test, is a
    // DecodingError. Callers of load() have to expect both.
    EXPECT_EQ(failureOf([&] { BridgeConfiguration::load(*bundle); }), ChromeCaptureError::disconnected);

    QFile file(resources + QStringLiteral("/BridgeConfiguration.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(kPublic.toJson().dump()));
    file.close();
    // The same bundle object failed to load a moment ago, so load() must look at the file again on
    // each call instead of keeping an earlier result.
    EXPECT_EQ(BridgeConfiguration::load(*bundle), kPublic);

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{\"hostName\":");
    file.close();
    EXPECT_THROW(BridgeConfiguration::load(*bundle), platform::json::DecodingError);
}

} // namespace
