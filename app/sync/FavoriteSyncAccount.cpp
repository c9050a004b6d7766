/*
 * Builds the configuration error with its text in two forms, and supplies the two desktop wordings
 * it is thrown with.
 */
#include "app/sync/FavoriteSyncAccount.h"

#include "platform/DesktopWording.h"

namespace favoritesync {

// m_what encodes m_message, not the moved-from parameter, so m_message must stay declared before
// it.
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
