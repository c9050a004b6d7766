// The extension's plug-in: the handler factory that the extension's process
// looks up, and the popover that the handler hands to the browser.

#include "safari-extension/SafariCaptureController.h"
#include "safari-extension/SafariExtensionHandler.h"
#include "safari-extension/ui/SafariPopupViewController.h"

#include "platform/MainThread.h"
#include "platform/safari/SafariServices.h"

#include <memory>
#include <mutex>

namespace {

// The popover: the one popover of the process over the controller, created
// on first use on the main thread.
QObject *pluginPopover()
{
    platform::assertMainThread("QuillmoteSafariExtension popover");
    return &safariextension::ui::SafariPopupViewController::shared(safariextension::SafariCaptureController::shared());
}

} // namespace

// A new handler on each call, owned by the caller.
extern "C" __attribute__((visibility("default"))) platform::safari::ExtensionHandler *quillmoteSafariExtensionHandler()
{
    static std::once_flag provided;
    std::call_once(provided, [] { safariextension::SafariExtensionHandler::setPopoverProvider(&pluginPopover); });
    return new safariextension::SafariExtensionHandler();
}

// The browser of the loading process. The plug-in keeps its own copy of the
// platform libraries, so the process hands its browser over here, before the
// first handler is made.
extern "C" __attribute__((visibility("default"))) void
quillmoteSafariExtensionSetBrowser(const std::shared_ptr<platform::safari::Browser> *browser)
{
    platform::safari::SafariApplication::setBrowser(browser ? *browser : nullptr);
}
