#pragma once

// The General settings page without its widgets: the launch-at-login row as
// the login item's status shows it, and the privacy policy link the bundle's
// bridge configuration gives.

#include "app/preferences/LoginItemService.h"
#include "bridge/BridgeConfiguration.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace platform {
class Bundle;
}

namespace settings {

struct GeneralLoginRow
{
    // On while the item is enabled or waits for the user's approval.
    bool on = false;
    // The service's detail: the last error, else a sentence for the status.
    std::optional<QString> subtitle;
    // "Open Login Items Settings" under the switch.
    bool showsApprovalButton = false;

    bool operator==(const GeneralLoginRow &) const = default;
};

GeneralLoginRow generalLoginRow(preferences::LoginItemStatus status, const std::optional<QString> &detail);
GeneralLoginRow generalLoginRow(const preferences::LoginItemService &login);

// The bundle's "BridgeConfiguration.json"; nothing when it is missing, cannot
// be read or does not decode.
std::optional<bridge::BridgeConfiguration> readBridgeConfiguration(const platform::Bundle &bundle);

// A link the settings pages may hand to the desktop: a valid https URL with a
// host and without user information.
bool isOpenableWebLink(const QUrl &url);

// The configuration's public privacy policy link, when it has one.
std::optional<QUrl> generalPrivacyURL(const std::optional<bridge::BridgeConfiguration> &configuration);

} // namespace settings
