#pragma once

// Keeps the browsers' native-messaging host registration in order from the
// application's side: decides whether this build registers at all, refuses
// to while the application runs from anywhere but its installed location,
// asks the registration service to check or install the manifest, and
// publishes a state and a sentence for the connection row.

#include "platform/Bundle.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class UserDefaults;
}

namespace capture {

class ChromeConnectionSetup : public QObject
{
    Q_OBJECT
    Q_PROPERTY(capture::ChromeConnectionSetup::State state READ state NOTIFY stateChanged)
    // The sentence that goes with the state; a null text when there is none.
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)
    Q_PROPERTY(bool available READ isAvailable CONSTANT)

public:
    enum class State { pending, settingUp, registered, needsRepair, unavailable };
    Q_ENUM(State)

    // The registration operation: `ensure` in, whether the manifest is current out.
    using Request = std::function<QCoro::Task<bool>(bool ensure)>;

    // Over the given defaults and bundle; without a request, the registration
    // service client for that bundle.
    ChromeConnectionSetup(platform::UserDefaults &defaults, platform::Bundle bundle, Request request = {},
                          QObject *parent = nullptr);

    State state() const { return m_state; }
    const std::optional<QString> &message() const { return m_message; }
    QString messageText() const { return m_message.value_or(QString()); }
    bool isAvailable() const { return m_available; }
    // Whether a setup is running.
    bool isRunning() const { return m_operation.has_value(); }
    // Why no browser can reach this copy, when it registers a host but is not
    // the installed copy; for a copy in its build folder, that the installed
    // one is to be started instead. It names no folder and no command.
    std::optional<QString> installationNotice() const;

    // The first call installs the manifest; later calls only wait for a
    // running setup.
    QCoro::Task<> start();
    // Checks (ensure false; a stale manifest is then installed once) or
    // installs (ensure true). Joins a setup that is already running.
    QCoro::Task<> run(bool ensure);

Q_SIGNALS:
    void stateChanged(capture::ChromeConnectionSetup::State state);
    void messageChanged();

private:
    QCoro::Task<> setUp(bool ensure);
    void setState(State state, std::optional<QString> message);

    platform::UserDefaults &m_defaults;
    platform::Bundle m_bundle;
    Request m_request;
    bool m_available = false;
    bool m_started = false;
    State m_state = State::pending;
    std::optional<QString> m_message;
    std::optional<QFuture<void>> m_operation;
};

} // namespace capture
