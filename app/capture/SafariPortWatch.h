#pragma once

// Ties the coordinator to a Safari port that announces its changes (the
// browser simulator's): Safari's availability is the port's own answer, and
// its news reach the connection state without a workspace event.

#include "app/capture/SafariConnection.h"

#include <functional>
#include <memory>
#include <optional>

namespace capture {

class CaptureCoordinator;

// Installed and running as the port says; supported when the version the port
// names passes the same version rule as the system's Safari; configured as
// `configured` says.
std::function<std::optional<SafariConnection::Availability>()>
safariPortAvailability(platform::safari::SafariPort &port, std::function<bool()> configured);

// Follows the port's changes on the main thread: the coordinator's Safari
// connection reports each as a possible change of availability; Safari
// ceasing to run ends its connection as a quit does; any news rechecks access
// once the coordinator has started. Lasts as long as the returned handle and the
// coordinator both live.
std::shared_ptr<void> followSafariPort(platform::safari::SafariPort &port, CaptureCoordinator &coordinator);

} // namespace capture
