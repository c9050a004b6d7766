/*
 * Builds the About page's version line and resource links as plain values and keeps no state.
 * Links pass through one filter, aboutPublicLink, which needs a configuration, a URL that
 * configuration accepts, and a yes from isOpenableWebLink. The Resources footer asks that same
 * filter about the support link, so the footer and the "Help & Support" row cannot disagree.
 */
#include "app/settings/AboutSettingsRules.h"

#include "app/settings/GeneralSettingsRules.h"
#include "platform/Bundle.h"

namespace settings {
namespace {

std::optional<QUrl> aboutPublicLink(const std::optional<bridge::BridgeConfiguration> &configuration,
                                    const std::optional<std::string> &text)
{
    if (!configuration)
        return std::nullopt;
    auto url = configuration->publicURL(text);
    if (!url || !isOpenableWebLink(*url))
        return std::nullopt;
    return url;
}

} // namespace

QString aboutVersionText(const platform::Bundle *bundle)
{
    const QString dash(QChar(0x2014));
    // The fallback applies to each key on its own: version 1.2 with no build value reads "1.2
    // (Build —)".
    const auto value = [&](const char *key) {
        return bundle ? bundle->infoString(key).value_or(dash) : dash;
    };
    return value("CFBundleShortVersionString") + QStringLiteral(" (Build ") + value("CFBundleVersion")
        + QLatin1Char(')');
}

QString aboutCopiedText(const QString &versionText)
{
    return QStringLiteral("Quillmote ") + versionText;
}

QList<AboutResourceLink> aboutResourceLinks(const std::optional<bridge::BridgeConfiguration> &configuration)
{
    // Takes a pointer to member so that one lambda serves three fields. A refused link leaves its
    // row in the list with an empty url.
    const auto field = [&](std::optional<std::string> bridge::BridgeConfiguration::*member) {
        return configuration ? aboutPublicLink(configuration, (*configuration).*member) : std::nullopt;
    };
    return {
        {QStringLiteral("Help & Support"), QStringLiteral("about.support"),
         field(&bridge::BridgeConfiguration::supportURL)},
        {QStringLiteral("Privacy"), QStringLiteral("about.privacy"), field(&bridge::BridgeConfiguration::privacyURL)},
        {QStringLiteral("Downloads"), QStringLiteral("about.downloads"),
         field(&bridge::BridgeConfiguration::downloadURL)},
    };
}

bool aboutShowsResourcesFooter(const std::optional<bridge::BridgeConfiguration> &configuration)
{
    return !configuration || !aboutPublicLink(configuration, configuration->supportURL);
}

} // namespace settings
