#pragma once

// One Safari capture inside the extension: from the application's "capture"
// request through target, discovery, choice of video and extraction (or the
// screenshot stage for a request naming a live offer) to the frame at the
// application, or to exactly one "error" message. Main thread only.

#include "bridge/BridgeMessage.h"
#include "safari-extension/SafariCaptureHost.h"

#include <qcoro/qcorotask.h>

#include <stop_token>
#include <string>

namespace safariextension {

// Runs the capture `id` of `request`. `capture` is the stop source of the
// capture's task: "cancelCapture" and the 14 s watchdog stop it. Never throws;
// ends by telling the host captureEnded(id).
QCoro::Task<void> runSafariCapture(SafariCaptureHost &host, SafariScreenshotStage &screenshots,
                                   bridge::BridgeMessage request, std::string id, std::stop_source capture);

} // namespace safariextension
