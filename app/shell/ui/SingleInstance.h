#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace shell {

// The folder of the instance lock and socket: $XDG_RUNTIME_DIR/Quillmote,
// else <cache folder>/Quillmote.
QString instanceDirectory();

// The one Quillmote of a user holds an flock on "instance.lock". Taken before
// QApplication or any controller exists; the kernel drops it when the process
// ends, however it ends.
class InstanceLock
{
public:
    enum class State { primary, secondary, unavailable };

    // Creates the folder (0700, ours, not a link) and tries the lock.
    static InstanceLock acquire(const QString &directory);

    InstanceLock(InstanceLock &&other) noexcept;
    InstanceLock &operator=(InstanceLock &&other) noexcept;
    ~InstanceLock();

    State state() const { return m_state; }
    // Why the lock could not be tried (state unavailable).
    const QString &problem() const { return m_problem; }

private:
    InstanceLock(State state, int fd, QString problem) : m_state(state), m_fd(fd), m_problem(std::move(problem)) {}

    State m_state;
    int m_fd;
    QString m_problem;
};

// The most one request may hold, its line end included.
inline constexpr qsizetype maximumActivationRequest = 4096;

// {"activate":true,"token":"…"} and a line end.
QByteArray activationRequest(const QString &token);
// The token of one request line (possibly empty); nothing unless the line is
// exactly such an object with a string token.
std::optional<QString> parseActivationRequest(const QByteArray &line);
// The desktop's activation token for this start: XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID, else "".
QString activationTokenFromEnvironment();

// A later start's side: sends the request and waits for the answer. No event
// loop is needed. True when the running Quillmote acknowledged.
bool sendActivation(const QString &socketPath, const QString &token, std::chrono::milliseconds timeout);

// The lock holder's side: serves "instance.sock" to processes of its own user.
class InstanceServer : public QObject
{
    Q_OBJECT

public:
    explicit InstanceServer(QObject *parent = nullptr);
    ~InstanceServer() override;

    // Replaces a socket left by an earlier holder (only the lock holder calls this).
    bool listen(const QString &socketPath);

Q_SIGNALS:
    void activationRequested(const QString &token);

private:
    void accept();
    void read(QLocalSocket *socket);

    QLocalServer *m_server;
};

} // namespace shell
