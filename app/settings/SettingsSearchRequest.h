#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace settings {

// One request of the settings search to reveal the row whose search target
// identifier is targetID. Every activation makes a new id, so choosing the
// same result twice gives two unequal requests and the reveal runs again.
struct SettingsSearchRequest
{
    QUuid id;
    QString targetID;
    // Announced when the row is revealed.
    QString title;
    // Shown above the page while the request is current; present only when
    // the chosen setting is unavailable and a neighbouring row stands in.
    std::optional<QString> guidance;

    bool operator==(const SettingsSearchRequest &) const = default;
};

} // namespace settings
