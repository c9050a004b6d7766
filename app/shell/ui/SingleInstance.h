#pragma once

#include "app/shell/launch/InstanceHandOver.h"

#include <QObject>
#include <QString>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace shell {

// The folder of the instance lock and socket (see shell::instance::directory;
// the executable takes the lock there before anything of Qt is loaded).
QString instanceDirectory();

// The most one request may hold, its line end included.
inline constexpr qsizetype maximumActivationRequest = qsizetype(instance::maximumRequest);

// The token of one request line (possibly empty); nothing unless the line is
// exactly such an object with a string token.
std::optional<QString> parseActivationRequest(const QByteArray &line);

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
