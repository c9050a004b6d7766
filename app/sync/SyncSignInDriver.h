#pragma once

#include <QStringList>

class QTextStream;

namespace favoritesync {

class FavoriteSyncSignIn;

// The command-line entry to the sync account, besides the Sync settings page:
//   --sync-sign-in <server address> <user name>   (the password is read from
//                                                  the input's first line)
//   --sync-sign-out
// `arguments` are the program's arguments after the program itself.

// Whether the arguments ask for the driver.
bool isSyncSignInDriverCommand(const QStringList &arguments);

// Runs the command with the given sign-in, writing one sentence to `out`.
// Returns 0 on success, 1 when signing in or out failed, 2 for a malformed
// command. Needs a Qt application object (it waits in a nested event loop).
int runSyncSignInDriver(const QStringList &arguments, QTextStream &in, QTextStream &out, FavoriteSyncSignIn &signIn);

// The same with the standard services (settings, Secret Service, WebDAV).
// When the input is the terminal, the password is read without echo. The
// settings are on disk when it returns. Run it only while no other Quillmote
// runs: a running one keeps its own copy of the settings and would write
// over the sign-in.
int runSyncSignInDriver(const QStringList &arguments, QTextStream &in, QTextStream &out);

} // namespace favoritesync
