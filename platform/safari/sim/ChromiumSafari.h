#pragma once

// A browser for the Safari extension's page channel made of headless
// Chromium: windows, tabs and pages behind the same handles and getters as
// the in-process host, with the extension's page scripts running in every
// frame of the allowed sites.
//
// The scripts named by the extension bundle's Info.json run in an isolated
// world of each frame (out-of-process frames included), over a small shim of
// the content-script API: safari.extension.dispatchMessage(name, userInfo)
// and safari.self.addEventListener("message", ...). Their replies travel
// through a binding that exists only in that world, and messages to them are
// evaluated only there, so the page's own scripts neither see the commands
// nor can send a reply. A private window is a browser context of its own.
// Screenshots are in device pixels. Every callback (getters and the
// extension handler) runs on the thread that created the simulator, from its
// event loop.

#include "platform/safari/SafariServices.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::safari::sim {

class DevToolsPipe;
class SimState;

struct ChromiumSafariOptions
{
    // The extension bundle (…/QuillmoteSafariExtension.appex): Contents/Info.json
    // names the page scripts ("SFSafariContentScript") and the allowed sites
    // ("SFSafariWebsiteAccess"), Contents/Resources holds the scripts.
    QString extensionBundle;
    // Replaces the bundle's allowed sites: host names, "*" or "*.domain".
    std::optional<QStringList> allowedDomains;
    QString chromium; // empty: $CHROMIUM, else /usr/bin/chromium
    QSize viewport{1280, 720};
    double deviceScaleFactor = 1.0;
    QString logFile; // the browser's own output; empty: discarded
};

class ChromiumSafari final : public Browser
{
public:
    ~ChromiumSafari() override;

    // Starts the browser; null with the reason in error when it cannot.
    static std::unique_ptr<ChromiumSafari> start(const ChromiumSafariOptions &options, ExtensionHandler *handler,
                                                 QString *error = nullptr);

    void getActiveWindow(Completion<Window> completion) override;

    // A new window (private: in a browser context of its own) with one tab
    // showing the address; it becomes the active window. Empty on failure.
    Window openWindow(const QUrl &url, bool privateWindow = false);
    // A new tab in the window, which becomes its active tab.
    Tab openTab(const Window &window, const QUrl &url);
    Tab activeTab(const Window &window) const;
    Page page(const Tab &tab) const;

    // Makes the window the active one (and its active tab the focused target).
    void activateWindow(const Window &window);
    // The viewport size in points and the device scale of every tab, now and
    // for tabs opened later.
    void setViewport(const QSize &viewport, double deviceScaleFactor);

    // Loads another address into the tab: the handler hears of it first.
    void navigate(const Tab &tab, const QUrl &url);
    // Whether the tab's document has loaded since its last navigation.
    bool isLoaded(const Tab &tab) const;
    // Runs the event loop until the tab's document has loaded, for at most timeoutMs.
    bool waitForLoad(const Tab &tab, int timeoutMs = 15000);
    // Evaluates an expression in the page's own (main) world of the tab's top
    // frame and returns its value by value; absent when it throws.
    std::optional<nlohmann::json> evaluateInPage(const Tab &tab, const std::string &expression,
                                                 bool awaitPromise = false);
    // How many frames of the tab run the page scripts, and how many of the
    // tab's frames are in processes of their own (attached frame targets).
    int scriptFrameCount(const Tab &tab) const;
    int outOfProcessFrameCount(const Tab &tab) const;

    // The scripts as injected (shim and site check included), for inspection.
    const std::string &injectedSource() const;

private:
    ChromiumSafari() = default;
    std::shared_ptr<SimState> m_state;
};

} // namespace platform::safari::sim
