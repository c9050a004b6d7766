/*
 * Receives activation requests from other processes over a local socket and turns each valid one
 * into a signal carrying its token. A connection passes the user check in accept, then read
 * collects bytes until a line end, has the line parsed, answers and closes. Partial input is kept
 * in a property on the socket, so connections do not mix.
 */
#include "app/shell/ui/SingleInstance.h"

#include "platform/Json.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <sys/socket.h>
#include <unistd.h>

namespace shell {
namespace {

// A silent client is dropped after this long.
constexpr int kReadTimeoutMs = 5000;

} // namespace

QString instanceDirectory()
{
    return QFile::decodeName(QByteArray::fromStdString(instance::directory()));
}

std::optional<QString> parseActivationRequest(const QByteArray &line)
{
    try {
        const auto object = platform::json::parseObject(std::string_view(line.constData(), std::size_t(line.size())));
        const auto activate = object.find("activate");
        const auto token = object.find("token");
        // The size test refuses extra keys, and "activate" must be the boolean true;
        // {"activate":true,"token":""} passes and yields an empty token, which differs from
        // nullopt.
        if (object.size() != 2 || activate == object.end() || !activate->is_boolean() || !activate->get<bool>()
            || token == object.end() || !token->is_string())
            return std::nullopt;
        return QString::fromStdString(token->get<std::string>());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

InstanceServer::InstanceServer(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const QString &socketPath)
{
    QLocalServer::removeServer(socketPath);
    return m_server->listen(socketPath);
}

void InstanceServer::accept()
{
    // Several connections may be waiting when the signal arrives, so the queue is drained.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        ucred peer{};
        socklen_t length = sizeof(peer);
        // The kernel reports the peer's user id, so the check does not depend on anything the
        // client sends.
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
            || length != sizeof(peer) || peer.uid != ::getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(maximumActivationRequest + 1);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // Counted from the accept, not from the last byte, so a slow sender is cut off too. With
        // the socket as context, the timer is dropped once the socket is deleted.
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
        // Bytes that came in before readyRead was connected would otherwise wait for a further
        // signal.
        read(socket);
    }
}

void InstanceServer::read(QLocalSocket *socket)
{
    QByteArray buffer = socket->property("request").toByteArray();
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf('\n');
    // With a maximum of N, a line end at index N - 1 still fits because end + 1 is N; N bytes
    // without a line end are refused, as no room is left for one.
    if ((end < 0 && buffer.size() >= maximumActivationRequest) || end + 1 > maximumActivationRequest) {
        socket->abort();
        return;
    }
    if (end < 0) {
        socket->setProperty("request", buffer);
        return;
    }
    const auto token = parseActivationRequest(buffer.left(end));
    if (!token) {
        socket->abort();
        return;
    }
    socket->setProperty("request", QByteArray());
    socket->write("{\"activated\":true}\n");
    socket->flush();
    socket->disconnectFromServer();
    // Emitted after the reply has been handed to the socket, so the client's answer does not wait
    // for the slots that handle the activation.
    Q_EMIT activationRequested(*token);
}

} // namespace shell
