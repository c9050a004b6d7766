// Favorites moving between devices through FakeCloud: sending, the direct
// fetch, engine events, conflicts and the pause and recovery after the zone
// is deleted. Each device has its own store, settings and controller; both
// share one server and one manual clock.
#include "app/sync/AccountKey.h"
#include "app/sync/FavoriteSyncController.h"

#include "app/sync/tests/SyncTestDoubles.h"

#include "app/storage/FavoriteCloudRecord.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/DesktopWording.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/FakeCloud.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using favoritesync::FavoriteSyncController;
using platform::cloud::CloudError;
using platform::cloud::ErrorCode;
using platform::cloud::FakeCloud;
using platform::cloud::FakeCloudServer;
using namespace std::chrono_literals;

// The tests compare these with status() word for word. The second follows a request that failed,
// with edits still queued; the third follows data or a stored token that could not be used.
const QString completed = QStringLiteral("Sync completed.");
const QString needsAttention = QStringLiteral("Sync needs attention. Pending local changes are retained.");
const QString pausedOnError = QStringLiteral("Sync paused on an error. Pending local changes are retained.");

QString captureKey(int n)
{
    // The number is padded with zeros to twelve digits, so captureKey(7) ends in 000000000007 and
    // the result has the shape of a UUID. Different numbers give different keys, and the same
    // number names the same favorite on both devices.
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// One simulated device. A test edits through the store, lets the controller sync, then checks the
// store, the controller and the shared server. Member order matters: the directory comes first, so
// it exists before the store and defaults open files in it and is removed after they are gone.
struct Device
{
    Device(std::shared_ptr<FakeCloudServer> server, platform::ManualClock &clock)
        : store(directory.filePath(QStringLiteral("library.sqlite")), false, false)
        , defaults(directory.filePath(QStringLiteral("defaults.json")))
        , clock(clock)
    {
        // Each device has its own container over the shared server, so records meet only on the
        // server. A test may put another container here, but must do so before start().
        script.container = std::make_shared<FakeCloud>(std::move(server));
        defaults.setValue(FavoriteSyncController::enabledKey, true);
    }

    // The controller goes first, then the event loop runs for a while so that work it left behind
    // can finish while the store still exists. Without the explicit reset there would be no such
    // turns between the two.
    ~Device()
    {
        controller.reset();
        settle();
    }

    void start()
    {
        FavoriteSyncController::Options options;
        options.clock = &clock;
        // No test moves the manual clock by more than 300ms, so with a day between polls each
        // exchange comes from start(), an edit or syncNow().
        options.pollInterval = 24h;
        controller = std::make_unique<FavoriteSyncController>(store, defaults, synctest::scriptedFactory(script),
                                                              options);
        controller->start();
        settle();
    }

    // Builds a new controller over the same store and defaults, so whatever it still knows
    // afterwards was read back from disk.
    void restart()
    {
        controller.reset();
        settle();
        start();
    }

    // Each round waits for a store read and then turns the event loop ten times. Rounds repeat
    // because a finished store call can resume a coroutine that makes another one. This is a
    // bounded wait, not a check for idleness: a longer chain of steps would need more rounds.
    void settle()
    {
        for (int round = 0; round < 4; ++round) {
            testsupport::waitFor(store.activeScope());
            for (int i = 0; i < 10; ++i)
                QTest::qWait(1);
        }
    }

    void syncNow()
    {
        testsupport::waitFor(controller->syncNow());
        settle();
    }

    // Writes to the store alone, without telling the controller, as an edit in the app's own data
    // would. The clock stands still here, so the edit waits in the outbox until a test advances
    // the clock or calls syncNow().
    void favorite(const QMap<QString, bool> &values)
    {
        testsupport::waitFor(store.setFavorites(values));
        settle();
    }

    QString scope() { return testsupport::waitFor(store.activeScope()); }
    // Reads the active scope only. A favorite set to false stays in the map as false, so comparing
    // maps tells a cleared favorite from one that never arrived.
    QMap<QString, bool> favorites()
    {
        QMap<QString, bool> values;
        for (const storage::FavoriteRecord &record : testsupport::waitFor(store.favorites(scope(), std::nullopt)))
            values.insert(record.key, record.value);
        return values;
    }
    int outbox() { return int(testsupport::waitFor(store.pending(scope())).size()); }

    // Read with the sqlite3 tool, outside the store.
    QString sql(const QString &query)
    {
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {store.path().value(), query});
        // The result is not checked. If the tool is missing or the query fails, the output is
        // empty, which matches none of the expected counts.
        sqlite.waitForFinished();
        return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
    }

    testsupport::TemporaryDirectory directory;
    storage::PersonalStateStore store;
    platform::UserDefaults defaults;
    // Borrowed from the fixture, which must keep the clock alive longer than the device.
    platform::ManualClock &clock;
    synctest::AccountScript script;
    std::unique_ptr<FavoriteSyncController> controller;
};

// A server that keeps answering "more" with the token it was given.
class RepeatingDatabase final : public platform::cloud::Database
{
public:
    explicit RepeatingDatabase(std::shared_ptr<FakeCloudServer> server) : m_cloud(std::move(server)) {}

    // Left off until the device has started, so that the first fetch ends normally and leaves a
    // token to repeat.
    bool repeat = false;

    QCoro::Task<platform::cloud::AccountStatus> accountStatus() override { return m_cloud.accountStatus(); }
    QCoro::Task<QString> userRecordName() override { return m_cloud.userRecordName(); }
    QCoro::Task<platform::cloud::RecordZone> fetchZone(platform::cloud::ZoneID zoneID) override
    {
        return m_cloud.fetchZone(std::move(zoneID));
    }
    QCoro::Task<platform::cloud::RecordZone> saveZone(platform::cloud::ZoneID zoneID) override
    {
        return m_cloud.saveZone(std::move(zoneID));
    }
    QCoro::Task<void> deleteZone(platform::cloud::ZoneID zoneID) override { return m_cloud.deleteZone(std::move(zoneID)); }
    QCoro::Task<QList<platform::cloud::RecordSaveResult>> saveRecords(QList<platform::cloud::CloudRecord> records) override
    {
        return m_cloud.saveRecords(std::move(records));
    }
    QCoro::Task<platform::cloud::ZoneChangesPage> recordZoneChanges(platform::cloud::ZoneID zoneID,
                                                                    std::optional<QByteArray> since,
                                                                    int resultsLimit) override
    {
        // The token is passed as a copy because it is needed again below, after the await.
        platform::cloud::ZoneChangesPage page = co_await m_cloud.recordZoneChanges(zoneID, since, resultsLimit);
        ++pages;
        // A request without a token has nothing to repeat, so its page goes through unchanged.
        // With a token, the page claims more is coming but hands back the same position, which
        // would make a fetch that trusts moreComing go round without end.
        if (repeat && since) {
            page.changeToken = *since;
            page.moreComing = true;
        }
        co_return page;
    }

    // Raised only after the inner fetch has returned, so a request that throws is not counted.
    int pages = 0;

private:
    FakeCloud m_cloud;
};

class FavoriteSyncExchange : public ::testing::Test
{
protected:
    FavoriteSyncExchange()
    {
        // Both devices see this one user and so sync the same account. The devices are already
        // constructed at this point but not started, so the name is in place before any controller
        // asks for it.
        server->setUserRecordName(QStringLiteral("_user"));
    }

    // The server and clock are declared before the devices because the initializers of a and b use
    // them, and members are destroyed in reverse order.
    std::shared_ptr<FakeCloudServer> server = std::make_shared<FakeCloudServer>();
    platform::ManualClock clock;
    Device a{server, clock};
    Device b{server, clock};
};

TEST_F(FavoriteSyncExchange, AFavoriteEditedOnOneDeviceReachesTheOther)
{
    a.start();
    b.start();
    ASSERT_TRUE(a.controller->engine());
    EXPECT_EQ(a.controller->status(), completed);
    ASSERT_TRUE(server->zone(storage::FavoriteCloudRecord::zoneID()));

    // A local edit goes out after the request delay, without Sync Now.
    a.favorite({{captureKey(1), true}, {captureKey(2), true}});
    // favorite() has already settled, so the controller has had its turns to notice the edit
    // before time moves. Advancing the clock first would leave the delay still to run.
    clock.advance(300ms);
    a.settle();
    EXPECT_EQ(a.outbox(), 0);
    EXPECT_TRUE(server->record({captureKey(1), storage::FavoriteCloudRecord::zoneID()}));
    EXPECT_EQ(a.sql(QStringLiteral("SELECT count(*) FROM sync_records")), QStringLiteral("2"));

    b.syncNow();
    EXPECT_EQ(b.favorites(), (QMap<QString, bool>{{captureKey(1), true}, {captureKey(2), true}}));
    EXPECT_EQ(b.outbox(), 0);
    EXPECT_EQ(b.controller->status(), completed);
    ASSERT_TRUE(b.controller->lastSuccess());
    // Decoded from the database file rather than asked of the controller, which shows that the
    // checkpoint was really written.
    const auto checkpoint = favoritesync::FavoriteSyncCheckpoint::decode(
        b.sql(QStringLiteral("SELECT data FROM sync_state WHERE scope='%1'").arg(b.scope())).toUtf8());
    EXPECT_TRUE(checkpoint.zoneKnown);
    EXPECT_TRUE(checkpoint.directFetchToken);
    EXPECT_EQ(checkpoint.lastSuccess, b.controller->lastSuccess());
    const auto sender = favoritesync::FavoriteSyncCheckpoint::decode(
        a.sql(QStringLiteral("SELECT data FROM sync_state WHERE scope='%1'").arg(a.scope())).toUtf8());
    EXPECT_TRUE(sender.engine) << "the engine's state after its sends";
}

TEST_F(FavoriteSyncExchange, BothDevicesEditingOneFavoriteConvergeThroughAConflict)
{
    a.start();
    b.start();
    // Both edit the same favorite before either syncs; B's edit is later.
    a.favorite({{captureKey(7), true}});
    // Key 8 is edited on B alone, so B's outbox holds a save that conflicts and one that does not.
    b.favorite({{captureKey(7), false}, {captureKey(8), true}});
    a.syncNow();
    b.syncNow(); // B's save of key 7 meets A's version: a conflict, merged
    // The second round lets B send whatever the merge left queued, and A's sync after it fetches
    // the result. The check below asks that both devices agree, not which value won.
    b.syncNow();
    a.syncNow();
    EXPECT_EQ(a.favorites(), b.favorites());
    EXPECT_EQ(a.outbox(), 0);
    EXPECT_EQ(b.outbox(), 0);
    EXPECT_EQ(a.controller->status(), completed);
    EXPECT_EQ(b.controller->status(), completed);
}

TEST_F(FavoriteSyncExchange, ALargeOutboxGoesInBatchesOfTwoHundred)
{
    a.start();
    QMap<QString, bool> values;
    for (int n = 0; n < 450; ++n)
        values.insert(captureKey(n), n % 3 == 0);
    a.favorite(values);
    a.syncNow();
    EXPECT_EQ(a.outbox(), 0);
    // 450 favorites make batches of 200, 200 and 50, hence three calls. B has not started yet, so
    // the server's count holds A's calls only.
    EXPECT_EQ(server->callCount(FakeCloudServer::Operation::saveRecords), 3);
    // Starting is enough for B to fetch everything; no syncNow() is needed.
    b.start();
    EXPECT_EQ(b.favorites(), values);
}

TEST_F(FavoriteSyncExchange, ADeletedZonePausesUntilRestoredAndEditsMadeMeanwhileGoToo)
{
    a.start();
    a.favorite({{captureKey(1), true}});
    a.syncNow();
    server->deleteZone(storage::FavoriteCloudRecord::zoneID());

    // A learns of the deletion only when it next syncs. The pause then drops the engine, so
    // nothing can recreate the zone by sending to it.
    a.syncNow();
    EXPECT_TRUE(a.controller->needsZoneRecovery());
    EXPECT_FALSE(a.controller->engine());
    EXPECT_EQ(a.controller->status(),
              platform::desktopSentence(platform::DesktopSentence::syncZoneDeletedUploadsPaused));
    a.favorite({{captureKey(2), true}});
    a.syncNow();
    EXPECT_FALSE(server->zone(storage::FavoriteCloudRecord::zoneID())) << "nothing is sent while paused";

    // The pause has to survive a new controller. The status sentence differs from the one before,
    // since it now asks for a choice of recovery.
    a.restart();
    EXPECT_TRUE(a.controller->needsZoneRecovery());
    EXPECT_EQ(a.controller->status(),
              platform::desktopSentence(platform::DesktopSentence::syncZoneDeletedChooseRecovery));

    testsupport::waitFor(a.controller->restoreCloudFromThisMac());
    a.settle();
    a.syncNow();
    EXPECT_FALSE(a.controller->needsZoneRecovery());
    // Key 1 had been uploaded before the deletion and key 2 was edited during the pause. Both must
    // be back on the server, so the restore covers more than the outbox held.
    EXPECT_EQ(a.outbox(), 0);
    EXPECT_TRUE(server->record({captureKey(1), storage::FavoriteCloudRecord::zoneID()}));
    EXPECT_TRUE(server->record({captureKey(2), storage::FavoriteCloudRecord::zoneID()}));
    EXPECT_EQ(a.controller->status(), completed);
}

// Every favorite of B's restore goes as a new record; those A restored meet
// A's record (code 14) and merge, the ones B made during the pause are saved,
// some in the same batch as conflicts.
TEST_F(FavoriteSyncExchange, ARestoreMeetingTheOtherDevicesRecordsMergesThemBatchByBatchAndLeavesNothingPending)
{
    a.start();
    b.start();
    QMap<QString, bool> values;
    for (int n = 0; n < 250; ++n)
        values.insert(captureKey(n), n % 2 == 0);
    a.favorite(values);
    a.syncNow();
    b.syncNow();
    server->deleteZone(storage::FavoriteCloudRecord::zoneID());
    a.syncNow();
    // Both devices must notice the deletion before either restores. If A restored first, B could
    // meet the new zone without having paused.
    b.syncNow();
    ASSERT_TRUE(b.controller->needsZoneRecovery());
    QMap<QString, bool> madeDuringThePause;
    for (int n = 300; n < 310; ++n)
        madeDuringThePause.insert(captureKey(n), true);
    b.favorite(madeDuringThePause);
    // The expected result is now 260 favorites: 250 that A also has and 10 known only to B. That
    // is more than one batch of 200.
    values.insert(madeDuringThePause);
    testsupport::waitFor(a.controller->restoreCloudFromThisMac());
    a.settle();
    a.syncNow();
    ASSERT_EQ(a.outbox(), 0);

    int merges = 0;
    QObject context;
    // Observing starts only now, so the changes made by the setup and by A's restore are not
    // counted. The counter is declared before the context and so outlives it.
    platform::NotificationCenter::defaultCenter().observe(storage::PersonalStateStore::changed, &context,
                                                          [&](const platform::Notification &) { ++merges; });
    testsupport::waitFor(b.controller->restoreCloudFromThisMac());
    b.settle();
    b.syncNow();
    EXPECT_EQ(b.favorites(), values);
    EXPECT_EQ(b.outbox(), 0);
    EXPECT_EQ(b.controller->status(), completed);
    EXPECT_TRUE(server->record({captureKey(305), storage::FavoriteCloudRecord::zoneID()}));
    ASSERT_TRUE(b.controller->engine());
    // The engine keeps its own list of saves beside the store's outbox. An entry left there would
    // be a save with no edit behind it, so both have to be empty.
    EXPECT_TRUE(b.controller->engine()->pendingRecordZoneChanges().isEmpty())
        << b.controller->engine()->pendingRecordZoneChanges().size() << " saves pending with an empty outbox";
    // With 250 conflicting favorites, one write for each would give hundreds of notifications. The
    // limit leaves room for the few writes each batch needs.
    EXPECT_LT(merges, 20) << "the conflicts of a batch merge together, not one store write each";
}

TEST_F(FavoriteSyncExchange, ADeletedFavoriteRecordPausesLikeADeletedZone)
{
    a.start();
    a.favorite({{captureKey(1), true}, {captureKey(2), true}});
    a.syncNow();
    // B fetches both records as it starts, so the deletion below reaches it as a change to
    // something it already holds.
    b.start();
    server->deleteRecord({captureKey(1), storage::FavoriteCloudRecord::zoneID()});
    b.syncNow();
    EXPECT_TRUE(b.controller->needsZoneRecovery());
    EXPECT_EQ(b.favorites().value(captureKey(1)), true) << "nothing local is removed";
}

TEST_F(FavoriteSyncExchange, AnExpiredTokenRestartsTheFetchOnceFromTheBeginning)
{
    a.start();
    b.start();
    a.favorite({{captureKey(3), true}});
    a.syncNow();
    // B still holds the token from its start, which the server no longer recognizes. The sync
    // succeeds only if B drops that token and fetches again without one.
    server->forgetSnapshots();
    b.syncNow();
    EXPECT_EQ(b.controller->status(), completed);
    EXPECT_EQ(b.favorites().value(captureKey(3)), true);

    // Expired again on the restart too: the request fails.
    server->failNext(FakeCloudServer::Operation::recordZoneChanges,
                     CloudError(ErrorCode::changeTokenExpired, QStringLiteral("Expired.")), 2);
    // The first failure uses up the normal fetch and the second its restart. There is no third
    // attempt, so the server's own message ends up in error().
    b.syncNow();
    EXPECT_EQ(b.controller->status(), needsAttention);
    EXPECT_EQ(b.controller->error(), QStringLiteral("Expired."));
}

TEST_F(FavoriteSyncExchange, AServerRepeatingItsTokenFailsTheFetchInsteadOfLoopingForever)
{
    auto database = std::make_shared<RepeatingDatabase>(server);
    a.script.container = database;
    a.start();
    database->repeat = true;
    const int pages = database->pages;
    a.syncNow();
    // Exactly one more page: the first answer that repeats its token already ends the fetch. A
    // larger number would mean that the controller had asked again with the same token.
    EXPECT_EQ(database->pages, pages + 1);
    EXPECT_EQ(a.controller->status(), needsAttention);
    EXPECT_EQ(a.controller->error(), QStringLiteral("The sync server repeated the same page of changes."));
}

TEST_F(FavoriteSyncExchange, AStoredTokenThatCannotBeReadPausesAndStaysStored)
{
    struct Case
    {
        QByteArray token;
        QString message;
    };
    // The first token cannot be parsed at all. The second parses but holds nothing beyond its
    // format and version, so it gets the other message.
    const Case cases[] = {
        {QByteArray("not an archive"), QStringLiteral("The saved iCloud change token could not be read.")},
        {QByteArray(R"({"format":"QuillmoteChangeToken","version":1})"),
         QStringLiteral("The saved iCloud change token is invalid.")},
    };
    a.start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.token.constData());
        // The controller must be gone before the checkpoint is replaced, or it could write its own
        // over it. The next start() then reads the planted token.
        a.controller.reset();
        a.settle();
        favoritesync::FavoriteSyncCheckpoint stored;
        stored.zoneKnown = true;
        stored.directFetchToken = c.token;
        testsupport::waitFor(a.store.saveSyncState(stored.encode(), a.scope()));
        a.start();
        EXPECT_EQ(a.controller->status(), pausedOnError);
        EXPECT_EQ(a.controller->error(), c.message);
        const auto after = favoritesync::FavoriteSyncCheckpoint::decode(
            a.sql(QStringLiteral("SELECT data FROM sync_state WHERE scope='%1'").arg(a.scope())).toUtf8());
        // The token is kept byte for byte, so pausing neither clears it nor quietly begins a full
        // fetch.
        EXPECT_EQ(after.directFetchToken, c.token);
    }
}

TEST_F(FavoriteSyncExchange, IncompatibleFetchedDataPausesAndKeepsTheStoredTagsUnmerged)
{
    a.start();
    b.start();
    // Taken before the bad record exists, to show later that the stored position has not moved.
    const auto before = favoritesync::FavoriteSyncCheckpoint::decode(
        b.sql(QStringLiteral("SELECT data FROM sync_state WHERE scope='%1'").arg(b.scope())).toUtf8());
    // Another tool writes a favorite record with a field of the wrong type.
    platform::cloud::CloudRecord bad(storage::FavoriteCloudRecord::recordType,
                                     {captureKey(9), storage::FavoriteCloudRecord::zoneID()});
    bad.setField(QStringLiteral("captureID"), platform::cloud::FieldValue(captureKey(9)));
    // The field holds text where a favorite is a yes or no value. The record's type, zone and
    // captureID are right, so only this field makes it incompatible.
    bad.setField(QStringLiteral("favorite"), platform::cloud::FieldValue(QStringLiteral("yes")));
    server->putRecord(bad);
    b.syncNow();
    EXPECT_EQ(b.controller->status(), pausedOnError);
    EXPECT_FALSE(b.controller->engine());
    EXPECT_EQ(b.sql(QStringLiteral("SELECT count(*) FROM sync_records")), QStringLiteral("0"));
    const auto checkpoint = favoritesync::FavoriteSyncCheckpoint::decode(
        b.sql(QStringLiteral("SELECT data FROM sync_state WHERE scope='%1'").arg(b.scope())).toUtf8());
    EXPECT_FALSE(checkpoint.engine) << "the next engine starts without saved state";
    // If the token moved on, the bad page would be skipped and its changes never fetched again.
    EXPECT_EQ(checkpoint.directFetchToken, before.directFetchToken) << "the token does not move past the page";
}

TEST_F(FavoriteSyncExchange, AFavoriteWithAStoredTagOfAnotherRecordIsSentAsNewAndMerged)
{
    a.start();
    a.favorite({{captureKey(1), true}, {captureKey(2), true}});
    // The stored tag of key 1 names key 2's record.
    const QByteArray alien =
        platform::cloud::CloudRecord(storage::FavoriteCloudRecord::recordType,
                                     {captureKey(2), storage::FavoriteCloudRecord::zoneID()})
            .encodeSystemFields();
    // The tag is planted while the edit still waits in the outbox, so the first send of key 1
    // finds it.
    testsupport::waitFor(a.store.saveCloudSystemFields({{captureKey(1), alien}}, a.scope()));
    a.syncNow();
    EXPECT_TRUE(server->record({captureKey(2), storage::FavoriteCloudRecord::zoneID()}))
        << "the other favorites are not held back";
    // The first sync reports the mismatch but still sends key 2. Key 1 goes up in the second sync,
    // which also clears the error status.
    EXPECT_EQ(a.controller->error(), QStringLiteral("Invalid saved iCloud record identity."));
    a.syncNow();
    EXPECT_TRUE(server->record({captureKey(1), storage::FavoriteCloudRecord::zoneID()}));
    EXPECT_EQ(a.outbox(), 0);
    EXPECT_EQ(a.controller->status(), completed);
}

TEST_F(FavoriteSyncExchange, FailedSavesStayQueuedAndAZoneGoneOnSavePauses)
{
    a.start();
    a.favorite({{captureKey(1), true}});
    // Only one call is set to fail, so the next syncNow() sends the same edit without it being
    // made again.
    server->failNext(FakeCloudServer::Operation::saveRecords,
                     CloudError(ErrorCode::networkFailure, QStringLiteral("The network went away.")));
    a.syncNow();
    EXPECT_EQ(a.controller->status(), needsAttention);
    EXPECT_EQ(a.outbox(), 1);
    a.syncNow();
    EXPECT_EQ(a.outbox(), 0);

    a.favorite({{captureKey(2), true}});
    server->deleteZone(storage::FavoriteCloudRecord::zoneID());
    a.syncNow();
    EXPECT_TRUE(a.controller->needsZoneRecovery());
    // The zone went before key 2 was sent. The edit has to stay in the outbox through the pause so
    // that a later recovery can still send it.
    EXPECT_EQ(a.outbox(), 1);
}

} // namespace
