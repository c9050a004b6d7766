// The feedback configuration and system context, over their inputs and over
// temporary bundles.
#include "app/feedback/FeedbackConfiguration.h"
#include "app/feedback/FeedbackSystemContext.h"

#include "app/analytics/UsageEnvelope.h"

#include "tests/support/TemporaryDirectory.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>

namespace feedback {
namespace {

using Build = FeedbackConfiguration::Build;

QByteArray insights(const char *environment, const char *channel, const char *endpoint)
{
    nlohmann::json object = {{"analyticsEndpoint", "https://insights.quillmote.example/v1/events"}};
    if (environment)
        object["analyticsEnvironment"] = environment;
    if (channel)
        object["releaseChannel"] = channel;
    if (endpoint)
        object["feedbackEndpoint"] = endpoint;
    return QByteArray::fromStdString(object.dump());
}

std::optional<QUrl> url(const char *text)
{
    return QUrl(QString::fromUtf8(text));
}

TEST(FeedbackConfigurationResolve, EndpointAndChannelByBuildKind)
{
    const char *production = "https://feedback.quillmote.example/v1/feedback";
    const struct
    {
        const char *name;
        Build build;
        std::optional<QByteArray> data;
        const char *override;
        std::optional<QUrl> endpoint;
        const char *channel;
    } cases[] = {
        {"release, production, beta on port 8443", Build::release,
         insights("production", "beta", "https://feedback.quillmote.example:8443/v1/feedback"), nullptr,
         url("https://feedback.quillmote.example:8443/v1/feedback"), "beta"},
        {"release, production, stable", Build::release, insights("production", "stable", production), nullptr,
         url(production), "stable"},
        {"release, production, another channel", Build::release, insights("production", "nightly", production),
         nullptr, std::nullopt, "stable"},
        {"release, production, no channel", Build::release, insights("production", nullptr, production), nullptr,
         std::nullopt, "stable"},
        {"release, test, override ignored", Build::release, insights("test", "stable", production),
         "http://localhost/v1/feedback", std::nullopt, "stable"},
        {"release, environment in capitals", Build::release, insights("Production", "beta", production), nullptr,
         std::nullopt, "beta"},
        {"release, no data", Build::release, std::nullopt, nullptr, std::nullopt, "stable"},
        {"release, not JSON", Build::release, QByteArray("{\"feedbackEndpoint\":"), nullptr, std::nullopt, "stable"},
        {"release, not an object", Build::release, QByteArray("[]"), nullptr, std::nullopt, "stable"},
        {"release, endpoint not text", Build::release, QByteArray(R"({"analyticsEnvironment":"production",
           "releaseChannel":"stable","feedbackEndpoint":["https://feedback.quillmote.example/v1/feedback"]})"),
         nullptr, std::nullopt, "stable"},
        {"testing, test", Build::testing, insights("test", "beta", production), nullptr, url(production), "test"},
        {"testing, production", Build::testing, insights("production", "beta", production), nullptr, std::nullopt,
         "test"},
        {"testing, test, http to localhost", Build::testing, insights("test", "beta", "http://localhost/v1/feedback"),
         nullptr, std::nullopt, "test"},
        {"testing, override ignored", Build::testing, insights("test", "beta", production),
         "http://127.0.0.1:8080/v1/feedback", url(production), "test"},
        {"development, test, http to localhost", Build::development,
         insights("test", "beta", "http://localhost:8080/v1/feedback"), nullptr,
         url("http://localhost:8080/v1/feedback"), "test"},
        {"development, production, no override", Build::development, insights("production", "beta", production),
         nullptr, std::nullopt, "test"},
        {"development, override http to localhost", Build::development, insights("production", "beta", production),
         "http://localhost:9000/v1/feedback", url("http://localhost:9000/v1/feedback"), "test"},
        {"development, override http to 127.0.0.1", Build::development, std::nullopt,
         "http://127.0.0.1:9000/v1/feedback", url("http://127.0.0.1:9000/v1/feedback"), "test"},
        {"development, override http elsewhere", Build::development, insights("test", "beta", production),
         "http://feedback.example/v1/feedback", std::nullopt, "test"},
        {"development, override names production", Build::development, insights("production", "beta", production),
         "https://FEEDBACK.Quillmote.example:443/v1/feedback", std::nullopt, "test"},
        {"development, override names production's host on another port", Build::development,
         insights("production", "beta", production), "https://feedback.quillmote.example:8443/v1/feedback",
         url("https://feedback.quillmote.example:8443/v1/feedback"), "test"},
        {"development, override names the test endpoint", Build::development, insights("test", "beta", production),
         production, url(production), "test"},
        {"development, empty override", Build::development, insights("test", "beta", production), "", url(production),
         "test"},
    };
    const std::optional<QString> privacy = QStringLiteral("https://quillmote.example/privacy");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> environment;
        if (c.override)
            environment["QUILLMOTE_FEEDBACK_ENDPOINT"] = c.override;
        const auto configuration = FeedbackConfiguration::resolve(c.data, environment, c.build, privacy);
        EXPECT_EQ(configuration.endpoint, c.endpoint);
        EXPECT_EQ(configuration.releaseChannel, QLatin1String(c.channel));
    }
}

TEST(FeedbackConfigurationEndpoint, OnlyTheFeedbackPathOverHttps)
{
    const struct
    {
        const char *text;
        bool plain;  // accepted when loopback http is not allowed
        bool local;  // accepted when it is
    } cases[] = {
        {"https://feedback.quillmote.example/v1/feedback", true, true},
        {"https://feedback.quillmote.example:8443/v1/feedback", true, true},
        {"https://127.0.0.1/v1/feedback", true, true},
        {"http://localhost/v1/feedback", false, true},
        {"http://LOCALHOST:8080/v1/feedback", false, true},
        {"http://127.0.0.1:8080/v1/feedback", false, true},
        {"http://[::1]/v1/feedback", false, false},
        {"http://feedback.quillmote.example/v1/feedback", false, false},
        {"HTTPS://feedback.quillmote.example/v1/feedback", false, false},
        {"Https://feedback.quillmote.example/v1/feedback", false, false},
        {"HTTP://localhost/v1/feedback", false, false},
        {"https://feedback.quillmote.example/v1/feedback/", false, false},
        {"https://feedback.quillmote.example/V1/FEEDBACK", false, false},
        {"https://feedback.quillmote.example/v1/feedback?x=1", false, false},
        {"https://feedback.quillmote.example/v1/feedback?", false, false},
        {"https://feedback.quillmote.example/v1/feedback#top", false, false},
        {"https://user@feedback.quillmote.example/v1/feedback", false, false},
        {"https://user:secret@feedback.quillmote.example/v1/feedback", false, false},
        {"https:///v1/feedback", false, false},
        {"https://feedback.quillmote.example", false, false},
        {"ftp://feedback.quillmote.example/v1/feedback", false, false},
        {" https://feedback.quillmote.example/v1/feedback", false, false},
        {"", false, false},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(FeedbackConfiguration::validatedEndpoint(text, false).has_value(), c.plain) << c.text;
        EXPECT_EQ(FeedbackConfiguration::validatedEndpoint(text, true).has_value(), c.local) << c.text;
    }
}

TEST(FeedbackConfigurationPrivacy, AnHttpsPageOrTheBuiltInOne)
{
    EXPECT_EQ(FeedbackConfiguration::builtInPrivacyURL().scheme(), QLatin1String("https"));
    EXPECT_EQ(FeedbackConfiguration::builtInPrivacyURL().path(), QLatin1String("/privacy"));
    const struct
    {
        std::optional<QString> privacy;
        bool used;
    } cases[] = {
        {QStringLiteral("https://help.quillmote.example/legal/privacy?lang=en"), true},
        {QStringLiteral("http://quillmote.example/privacy"), false},
        {QStringLiteral("HTTPS://quillmote.example/privacy"), false},
        {QStringLiteral("https://someone@quillmote.example/privacy"), false},
        {QStringLiteral("https://:pw@quillmote.example/privacy"), false},
        {QStringLiteral("https:///privacy"), false},
        {QStringLiteral("not a url at all"), false},
        {std::nullopt, false},
    };
    for (const auto &c : cases) {
        const auto configuration = FeedbackConfiguration::resolve(std::nullopt, {}, Build::release, c.privacy);
        EXPECT_EQ(configuration.privacyURL,
                  c.used ? QUrl(*c.privacy) : FeedbackConfiguration::builtInPrivacyURL())
            << (c.privacy ? c.privacy->toStdString() : "absent");
    }
}

// A bundle in a temporary folder with the given information keys and resources.
class TemporaryBundle
{
public:
    TemporaryBundle(const nlohmann::json &info, const std::map<QString, QByteArray> &resources)
    {
        const QString contents = m_folder.path() + QStringLiteral("/Quillmote.app/Contents");
        QDir().mkpath(contents + QStringLiteral("/Resources"));
        write(contents + QStringLiteral("/Info.json"), QByteArray::fromStdString(info.dump()));
        for (const auto &[name, bytes] : resources)
            write(contents + QStringLiteral("/Resources/") + name, bytes);
        m_bundle = platform::Bundle::at(m_folder.path() + QStringLiteral("/Quillmote.app"));
    }
    const std::optional<platform::Bundle> &bundle() const { return m_bundle; }

private:
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    testsupport::TemporaryDirectory m_folder;
    std::optional<platform::Bundle> m_bundle;
};

TEST(FeedbackConfigurationLoad, ReadsTheBundleAndTheOverride)
{
    const QByteArray settings = insights("test", "beta", "https://feedback.quillmote.example/v1/feedback");
    const QString privacy = QStringLiteral("https://quillmote.example/legal/privacy");
    TemporaryBundle bundle({}, {{QStringLiteral("InsightsConfiguration.json"), settings},
                                {QStringLiteral("BridgeConfiguration.json"),
                                 QByteArray::fromStdString(nlohmann::json{{"hostName", "x"},
                                                                          {"privacyURL", privacy.toStdString()}}
                                                               .dump())}});
    ASSERT_TRUE(bundle.bundle());
    const Build build = FeedbackConfiguration::thisBuild();
    qunsetenv("QUILLMOTE_FEEDBACK_ENDPOINT");
    const auto loaded = FeedbackConfiguration::load(bundle.bundle());
    EXPECT_EQ(loaded, FeedbackConfiguration::resolve(settings, {}, build, privacy));
    EXPECT_EQ(loaded.privacyURL, QUrl(privacy));

    // Only a development build takes the override; resolve() shows what it does with it.
    const char *override = "http://127.0.0.1:9/v1/feedback";
    qputenv("QUILLMOTE_FEEDBACK_ENDPOINT", override);
    EXPECT_EQ(FeedbackConfiguration::load(bundle.bundle()),
              FeedbackConfiguration::resolve(settings, {{"QUILLMOTE_FEEDBACK_ENDPOINT", override}}, build, privacy));
    qunsetenv("QUILLMOTE_FEEDBACK_ENDPOINT");

    // Missing or broken resources and no bundle at all.
    const FeedbackConfiguration bare = FeedbackConfiguration::resolve(std::nullopt, {}, build, std::nullopt);
    EXPECT_EQ(bare.endpoint, std::nullopt);
    EXPECT_EQ(bare.privacyURL, FeedbackConfiguration::builtInPrivacyURL());
    TemporaryBundle empty({}, {});
    EXPECT_EQ(FeedbackConfiguration::load(empty.bundle()), bare);
    TemporaryBundle broken({}, {{QStringLiteral("InsightsConfiguration.json"), "{"},
                                {QStringLiteral("BridgeConfiguration.json"), R"({"privacyURL":7})"}});
    EXPECT_EQ(FeedbackConfiguration::load(broken.bundle()), bare);
    EXPECT_EQ(FeedbackConfiguration::load(std::nullopt), bare);
}

TEST(FeedbackSystemContextTest, ContextFromTheBundleAndTheSystem)
{
    TemporaryBundle bundle({{"CFBundleShortVersionString", "1.4.0-beta.2"}, {"CFBundleVersion", 42}}, {});
    FeedbackConfiguration configuration;
    configuration.releaseChannel = QStringLiteral("beta");
    const FeedbackContext context = FeedbackSystemContext::context(configuration, bundle.bundle());
    EXPECT_EQ(context.appVersion, QLatin1String("1.4.0-beta.2"));
    EXPECT_EQ(context.appBuild, QLatin1String("0")); // a number, not text
    EXPECT_EQ(context.releaseChannel, QLatin1String("beta"));
    EXPECT_THAT(context.macOSVersion.toStdString(), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
    EXPECT_EQ(FeedbackSystemContext::context(configuration, std::nullopt).appVersion, QLatin1String("0"));

    // The same machine facts as usage analytics reports, and no model.
    const auto usage = analytics::UsageContext::current(std::nullopt);
    EXPECT_EQ(context.macOSVersion.toStdString(), usage.osVersion);
    const FeedbackDiagnostics diagnostics = FeedbackSystemContext::diagnostics();
    EXPECT_EQ(diagnostics.hardwareModel, std::nullopt);
    EXPECT_EQ(diagnostics.cpuArchitecture.toStdString(), usage.architecture);
    EXPECT_EQ(diagnostics.locale ? std::optional(diagnostics.locale->toStdString()) : std::nullopt, usage.locale);
}

TEST(FeedbackSystemContextTest, VersionFields)
{
    const struct
    {
        std::optional<QString> text;
        const char *field;
    } cases[] = {
        {QStringLiteral("2.10.3"), "2.10.3"},
        {QStringLiteral("1.0+build_7-rc"), "1.0+build_7-rc"},
        {QString(32, u'9'), "99999999999999999999999999999999"},
        {QString(33, u'9'), "0"},
        {QStringLiteral("1.0 beta"), "0"},
        {QStringLiteral("1.0é"), "0"},
        {QString(), "0"},
        {std::nullopt, "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FeedbackSystemContext::versionField(c.text), QLatin1String(c.field))
            << (c.text ? c.text->toStdString() : "absent");
}

TEST(FeedbackSystemContextTest, LanguageTags)
{
    const struct
    {
        std::optional<QString> text;
        std::optional<const char *> tag;
    } cases[] = {
        {QStringLiteral("en_US"), "en-US"},
        {QStringLiteral("zh-hans-cn"), "zh-Hans-CN"},
        {QStringLiteral("es-419"), "es-419"},
        {QStringLiteral("de_DE@euro"), "de-DE"},
        {QStringLiteral("@calendar=x"), std::nullopt},
        {QStringLiteral("@fr_CA"), "fr-CA"},
        {QStringLiteral("en-US-POSIX"), "en-US"},
        {QStringLiteral("english"), std::nullopt},
        {QStringLiteral("sr-Latn"), "sr-Latn"},
        {QStringLiteral("de-1996"), "de"},
        {QStringLiteral("en__GB"), "en-GB"},
        {QStringLiteral("pt_BR.UTF-8"), "pt-BR"},
        {QStringLiteral("EN"), "en"},
        {QStringLiteral("e1"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("en-") + QString(254, u'x'), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto tag = FeedbackSystemContext::normalizedLanguage(c.text);
        EXPECT_EQ(tag, c.tag ? std::optional(QString::fromLatin1(*c.tag)) : std::nullopt)
            << (c.text ? c.text->toStdString() : "absent");
    }
}

} // namespace
} // namespace feedback
