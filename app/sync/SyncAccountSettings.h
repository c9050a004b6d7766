#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace platform {
class UserDefaults;
}

namespace favoritesync {

// The signed-in sync account as the settings keep it: the server and the user
// name. The password lives only in the keyring.
struct SyncAccountSettings
{
    QUrl serverURL;
    QString user;

    // The server as the keyring entry names it.
    QString serverString() const { return serverURL.toString(QUrl::FullyEncoded); }

    friend bool operator==(const SyncAccountSettings &, const SyncAccountSettings &) = default;
};

namespace syncsettings {
inline const QString serverURLKey = QStringLiteral("syncServerURL");
inline const QString userNameKey = QStringLiteral("syncUserName");
} // namespace syncsettings

// The signed-in account; nothing when no server (or no user) is stored.
std::optional<SyncAccountSettings> readSyncAccountSettings(const platform::UserDefaults &defaults);
void writeSyncAccountSettings(platform::UserDefaults &defaults, const SyncAccountSettings &settings);
void removeSyncAccountSettings(platform::UserDefaults &defaults);

// The server address as sync uses it: https, or http to a loopback host; no
// user information, query or fragment; the path ends with "/". A sentence
// when the address cannot be used.
std::variant<QUrl, QString> syncServerURL(const QUrl &address);

// Where this computer keeps the state of the account's database:
// <application support>/Quillmote/Sync/<a digest of server and user>.
QString syncStateDirectory(const SyncAccountSettings &settings);

} // namespace favoritesync
