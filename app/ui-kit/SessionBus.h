#pragma once

#include <QDBusConnection>

namespace kit {

// Whether this session names a session bus: DBUS_SESSION_BUS_ADDRESS is set,
// or $XDG_RUNTIME_DIR/bus is a socket of this user. Without either, libdbus
// would autolaunch a bus daemon, forking from Qt's D-Bus thread; a fork of a
// threaded process can stall before its exec and then keeps this process's
// inherited descriptors (the instance lock among them) alive.
bool sessionBusNamed();

// The session bus when the session names one, otherwise a connection that is
// not connected (calls on it fail at once).
QDBusConnection sessionBus();

// Made once, with the application object and before any window: when the
// session names no bus, the application's own session bus connection is made
// a closed one, so that nothing in the process (Qt's accessibility bridge asks
// for the session bus on the first accessible widget) autolaunches a daemon.
// The environment is left as it was for the programs this one starts; it is
// changed for a moment, so no thread may read it then other than through
// qgetenv.
void closeUnnamedSessionBus();

} // namespace kit
