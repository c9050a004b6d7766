/*
 * Signs a user in to and out of the sync server, and tells the rest of the program by a
 * notification. Signing in goes through fixed stages: check the input, probe the server, store the
 * password, write the settings, post the notification, and last remove the password of the account
 * before. The settings decide who counts as signed in, so they are written only after the probe
 * and the keyring have succeeded. Signing out goes the other way and clears the settings first.
 */
#include "app/sync/FavoriteSyncSignIn.h"

#include "app/sync/SyncKeyring.h"
#include "app/sync/SyncServer.h"
#include "platform/DesktopWording.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/Database.h"

namespace favoritesync {
namespace {

using platform::cloud::ErrorCode;

const QLoggingCategory &syncSignInLog()
{
    return platform::log::category("sync.account");
}

// Refused credentials and an unreachable server get sentences of their own; any other code falls
// back to the error's own description.
QString probeFailureSentence(const platform::cloud::CloudError &error)
{
    switch (error.code()) {
    case ErrorCode::notAuthenticated:
        return platform::desktopSentence(platform::DesktopSentence::syncCredentialsRefused);
    case ErrorCode::networkUnavailable:
    case ErrorCode::networkFailure:
    case ErrorCode::serviceUnavailable:
    case ErrorCode::requestRateLimited:
        return platform::desktopSentence(platform::DesktopSentence::syncServerUnreachable);
    default:
        // The server keeps this account out of the folder, or works
        // differently from what sync relies on; the probe tells how.
        return error.localizedDescription();
    }
}

} // namespace

// The UTF-8 bytes are kept as a member because what() returns a pointer into them, which must stay
// valid as long as the exception. m_message is declared first, so it is already set when m_what is
// made from it.
FavoriteSyncSignInError::FavoriteSyncSignInError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

void postSyncAccountChanged()
{
    platform::NotificationCenter::defaultCenter().post(platform::cloud::accountChangedNotification);
}

FavoriteSyncSignIn::FavoriteSyncSignIn(FavoriteSyncAccountServices services)
    : m_services(std::move(services))
{
    Q_ASSERT(m_services.defaults && m_services.keyring && m_services.server);
}

std::optional<SyncAccountSettings> FavoriteSyncSignIn::signedInAccount() const
{
    return readSyncAccountSettings(*m_services.defaults);
}

QCoro::Task<void> FavoriteSyncSignIn::signIn(QUrl address, QString user, QString password)
{
    // The check yields either the accepted URL or a sentence that says why the address was
    // refused.
    const auto checked = syncServerURL(address);
    if (const QString *sentence = std::get_if<QString>(&checked))
        throw FavoriteSyncSignInError(*sentence);
    // Spaces around the user name are dropped, and a name of spaces only counts as missing. The
    // password is taken exactly as typed.
    user = user.trimmed();
    if (user.isEmpty())
        throw FavoriteSyncSignInError(platform::desktopSentence(platform::DesktopSentence::syncUserNameMissing));
    if (password.isEmpty())
        throw FavoriteSyncSignInError(platform::desktopSentence(platform::DesktopSentence::syncPasswordMissing));
    const SyncAccountSettings account{std::get<QUrl>(checked), user};

    // The copy lives in the coroutine's frame, so the steps after a wait do not read m_services
    // and the shared services stay alive until the end.
    const FavoriteSyncAccountServices services = m_services;
    platform::cloud::WebDavOptions options;
    options.baseURL = account.serverURL;
    options.user = account.user;
    options.password = password;
    options.stateDirectory = syncStateDirectory(account);
    std::optional<QString> refusal;
    try {
        co_await services.server->probe(std::move(options));
    } catch (const platform::cloud::CloudError &error) {
        qCInfo(syncSignInLog()) << "The sync server was not accepted, code" << error.codeValue();
        refusal = probeFailureSentence(error);
    }
    if (refusal)
        throw FavoriteSyncSignInError(*refusal);

    // The password goes in before the settings, so a keyring failure leaves the account signed in
    // before untouched.
    try {
        co_await services.keyring->storePassword(account.serverString(), account.user, password);
    } catch (const KeyringError &error) {
        refusal = error.message();
    }
    if (refusal)
        throw FavoriteSyncSignInError(*refusal);

    // Must be read before the next line overwrites it; afterwards the old server and user would be
    // unknown and their password could not be found.
    const auto previous = readSyncAccountSettings(*services.defaults);
    writeSyncAccountSettings(*services.defaults, account);
    postSyncAccountChanged();
    qCInfo(syncSignInLog()) << "Signed in to the sync server" << account.serverURL.host();

    // The password of the account signed in before is no longer needed.
    if (previous && *previous != account) {
        // Skipped when the same account signs in again, since that would delete the password just
        // stored. A failure here is only logged, because the new sign-in is already complete.
        try {
            co_await services.keyring->deletePassword(previous->serverString(), previous->user);
        } catch (const KeyringError &error) {
            qCWarning(syncSignInLog()) << "The previous sync password stays in the keyring:" << error.message();
        }
    }
}

QCoro::Task<void> FavoriteSyncSignIn::signOut()
{
    const FavoriteSyncAccountServices services = m_services;
    const auto previous = readSyncAccountSettings(*services.defaults);
    // Settings go first, so the user is signed out even when the keyring fails. With nobody signed
    // in, neither notification nor keyring call follows.
    removeSyncAccountSettings(*services.defaults);
    if (!previous)
        co_return;
    postSyncAccountChanged();
    std::optional<QString> failure;
    try {
        co_await services.keyring->deletePassword(previous->serverString(), previous->user);
    } catch (const KeyringError &error) {
        failure = error.message();
    }
    if (failure)
        throw FavoriteSyncSignInError(
            QStringLiteral("Signed out, but the password stays in the keyring. %1").arg(*failure));
}

} // namespace favoritesync
