#pragma once

// The shared state of the native-messaging host and the handling of each
// message that passes through it: messages from the browser go to the
// application's connection (forward), messages from the application and the
// host's own replies go to the browser (emit).

#include "bridge/BridgeConnection.h"
#include "bridge/BridgeMessage.h"
#include "platform/DetachedLaunch.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

namespace nativehost {

// The host's own messages to the browser.
bridge::BridgeMessage disconnectedStatus();
bridge::BridgeMessage incompatibleStatus();

class NativeRelay
{
public:
    // Starts the bundle's application executable; false when it could not be started.
    using Launcher = std::function<bool(const QString &executablePath)>;

    // `appPath` is the application bundle ("….app"); `output` the browser's
    // side (standard output in the host).
    NativeRelay(bridge::BridgeMessage hello, QString appPath, int output = STDOUT_FILENO,
                Launcher launcher = launchDetached);

    // The default launcher: platform::launchDetached.
    static bool launchDetached(const QString &executablePath) { return platform::launchDetached(executablePath); }

    bool running() const;
    // Stops for good and closes the current connection. Idempotent.
    void stop();
    // Sleeps up to `interval`, returning early once the relay stops.
    void sleep(std::chrono::milliseconds interval);

    // Sends the stored hello on the connection and makes it current. Throws
    // `disconnected` once stopped; a send error passes through.
    void attach(const std::shared_ptr<bridge::BridgeConnection> &connection);
    // Forgets the connection if it is the current one, then closes it.
    void detach(const std::shared_ptr<bridge::BridgeConnection> &connection);

    // Writes a message to the browser; a failed write stops the relay.
    void emit(const bridge::BridgeMessage &message);
    // Handles one message from the browser.
    void forward(bridge::BridgeMessage message);

    // Logs the timing line of one relayed frame.
    void logFrame(const std::optional<std::string> &id, std::int64_t bytes, std::chrono::nanoseconds decode);

private:
    void openApp(const bridge::BridgeMessage &request);

    mutable std::mutex m_lock;
    std::condition_variable m_stopped;
    std::mutex m_outputLock;
    std::shared_ptr<bridge::BridgeConnection> m_current;
    bool m_alive = true;
    bridge::BridgeMessage m_hello;
    const QString m_appPath;
    const int m_output;
    const Launcher m_launcher;
    std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> m_captureStarted;
};

} // namespace nativehost
