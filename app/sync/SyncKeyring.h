#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace favoritesync {

// Why the keyring could not be used; the message is one sentence for the user.
class KeyringError : public std::exception
{
public:
    enum class Kind {
        // The session names no session bus.
        noSessionBus,
        // Nothing on the bus provides the keyring.
        noService,
        // The keyring has no default collection to store into.
        noCollection,
        // The collection holding the password is locked.
        locked,
        // Any other failure of the keyring service.
        failed,
    };

    KeyringError(Kind kind, QString message);

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

    // The standard sentence of each kind; `detail` (the service's own words)
    // completes the one of `failed`.
    static KeyringError of(Kind kind, const QString &detail = {});

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_what;
};

// Where the password of the sync account is kept: one entry per server and
// user. Every call may throw KeyringError; none ever logs the password.
class SyncKeyring
{
public:
    virtual ~SyncKeyring() = default;

    // Stores the password, replacing one stored before for the same server and user.
    virtual QCoro::Task<void> storePassword(QString server, QString user, QString password) = 0;
    // The stored password; nothing when none is stored.
    virtual QCoro::Task<std::optional<QString>> lookUpPassword(QString server, QString user) = 0;
    // Removes the stored password; nothing stored is no error.
    virtual QCoro::Task<void> deletePassword(QString server, QString user) = 0;
};

} // namespace favoritesync
