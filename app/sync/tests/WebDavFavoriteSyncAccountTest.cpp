#include "app/sync/AccountKey.h"
#include "app/sync/FavoriteSyncSignIn.h"
#include "app/sync/SyncSignInDriver.h"
#include "app/sync/WebDavFavoriteSyncAccount.h"
#include "app/sync/tests/SyncAccountFakes.h"
#include "platform/DesktopWording.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/Database.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaitFor.h"

#include <QFile>
#include <QTextStream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using favoritesync::FavoriteSyncConfigurationError;
using favoritesync::KeyringError;
using favoritesync::WebDavFavoriteSyncAccount;
using favoritesynctest::FakeKeyring;
using favoritesynctest::FakeSyncServer;
using platform::DesktopSentence;
using platform::cloud::AccountStatus;
using platform::cloud::CloudError;
using platform::cloud::ErrorCode;

nlohmann::json configuredInfo()
{
    return {{"CFBundleIdentifier", "com.quillmote.ui-preview"},
            {"QuillmoteCloudKitContainer", "C"},
            {"QuillmoteCloudEnvironment", "Production"}};
}

// The Info.json of the bundle this build assembled.
nlohmann::json shippedInfo()
{
    QFile file(testsupport::buildDirectory() + QStringLiteral("/Quillmote.app/Contents/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
}

class SyncAccountFixture : public ::testing::Test
{
protected:
    SyncAccountFixture()
        : defaults(directory.filePath(QStringLiteral("defaults.json")), std::chrono::milliseconds(0))
    {
        observation = platform::NotificationCenter::defaultCenter().observe(
            platform::cloud::accountChangedNotification, &context,
            [this](const platform::Notification &) { ++accountChanges; });
    }
    ~SyncAccountFixture() override { QObject::disconnect(observation); }

    favoritesync::FavoriteSyncAccountServices services() { return {&defaults, keyring, server}; }

    void signInDirectly(const QString &url, const QString &user, const QString &password)
    {
        defaults.setValue(QStringLiteral("syncServerURL"), url);
        defaults.setValue(QStringLiteral("syncUserName"), user);
        keyring->entries[{url, user}] = password;
    }

    testsupport::TemporaryDirectory directory;
    platform::UserDefaults defaults;
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
    std::shared_ptr<FakeSyncServer> server = std::make_shared<FakeSyncServer>();
    QObject context;
    QMetaObject::Connection observation;
    int accountChanges = 0;
};

TEST(SyncAccountKey, IsTheDigestOfNamespaceAndRecordName)
{
    // printf 'C\nProduction\nR' | sha256sum
    const QString expected = QStringLiteral("0b1054af5e31ee89e5cb278a25371f8745706c1ba3400ca3349ce199f75d005f");
    EXPECT_EQ(favoritesync::accountKey(QStringLiteral("C\nProduction"), QStringLiteral("R")), expected);

    platform::UserDefaults defaults(testsupport::TemporaryDirectory().filePath(QStringLiteral("d.json")));
    const WebDavFavoriteSyncAccount account(
        configuredInfo(), {&defaults, std::make_shared<FakeKeyring>(), std::make_shared<FakeSyncServer>()});
    EXPECT_EQ(account.accountNamespace(), QStringLiteral("C\nProduction"));
    EXPECT_EQ(favoritesync::accountKey(account.accountNamespace(), QStringLiteral("R")), expected);
    EXPECT_NE(favoritesync::accountKey(QStringLiteral("C\nDevelopment"), QStringLiteral("R")), expected);
}

TEST_F(SyncAccountFixture, ConfigurationComesFromInfo)
{
    struct Case
    {
        const char *name;
        nlohmann::json info;
        bool configured;
    };
    nlohmann::json development = configuredInfo();
    development["QuillmoteCloudEnvironment"] = "Development";
    nlohmann::json noContainer = configuredInfo();
    noContainer.erase("QuillmoteCloudKitContainer");
    nlohmann::json emptyContainer = configuredInfo();
    emptyContainer["QuillmoteCloudKitContainer"] = "";
    nlohmann::json numberContainer = configuredInfo();
    numberContainer["QuillmoteCloudKitContainer"] = 7;
    nlohmann::json noEnvironment = configuredInfo();
    noEnvironment.erase("QuillmoteCloudEnvironment");
    nlohmann::json otherEnvironment = configuredInfo();
    otherEnvironment["QuillmoteCloudEnvironment"] = "production";
    nlohmann::json stagingEnvironment = configuredInfo();
    stagingEnvironment["QuillmoteCloudEnvironment"] = "Staging";
    const Case cases[] = {
        {"this build's Info.json", shippedInfo(), true},
        {"production", configuredInfo(), true},
        {"development", development, true},
        {"no container", noContainer, false},
        {"empty container", emptyContainer, false},
        {"container not a string", numberContainer, false},
        {"no environment", noEnvironment, false},
        {"environment in other case", otherEnvironment, false},
        {"other environment", stagingEnvironment, false},
        {"no Info.json", nlohmann::json::object(), false},
        {"Info.json not an object", nlohmann::json::array(), false},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        if (entry.configured) {
            EXPECT_NO_THROW(WebDavFavoriteSyncAccount(entry.info, services()));
            continue;
        }
        try {
            WebDavFavoriteSyncAccount account(entry.info, services());
            ADD_FAILURE() << "made an account";
        } catch (const FavoriteSyncConfigurationError &error) {
            EXPECT_EQ(error.message(), FavoriteSyncConfigurationError::notConfigured());
        }
    }
}

TEST_F(SyncAccountFixture, StatusFollowsSettingsKeyringAndServer)
{
    const QString url = QStringLiteral("https://dav.example/files/");
    struct Case
    {
        const char *name;
        bool signedIn;
        bool passwordStored;
        std::optional<KeyringError::Kind> keyringFailure;
        std::optional<ErrorCode> serverError;
        AccountStatus serverStatus;
        // Nothing: throws, with the refused-credentials sentence for a refused
        // password and the server's own for a refused folder.
        std::optional<AccountStatus> expected;
    };
    const Case cases[] = {
        {"signed in", true, true, {}, {}, AccountStatus::available, AccountStatus::available},
        {"server says restricted", true, true, {}, {}, AccountStatus::restricted, AccountStatus::restricted},
        {"no server", false, false, {}, {}, AccountStatus::available, AccountStatus::noAccount},
        {"no password", true, false, {}, {}, AccountStatus::available, AccountStatus::noAccount},
        {"keyring locked", true, true, KeyringError::Kind::locked, {}, AccountStatus::available,
         AccountStatus::couldNotDetermine},
        {"no keyring", true, true, KeyringError::Kind::noService, {}, AccountStatus::available,
         AccountStatus::couldNotDetermine},
        {"no session bus", true, true, KeyringError::Kind::noSessionBus, {}, AccountStatus::available,
         AccountStatus::couldNotDetermine},
        {"unreachable", true, true, {}, ErrorCode::networkUnavailable, AccountStatus::available,
         AccountStatus::temporarilyUnavailable},
        {"timeout", true, true, {}, ErrorCode::networkFailure, AccountStatus::available,
         AccountStatus::temporarilyUnavailable},
        {"server unavailable", true, true, {}, ErrorCode::serviceUnavailable, AccountStatus::available,
         AccountStatus::temporarilyUnavailable},
        {"401", true, true, {}, ErrorCode::notAuthenticated, AccountStatus::available, {}},
        {"403", true, true, {}, ErrorCode::permissionFailure, AccountStatus::available, {}},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        defaults.remove(QStringLiteral("syncServerURL"));
        defaults.remove(QStringLiteral("syncUserName"));
        keyring->entries.clear();
        if (entry.signedIn)
            signInDirectly(url, QStringLiteral("ada"), QStringLiteral("pw"));
        if (!entry.passwordStored)
            keyring->entries.clear();
        keyring->failure = entry.keyringFailure;
        server->database->status = entry.serverStatus;
        server->database->error.reset();
        if (entry.serverError)
            server->database->error.emplace(*entry.serverError, QStringLiteral("The server said no."));

        WebDavFavoriteSyncAccount account(configuredInfo(), services());
        if (entry.expected) {
            EXPECT_EQ(testsupport::waitFor(account.accountStatus()), *entry.expected);
            continue;
        }
        try {
            testsupport::waitFor(account.accountStatus());
            ADD_FAILURE() << "no error";
        } catch (const CloudError &error) {
            EXPECT_EQ(error.code(), *entry.serverError);
            EXPECT_EQ(error.localizedDescription(),
                      *entry.serverError == ErrorCode::notAuthenticated
                          ? platform::desktopSentence(DesktopSentence::syncCredentialsRefused)
                          : QStringLiteral("The server said no."));
        }
    }
}

TEST_F(SyncAccountFixture, TheDatabaseIsMadeOncePerSignedInAccount)
{
    WebDavFavoriteSyncAccount account(configuredInfo(), services());
    EXPECT_THROW(account.container(), CloudError);
    EXPECT_THROW(testsupport::waitFor(account.userRecordID()), CloudError);

    signInDirectly(QStringLiteral("https://dav.example/files/"), QStringLiteral("ada"), QStringLiteral("pw"));
    EXPECT_EQ(testsupport::waitFor(account.accountStatus()), AccountStatus::available);
    EXPECT_EQ(testsupport::waitFor(account.userRecordID()), QStringLiteral("R"));
    EXPECT_EQ(account.container(), server->database);
    ASSERT_EQ(server->made.size(), 1u);
    const platform::cloud::WebDavOptions options = server->made.front();
    EXPECT_EQ(options.baseURL, QUrl(QStringLiteral("https://dav.example/files/")));
    EXPECT_EQ(options.user, QStringLiteral("ada"));
    EXPECT_EQ(options.password, QStringLiteral("pw"));
    EXPECT_TRUE(options.stateDirectory.startsWith(platform::Paths::applicationSupportDirectory()
                                                  + QStringLiteral("/Quillmote/Sync/")))
        << options.stateDirectory.toStdString();

    // Another user on the same server: another database in another folder.
    signInDirectly(QStringLiteral("https://dav.example/files/"), QStringLiteral("grace"), QStringLiteral("pw2"));
    EXPECT_EQ(testsupport::waitFor(account.accountStatus()), AccountStatus::available);
    ASSERT_EQ(server->made.size(), 2u);
    EXPECT_EQ(server->made.back().user, QStringLiteral("grace"));
    EXPECT_NE(server->made.back().stateDirectory, options.stateDirectory);

    // Signed out: no database to hand out.
    defaults.remove(QStringLiteral("syncServerURL"));
    EXPECT_EQ(testsupport::waitFor(account.accountStatus()), AccountStatus::noAccount);
    EXPECT_THROW(account.container(), CloudError);
}

TEST_F(SyncAccountFixture, AnotherUserOnTheSameServerIsAnAccountChange)
{
    signInDirectly(QStringLiteral("https://dav.example/"), QStringLiteral("ada"), QStringLiteral("pw"));
    WebDavFavoriteSyncAccount account(configuredInfo(), services());
    EXPECT_EQ(testsupport::waitFor(account.accountStatus()), AccountStatus::available);
    EXPECT_EQ(testsupport::waitFor(account.userRecordID()), QStringLiteral("R"));
    EXPECT_EQ(testsupport::waitFor(account.userRecordID()), QStringLiteral("R"));
    EXPECT_EQ(accountChanges, 0);
    // Someone replaced account.json on the server.
    server->database->recordName = QStringLiteral("R2");
    EXPECT_EQ(testsupport::waitFor(account.userRecordID()), QStringLiteral("R2"));
    EXPECT_EQ(accountChanges, 1);
}

TEST_F(SyncAccountFixture, RefusedCredentialsFailTheUserRecordWithASentence)
{
    signInDirectly(QStringLiteral("https://dav.example/"), QStringLiteral("ada"), QStringLiteral("pw"));
    server->database->error.emplace(ErrorCode::notAuthenticated, QStringLiteral("HTTP 401."));
    WebDavFavoriteSyncAccount account(configuredInfo(), services());
    try {
        testsupport::waitFor(account.userRecordID());
        ADD_FAILURE() << "no error";
    } catch (const CloudError &error) {
        EXPECT_EQ(error.localizedDescription(), platform::desktopSentence(DesktopSentence::syncCredentialsRefused));
    }
}

TEST_F(SyncAccountFixture, SignInChecksTheAddressAndTheServerFirst)
{
    favoritesync::FavoriteSyncSignIn signIn(services());
    const QString https = platform::desktopSentence(DesktopSentence::syncAddressNeedsHTTPS);
    struct Case
    {
        const char *address;
        QString user;
        QString password;
        std::optional<ErrorCode> probeError;
        QString expected;
    };
    const Case cases[] = {
        {"http://dav.example/", QStringLiteral("ada"), QStringLiteral("pw"), {}, https},
        {"ftp://dav.example/", QStringLiteral("ada"), QStringLiteral("pw"), {}, https},
        {"dav.example", QStringLiteral("ada"), QStringLiteral("pw"), {}, https},
        {"https://dav.example/", QString(), QStringLiteral("pw"), {},
         platform::desktopSentence(DesktopSentence::syncUserNameMissing)},
        {"https://dav.example/", QStringLiteral("ada"), QString(), {},
         platform::desktopSentence(DesktopSentence::syncPasswordMissing)},
        {"https://dav.example/", QStringLiteral("ada"), QStringLiteral("pw"), ErrorCode::notAuthenticated,
         platform::desktopSentence(DesktopSentence::syncCredentialsRefused)},
        {"https://dav.example/", QStringLiteral("ada"), QStringLiteral("pw"), ErrorCode::permissionFailure,
         QStringLiteral("This server does not refuse conflicting changes.")},
        {"https://dav.example/", QStringLiteral("ada"), QStringLiteral("pw"), ErrorCode::networkFailure,
         platform::desktopSentence(DesktopSentence::syncServerUnreachable)},
        {"https://dav.example/", QStringLiteral("ada"), QStringLiteral("pw"), ErrorCode::serverRejectedRequest,
         QStringLiteral("This server does not refuse conflicting changes.")},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.address);
        server->probeError.reset();
        if (entry.probeError)
            server->probeError.emplace(*entry.probeError,
                                       QStringLiteral("This server does not refuse conflicting changes."));
        try {
            testsupport::waitFor(signIn.signIn(QUrl(QString::fromLatin1(entry.address)), entry.user, entry.password));
            ADD_FAILURE() << "signed in";
        } catch (const favoritesync::FavoriteSyncSignInError &error) {
            EXPECT_EQ(error.message(), entry.expected);
        }
    }
    // Only the four with a well-formed request got as far as the probe; nothing was kept.
    EXPECT_EQ(server->probed.size(), 4u);
    EXPECT_TRUE(keyring->entries.isEmpty());
    EXPECT_FALSE(signIn.signedInAccount());
    EXPECT_EQ(accountChanges, 0);
}

TEST_F(SyncAccountFixture, SignInKeepsThePasswordOnlyInTheKeyring)
{
    favoritesync::FavoriteSyncSignIn signIn(services());
    testsupport::waitFor(signIn.signIn(QUrl(QStringLiteral("https://ada:typed@dav.example/files?x=1#top")),
                                       QStringLiteral(" ada "), QStringLiteral("s3cret")));
    const favoritesync::SyncAccountSettings expected{QUrl(QStringLiteral("https://dav.example/files/")),
                                                     QStringLiteral("ada")};
    EXPECT_EQ(signIn.signedInAccount(), expected);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("syncServerURL")), QStringLiteral("https://dav.example/files/"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("syncUserName")), QStringLiteral("ada"));
    EXPECT_EQ(keyring->entries.value({QStringLiteral("https://dav.example/files/"), QStringLiteral("ada")}),
              QStringLiteral("s3cret"));
    ASSERT_EQ(server->probed.size(), 1u);
    EXPECT_EQ(server->probed.front().password, QStringLiteral("s3cret"));
    EXPECT_EQ(accountChanges, 1);

    // Plain http to this computer is fine; the other account's password goes.
    testsupport::waitFor(signIn.signIn(QUrl(QStringLiteral("http://127.0.0.1:8080/dav")), QStringLiteral("grace"),
                          QStringLiteral("other")));
    EXPECT_EQ(accountChanges, 2);
    EXPECT_EQ(keyring->entries.size(), 1);
    EXPECT_EQ(keyring->entries.firstKey().first, QStringLiteral("http://127.0.0.1:8080/dav/"));

    testsupport::waitFor(signIn.signOut());
    EXPECT_EQ(accountChanges, 3);
    EXPECT_FALSE(signIn.signedInAccount());
    EXPECT_FALSE(defaults.hasStoredValue(QStringLiteral("syncServerURL")));
    EXPECT_FALSE(defaults.hasStoredValue(QStringLiteral("syncUserName")));
    EXPECT_TRUE(keyring->entries.isEmpty());
}

TEST_F(SyncAccountFixture, AKeyringFailureStoresNothing)
{
    signInDirectly(QStringLiteral("https://old.example/"), QStringLiteral("ada"), QStringLiteral("old"));
    favoritesync::FavoriteSyncSignIn signIn(services());
    keyring->failure = KeyringError::Kind::noSessionBus;
    try {
        testsupport::waitFor(signIn.signIn(QUrl(QStringLiteral("https://dav.example/")), QStringLiteral("ada"),
                              QStringLiteral("pw")));
        ADD_FAILURE() << "signed in";
    } catch (const favoritesync::FavoriteSyncSignInError &error) {
        EXPECT_EQ(error.message(), KeyringError::of(KeyringError::Kind::noSessionBus).message());
    }
    EXPECT_EQ(signIn.signedInAccount()->serverURL, QUrl(QStringLiteral("https://old.example/")));
    EXPECT_EQ(accountChanges, 0);

    // Signing out still forgets the account, and says that the password stayed.
    try {
        testsupport::waitFor(signIn.signOut());
        ADD_FAILURE() << "no error";
    } catch (const favoritesync::FavoriteSyncSignInError &error) {
        EXPECT_THAT(error.message().toStdString(), ::testing::HasSubstr("password stays in the keyring"));
    }
    EXPECT_FALSE(signIn.signedInAccount());
    EXPECT_EQ(accountChanges, 1);
}

TEST_F(SyncAccountFixture, DriverReadsThePasswordFromItsInput)
{
    favoritesync::FavoriteSyncSignIn signIn(services());
    struct Case
    {
        QStringList arguments;
        QString input;
        int exitCode;
        QString output;
    };
    const Case cases[] = {
        {{QStringLiteral("--sync-sign-in"), QStringLiteral("https://dav.example/"), QStringLiteral("ada")},
         QStringLiteral("pw from input\nignored\n"), 0, QStringLiteral("Signed in to https://dav.example/ as ada.\n")},
        {{QStringLiteral("--sync-sign-in"), QStringLiteral("http://dav.example/"), QStringLiteral("ada")},
         QStringLiteral("pw\n"), 1, platform::desktopSentence(DesktopSentence::syncAddressNeedsHTTPS) + u'\n'},
        {{QStringLiteral("--sync-sign-in"), QStringLiteral("https://dav.example/")}, QString(), 2, {}},
        {{QStringLiteral("--sync-sign-out"), QStringLiteral("extra")}, QString(), 2, {}},
        {{QStringLiteral("--sync-sign-out")}, QString(), 0, QStringLiteral("Signed out of the sync account.\n")},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.arguments.join(u' ').toStdString());
        EXPECT_TRUE(favoritesync::isSyncSignInDriverCommand(entry.arguments));
        QString input = entry.input;
        QString output;
        QTextStream in(&input, QIODevice::ReadOnly);
        QTextStream out(&output, QIODevice::WriteOnly);
        EXPECT_EQ(favoritesync::runSyncSignInDriver(entry.arguments, in, out, signIn), entry.exitCode);
        if (entry.exitCode == 2)
            EXPECT_TRUE(output.startsWith(QStringLiteral("Usage:"))) << output.toStdString();
        else
            EXPECT_EQ(output, entry.output);
        if (entry.exitCode == 0 && entry.arguments.first() == QStringLiteral("--sync-sign-in")) {
            EXPECT_EQ(keyring->entries.value({QStringLiteral("https://dav.example/"), QStringLiteral("ada")}),
                      QStringLiteral("pw from input"));
        }
    }
    EXPECT_FALSE(favoritesync::isSyncSignInDriverCommand({QStringLiteral("--new-window")}));
    EXPECT_TRUE(keyring->entries.isEmpty());
}

} // namespace
