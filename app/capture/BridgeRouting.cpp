// Capture routing: the one capture in flight, the choice of its peer, window
// and tab, focus probes, screenshot-fallback targets and save completion.

#include "app/capture/ExtensionCaptureBridge.h"

#include "bridge/CaptureError.h"
#include "platform/Uuid.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace capture {
namespace {

using bridge::BridgeMessage;
using bridge::ChromeCaptureError;

std::exception_ptr captureError(ChromeCaptureError code)
{
    return std::make_exception_ptr(bridge::CaptureError(code));
}

// An empty optional compares unequal to both literals, so a missing identifier gives no browser,
// just like an unrelated application.
std::optional<std::string> browserOf(const std::optional<std::string> &bundleIdentifier)
{
    if (bundleIdentifier == "com.apple.Safari")
        return "safari";
    if (bundleIdentifier == "com.google.Chrome")
        return "chrome";
    return std::nullopt;
}

} // namespace

// Tracks the browser in front. Another application clears m_foregroundBrowser but leaves
// m_lastBrowser, so automatic routing still has a browser to fall back on. Activating the same
// browser twice in a row queries once; with another application in between it queries again,
// because the value was cleared.
void ExtensionCaptureBridge::applicationActivatedNow(const std::optional<std::string> &bundleIdentifier)
{
    const auto browser = browserOf(bundleIdentifier);
    if (!browser) {
        m_foregroundBrowser.reset();
        return;
    }
    const auto previous = std::exchange(m_foregroundBrowser, browser);
    m_lastBrowser = browser;
    if (previous == browser)
        return;
    // These queries carry no id, unlike those of probeNow, so they are tied to no probe.
    for (auto &[id, peer] : m_peers)
        if (peer->browser == *browser && peer->can("focus-v1"))
            peer->trySend(BridgeMessage{.type = "focusQuery"});
}

// --- capture ---

void ExtensionCaptureBridge::captureReportedNow(std::optional<std::string> requestID,
                                                std::optional<std::string> fallbackHandle, CaptureCompletion completion,
                                                std::stop_token stop)
{
    // Shared between the routing code, which fills it in along the way, and the completion below,
    // which takes a snapshot once the outcome is known.
    auto attempt = std::make_shared<DiagnosticAttempt>(monotonicNow());
    captureInternalNow(std::move(requestID), std::move(fallbackHandle), attempt, std::move(stop),
                       [this, attempt, completion = std::move(completion)](FrameOutcome outcome) {
                           if (auto *frame = std::get_if<bridge::ChromeFrame>(&outcome)) {
                               frame->diagnostics = attempt->snapshot(monotonicNow(), nullptr);
                               return completion(std::move(*frame));
                           }
                           const auto error = std::get<std::exception_ptr>(outcome);
                           const auto diagnostics = attempt->snapshot(monotonicNow(), error);
                           // Rethrowing is how the concrete type behind the pointer is found. A
                           // recoverable failure keeps its type, so callers can still catch it as
                           // such, and it is copied because the exception object may be shared.
                           // Anything else is wrapped together with the original pointer.
                           try {
                               std::rethrow_exception(error);
                           } catch (const bridge::RecoverableCaptureFailure &failure) {
                               bridge::RecoverableCaptureFailure withDiagnostics = failure;
                               withDiagnostics.setDiagnostics(diagnostics);
                               return completion(std::make_exception_ptr(std::move(withDiagnostics)));
                           } catch (...) {
                               return completion(std::make_exception_ptr(
                                   bridge::CaptureTransportFailure(error, diagnostics)));
                           }
                       });
}

// Coroutine form of captureReportedNow. The work is posted to m_executor and its outcome returns
// through a promise, held by shared_ptr so that it lives until the completion has run.
QCoro::Task<bridge::ChromeFrame> ExtensionCaptureBridge::captureReported(std::optional<std::string> requestID,
                                                                          std::optional<std::string> fallbackHandle)
{
    auto promise = std::make_shared<QPromise<bridge::ChromeFrame>>();
    promise->start();
    QFuture<bridge::ChromeFrame> future = promise->future();
    m_executor.post([this, promise, requestID, fallbackHandle] {
        captureReportedNow(requestID, fallbackHandle, [promise](CaptureOutcome outcome) {
            if (auto *frame = std::get_if<bridge::ChromeFrame>(&outcome))
                promise->addResult(std::move(*frame));
            else
                promise->setException(std::get<std::exception_ptr>(outcome));
            // Needed after a result and after an exception alike: the awaiting coroutine resumes
            // when the future finishes.
            promise->finish();
        });
    });
    co_await future;
    co_return future.result(); // rethrows the failure
}

// Picks the target in this order: a fallback handle, the tab of the save in progress, then
// resolveTargetNow. m_resolving stays set from here until just before the completion runs, so a
// second call in between gets busy. Each way out has to clear it, or later captures would be
// refused.
void ExtensionCaptureBridge::captureInternalNow(std::optional<std::string> requestID,
                                                std::optional<std::string> fallbackHandle,
                                                std::shared_ptr<DiagnosticAttempt> diagnostics, std::stop_token stop,
                                                std::function<void(FrameOutcome)> completion)
{
    startNow();
    if (m_pending || m_resolving)
        return completion(captureError(ChromeCaptureError::busy));
    m_resolving = true;
    const auto failRouting = [this, &completion](ChromeCaptureError code) {
        m_resolving = false;
        completion(captureError(code));
    };
    // During a save only the request that owns it may capture. A call without a requestID compares
    // unequal and is refused too.
    if (m_saveOwner && requestID != m_saveOwner->id)
        return failRouting(ChromeCaptureError::busy);

    // Targets past their time are reported expired before any is used.
    const std::uint64_t bootNow = timers().bootNow();
    // Handles are collected first because retireFallbackNow erases from the map being walked.
    std::vector<std::string> stale;
    for (const auto &[handle, fallback] : m_fallbackTargets)
        if (fallback.expiry <= bootNow)
            stale.push_back(handle);
    for (const auto &handle : stale)
        retireFallbackNow(handle, true);

    // A handle passed by the caller wins over the one stored with the save.
    const auto handle = fallbackHandle ? fallbackHandle : m_saveOwner ? m_saveOwner->fallback : std::nullopt;
    if (handle) {
        const auto found = m_fallbackTargets.find(*handle);
        // A handle that belongs to another peer than the save's is reported the same way as one
        // that is gone.
        if (found == m_fallbackTargets.end() || (m_saveOwner && m_saveOwner->peer != found->second.target.peer))
            return failRouting(ChromeCaptureError::screenshotExpired);
        // Copied because the erase below destroys the entry. A registration serves one capture,
        // and using it up here sends no lifecycle report, unlike retireFallbackNow.
        const Target target = found->second.target;
        timers().cancel(found->second.task);
        m_fallbackTargets.erase(found);
        return sendCaptureNow(target, requestID, fallbackHandle, handle, diagnostics, stop, std::move(completion));
    }
    if (m_saveOwner)
        return sendCaptureNow(Target{m_saveOwner->peer, m_saveOwner->window, m_saveOwner->tab}, requestID,
                              fallbackHandle, std::nullopt, diagnostics, stop, std::move(completion));
    resolveTargetNow([this, requestID, fallbackHandle, diagnostics, stop,
                      completion = std::move(completion)](TargetOutcome outcome) mutable {
        if (const auto *error = std::get_if<ChromeCaptureError>(&outcome)) {
            m_resolving = false;
            return completion(captureError(*error));
        }
        sendCaptureNow(std::get<Target>(outcome), requestID, fallbackHandle, std::nullopt, diagnostics, stop,
                       std::move(completion));
    });
}

// Records the capture as pending and sends it to the peer. fallbackHandle is what the caller
// passed and only affects the choice of id; handleInUse goes out in the message and may come from
// the save instead.
void ExtensionCaptureBridge::sendCaptureNow(const Target &target, std::optional<std::string> requestID,
                                            std::optional<std::string> fallbackHandle,
                                            std::optional<std::string> handleInUse,
                                            std::shared_ptr<DiagnosticAttempt> diagnostics, std::stop_token stop,
                                            std::function<void(FrameOutcome)> completion)
{
    if (stop.stop_requested()) {
        m_resolving = false;
        return completion(std::make_exception_ptr(CaptureCancelled()));
    }
    // Looked up again because a focus probe may have run since the target was chosen, and the peer
    // may have left meanwhile.
    const auto found = m_peers.find(target.peer);
    if (found == m_peers.end()) {
        m_resolving = false;
        return completion(captureError(ChromeCaptureError::disconnected));
    }
    BrowserBridgePeer &peer = *found->second;
    diagnostics->selectedAt = monotonicNow();
    diagnostics->value.browser = peer.browser;
    diagnostics->value.extensionVersion = peer.extensionVersion;
    diagnostics->value.extensionBuild = peer.extensionBuild;
    diagnostics->value.browserMajor = peer.browserMajor;
    diagnostics->supportsProgress = peer.can("capture-diagnostics-v1");
    diagnostics->value.stage = "unknown";

    // The requestID is reused unless the caller named a fallback handle. A handle taken from the
    // save leaves fallbackHandle empty, so that capture keeps the requestID.
    const std::string id = !fallbackHandle && requestID
                               ? *requestID
                               : platform::lowercaseUuidString(QUuid::createUuid()).toStdString();
    auto pending = std::make_unique<Pending>();
    pending->id = id;
    pending->peer = target.peer;
    pending->continuation = [this, completion = std::move(completion)](FrameOutcome outcome) {
        m_resolving = false;
        completion(std::move(outcome));
    };
    // Comparing ids keeps a late timer from ending a different capture.
    pending->timeout = after(captureTime, [this, id] {
        if (m_pending && m_pending->id == id)
            failNow(ChromeCaptureError::timedOut);
    });
    pending->targetWindow = target.window;
    pending->targetTab = target.tab;
    pending->diagnostics = diagnostics;
    // A stop callback runs on the thread that requests the stop, or right here if that has already
    // happened, so it only posts the work. It checks the lifetime flag under its lock before
    // touching the bridge, and the posted task compares ids because the capture may be over by
    // then.
    if (stop.stop_possible())
        pending->onStop.emplace(stop, std::function<void()>([this, lifetime = m_lifetime, id] {
            std::lock_guard lock(lifetime->mutex);
            if (!lifetime->alive)
                return;
            m_executor.post([this, id] {
                if (m_pending && m_pending->id == id)
                    failNow(ChromeCaptureError::disconnected);
            });
        }));
    // Stored before sending, so that a failed send finds a pending capture for failNow to end.
    m_pending = std::move(pending);

    std::vector<std::string> capabilities;
    if (peer.can("capture-diagnostics-v1"))
        capabilities.push_back("capture-diagnostics-v1");
    capabilities.push_back("capture-whole-v1");
    const BridgeMessage request{.type = "capture", .id = id, .fallbackHandle = handleInUse,
                                .capabilities = std::move(capabilities), .windowID = target.window, .tabID = target.tab};
    if (!peer.trySend(request))
        failNow(ChromeCaptureError::disconnected);
}

void ExtensionCaptureBridge::resolveTargetNow(std::function<void(TargetOutcome)> completion)
{
    // Without a configuration the foreground browser is refreshed on the spot. If no
    // frontmostApplication function is set either, this counts as no browser in front.
    if (!m_options.configuration)
        applicationActivatedNow(m_options.frontmostApplication ? m_options.frontmostApplication() : std::nullopt);
    // A mode other than "automatic" is used directly as the browser name that peers are matched
    // against.
    const std::optional<std::string> browser =
        m_routingMode != "automatic" ? std::optional(m_routingMode)
                                     : m_foregroundBrowser ? m_foregroundBrowser : m_lastBrowser;
    if (!browser)
        return completion(ChromeCaptureError::targetUnavailable);
    // A peer counts only once m_profiles has an entry for it. A single candidate without focus-v1
    // stops the routing, because the probe below needs an answer from all of them.
    std::vector<std::string> candidates;
    bool everyCandidateFocuses = true;
    for (const auto &[id, peer] : m_peers) {
        if (peer->browser != *browser || !m_profiles.contains(id))
            continue;
        candidates.push_back(id);
        everyCandidateFocuses = everyCandidateFocuses && peer->can("focus-v1");
    }
    if (candidates.empty())
        return completion(ChromeCaptureError::disconnected);
    if (!everyCandidateFocuses)
        return completion(ChromeCaptureError::routingUpdateRequired);
    // With one capable Safari peer in front there is nothing to choose between, so the probe is
    // skipped and the target names no window or tab.
    if (*browser == "safari" && m_foregroundBrowser == "safari" && candidates.size() == 1
        && m_peers.at(candidates.front())->can("capture-active-v1")) {
        m_lastBrowser = "safari";
        return completion(Target{candidates.front(), std::nullopt, std::nullopt});
    }
    probeNow(candidates, [this, browser = *browser, count = candidates.size(),
                          completion = std::move(completion)](std::map<std::string, BridgeMessage> replies) {
        // With 2 candidates and 1 reply the focused window could belong to the silent peer, so no
        // target is guessed.
        if (replies.size() != count)
            return completion(ChromeCaptureError::targetUnavailable);
        // Read when the replies are in, not when the probe began, so switching applications in
        // between leads to the remembered target instead.
        if (m_foregroundBrowser == browser) {
            std::optional<Target> chosen;
            int focused = 0;
            for (const auto &[peerID, reply] : replies) {
                if (reply.focused != true || !reply.windowID)
                    continue;
                ++focused;
                chosen = Target{peerID, reply.windowID, reply.tabID};
            }
            // Exactly one focused window is accepted. Two would be ambiguous, and a focused reply
            // without a windowID was not counted.
            if (focused != 1)
                return completion(ChromeCaptureError::targetUnavailable);
            m_lastTargets[browser] = *chosen;
            m_lastBrowser = browser;
            return completion(*chosen);
        }
        const auto remembered = m_lastTargets.find(browser);
        if (remembered == m_lastTargets.end())
            return completion(ChromeCaptureError::targetUnavailable);
        const auto reply = replies.find(remembered->second.peer);
        if (reply == replies.end() || reply->second.windowID != remembered->second.window)
            return completion(ChromeCaptureError::targetUnavailable);
        // The window must still be the remembered one, but the tab comes from the fresh reply:
        // remembered window 7 with tab 12 and a reply of window 7 with tab 15 give tab 15.
        return completion(Target{remembered->second.peer, remembered->second.window, reply->second.tabID});
    });
}

void ExtensionCaptureBridge::probeNow(const std::vector<std::string> &candidates,
                                      std::function<void(std::map<std::string, BridgeMessage>)> continuation)
{
    const std::string id = platform::uppercaseUuidString(QUuid::createUuid()).toStdString();
    // Registered before the queries go out, so the id is known by the time a reply can arrive.
    // Send results are ignored: a peer that could not be reached simply has no reply when the
    // probe ends.
    m_probes[id] = FocusProbe{std::set<std::string>(candidates.begin(), candidates.end()), {}, std::move(continuation)};
    for (const auto &peerID : candidates)
        if (const auto found = m_peers.find(peerID); found != m_peers.end())
            found->second->trySend(BridgeMessage{.type = "focusQuery", .id = id});
    after(probeTime, [this, id] { finishProbeNow(id); });
}

// Hands over whatever replies have been gathered. The probe is erased before its continuation
// runs, so a repeated call for the same id does nothing and the continuation can start a new
// probe.
void ExtensionCaptureBridge::finishProbeNow(const std::string &probeID)
{
    const auto found = m_probes.find(probeID);
    if (found == m_probes.end())
        return;
    FocusProbe probe = std::move(found->second);
    m_probes.erase(found);
    probe.continuation(std::move(probe.replies));
}

void ExtensionCaptureBridge::failNow(ChromeCaptureError error)
{
    failNow(captureError(error));
}

// Common end for timeouts, stops and failed sends. Without a pending capture it does nothing, so a
// late call is harmless to m_resolving and the completion.
void ExtensionCaptureBridge::failNow(std::exception_ptr error)
{
    if (!m_pending)
        return;
    if (m_pending->diagnostics)
        m_pending->diagnostics->terminalAt = monotonicNow();
    // The peer is told to stop only if it is a Safari one that announced capture-cancel-v1; for
    // others the capture ends on this side alone.
    if (const auto found = m_peers.find(m_pending->peer);
        found != m_peers.end() && found->second->browser == "safari" && found->second->can("capture-cancel-v1"))
        found->second->trySend(BridgeMessage{.type = "cancelCapture", .id = m_pending->id});
    timers().cancel(m_pending->timeout);
    // Moving the capture out first leaves m_pending empty while the continuation runs, so the
    // completion may start another capture and a nested failNow returns at once.
    auto ended = std::move(m_pending);
    ended->continuation(std::move(error));
}

// --- save completion ---

std::optional<CaptureTriggerContext> ExtensionCaptureBridge::triggerContextNow(const std::string &requestID) const
{
    // Gives a context only for the save in progress, and only while its peer is connected, since
    // the browser name is read from the peer.
    if (!m_saveOwner || m_saveOwner->id != requestID)
        return std::nullopt;
    const auto found = m_peers.find(m_saveOwner->peer);
    if (found == m_peers.end())
        return std::nullopt;
    return CaptureTriggerContext{found->second->browser, m_saveOwner->fallback};
}

void ExtensionCaptureBridge::completeSaveNow(const std::optional<std::string> &requestID,
                                             const std::optional<ChromeCaptureError> &error,
                                             const std::optional<std::string> &fallbackHandle,
                                             const std::optional<std::string> &detail)
{
    if (!requestID)
        return;
    // The type depends on whether an error is given: "failure" or "saved". For an error without a
    // detail, the standard description is filled in below.
    BridgeMessage message{.type = error ? "failure" : "saved", .id = requestID, .detail = detail,
                          .fallbackHandle = fallbackHandle};
    if (error) {
        message.error = std::string(bridge::toString(*error));
        if (!detail)
            message.detail = std::string(bridge::errorDescription(*error));
    }
    if (m_saveOwner && m_saveOwner->id == *requestID) {
        if (const auto found = m_peers.find(m_saveOwner->peer); found != m_peers.end())
            found->second->trySend(message);
        // The save is over even if its peer is gone or the send failed. Keeping the owner would
        // make captureInternalNow answer other requests with busy.
        m_saveOwner.reset();
        return;
    }
    // A trigger whose peer went away: its profile's current peer answers, or
    // the next one to greet.
    const auto unanswered = m_unansweredTriggers.find(*requestID);
    // The first reply stands; a second completion for the same trigger is dropped.
    if (unanswered == m_unansweredTriggers.end() || unanswered->second.reply)
        return;
    unanswered->second.reply = std::move(message);
    // The reply is stored before this search, so it stays available if no peer matches or the send
    // fails. A match needs both profile id and browser.
    for (auto &[id, peer] : m_peers) {
        const auto profile = m_profiles.find(id);
        if (profile != m_profiles.end() && profile->second.id == unanswered->second.profileID
            && profile->second.browser == unanswered->second.browser)
            return deliverUnansweredNow(*peer);
    }
}

// Sends the peer the stored replies that match its profile and browser. trySend comes last in the
// condition, so only matching replies are sent, and an entry is erased only after a successful
// send; otherwise it waits for a later call.
void ExtensionCaptureBridge::deliverUnansweredNow(BrowserBridgePeer &peer)
{
    const auto profile = m_profiles.find(peer.id);
    if (profile == m_profiles.end())
        return;
    for (auto it = m_unansweredTriggers.begin(); it != m_unansweredTriggers.end();) {
        if (it->second.reply && it->second.profileID == profile->second.id
            && it->second.browser == profile->second.browser && peer.trySend(*it->second.reply)) {
            timers().cancel(it->second.expiry);
            it = m_unansweredTriggers.erase(it);
        } else {
            ++it;
        }
    }
}

// --- fallback targets ---

void ExtensionCaptureBridge::registerFallbackNow(const std::string &handle, const Target &target)
{
    // Registering a known handle again replaces its target and restarts its time, so the old timer
    // is cancelled first.
    if (const auto found = m_fallbackTargets.find(handle); found != m_fallbackTargets.end())
        timers().cancel(found->second.task);
    FallbackTarget &entry = m_fallbackTargets[handle];
    entry.target = target;
    // The expiry is in boot-clock nanoseconds, hence the factor from milliseconds: 2 ms become
    // 2,000,000.
    entry.expiry = timers().bootNow() + std::uint64_t(fallbackTime.count()) * 1'000'000ULL;
    entry.task = after(fallbackTime, [this, handle] { expireFallbackNow(handle); });
}

void ExtensionCaptureBridge::expireFallbackNow(const std::string &handle)
{
    const auto found = m_fallbackTargets.find(handle);
    if (found == m_fallbackTargets.end())
        return;
    // The boot clock decides: a machine that slept may leave time to wait.
    const std::uint64_t now = timers().bootNow();
    if (found->second.expiry > now) {
        // Rounded up so the timer does not fire early and spin: 1,500,000 ns left give 2 ms, and 1
        // ns gives 1 ms rather than 0.
        const auto left = std::chrono::milliseconds((found->second.expiry - now + 999'999) / 1'000'000);
        found->second.task = after(left, [this, handle] { expireFallbackNow(handle); });
        return;
    }
    retireFallbackNow(handle, true);
}

// Removes a target and reports why; an unknown handle is ignored, so nothing is reported twice.
// The handle must not refer to the key inside the map, because it is still used after the erase.
// Callers therefore pass copies.
void ExtensionCaptureBridge::retireFallbackNow(const std::string &handle, bool expired)
{
    const auto found = m_fallbackTargets.find(handle);
    if (found == m_fallbackTargets.end())
        return;
    timers().cancel(found->second.task);
    m_fallbackTargets.erase(found);
    reportFallback(expired ? CaptureFallbackLifecycle::Kind::expired : CaptureFallbackLifecycle::Kind::invalidated,
                   handle);
}

void ExtensionCaptureBridge::reportFallback(CaptureFallbackLifecycle::Kind kind, const std::string &handle)
{
    // The listener is optional; without one the change goes unreported.
    if (m_fallbackLifecycle)
        m_fallbackLifecycle(CaptureFallbackLifecycle{kind, handle});
}

void ExtensionCaptureBridge::invalidateFallbackNow(const std::string &handle)
{
    retireFallbackNow(handle, false);
}

void ExtensionCaptureBridge::invalidateFallbacksNow()
{
    // Copied because each retirement erases from the map, which would break a direct walk over it.
    std::vector<std::string> handles;
    for (const auto &[handle, fallback] : m_fallbackTargets)
        handles.push_back(handle);
    for (const auto &handle : handles)
        retireFallbackNow(handle, false);
}

// Returns copies of the registered handles without checking the clock, so one past its expiry is
// still listed until it is retired.
std::vector<std::string> ExtensionCaptureBridge::fallbackHandlesNow() const
{
    std::vector<std::string> handles;
    for (const auto &[handle, fallback] : m_fallbackTargets)
        handles.push_back(handle);
    return handles;
}

} // namespace capture
