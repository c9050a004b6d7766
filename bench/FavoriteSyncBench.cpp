// Favorites sync against a loopback Apache (the tests' fixture), beside a floor
// measured in the same run against the same server: sync-floor.py, a plain
// keep-alive client making the same WebDAV requests with as many connections
// as our client keeps (six).
//
//   sync_first_send   10,000 favorites set on one device: syncNow() until the
//                     outbox is empty (the zone already exists); the floor is a
//                     PUT (If-None-Match: *) and a GET per record.
//   sync_first_fetch  a fresh device (new store, same account): its first
//                     syncNow() until it holds them all; the floor is a
//                     PROPFIND Depth 1 of the zone and a GET per record.
//   sync_batch_store  the store's share of one 200-record batch as the
//                     controller builds it: pending(scope), the batch's
//                     cloudSystemFields(keys, scope) and 200 encodes; median,
//                     with an outbox of `favorites` records, before the first
//                     send (no system fields yet) and after it (with them).
//
// Usage: quillmote_sync_bench [favorites]   (default 10000)
#include "app/storage/FavoriteCloudRecord.h"
#include "app/storage/PersonalStateStore.h"
#include "app/sync/FavoriteSyncAccount.h"
#include "app/sync/FavoriteSyncController.h"

#include "bench/BenchTiming.h"

#include "platform/BlockingWait.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/WebDavDatabase.h"
#include "platform/cloud/tests/ApacheWebDav.h"
#include "platform/cloud/webdav/RecordCoding.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <memory>

#ifndef QUILLMOTE_SYNC_FLOOR_SCRIPT
#error "QUILLMOTE_SYNC_FLOOR_SCRIPT names bench/sync-floor.py"
#endif

namespace {

using favoritesync::FavoriteSyncController;
using platform::blockingWait;

// Our client's connections to one server (QNetworkAccessManager's per-host
// limit, and the database's requests in flight).
constexpr int syncConnections = 6;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "quillmote_sync_bench: %s\n", qPrintable(why));
    std::exit(1);
}

// The account of the benchmark: the real database, a fixed namespace.
class BenchAccount final : public favoritesync::FavoriteSyncAccount
{
public:
    explicit BenchAccount(std::shared_ptr<platform::cloud::WebDavDatabase> database)
        : m_database(std::move(database))
    {
    }
    QCoro::Task<platform::cloud::AccountStatus> accountStatus() override { return m_database->accountStatus(); }
    QCoro::Task<QString> userRecordID() override { return m_database->userRecordName(); }
    QString accountNamespace() const override { return QStringLiteral("bench.quillmote\nProduction"); }
    std::shared_ptr<platform::cloud::Database> container() override { return m_database; }

private:
    std::shared_ptr<platform::cloud::WebDavDatabase> m_database;
};

// A device: its own store, settings and zone listings, on the shared server.
struct Device
{
    explicit Device(const cloudtests::ApacheWebDav &server)
        : store(folder.filePath(QStringLiteral("library.sqlite")), false, false)
        , defaults(folder.filePath(QStringLiteral("defaults.json")))
    {
        platform::cloud::WebDavOptions options;
        options.baseURL = server.baseURL();
        options.user = cloudtests::ApacheWebDav::user;
        options.password = cloudtests::ApacheWebDav::password;
        options.stateDirectory = folder.filePath(QStringLiteral("webdav"));
        QDir().mkpath(options.stateDirectory);
        database = std::make_shared<platform::cloud::WebDavDatabase>(options);
        defaults.setValue(FavoriteSyncController::enabledKey, true);
        FavoriteSyncController::Options controllerOptions;
        controllerOptions.pollInterval = std::chrono::hours(24);
        controller = std::make_unique<FavoriteSyncController>(
            store, defaults, [db = database] { return std::make_unique<BenchAccount>(db); }, controllerOptions);
    }

    ~Device()
    {
        controller.reset();
        settle();
    }

    // Lets queued work run until the controller is idle.
    void settle()
    {
        for (int round = 0; round < 20; ++round) {
            blockingWait(store.activeScope());
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        QTimer tick;
        tick.start(50);
        while (controller && controller->isSyncing())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }

    QString scope() { return blockingWait(store.activeScope()); }

    QTemporaryDir folder;
    storage::PersonalStateStore store;
    platform::UserDefaults defaults;
    std::shared_ptr<platform::cloud::WebDavDatabase> database;
    std::unique_ptr<FavoriteSyncController> controller;
};

QString captureKey(int n)
{
    // Lowercase UUIDs, distinct per n.
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(uint(n) * 2654435761u, 8, 16, QLatin1Char('0'))
        .arg(n, 12, 16, QLatin1Char('0'));
}

double runFloor(const QStringList &arguments)
{
    QProcess floor;
    floor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floor.start(QStringLiteral("python3"), QStringList{QStringLiteral(QUILLMOTE_SYNC_FLOOR_SCRIPT)} + arguments);
    if (!floor.waitForFinished(-1) || floor.exitCode() != 0)
        fail(QStringLiteral("the floor client failed"));
    bool ok = false;
    const double seconds = QString::fromUtf8(floor.readAllStandardOutput()).trimmed().toDouble(&ok);
    if (!ok)
        fail(QStringLiteral("the floor client printed no time"));
    return seconds;
}

// The store's work for one batch, as FavoriteSyncController::nextBatch does it.
double batchStoreMilliseconds(storage::PersonalStateStore &store, const QString &scope)
{
    std::vector<double> runs;
    for (int run = 0; run < 9; ++run) {
        runs.push_back(bench::milliseconds([&] {
            const QList<storage::FavoriteRecord> pending = blockingWait(store.pending(scope));
            const QList<storage::FavoriteRecord> batch = pending.mid(0, 200);
            QList<QString> keys;
            for (const storage::FavoriteRecord &favorite : batch)
                keys.append(favorite.key);
            const QMap<QString, QByteArray> fields = blockingWait(store.cloudSystemFields(keys, scope));
            QList<platform::cloud::CloudRecord> records;
            for (const storage::FavoriteRecord &favorite : batch) {
                const auto stored = fields.constFind(favorite.key);
                records.append(storage::FavoriteCloudRecord::encode(
                    favorite, stored == fields.constEnd() ? std::nullopt : std::optional<QByteArray>(*stored)));
            }
            if (records.size() != std::min<qsizetype>(200, pending.size()))
                fail(QStringLiteral("a batch lost records"));
        }));
    }
    return bench::median(runs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (count <= 0)
        fail(QStringLiteral("usage: quillmote_sync_bench [favorites]"));

    cloudtests::ApacheWebDav server;
    if (!server.startError().isEmpty())
        fail(server.startError());
    const QString user = cloudtests::ApacheWebDav::user;
    const QString password = cloudtests::ApacheWebDav::password;
    const QString zoneName = storage::FavoriteCloudRecord::zoneID().zoneName;
    const QString zoneURL = server.baseURL().toString() + QStringLiteral("Quillmote/zones/")
                            + platform::cloud::webdav::pathSegment(zoneName) + QLatin1Char('/');

    // Sending: the zone is made by the controller's first request, then the
    // favorites are set and Sync Now sends them.
    auto sender = std::make_unique<Device>(server);
    sender->controller->start();
    {
        QElapsedTimer waited;
        waited.start();
        QTimer tick;
        tick.start(50);
        while ((!sender->controller->engine() || sender->controller->isSyncing()) && waited.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    sender->settle();
    if (!sender->controller->engine())
        fail(QStringLiteral("the controller did not configure: ") + sender->controller->status());
    const QString senderScope = sender->scope();
    QMap<QString, bool> values;
    for (int n = 0; n < count; ++n)
        values.insert(captureKey(n), true);
    blockingWait(sender->store.setFavorites(values));
    const double batchFresh = batchStoreMilliseconds(sender->store, senderScope);

    QElapsedTimer timer;
    timer.start();
    auto syncing = sender->controller->syncNow();
    // The outbox is looked at every 50 ms, not at every event: each look is
    // a query on the store's own thread. The ticks wake the blocking wait for
    // events (processEvents with a time limit would spin on a core Apache needs).
    double outboxEmpty = 0;
    qint64 lastLook = 0;
    QTimer tick;
    tick.start(50);
    while (!syncing.isReady()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (outboxEmpty == 0 && timer.elapsed() - lastLook >= 50) {
            lastLook = timer.elapsed();
            if (!blockingWait(sender->store.hasPending(senderScope)))
                outboxEmpty = double(timer.nsecsElapsed()) / 1e9;
        }
    }
    blockingWait(std::move(syncing));
    const double sendAndFetchBack = double(timer.nsecsElapsed()) / 1e9;
    if (outboxEmpty == 0 || blockingWait(sender->store.hasPending(senderScope)))
        fail(QStringLiteral("the outbox is not empty after Sync Now: ") + sender->controller->status()
             + QLatin1Char(' ') + sender->controller->error().value_or(QString()));
    sender->settle();

    // A record file as the server holds it: the floor's body.
    QString sampleRecord;
    QDirIterator files(server.documentRoot() + QStringLiteral("/Quillmote/zones"), {QStringLiteral("*.json")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext() && sampleRecord.isEmpty()) {
        const QString path = files.next();
        if (!path.endsWith(QLatin1String("/zone.json")))
            sampleRecord = path;
    }
    if (sampleRecord.isEmpty())
        fail(QStringLiteral("no record file on the server"));
    const double floorSend = runFloor({QStringLiteral("send"), server.baseURL().toString() + QStringLiteral("floor/"),
                                       user, password, QString::number(count), sampleRecord,
                                       QString::number(syncConnections)});
    std::printf("sync_first_send favorites=%d ours_s=%.2f floor_s=%.2f ratio=%.2f goal=1.5 "
                "sync_now_with_fetch_back_s=%.2f load=%.2f\n",
                count, outboxEmpty, floorSend, outboxEmpty / floorSend, sendAndFetchBack, bench::loadAverage());
    std::fflush(stdout);

    // Fetching on a fresh device: its first Sync Now configures the account
    // and reads the whole zone.
    {
        Device fresh(server);
        timer.restart();
        blockingWait(fresh.controller->syncNow());
        const double fetched = double(timer.nsecsElapsed()) / 1e9;
        const QMap<QString, storage::FavoriteRecord> held = blockingWait(fresh.store.favorites(fresh.scope(), std::nullopt));
        if (held.size() != count)
            fail(QStringLiteral("the fresh device holds %1 favorites of %2: %3")
                     .arg(held.size())
                     .arg(count)
                     .arg(fresh.controller->status()));
        const double floorFetch = runFloor({QStringLiteral("fetch"), zoneURL, user, password,
                                            QString::number(syncConnections)});
        std::printf("sync_first_fetch favorites=%d ours_s=%.2f floor_s=%.2f ratio=%.2f goal=1.5 load=%.2f\n", count,
                    fetched, floorFetch, fetched / floorFetch, bench::loadAverage());
        std::fflush(stdout);
    }

    // The same outbox once every favorite has its system fields: the sender,
    // stopped, unfavorites them all.
    sender->controller.reset();
    sender->settle();
    QMap<QString, bool> cleared;
    for (int n = 0; n < count; ++n)
        cleared.insert(captureKey(n), false);
    blockingWait(sender->store.setFavorites(cleared));
    const double batchSynced = batchStoreMilliseconds(sender->store, senderScope);
    std::printf("sync_batch_store records=200 outbox=%d fresh_ms=%.1f with_system_fields_ms=%.1f goal_ms=50 "
                "load=%.2f\n",
                count, batchFresh, batchSynced, bench::loadAverage());
    return 0;
}
