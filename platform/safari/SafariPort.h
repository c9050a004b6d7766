#pragma once

// What the application can ask of Safari and its extension: whether Safari is
// installed and running and its version, the extension's enablement, showing
// its settings, and dispatching a named message to it. This system has no
// Safari: the system port says "not installed", and every request fails
// cleanly. Tests and simulators provide their own port.

#include <QString>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <functional>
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

    // The port of this system.
    static SafariPort &system();
};

} // namespace platform::safari
