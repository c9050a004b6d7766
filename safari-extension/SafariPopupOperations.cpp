// The controller's side of the toolbar popover: preparing it for the front
// tab, a capture started from it and its result, opening the application, and
// the life of the remembered screenshot offer with its three reports.

#include "safari-extension/SafariCaptureController.h"

#include "safari-extension/SafariCallbackGate.h"

#include "platform/MainThread.h"

namespace safariextension {

bool SafariCaptureController::canCapture() const
{
    return m_connected && !m_busy && m_popupTarget;
}

bool SafariCaptureController::hasScreenshotOffer() const
{
    return m_fallback && m_fallback->live(m_clock->bootNow());
}

// Resolves the window's front tab into the popup target, then asks its page for properties as a
// test of reachability: the answer is dropped, and only success or failure counts. Does nothing
// while a capture runs, so the target and status of that capture stay untouched.
QCoro::Task<void> SafariCaptureController::preparePopup(Window window)
{
    platform::assertMainThread("SafariCaptureController::preparePopup");
    if (m_busy)
        co_return;
    // Taken before the first wait. The controller may be destroyed while a wait is pending, so
    // members may be touched after one only once the guard has been checked.
    const Alive guard = alive();
    setSaved(false);
    // Kept for later because C++ allows no co_await inside a catch handler, and refresh() has to
    // run after a failure too.
    std::exception_ptr failure;
    try {
        SafariTarget resolved = co_await target(window, lifetime());
        if (guard.expired())
            co_return;
        // Copied out before the move below empties `resolved`; the lambda holds its own copy for
        // as long as the call lasts.
        const Page page = resolved.page;
        setPopupTarget(std::move(resolved));
        SafariAPI::Starter<platform::safari::PageProperties> ask =
            [page](platform::safari::Completion<platform::safari::PageProperties> completion) {
                page.getProperties(std::move(completion));
            };
        co_await SafariAPI::value<platform::safari::PageProperties>(callbackTimeout, std::move(ask), lifetime(),
                                                                     *m_clock);
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard.expired())
        co_return;
    if (failure) {
        // Also undoes a target set above when the page itself did not answer, so canCapture()
        // turns false.
        setPopupTarget(std::nullopt);
        setStatus(safariErrorText(failure));
    } else {
        setStatus(m_connected ? QString() : openToSaveText);
    }
    co_await refresh();
}

void SafariCaptureController::popupAppeared()
{
    platform::assertMainThread("SafariCaptureController::popupAppeared");
    m_popupVisible = true;
    reportFallbackPresentation();
}

void SafariCaptureController::reportFallbackPresentation()
{
    if (!m_popupVisible || !m_connected || !hasScreenshotOffer())
        return;
    // One report per handle while the popover stays open; popupDisappeared() forgets the handle,
    // so reopening reports the same offer again.
    if (m_presentedFallback == m_fallback->handle)
        return;
    m_presentedFallback = m_fallback->handle;
    bridge::BridgeMessage message;
    message.type = "fallbackPresented";
    message.fallbackHandle = m_fallback->handle;
    sendQuietly(std::move(message));
}

void SafariCaptureController::popupDisappeared()
{
    platform::assertMainThread("SafariCaptureController::popupDisappeared");
    m_popupVisible = false;
    // A dismissal is reported only for an offer that was reported as presented, and not while a
    // capture is running.
    if (m_presentedFallback && !m_busy) {
        bridge::BridgeMessage message;
        message.type = "fallbackDismissed";
        message.fallbackHandle = m_presentedFallback;
        sendQuietly(std::move(message));
    }
    m_presentedFallback.reset();
}

void SafariCaptureController::captureFromPopup(bool screenshot)
{
    platform::assertMainThread("SafariCaptureController::captureFromPopup");
    if (!canCapture())
        return;
    SafariTarget captureTarget;
    if (screenshot) {
        if (!m_fallback)
            return;
        captureTarget = m_fallback->target;
        // Choosing the screenshot is the user's consent, kept from now on.
        setScreenshotAllowed(true);
    } else {
        captureTarget = *m_popupTarget;
    }
    // A fresh value makes a clearSavedResult() still waiting from an earlier capture give up, so
    // it cannot wipe the new status.
    m_successID = safariNewIdentifier();
    std::string requestID = safariNewIdentifier();
    // Must be set before sendTrigger() starts, since its failure path acts only while this still
    // equals its own id.
    m_popupRequest = requestID;
    m_popupCaptureTarget = captureTarget;
    setBusy(true);
    setSaved(false);
    setStatus(screenshot ? savingScreenshotText : capturingText);
    // Both tasks run on after their return values are dropped. Whichever calls finishPopup() first
    // closes the request; the other then finds a different id and leaves quietly.
    sendTrigger(requestID, std::move(captureTarget), screenshot);
    popupTimeout(std::move(requestID));
}

// A successful send changes nothing here: the request stays open until its result or
// popupTimeout() ends it. Only a failed send finishes it at once.
QCoro::Task<void> SafariCaptureController::sendTrigger(std::string requestID, SafariTarget target, bool screenshot)
{
    const Alive guard = alive();
    bridge::BridgeMessage trigger;
    trigger.type = "trigger";
    trigger.id = requestID;
    trigger.windowID = target.windowID;
    trigger.tabID = target.tabID;
    if (screenshot && m_fallback)
        trigger.fallbackHandle = m_fallback->handle;
    std::exception_ptr failure;
    try {
        co_await send(std::move(trigger));
    } catch (...) {
        failure = std::current_exception();
    }
    // The guard is tested before m_popupRequest because a destroyed controller has no member to
    // compare. The id test keeps a late failure from discarding the offer during a newer capture.
    if (!failure || guard.expired() || m_popupRequest != requestID)
        co_return;
    discardFallback();
    finishPopup(requestID, safariErrorText(failure), false);
}

QCoro::Task<void> SafariCaptureController::popupTimeout(std::string requestID)
{
    const Alive guard = alive();
    co_await pause(popupResultTimeout);
    if (guard.expired() || m_popupRequest != requestID)
        co_return;
    discardFallback();
    finishPopup(requestID, timedOutText, false);
}

// Closes the request at most once: the id is reset here, so a second call with the same id returns
// without effect.
void SafariCaptureController::finishPopup(const std::string &requestID, const QString &text, bool saved)
{
    if (m_popupRequest != requestID)
        return;
    m_popupRequest.reset();
    m_popupCaptureTarget.reset();
    setBusy(false);
    setSaved(saved);
    setStatus(text);
    m_successID = safariNewIdentifier();
    if (saved)
        clearSavedResult(m_successID, text);
}

QCoro::Task<void> SafariCaptureController::clearSavedResult(std::string token, QString text)
{
    const Alive guard = alive();
    co_await pause(savedDisplay);
    if (guard.expired())
        co_return;
    // Clears only the very result it was started for. A newer capture, another status text or a
    // running capture each leave the display alone.
    if (m_successID != token || !m_saved || m_status != text || m_busy)
        co_return;
    setStatus(QString());
    setSaved(false);
}

void SafariCaptureController::discardFallback()
{
    if (m_fallback) {
        // A copy, so target and handle stay usable whatever the calls below do to m_fallback,
        // which is tested again before it is reset.
        const SafariFallback offer = *m_fallback;
        m_channel.cleanup(offer.target.page, std::string(), offer.handle);
        bridge::BridgeMessage message;
        message.type = "fallbackInvalidated";
        message.fallbackHandle = offer.handle;
        sendQuietly(std::move(message));
    }
    m_presentedFallback.reset();
    if (m_fallback) {
        m_fallback.reset();
        Q_EMIT changed();
    }
}

void SafariCaptureController::openApp()
{
    platform::assertMainThread("SafariCaptureController::openApp");
    openAppTask();
}

QCoro::Task<void> SafariCaptureController::openAppTask()
{
    const Alive guard = alive();
    // Recorded as a flag so that the refresh can be awaited outside the handler.
    bool opened = true;
    try {
        co_await m_dependencies.openApp();
    } catch (...) {
        opened = false;
    }
    if (guard.expired())
        co_return;
    if (opened)
        co_await refresh();
    else
        setStatus(openAppFailedText);
}

} // namespace safariextension
