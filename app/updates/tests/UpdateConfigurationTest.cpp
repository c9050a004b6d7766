#include "app/updates/UpdateConfiguration.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace updates {
namespace {

using Json = nlohmann::json;

// 32 bytes 0x00…0x1f.
const char *const goodKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

Json configuredInfo()
{
    return Json{{"CFBundleIdentifier", "com.quillmote.test"},
                {"QuillmoteUpdateFeedURL", "https://updates.quillmote.app/appcast.xml"},
                {"QuillmoteReleaseHistoryURL", "https://updates.quillmote.app/history.json?channel=all"},
                {"QuillmoteUpdatePublicKey", goodKey},
                {"QuillmotePublicUpdatesAvailable", "YES"}};
}

TEST(UpdateConfiguration, ReadsAConfiguredBundle)
{
    const auto configuration = UpdateConfiguration::fromInfo(configuredInfo());
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->feedURL, QUrl(QStringLiteral("https://updates.quillmote.app/appcast.xml")));
    EXPECT_EQ(configuration->historyURL, QUrl(QStringLiteral("https://updates.quillmote.app/history.json?channel=all")));
    QByteArray key;
    for (char b = 0; b < 32; ++b)
        key.append(b);
    EXPECT_EQ(configuration->publicKey, key);
}

TEST(UpdateConfiguration, AnyMissingOrBadValueGivesNone)
{
    const struct
    {
        const char *name;
        const char *key;
        Json value; // null: the key is removed
    } cases[] = {
        {"no feed", "QuillmoteUpdateFeedURL", nullptr},
        {"no history", "QuillmoteReleaseHistoryURL", nullptr},
        {"no key", "QuillmoteUpdatePublicKey", nullptr},
        {"empty feed (an unconfigured build)", "QuillmoteUpdateFeedURL", ""},
        {"empty key (an unconfigured build)", "QuillmoteUpdatePublicKey", ""},
        {"feed not a string", "QuillmoteUpdateFeedURL", 5},
        {"history over http", "QuillmoteReleaseHistoryURL", "http://updates.quillmote.app/history.json"},
        {"feed placeholder", "QuillmoteUpdateFeedURL", "https://REPLACE-ME.quillmote.app/appcast.xml"},
        {"key of 31 bytes", "QuillmoteUpdatePublicKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="},
        {"key of 33 bytes", "QuillmoteUpdatePublicKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"},
        {"key with a line break", "QuillmoteUpdatePublicKey", "AAECAwQFBgcICQoLDA0ODxAREhMU\nFRYXGBkaGxwdHh8="},
        {"key with a trailing line break", "QuillmoteUpdatePublicKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"},
        {"key not a string", "QuillmoteUpdatePublicKey", Json::array()},
        {"delivery disabled", "QuillmotePublicUpdatesAvailable", "NO"},
    };
    for (const auto &c : cases) {
        Json info = configuredInfo();
        if (c.value.is_null())
            info.erase(c.key);
        else
            info[c.key] = c.value;
        EXPECT_EQ(UpdateConfiguration::fromInfo(info), std::nullopt) << c.name;
    }
}

TEST(UpdateConfiguration, PublicURLRules)
{
    const struct
    {
        const char *text;
        bool accepted;
    } cases[] = {
        {"https://updates.quillmote.app/releases/history.json?channel=beta&x=1", true},
        {"https://updates.quillmote.app", true},
        {"https://127.0.0.1:8443/h.json", true},
        {"http://updates.quillmote.app/h.json", false},
        {"HTTPS://updates.quillmote.app/h.json", false},
        {"Https://updates.quillmote.app/h.json", false},
        {"ftp://updates.quillmote.app/h.json", false},
        {"https://user@updates.quillmote.app/h.json", false},
        {"https://user:secret@updates.quillmote.app/h.json", false},
        {"https://:secret@updates.quillmote.app/h.json", false},
        {"https:///h.json", false},
        {"https:h.json", false},
        {"https://updates.quillmote.app/REPLACE_ME.json", false},
        {"https://updates.quillmote.app/h.json?k=RePlAcE", false},
        {"https://updates.example/h.json", false},
        {"https://updates.example.org/h.json", true},
        {"https://example/h.json", true},
        {"", false},
        {"updates.quillmote.app/h.json", false},
        {"https://bad host/h.json", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UpdateConfiguration::publicURL(QString::fromLatin1(c.text)).has_value(), c.accepted) << c.text;
}

TEST(UpdateConfiguration, DeliveryDisabledValues)
{
    const struct
    {
        const char *name;
        Json value; // discarded: the key is missing
        bool disabled;
    } cases[] = {
        {"NO", "NO", true},         {"no", "no", false},       {"No", "No", false},
        {"YES", "YES", false},      {"empty", "", false},      {"false", false, true},
        {"true", true, false},      {"0", 0, true},            {"0.0", 0.0, true},
        {"1", 1, false},            {"-1", -1, false},         {"array", Json::array({"NO"}), false},
        {"object", Json::object(), false}, {"missing", Json::value_t::discarded, false},
    };
    for (const auto &c : cases) {
        Json info = configuredInfo();
        if (c.value.is_discarded())
            info.erase("QuillmotePublicUpdatesAvailable");
        else
            info["QuillmotePublicUpdatesAvailable"] = c.value;
        EXPECT_EQ(UpdateConfiguration::deliveryDisabled(info), c.disabled) << c.name;
        EXPECT_EQ(UpdateConfiguration::fromInfo(info).has_value(), !c.disabled) << c.name;
    }
}

TEST(UpdateConfiguration, ReadsInfoJsonOfABundleOnDisk)
{
    testsupport::TemporaryDirectory folder;
    const QString contents = folder.filePath(QStringLiteral("Quillmote.app/Contents"));
    ASSERT_TRUE(QDir().mkpath(contents));
    QFile info(contents + QStringLiteral("/Info.json"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(QByteArray::fromStdString(configuredInfo().dump(2)));
    info.close();
    const auto bundle = platform::Bundle::at(folder.filePath(QStringLiteral("Quillmote.app")));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(UpdateConfiguration::fromBundle(*bundle), UpdateConfiguration::fromInfo(configuredInfo()));
    EXPECT_FALSE(UpdateConfiguration::deliveryDisabled(*bundle));
}

// The Info.json that this build wrote: the four keys from the CMake cache,
// which a plain configure leaves empty, so the build is unconfigured.
TEST(UpdateConfiguration, TheBuiltBundleCarriesTheKeys)
{
    const auto bundle = platform::Bundle::at(testsupport::buildDirectory() + QStringLiteral("/Quillmote.app"));
    ASSERT_TRUE(bundle);
    for (const char *key : {UpdateConfiguration::feedURLKey, UpdateConfiguration::publicKeyKey,
                            UpdateConfiguration::historyURLKey, UpdateConfiguration::publicUpdatesKey})
        EXPECT_TRUE(bundle->infoString(key)) << key;
    const auto available = bundle->infoString(UpdateConfiguration::publicUpdatesKey);
    EXPECT_TRUE(available == QStringLiteral("YES") || available == QStringLiteral("NO"));
    EXPECT_EQ(UpdateConfiguration::deliveryDisabled(*bundle), available == QStringLiteral("NO"));
}

} // namespace
} // namespace updates
