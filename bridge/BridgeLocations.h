#pragma once

#include "bridge/BridgeConfiguration.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace platform {
class Bundle;
}

namespace bridge {

// The bundle's bridge configuration as the application reads it at start-up:
// nothing when the bundle is absent or lacks the resource, when the file
// cannot be read and when it does not decode. Reports nothing.
std::optional<BridgeConfiguration> readBundledConfiguration(const platform::Bundle *bundle);

// The places the application derives once from its bridge configuration; all
// absent without one.
struct BridgeLocations
{
    // The extension's page in Chrome's store.
    std::optional<QUrl> extensionStoreURL{};
    // The public download page, as publicURL() lets it be shown.
    std::optional<QUrl> extensionDownloadURL{};
    // The socket folder of a development build: only for a host name ending in
    // ".dev", and only when directory() answers.
    std::optional<QString> developmentBridgeDirectory{};

    static BridgeLocations derive(const std::optional<BridgeConfiguration> &configuration);

    bool operator==(const BridgeLocations &) const = default;
};

} // namespace bridge
