#pragma once

// Opens the application's listening socket: creates the bridge folder (0700,
// checked with lstat), replaces a stale socket left by a crashed run, and binds
// "capture.sock" with mode 0600. Nothing here reads from a peer.

#include "app/capture/CaptureBridgeStatus.h"

#include <QString>

#include <variant>

namespace capture {

struct OpenedListener
{
    int fd = -1; // non-blocking, close-on-exec; the caller owns it
    QString socketPath;
};

struct ListenerFailure
{
    ChromeConnectionIssue issue = ChromeConnectionIssue::installation;
};

// `directory` is the bridge folder; its parent must exist.
std::variant<OpenedListener, ListenerFailure> openListener(const QString &directory);

} // namespace capture
