/*
 * Passes messages between the browser's output and the application's current connection, and
 * answers the browser itself when no connection can take a message. In the host, forward() and
 * emit() are called from different threads, so two mutexes split the work: m_lock guards the
 * hello, the connection, the alive flag and the capture time, and m_outputLock keeps each write to
 * the browser whole. The two are not held together. Once stop() has cleared m_alive, nothing sets
 * it again.
 */
#include "native-host/NativeRelay.h"

#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <utility>

namespace nativehost {

using bridge::BridgeMessage;
using bridge::CaptureError;
using bridge::ChromeCaptureError;

namespace {

const QLoggingCategory &relayLog()
{
    return platform::log::category("relay");
}

BridgeMessage triggerFailure(const std::optional<std::string> &id)
{
    return BridgeMessage{.type = "failure", .id = id, .detail = "Open Quillmote before saving a frame."};
}

// Both outcomes have the type "appOpened"; the error field alone marks a failed launch.
BridgeMessage appOpened(const std::string &id, bool launched)
{
    if (launched)
        return BridgeMessage{.type = "appOpened", .id = id, .detail = "Opening Quillmote\u2026"};
    return BridgeMessage{.type = "appOpened",
                         .id = id,
                         .detail = "Could not open Quillmote. Open it from Applications and try again.",
                         .error = "launchFailed"};
}

} // namespace

BridgeMessage disconnectedStatus()
{
    return BridgeMessage{.type = "status", .state = "disconnected", .detail = "Open Quillmote to connect."};
}

BridgeMessage incompatibleStatus()
{
    return BridgeMessage{
        .type = "status", .state = "incompatible", .detail = "Update Quillmote and its Chrome extension together."};
}

NativeRelay::NativeRelay(BridgeMessage hello, QString appPath, int output, Launcher launcher)
    : m_hello(std::move(hello)), m_appPath(std::move(appPath)), m_output(output), m_launcher(std::move(launcher))
{
}

bool NativeRelay::running() const
{
    std::lock_guard lock(m_lock);
    return m_alive;
}

// The flag changes under the lock, so sleep() cannot test it and then miss the notification. A
// second call finds no current connection and closes nothing.
void NativeRelay::stop()
{
    std::lock_guard lock(m_lock);
    m_alive = false;
    if (m_current) {
        m_current->close();
        m_current.reset();
    }
    m_stopped.notify_all();
}

void NativeRelay::sleep(std::chrono::milliseconds interval)
{
    std::unique_lock lock(m_lock);
    // The predicate makes an already stopped relay return at once and ignores spurious wake-ups.
    m_stopped.wait_for(lock, interval, [this] { return !m_alive; });
}

// The lock is held across the send, so the hello is the first message on the connection and
// forward() cannot slip one in before it. If the send throws, m_current keeps its old value. A
// concurrent stop() waits, then finds the new connection and closes it.
void NativeRelay::attach(const std::shared_ptr<bridge::BridgeConnection> &connection)
{
    std::lock_guard lock(m_lock);
    if (!m_alive)
        throw CaptureError(ChromeCaptureError::disconnected);
    connection->send(m_hello);
    m_current = connection;
}

void NativeRelay::detach(const std::shared_ptr<bridge::BridgeConnection> &connection)
{
    {
        std::lock_guard lock(m_lock);
        // After stop() or a newer attach() this does not match, and the connection is still closed
        // below.
        if (m_current == connection)
            m_current.reset();
    }
    connection->close();
}

void NativeRelay::emit(const BridgeMessage &message)
{
    if (message.type == "capture" && message.id) {
        std::lock_guard lock(m_lock);
        // Recorded before the write, so a quick answer from the browser cannot arrive ahead of its
        // start time. A new capture replaces the previous one.
        m_captureStarted.emplace(*message.id, std::chrono::steady_clock::now());
    }
    bool written = true;
    {
        std::lock_guard output(m_outputLock);
        try {
            bridge::BridgeWire::write(message, m_output);
        } catch (const std::exception &) {
            qCWarning(relayLog()).noquote() << "A message could not be written to the browser, so QuillmoteNativeHost stopped.";
            written = false;
        }
    }
    // Called only after m_outputLock is released, because stop() takes m_lock.
    if (!written)
        stop();
}

void NativeRelay::forward(BridgeMessage message)
{
    if (message.type == "openApp") {
        openApp(message);
        return;
    }

    std::shared_ptr<bridge::BridgeConnection> connection;
    {
        std::lock_guard lock(m_lock);
        if (message.type == "hello") {
            // The run is bound to the first hello's profile: a later hello
            // without one keeps it.
            std::optional<std::string> profileID = m_hello.profileID;
            // Stored even without a connection, so that the next attach() sends the latest hello.
            // Only the stored copy gets the earlier profile; the message itself travels on
            // unchanged.
            m_hello = message;
            if (!m_hello.profileID)
                m_hello.profileID = std::move(profileID);
        }
        // The copy is used outside the lock, so a slow send does not hold up stop(), and it keeps
        // the object alive if it is detached meanwhile.
        connection = m_current;
    }

    if (connection) {
        try {
            connection->send(message);
            return;
        } catch (const CaptureError &error) {
            if (error.code() == ChromeCaptureError::tooLarge) {
                // The connection is fine; this message alone cannot travel, and
                // nothing was written. A frame fails its capture on the
                // application's side straight away.
                qCWarning(relayLog()).noquote()
                    << QStringLiteral("A %1 message from the browser was too large to pass to Quillmote and was dropped.")
                           .arg(QString::fromStdString(message.type));
                // Other messages end here without a reply. For a frame, if the short error cannot
                // be sent either, control falls through to the disconnected reply.
                if (message.type != "frame" || !message.id)
                    return;
                try {
                    connection->send(BridgeMessage{.type = "error", .id = message.id, .error = "tooLarge"});
                    return;
                } catch (const std::exception &) {
                }
            }
        } catch (const std::exception &) {
            qCWarning(relayLog()).noquote() << "A message from the browser could not be passed to Quillmote.";
        }
    }

    // Reached without a connection or after a failed send. A trigger gets a failure with its own
    // id, other types a plain status.
    if (message.type == "trigger")
        emit(triggerFailure(message.id));
    else
        emit(disconnectedStatus());
}

void NativeRelay::openApp(const BridgeMessage &request)
{
    // A request without a valid UUID gets no reply at all.
    if (!request.id || !platform::parseUuid(*request.id))
        return;

    bool launched = false;
    const auto bundle = platform::Bundle::at(m_appPath);
    // The suffix, a readable bundle and the identifier must all match before anything is launched;
    // otherwise the reply reports a failed launch.
    if (m_appPath.endsWith(QLatin1String(".app")) && bundle
        && bundle->identifier() == QLatin1String(bridge::BridgeWire::applicationIdentifier)) {
        launched = m_launcher(bundle->executablePath(QStringLiteral("Quillmote")));
        if (!launched)
            qCWarning(relayLog()).noquote() << "Quillmote could not be started for the browser extension.";
    } else {
        qCWarning(relayLog()).noquote()
            << QStringLiteral("The application at %1 was not opened because it is not Quillmote.").arg(m_appPath);
    }
    emit(appOpened(*request.id, launched));
}

void NativeRelay::logFrame(const std::optional<std::string> &id, std::int64_t bytes, std::chrono::nanoseconds decode)
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // Stays -1 when no capture with this id was recorded.
    long long browser = -1;
    {
        std::lock_guard lock(m_lock);
        if (m_captureStarted && id && *id == m_captureStarted->first)
            browser = duration_cast<milliseconds>(std::chrono::steady_clock::now() - m_captureStarted->second).count();
    }
    // Truncates to whole milliseconds: 2500 microseconds are logged as 2.
    const long long decodeMs = duration_cast<milliseconds>(decode).count();
    qCInfo(platform::log::category("capture-timing")).noquote()
        << QStringLiteral("Chrome frame relayed: browser=%1 decode=%2 bytes=%3").arg(browser).arg(decodeMs).arg(bytes);
}

} // namespace nativehost
