/*
 * Checks the rules behind the About and General settings pages: the version text, the web links on
 * offer and the launch-at-login row. The version and link tests build a bundle in a temporary
 * directory from each case's data, so reading and decoding are covered along with the rules. The
 * login test needs no bundle and compares whole rows by status and detail.
 */
#include "app/settings/AboutSettingsRules.h"
#include "app/settings/GeneralSettingsRules.h"
#include "app/settings/tests/SettingsTestBundle.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace {

using namespace settings;
using nlohmann::json;

TEST(AboutVersion, ShortVersionAndBuildWithDashesForWhatIsMissing)
{
    const QString dash(QChar(0x2014));
    // A value of the wrong JSON type counts as missing: the number 1.4 gives a dash, not "1.4".
    // Markup in a version comes through unescaped, so whoever shows the text must treat it as
    // plain.
    const struct
    {
        const char *name;
        json info;
        QString text;
    } cases[] = {
        {"both", {{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "812"}}, QStringLiteral("1.4 (Build 812)")},
        {"no build", {{"CFBundleShortVersionString", "1.4"}}, QStringLiteral("1.4 (Build ") + dash + QStringLiteral(")")},
        {"neither", json::object(), dash + QStringLiteral(" (Build ") + dash + QStringLiteral(")")},
        {"not texts", {{"CFBundleShortVersionString", 1.4}, {"CFBundleVersion", nullptr}},
         dash + QStringLiteral(" (Build ") + dash + QStringLiteral(")")},
        {"outside text as written", {{"CFBundleShortVersionString", "<b>x</b>&Y"}, {"CFBundleVersion", "7"}},
         QStringLiteral("<b>x</b>&Y (Build 7)")},
    };
    for (const auto &c : cases) {
        // A new directory for each case keeps one case's files out of the next. It is declared
        // before the bundle and so outlives it.
        testsupport::TemporaryDirectory dir;
        const platform::Bundle bundle = settingstest::makeBundle(dir.path(), c.info, std::nullopt);
        EXPECT_EQ(aboutVersionText(&bundle), c.text) << c.name;
    }
    // No bundle at all reads the same as a bundle with neither key.
    EXPECT_EQ(aboutVersionText(nullptr), dash + QStringLiteral(" (Build ") + dash + QStringLiteral(")"));
    EXPECT_EQ(aboutCopiedText(QStringLiteral("1.4 (Build 812)")), QStringLiteral("Quillmote 1.4 (Build 812)"));
}

// Which links the pages offer, read from a real bundle resource.
TEST(SettingsResourceLinks, OnlyPublicHttpsLinksOfAReleaseConfiguration)
{
    const json good = {{"supportURL", "https://quillmote.app/support"},
                       {"privacyURL", "https://quillmote.app/privacy"},
                       {"downloadURL", "https://quillmote.app/download"}};
    // Changes a copy of the good links, so the cases do not build on each other. Passing nullptr
    // stores a JSON null under the key.
    const auto with = [&](const char *key, json value) {
        json links = good;
        links[key] = std::move(value);
        return settingstest::bridgeConfigurationText(links);
    };
    // The three links stay valid here, so the development directory alone is what withholds them.
    json development = good;
    development["developmentDirectory"] = "/tmp/quillmote-dev";
    // A fault in the resource as a whole takes all three links away: with a required key missing,
    // even the well-formed privacy link is dropped. A fault in one link costs only that link, as
    // when an http support address leaves privacy and downloads on offer.
    const struct
    {
        const char *name;
        std::optional<QByteArray> resource;
        bool support, privacy, downloads;
    } cases[] = {
        {"all public", settingstest::bridgeConfigurationText(good), true, true, true},
        {"no resource", std::nullopt, false, false, false},
        {"not JSON", QByteArray("{\"hostName\":"), false, false, false},
        {"required key missing", QByteArray(R"({"hostName":"a","appGroup":"b","privacyURL":"https://q.app/p"})"),
         false, false, false},
        {"development directory", settingstest::bridgeConfigurationText(development), false, false, false},
        {"support missing", with("supportURL", nullptr), false, true, true},
        {"support http", with("supportURL", "http://quillmote.app/support"), false, true, true},
        {"privacy on .example", with("privacyURL", "https://privacy.example/policy"), true, false, true},
        {"privacy placeholder", with("privacyURL", "https://REPLACE-ME.quillmote.app/"), true, false, true},
        {"privacy a file", with("privacyURL", "file:///etc/passwd"), true, false, true},
        {"privacy javascript", with("privacyURL", "javascript:alert(1)"), true, false, true},
        {"downloads without host", with("downloadURL", "https:///download"), true, true, false},
        {"downloads with user information", with("downloadURL", "https://bank.app@evil.app/"), true, true, false},
        {"downloads not a URL", with("downloadURL", "not a link"), true, true, false},
    };
    for (const auto &c : cases) {
        testsupport::TemporaryDirectory dir;
        const platform::Bundle bundle = settingstest::makeBundle(dir.path(), json::object(), c.resource);
        const auto configuration = readBridgeConfiguration(bundle);
        const QList<AboutResourceLink> links = aboutResourceLinks(configuration);
        // The rows are there with or without a URL, in a fixed order. An assertion, because the
        // lines below index the list and would read past a shorter one.
        ASSERT_EQ(links.size(), 3);
        EXPECT_EQ(links[0].title, QStringLiteral("Help & Support"));
        EXPECT_EQ(links[1].searchTarget, QStringLiteral("about.privacy"));
        EXPECT_EQ(links[2].title, QStringLiteral("Downloads"));
        EXPECT_EQ(links[0].url.has_value(), c.support) << c.name;
        EXPECT_EQ(links[1].url.has_value(), c.privacy) << c.name;
        EXPECT_EQ(links[2].url.has_value(), c.downloads) << c.name;
        // The footer follows the support link alone.
        EXPECT_EQ(aboutShowsResourcesFooter(configuration), !c.support) << c.name;
        // General's privacy policy link is the same link as About's Privacy row.
        EXPECT_EQ(generalPrivacyURL(configuration), links[1].url) << c.name;
        for (const AboutResourceLink &link : links) {
            // Ties the two rules together: a link that a page offers must also pass the check made
            // for opening it.
            if (link.url) {
                EXPECT_TRUE(isOpenableWebLink(*link.url)) << c.name;
            }
        }
    }
}

TEST(SettingsResourceLinks, OnlyHttpsLinksWithAHostCanBeOpened)
{
    // A port, a query and a fragment are allowed, and the scheme's case does not matter, since
    // QUrl lowers it. User information rules a link out even on a host that is accepted otherwise.
    const struct
    {
        const char *url;
        bool openable;
    } cases[] = {
        {"https://quillmote.app/privacy", true},
        {"https://quillmote.app:8443/a?b=c#d", true},
        {"HTTPS://quillmote.app/", true},
        {"http://quillmote.app/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:help@quillmote.app", false},
        {"https:///nohost", false},
        {"https://user:pw@quillmote.app/", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isOpenableWebLink(QUrl(QString::fromUtf8(c.url))), c.openable) << c.url;
}

TEST(GeneralLoginRow, SwitchSubtitleAndApprovalButtonPerStatus)
{
    using preferences::LoginItemStatus;
    const std::optional<QString> error = QStringLiteral("Could not change launch at login: disk full");
    // The expected row holds the switch, the subtitle and the approval button in that order.
    // Waiting for approval shows the switch on and is the only case with the button. The subtitle
    // is the detail passed through, so notRegistered appears both without one and with an error.
    // The cast value 9 matches none of the named statuses and must read as off while keeping its
    // detail.
    const struct
    {
        LoginItemStatus status;
        std::optional<QString> detail;
        GeneralLoginRow row;
    } cases[] = {
        {LoginItemStatus::notRegistered, std::nullopt, {false, std::nullopt, false}},
        {LoginItemStatus::enabled, QStringLiteral("on"), {true, QStringLiteral("on"), false}},
        {LoginItemStatus::requiresApproval, QStringLiteral("allow"), {true, QStringLiteral("allow"), true}},
        {LoginItemStatus::notFound, QStringLiteral("install"), {false, QStringLiteral("install"), false}},
        {LoginItemStatus::notRegistered, error, {false, error, false}},
        {static_cast<LoginItemStatus>(9), QStringLiteral("?"), {false, QStringLiteral("?"), false}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(generalLoginRow(c.status, c.detail), c.row) << static_cast<int>(c.status);
}

} // namespace
