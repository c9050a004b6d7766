/*
 * Checks which store link, download link and development folder follow from a configuration, and
 * when the bundled configuration counts as absent. A table feeds whole configurations to the
 * derivation and compares the three results. The second test puts a bundle's resource through
 * successive states, from missing to valid. In both, a problem shows up as an empty value rather
 * than an exception.
 */
#include "bridge/BridgeLocations.h"

#include "platform/Bundle.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

using bridge::BridgeConfiguration;
using bridge::BridgeLocations;

// Sets a valid store and download link in all configurations it builds, so a link missing from the
// result was hidden by a rule and not simply left out.
BridgeConfiguration configuration(std::string hostName, std::optional<std::string> developmentDirectory = std::nullopt,
                                  std::string appGroup = "QMTDEVTEAM.com.quillmote")
{
    BridgeConfiguration c{.hostName = std::move(hostName),
                          .extensionID = "kpgmlaihcbhdnoepfaahcgmkhmgjfbld",
                          .appGroup = std::move(appGroup),
                          .developmentDirectory = std::move(developmentDirectory)};
    c.storeURL = "https://chromewebstore.google.com/detail/quillmote/kpgmlaihcbhdnoepfaahcgmkhmgjfbld";
    c.downloadURL = "https://quillmote.app/download";
    return c;
}

// The table calls this while its rows are being built, before any test body runs, so
// XDG_RUNTIME_DIR must already have its value by then.
QString runtimeFolder(const char *group)
{
    return QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QLatin1Char('/') + QLatin1String(group);
}

struct LocationCase
{
    const char *name;
    // Empty stands for having no configuration at all, which must give three empty results.
    std::optional<BridgeConfiguration> configuration;
    bool store;
    bool download;
    std::optional<QString> developmentDirectory;
};

class Locations : public testing::TestWithParam<LocationCase>
{
};

TEST_P(Locations, DerivedFromTheConfiguration)
{
    const LocationCase &c = GetParam();
    const BridgeLocations locations = BridgeLocations::derive(c.configuration);
    EXPECT_EQ(locations.extensionStoreURL.has_value(), c.store);
    EXPECT_EQ(locations.extensionDownloadURL.has_value(), c.download);
    if (c.download) {
        EXPECT_EQ(locations.extensionDownloadURL->toString(), QStringLiteral("https://quillmote.app/download"));
    }
    EXPECT_EQ(locations.developmentBridgeDirectory, c.developmentDirectory);
}

// Names the row in failure output. GoogleTest finds this by argument type, so it has to stay in
// the same namespace as LocationCase.
void PrintTo(const LocationCase &c, std::ostream *out)
{
    *out << c.name;
}

// Only the download link is a placeholder here. The row expects the store link to remain, which
// shows that the two are judged separately.
BridgeConfiguration placeholderDownload()
{
    BridgeConfiguration c = configuration("com.quillmote.capture");
    c.downloadURL = "https://quillmote.example/download";
    return c;
}

// Links are hidden as soon as a development folder is configured, even under a public host name;
// the .dev suffix alone does not hide them. The folder result instead needs the .dev host: it is
// the configured folder, or else the runtime folder of the app group. With an empty group there is
// no such folder, and the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Table, Locations,
    testing::Values(
        LocationCase{"noConfiguration", std::nullopt, false, false, std::nullopt},
        LocationCase{"public", configuration("com.quillmote.capture"), true, true, std::nullopt},
        LocationCase{"placeholderDownload", placeholderDownload(), true, false, std::nullopt},
        // Development mode hides every public link.
        LocationCase{"developmentFolder", configuration("com.quillmote.capture.dev", "/tmp/quillmote-dev"), false,
                     false, QStringLiteral("/tmp/quillmote-dev")},
        LocationCase{"devHostWithoutFolder", configuration("com.quillmote.capture.dev"), true, true,
                     runtimeFolder("QMTDEVTEAM.com.quillmote")},
        LocationCase{"devHostWithoutContainer", configuration("com.quillmote.capture.dev", std::nullopt, ""), true,
                     true, std::nullopt},
        // A public host name never yields a development folder, even with one configured.
        LocationCase{"publicHostWithFolder", configuration("com.quillmote.capture", "/tmp/quillmote-dev"), false,
                     false, std::nullopt}),
    [](const testing::TestParamInfo<LocationCase> &info) { return std::string(info.param.name); });

TEST(BundledConfiguration, AbsentUnlessTheResourceDecodes)
{
    EXPECT_FALSE(bridge::readBundledConfiguration(nullptr));

    testsupport::TemporaryDirectory directory;
    const QString resources = directory.filePath(QStringLiteral("Quillmote.app/Contents/Resources"));
    ASSERT_TRUE(QDir().mkpath(resources));
    const auto bundle = platform::Bundle::at(directory.filePath(QStringLiteral("Quillmote.app")));
    ASSERT_TRUE(bundle);
    const QString path = resources + QStringLiteral("/BridgeConfiguration.json");
    // BridgeConfiguration::load() throws when the resource is missing; this reader turns the same
    // state into an empty result.
    EXPECT_FALSE(bridge::readBundledConfiguration(&*bundle));

    // A folder in the file's place cannot be read.
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_FALSE(bridge::readBundledConfiguration(&*bundle));
    // The folder has to go before a file can be written under the same name.
    ASSERT_TRUE(QDir(path).removeRecursively());

    // The file closes as the lambda ends, so its bytes are on disk before the next read. A failed
    // ASSERT leaves only the lambda, which must return void for the macro to compile.
    const auto write = [&](const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    write(R"({"hostName":"com.quillmote.capture",)");
    EXPECT_FALSE(bridge::readBundledConfiguration(&*bundle));
    // Well-formed JSON without appGroup, a required key, is as absent as the cut-off text before
    // it.
    write(R"({"hostName":"com.quillmote.capture","extensionID":"e"})");
    EXPECT_FALSE(bridge::readBundledConfiguration(&*bundle));
    // Complete apart from an unknown key, which must not get in the way. The same bundle object
    // now gives a value, so earlier failures are not remembered.
    write(R"({"hostName":"com.quillmote.capture","extensionID":"e","appGroup":"g","x":1})");
    const auto read = bridge::readBundledConfiguration(&*bundle);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->appGroup, "g");
}

} // namespace
