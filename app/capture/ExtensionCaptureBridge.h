#pragma once

// The application's end of the capture bridge: serves "capture.sock" to the
// native-messaging hosts (and Safari sessions), keeps one peer per connected
// extension and one profile per greeted peer, and reports its status.
//
// All state lives on one SerialExecutor and is touched only there; the
// operations ending in "Now" must run on it (run(), or from a callback the
// bridge calls). Accepting runs on a thread of its own, each connection on
// another; a peer's messages are sent by its own writer thread, so nothing on
// the executor ever blocks on a socket.

#include "app/capture/BrowserBridgePeer.h"
#include "app/capture/CaptureBridgeStatus.h"
#include "bridge/BridgeConfiguration.h"
#include "platform/Bundle.h"
#include "platform/SerialExecutor.h"
#include "platform/safari/SafariPort.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace capture {

class ExtensionCaptureBridge
{
public:
    static constexpr std::size_t maxPeers = 8;
    // Connections whose peer is still being checked; more are closed at once.
    static constexpr int maxClassifying = 16;

    struct Options
    {
        // Used instead of the bundle's configuration.
        std::optional<bridge::BridgeConfiguration> configuration{};
        // The bundle whose helpers may connect; the running one by default.
        std::optional<platform::Bundle> bundle{};
        std::optional<std::string> selectedProfileID{};
        std::function<std::uint64_t()> monotonicNow{};
        // Safari and its extension; the system's when null.
        platform::safari::SafariPort *safari = nullptr;
    };

    ExtensionCaptureBridge();
    explicit ExtensionCaptureBridge(Options options);
    // Stops accepting, closes every connection and waits for its threads.
    ~ExtensionCaptureBridge();
    ExtensionCaptureBridge(const ExtensionCaptureBridge &) = delete;
    ExtensionCaptureBridge &operator=(const ExtensionCaptureBridge &) = delete;

    // The one bridge of the application.
    static ExtensionCaptureBridge &shared();

    platform::SerialExecutor &executor() { return m_executor; }

    // Runs a function on the executor and waits for it (for callers that may
    // block: tests and start-up).
    // Uses no Qt future, so it also works while the process exits.
    template<typename F>
    auto runAndWait(F function) -> std::invoke_result_t<F &>
    {
        using Result = std::invoke_result_t<F &>;
        std::promise<Result> promise;
        auto future = promise.get_future();
        m_executor.post([&promise, &function] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    function();
                    promise.set_value();
                } else {
                    promise.set_value(function());
                }
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
        return future.get();
    }

    // --- on the executor ---
    // Starts the listener once; a failure is kept in the status and retried
    // by the next call.
    void startNow();
    CaptureBridgeStatus statusNow() const;
    // Hands the status to onChange and sends "status" to every greeted peer.
    void publishNow();
    void updateCaptureShortcutNow(const std::optional<std::string> &shortcut);
    void updateChromeFallbackModeNow(const std::string &mode);
    void updateSafariFallbackModeNow(const std::string &mode);
    void setOnChangeNow(std::function<void(const CaptureBridgeStatus &)> onChange);
    void setOnTriggerNow(std::function<void(const std::string &)> onTrigger);
    // Forgets a peer and everything that depends on it, then publishes.
    void disconnectedNow(const std::string &peerID);
    // Forgets every Safari peer.
    void disconnectSafariNow();
    // Asks a running Safari's extension to connect again.
    void probeSafariNow();
    // Dispatches one message of a registered peer.
    void receiveNow(const bridge::BridgeMessage &message, const std::string &peerID);

    // The text when it is 1 to 4 dot-separated numbers in at most 32 bytes.
    static std::optional<std::string> validVersion(const std::optional<std::string> &text);

    std::optional<QString> socketPathNow() const { return m_socketPath; }
    std::vector<std::string> peerIDsNow() const;
    const BrowserBridgePeer *peerNow(const std::string &peerID) const;

private:
    enum class PeerKind { safariSession, nativeHost };

    std::optional<bridge::BridgeConfiguration> configuration() const;
    std::optional<PeerKind> classify(int fd) const;
    void acceptLoop(int listenFd);
    void acceptOne(int fd);
    void serveConnection(std::shared_ptr<bridge::BridgeConnection> connection);
    bool attachNativeHostNow(const std::shared_ptr<bridge::BridgeConnection> &connection);
    void readNativeHost(const std::shared_ptr<bridge::BridgeConnection> &connection);
    void greetNow(const bridge::BridgeMessage &message, BrowserBridgePeer &peer);
    void stopAccepting();

    // Declared first: destroyed last, after every thread that posts to it.
    platform::SerialExecutor m_executor{QStringLiteral("Quillmote.bridge")};
    const Options m_options;

    // Executor state.
    bool m_listening = false;
    std::optional<QString> m_socketPath;
    std::map<std::string, std::unique_ptr<BrowserBridgePeer>> m_peers;
    std::map<std::string, ChromeProfile> m_profiles;
    std::string m_selectedProfileID;
    std::optional<std::string> m_statusDetail;
    std::optional<ChromeConnectionIssue> m_setupIssue;
    std::function<void(const CaptureBridgeStatus &)> m_onChange;
    std::function<void(const std::string &)> m_onTrigger;
    std::optional<std::string> m_captureShortcut;
    std::optional<std::string> m_safariFallbackMode;
    std::optional<std::string> m_chromeFallbackMode;

    // Threads, guarded by m_threadsMutex.
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        std::weak_ptr<bridge::BridgeConnection> connection;
    };
    std::mutex m_threadsMutex;
    std::list<Worker> m_workers;
    bool m_stopping = false;
    std::atomic<int> m_classifying{0};
    std::thread m_acceptThread;
    int m_listenFd = -1;
    int m_wakeFd = -1;
};

} // namespace capture
