// Runs under with-keyring.sh: a private session bus with its own unlocked
// keyring daemon.
#include "app/sync/FavoriteSyncSignIn.h"
#include "app/sync/SecretServiceKeyring.h"
#include "app/sync/WebDavFavoriteSyncAccount.h"
#include "app/sync/tests/SyncAccountFakes.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/Database.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSet>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace {

using favoritesync::KeyringError;
using favoritesync::SecretServiceKeyring;

struct ToolResult
{
    // Stays at -1 when the tool could not be started or did not finish in time, which no test here
    // takes for an expected result.
    int exitCode = -1;
    QString output;
};

// Runs a separate program against the same keyring, so entries are checked without relying on the
// class under test. Standard input is closed at once so the tool can't wait for typing. The call
// blocks for up to 30 seconds without turning the event loop.
ToolResult secretTool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("secret-tool"), arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

// Finds an entry by the three attributes it must have been stored with: application, server and
// user. The password comes back as the tool's output, and a lookup that finds nothing exits with
// 1.
ToolResult lookUpWithSecretTool(const QString &server, const QString &user)
{
    return secretTool({QStringLiteral("lookup"), QStringLiteral("application"), QStringLiteral("Quillmote"),
                       QStringLiteral("server"), server, QStringLiteral("user"), user});
}

// Runs the task to its end and returns the kind of KeyringError it threw; other exceptions pass
// through to the test. A task that succeeds is reported as a failure, and the kind returned then
// is only there to have a value. Callers compare with noService or locked, so their own check
// fails too.
KeyringError::Kind keyringFailure(QCoro::Task<void> task)
{
    try {
        testsupport::waitFor(std::move(task));
    } catch (const KeyringError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "the keyring did not fail";
    return KeyringError::Kind::failed;
}

// Every message of every category, info and debug included, while it lives.
class CapturedMessages
{
public:
    CapturedMessages()
    {
        // Cleared before the handler is installed, so nothing appends to the list at this point.
        s_messages.clear();
        // Debug and info messages are often switched off by default; without this rule a password
        // logged at those levels would go unnoticed.
        QLoggingCategory::setFilterRules(QStringLiteral("*=true"));
        m_previous = qInstallMessageHandler(&CapturedMessages::handle);
    }
    ~CapturedMessages()
    {
        // Puts back the handler that was active before, so later messages take their usual way
        // again.
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList messages() const
    {
        // Qt calls a message handler on the thread that logs, so reading and appending share the
        // lock. The list is returned as a copy.
        std::lock_guard lock(s_mutex);
        return s_messages;
    }

private:
    // Static because Qt takes a plain function pointer with no room for an object. Messages are
    // kept here and not passed on to the previous handler, so they are missing from the test's
    // output while captured.
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        std::lock_guard lock(s_mutex);
        // The category may be null in a message context, hence the fallback.
        s_messages.append(QString::fromUtf8(context.category ? context.category : "") + u' ' + message);
    }

    static inline std::mutex s_mutex;
    // Shared by all instances because the handler has no object to reach; two captures alive at
    // once would mix their messages and clear each other's.
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

class SecretServiceKeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without this check, a run outside the script would write to and delete from the keyring
        // of whoever is logged in. A skip in SetUp also keeps the test body from running.
        if (qEnvironmentVariable("QUILLMOTE_KEYRING_TEST") != QLatin1String("1"))
            GTEST_SKIP() << "needs the private keyring of with-keyring.sh (run it through ctest)";
    }
};

TEST_F(SecretServiceKeyringTest, StoresLooksUpReplacesAndDeletes)
{
    SecretServiceKeyring keyring;
    const QString server = QStringLiteral("https://dav.example/files/");
    const QString user = QStringLiteral("ada");
    // An entry that does not exist is an empty answer, not an error.
    EXPECT_EQ(testsupport::waitFor(keyring.lookUpPassword(server, user)), std::nullopt);

    // The ä checks that the password is stored as UTF-8: the tool's output is decoded that way and
    // must give the same text.
    testsupport::waitFor(keyring.storePassword(server, user, QStringLiteral("first päss")));
    EXPECT_EQ(lookUpWithSecretTool(server, user).output, QStringLiteral("first päss"));
    EXPECT_EQ(testsupport::waitFor(keyring.lookUpPassword(server, user)), QStringLiteral("first päss"));

    // The same server and user again: replaced, not added.
    testsupport::waitFor(keyring.storePassword(server, user, QStringLiteral("second")));
    EXPECT_EQ(testsupport::waitFor(keyring.lookUpPassword(server, user)), QStringLiteral("second"));
    // Lists every entry of the application. Each prints its secret on a line of its own, so one
    // match means the second store replaced the first entry; the leading newline ties the match to
    // the start of a line.
    const ToolResult search = secretTool({QStringLiteral("search"), QStringLiteral("--all"),
                                          QStringLiteral("application"), QStringLiteral("Quillmote")});
    EXPECT_EQ(search.output.count(QStringLiteral("\nsecret = ")), 1) << search.output.toStdString();

    // Another user on the server is another entry.
    testsupport::waitFor(keyring.storePassword(server, QStringLiteral("grace"), QStringLiteral("hers")));
    // Deletes only ada's entry; the lookup for grace further down shows that the user is part of
    // what selects it.
    testsupport::waitFor(keyring.deletePassword(server, user));
    EXPECT_EQ(testsupport::waitFor(keyring.lookUpPassword(server, user)), std::nullopt);
    EXPECT_EQ(lookUpWithSecretTool(server, user).exitCode, 1);
    EXPECT_EQ(testsupport::waitFor(keyring.lookUpPassword(server, QStringLiteral("grace"))), QStringLiteral("hers"));
    // The entry is already gone, so this also checks that deleting nothing is no error. With
    // grace's entry removed as well, the keyring is left as it was found.
    testsupport::waitFor(keyring.deletePassword(server, user));
    testsupport::waitFor(keyring.deletePassword(server, QStringLiteral("grace")));
}

TEST_F(SecretServiceKeyringTest, ThePasswordReachesNeitherSettingsNorLogs)
{
    // The process id makes the password differ between runs, and its odd form makes a chance match
    // in settings or logs unlikely.
    const QString password = QStringLiteral("Zq-7vY-pw-%1").arg(QCoreApplication::applicationPid());
    testsupport::TemporaryDirectory directory;
    platform::UserDefaults defaults(directory.filePath(QStringLiteral("defaults.json")), std::chrono::milliseconds(0));
    auto server = std::make_shared<favoritesynctest::FakeSyncServer>();
    // The keyring is the real one and only the server is faked, so the password takes its full way
    // through the session bus.
    const favoritesync::FavoriteSyncAccountServices services{&defaults, std::make_shared<SecretServiceKeyring>(),
                                                              server};
    QStringList logs;
    {
        // Covers sign-in, both status checks and sign-out, so messages from the failing path are
        // searched as well.
        CapturedMessages captured;
        favoritesync::FavoriteSyncSignIn signIn(services);
        testsupport::waitFor(
            signIn.signIn(QUrl(QStringLiteral("https://dav.example/")), QStringLiteral("ada"), password));
        // Shows that the password did get stored; its absence elsewhere would prove little
        // otherwise.
        EXPECT_EQ(lookUpWithSecretTool(QStringLiteral("https://dav.example/"), QStringLiteral("ada")).output, password);

        favoritesync::WebDavFavoriteSyncAccount account(
            {{"QuillmoteCloudKitContainer", "C"}, {"QuillmoteCloudEnvironment", "Development"}}, services);
        EXPECT_EQ(testsupport::waitFor(account.accountStatus()), platform::cloud::AccountStatus::available);
        ASSERT_EQ(server->made.size(), 1u);
        // The settings don't hold the password, so the account must have read it back from the
        // keyring to hand it to the server.
        EXPECT_EQ(server->made.front().password, password);
        // The fake hands out this same database each time, so the error also reaches an account
        // that already holds it.
        server->database->error.emplace(platform::cloud::ErrorCode::notAuthenticated, QStringLiteral("HTTP 401."));
        EXPECT_THROW(testsupport::waitFor(account.accountStatus()), platform::cloud::CloudError);

        // Writes pending settings to disk, so that the file read next is up to date.
        defaults.flush();
        QFile file(defaults.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray settings = file.readAll();
        // Finding the server's address proves that the right file was read and that sign-in had
        // been saved to it.
        EXPECT_TRUE(settings.contains("https://dav.example/")) << settings.toStdString();
        EXPECT_FALSE(settings.contains(password.toUtf8())) << settings.toStdString();

        testsupport::waitFor(signIn.signOut());
        EXPECT_EQ(lookUpWithSecretTool(QStringLiteral("https://dav.example/"), QStringLiteral("ada")).exitCode, 1);
        // Copied out while the capture is alive; the lines are checked after normal logging is
        // back.
        logs = captured.messages();
    }
    EXPECT_FALSE(logs.isEmpty()) << "nothing was logged: the capture does not work";
    for (const QString &line : logs)
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
}

TEST_F(SecretServiceKeyringTest, AnAbsentServiceSaysSo)
{
    // A service name nobody owns on a bus that does run, which has to be told apart from having no
    // bus at all.
    SecretServiceKeyring keyring(QStringLiteral("org.quillmote.NoKeyringHere"));
    EXPECT_EQ(keyringFailure(keyring.storePassword(QStringLiteral("https://a/"), QStringLiteral("u"),
                                                   QStringLiteral("p"))),
              KeyringError::Kind::noService);
    // Written out because keyringFailure takes a task without a result and drops the message,
    // which is compared here too.
    try {
        testsupport::waitFor(keyring.lookUpPassword(QStringLiteral("https://a/"), QStringLiteral("u")));
        ADD_FAILURE() << "found a keyring";
    } catch (const KeyringError &error) {
        EXPECT_EQ(error.kind(), KeyringError::Kind::noService);
        EXPECT_EQ(error.message(), KeyringError::of(KeyringError::Kind::noService).message());
    }
}

// Bus launchers and daemons started from this test process: they inherit its
// own test root in their environment.
QSet<qint64> busProcessesOfThisTest()
{
    // Entries in a process's environ file have the form NAME=value and end in a zero byte.
    // Comparing whole entries keeps a root such as /tmp/a from matching /tmp/ab.
    const QByteArray marker = "QUILLMOTE_TEST_ROOT=" + qgetenv("QUILLMOTE_TEST_ROOT");
    QSet<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // Besides one folder per process, /proc holds others such as sys and self.
        if (!isPid)
            continue;
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(entry));
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        // A process may have ended since the folder was listed, or belong to another user; either
        // way it is passed over.
        if (!commandLine.open(QIODevice::ReadOnly) || !environment.open(QIODevice::ReadOnly))
            continue;
        // Arguments are separated by zero bytes, and the first is the program. Its path is cut to
        // the last part, so /usr/bin/dbus-daemon becomes dbus-daemon; without a slash the index is
        // -1 + 1 = 0 and the name stays whole.
        QByteArray program = commandLine.readAll().split('\0').value(0);
        program = program.mid(program.lastIndexOf('/') + 1);
        if ((program == "dbus-launch" || program == "dbus-daemon")
            && environment.readAll().split('\0').contains(marker))
            found.insert(pid);
    }
    return found;
}

TEST_F(SecretServiceKeyringTest, WithoutASessionBusSignInSaysSoAndLaunchesNone)
{
    // Kept so the variable can be put back at the end, for tests that run later in this process.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The test's runtime folder is its own and holds no bus socket.
    ASSERT_FALSE(QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")));

    testsupport::TemporaryDirectory directory;
    platform::UserDefaults defaults(directory.filePath(QStringLiteral("defaults.json")), std::chrono::milliseconds(0));
    const favoritesync::FavoriteSyncAccountServices services{
        &defaults, std::make_shared<SecretServiceKeyring>(), std::make_shared<favoritesynctest::FakeSyncServer>()};
    favoritesync::FavoriteSyncSignIn signIn(services);
    try {
        testsupport::waitFor(signIn.signIn(QUrl(QStringLiteral("https://dav.example/")), QStringLiteral("ada"),
                              QStringLiteral("pw")));
        ADD_FAILURE() << "signed in";
    } catch (const favoritesync::FavoriteSyncSignInError &error) {
        // Sign-in passes on the keyring's own text for a missing bus, which differs from the case
        // of a bus without a keyring service.
        EXPECT_EQ(error.message(), KeyringError::of(KeyringError::Kind::noSessionBus).message());
    }
    // A sign-in that could not store its password must not leave an account behind.
    EXPECT_FALSE(signIn.signedInAccount());

    // Signed in before the bus went away: the status cannot be determined.
    defaults.setValue(QStringLiteral("syncServerURL"), QStringLiteral("https://dav.example/"));
    defaults.setValue(QStringLiteral("syncUserName"), QStringLiteral("ada"));
    favoritesync::WebDavFavoriteSyncAccount account(
        {{"QuillmoteCloudKitContainer", "C"}, {"QuillmoteCloudEnvironment", "Production"}}, services);
    // The settings still name an account, so a keyring out of reach is an unknown state and not a
    // signed-out one.
    EXPECT_EQ(testsupport::waitFor(account.accountStatus()), platform::cloud::AccountStatus::couldNotDetermine);

    // Looked up before the address is restored, so the result belongs to the time without a bus.
    const QSet<qint64> launched = busProcessesOfThisTest();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    EXPECT_TRUE(launched.isEmpty()) << "a session bus was launched";
}

// Run on its own (a locked collection stays locked for the rest of the run).
TEST_F(SecretServiceKeyringTest, LockedCollectionReadsAsLocked)
{
    SecretServiceKeyring keyring;
    const QString server = QStringLiteral("https://dav.example/");
    // Stored while the collection is still unlocked, so the failures below come from the lock and
    // not from a missing entry.
    testsupport::waitFor(keyring.storePassword(server, QStringLiteral("ada"), QStringLiteral("pw")));

    QDBusConnection bus = QDBusConnection::sessionBus();
    // Lock takes object paths, so the alias default is first resolved to the path of the
    // collection behind it.
    QDBusMessage alias = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage aliasReply = bus.call(alias);
    ASSERT_EQ(aliasReply.type(), QDBusMessage::ReplyMessage) << aliasReply.errorMessage().toStdString();
    const QDBusObjectPath collection = qvariant_cast<QDBusObjectPath>(aliasReply.arguments().value(0));
    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    // Lock expects an array of paths, so even a single collection is sent as a list.
    lock << QVariant::fromValue(QList<QDBusObjectPath>{collection});
    const QDBusMessage lockReply = bus.call(lock);
    ASSERT_EQ(lockReply.type(), QDBusMessage::ReplyMessage) << lockReply.errorMessage().toStdString();

    // Wraps the lookup in a task without a result, as keyringFailure requires. The captures live
    // in the temporary lambda, which lasts until the whole expression ends, and the task has
    // finished by then.
    EXPECT_EQ(keyringFailure([&]() -> QCoro::Task<void> {
                  co_await keyring.lookUpPassword(server, QStringLiteral("ada"));
              }()),
              KeyringError::Kind::locked);
    EXPECT_EQ(keyringFailure(keyring.storePassword(server, QStringLiteral("ada"), QStringLiteral("new"))),
              KeyringError::Kind::locked);
    EXPECT_EQ(keyringFailure(keyring.deletePassword(server, QStringLiteral("ada"))), KeyringError::Kind::locked);

    testsupport::TemporaryDirectory directory;
    platform::UserDefaults defaults(directory.filePath(QStringLiteral("defaults.json")), std::chrono::milliseconds(0));
    defaults.setValue(QStringLiteral("syncServerURL"), server);
    defaults.setValue(QStringLiteral("syncUserName"), QStringLiteral("ada"));
    favoritesync::WebDavFavoriteSyncAccount account(
        {{"QuillmoteCloudKitContainer", "C"}, {"QuillmoteCloudEnvironment", "Production"}},
        {&defaults, std::make_shared<SecretServiceKeyring>(), std::make_shared<favoritesynctest::FakeSyncServer>()});
    // A locked keyring gives the same unknown status as a missing bus, even though the settings
    // name the account.
    EXPECT_EQ(testsupport::waitFor(account.accountStatus()), platform::cloud::AccountStatus::couldNotDetermine);
}

} // namespace
