#include "app/shell/ui/SingleInstance.h"

#include "platform/Json.h"
#include "platform/Paths.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTimer>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

// A silent client is dropped after this long.
constexpr int kReadTimeoutMs = 5000;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString instanceDirectory()
{
    if (const auto runtime = platform::Paths::runtimeDirectory())
        return *runtime + QStringLiteral("/Quillmote");
    return platform::Paths::cachesDirectory() + QStringLiteral("/Quillmote");
}

InstanceLock InstanceLock::acquire(const QString &directory)
{
    const QByteArray folder = QFile::encodeName(directory);
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {State::unavailable, -1,
                QStringLiteral("The folder %1 cannot be created (%2).").arg(directory, errnoText(errno))};
    struct stat info{};
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {State::unavailable, -1,
                QStringLiteral("The folder %1 is not a folder of this user.").arg(directory)};
    if ((info.st_mode & 077) != 0 && ::chmod(folder.constData(), 0700) != 0)
        return {State::unavailable, -1,
                QStringLiteral("The folder %1 cannot be made private (%2).").arg(directory, errnoText(errno))};

    const QByteArray path = folder + "/instance.lock";
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return {State::unavailable, -1,
                QStringLiteral("The file %1 cannot be opened (%2).").arg(QFile::decodeName(path), errnoText(errno))};
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return {State::primary, fd, {}};
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return {State::secondary, -1, {}};
    return {State::unavailable, -1,
            QStringLiteral("The file %1 cannot be locked (%2).").arg(QFile::decodeName(path), errnoText(error))};
}

InstanceLock::InstanceLock(InstanceLock &&other) noexcept
    : m_state(other.m_state)
    , m_fd(std::exchange(other.m_fd, -1))
    , m_problem(std::move(other.m_problem))
{
}

InstanceLock &InstanceLock::operator=(InstanceLock &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_state = other.m_state;
        m_fd = std::exchange(other.m_fd, -1);
        m_problem = std::move(other.m_problem);
    }
    return *this;
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray activationRequest(const QString &token)
{
    platform::json::OrderedJson object = platform::json::OrderedJson::object();
    object["activate"] = true;
    object["token"] = token.toStdString();
    return QByteArray::fromStdString(object.dump()) + '\n';
}

std::optional<QString> parseActivationRequest(const QByteArray &line)
{
    try {
        const auto object = platform::json::parseObject(std::string_view(line.constData(), std::size_t(line.size())));
        const auto activate = object.find("activate");
        const auto token = object.find("token");
        if (object.size() != 2 || activate == object.end() || !activate->is_boolean() || !activate->get<bool>()
            || token == object.end() || !token->is_string())
            return std::nullopt;
        return QString::fromStdString(token->get<std::string>());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString activationTokenFromEnvironment()
{
    if (const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); !token.isEmpty())
        return token;
    return qEnvironmentVariable("DESKTOP_STARTUP_ID");
}

bool sendActivation(const QString &socketPath, const QString &token, std::chrono::milliseconds timeout)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        return false;

    const QByteArray request = activationRequest(token);
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t written = ::send(fd, request.constData() + sent, std::size_t(request.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += written;
    }

    const auto deadline = Clock::now() + timeout;
    QByteArray reply;
    char buffer[512];
    while (!reply.contains('\n')) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd descriptor{fd, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0 || reply.size() + count > maximumActivationRequest)
            return false;
        reply.append(buffer, count);
    }
    try {
        const auto object = platform::json::parseObject(reply.left(reply.indexOf('\n')).toStdString());
        const auto activated = object.find("activated");
        return activated != object.end() && activated->is_boolean() && activated->get<bool>();
    } catch (const std::exception &) {
        return false;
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
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
            || length != sizeof(peer) || peer.uid != ::getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(maximumActivationRequest + 1);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
        read(socket);
    }
}

void InstanceServer::read(QLocalSocket *socket)
{
    QByteArray buffer = socket->property("request").toByteArray();
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf('\n');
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
    Q_EMIT activationRequested(*token);
}

} // namespace shell
