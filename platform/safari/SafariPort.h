#pragma once

// What the application can ask of Safari and its extension: whether Safari is
// installed and running and its version, the extension's enablement, showing
// its settings, and dispatching a named message to it. This system has no
// Safari of its own: the system port reaches a browser simulator over its
// socket once the application names the folder (useSystemFolder); without one
// it says "not installed" and every request fails cleanly. Tests provide their
// own port.

#include <QString>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::safari {

inline constexpr const char *safariBundleIdentifier = "com.apple.Safari";

// Why a request to Safari failed: an error domain and code, for the log.
struct SafariError
{
    std::string domain;
    long code = 0;
};

class SafariPort
{
public:
    virtual ~SafariPort() = default;

    virtual bool installed() const = 0;
    // Safari's "CFBundleShortVersionString"; nothing when unknown.
    virtual std::optional<QString> version() const = 0;
    virtual bool running() const = 0;
    // Whether Safari is the application in front.
    virtual bool frontmost() const { return false; }

    // Whether the extension is turned on in Safari. Throws SafariError.
    virtual QCoro::Task<bool> extensionEnabled(const std::string &extensionIdentifier) = 0;
    // Shows the extension's page of Safari's settings; the completion gets
    // the error, if any, on a thread of the port's choosing.
    virtual void showSettings(const std::string &extensionIdentifier,
                              std::function<void(std::optional<SafariError>)> completion) = 0;
    // Dispatches a message with a name and user information; the completion
    // gets the error, if any, on a thread of the port's choosing.
    virtual void dispatchMessage(const std::string &name, const std::string &extensionIdentifier,
                                 const nlohmann::json &userInfo,
                                 std::function<void(std::optional<SafariError>)> completion) = 0;

    // Calls `changed`, on a thread of the port's choosing, after installed(),
    // running(), frontmost(), version() or an extension's enablement may have changed, for
    // as long as the returned handle is kept. A port that never changes
    // returns nothing.
    virtual std::shared_ptr<void> observeChanges(std::function<void()> changed)
    {
        (void)changed;
        return nullptr;
    }

    // The port of this system.
    static SafariPort &system();
    // Tells the system port the application group's folder that holds the
    // simulator's "safari.sock"; the first call wins. Until then it has no Safari.
    static void useSystemFolder(const QString &folder);
};

} // namespace platform::safari
