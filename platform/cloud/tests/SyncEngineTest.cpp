/*
 * Runs SyncEngine against a FakeCloudServer, a recording delegate and a clock moved by hand, and
 * checks the events it reports, their order and the state it keeps. The fixture's queue() fills
 * the delegate's outbox and the engine's pending list together; during a send the engine asks the
 * delegate for batches from that outbox and reports the outcome as events. Progress needs the
 * event loop: waitFor() drives a task to its end, while automatic work needs clock.advance() first
 * and then turns of the loop. The engine is given plain pointers to the fixture's delegate and
 * clock.
 */
#include "platform/cloud/SyncEngine.h"

#include "platform/Clock.h"
#include "platform/cloud/FakeCloud.h"
#include "tests/support/WaitFor.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace platform::cloud;
using namespace std::chrono_literals;
using Operation = FakeCloudServer::Operation;

const QString syncTestType = QStringLiteral("SyncTestItem");

// Awaiting it puts the rest of the coroutine in the application's event queue, so it runs on a
// later turn even when nothing else is pending. It needs a live QCoreApplication, since that is
// the object the call is queued on.
struct SyncTestNextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// kinds() looks a name up by the event's variant index, so the order must be that of the
// alternatives in SyncEngineEvent. A name out of place would mislabel events and break the order
// checks.
const char *const syncEventNames[] = {
    "StateUpdate", "AccountChange", "FetchedDatabaseChanges", "FetchedRecordZoneChanges", "SentDatabaseChanges",
    "SentRecordZoneChanges", "WillFetchChanges", "WillFetchRecordZoneChanges", "DidFetchRecordZoneChanges",
    "DidFetchChanges", "WillSendChanges", "DidSendChanges",
};

// Records every event; offers the records of its outbox as batches. Each
// call suspends for a turn, so overlapping calls would show.
class RecordingDelegate final : public SyncEngineDelegate
{
public:
    QCoro::Task<void> handleEvent(SyncEngineEvent event, SyncEngine *engine) override
    {
        // The count is raised before the suspension and lowered after it, so a call that finds it
        // above zero has started while another was still waiting. Batch requests use the same
        // counter, so an event that overlaps a request shows too.
        if (m_inFlight++)
            overlapped = true;
        co_await SyncTestNextTurn{};
        events.push_back(std::move(event));
        if (onEvent)
            onEvent(events.back(), engine);
        --m_inFlight;
    }

    QCoro::Task<std::optional<RecordZoneChangeBatch>> nextRecordZoneChangeBatch(SendChangesContext context,
                                                                                 SyncEngine *) override
    {
        if (m_inFlight++)
            overlapped = true;
        co_await SyncTestNextTurn{};
        --m_inFlight;
        ++batchRequests;
        RecordZoneChangeBatch batch;
        // Nothing takes a record out of the outbox after it is sent, so the scope in the request
        // decides what is offered again. The map is ordered by name: with a batchLimit of 1 and a
        // and b in scope, the batch holds a.
        for (const auto &entry : outbox)
            if (context.scope.contains(entry.second.recordID()) && batch.recordsToSave.size() < batchLimit)
                batch.recordsToSave.append(entry.second);
        if (batch.recordsToSave.isEmpty())
            co_return std::nullopt;
        co_return batch;
    }

    std::vector<std::string> kinds(std::size_t from = 0) const
    {
        std::vector<std::string> names;
        for (std::size_t index = from; index < events.size(); ++index)
            names.emplace_back(syncEventNames[events[index].index()]);
        return names;
    }
    // The kinds from the first event of that kind on.
    std::vector<std::string> kindsFrom(const std::string &first) const
    {
        const auto all = kinds();
        const auto found = std::find(all.begin(), all.end(), first);
        return std::vector<std::string>(found, all.end());
    }
    template<typename Event>
    std::vector<Event> all() const
    {
        std::vector<Event> found;
        for (const auto &event : events)
            if (const auto *typed = std::get_if<Event>(&event))
                found.push_back(*typed);
        return found;
    }

    std::vector<SyncEngineEvent> events;
    std::map<QString, CloudRecord> outbox;
    qsizetype batchLimit = 200;
    int batchRequests = 0;
    bool overlapped = false;
    std::function<void(const SyncEngineEvent &, SyncEngine *)> onEvent;

private:
    int m_inFlight = 0;
};

// Gives up quietly after the given number of turns, so an unmet condition cannot hang the test;
// callers check the outcome themselves afterwards. The condition is tested before each turn, so
// one that already holds runs no turn.
void runEventLoopUntil(const std::function<bool()> &done, int turns = 2000)
{
    for (int turn = 0; turn < turns && !done(); ++turn)
        QCoreApplication::processEvents();
}

void runEventLoop()
{
    runEventLoopUntil([] { return false; }, 50);
}

// Turns a CloudError thrown by the task into a value, nullopt meaning success. Other exceptions
// pass through and fail the test.
std::optional<CloudError> syncFailure(QCoro::Task<void> task)
{
    try {
        testsupport::waitFor(std::move(task));
    } catch (const CloudError &error) {
        return error;
    }
    return std::nullopt;
}

class SyncEngineTest : public ::testing::Test
{
protected:
    // An engine is a local of the test body and already gone here. The turns let resumptions still
    // in the queue run while the delegate, clock and server they may use exist.
    void TearDown() override { runEventLoop(); }

    std::unique_ptr<SyncEngine> makeEngine(std::optional<QByteArray> state = std::nullopt, bool automatic = false)
    {
        SyncEngine::Configuration configuration;
        configuration.database = std::make_shared<FakeCloud>(server);
        configuration.stateSerialization = std::move(state);
        configuration.delegate = &delegate;
        configuration.automaticallySync = automatic;
        configuration.pollInterval = 60s;
        configuration.clock = &clock;
        return std::make_unique<SyncEngine>(std::move(configuration));
    }

    CloudRecord item(const QString &name, const QString &value) const
    {
        CloudRecord record(syncTestType, RecordID{name, zone});
        record.setField(QStringLiteral("value"), FieldValue(value));
        return record;
    }

    // Puts records in the delegate's outbox and marks them pending.
    void queue(SyncEngine &engine, const QStringList &names)
    {
        QList<PendingRecordZoneChange> changes;
        for (const QString &name : names) {
            // The pending list holds record IDs without contents; the delegate supplies the record
            // when asked. Filling the outbox first means a send that follows the add finds it
            // there.
            delegate.outbox.insert_or_assign(name, item(name, QStringLiteral("local")));
            changes.append({PendingRecordZoneChange::Kind::saveRecord, RecordID{name, zone}});
        }
        engine.addPendingRecordZoneChanges(changes);
    }

    // An engine that knows the zone: it saved it.
    std::unique_ptr<SyncEngine> engineWithZone(bool automatic = false)
    {
        auto engine = makeEngine(std::nullopt, automatic);
        // A fetch reads the zones the engine knows, and here it learns of the zone by saving it.
        // The events of that save are dropped so that tests see just what follows.
        engine->addPendingDatabaseChanges({{PendingDatabaseChange::Kind::saveZone, zone}});
        testsupport::waitFor(engine->sendChanges());
        delegate.events.clear();
        return engine;
    }

    void putItems(int count)
    {
        for (int index = 0; index < count; ++index)
            server->putRecord(item(QStringLiteral("item-%1").arg(index, 3, 10, QLatin1Char('0')), QStringLiteral("remote")));
    }

    std::shared_ptr<FakeCloudServer> server = std::make_shared<FakeCloudServer>();
    platform::ManualClock clock;
    RecordingDelegate delegate;
    ZoneID zone{QStringLiteral("Items")};
};

std::optional<QString> syncValue(const CloudRecord &record)
{
    const auto value = record.field(QStringLiteral("value"));
    if (!value || !std::holds_alternative<QString>(*value))
        return std::nullopt;
    return std::get<QString>(*value);
}

TEST_F(SyncEngineTest, ASendSavesZonesThenRecordsAndReportsEachInOrder)
{
    auto engine = makeEngine();
    engine->addPendingDatabaseChanges({{PendingDatabaseChange::Kind::saveZone, zone}});
    queue(*engine, {QStringLiteral("a"), QStringLiteral("b")});
    testsupport::waitFor(engine->sendChanges());

    // In a send the state update comes before the event with the result, for the zones and again
    // for the records. The comparison starts at WillSendChanges because the adds cause state
    // updates of their own, as the loop below checks.
    EXPECT_EQ(delegate.kindsFrom("WillSendChanges"),
              (std::vector<std::string>{"WillSendChanges", "StateUpdate", "SentDatabaseChanges", "StateUpdate",
                                        "SentRecordZoneChanges", "DidSendChanges"}));
    for (const auto &kind : delegate.kinds())
        if (kind == "WillSendChanges")
            break;
        else
            EXPECT_EQ(kind, "StateUpdate") << "only the adds' state updates come before the send";
    EXPECT_FALSE(delegate.overlapped);

    const auto zones = delegate.all<SyncEvent::SentDatabaseChanges>();
    ASSERT_EQ(zones.size(), 1u);
    ASSERT_EQ(zones[0].savedZones.size(), 1);
    EXPECT_EQ(zones[0].savedZones[0], *server->zone(zone));
    const auto records = delegate.all<SyncEvent::SentRecordZoneChanges>();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].savedRecords.size(), 2);
    EXPECT_TRUE(records[0].failedRecordSaves.isEmpty());
    for (const auto &saved : records[0].savedRecords)
        EXPECT_EQ(saved.changeTag(), server->record(saved.recordID())->changeTag());
    EXPECT_EQ(delegate.all<SyncEvent::WillSendChanges>()[0].context.reason, SendChangesContext::Reason::explicitly);

    EXPECT_TRUE(engine->pendingRecordZoneChanges().isEmpty());
    EXPECT_TRUE(engine->pendingDatabaseChanges().isEmpty());
    EXPECT_EQ(delegate.all<SyncEvent::StateUpdate>().back().stateSerialization, engine->stateSerialization());
}

TEST_F(SyncEngineTest, AFetchReadsKnownZonesInPagesAndKeepsItsToken)
{
    putItems(450);
    auto engine = engineWithZone();
    testsupport::waitFor(engine->fetchChanges());
    // 450 records come in pages of 200, 200 and 50. Here the state update follows its page, the
    // reverse of a send: a program that stops between the two restarts from the older token and
    // gets the page again instead of missing it.
    EXPECT_EQ(delegate.kinds(),
              (std::vector<std::string>{"WillFetchChanges", "WillFetchRecordZoneChanges", "FetchedRecordZoneChanges",
                                        "StateUpdate", "FetchedRecordZoneChanges", "StateUpdate",
                                        "FetchedRecordZoneChanges", "StateUpdate", "DidFetchRecordZoneChanges",
                                        "DidFetchChanges"}));
    const auto pages = delegate.all<SyncEvent::FetchedRecordZoneChanges>();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].modifications.size(), 200);
    EXPECT_EQ(pages[1].modifications.size(), 200);
    EXPECT_EQ(pages[2].modifications.size(), 50);
    const auto done = delegate.all<SyncEvent::DidFetchRecordZoneChanges>();
    EXPECT_EQ(done[0].zoneID, zone);
    EXPECT_FALSE(done[0].error);

    // Since the token: one edit, one deletion, one record that cannot be read.
    delegate.events.clear();
    const RecordID edited{QStringLiteral("item-001"), zone};
    const RecordID unreadable{QStringLiteral("item-002"), zone};
    const RecordID deleted{QStringLiteral("item-003"), zone};
    server->putRecord(item(edited.recordName, QStringLiteral("edited")));
    server->putRecord(item(unreadable.recordName, QStringLiteral("edited")));
    // The edit goes in first so that the record is among the changes since the token; the read
    // failure then applies to that one record and the rest of the page still arrives.
    server->failRecordRead(unreadable, CloudError(ErrorCode::permissionFailure, QStringLiteral("No.")));
    server->deleteRecord(deleted);
    testsupport::waitFor(engine->fetchChanges());
    const auto changes = delegate.all<SyncEvent::FetchedRecordZoneChanges>();
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_EQ(changes[0].modifications.size(), 1) << "an unreadable record is left out";
    EXPECT_EQ(changes[0].modifications[0].recordID(), edited);
    EXPECT_EQ(syncValue(changes[0].modifications[0]), QStringLiteral("edited"));
    ASSERT_EQ(changes[0].deletions.size(), 1);
    EXPECT_EQ(changes[0].deletions[0].recordID, deleted);
    EXPECT_EQ(changes[0].deletions[0].recordType, syncTestType);

    // Nothing new: no page event.
    delegate.events.clear();
    testsupport::waitFor(engine->fetchChanges());
    EXPECT_TRUE(delegate.all<SyncEvent::FetchedRecordZoneChanges>().empty());

    // An expired token reads the zone from its beginning again.
    delegate.events.clear();
    // The read failure is lifted before the full read: 450 records less the deleted one make 449,
    // and a record still unreadable would leave 448.
    server->failRecordRead(unreadable, std::nullopt);
    server->forgetSnapshots();
    testsupport::waitFor(engine->fetchChanges());
    qsizetype total = 0;
    for (const auto &page : delegate.all<SyncEvent::FetchedRecordZoneChanges>())
        total += page.modifications.size();
    EXPECT_EQ(total, 449);
    EXPECT_FALSE(delegate.all<SyncEvent::DidFetchRecordZoneChanges>()[0].error);
}

TEST_F(SyncEngineTest, TheStateCarriesPendingChangesZonesAndTokensAcrossARestart)
{
    putItems(3);
    QByteArray state;
    {
        auto engine = engineWithZone();
        testsupport::waitFor(engine->fetchChanges());
        queue(*engine, {QStringLiteral("a"), QStringLiteral("b")});
        engine->addPendingDatabaseChanges({{PendingDatabaseChange::Kind::saveZone, ZoneID{QStringLiteral("Other")}}});
        // The delegate takes a turn for each event, so the adds' state updates arrive after the
        // calls return. Without these turns the last recorded state could lack the pending
        // changes.
        runEventLoop();
        state = delegate.all<SyncEvent::StateUpdate>().back().stateSerialization;
        EXPECT_EQ(state, engine->stateSerialization());
        EXPECT_TRUE(state.startsWith("{\"version\":1,"));
    }
    delegate.events.clear();
    // Added after the token was saved. A restarted engine that lost the token would read the three
    // older items as well, and one that lost the zone would deliver no page.
    server->putRecord(item(QStringLiteral("new"), QStringLiteral("remote")));

    auto restarted = makeEngine(state);
    EXPECT_EQ(restarted->pendingRecordZoneChanges(),
              (QList<PendingRecordZoneChange>{{PendingRecordZoneChange::Kind::saveRecord, RecordID{QStringLiteral("a"), zone}},
                                              {PendingRecordZoneChange::Kind::saveRecord, RecordID{QStringLiteral("b"), zone}}}));
    EXPECT_EQ(restarted->pendingDatabaseChanges().size(), 1);
    testsupport::waitFor(restarted->fetchChanges());
    const auto pages = delegate.all<SyncEvent::FetchedRecordZoneChanges>();
    ASSERT_EQ(pages.size(), 1u) << "the zone and its token came back";
    ASSERT_EQ(pages[0].modifications.size(), 1);
    EXPECT_EQ(pages[0].modifications[0].recordID().recordName, QStringLiteral("new"));
}

TEST_F(SyncEngineTest, AStateThatDoesNotReadStartsFresh)
{
    const char *const states[] = {
        "not json",
        "[]",
        "{}",
        R"({"version":2,"pendingRecordZoneChanges":[],"pendingDatabaseChanges":[],"zones":[]})",
        R"({"version":1,"pendingRecordZoneChanges":[{"kind":"saveRecord","recordName":"a"}],"pendingDatabaseChanges":[],"zones":[]})",
        R"({"version":1,"pendingRecordZoneChanges":[],"pendingDatabaseChanges":[],"zones":[{"zoneName":"Items","ownerName":"o","incarnation":3}]})",
    };
    // Each state fails differently: text that is not JSON, an array instead of an object, no
    // members, version 2, a pending save without its zone, and a zone entry that does not read. A
    // pending entry that slipped through would fail the first check; a known zone would add
    // WillFetchRecordZoneChanges to the fetch events.
    for (const char *state : states) {
        SCOPED_TRACE(state);
        delegate.events.clear();
        auto engine = makeEngine(QByteArray(state));
        EXPECT_TRUE(engine->pendingRecordZoneChanges().isEmpty());
        testsupport::waitFor(engine->fetchChanges());
        EXPECT_EQ(delegate.kinds(), (std::vector<std::string>{"WillFetchChanges", "DidFetchChanges"})) << "no zone known";
    }
}

TEST_F(SyncEngineTest, AConflictComesBackAsAFailedSaveWithTheServerRecord)
{
    auto engine = engineWithZone();
    // The server already has a record named a, while the one queued below is built without ever
    // having been fetched, so its save conflicts. b has no counterpart and must go through in the
    // same call.
    server->putRecord(item(QStringLiteral("a"), QStringLiteral("from another device")));
    queue(*engine, {QStringLiteral("a"), QStringLiteral("b")});
    testsupport::waitFor(engine->sendChanges());

    const auto sent = delegate.all<SyncEvent::SentRecordZoneChanges>();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].savedRecords.size(), 1);
    EXPECT_EQ(sent[0].savedRecords[0].recordID().recordName, QStringLiteral("b"));
    ASSERT_EQ(sent[0].failedRecordSaves.size(), 1);
    const auto &failed = sent[0].failedRecordSaves[0];
    EXPECT_EQ(failed.record, delegate.outbox.at(QStringLiteral("a"))) << "the record as it was sent";
    EXPECT_EQ(failed.error.code(), ErrorCode::serverRecordChanged);
    ASSERT_TRUE(failed.error.serverRecord);
    EXPECT_EQ(syncValue(*failed.error.serverRecord), QStringLiteral("from another device"));
    EXPECT_TRUE(engine->pendingRecordZoneChanges().isEmpty()) << "a failed record leaves the pending list too";
}

TEST_F(SyncEngineTest, AZoneGoneFromTheServerIsReportedAsADeletion)
{
    struct Case
    {
        const char *what;
        bool createdAgain;
        SyncEvent::ZoneDeletion::Reason reason;
    };
    const Case cases[] = {
        {"deleted", false, SyncEvent::ZoneDeletion::Reason::deleted},
        {"deleted and created again", true, SyncEvent::ZoneDeletion::Reason::purged},
    };
    for (const auto &zoneCase : cases) {
        SCOPED_TRACE(zoneCase.what);
        // A new server for each case, so the zone left by one does not affect the next.
        // engineWithZone() reads the member when called, so it builds on the new one.
        server = std::make_shared<FakeCloudServer>();
        auto engine = engineWithZone();
        server->deleteZone(zone);
        // The new zone has the old name but is not the one the engine saved, so it counts as
        // purged, not as unchanged. The temporary device lives until waitFor() returns, as the end
        // of the full expression destroys it.
        if (zoneCase.createdAgain)
            testsupport::waitFor(FakeCloud(server).saveZone(zone));
        testsupport::waitFor(engine->fetchChanges());
        EXPECT_EQ(delegate.kinds(), (std::vector<std::string>{"WillFetchChanges", "StateUpdate",
                                                              "FetchedDatabaseChanges", "DidFetchChanges"}));
        const auto changes = delegate.all<SyncEvent::FetchedDatabaseChanges>();
        ASSERT_EQ(changes.size(), 1u);
        ASSERT_EQ(changes[0].deletions.size(), 1);
        EXPECT_EQ(changes[0].deletions[0].zoneID, zone);
        EXPECT_EQ(changes[0].deletions[0].reason, zoneCase.reason);

        delegate.events.clear();
        testsupport::waitFor(engine->fetchChanges());
        EXPECT_EQ(delegate.kinds(), (std::vector<std::string>{"WillFetchChanges", "DidFetchChanges"}))
            << "the zone is forgotten";
        delegate.events.clear();
    }
}

TEST_F(SyncEngineTest, AutomaticSyncSendsSoonAfterAnAddAndFetchesAtEachPoll)
{
    auto engine = engineWithZone(true);
    queue(*engine, {QStringLiteral("a")});
    runEventLoop();
    // The send is due 1 s after the add: nothing at 999 ms, and the next millisecond starts it.
    clock.advance(999ms);
    runEventLoop();
    EXPECT_TRUE(delegate.all<SyncEvent::WillSendChanges>().empty());
    clock.advance(1ms);
    runEventLoopUntil([&] { return !delegate.all<SyncEvent::DidSendChanges>().empty(); });
    ASSERT_EQ(delegate.all<SyncEvent::SentRecordZoneChanges>().size(), 1u);
    EXPECT_EQ(delegate.all<SyncEvent::WillSendChanges>()[0].context.reason, SendChangesContext::Reason::scheduled);
    EXPECT_TRUE(server->record(RecordID{QStringLiteral("a"), zone}));

    server->putRecord(item(QStringLiteral("remote"), QStringLiteral("remote")));
    // The clock has moved 1 s since the engine was made, so this takes it to 59.999 s, just short
    // of the 60 s poll. The poll counts from the engine's start, not from the send: one restarted
    // by the send would come at 61 s.
    clock.advance(60s - 1001ms);
    runEventLoop();
    EXPECT_TRUE(delegate.all<SyncEvent::WillFetchChanges>().empty());
    clock.advance(1ms);
    runEventLoopUntil([&] { return !delegate.all<SyncEvent::DidFetchChanges>().empty(); });
    EXPECT_EQ(delegate.all<SyncEvent::FetchedRecordZoneChanges>().size(), 1u);
    clock.advance(60s);
    runEventLoopUntil([&] { return delegate.all<SyncEvent::DidFetchChanges>().size() == 2; });
    EXPECT_EQ(delegate.all<SyncEvent::DidFetchChanges>().size(), 2u);
    EXPECT_FALSE(delegate.overlapped);
}

TEST_F(SyncEngineTest, SendsAndFetchesRunOneAtATime)
{
    putItems(5);
    auto engine = engineWithZone();
    queue(*engine, {QStringLiteral("a")});
    // QCoro tasks start when created, so the fetch is under way before the send is asked for.
    // Neither is awaited between the two calls, which is what lets them compete.
    auto fetch = engine->fetchChanges();
    auto send = engine->sendChanges();
    testsupport::waitFor(std::move(fetch));
    testsupport::waitFor(std::move(send));
    const auto kinds = delegate.kindsFrom("WillFetchChanges");
    const auto didFetch = std::find(kinds.begin(), kinds.end(), "DidFetchChanges");
    const auto willSend = std::find(kinds.begin(), kinds.end(), "WillSendChanges");
    ASSERT_NE(willSend, kinds.end());
    EXPECT_LT(didFetch, willSend) << "the send waits for the fetch";
}

TEST_F(SyncEngineTest, NoEventComesAfterCancellingOrDestroyingTheEngine)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
        delegate.events.clear();
        auto engine = engineWithZone(true);
        queue(*engine, {QStringLiteral("a"), QStringLiteral("b")});
        // One record per batch makes a send of two records take two rounds, so stopping after the
        // first result catches it in the middle.
        delegate.batchLimit = 1;
        auto send = engine->sendChanges();
        runEventLoopUntil([&] { return !delegate.all<SyncEvent::SentRecordZoneChanges>().empty(); });
        ASSERT_EQ(delegate.all<SyncEvent::SentRecordZoneChanges>().size(), 1u);
        if (destroy)
            engine.reset();
        else
            engine->cancelOperations();
        const std::size_t count = delegate.events.size();
        // The task outlives the engine: it still has to end, with operationCancelled, after the
        // engine is destroyed.
        const auto failure = syncFailure(std::move(send));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), ErrorCode::operationCancelled);
        // Passes the 1 s send delay and then the 60 s poll; a timer left behind by the engine
        // would report something here.
        clock.advance(1s);
        clock.advance(60s);
        runEventLoop();
        EXPECT_EQ(delegate.events.size(), count);
        if (engine) {
            // Adding no longer schedules anything either.
            queue(*engine, {QStringLiteral("c")});
            clock.advance(2s);
            runEventLoop();
            EXPECT_EQ(delegate.all<SyncEvent::WillSendChanges>().size(), 1u);
        }
        delegate.batchLimit = 200;
    }
}

TEST_F(SyncEngineTest, ADelegateOfferingAFailedRecordAgainDoesNotLoopTheSend)
{
    auto engine = makeEngine();
    // The zone is missing: every save fails, and the delegate queues the
    // failed record again as soon as it hears of the failure.
    delegate.onEvent = [](const SyncEngineEvent &event, SyncEngine *source) {
        if (const auto *sent = std::get_if<SyncEvent::SentRecordZoneChanges>(&event))
            for (const auto &failed : sent->failedRecordSaves)
                source->addPendingRecordZoneChanges(
                    {{PendingRecordZoneChange::Kind::saveRecord, failed.record.recordID()}});
    };
    queue(*engine, {QStringLiteral("a")});
    // Adding the record back happens inside the event, while the send is still running. A record
    // is tried once per send, or a failing one would go round forever; it stays pending for a
    // later send.
    testsupport::waitFor(engine->sendChanges());
    EXPECT_EQ(server->callCount(Operation::saveRecords), 1);
    const auto sent = delegate.all<SyncEvent::SentRecordZoneChanges>();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].failedRecordSaves.size(), 1);
    EXPECT_EQ(sent[0].failedRecordSaves[0].error.code(), ErrorCode::zoneNotFound);
    EXPECT_EQ(engine->pendingRecordZoneChanges().size(), 1) << "queued again by the delegate";
}

TEST_F(SyncEngineTest, AutomaticSyncTriesAFailingRecordAgainAfterLongerAndLongerWaits)
{
    auto engine = makeEngine(std::nullopt, true);
    // The zone is missing, so the save keeps failing; the delegate queues
    // the record again each time.
    delegate.onEvent = [](const SyncEngineEvent &event, SyncEngine *source) {
        if (const auto *sent = std::get_if<SyncEvent::SentRecordZoneChanges>(&event))
            for (const auto &failed : sent->failedRecordSaves)
                source->addPendingRecordZoneChanges(
                    {{PendingRecordZoneChange::Kind::saveRecord, failed.record.recordID()}});
    };
    queue(*engine, {QStringLiteral("a")});
    const auto savesAfter = [&](std::chrono::milliseconds step) {
        clock.advance(step);
        runEventLoop();
        return server->callCount(Operation::saveRecords);
    };
    // The first try comes 1 s after the add. After a failure the wait is 2 s, then 4 s, then 8 s;
    // the first two are checked 1 ms early and on time, as in 1999 ms + 1 ms. The delegate's
    // re-adds fall inside these waits and must not bring back the 1 s delay.
    EXPECT_EQ(savesAfter(1s), 1);
    EXPECT_EQ(savesAfter(1999ms), 1);
    EXPECT_EQ(savesAfter(1ms), 2);
    EXPECT_EQ(savesAfter(3999ms), 2);
    EXPECT_EQ(savesAfter(1ms), 3);

    // Once the save goes through, the next change is sent soon again.
    testsupport::waitFor(FakeCloud(server).saveZone(zone));
    EXPECT_EQ(savesAfter(8s), 4);
    EXPECT_TRUE(engine->pendingRecordZoneChanges().isEmpty());
    queue(*engine, {QStringLiteral("b")});
    // Success resets the wait: b goes out after 1 s, where another doubling would have meant 16 s.
    EXPECT_EQ(savesAfter(1s), 5);
}

TEST_F(SyncEngineTest, AFailureOfTheWholeCallIsThrownAfterTheEndEvent)
{
    auto engine = engineWithZone();
    queue(*engine, {QStringLiteral("a")});
    // Injected for the whole call, so there is no result for a: it stays pending, unlike a record
    // that failed by itself, which leaves the list.
    server->failNext(Operation::saveRecords, CloudError(ErrorCode::networkFailure, QStringLiteral("Offline.")));
    auto failure = syncFailure(engine->sendChanges());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), ErrorCode::networkFailure);
    // The end event comes even when the call throws, so a delegate can pair it with
    // WillSendChanges.
    EXPECT_EQ(delegate.kinds().back(), "DidSendChanges");
    EXPECT_EQ(engine->pendingRecordZoneChanges().size(), 1) << "nothing was tried";

    delegate.events.clear();
    server->failNext(Operation::recordZoneChanges, CloudError(ErrorCode::networkUnavailable, QStringLiteral("Offline.")));
    failure = syncFailure(engine->fetchChanges());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), ErrorCode::networkUnavailable);
    // The same error reaches both sides: the caller as an exception and the delegate in the zone's
    // end event.
    const auto done = delegate.all<SyncEvent::DidFetchRecordZoneChanges>();
    ASSERT_EQ(done.size(), 1u);
    ASSERT_TRUE(done[0].error);
    EXPECT_EQ(done[0].error->code(), ErrorCode::networkUnavailable);
    EXPECT_EQ(delegate.kinds().back(), "DidFetchChanges");
}

TEST_F(SyncEngineTest, PartialFailuresFailOnlyTheRecordsTheyName)
{
    auto engine = engineWithZone();
    queue(*engine, {QStringLiteral("a"), QStringLiteral("b")});
    // Only b is named in the error, so the engine takes a as saved and reports a's result and b's
    // failure in one event. The send does not throw, as waitFor() would pass the exception on and
    // fail the test.
    CloudError partial(ErrorCode::partialFailure, QStringLiteral("Some items failed."));
    partial.partialErrorsByItemID.push_back(
        {RecordID{QStringLiteral("b"), zone},
         std::make_shared<CloudError>(ErrorCode::zoneBusy, QStringLiteral("Busy."))});
    server->failNext(Operation::saveRecords, partial);
    testsupport::waitFor(engine->sendChanges());
    const auto sent = delegate.all<SyncEvent::SentRecordZoneChanges>();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].savedRecords.size(), 1);
    EXPECT_EQ(sent[0].savedRecords[0].recordID().recordName, QStringLiteral("a"));
    ASSERT_EQ(sent[0].failedRecordSaves.size(), 1);
    EXPECT_EQ(sent[0].failedRecordSaves[0].error.code(), ErrorCode::zoneBusy);
}

} // namespace
