/*
 * Runs signing in or out from the command line, blocking until the sign-in object's task has
 * ended. The first check only looks for an option anywhere in the arguments; the run then demands
 * the exact form, so a misplaced or incomplete command gets the usage text and code 2 instead of
 * being passed over.
 */
#include "app/sync/SyncSignInDriver.h"

#include "app/sync/FavoriteSyncSignIn.h"
#include "platform/BlockingWait.h"

#include <QTextStream>

namespace favoritesync {
namespace {

const QString kSignInOption = QStringLiteral("--sync-sign-in");
const QString kSignOutOption = QStringLiteral("--sync-sign-out");

} // namespace

bool isSyncSignInDriverCommand(const QStringList &arguments)
{
    return arguments.contains(kSignInOption) || arguments.contains(kSignOutOption);
}

int runSyncSignInDriver(const QStringList &arguments, QTextStream &in, QTextStream &out, FavoriteSyncSignIn &signIn)
{
    // The option must come first, with exactly two values after it, or none when signing out.
    const bool signingIn = arguments.size() == 3 && arguments.first() == kSignInOption;
    const bool signingOut = arguments.size() == 1 && arguments.first() == kSignOutOption;
    if (!signingIn && !signingOut) {
        out << "Usage: Quillmote --sync-sign-in <server address> <user name>  (the password is read from the "
               "standard input)\n"
               "       Quillmote --sync-sign-out\n";
        out.flush();
        return 2;
    }
    try {
        if (signingOut) {
            platform::blockingWait(signIn.signOut());
            out << "Signed out of the sync account.\n";
        } else {
            const QUrl address = QUrl::fromUserInput(arguments.at(1));
            const QString user = arguments.at(2);
            QString password = in.readLine();
            // readLine drops the line feed; a carriage return left by other input would otherwise
            // become part of the password.
            if (password.endsWith(QLatin1Char('\r')))
                password.chop(1);
            platform::blockingWait(signIn.signIn(address, user, password));
            password.fill(QLatin1Char(' '));
            const auto account = signIn.signedInAccount();
            // Prints the address as it was stored, which may differ from the one typed.
            out << "Signed in to " << (account ? account->serverString() : arguments.at(1)) << " as " << user << ".\n";
        }
    } catch (const FavoriteSyncSignInError &error) {
        out << error.message() << '\n';
        out.flush();
        return 1;
    }
    out.flush();
    return 0;
}

} // namespace favoritesync
