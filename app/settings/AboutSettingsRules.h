#pragma once

// The About settings page without its widgets: the version line, the text its
// Copy button puts on the clipboard and the public resource links.

#include "bridge/BridgeConfiguration.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace platform {
class Bundle;
}

namespace settings {

// "<short version> (Build <build>)" from the bundle's information keys; each
// missing or non-text value reads "—". No bundle: both read "—".
QString aboutVersionText(const platform::Bundle *bundle);
// What Copy puts on the clipboard: "Quillmote " and the version line.
QString aboutCopiedText(const QString &versionText);

struct AboutResourceLink
{
    QString title;
    QString searchTarget;
    // Nothing: the row reads "Not available in this build".
    std::optional<QUrl> url;

    bool operator==(const AboutResourceLink &) const = default;
};

// "Help & Support", "Privacy" and "Downloads", in that order.
QList<AboutResourceLink> aboutResourceLinks(const std::optional<bridge::BridgeConfiguration> &configuration);
// The Resources footer shows while the support link is unavailable.
bool aboutShowsResourcesFooter(const std::optional<bridge::BridgeConfiguration> &configuration);

} // namespace settings
