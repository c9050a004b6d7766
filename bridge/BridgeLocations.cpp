#include "bridge/BridgeLocations.h"

#include "platform/Bundle.h"

#include <exception>

namespace bridge {

std::optional<BridgeConfiguration> readBundledConfiguration(const platform::Bundle *bundle)
{
    if (!bundle)
        return std::nullopt;
    try {
        return BridgeConfiguration::load(*bundle);
    } catch (const std::exception &) {
        // Without a configuration the application runs without its browser bridge.
        return std::nullopt;
    }
}

BridgeLocations BridgeLocations::derive(const std::optional<BridgeConfiguration> &configuration)
{
    BridgeLocations locations;
    if (!configuration)
        return locations;
    locations.extensionStoreURL = configuration->extensionStoreURL();
    locations.extensionDownloadURL = configuration->publicURL(configuration->downloadURL);
    if (configuration->hostName.ends_with(".dev")) {
        try {
            locations.developmentBridgeDirectory = configuration->directory();
        } catch (const std::exception &) {
            // No folder for the socket: the development directory stays absent.
        }
    }
    return locations;
}

} // namespace bridge
