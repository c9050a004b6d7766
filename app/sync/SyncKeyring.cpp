/*
 * Builds the keyring errors, giving each kind one fixed sentence for the user.
 */
#include "app/sync/SyncKeyring.h"

namespace favoritesync {

// m_what is made from the member, since the parameter has been moved from by then; this relies on
// m_message being declared before m_what. The stored bytes keep the pointer from what() valid as
// long as the error lives.
KeyringError::KeyringError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

KeyringError KeyringError::of(Kind kind, const QString &detail)
{
    switch (kind) {
    case Kind::noSessionBus:
        return {kind, QStringLiteral("The keyring can’t be reached: this desktop session has no session bus.")};
    case Kind::noService:
        return {kind, QStringLiteral("No keyring service is running. Start the desktop’s keyring (such as GNOME "
                                     "Keyring) and try again.")};
    case Kind::noCollection:
        return {kind, QStringLiteral("The keyring has no default collection to keep the password in.")};
    case Kind::locked:
        return {kind, QStringLiteral("The keyring is locked. Unlock it and try again.")};
    case Kind::failed:
        break;
    }
    // Only the kind failed gets here; the other kinds ignore the detail.
    if (detail.isEmpty())
        return {kind, QStringLiteral("The keyring reported a problem.")};
    return {kind, QStringLiteral("The keyring reported a problem: %1").arg(detail)};
}

} // namespace favoritesync
