#pragma once

// The extension's client of the application's capture socket. There is no
// standing connection: every message, or the run of messages of one capture,
// travels over a fresh connection to "capture.sock" whose peer is checked, and
// every message waits for the application's "receipt" (at most 3 s) before the
// next is written. Nothing is kept between calls: the bridge configuration is
// read, the socket opened and the peer checked anew for every connection.
//
// The blocking socket work runs on a pool thread while the (main-thread)
// caller awaits it. A caller's stop token reaches that work only by closing
// its socket: a read in progress ends at once, and a frame being written
// finishes first (bounded by the 5 s send timeout). Deadlines are instants of
// the boot clock (suspended time counts) and are compared only before a
// message is started.
//
// Failures are bridge::CaptureError (`disconnected`, `timedOut`, `invalid`,
// `tooLarge`), the configuration's read or decoding error unchanged, or
// SafariTransportCancelled when the caller's own stop token ended the wait.

#include "bridge/BridgeMessage.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace safariextension {

// The caller's stop token fired and the operation did not complete.
class SafariTransportCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "The message to Quillmote was cancelled."; }
};

// The containing application could not be started.
class SafariAppLaunchError : public std::exception
{
public:
    explicit SafariAppLaunchError(QString description);
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_description;
    std::string m_text;
};

namespace SafariNativeTransport {

inline constexpr std::chrono::seconds receiveTimeout{3};
// The application bundle's plug-in that is the extension.
inline constexpr const char *plugInName = "QuillmoteSafariExtension.appex";

// What the transport runs against. The defaults are the running extension's:
// its own bundle (from its executable), the system clock and a detached start
// without a shell.
struct Environment
{
    std::optional<platform::Bundle> bundle = platform::Bundle::main();
    // Outlives every operation started with it.
    platform::Clock *clock = &platform::Clock::system();
    // Starts an executable; false with a reason when it could not.
    std::function<bool(const QString &executablePath, QString *error)> launcher;
};

// One message over a connection of its own, closed after the exchange
// whether it succeeded or not. Not cancellable: the socket timeouts bound it.
QCoro::Task<void> send(bridge::BridgeMessage message, Environment environment);
// (Overloads instead of default arguments: GCC 12 destroys a default
// argument's temporary twice when the call is co_awaited.)
inline QCoro::Task<void> send(bridge::BridgeMessage message)
{
    return send(std::move(message), Environment());
}

// The messages in order over one connection, each after the previous receipt;
// `timedOut` when the deadline has been reached before a message. The
// connection is closed after the last receipt, at the first failure, or when
// `token` fires. An empty list only connects, checks the peer and closes.
QCoro::Task<void> stream(std::vector<bridge::BridgeMessage> messages, platform::Clock::BootTime deadline,
                         std::stop_token token, Environment environment);
inline QCoro::Task<void> stream(std::vector<bridge::BridgeMessage> messages, platform::Clock::BootTime deadline,
                                std::stop_token token)
{
    return stream(std::move(messages), deadline, std::move(token), Environment());
}
inline QCoro::Task<void> stream(std::vector<bridge::BridgeMessage> messages, platform::Clock::BootTime deadline)
{
    return stream(std::move(messages), deadline, std::stop_token(), Environment());
}

class ConnectionBox;

// One connection kept for the messages of one capture. Releasing the session
// closes its connection; so does a stop of the token given to open() or
// send(), after which every send fails with `timedOut`.
class Session
{
public:
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Connects and checks the peer; the deadline plays no part yet, so a
    // deadline already past still opens.
    static QCoro::Task<std::shared_ptr<Session>> open(platform::Clock::BootTime deadline, std::stop_token token,
                                                      Environment environment);
    static QCoro::Task<std::shared_ptr<Session>> open(platform::Clock::BootTime deadline, std::stop_token token)
    {
        return open(deadline, std::move(token), Environment());
    }
    static QCoro::Task<std::shared_ptr<Session>> open(platform::Clock::BootTime deadline)
    {
        return open(deadline, std::stop_token(), Environment());
    }

    // One message on the session's connection; `timedOut` at or after the
    // deadline, or once the session was cancelled. A failed exchange leaves
    // the connection open for the next send. Keep the session alive until it
    // ends.
    QCoro::Task<void> send(bridge::BridgeMessage message, std::stop_token token);
    QCoro::Task<void> send(bridge::BridgeMessage message) { return send(std::move(message), std::stop_token()); }

    platform::Clock::BootTime deadline() const { return m_deadline; }

private:
    Session(platform::Clock::BootTime deadline, Environment environment);

    std::shared_ptr<ConnectionBox> m_box;
    platform::Clock::BootTime m_deadline;
    Environment m_environment;
};

// Starts the application that contains the extension's bundle. `disconnected`,
// without starting anything, when the extension's bundle is not a plug-in of
// an ".app" or its identifier is not the extension's; SafariAppLaunchError,
// after an error line in the "<extension id>.launch" log, when the start
// fails. Main thread only.
QCoro::Task<void> openApp(Environment environment);
inline QCoro::Task<void> openApp()
{
    return openApp(Environment());
}

} // namespace SafariNativeTransport
} // namespace safariextension
