#pragma once

// A static web site on a loopback address for the simulator's tests and
// benchmarks: files from one folder, whole or as one byte range, one request
// per connection.

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace platform::safari::sim {

class LocalSite final : public QObject
{
public:
    explicit LocalSite(QString folder) : m_folder(std::move(folder)) {}
    // Listens on the addresses on one port (the first one picks it); false
    // when the first cannot listen. Later addresses are best effort.
    bool listen(const std::vector<QHostAddress> &addresses);
    quint16 port() const { return m_port; }

private:
    void serve(QTcpSocket *socket);

    QString m_folder;
    quint16 m_port = 0;
    std::vector<QTcpServer *> m_servers;
};

} // namespace platform::safari::sim
