#pragma once

#include "platform/cloud/Database.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

namespace favoritesync {

// The account that favorites are synced with.
class FavoriteSyncAccount
{
public:
    virtual ~FavoriteSyncAccount() = default;

    virtual QCoro::Task<platform::cloud::AccountStatus> accountStatus() = 0;
    // The user's record name.
    virtual QCoro::Task<QString> userRecordID() = 0;
    // Separates containers and environments in the account key:
    // container identifier, line feed, environment.
    virtual QString accountNamespace() const = 0;
    // The private database that holds the favorites.
    virtual std::shared_ptr<platform::cloud::Database> container() = 0;
};

using FavoriteSyncAccountFactory = std::function<std::unique_ptr<FavoriteSyncAccount>()>;

// This build cannot sync: the account cannot be made, or no account is held
// when a key is asked for.
class FavoriteSyncConfigurationError : public std::exception
{
public:
    explicit FavoriteSyncConfigurationError(QString message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

    static QString notConfigured();
    static QString environmentNotConfigured();

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace favoritesync
