#pragma once

// The extension's end of the wire (ExtensionWire.h), inside the extension's
// process: the browser as the extension reaches it (a Browser whose windows,
// tabs, pages and toolbar items are proxies of the browser's objects, one
// proxy per object so that handles compare equal exactly when they name the
// same object) and the browser's calls of the extension's entry points.
//
// Two threads: the reader takes messages off the socket and runs the
// completions of the extension's requests; the entry thread calls the
// handler's entry points in the order they arrived, off the main thread as the
// browser does. A reply that never comes leaves its completion uncalled.

#include "platform/safari/SafariServices.h"

#include <functional>
#include <memory>

class QObject;

namespace platform::safari {

class ExtensionHostState;

class ExtensionHost
{
public:
    // Takes ownership of a connected socket.
    explicit ExtensionHost(int fd);
    ~ExtensionHost();
    ExtensionHost(const ExtensionHost &) = delete;
    ExtensionHost &operator=(const ExtensionHost &) = delete;

    // The browser behind the socket; valid for the life of the host.
    std::shared_ptr<Browser> browser() const;

    struct Callbacks
    {
        // Shows the popover that popoverViewController() returned; runs on
        // the entry thread and answers whether it is shown.
        std::function<bool(QObject *popover)> showPopover;
        // The connection ended (the peer closed it or broke the framing); on
        // the reader thread, once.
        std::function<void()> closed;
    };
    // Starts the two threads; the handler must outlive the host.
    void serve(ExtensionHandler &handler, Callbacks callbacks);
    // Shuts the socket down and joins the threads.
    void stop();

private:
    std::shared_ptr<ExtensionHostState> m_state;
};

} // namespace platform::safari
