#pragma once

// The bridge's state as the coordinator and the settings see it.

#include <optional>
#include <string>
#include <vector>

namespace capture {

// A greeted browser-extension profile.
struct ChromeProfile
{
    std::string id;      // the extension profile's UUID text
    std::string name;    // 1 to 60 characters
    std::string browser; // "chrome" or "safari"

    bool operator==(const ChromeProfile &) const = default;
};

// Why the bridge's listener is not running.
enum class ChromeConnectionIssue {
    anotherInstance,
    folderAccess,
    installation,
};

struct CaptureBridgeStatus
{
    std::string state{}; // "Ready", "Not Connected" or "Setup Required"
    std::optional<std::string> detail{};
    std::vector<ChromeProfile> profiles{};
    std::string selectedProfileID{};
    std::optional<ChromeConnectionIssue> setupIssue{};
    bool chromeConnected = false;
    bool safariConnected = false;
    bool captureHandlerReady = false;

    bool operator==(const CaptureBridgeStatus &) const = default;
};

} // namespace capture
