#pragma once

// The page a capture or the popover works on, the remembered screenshot
// offer, and what one capture needs of the extension's controller. The
// controller (SafariCaptureController) implements SafariCaptureHost; the
// capture flow, the frame transfer and the screenshot stage see nothing else
// of it. Main thread only.

#include "bridge/BridgeMessage.h"
#include "bridge/ChromeFrame.h"
#include "platform/Clock.h"
#include "platform/safari/SafariServices.h"
#include "safari-extension/SafariNativeTransport.h"
#include "safari-extension/SafariRecords.h"
#include "safari-extension/SafariSelection.h"

#include <qcoro/qcorotask.h>

#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace safariextension {

class SafariPageChannel;

// The window, tab and page a capture or the popover works on.
struct SafariTarget
{
    platform::safari::Window window;
    platform::safari::Tab tab;
    platform::safari::Page page;
    int windowID = 0;      // position in the controller's window table
    int tabID = 0;         // position in its tab table
    QUrl url;              // the page's address when resolved
    int pageRevision = 0;  // the page's navigation counter when resolved
};

// The one remembered screenshot offer. It lapses 60 s after it was stored,
// measured on boot time so that a step of the wall clock neither stretches
// nor cuts it; it is never stored on disk.
struct SafariFallback
{
    static constexpr std::chrono::seconds lifetime{60};

    SafariTarget target;
    SafariSelection selected;
    std::string handle; // lower-case UUID text
    platform::Clock::BootTime expires{};

    bool live(platform::Clock::BootTime now) const { return expires > now; }
};

class SafariCaptureHost
{
public:
    virtual ~SafariCaptureHost() = default;

    virtual platform::Clock &clock() = 0;
    virtual SafariPageChannel &channel() = 0;
    // How the transfer's session reaches the application.
    virtual SafariNativeTransport::Environment transportEnvironment() const = 0;

    // Safari's active window (3 s limit); absent when there is none. Throws
    // bridge::CaptureError timedOut, or SafariCancelled when `stop` fires.
    virtual QCoro::Task<std::optional<platform::safari::Window>> activeWindow(std::stop_token stop) = 0;
    // The window's active tab and page; throws bridge::CaptureError
    // permission or timedOut, or SafariCancelled.
    virtual QCoro::Task<SafariTarget> target(platform::safari::Window window, std::stop_token stop) = 0;
    // Re-checks a target before work is committed; throws navigated,
    // screenshotVisibility (visible: its window is not the active one),
    // the errors of target(), or SafariCancelled.
    virtual QCoro::Task<void> validate(SafariTarget target, bool visible, std::stop_token stop) = 0;

    // Stamped with the envelope (addressed()) and delivered over a connection
    // of its own; a failure sets `connected` false unless a "status" came
    // meanwhile, and is rethrown.
    virtual QCoro::Task<void> send(bridge::BridgeMessage message) = 0;
    // The messages in order over one connection, each stamped, the same
    // connection-state rule as send().
    virtual QCoro::Task<void> stream(std::vector<bridge::BridgeMessage> messages,
                                     platform::Clock::BootTime deadline, std::stop_token stop) = 0;
    virtual bridge::BridgeMessage addressed(bridge::BridgeMessage message) const = 0;
    // The connection-state rule around an operation the host does not run
    // itself (the transfer's session): note the revision before, and report
    // the failure with the noted value.
    virtual int connectionRevision() const = 0;
    virtual void connectionFailed(int notedRevision) = 0;

    // Forgets the remembered offer: the page releases its held video and the
    // application hears "fallbackInvalidated".
    virtual void discardFallback() = 0;
    virtual std::optional<SafariFallback> &fallback() = 0;
    virtual bool screenshotAllowed() const = 0;

    virtual const std::vector<platform::safari::Window> &windows() const = 0;
    virtual std::optional<std::string> popupRequest() const = 0;
    virtual std::optional<SafariTarget> popupCaptureTarget() const = 0;
    virtual std::optional<std::string> activeRequest() const = 0;
    // The end of a capture: clears the active request and its task when the
    // active request is still `id`.
    virtual void captureEnded(const std::string &id) = 0;
};

// What the screenshot stage is handed when a capture names a live offer.
struct SafariScreenshotInput
{
    std::string captureID;
    SafariTarget target;
    SafariFallback offer;
    SafariSelection selection;     // chosen with the offer's held document
    SafariViewport firstViewport;  // of the top document's discovery
    std::string firstURL;          // that discovery's "url"
};

// The visible-area screenshot of a capture that completes an offer: the
// frame record (base64 PNG, width, height, "screenshot", "approximate",
// seconds) handed on to the transfer. Every failure discards the offer first
// and throws (bridge::CaptureError, or SafariCancelled / cancellation).
class SafariScreenshotStage
{
public:
    virtual ~SafariScreenshotStage() = default;
    virtual QCoro::Task<bridge::ChromeFrame> take(SafariCaptureHost &host, SafariScreenshotInput input,
                                                  std::stop_token stop) = 0;
};

// The extension's screenshot stage (the visible area through the browser).
std::shared_ptr<SafariScreenshotStage> makeSafariScreenshotStage();

} // namespace safariextension
