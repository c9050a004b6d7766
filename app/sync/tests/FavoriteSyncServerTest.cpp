// Favorites sync through the controller against real servers: Apache with
// WebDAV, alone, with a folder the account may only read, or behind a proxy
// that answers as a hostile server would.
#include "app/sync/FavoriteSyncController.h"
#include "app/sync/FavoriteSyncSignIn.h"
#include "app/sync/SyncAccountSettings.h"
#include "app/sync/SyncKeyring.h"
#include "app/sync/SyncServer.h"
#include "app/sync/WebDavFavoriteSyncAccount.h"

#include "app/sync/tests/SyncAccountFakes.h"
#include "app/sync/tests/SyncTestDoubles.h"

#include "app/storage/FavoriteCloudRecord.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/Clock.h"
#include "platform/DesktopWording.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/WebDavDatabase.h"
#include "platform/cloud/tests/ApacheWebDav.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using cloudtests::ApacheWebDav;
using favoritesync::FavoriteSyncController;
using namespace std::chrono_literals;

// Status texts are compared whole, so a change of wording in the controller has to be repeated
// here.
const QString completed = QStringLiteral("Sync completed.");
const QString needsAttention = QStringLiteral("Sync needs attention. Pending local changes are retained.");

// Pads n to twelve digits at the end of a UUID-shaped key: 7 gives
// 00000000-0000-4000-8000-000000000007. The same key names the record's file on the server.
QString serverKey(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// One device whose account is the server at `baseURL`.
class DavDevice
{
public:
    // Only the account's status is scripted. Since the script's container is a real
    // WebDavDatabase, the user's name and the records go over HTTP to baseURL. Each device has its
    // own directory for store, settings and WebDAV state, so two devices share nothing but the
    // server.
    explicit DavDevice(const QUrl &baseURL)
        : store(directory.filePath(QStringLiteral("library.sqlite")), false, false)
        , defaults(directory.filePath(QStringLiteral("defaults.json")))
    {
        platform::cloud::WebDavOptions options;
        options.baseURL = baseURL;
        options.user = ApacheWebDav::user;
        options.password = ApacheWebDav::password;
        options.stateDirectory = directory.filePath(QStringLiteral("dav"));
        options.timeout = 10s;
        script.container = std::make_shared<platform::cloud::WebDavDatabase>(options);
        // Set before the controller is built and started, so that it finds sync switched on.
        defaults.setValue(FavoriteSyncController::enabledKey, true);
        FavoriteSyncController::Options controllerOptions;
        controllerOptions.clock = &clock;
        // A day between polls, on a clock no test here moves, keeps a poll from adding a sync
        // between a test's steps.
        controllerOptions.pollInterval = 24h;
        // The factory keeps a reference to script, which therefore has to outlive the controller.
        controller = std::make_unique<FavoriteSyncController>(store, defaults, synctest::scriptedFactory(script),
                                                              controllerOptions);
        controller->start();
    }

    ~DavDevice()
    {
        // The controller goes first, while the store, settings, clock and script it uses are still
        // alive. The loop then runs for about 100 ms (20 waits of 5 ms) so that coroutines still
        // under way can finish before those members go too.
        controller.reset();
        for (int i = 0; i < 20; ++i)
            QTest::qWait(5);
    }

    // Sync Now, which waits for the start's account check when it still runs.
    void syncNow() { testsupport::waitFor(controller->syncNow()); }

    // Reads the local store, not the server. A key whose value is false stays in the map, so a
    // removed favorite can be told from one that never arrived.
    QMap<QString, bool> favorites()
    {
        const QString scope = testsupport::waitFor(store.activeScope());
        QMap<QString, bool> values;
        for (const storage::FavoriteRecord &record : testsupport::waitFor(store.favorites(scope, std::nullopt)))
            values.insert(record.key, record.value);
        return values;
    }

    // First, so it is destroyed last: the store and the settings keep their files in it.
    testsupport::TemporaryDirectory directory;
    storage::PersonalStateStore store;
    platform::UserDefaults defaults;
    platform::ManualClock clock;
    synctest::AccountScript script;
    std::unique_ptr<FavoriteSyncController> controller;
};

class FavoriteSyncServer : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running against a server that did not
    // start. The fixture, and with it Apache, is built anew for each test.
    void SetUp() override { ASSERT_TRUE(apache.startError().isEmpty()) << apache.startError().toStdString(); }

    // The record's place on the server's disk, which lets a test look at or change it without
    // going through WebDAV.
    QString recordFile(const QString &key) const
    {
        return apache.documentRoot() + QStringLiteral("/Quillmote/zones/QuillmoteFavorites-v1/") + key
               + QStringLiteral(".json");
    }

    ApacheWebDav apache;
};

TEST_F(FavoriteSyncServer, AFreshDeviceGetsEveryFavoriteTheServerCanGiveAndHearsOnceOfTheOne)
{
    // Keys 0, 4, 8, 12 and 16 are false and the other fifteen true, so both values have to survive
    // the trip.
    QMap<QString, bool> values;
    for (int n = 0; n < 20; ++n)
        values.insert(serverKey(n), n % 4 != 0);
    {
        // The first device lives only in this block; it is shut down before the server's files are
        // changed.
        DavDevice first(apache.baseURL());
        testsupport::waitFor(first.store.setFavorites(values));
        first.syncNow();
        ASSERT_EQ(first.controller->status(), completed);
    }
    // Confirms the path layout as well as the upload. Opening a wrong path for writing, as done
    // next, would create a new file instead of damaging a record.
    ASSERT_TRUE(QFile::exists(recordFile(serverKey(19))));
    // Another program damages one file; the proxy lists one the server does not have.
    QFile damaged(recordFile(serverKey(7)));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The start of a JSON object without its end: the file is still there to be listed and
    // fetched, but it can't be parsed.
    damaged.write("{\"format\":");
    damaged.close();
    cloudtests::HostileDavProxy proxy(apache.baseURL(),
                                      {QStringLiteral("--phantom"), serverKey(99) + QStringLiteral(".json")});
    ASSERT_TRUE(proxy.startError().isEmpty()) << proxy.startError().toStdString();

    // Syncs through the proxy, so it meets both the damaged file and the listed key 99 that has no
    // file behind it.
    DavDevice fresh(proxy.baseURL());
    fresh.syncNow();
    // Nineteen of the twenty are expected. Key 99 must not appear either, and comparing whole maps
    // would show it.
    QMap<QString, bool> readable = values;
    readable.remove(serverKey(7));
    EXPECT_EQ(fresh.favorites(), readable);
    EXPECT_EQ(fresh.controller->status(), completed);
    // The message counts one favorite: the damaged file is reported, the phantom entry is not, and
    // neither keeps the sync from completing.
    EXPECT_EQ(fresh.controller->error(),
              QStringLiteral("One favorite on the sync server could not be read and was skipped; it is read again "
                             "once it changes there. A file on the sync server is damaged."));
    EXPECT_FALSE(fresh.controller->needsZoneRecovery()) << "a record never read is no deleted favorite";

    // Once: the next sync reads past it.
    fresh.syncNow();
    EXPECT_EQ(fresh.controller->status(), completed);
    EXPECT_EQ(fresh.controller->error(), std::nullopt);
    EXPECT_EQ(fresh.favorites(), readable);
}

TEST_F(FavoriteSyncServer, ADeepListingFailsTheSyncAsAnUnreadableOneInsteadOfCompletingIt)
{
    {
        // Puts a zone with one record on the server through a direct connection, so that a good
        // sync comes before the one through the proxy.
        DavDevice first(apache.baseURL());
        testsupport::waitFor(first.store.setFavorites({{serverKey(1), true}}));
        first.syncNow();
        ASSERT_EQ(first.controller->status(), completed);
    }
    cloudtests::HostileDavProxy proxy(apache.baseURL(), {QStringLiteral("--deep-listing"), QStringLiteral("1000000")});
    ASSERT_TRUE(proxy.startError().isEmpty()) << proxy.startError().toStdString();
    // A new device starts without a completed request or a fetch token, so finding neither below
    // shows that the failed sync recorded no progress.
    DavDevice fresh(proxy.baseURL());
    fresh.syncNow();
    EXPECT_EQ(fresh.controller->status(), needsAttention);
    EXPECT_EQ(fresh.controller->error(), QStringLiteral("The sync server sent a listing Quillmote cannot read."));
    EXPECT_EQ(fresh.controller->lastRequestCompleted(), std::nullopt);
    EXPECT_FALSE(fresh.controller->checkpoint().directFetchToken) << "the next sync lists the zone again";
}

// The product's account and sign-in with a keyring in memory.
TEST(FavoriteSyncServerFolder, AFolderTheAccountMayNotWriteToIsNamedAtSignInAndInTheStatus)
{
    ApacheWebDav apache({QStringLiteral("shared")});
    ASSERT_TRUE(apache.startError().isEmpty()) << apache.startError().toStdString();
    const QUrl folder = apache.baseURL().resolved(QUrl(QStringLiteral("shared/")));
    // The expected text names the folder in its display form, which leaves out any password in the
    // URL. Sign-in and sync must both give exactly this text.
    const QString refused = QStringLiteral("The sync server refused access to the sync folder (403 Forbidden). Check "
                                           "that this account may write to %1.")
                                .arg(folder.toDisplayString());
    testsupport::TemporaryDirectory directory;
    platform::UserDefaults defaults(directory.filePath(QStringLiteral("defaults.json")));
    auto keyring = std::make_shared<favoritesynctest::FakeKeyring>();
    const favoritesync::FavoriteSyncAccountServices services{&defaults, keyring,
                                                             favoritesync::webDavSyncServerConnector()};

    favoritesync::FavoriteSyncSignIn signIn(services);
    // Caught by hand because the message matters, not only the type; without an exception the
    // ADD_FAILURE line reports it.
    try {
        testsupport::waitFor(signIn.signIn(folder, ApacheWebDav::user, ApacheWebDav::password));
        ADD_FAILURE() << "signed in to a folder the account may not write to";
    } catch (const favoritesync::FavoriteSyncSignInError &error) {
        EXPECT_EQ(error.message(), refused);
    }

    // Signed in before the folder was shared read-only.
    const favoritesync::SyncAccountSettings account{folder, ApacheWebDav::user};
    // Writes the settings and the password directly, since sign-in has just refused this folder.
    // The password is filed under the same server string and user that the settings hold, so the
    // account can find it.
    favoritesync::writeSyncAccountSettings(defaults, account);
    testsupport::waitFor(keyring->storePassword(account.serverString(), account.user, ApacheWebDav::password));
    storage::PersonalStateStore store(directory.filePath(QStringLiteral("library.sqlite")), false, false);
    defaults.setValue(FavoriteSyncController::enabledKey, true);
    // Builds the product's own account instead of a scripted one. The lambda refers to services,
    // which is declared earlier and so outlives the controller.
    FavoriteSyncController controller(store, defaults, [&] {
        return std::make_unique<favoritesync::WebDavFavoriteSyncAccount>(
            nlohmann::json{{"QuillmoteCloudKitContainer", "C"}, {"QuillmoteCloudEnvironment", "Production"}},
            services);
    });
    controller.start();
    testsupport::waitFor(controller.syncNow());
    // Unlike the needsAttention text above, this one speaks of local favorites being available.
    // The error still carries the server's refusal word for word.
    EXPECT_EQ(controller.status(), QStringLiteral("Sync needs attention. Local favorites are available."));
    EXPECT_EQ(controller.error(), refused);
}

} // namespace
