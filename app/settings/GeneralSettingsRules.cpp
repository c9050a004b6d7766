/*
 * Reduces the login item's status and the bundle's configuration to plain values the page can
 * show. The privacy link passes two gates, a readable configuration and an openable URL, and
 * failing either yields nothing.
 */
#include "app/settings/GeneralSettingsRules.h"

#include "platform/Bundle.h"

namespace settings {

GeneralLoginRow generalLoginRow(preferences::LoginItemStatus status, const std::optional<QString> &detail)
{
    using preferences::LoginItemStatus;
    GeneralLoginRow row;
    row.on = status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval;
    row.subtitle = detail;
    row.showsApprovalButton = status == LoginItemStatus::requiresApproval;
    return row;
}

GeneralLoginRow generalLoginRow(const preferences::LoginItemService &login)
{
    return generalLoginRow(login.status(), login.detail());
}

std::optional<bridge::BridgeConfiguration> readBridgeConfiguration(const platform::Bundle &bundle)
{
    try {
        return bridge::BridgeConfiguration::load(bundle);
    } catch (...) {
        return std::nullopt;
    }
}

bool isOpenableWebLink(const QUrl &url)
{
    // QUrl keeps the scheme in lower case, so one exact comparison is enough. The host test is
    // separate because a URL can be valid with an empty host.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && url.userInfo().isEmpty();
}

std::optional<QUrl> generalPrivacyURL(const std::optional<bridge::BridgeConfiguration> &configuration)
{
    if (!configuration)
        return std::nullopt;
    auto url = configuration->publicURL(configuration->privacyURL);
    if (!url || !isOpenableWebLink(*url))
        return std::nullopt;
    return url;
}

} // namespace settings
