#pragma once

// QuillmoteNativeHost's start-up checks, its stdin reader and its connection
// loop. Chrome starts the host with the calling extension's origin as
// argument 1 and speaks length-prefixed JSON on stdin and stdout.

#include "bridge/BridgeConnection.h"
#include "bridge/FrameReader.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nativehost {

class NativeRelay;

// Exit statuses of the host.
enum ExitStatus : int {
    exitStopped = 0,
    exitUnreadable = 1,
    exitWrongCaller = 2,
    exitIncompatible = 3,
};

// Standard base64 with padding (the bridge's strict decoder).
using bridge::decodeStrictBase64;

// Whether a configured Chrome extension identifier is well formed: 32 letters "a" to "p".
bool isExtensionIdentifier(std::string_view text);

// Reads the browser's messages from `input` until the relay stops: converts
// each "frame"'s base64 text into its payload and hands every message to
// forward(). End of input, a read error, another protocol version, another
// profile or a bad frame stops the relay.
void readBrowserMessages(int input, const std::string &profileID, NativeRelay &relay);

// Keeps a connection to the application while the relay runs: connects,
// attaches, relays the application's messages to the browser, and retries
// after `retry` when the application is unreachable or goes away.
using Connector = std::function<std::shared_ptr<bridge::BridgeConnection>()>;
void runConnectionLoop(NativeRelay &relay, const Connector &connect,
                       std::chrono::milliseconds retry = std::chrono::seconds(1));

// The whole program; returns the exit status.
int runHost(int argc, char **argv);

} // namespace nativehost
