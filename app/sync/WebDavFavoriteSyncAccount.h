#pragma once

#include "app/sync/FavoriteSyncAccount.h"
#include "app/sync/SyncAccountSettings.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace platform {
class UserDefaults;
}

namespace favoritesync {

class SyncKeyring;
class SyncServerConnector;

// What the sync account reaches: the settings that name the signed-in server
// and user, the keyring that holds the password, and the server.
struct FavoriteSyncAccountServices
{
    platform::UserDefaults *defaults = nullptr; // not owned; outlives the account
    std::shared_ptr<SyncKeyring> keyring;
    std::shared_ptr<SyncServerConnector> server;

    // The standard defaults, the Secret Service and WebDAV.
    static FavoriteSyncAccountServices standard();
};

// The product's sync account: the cloud container that Info.json names, on
// the WebDAV server that the user signed in to. Confined to the main thread.
// The signed-in server and user are read at each call, so one account
// object follows sign-in and sign-out for the life of the controller.
class WebDavFavoriteSyncAccount final : public FavoriteSyncAccount
{
public:
    // The main bundle's Info.json and the standard services. Throws
    // FavoriteSyncConfigurationError when the build names no container.
    WebDavFavoriteSyncAccount();
    // Info.json given as its keys.
    WebDavFavoriteSyncAccount(const nlohmann::json &info, FavoriteSyncAccountServices services);
    ~WebDavFavoriteSyncAccount() override;

    // noAccount without a signed-in server or without its password in the
    // keyring; couldNotDetermine when the keyring cannot be read (no session
    // bus, no keyring service, locked); temporarilyUnavailable when the server
    // cannot be reached; otherwise the database's status. Throws
    // platform::cloud::CloudError with a sentence when the server refuses the
    // credentials or the folder.
    QCoro::Task<platform::cloud::AccountStatus> accountStatus() override;
    // The database's user record name. Throws CloudError.
    QCoro::Task<QString> userRecordID() override;
    // Container identifier, line feed, environment.
    QString accountNamespace() const override;
    // The database of the signed-in account, as the last accountStatus() or
    // userRecordID() found it (made once per account). Throws CloudError
    // (notAuthenticated) when none was found.
    std::shared_ptr<platform::cloud::Database> container() override;

    const QString &containerIdentifier() const { return m_container; }
    const QString &environment() const { return m_environment; }

private:
    struct SignedIn;
    // The signed-in account's database; nothing when no account is signed in.
    // Throws KeyringError.
    QCoro::Task<std::shared_ptr<platform::cloud::Database>> signedInDatabase();

    QString m_container;
    QString m_environment;
    FavoriteSyncAccountServices m_services;
    std::unique_ptr<SignedIn> m_signedIn;
};

} // namespace favoritesync
