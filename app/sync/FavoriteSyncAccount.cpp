#include "app/sync/FavoriteSyncAccount.h"

namespace favoritesync {

FavoriteSyncConfigurationError::FavoriteSyncConfigurationError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

QString FavoriteSyncConfigurationError::notConfigured()
{
    return QStringLiteral(
        "This build is not configured for iCloud. Install a signed Quillmote build with iCloud sync enabled.");
}

QString FavoriteSyncConfigurationError::environmentNotConfigured()
{
    return QStringLiteral("The iCloud environment is not configured for this build.");
}

} // namespace favoritesync
