// GCC 12 at -O1 takes the callback gate's outcome variant for possibly
// uninitialised where the gate assigns it; it is not. (Compiled on its own,
// outside the unity batch, so that this reaches the gate's header.)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "safari-extension/SafariVisibleAreaScreenshot.h"

#include "safari-extension/SafariCallbackGate.h"
#include "safari-extension/SafariPageChannel.h"
#include "safari-extension/SafariScreenshot.h"

#include "bridge/CaptureError.h"

#include <QImage>

#include <exception>
#include <functional>
#include <utility>

namespace safariextension {

namespace {

using bridge::CaptureError;
using bridge::ChromeCaptureError;

void visibleAreaThrowIfStopped(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw SafariCancelled();
}

// That the second discovery still shows the first one's video, viewport and
// address; navigated otherwise.
void visibleAreaCheckUnmoved(const std::vector<SafariScriptReply> &replies, const SafariScreenshotInput &input,
                             const SafariGeometry &first)
{
    const auto again = SafariSelection::choose(replies, input.selection.document);
    if (!again || !again->video.geometry || !again->video.geometry->matches(first))
        throw CaptureError(ChromeCaptureError::navigated);
    const SafariScriptReply *top = nullptr;
    for (const auto &reply : replies)
        if (reply.top.value_or(false)) {
            top = &reply;
            break;
        }
    if (!top || !top->discovery)
        throw CaptureError(ChromeCaptureError::navigated);
    if (!(top->discovery->viewport == input.firstViewport))
        throw CaptureError(ChromeCaptureError::navigated);
    if (!top->discovery->url || *top->discovery->url != input.firstURL)
        throw CaptureError(ChromeCaptureError::navigated);
}

// Everything up to and including the crop; the caller discards the offer.
QCoro::Task<bridge::ChromeFrame> visibleAreaSteps(SafariCaptureHost &host, const SafariScreenshotInput &input,
                                                  std::stop_token stop)
{
    if (!host.screenshotAllowed())
        throw CaptureError(ChromeCaptureError::screenshotPermission);
    if (!input.selection.video.geometry)
        throw CaptureError(ChromeCaptureError::screenshotVisibility);
    const SafariGeometry first = *input.selection.video.geometry;

    co_await host.validate(input.target, true, stop);

    const platform::safari::Page page = input.target.page;
    SafariAPI::Starter<QImage> shoot = [page](std::function<void(std::optional<QImage>)> done) {
        page.getScreenshotOfVisibleArea(std::move(done));
    };
    const std::optional<QImage> image =
        co_await SafariAPI::value<QImage>(SafariVisibleAreaScreenshot::screenshotTimeout, shoot, stop, host.clock());
    // No image at all; an image without pixels fails in the crop.
    if (!image)
        throw CaptureError(ChromeCaptureError::screenshotBlocked);

    co_await host.validate(input.target, true, stop);

    std::optional<std::string> handle = input.offer.handle;
    const std::vector<SafariScriptReply> replies =
        co_await host.channel().discover(input.target.page, input.captureID, handle, stop);
    visibleAreaCheckUnmoved(replies, input, first);

    visibleAreaThrowIfStopped(stop);
    // The rectangle measured before the image was taken; the second
    // discovery only proved that it still holds.
    bridge::ChromeFrame frame = SafariScreenshot::crop(*image, first, input.firstViewport);
    co_return frame;
}

} // namespace

QCoro::Task<bridge::ChromeFrame> SafariVisibleAreaScreenshot::take(SafariCaptureHost &host,
                                                                   SafariScreenshotInput input, std::stop_token stop)
{
    std::exception_ptr failure;
    try {
        bridge::ChromeFrame frame = co_await visibleAreaSteps(host, input, stop);
        // The offer is used up once its image is cut.
        host.discardFallback();
        co_return frame;
    } catch (...) {
        failure = std::current_exception();
    }
    host.discardFallback();
    std::rethrow_exception(failure);
}

std::shared_ptr<SafariScreenshotStage> makeSafariScreenshotStage()
{
    return std::make_shared<SafariVisibleAreaScreenshot>();
}

} // namespace safariextension
