/*
 * Joins the stored settings, the keyring's password and the server connector into one account
 * object. Both accountStatus and userRecordID first go through signedInDatabase, which reads
 * settings and password afresh and keeps the database in m_signedIn while neither has changed.
 * container() only hands out that kept database, so one of the two has to run before it. Keyring
 * and server failures are translated on the way out into a status or a CloudError.
 */
#include "app/sync/WebDavFavoriteSyncAccount.h"

#include "app/sync/FavoriteSyncSignIn.h"
#include "app/sync/SyncKeyring.h"
#include "app/sync/SyncServer.h"
#include "platform/DesktopWording.h"
#include "platform/Log.h"
#include "platform/cloud/CloudError.h"

namespace favoritesync {
namespace {

using platform::cloud::AccountStatus;
using platform::cloud::CloudError;
using platform::cloud::ErrorCode;

const QLoggingCategory &syncAccountLog()
{
    return platform::log::category("sync.account");
}

// A missing key and a value that is no string both give nothing; an empty string is returned as it
// is, so callers check for that themselves.
std::optional<QString> infoText(const nlohmann::json &info, const char *key)
{
    if (!info.is_object())
        return std::nullopt;
    const auto found = info.find(key);
    if (found == info.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// The codes that accountStatus reports as temporarilyUnavailable; with any other code it throws.
bool isUnreachableCode(ErrorCode code)
{
    switch (code) {
    case ErrorCode::networkUnavailable:
    case ErrorCode::networkFailure:
    case ErrorCode::serviceUnavailable:
    case ErrorCode::requestRateLimited:
        return true;
    default:
        return false;
    }
}

// A refused user name and password; a refused folder (permissionFailure)
// keeps the server's sentence, which names the folder.
bool isRefusedCredentialsCode(ErrorCode code)
{
    return code == ErrorCode::notAuthenticated;
}

// Keeps the code but replaces the server's text with the standard sentence.
[[noreturn]] void throwRefusedCredentials(ErrorCode code)
{
    throw CloudError(code, platform::desktopSentence(platform::DesktopSentence::syncCredentialsRefused));
}

} // namespace

// What the kept database was made from, so that a later call can tell whether it still fits.
struct WebDavFavoriteSyncAccount::SignedIn
{
    SyncAccountSettings settings;
    QString password;
    std::shared_ptr<platform::cloud::Database> database;
    // The user that account.json named when last read.
    std::optional<QString> userRecordName;
};

// The environment is compared exactly, so "production" is refused. The assertion on the services
// comes last: a build without a container gets its configuration error first.
WebDavFavoriteSyncAccount::WebDavFavoriteSyncAccount(const nlohmann::json &info, FavoriteSyncAccountServices services)
    : m_services(std::move(services))
{
    const auto container = infoText(info, "QuillmoteCloudKitContainer");
    if (!container)
        throw FavoriteSyncConfigurationError(FavoriteSyncConfigurationError::notConfigured());
    const auto environment = infoText(info, "QuillmoteCloudEnvironment");
    if (!environment || (*environment != QLatin1String("Development") && *environment != QLatin1String("Production")))
        throw FavoriteSyncConfigurationError(FavoriteSyncConfigurationError::notConfigured());
    if (container->isEmpty())
        throw FavoriteSyncConfigurationError(FavoriteSyncConfigurationError::notConfigured());
    m_container = *container;
    m_environment = *environment;
    Q_ASSERT(m_services.defaults && m_services.keyring && m_services.server);
}

WebDavFavoriteSyncAccount::~WebDavFavoriteSyncAccount() = default;

QString WebDavFavoriteSyncAccount::accountNamespace() const
{
    return m_container + QLatin1Char('\n') + m_environment;
}

// When the keyring throws, the resets below are skipped and the account found earlier stays in
// m_signedIn.
QCoro::Task<std::shared_ptr<platform::cloud::Database>> WebDavFavoriteSyncAccount::signedInDatabase()
{
    const auto settings = readSyncAccountSettings(*m_services.defaults);
    if (!settings) {
        m_signedIn.reset();
        co_return std::shared_ptr<platform::cloud::Database>();
    }
    // The coroutine holds its own reference to the keyring while the lookup is suspended.
    const std::shared_ptr<SyncKeyring> keyring = m_services.keyring;
    const std::optional<QString> password = co_await keyring->lookUpPassword(settings->serverString(), settings->user);
    // Settings without a password count as signed out, and container() then throws too.
    if (!password) {
        m_signedIn.reset();
        co_return std::shared_ptr<platform::cloud::Database>();
    }
    // An unchanged account gets the same database object again, which userRecordID relies on when
    // it compares pointers. A new password alone is enough for a new database.
    if (!m_signedIn || m_signedIn->settings != *settings || m_signedIn->password != *password) {
        platform::cloud::WebDavOptions options;
        options.baseURL = settings->serverURL;
        options.user = settings->user;
        options.password = *password;
        options.stateDirectory = syncStateDirectory(*settings);
        auto database = m_services.server->makeDatabase(std::move(options));
        // The record name starts unset, so the first name read for a new account is not taken for
        // a change.
        m_signedIn = std::make_unique<SignedIn>(SignedIn{*settings, *password, std::move(database), std::nullopt});
    }
    // A copy: GCC 12 may move a member named in co_return.
    std::shared_ptr<platform::cloud::Database> database = m_signedIn->database;
    co_return database;
}

QCoro::Task<AccountStatus> WebDavFavoriteSyncAccount::accountStatus()
{
    std::shared_ptr<platform::cloud::Database> database;
    try {
        database = co_await signedInDatabase();
    } catch (const KeyringError &error) {
        // An unreadable keyring is not reported as noAccount, because the controller retires its
        // engine for a missing account but keeps it for couldNotDetermine.
        qCWarning(syncAccountLog()) << "The sync account's password could not be read:" << error.message();
        co_return AccountStatus::couldNotDetermine;
    }
    if (!database)
        co_return AccountStatus::noAccount;

    std::optional<AccountStatus> status;
    try {
        status = co_await database->accountStatus();
    } catch (const CloudError &error) {
        if (isRefusedCredentialsCode(error.code()))
            throwRefusedCredentials(error.code());
        // Other refusals, such as permissionFailure, pass on with the server's own sentence.
        if (!isUnreachableCode(error.code()))
            throw;
        qCInfo(syncAccountLog()) << "The sync server cannot be reached:" << error.localizedDescription();
        status = AccountStatus::temporarilyUnavailable;
    }
    // Set on each path that gets here, as the handler above either throws or assigns it.
    co_return *status;
}

QCoro::Task<QString> WebDavFavoriteSyncAccount::userRecordID()
{
    std::shared_ptr<platform::cloud::Database> database;
    try {
        database = co_await signedInDatabase();
    } catch (const KeyringError &error) {
        // Callers of this method are promised a CloudError, so the keyring's sentence is carried
        // over into one.
        throw CloudError(ErrorCode::notAuthenticated, error.message());
    }
    if (!database)
        throw CloudError(ErrorCode::notAuthenticated,
                         platform::desktopSentence(platform::DesktopSentence::syncSignInRequired));
    QString recordName;
    try {
        // Another call may replace or reset m_signedIn during this wait; the name is therefore
        // recorded only if the database is still the kept one.
        recordName = co_await database->userRecordName();
    } catch (const CloudError &error) {
        if (isRefusedCredentialsCode(error.code()))
            throwRefusedCredentials(error.code());
        throw;
    }
    // Another user in account.json of the same server: the account changed.
    if (m_signedIn && m_signedIn->database == database) {
        // No name and then A posts nothing; A and then B posts the change.
        const bool changed = m_signedIn->userRecordName && *m_signedIn->userRecordName != recordName;
        m_signedIn->userRecordName = recordName;
        if (changed)
            postSyncAccountChanged();
    }
    co_return recordName;
}

std::shared_ptr<platform::cloud::Database> WebDavFavoriteSyncAccount::container()
{
    if (!m_signedIn)
        throw CloudError(ErrorCode::notAuthenticated,
                         platform::desktopSentence(platform::DesktopSentence::syncSignInRequired));
    return m_signedIn->database;
}

} // namespace favoritesync
