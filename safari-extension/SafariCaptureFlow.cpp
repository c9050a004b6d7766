/*
 * Drives one capture as a chain of coroutines that share a FlowRun. runSafariCapture starts a
 * watchdog, fills the run and awaits flowBody, which settles the target, asks the page for its
 * videos, chooses one, gets a frame by extraction or screenshot and hands it to the transfer.
 * flowBody and its helpers report failure by throwing; runSafariCapture turns the exception into
 * one "error" message and then cleans up. Progress messages leave through a side queue that the
 * capture does not wait for. Other work can run at each suspension, so values needed later are
 * copied out of the host first.
 */
#include "safari-extension/SafariCaptureFlow.h"

#include "safari-extension/SafariCallbackGate.h"
#include "safari-extension/SafariFrameTransfer.h"
#include "safari-extension/SafariNativeTransport.h"
#include "safari-extension/SafariPageChannel.h"

#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace safariextension {

namespace {

using bridge::BridgeMessage;
using bridge::CaptureError;
using bridge::ChromeCaptureError;

// One span with two uses: the watchdog counts it down to stop the capture, and runSafariCapture
// adds it to the boot clock for the deadline handed to the transfer.
constexpr std::chrono::seconds flowCaptureLimit{14};
constexpr const char *flowDiagnosticsCapability = "capture-diagnostics-v1";

const QLoggingCategory &flowChannelLog()
{
    static const QLoggingCategory &category = platform::log::namedCategory(
        QString::fromLatin1(bridge::BridgeWire::safariExtensionIdentifier) + QStringLiteral(".capture-channel"));
    return category;
}

std::optional<std::int64_t> flowBrowserMajor(const SafariCaptureDiagnostics &diagnostics)
{
    return diagnostics.browserMajor ? std::optional<std::int64_t>(*diagnostics.browserMajor) : std::nullopt;
}

// Stops the capture after 14 s of boot time unless the cleanup stops the
// watchdog first, or another capture has become the active one.
QCoro::Task<void> flowWatchdog(SafariCaptureHost &host, std::string id, std::stop_source capture,
                               std::stop_token cancelled)
{
    // Nobody awaits this task, so the id, stop source and token are its own copies. The copied
    // stop source still shares its state with the caller's, which is how request_stop() reaches
    // the capture.
    platform::Clock &clock = host.clock();
    const bool elapsed = co_await clock.sleepUntil(clock.bootNow() + flowCaptureLimit, cancelled);
    // The token is asked again because the cleanup may run between the end of the sleep and this
    // line.
    if (elapsed && !cancelled.stop_requested() && host.activeRequest() == id)
        capture.request_stop();
}

// The "captureProgress" messages of one capture, sent one after the other in
// stage order, each only while the capture is still the active one.
struct FlowProgressChain
{
    std::deque<BridgeMessage> waiting;
    // True while one flowSendProgress drains the queue; advance() then only appends, which keeps
    // two sends from overlapping.
    bool sending = false;
};

// Holds the chain by shared pointer because a suspended send can outlast the FlowRun that started
// it. If "extraction" is queued while "discovery" is still being sent, the same loop picks it up
// on its next turn.
QCoro::Task<void> flowSendProgress(SafariCaptureHost &host, std::shared_ptr<FlowProgressChain> chain, std::string id)
{
    chain->sending = true;
    while (!chain->waiting.empty()) {
        BridgeMessage message = std::move(chain->waiting.front());
        chain->waiting.pop_front();
        // Skips instead of leaving the loop, so that stale messages are emptied from the queue as
        // well.
        if (host.activeRequest() != id)
            continue;
        // The message has already left the queue, so a failed send drops it without a retry and
        // the next stage still gets its turn.
        try {
            co_await host.send(std::move(message));
        } catch (...) {
            // Progress is advisory.
        }
    }
    chain->sending = false;
}

// Callers start this without awaiting it, so an exception would reach nobody. The message is taken
// by value to stay alive until the send is over.
QCoro::Task<void> flowSendIgnoringFailure(SafariCaptureHost &host, BridgeMessage message)
{
    try {
        co_await host.send(std::move(message));
    } catch (...) {
        // The controller's connection state has noted it; nothing more to do.
    }
}

// Both cancellation types become "timedOut", so a capture stopped by "cancelCapture" reports the
// same code as one stopped by the watchdog. An exception of another type becomes "invalid".
std::string flowFailureCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError &failure) {
        return std::string(bridge::toString(failure.code()));
    } catch (const SafariCancelled &) {
        return "timedOut";
    } catch (const SafariTransportCancelled &) {
        return "timedOut";
    } catch (...) {
        return "invalid";
    }
}

[[noreturn]] void flowFail(ChromeCaptureError code)
{
    throw CaptureError(code);
}

// One capture's working state.
struct FlowRun
{
    SafariCaptureHost &host;
    SafariScreenshotStage &screenshots;
    BridgeMessage request;
    std::string id;
    std::stop_token stop;
    SafariCaptureDiagnostics diagnostics{};
    std::shared_ptr<FlowProgressChain> progress = std::make_shared<FlowProgressChain>();
    // Set once the target is known; the cleanup uses it to decide whether there is a page to clean
    // up.
    std::optional<SafariTarget> resolved{};
    std::optional<std::string> offerHandle{}; // the offer this capture stored
    platform::Clock::BootTime deadline{};
    platform::Clock::BootTime captureStart{};
    // Starts equal to captureStart and moves forward only on the extraction path, so a screenshot
    // capture keeps the capture's own start here.
    platform::Clock::BootTime extractionStart{};

    void advance(const std::string &stage)
    {
        if (!diagnostics.advance(stage))
            return;
        // The browser version is still absent in the "discovery" message, because it is learned
        // from the top document's reply to that stage.
        progress->waiting.push_back(BridgeMessage{.type = "captureProgress", .id = id,
                                                  .browserMajor = flowBrowserMajor(diagnostics), .stage = stage});
        // A QCoro task runs at once up to its first suspension, so `sending` is already true when
        // this call returns.
        if (!progress->sending)
            flowSendProgress(host, progress, id);
    }
};

// The live offer that the request's handle names, or `screenshotExpired`.
SafariFallback flowSelectOffer(SafariCaptureHost &host, const std::string &handle)
{
    const std::optional<SafariFallback> &offer = host.fallback();
    // An offer stored at boot time 100 s expires at 160 s: it is accepted just before that, and
    // refused at exactly 160 s because live() needs expires > now.
    if (!offer || offer->handle != handle || !offer->live(host.clock().bootNow()))
        flowFail(ChromeCaptureError::screenshotExpired);
    // Returned as a copy, since the host's offer may be discarded while the capture is suspended.
    return *offer;
}

QCoro::Task<SafariTarget> flowTargetOfWindow(FlowRun &run)
{
    SafariCaptureHost &host = run.host;
    platform::safari::Window window;
    if (run.request.windowID) {
        // The request's window ID is a position in the host's table. With two known windows, 0 and
        // 1 are accepted while -1 and 2 fail as targetUnavailable.
        const std::int64_t index = *run.request.windowID;
        const auto &windows = host.windows();
        if (index < 0 || index >= std::int64_t(windows.size()))
            flowFail(ChromeCaptureError::targetUnavailable);
        window = windows[std::size_t(index)];
    } else {
        const std::optional<platform::safari::Window> active = co_await host.activeWindow(run.stop);
        if (!active)
            flowFail(ChromeCaptureError::targetUnavailable);
        window = *active;
    }
    SafariTarget target = co_await host.target(window, run.stop);
    co_return target;
}

// The extraction of the chosen video's frame; a blocked frame leaves a
// screenshot offer when the page holds the video for it.
QCoro::Task<bridge::ChromeFrame> flowExtract(FlowRun &run, const SafariTarget &target, const SafariSelection &selection,
                                             int &encodeMs)
{
    SafariPageChannel &channel = run.host.channel();
    const std::string extract = "extract";
    const std::optional<std::string> token = selection.video.token;
    const std::optional<std::string> none;
    SafariScriptReply reply =
        co_await channel.request(target.page, selection.document, extract, run.id, token, none, run.stop);
    if (!reply.frame)
        flowFail(ChromeCaptureError::invalid);
    if (!reply.frame->error) {
        // -1 stands for an encoding time the page did not report.
        encodeMs = reply.encodeMs.value_or(-1);
        // The PNG text may be tens of megabytes: moved, not copied.
        bridge::ChromeFrame frame = std::move(*reply.frame);
        co_return frame;
    }
    const ChromeCaptureError code = bridge::chromeCaptureErrorFromWire(*reply.frame->error);
    // Only codes that permit a screenshot go on to the "hold" request; the others end the capture
    // here.
    if (!bridge::permitsScreenshot(code))
        flowFail(code);

    const std::optional<std::string> handle = platform::lowercaseUuidString(QUuid::createUuid()).toStdString();
    const std::string hold = "hold";
    const SafariScriptReply held =
        co_await channel.request(target.page, selection.document, hold, run.id, token, handle, run.stop);
    // `ok` may be absent, and that counts as a refusal: no offer is stored and the error goes out
    // without a handle.
    if (held.ok == true) {
        run.host.fallback() = SafariFallback{.target = target, .selected = selection, .handle = *handle,
                                             .expires = run.host.clock().bootNow() + SafariFallback::lifetime};
        // runSafariCapture puts this handle into the "error" message, so that a later request can
        // name the offer.
        run.offerHandle = handle;
    }
    // The extraction's own code is thrown even when the hold succeeded: this capture has still
    // failed, and the screenshot belongs to a later one.
    flowFail(code);
}

QCoro::Task<void> flowBody(FlowRun &run)
{
    SafariCaptureHost &host = run.host;
    // The capture may have been stopped before its first step; leaving here spares the page and
    // the remembered offer.
    if (run.stop.stop_requested())
        throw SafariCancelled();
    run.advance("discovery");

    // The offer that this capture completes; any other remembered offer ends here.
    std::optional<SafariFallback> offer;
    if (run.request.fallbackHandle)
        offer = flowSelectOffer(host, *run.request.fallbackHandle);
    else
        host.discardFallback();

    SafariTarget target;
    const std::optional<SafariTarget> popupTarget =
        host.popupRequest() == run.id ? host.popupCaptureTarget() : std::nullopt;
    // An offer's target comes first, then the popover's if the popover started this very capture,
    // and last the requested or active window.
    if (offer)
        target = offer->target;
    else if (popupTarget)
        target = *popupTarget;
    else
        target = co_await flowTargetOfWindow(run);
    if (run.request.tabID && *run.request.tabID != target.tabID)
        flowFail(ChromeCaptureError::navigated);
    // Recorded before the checks and the discovery, so that a failure in either still gets the
    // page cleaned up.
    run.resolved = target;

    // A screenshot shows what is visible, so an offer also needs its window to be the active one.
    // A target resolved just above needs no second check.
    if (offer)
        co_await host.validate(target, true, run.stop);
    else if (popupTarget)
        co_await host.validate(target, false, run.stop);

    const std::optional<std::string> offerHandle = offer ? std::optional<std::string>(offer->handle) : std::nullopt;
    const std::vector<SafariScriptReply> replies =
        co_await host.channel().discover(target.page, run.id, offerHandle, run.stop);
    const auto top = std::find_if(replies.begin(), replies.end(), [](const SafariScriptReply &r) { return r.top == true; });
    // Stored before the address check, so that even a "navigated" error carries the browser
    // version.
    if (top != replies.end())
        run.diagnostics.browserMajor = top->browserMajor;
    const std::string targetURL = target.url.toString(QUrl::FullyEncoded).toStdString();
    // The top document must still report the address the target was resolved with, in fully
    // encoded form; otherwise the page has moved on.
    if (top == replies.end() || !top->discovery || !top->discovery->url || *top->discovery->url != targetURL)
        flowFail(ChromeCaptureError::navigated);
    const SafariScriptReply topReply = *top;
    const SafariDiscovery topDiscovery = *top->discovery;

    const std::optional<std::string> heldDocument =
        offer ? std::optional<std::string>(offer->selected.document) : std::nullopt;
    const std::optional<SafariSelection> selection = SafariSelection::choose(replies, heldDocument);
    if (!selection)
        flowFail(ChromeCaptureError::noVideo);

    SafariTransferInput input{.captureID = run.id, .request = run.request, .target = target, .topReply = topReply,
                              .topDiscovery = topDiscovery, .selection = *selection, .screenshot = bool(offer),
                              .deadline = run.deadline, .captureStart = run.captureStart,
                              .extractionStart = run.extractionStart, .encodeMs = -1};
    bridge::ChromeFrame frame;
    if (offer) {
        run.advance("screenshot");
        SafariScreenshotInput shot{.captureID = run.id, .target = target, .offer = *offer, .selection = *selection,
                                   .firstViewport = topDiscovery.viewport, .firstURL = *topDiscovery.url};
        frame = co_await run.screenshots.take(host, std::move(shot), run.stop);
    } else {
        run.advance("extraction");
        run.extractionStart = host.clock().bootNow();
        // The input was built with the capture's start, so the later extraction start has to be
        // copied in.
        input.extractionStart = run.extractionStart;
        int encodeMs = -1;
        frame = co_await flowExtract(run, target, *selection, encodeMs);
        input.encodeMs = encodeMs;
    }
    co_await transferSafariFrame(host, run.diagnostics, std::move(input), std::move(frame), run.stop);
}

} // namespace

QCoro::Task<void> runSafariCapture(SafariCaptureHost &host, SafariScreenshotStage &screenshots,
                                   bridge::BridgeMessage request, std::string id, std::stop_source capture)
{
    // Separate from the capture's stop source: the cleanup can end the sleep without marking the
    // capture itself as stopped.
    std::stop_source watchdog;
    flowWatchdog(host, id, capture, watchdog.get_token());

    FlowRun run{.host = host, .screenshots = screenshots, .request = std::move(request), .id = id,
                .stop = capture.get_token()};
    run.deadline = host.clock().bootNow() + flowCaptureLimit;
    run.captureStart = host.clock().bootNow();
    run.extractionStart = run.captureStart;
    const auto &capabilities = run.request.capabilities;
    // Stays false when the request lists no capabilities at all.
    run.diagnostics.reportingEnabled =
        capabilities
        && std::find(capabilities->begin(), capabilities->end(), flowDiagnosticsCapability) != capabilities->end();

    std::exception_ptr error;
    try {
        co_await flowBody(run);
    } catch (...) {
        error = std::current_exception();
    }

    if (error) {
        const std::string code = flowFailureCode(error);
        BridgeMessage report{.type = "error", .id = id, .error = code, .fallbackHandle = run.offerHandle,
                             .browserMajor = flowBrowserMajor(run.diagnostics), .stage = run.diagnostics.stage};
        qCCritical(flowChannelLog()).noquote()
            << QStringLiteral("Capture ended: stage=%1 code=%2")
                   .arg(QString::fromStdString(run.diagnostics.stage), QString::fromStdString(code));
        // Not awaited, so a slow connection does not hold up the cleanup.
        flowSendIgnoringFailure(host, std::move(report));
    }

    // Cleanup, on every way out.
    watchdog.request_stop();
    if (run.resolved)
        host.channel().cleanup(run.resolved->page, id, std::nullopt);
    // Comes last because it gives up the active request; progress messages still waiting in the
    // queue are dropped from then on.
    host.captureEnded(id);
}

} // namespace safariextension
