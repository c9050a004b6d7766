#include "platform/safari/sim/LocalSite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

namespace platform::safari::sim {

bool LocalSite::listen(const std::vector<QHostAddress> &addresses)
{
    for (const QHostAddress &address : addresses) {
        auto *server = new QTcpServer(this);
        if (!server->listen(address, m_port)) {
            delete server;
            if (m_servers.empty())
                return false;
            continue;
        }
        m_port = server->serverPort();
        m_servers.push_back(server);
        connect(server, &QTcpServer::newConnection, this, [this, server] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    return true;
}

void LocalSite::serve(QTcpSocket *socket)
{
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = line.size() >= 2 ? QUrl(QString::fromLatin1(line[1])).path() : QString();
    const QString file = QDir(m_folder).filePath(path.mid(1));
    QFile content(file);
    QByteArray head;
    QByteArray body;
    if (path.contains(QStringLiteral("..")) || !QFileInfo(file).isFile() || !content.open(QIODevice::ReadOnly)) {
        head = "HTTP/1.1 404 Not Found\r\n";
    } else {
        body = content.readAll();
        const QByteArray type = path.endsWith(QStringLiteral(".html"))   ? "text/html; charset=utf-8"
                                : path.endsWith(QStringLiteral(".webm")) ? "video/webm"
                                                                         : "application/octet-stream";
        // One byte range ("bytes=first-" or "bytes=first-last"), so that media can seek.
        static const QRegularExpression range(QStringLiteral("\r\nrange: *bytes=(\\d+)-(\\d*)\r\n"),
                                              QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = range.match(QString::fromLatin1(request));
        const qint64 size = body.size();
        const qint64 first = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        const qint64 last = match.hasMatch() && !match.captured(2).isEmpty()
                                ? std::min(match.captured(2).toLongLong(), size - 1)
                                : size - 1;
        if (!match.hasMatch()) {
            head = "HTTP/1.1 200 OK\r\n";
        } else if (first > last) {
            head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(size) + "\r\n";
            body.clear();
        } else {
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(first) + "-" +
                   QByteArray::number(last) + "/" + QByteArray::number(size) + "\r\n";
            body = body.mid(first, last - first + 1);
        }
        head += "Content-Type: " + type + "\r\nAccept-Ranges: bytes\r\n";
    }
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

} // namespace platform::safari::sim
