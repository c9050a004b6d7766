#include "app/sync/FavoriteSyncAccount.h"

#include "platform/DesktopWording.h"

#include <QCryptographicHash>

namespace favoritesync {

QString accountKey(const QString &accountNamespace, const QString &recordName)
{
    const QByteArray text = accountNamespace.toUtf8() + '\n' + recordName.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

FavoriteSyncConfigurationError::FavoriteSyncConfigurationError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

QString FavoriteSyncConfigurationError::notConfigured()
{
    return platform::desktopSentence(platform::DesktopSentence::syncBuildNotConfigured);
}

QString FavoriteSyncConfigurationError::environmentNotConfigured()
{
    return platform::desktopSentence(platform::DesktopSentence::syncEnvironmentNotConfigured);
}

} // namespace favoritesync
