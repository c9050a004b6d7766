#pragma once

#include "app/sync/SyncAccountSettings.h"
#include "app/sync/WebDavFavoriteSyncAccount.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace favoritesync {

// Signing in or out did not happen; the message is one sentence for the user.
class FavoriteSyncSignInError : public std::exception
{
public:
    explicit FavoriteSyncSignInError(QString message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// Posts the cloud's account-changed notification on the default notification
// center: after a sign-in, a sign-out, or when the server names another user.
void postSyncAccountChanged();

// Signs the sync account in and out. Main thread.
class FavoriteSyncSignIn
{
public:
    explicit FavoriteSyncSignIn(FavoriteSyncAccountServices services);

    // Checks the server with the credentials first, then keeps the password
    // in the keyring and the server and user in the settings, and posts the
    // account-changed notification. The address must be https (http only to
    // this computer). Throws FavoriteSyncSignInError; on failure nothing is
    // stored and the account signed in before stays signed in.
    QCoro::Task<void> signIn(QUrl address, QString user, QString password);

    // Forgets the signed-in server and user and posts the notification, then
    // removes the password from the keyring. Throws FavoriteSyncSignInError
    // when the keyring could not remove it (the settings are gone all the
    // same).
    QCoro::Task<void> signOut();

    std::optional<SyncAccountSettings> signedInAccount() const;

private:
    FavoriteSyncAccountServices m_services;
};

} // namespace favoritesync
