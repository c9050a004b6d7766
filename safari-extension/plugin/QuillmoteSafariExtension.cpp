// The extension's plug-in: the handler factory that the extension's process
// looks up, and the popover that the handler hands to the browser.

#include "safari-extension/SafariExtensionHandler.h"

#include "platform/MainThread.h"

#include <QPointer>
#include <QWidget>

#include <mutex>

namespace {

// The popover, created on first use on the main thread and kept for the
// process. An empty stand-in until the popover view exists.
QObject *pluginPopover()
{
    platform::assertMainThread("QuillmoteSafariExtension popover");
    static QPointer<QWidget> popover;
    if (!popover) {
        popover = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        popover->setObjectName(QStringLiteral("QuillmoteSafariPopover"));
        popover->resize(340, 275);
    }
    return popover.data();
}

} // namespace

// A new handler on each call, owned by the caller.
extern "C" __attribute__((visibility("default"))) platform::safari::ExtensionHandler *quillmoteSafariExtensionHandler()
{
    static std::once_flag provided;
    std::call_once(provided, [] { safariextension::SafariExtensionHandler::setPopoverProvider(&pluginPopover); });
    return new safariextension::SafariExtensionHandler();
}
