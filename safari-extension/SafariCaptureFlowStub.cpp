// Stand-ins for the capture flow and the screenshot stage, so that the
// controller links before they exist: every capture ends with one "error".

#include "safari-extension/SafariCaptureFlow.h"

#include "bridge/CaptureError.h"

namespace safariextension {
namespace {

class StubScreenshotStage final : public SafariScreenshotStage
{
public:
    QCoro::Task<bridge::ChromeFrame> take(SafariCaptureHost &, SafariScreenshotInput, std::stop_token) override
    {
        throw bridge::CaptureError(bridge::ChromeCaptureError::screenshotBlocked);
        co_return bridge::ChromeFrame{};
    }
};

} // namespace

QCoro::Task<void> runSafariCapture(SafariCaptureHost &host, SafariScreenshotStage &, bridge::BridgeMessage,
                                   std::string id, std::stop_source)
{
    bridge::BridgeMessage error;
    error.type = "error";
    error.id = id;
    error.error = std::string(bridge::toString(bridge::ChromeCaptureError::invalid));
    try {
        co_await host.send(std::move(error));
    } catch (...) {
    }
    host.captureEnded(id);
}

std::shared_ptr<SafariScreenshotStage> makeSafariScreenshotStage()
{
    return std::make_shared<StubScreenshotStage>();
}

} // namespace safariextension
