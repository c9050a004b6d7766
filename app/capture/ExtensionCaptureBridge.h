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

#include "app/capture/BridgeTimers.h"
#include "app/capture/BrowserBridgePeer.h"
#include "app/capture/CaptureBridgeStatus.h"
#include "app/capture/CaptureRouting.h"
#include "app/capture/FrameTransfer.h"
#include "bridge/BridgeConfiguration.h"
#include "platform/Bundle.h"
#include "platform/SerialExecutor.h"
#include "platform/safari/SafariPort.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace capture {

class ExtensionCaptureBridge : public bridge::FrameCaptureProvider
{
public:
    static constexpr std::size_t maxPeers = 8;
    // A peer that has sent no whole message for this long may give its place
    // to a new peer when all places are taken.
    static constexpr std::chrono::milliseconds peerIdleTime{75000};
    static constexpr std::size_t maxRecentTriggers = 128;
    static constexpr std::chrono::milliseconds greetingTime{5000};
    static constexpr std::chrono::milliseconds settingsReplyTime{5000};
    static constexpr std::chrono::milliseconds probeTime{1200};
    static constexpr std::chrono::milliseconds captureTime{15000};
    static constexpr std::chrono::milliseconds fallbackTime{60000};
    // How long the reply to a trigger whose host went away waits for the
    // same browser profile to connect again.
    static constexpr std::chrono::milliseconds triggerReplyTime{60000};
    static constexpr std::chrono::milliseconds safariSessionTime{15000};
    static constexpr std::chrono::milliseconds safariReadTime{3000};
    static constexpr int safariSessionMessages = 231;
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
        // Clocks and deadlines; real time when null.
        BridgeTimers *timers = nullptr;
        // The bundle identifier of the application in front, if any. Called
        // on the bridge's executor; must not wait for the main thread.
        std::function<std::optional<std::string>()> frontmostApplication{};
    };

    // How a capture ends: the frame, or the exception it failed with.
    using CaptureOutcome = std::variant<bridge::ChromeFrame, std::exception_ptr>;
    using CaptureCompletion = std::function<void(CaptureOutcome)>;
    // Asked to store a fallback mode chosen in an extension; calls `done`
    // (from any thread) once stored.
    using FallbackModeChange = std::function<void(const std::string &mode, std::function<void()> done)>;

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
    // Records the application in front, and asks the peers of a browser
    // that just came to the front where their focus is.
    void applicationActivatedNow(const std::optional<std::string> &bundleIdentifier);
    // One message of a Safari session: registers or refreshes its peer and
    // dispatches it. True when accepted and the peer is still registered.
    bool receiveSafariNow(const bridge::BridgeMessage &message);
    // Dispatches one message of a registered peer.
    void receiveNow(const bridge::BridgeMessage &message, const std::string &peerID);

    void setFallbackLifecycleNow(std::function<void(const CaptureFallbackLifecycle &)> callback);
    void setChangeChromeFallbackNow(FallbackModeChange change);
    void setChangeSafariFallbackNow(FallbackModeChange change);
    void setRoutingModeNow(const std::string &mode) { m_routingMode = mode; }
    const std::string &routingModeNow() const { return m_routingMode; }
    std::optional<std::string> foregroundBrowserNow() const { return m_foregroundBrowser; }
    std::optional<std::string> lastBrowserNow() const { return m_lastBrowser; }
    std::optional<Target> lastTargetNow(const std::string &browser) const
    {
        const auto found = m_lastTargets.find(browser);
        return found == m_lastTargets.end() ? std::nullopt : std::optional(found->second);
    }

    // One capture attempt. The completion runs on the executor with the
    // frame (diagnostics filled) or a RecoverableCaptureFailure (diagnostics
    // filled) or a CaptureTransportFailure wrapping any other failure. A stop
    // request abandons the attempt.
    void captureReportedNow(std::optional<std::string> requestID, std::optional<std::string> fallbackHandle,
                            CaptureCompletion completion, std::stop_token stop = {});
    // The same, awaited from a thread with an event loop.
    QCoro::Task<bridge::ChromeFrame> captureReported(std::optional<std::string> requestID,
                                                     std::optional<std::string> fallbackHandle) override;

    // The trigger's browser and fallback handle while the trigger of that
    // request owns the save and its peer is connected.
    std::optional<CaptureTriggerContext> triggerContextNow(const std::string &requestID) const;
    // Tells the triggering extension how its capture ended ("saved" or
    // "failure") and frees the save for the next trigger.
    void completeSaveNow(const std::optional<std::string> &requestID,
                         const std::optional<bridge::ChromeCaptureError> &error,
                         const std::optional<std::string> &fallbackHandle, const std::optional<std::string> &detail);
    void invalidateFallbacksNow();
    void invalidateFallbackNow(const std::string &handle);

    // Asks a Chrome extension to open its settings page; the completion gets
    // nothing, or the sentence of what went wrong.
    void openChromeSettingsNow(const std::optional<std::string> &profileID,
                               std::function<void(std::optional<ExtensionSettingsError>)> completion);
    // The same, awaited; throws ExtensionSettingsError.
    QCoro::Task<void> openChromeSettings(std::optional<std::string> profileID);

    // The text when it is 1 to 4 dot-separated numbers in at most 32 bytes.
    static std::optional<std::string> validVersion(const std::optional<std::string> &text);
    static ExtensionSettingsError settingsError(const std::string &text) { return ExtensionSettingsError(text); }

    std::optional<QString> socketPathNow() const { return m_socketPath; }
    std::vector<std::string> peerIDsNow() const;
    const BrowserBridgePeer *peerNow(const std::string &peerID) const;
    bool hasPendingCaptureNow() const { return m_pending != nullptr; }
    bool resolvingNow() const { return m_resolving; }
    std::size_t openProbesNow() const { return m_probes.size(); }
    std::vector<std::string> fallbackHandlesNow() const;
    std::optional<std::string> saveOwnerNow() const { return m_saveOwner ? std::optional(m_saveOwner->id) : std::nullopt; }

private:
    enum class PeerKind { safariSession, nativeHost };

    struct Pending
    {
        std::string id;
        std::string peer;
        std::function<void(std::variant<bridge::ChromeFrame, std::exception_ptr>)> continuation;
        BridgeTimers::Id timeout = 0;
        std::optional<std::int64_t> targetWindow;
        std::optional<std::int64_t> targetTab;
        FrameTransfer transfer;
        std::shared_ptr<DiagnosticAttempt> diagnostics;
        std::optional<std::stop_callback<std::function<void()>>> onStop;
    };
    struct FocusProbe
    {
        std::set<std::string> remaining;
        std::map<std::string, bridge::BridgeMessage> replies;
        std::function<void(std::map<std::string, bridge::BridgeMessage>)> continuation;
    };
    struct FallbackTarget
    {
        Target target;
        std::uint64_t expiry = 0; // boot-clock nanoseconds
        BridgeTimers::Id task = 0;
    };
    struct SaveOwner
    {
        std::string id;
        std::string peer;
        std::optional<std::string> fallback;
        std::optional<std::int64_t> window;
        std::optional<std::int64_t> tab;
    };
    // A trigger whose peer went away before its save was reported: the reply
    // goes to the next peer of the same browser profile.
    struct UnansweredTrigger
    {
        std::string profileID;
        std::string browser;
        std::optional<bridge::BridgeMessage> reply;
        BridgeTimers::Id expiry = 0;
    };
    struct SettingsRequest
    {
        std::string peer;
        std::function<void(std::optional<ExtensionSettingsError>)> continuation;
    };
    using TargetOutcome = std::variant<Target, bridge::ChromeCaptureError>;
    using FrameOutcome = std::variant<bridge::ChromeFrame, std::exception_ptr>;

    BridgeTimers &timers() const;
    std::uint64_t monotonicNow() const;
    // Runs a job on the executor after a delay, while the bridge lives.
    BridgeTimers::Id after(std::chrono::milliseconds delay, std::function<void()> job);
    // Posts a job onto the executor from another thread, while the bridge lives.
    void postWhileAlive(std::function<void()> job);

    std::optional<bridge::BridgeConfiguration> configuration() const;
    std::optional<PeerKind> classify(int fd) const;
    void acceptLoop(int listenFd, int wakeFd);
    void acceptOne(int fd);
    void serveConnection(std::shared_ptr<bridge::BridgeConnection> connection);
    bool attachNativeHostNow(const std::shared_ptr<bridge::BridgeConnection> &connection);
    // With every place taken, forgets the peer idle the longest, unless it
    // serves the capture or the save; true when a place is free.
    bool makeRoomNow();
    void readNativeHost(const std::shared_ptr<bridge::BridgeConnection> &connection);
    void greetNow(const bridge::BridgeMessage &message, BrowserBridgePeer &peer);
    void expireHandshakeNow(const std::string &peerID);
    void changeFallbackModeNow(const bridge::BridgeMessage &message, BrowserBridgePeer &peer, bool chrome);
    void focusNow(const bridge::BridgeMessage &message, BrowserBridgePeer &peer);
    bool fallbackLifecycleNow(const bridge::BridgeMessage &message, const BrowserBridgePeer &peer);
    void triggerNow(const bridge::BridgeMessage &message, BrowserBridgePeer &peer);
    void pendingCaptureNow(const bridge::BridgeMessage &message, BrowserBridgePeer &peer);
    void finishSettingsNow(const std::string &id, std::optional<ExtensionSettingsError> error);
    // Sends the replies that waited for this greeted peer's browser profile.
    void deliverUnansweredNow(BrowserBridgePeer &peer);
    void expireSettingsNow(const std::string &id);

    void captureInternalNow(std::optional<std::string> requestID, std::optional<std::string> fallbackHandle,
                            std::shared_ptr<DiagnosticAttempt> diagnostics, std::stop_token stop,
                            std::function<void(FrameOutcome)> completion);
    void sendCaptureNow(const Target &target, std::optional<std::string> requestID,
                        std::optional<std::string> fallbackHandle, std::optional<std::string> handleInUse,
                        std::shared_ptr<DiagnosticAttempt> diagnostics,
                        std::stop_token stop, std::function<void(FrameOutcome)> completion);
    void resolveTargetNow(std::function<void(TargetOutcome)> completion);
    void probeNow(const std::vector<std::string> &candidates,
                  std::function<void(std::map<std::string, bridge::BridgeMessage>)> continuation);
    void finishProbeNow(const std::string &probeID);
    // Ends the pending capture with the error; nothing without one.
    void failNow(bridge::ChromeCaptureError error);
    void failNow(std::exception_ptr error);
    void registerFallbackNow(const std::string &handle, const Target &target);
    void retireFallbackNow(const std::string &handle, bool expired);
    void expireFallbackNow(const std::string &handle);
    void reportFallback(CaptureFallbackLifecycle::Kind kind, const std::string &handle);

    // Safari sessions.
    void serveSafari(const std::shared_ptr<bridge::BridgeConnection> &connection);
    void safariDispatchFailedNow(const std::string &peerID, std::uint64_t liveness);
    platform::safari::SafariPort &safari() const;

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
    FallbackModeChange m_changeChromeFallback;
    FallbackModeChange m_changeSafariFallback;
    std::function<void(const CaptureFallbackLifecycle &)> m_fallbackLifecycle;
    std::string m_routingMode = "automatic";
    std::optional<std::string> m_foregroundBrowser;
    std::optional<std::string> m_lastBrowser;
    std::map<std::string, Target> m_lastTargets;
    std::map<std::string, FallbackTarget> m_fallbackTargets;
    bool m_resolving = false;
    std::map<std::string, FocusProbe> m_probes;
    std::unique_ptr<Pending> m_pending;
    std::optional<SaveOwner> m_saveOwner;
    std::map<std::string, UnansweredTrigger> m_unansweredTriggers;
    std::deque<std::string> m_recentTriggers;
    std::map<std::string, SettingsRequest> m_settingsRequests;
    std::uint64_t m_nextLiveness = 1;

    // Timers post onto the executor only while this is true.
    std::unique_ptr<SystemBridgeTimers> m_ownTimers;
    struct Lifetime
    {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Lifetime> m_lifetime = std::make_shared<Lifetime>();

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
