/*
 * Keeps the extension's link to the application and turns the application's messages into state
 * changes, capture runs and popover texts. Outgoing messages pass through send() or stream(),
 * which stamp them with this controller's ids and leave the outcome to delivered(), where a
 * failure can mark the link as down. Incoming ones enter at receive(), which filters them by
 * version and address before acting. Tasks started here are mostly dropped and run on by
 * themselves, so code that needs a member after a suspension first checks an Alive guard, which
 * expires with the controller.
 */
#include "safari-extension/SafariCaptureController.h"

#include "safari-extension/SafariCaptureFlow.h"
#include "safari-extension/SafariSelection.h"

#include "bridge/CaptureError.h"
#include "platform/Bundle.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "platform/Uuid.h"

#include <QUuid>

namespace safariextension {
namespace {

const QString controllerScreenshotKey = QStringLiteral("nativeScreenshotAllowed");
const QString controllerProfileKey = QStringLiteral("nativeSafariProfileID");

// Gives nullopt both when there is no main bundle and when the key is absent, so the greeting
// simply goes without that version.
std::optional<std::string> controllerBundleString(const char *key)
{
    const auto &bundle = platform::Bundle::main();
    if (!bundle)
        return std::nullopt;
    const auto value = bundle->infoString(key);
    if (!value)
        return std::nullopt;
    return value->toStdString();
}

// Passes the text through the same version filter as the capture diagnostics, so the greeting
// carries its result and not the raw bundle string.
std::optional<std::string> controllerVersion(const std::optional<std::string> &text)
{
    if (!text)
        return std::nullopt;
    return SafariCaptureDiagnostics::version(nlohmann::json(*text));
}

} // namespace

std::string safariNewIdentifier()
{
    return platform::lowercaseUuidString(QUuid::createUuid()).toStdString();
}

// Rethrows the error to sort it by type. `error` must not be null, because std::rethrow_exception
// requires an exception to throw. Anything that is neither a CaptureError nor a std::exception
// gets the sentence for `invalid`.
QString safariErrorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const bridge::CaptureError &e) {
        return QString::fromUtf8(bridge::errorDescription(e.code()));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QString::fromUtf8(bridge::errorDescription(bridge::ChromeCaptureError::invalid));
    }
}

const std::vector<std::string> &SafariCaptureController::capabilities()
{
    static const std::vector<std::string> names{"safari-fallback-v1",     "focus-v1",          "native-popup-v1",
                                                "capture-diagnostics-v1", "capture-cancel-v1", "capture-stream-v1",
                                                "capture-active-v1"};
    return names;
}

// The initialisers rely on the order in which the members are declared: m_dependencies comes
// first, m_clock is chosen from it, and m_channel then binds to that clock. The session id is new
// for each controller, while the profile id is read back from the defaults below.
SafariCaptureController::SafariCaptureController(SafariControllerDependencies dependencies)
    : m_dependencies(std::move(dependencies)),
      m_clock(m_dependencies.clock ? m_dependencies.clock : &platform::Clock::system()),
      m_defaults(m_dependencies.defaults ? m_dependencies.defaults : &platform::UserDefaults::standard()),
      m_successID(safariNewIdentifier()),
      m_channel(*m_clock),
      m_sessionID(safariNewIdentifier())
{
    platform::assertMainThread("SafariCaptureController");
    auto &d = m_dependencies;
    if (!d.send)
        d.send = [](bridge::BridgeMessage message) { return SafariNativeTransport::send(std::move(message)); };
    if (!d.stream)
        d.stream = [](std::vector<bridge::BridgeMessage> messages, platform::Clock::BootTime deadline,
                      std::stop_token stop) {
            return SafariNativeTransport::stream(std::move(messages), deadline, std::move(stop));
        };
    if (!d.openApp)
        d.openApp = [] { return SafariNativeTransport::openApp(); };
    if (!d.runCapture)
        d.runCapture = [](SafariCaptureHost &host, SafariScreenshotStage &screenshots, bridge::BridgeMessage request,
                          std::string id, std::stop_source capture) {
            return runSafariCapture(host, screenshots, std::move(request), std::move(id), std::move(capture));
        };
    if (!d.screenshots)
        d.screenshots = makeSafariScreenshotStage();
    if (!d.shortVersion)
        d.shortVersion = controllerBundleString("CFBundleShortVersionString");
    if (!d.bundleVersion)
        d.bundleVersion = controllerBundleString("CFBundleVersion");

    // Written back at once, so the key exists with an explicit value even when nothing was stored
    // before.
    m_screenshotAllowed = m_defaults->boolValue(controllerScreenshotKey).value_or(false);
    m_defaults->setValue(controllerScreenshotKey, m_screenshotAllowed);

    std::optional<QUuid> stored;
    if (const auto text = m_defaults->stringValue(controllerProfileKey))
        stored = platform::parseUuid(*text);
    // A missing or malformed stored id is replaced by a new one. A valid one is brought to lower
    // case, since receive() compares ids as exact text.
    m_profileID = stored ? platform::lowercaseUuidString(*stored).toStdString() : safariNewIdentifier();
    m_defaults->setValue(controllerProfileKey, QString::fromStdString(m_profileID));

    // Comes last because the first greeting starts inside this call and already uses the ids,
    // versions and send function set above.
    if (d.refreshLoop)
        startRefreshLoop();
}

SafariCaptureController::~SafariCaptureController()
{
    // Tasks still suspended see the controller gone when they resume.
    m_alive.reset();
    // Requesting the stop can resume sleeping tasks right here, so m_alive has to be released
    // first; otherwise they would take the controller for alive and go on using it.
    m_lifetime.request_stop();
    if (m_captureTask)
        m_captureTask->request_stop();
}

SafariCaptureController &SafariCaptureController::shared()
{
    platform::assertMainThread("SafariCaptureController::shared");
    // Held through a plain pointer, so no destructor runs for it at process exit.
    static SafariCaptureController *controller = new SafariCaptureController();
    return *controller;
}

SafariNativeTransport::Environment SafariCaptureController::transportEnvironment() const
{
    SafariNativeTransport::Environment environment;
    environment.clock = m_clock;
    return environment;
}

// Works on local copies after the sleep, so it may resume when the controller is already
// destroyed. How the sleep ended is not looked at; the guard alone decides the result.
QCoro::Task<bool> SafariCaptureController::pause(std::chrono::milliseconds duration)
{
    const Alive guard = alive();
    platform::Clock &clock = *m_clock;
    const auto deadline = clock.bootNow() + duration;
    co_await clock.sleepUntil(deadline, lifetime());
    co_return !guard.expired();
}

void SafariCaptureController::setScreenshotAllowed(bool allowed)
{
    assign(m_screenshotAllowed, allowed);
    m_defaults->setValue(controllerScreenshotKey, allowed);
}

// Overwrites these four fields whatever the caller put there. receive() later expects the same
// profile and session ids on incoming messages.
bridge::BridgeMessage SafariCaptureController::addressed(bridge::BridgeMessage message) const
{
    message.profileID = m_profileID;
    message.browser = "safari";
    message.sessionID = m_sessionID;
    message.nativeProfileID = "default";
    return message;
}

// Ignores a failure that is older than the latest "status". If a send noted revision 4 and a
// status raised it to 5 before the send failed, connectionFailed(4) changes nothing, because the
// application has been heard from since.
void SafariCaptureController::connectionFailed(int notedRevision)
{
    if (m_connectionRevision == notedRevision)
        setConnected(false);
}

QCoro::Task<void> SafariCaptureController::send(bridge::BridgeMessage message)
{
    // Noted before the delivery starts, so that a status arriving while it runs counts as newer.
    const int noted = m_connectionRevision;
    // The transport runs its blocking exchange on a thread of its own.
    co_await delivered(noted, m_dependencies.send(addressed(std::move(message))));
}

QCoro::Task<void> SafariCaptureController::stream(std::vector<bridge::BridgeMessage> messages,
                                                  platform::Clock::BootTime deadline, std::stop_token stop)
{
    const int noted = m_connectionRevision;
    for (auto &message : messages)
        message = addressed(std::move(message));
    co_await delivered(noted, m_dependencies.stream(std::move(messages), deadline, std::move(stop)));
}

// Holds the failure until the guard has been checked. With the controller gone, the error still
// reaches the caller but no member is touched.
QCoro::Task<void> SafariCaptureController::delivered(int notedRevision, QCoro::Task<void> delivery)
{
    const Alive guard = alive();
    std::exception_ptr failure;
    try {
        co_await std::move(delivery);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!guard.expired())
            connectionFailed(notedRevision);
        std::rethrow_exception(failure);
    }
}

// For sends that nobody waits for. The error is dropped here, but delivered() has already applied
// it to the connection state.
QCoro::Task<void> SafariCaptureController::sendQuietly(bridge::BridgeMessage message)
{
    try {
        co_await send(std::move(message));
    } catch (...) {
    }
}

void SafariCaptureController::startRefreshLoop()
{
    refreshLoop();
}

QCoro::Task<void> SafariCaptureController::refreshLoop()
{
    const Alive guard = alive();
    while (!guard.expired()) {
        co_await refresh();
        if (guard.expired())
            co_return;
        // Chosen once per round, after the greeting. A status that arrives during the pause
        // changes the length of the next pause, not of this one.
        const std::chrono::milliseconds period = m_connected ? connectedRefresh : disconnectedRefresh;
        if (!co_await pause(period))
            co_return;
        if (m_lifetime.stop_requested())
            co_return;
    }
}

// Both the loop and a "probe" come here; m_refreshing keeps their greetings from overlapping. When
// the controller goes away midway, the flag is left alone because it no longer exists.
QCoro::Task<void> SafariCaptureController::refresh()
{
    if (m_refreshing)
        co_return;
    const Alive guard = alive();
    m_refreshing = true;
    bridge::BridgeMessage hello;
    hello.type = "hello";
    hello.profileName = "Safari";
    hello.capabilities = capabilities();
    hello.extensionVersion = controllerVersion(m_dependencies.shortVersion);
    hello.extensionBuild = controllerVersion(m_dependencies.bundleVersion);
    bool sent = true;
    try {
        co_await send(std::move(hello));
    } catch (...) {
        sent = false;
    }
    if (guard.expired())
        co_return;
    // On failure, send() has already cleared m_connected unless a newer status came in. If it is
    // still true below, the application is reachable and the "open" text would be wrong.
    if (sent) {
        co_await reportFocus(std::nullopt);
        if (guard.expired())
            co_return;
    } else if (!m_busy && !m_connected) {
        setStatus(openToSaveText);
    }
    m_refreshing = false;
}

void SafariCaptureController::receive(const bridge::BridgeMessage &message)
{
    platform::assertMainThread("SafariCaptureController::receive");
    if (message.version != 2)
        return;
    // Handled before the address check, so a probe needs no matching ids. The greeting it triggers
    // is what carries them to the application.
    if (message.type == "probe") {
        refresh();
        return;
    }
    if (message.profileID != m_profileID || message.sessionID != m_sessionID)
        return;
    const std::string &type = message.type;
    if (type == "status") {
        receiveStatus(message);
    } else if (type == "safariFallbackUpdated") {
        // Accepts only the reply to the pending change. Two absent ids also compare equal, so an
        // update without an id is taken while no change is pending.
        if (message.id != m_fallbackUpdateID)
            return;
        std::optional<QString> mode;
        if (message.safariFallbackMode)
            mode = QString::fromStdString(*message.safariFallbackMode);
        assign(m_fallbackMode, mode);
        m_fallbackUpdateID.reset();
        assign(m_updatingFallback, false);
    } else if (type == "focusQuery") {
        reportFocus(message.id);
    } else if (type == "capture") {
        beginCapture(message);
    } else if (type == "cancelCapture") {
        // The running flow is only asked to stop here; m_activeRequest stays set until
        // captureEnded(), so a new capture is still refused as busy meanwhile.
        if (message.id == m_activeRequest && m_captureTask)
            m_captureTask->request_stop();
    } else if (type == "saved" || type == "failure") {
        receiveResult(message);
    }
}

void SafariCaptureController::receiveStatus(const bridge::BridgeMessage &message)
{
    const bool wasConnected = m_connected;
    // Raised before anything else changes, so that failures of sends begun earlier can no longer
    // mark the link as down.
    ++m_connectionRevision;
    std::optional<QString> mode;
    if (message.safariFallbackMode)
        mode = QString::fromStdString(*message.safariFallbackMode);
    assign(m_fallbackMode, mode);
    // Automatic mode also grants and stores the screenshot permission. Any other mode leaves the
    // permission as it was.
    if (m_fallbackMode == QStringLiteral("automatic"))
        setScreenshotAllowed(true);
    setConnected(message.state == "ready");
    assign(m_shortcut, message.captureShortcut ? QString::fromStdString(*message.captureShortcut) : QString());
    // While a popover operation runs or its success is displayed, the status text belongs to that
    // operation.
    if (m_busy || m_saved)
        return;
    // A repeated "ready" keeps the text on display, for example settingFailedText. Only a change
    // of connection, or an empty text, lets the lines below replace it.
    if (wasConnected && m_connected && !m_status.isEmpty())
        return;
    if (m_connected)
        setStatus(m_popupTarget ? QString() : allowWebsiteText);
    else
        setStatus(message.detail ? QString::fromStdString(*message.detail) : openToConnectText);
}

void SafariCaptureController::receiveResult(const bridge::BridgeMessage &message)
{
    const bool saved = message.type == "saved";
    if (message.id) {
        // Read before finishPopup(), which ends the popover's request and could make this
        // comparison fail.
        const bool popupOwn = m_popupRequest == message.id;
        const QString text = message.detail ? QString::fromStdString(*message.detail)
                                            : (saved ? frameSavedText : captureFailedText);
        finishPopup(*message.id, text, saved);
        if (saved)
            discardFallback();
        else if (popupOwn && !message.fallbackHandle)
            discardFallback();
        else if (message.fallbackHandle)
            reportFallbackPresentation();
        return;
    }
    if (saved)
        discardFallback();
    else if (message.fallbackHandle)
        reportFallbackPresentation();
}

void SafariCaptureController::setAutomaticFallback(bool automatic)
{
    platform::assertMainThread("SafariCaptureController::setAutomaticFallback");
    if (!m_connected || !m_fallbackMode || m_updatingFallback || m_busy)
        return;
    std::string requestID = safariNewIdentifier();
    m_fallbackUpdateID = requestID;
    assign(m_updatingFallback, true);
    confirmFallbackMode(std::move(requestID), automatic);
}

// The change ends in one of three ways: the send fails, receive() gets the confirmation and clears
// the pending id, or the wait runs out and the text says so.
QCoro::Task<void> SafariCaptureController::confirmFallbackMode(std::string requestID, bool automatic)
{
    const Alive guard = alive();
    bridge::BridgeMessage message;
    message.type = "setSafariFallbackMode";
    message.id = requestID;
    message.safariFallbackMode = automatic ? "automatic" : "ask";
    bool sent = true;
    try {
        co_await send(std::move(message));
    } catch (...) {
        sent = false;
    }
    if (guard.expired())
        co_return;
    if (!sent) {
        setStatus(settingFailedText);
        m_fallbackUpdateID.reset();
        assign(m_updatingFallback, false);
        co_return;
    }
    if (!co_await pause(fallbackConfirmation))
        co_return;
    // Another id means this change is settled. If it is confirmed after 1 s and a second change
    // starts at 2 s, this wait ends at 5 s, finds the second id and leaves that change alone.
    if (m_fallbackUpdateID != requestID)
        co_return;
    m_fallbackUpdateID.reset();
    assign(m_updatingFallback, false);
    setStatus(settingUnconfirmedText);
}

void SafariCaptureController::beginCapture(const bridge::BridgeMessage &message)
{
    // Without a valid UUID the message is dropped with no reply.
    if (!message.id || !platform::parseUuid(std::string_view(*message.id)))
        return;
    // One capture at a time: the newcomer is refused under its own id, and the running one is not
    // disturbed.
    if (m_activeRequest) {
        bridge::BridgeMessage busy;
        busy.type = "error";
        busy.id = message.id;
        busy.error = std::string(bridge::toString(bridge::ChromeCaptureError::busy));
        sendQuietly(std::move(busy));
        return;
    }
    const std::string id = *message.id;
    m_activeRequest = id;
    // Stored before the flow starts: it may end before its first suspension.
    std::stop_source capture;
    m_captureTask = capture;
    // Copies of a std::stop_source share one stop state, so stopping m_captureTask from receive()
    // or the destructor reaches the flow's copy.
    m_dependencies.runCapture(*this, *m_dependencies.screenshots, message, id, capture);
}

// The flow reports its end with its own id, so a late call from an earlier capture cannot release
// the slot of a newer one.
void SafariCaptureController::captureEnded(const std::string &id)
{
    if (m_activeRequest != id)
        return;
    m_activeRequest.reset();
    m_captureTask.reset();
    // The flow may have stored or dropped the offer, which the popover shows.
    Q_EMIT changed();
}

} // namespace safariextension
