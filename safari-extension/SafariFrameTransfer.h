#pragma once

// The last stage of a Safari capture: the frame record, its PNG still base64
// text, goes to the application, either whole (one "frame" message with the
// PNG as raw payload, then "end") when the request offers "capture-whole-v1",
// or in pieces ("begin", "chunk"…, "end") over one connection. Before the
// frame leaves, the page must still show what the frame was taken from (the
// location check). Main thread only.

#include "safari-extension/SafariCaptureHost.h"
#include "safari-extension/SafariRecords.h"
#include "safari-extension/SafariSelection.h"

#include "bridge/BridgeMessage.h"
#include "bridge/ChromeFrame.h"
#include "platform/Clock.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace safariextension {

// What the capture hands over with the frame.
struct SafariTransferInput
{
    std::string captureID;
    bridge::BridgeMessage request; // for its "capabilities"
    SafariTarget target;
    SafariScriptReply topReply;
    SafariDiscovery topDiscovery; // its "url" is present
    SafariSelection selection;
    bool screenshot = false;
    platform::Clock::BootTime deadline{};
    platform::Clock::BootTime captureStart{};
    platform::Clock::BootTime extractionStart{};
    int encodeMs = -1; // the script's encoding time, -1 when unknown
};

// The frame record as it is sent: no png, the page's metadata (title cut to
// 2,048 grapheme clusters) and the capture method.
bridge::ChromeFrame safariOutgoingFrame(const bridge::ChromeFrame &frame, const SafariTransferInput &input);

// Makes the "frame" or "begin" message fit the writer's 262,144-byte JSON
// limit once addressed: first without the favicon, then with the title cut
// at grapheme boundaries (absent when nothing of it fits). `fits` measures a
// candidate message as it would be written.
void safariFitFrameMessage(bridge::BridgeMessage &message, const std::function<bool(const bridge::BridgeMessage &)> &fits);

// "begin", the chunks of at most BridgeWire::chunkSize bytes of `text`, "end".
std::vector<bridge::BridgeMessage> safariChunkedMessages(const std::string &captureID, bridge::ChromeFrame frame,
                                                         std::optional<std::int64_t> browserMajor,
                                                         const std::string &text);

// Sends the frame; throws bridge::CaptureError, SafariCancelled or
// SafariTransportCancelled. Moves `diagnostics` to "transfer" once the PNG
// text has passed its checks, and writes the "Capture sent" timing line.
QCoro::Task<void> transferSafariFrame(SafariCaptureHost &host, SafariCaptureDiagnostics &diagnostics,
                                      SafariTransferInput input, bridge::ChromeFrame frame, std::stop_token stop);

} // namespace safariextension
