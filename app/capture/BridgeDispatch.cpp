// The dispatcher of every message a connected extension sends, and the
// reception of the pending capture's frame.

#include "app/capture/ExtensionCaptureBridge.h"

#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "platform/Uuid.h"

#include <QFuture>
#include <QPromise>
#include <QTextBoundaryFinder>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace capture {
namespace {

using bridge::BridgeMessage;
using bridge::ChromeCaptureError;

constexpr std::string_view chromeExtensionsPage = "chrome://extensions";

// A sentence that names Chrome's extensions page between its two halves.
std::string namingExtensionsPage(std::string_view before, std::string_view after)
{
    std::string text;
    text.reserve(before.size() + chromeExtensionsPage.size() + after.size());
    text.append(before).append(chromeExtensionsPage).append(after);
    return text;
}

// Counts characters as a reader sees them, by stepping from one boundary to the next until there
// is none. An e followed by a combining accent counts once although it takes two code units, and
// an empty text gives 0.
qsizetype graphemeCount(const std::string &text)
{
    const QString string = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// False for a missing text as well, so a caller may dereference the optional once this has
// returned true.
bool isUuid(const std::optional<std::string> &text)
{
    return text && platform::parseUuid(*text).has_value();
}

bool isFallbackMode(const std::optional<std::string> &mode)
{
    return mode && (*mode == "ask" || *mode == "automatic" || *mode == "never");
}

std::string unconfirmedSettingsText()
{
    return namingExtensionsPage("Chrome did not confirm opening settings. Open ", " in Chrome to manage Quillmote.");
}

} // namespace

std::optional<std::string> ExtensionCaptureBridge::validVersion(const std::optional<std::string> &text)
{
    // One to four dot-separated runs of digits, and nothing else: no trailing
    // newline slips through.
    if (!text || text->empty() || text->size() > 32)
        return std::nullopt;
    int parts = 1;
    bool digitBefore = false;
    for (const char c : *text) {
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if (c == '.' && digitBefore && parts < 4) {
            // A dot needs a digit before it, which rules out ".1" and "1..2". In "1.2.3.4.5" the
            // fourth dot finds parts already at 4 and is refused.
            ++parts;
            digitBefore = false;
        } else {
            return std::nullopt;
        }
    }
    // A text that ends in a dot, such as "1.", leaves digitBefore false and is refused here.
    return digitBefore ? text : std::nullopt;
}

// A message passes its checks in a fixed order: the peer must still be registered, the wire
// version must match, and every type but hello needs a profile that greetNow has stored. What none
// of the handlers claims ends in pendingCaptureNow, which treats it as part of the running
// capture.
void ExtensionCaptureBridge::receiveNow(const BridgeMessage &message, const std::string &peerID)
{
    const auto found = m_peers.find(peerID);
    if (found == m_peers.end())
        return;
    BrowserBridgePeer &peer = *found->second;
    // A Safari session refreshes its peer before it gets here.
    if (peer.connection)
        peer.lastSeen = monotonicNow();
    // This comes before the hello branch, so an incompatible extension is told why before its
    // connection is closed and never gets a profile.
    if (message.version != bridge::BridgeWire::version) {
        const bridge::CaptureError incompatible(ChromeCaptureError::incompatible);
        peer.trySend(BridgeMessage{.type = "status", .state = "incompatible", .detail = incompatible.what()});
        peer.close();
        return;
    }
    if (message.type == "hello")
        return greetNow(message, peer);
    if (!m_profiles.contains(peerID))
        return;
    if (message.type == "setChromeFallbackMode")
        return changeFallbackModeNow(message, peer, true);
    if (message.type == "setSafariFallbackMode")
        return changeFallbackModeNow(message, peer, false);
    if (message.type == "extensionSettingsOpened") {
        if (!message.id)
            return;
        const auto request = m_settingsRequests.find(*message.id);
        // Only the peer that was asked may answer. An answer that comes after the request has
        // expired finds no entry and is dropped.
        if (request == m_settingsRequests.end() || request->second.peer != peerID)
            return;
        std::optional<ExtensionSettingsError> error;
        // Any error value leads to this fixed sentence; the text sent by the extension is not
        // passed on.
        if (message.error)
            error = settingsError(namingExtensionsPage("Chrome could not open extension settings. Open ",
                                                       " in Chrome to manage Quillmote."));
        return finishSettingsNow(*message.id, std::move(error));
    }
    if (message.type == "focus")
        return focusNow(message, peer);
    // False means that the message was not consumed, and it goes on to the handlers below.
    if (fallbackLifecycleNow(message, peer))
        return;
    if (message.type == "trigger")
        return triggerNow(message, peer);
    pendingCaptureNow(message, peer);
}

// Checks the hello, removes older connections of the same profile, and then overwrites everything
// the peer is known by. A peer may say hello again to refresh its data, but a changed profile id
// closes the connection.
void ExtensionCaptureBridge::greetNow(const BridgeMessage &message, BrowserBridgePeer &peer)
{
    const bool validProfile = isUuid(message.profileID);
    const bool validName = message.profileName && !message.profileName->empty()
                           && graphemeCount(*message.profileName) <= 60;
    const auto existing = m_profiles.find(peer.id);
    // The validity test has to come first, because the comparison dereferences message.profileID.
    if (!validProfile || !validName || (existing != m_profiles.end() && existing->second.id != *message.profileID)) {
        peer.close();
        return;
    }
    const std::string senderID = peer.id;
    const std::string browser = peer.browser;
    // The loop walks a copy, since disconnectedNow removes entries while it runs.
    const auto profiles = m_profiles;
    for (const auto &[otherID, profile] : profiles)
        if (otherID != senderID && profile.id == *message.profileID && profile.browser == browser)
            disconnectedNow(otherID);
    // The removals above never remove the sender.
    BrowserBridgePeer &sender = *m_peers.at(senderID);
    m_profiles[senderID] = ChromeProfile{*message.profileID, *message.profileName, browser};
    sender.profileID = message.profileID;
    // A hello without capabilities clears the earlier ones instead of keeping them.
    sender.capabilities = message.capabilities.value_or(std::vector<std::string>{});
    sender.sessionID = message.sessionID;
    // A malformed version or build is stored as absent and does not refuse the hello. The browser
    // major is treated alike: 9999 is kept, 10000 becomes empty.
    sender.extensionVersion = validVersion(message.extensionVersion);
    sender.extensionBuild = validVersion(message.extensionBuild);
    sender.browserMajor = message.browserMajor && *message.browserMajor >= 1 && *message.browserMajor <= 9999
                              ? message.browserMajor
                              : std::nullopt;
    // These two run last, when the profile, session and capabilities of the peer are all in place.
    publishNow();
    deliverUnansweredNow(sender);
}

// Serves both browsers, with the flag choosing the fields, the capability and the handler. A
// request that fails a check is dropped without a reply. The new mode is neither stored nor
// confirmed until the change handler calls back.
void ExtensionCaptureBridge::changeFallbackModeNow(const BridgeMessage &message, BrowserBridgePeer &peer, bool chrome)
{
    const std::string browser = chrome ? "chrome" : "safari";
    const auto &mode = chrome ? message.chromeFallbackMode : message.safariFallbackMode;
    const FallbackModeChange &change = chrome ? m_changeChromeFallback : m_changeSafariFallback;
    if (peer.browser != browser || !peer.can(chrome ? "chrome-fallback-v1" : "safari-fallback-v1")
        || !isUuid(message.id) || !isFallbackMode(mode) || !change)
        return;
    // The callback may run after the message and the peer are gone, so it captures copies and no
    // references.
    const std::string peerID = peer.id;
    const std::uint64_t serial = peer.serial;
    const std::string requestID = *message.id;
    const std::string chosen = *mode;
    change(chosen, [this, lifetime = m_lifetime, peerID, serial, requestID, chosen, chrome] {
        // The lifetime object is shared and can outlive the bridge. Holding its lock while testing
        // alive keeps the bridge from being marked dead between the test and the post.
        std::lock_guard lock(lifetime->mutex);
        if (!lifetime->alive)
            return;
        // The state is changed on the executor, not on whatever thread the callback arrives on.
        // The mode takes effect even if the peer has left in the meantime; only the reply depends
        // on the peer.
        m_executor.post([this, peerID, serial, requestID, chosen, chrome] {
            (chrome ? m_chromeFallbackMode : m_safariFallbackMode) = chosen;
            publishNow();
            const auto found = m_peers.find(peerID);
            // A different serial means that another connection now uses this id, and it must not
            // get a reply to a request it never made.
            if (found == m_peers.end() || found->second->serial != serial)
                return;
            BridgeMessage reply{.type = chrome ? "chromeFallbackUpdated" : "safariFallbackUpdated", .id = requestID};
            (chrome ? reply.chromeFallbackMode : reply.safariFallbackMode) = chosen;
            found->second->trySend(reply);
        });
    });
}

void ExtensionCaptureBridge::focusNow(const BridgeMessage &message, BrowserBridgePeer &peer)
{
    // Drops reports from another session and reports older than the last one accepted: after
    // revision 7, a 6 is ignored while another 7 still passes.
    if (!peer.can("focus-v1") || message.sessionID != peer.sessionID || !message.focusRevision
        || *message.focusRevision < peer.focusRevision)
        return;
    peer.focusRevision = *message.focusRevision;
    // Only the browser in the foreground may set the last target, so a window that is focused
    // within a background browser does not take it over. An absent focused value does not equal
    // true.
    if (message.focused == true && m_foregroundBrowser == peer.browser && message.windowID && *message.windowID >= 0) {
        m_lastTargets[peer.browser] = Target{peer.id, message.windowID, message.tabID};
        m_lastBrowser = peer.browser;
    }
    // A report without an id is plain focus news; with an id it also answers a probe.
    if (!message.id)
        return;
    const auto probe = m_probes.find(*message.id);
    if (probe == m_probes.end() || !probe->second.remaining.contains(peer.id))
        return;
    probe->second.replies[peer.id] = message;
    // Leaving the remaining set makes a second answer from the same peer fail the check above. The
    // last outstanding answer ends the probe at once.
    probe->second.remaining.erase(peer.id);
    if (probe->second.remaining.empty())
        finishProbeNow(*message.id);
}

// Returns true when the message has been dealt with. An unknown handle, or one that belongs to
// another peer, gives false and changes nothing.
bool ExtensionCaptureBridge::fallbackLifecycleNow(const BridgeMessage &message, const BrowserBridgePeer &peer)
{
    const bool shown = message.type == "fallbackPresented" || message.type == "fallbackDismissed";
    const bool ended = message.type == "fallbackInvalidated" || message.type == "fallbackExpired";
    if ((!shown && !ended) || !message.fallbackHandle)
        return false;
    const auto found = m_fallbackTargets.find(*message.fallbackHandle);
    if (found == m_fallbackTargets.end() || found->second.target.peer != peer.id)
        return false;
    // Handled before the expiry check, so a target whose time has run out can still be retired.
    if (ended) {
        retireFallbackNow(*message.fallbackHandle, message.type == "fallbackExpired");
        return true;
    }
    // News about showing or dismissing an expired fallback is not reported.
    if (found->second.expiry <= timers().bootNow())
        return false;
    if (m_fallbackLifecycle)
        m_fallbackLifecycle(CaptureFallbackLifecycle{message.type == "fallbackPresented"
                                                         ? CaptureFallbackLifecycle::Kind::presented
                                                         : CaptureFallbackLifecycle::Kind::dismissed,
                                                     *message.fallbackHandle});
    return true;
}

// Accepts a trigger only while no other capture or save is under way, then claims the save owner
// and hands the id to the handler. A malformed id closes the connection, whereas a busy state only
// earns a failure reply.
void ExtensionCaptureBridge::triggerNow(const BridgeMessage &message, BrowserBridgePeer &peer)
{
    if (!isUuid(message.id)) {
        peer.close();
        return;
    }
    const std::string &id = *message.id;
    // This returns before the id is remembered, so the extension may repeat the same trigger once
    // the handler is set.
    if (!m_onTrigger) {
        peer.trySend(BridgeMessage{.type = "failure", .id = id, .detail = "Preparing capture. Try again shortly.",
                                   .error = "busy"});
        return;
    }
    // A repeated id is also answered as busy, so one trigger delivered twice does not start two
    // captures.
    if (m_pending || m_resolving || m_saveOwner
        || std::find(m_recentTriggers.begin(), m_recentTriggers.end(), id) != m_recentTriggers.end()) {
        const bridge::CaptureError busy(ChromeCaptureError::busy);
        peer.trySend(BridgeMessage{.type = "failure", .id = id, .detail = busy.what(), .error = "busy"});
        return;
    }
    m_recentTriggers.push_back(id);
    // Keeps the list bounded by forgetting the oldest ids first.
    while (m_recentTriggers.size() > maxRecentTriggers)
        m_recentTriggers.pop_front();
    if (message.fallbackHandle && !isUuid(message.fallbackHandle)) {
        peer.close();
        return;
    }
    // Set before the handler runs, so a further trigger that arrives during the call is already
    // turned away as busy.
    m_saveOwner = SaveOwner{id, peer.id, message.fallbackHandle, message.windowID, message.tabID};
    m_onTrigger(id);
}

// Moves the one pending capture forward. A message from another peer or with another id is
// ignored, so late parts of an earlier capture cannot disturb the current one.
void ExtensionCaptureBridge::pendingCaptureNow(const BridgeMessage &message, BrowserBridgePeer &peer)
{
    if (!m_pending || m_pending->peer != peer.id || !message.id || *message.id != m_pending->id)
        return;
    Pending &pending = *m_pending;
    const auto &type = message.type;
    // Progress feeds only the diagnostics; it does not extend the timeout.
    if (type == "captureProgress") {
        if (pending.diagnostics)
            pending.diagnostics->receive(message);
        return;
    }
    if (type == "error") {
        if (pending.diagnostics)
            pending.diagnostics->receive(message);
        const ChromeCaptureError reason = bridge::chromeCaptureErrorFromWire(message.error.value_or(std::string()));
        // The failure is recoverable only if the reason permits a screenshot and the extension has
        // sent a valid handle for it. Otherwise the capture simply fails with that reason.
        if (!bridge::permitsScreenshot(reason) || !isUuid(message.fallbackHandle))
            return failNow(reason);
        // Registered before the continuation runs, so the handle is already known when the
        // receiver of the exception uses it.
        registerFallbackNow(*message.fallbackHandle, Target{peer.id, pending.targetWindow, pending.targetTab});
        if (pending.diagnostics)
            pending.diagnostics->terminalAt = monotonicNow();
        timers().cancel(pending.timeout);
        // Moved into a local before the call, so nothing the continuation does to m_pending can
        // destroy the capture in the middle of it. The reference pending must not be used after
        // this.
        auto ended = std::move(m_pending);
        ended->continuation(std::make_exception_ptr(
            bridge::RecoverableCaptureFailure(reason, *message.fallbackHandle, peer.browser)));
        return;
    }
    // With the right peer and id, an unknown type breaks the protocol and ends the capture instead
    // of being skipped.
    if (type != "begin" && type != "frame" && type != "chunk" && type != "end")
        return failNow(ChromeCaptureError::invalid);
    if ((type == "begin" || type == "frame") && pending.diagnostics) {
        pending.diagnostics->receive(message);
        pending.diagnostics->value.stage = "transfer";
    }
    auto outcome = pending.transfer.receive(message);
    if (std::holds_alternative<FrameTransfer::Invalid>(outcome))
        return failNow(ChromeCaptureError::invalid);
    if (const auto *more = std::get_if<FrameTransfer::Continue>(&outcome)) {
        // Chunks are acknowledged by index, except to a Safari peer that has announced
        // capture-stream-v1.
        if (more->acknowledge && !(peer.browser == "safari" && peer.can("capture-stream-v1")))
            peer.trySend(BridgeMessage{.type = "chunkAck", .id = pending.id, .index = more->acknowledge});
        return;
    }
    // Invalid and Continue have returned above, which leaves Completed; std::get would throw on
    // anything else.
    bridge::ChromeFrame frame = std::move(std::get<FrameTransfer::Completed>(outcome).frame);
    // The browser comes from the connection, not from the message.
    frame.resolvedBrowser = peer.browser;
    if (pending.diagnostics)
        pending.diagnostics->terminalAt = monotonicNow();
    timers().cancel(pending.timeout);
    auto ended = std::move(m_pending);
    ended->continuation(std::move(frame));
}

// --- Chrome extension settings ---

void ExtensionCaptureBridge::openChromeSettingsNow(const std::optional<std::string> &profileID,
                                                   std::function<void(std::optional<ExtensionSettingsError>)> completion)
{
    // Only Chrome peers that have completed a hello are candidates.
    std::vector<BrowserBridgePeer *> candidates;
    for (auto &[id, peer] : m_peers)
        if (peer->browser == "chrome" && m_profiles.contains(id))
            candidates.push_back(peer.get());
    BrowserBridgePeer *chosen = nullptr;
    // A named profile has to match exactly. Without a name the choice is made only if a single
    // candidate exists; with two connected profiles the caller gets an error instead of an
    // arbitrary one.
    if (profileID) {
        const auto match = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const BrowserBridgePeer *peer) { return peer->profileID == profileID; });
        if (match != candidates.end())
            chosen = *match;
    } else if (candidates.size() == 1) {
        chosen = candidates.front();
    }
    if (!chosen)
        return completion(settingsError(
            "Choose a connected Chrome profile, then try again. The selected profile may have disconnected."));
    if (!chosen->can("extension-settings-v1"))
        return completion(settingsError(
            namingExtensionsPage("Update the Quillmote Chrome extension to open its settings here. You can also open ",
                                 " in Chrome.")));
    const std::string id = platform::uppercaseUuidString(QUuid::createUuid()).toStdString();
    // Stored before sending, so the reply, a failed send and the timeout all complete the request
    // through finishSettingsNow.
    m_settingsRequests[id] = SettingsRequest{chosen->id, std::move(completion)};
    if (!chosen->trySend(BridgeMessage{.type = "openExtensionSettings", .id = id}))
        return finishSettingsNow(id, settingsError("Chrome disconnected. Reopen Chrome and try again."));
    // The timer is not cancelled when a reply comes. It then finds no entry for its id and does
    // nothing.
    after(settingsReplyTime, [this, id] { expireSettingsNow(id); });
}

void ExtensionCaptureBridge::finishSettingsNow(const std::string &id, std::optional<ExtensionSettingsError> error)
{
    const auto found = m_settingsRequests.find(id);
    if (found == m_settingsRequests.end())
        return;
    auto continuation = std::move(found->second.continuation);
    // Erased before the continuation runs, so each request completes once and the continuation may
    // start a new request without upsetting this iterator.
    m_settingsRequests.erase(found);
    continuation(std::move(error));
}

void ExtensionCaptureBridge::expireSettingsNow(const std::string &id)
{
    finishSettingsNow(id, settingsError(unconfirmedSettingsText()));
}

QCoro::Task<void> ExtensionCaptureBridge::openChromeSettings(std::optional<std::string> profileID)
{
    // Shared because std::function needs a copyable callable and QPromise can only be moved.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // The lambda takes its own copies, since it runs later on the executor.
    m_executor.post([this, promise, profileID] {
        openChromeSettingsNow(profileID, [promise](std::optional<ExtensionSettingsError> error) {
            if (error)
                promise->setException(std::make_exception_ptr(*error));
            promise->finish();
        });
    });
    co_await future;
    future.waitForFinished(); // rethrows the failure
}

// Without a callback, fallbackLifecycleNow still counts the news as handled but reports it to
// nobody.
void ExtensionCaptureBridge::setFallbackLifecycleNow(std::function<void(const CaptureFallbackLifecycle &)> callback)
{
    m_fallbackLifecycle = std::move(callback);
}

// Until this is set, requests to change the Chrome mode are dropped without a reply.
void ExtensionCaptureBridge::setChangeChromeFallbackNow(FallbackModeChange change)
{
    m_changeChromeFallback = std::move(change);
}

// The Safari counterpart; each browser's requests depend on its own handler alone.
void ExtensionCaptureBridge::setChangeSafariFallbackNow(FallbackModeChange change)
{
    m_changeSafariFallback = std::move(change);
}

} // namespace capture
