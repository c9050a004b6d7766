#include "app/ui-kit/SessionBus.h"

#include <QByteArray>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace kit {

bool sessionBusNamed()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return false;
    struct stat status {};
    const QByteArray socket = runtime + "/bus";
    return ::stat(socket.constData(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_uid == ::getuid();
}

QDBusConnection sessionBus()
{
    if (sessionBusNamed())
        return QDBusConnection::sessionBus();
    return QDBusConnection(QStringLiteral("quillmote-no-session-bus"));
}

void closeUnnamedSessionBus()
{
    if (sessionBusNamed())
        return;
    // Qt keeps the first answer for the session bus, and libdbus the address
    // it read: an address of no known transport fails at once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    [[maybe_unused]] const bool connected = QDBusConnection::sessionBus().isConnected();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace kit
