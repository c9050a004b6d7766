#pragma once

#include "tests/support/TemporaryDirectory.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// A dbus-daemon of the test's own, with a session bus's policy but no service
// folders: nothing on it is started on demand (not a desktop portal the
// machine happens to have), so a name has an owner only while a test's
// connection holds it. Named connections to it are closed with the object.
class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    // Empty when the daemon did not start.
    const QString &address() const { return m_address; }
    // A new connection of this name (each its own unique name on the bus).
    QDBusConnection connect(const QString &name);
    // Closes it, as a process that ends does.
    void disconnect(const QString &name);

private:
    TemporaryDirectory m_folder;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

} // namespace testsupport
