/*
 * Stores the sync account's server and user name in the defaults, turns a typed server address
 * into the form sync uses, and derives the folder for an account's local state. The https rule is
 * applied in syncServerURL alone; reading back checks only strict URL syntax. The folder follows
 * the exact text of server and user, so another spelling of the same server leads to another
 * folder.
 */
#include "app/sync/SyncAccountSettings.h"

#include "platform/DesktopWording.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QHostAddress>

namespace favoritesync {

std::optional<SyncAccountSettings> readSyncAccountSettings(const platform::UserDefaults &defaults)
{
    const auto server = defaults.stringValue(syncsettings::serverURLKey);
    const auto user = defaults.stringValue(syncsettings::userNameKey);
    // Half a pair counts as signed out, as does an empty value.
    if (!server || !user || server->isEmpty() || user->isEmpty())
        return std::nullopt;
    const QUrl url(*server, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return SyncAccountSettings{url, *user};
}

void writeSyncAccountSettings(platform::UserDefaults &defaults, const SyncAccountSettings &settings)
{
    defaults.setValue(syncsettings::serverURLKey, settings.serverString());
    defaults.setValue(syncsettings::userNameKey, settings.user);
}

void removeSyncAccountSettings(platform::UserDefaults &defaults)
{
    defaults.remove(syncsettings::serverURLKey);
    defaults.remove(syncsettings::userNameKey);
}

std::variant<QUrl, QString> syncServerURL(const QUrl &address)
{
    const QString needsHTTPS = platform::desktopSentence(platform::DesktopSentence::syncAddressNeedsHTTPS);
    if (!address.isValid() || address.host().isEmpty())
        return needsHTTPS;
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        const QString host = address.host();
        const bool loopback = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                              || QHostAddress(host).isLoopback();
        if (!loopback)
            return needsHTTPS;
    } else if (scheme != QLatin1String("https")) {
        return needsHTTPS;
    }
    QUrl url = address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment
                                | QUrl::NormalizePathSegments);
    url.setScheme(scheme);
    if (!url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return url;
}

QString syncStateDirectory(const SyncAccountSettings &settings)
{
    // The line feed keeps the pairs "ab", "c" and "a", "bc" apart. The folder name is the first 32
    // of 64 hex digits.
    const QByteArray digest = QCryptographicHash::hash(
        settings.serverString().toUtf8() + '\n' + settings.user.toUtf8(), QCryptographicHash::Sha256);
    return platform::Paths::applicationSupportDirectory() + QStringLiteral("/Quillmote/Sync/")
           + QString::fromLatin1(digest.toHex().left(32));
}

} // namespace favoritesync
