/*
 * Drives FavoriteSyncController with a real store and defaults file in a temporary directory,
 * while the account and its database are scripted and the clock is moved by hand. A typical test
 * sets up the script or a stored checkpoint, acts on the controller, lets the harness settle and
 * compares status, engine, scope and the script's call counts. The script's gate holds back the
 * account's answer, so a test can act in the middle of a refresh. A new generation is the sign
 * that the earlier engine setup was retired.
 */
#include "app/sync/AccountKey.h"
#include "app/sync/FavoriteSyncController.h"

#include "app/sync/tests/SyncTestDoubles.h"

#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/Clock.h"
#include "platform/DesktopWording.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using favoritesync::FavoriteSyncController;
using platform::DesktopSentence;
using platform::cloud::AccountStatus;
using namespace std::chrono_literals;

// Expected sentences come from the same table the product uses, so these checks tell which
// sentence was chosen, not how it is worded.
QString words(DesktopSentence sentence)
{
    return platform::desktopSentence(sentence);
}

// Tests declare the harness before the controller, so the controller is destroyed first and the
// harness then settles while the store, defaults and script still exist.
class ControllerHarness
{
public:
    ControllerHarness()
        : store(directory.filePath(QStringLiteral("library.sqlite")), false, false)
        , defaults(directory.filePath(QStringLiteral("defaults.json")))
    {
    }

    // Engines retired at the end of a test finish cancelling first.
    ~ControllerHarness() { settle(); }

    // Sync switched on, started and settled.
    std::unique_ptr<FavoriteSyncController> startEnabled()
    {
        // Set before the controller is made, because the setting is read at construction.
        defaults.setValue(FavoriteSyncController::enabledKey, true);
        auto controller = make();
        controller->start();
        settle();
        return controller;
    }

    std::unique_ptr<FavoriteSyncController> make()
    {
        FavoriteSyncController::Options options;
        options.clock = &clock;
        // A day between polls keeps periodic requests out of the call counts the tests compare.
        options.pollInterval = 24h;
        return std::make_unique<FavoriteSyncController>(store, defaults, synctest::scriptedFactory(script), options);
    }

    // Lets store work and the tasks waiting for it finish: each round waits
    // behind everything queued on the store's executor, then turns the loop.
    void settle()
    {
        // A refresh goes back and forth between store and main loop, so one round may not finish
        // it. Each call turns the loop for at least 4 × 10 × 2 ms = 80 ms.
        for (int round = 0; round < 4; ++round) {
            testsupport::waitFor(store.activeScope());
            for (int i = 0; i < 10; ++i)
                QTest::qWait(2);
        }
    }

    // Asks the store itself, so a test can compare its binding with the scope the controller
    // reports.
    QString activeScope() { return testsupport::waitFor(store.activeScope()); }

    // The scope under which the store keeps an account. The namespace comes from the script and
    // the record name from the caller, so a test can name an account before or after switching to
    // it.
    QString scopeOf(const QString &recordName) const
    {
        return QStringLiteral("account:") + favoritesync::accountKey(script.accountNamespace, recordName);
    }

    // Comes first because the paths of the store and the defaults are taken from it; being
    // destroyed last, it also outlives the open database.
    testsupport::TemporaryDirectory directory;
    storage::PersonalStateStore store;
    platform::UserDefaults defaults;
    platform::ManualClock clock;
    synctest::AccountScript script;
};

// The expected digest comes from the system's sha256sum, so the key is checked against an
// independent computation. A changed key would give every account a new scope and leave its stored
// state behind under the old one.
TEST(FavoriteSyncAccountKey, IsTheDigestOfNamespaceAndRecordName)
{
    // printf 'C\nProduction\nR' | sha256sum
    QProcess shell;
    // The doubled backslashes leave \n for the shell's printf to turn into line feeds.
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf 'C\\nProduction\\nR' | sha256sum")});
    ASSERT_TRUE(shell.waitForFinished());
    // sha256sum prints the digest, spaces and then a file name; the part before the first space is
    // the digest.
    const QString expected = QString::fromLatin1(shell.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
    // 32 bytes give 64 hex digits. A missing tool yields empty output and stops the test here
    // instead of in a confusing comparison.
    ASSERT_EQ(expected.size(), 64);
    EXPECT_EQ(favoritesync::accountKey(QStringLiteral("C\nProduction"), QStringLiteral("R")), expected);
    // The environment is part of the key, so development and production state of one user stay
    // apart.
    EXPECT_NE(favoritesync::accountKey(QStringLiteral("C\nDevelopment"), QStringLiteral("R")), expected);
}

// With sync enabled in the defaults, construction alone must still neither observe anything nor
// make the account; both wait for start().
TEST(FavoriteSyncController, ConstructionStartsNothingAndReadsTheSetting)
{
    ControllerHarness h;
    h.defaults.setValue(FavoriteSyncController::enabledKey, true);
    auto controller = h.make();
    h.settle();
    EXPECT_TRUE(controller->enabled());
    EXPECT_EQ(controller->status(), words(DesktopSentence::syncFavoritesStoredLocally));
    EXPECT_EQ(controller->observationCount(), 0);
    EXPECT_EQ(h.script.factoryCalls, 0);
}

TEST(FavoriteSyncController, StartOnceConfiguresAnEngineForTheAccountScope)
{
    ControllerHarness h;
    h.defaults.setValue(FavoriteSyncController::enabledKey, true);
    auto controller = h.make();
    controller->start();
    // Called again before the first refresh had a chance to finish, so a repeated start must be
    // recognized at once.
    controller->start();
    h.settle();
    EXPECT_EQ(controller->observationCount(), 3);
    EXPECT_EQ(h.script.statusCalls, 1) << "a second start runs no further refresh";
    ASSERT_TRUE(controller->engine());
    // The controller's scope and the store's binding are checked separately, as favorites would go
    // to the wrong account if they differed.
    EXPECT_EQ(controller->scope(), h.scopeOf(h.script.recordName));
    EXPECT_EQ(h.activeScope(), h.scopeOf(h.script.recordName));
    EXPECT_EQ(controller->status(), QStringLiteral("Sync completed.")) << "the first request ran";
    EXPECT_TRUE(controller->checkpoint().zoneKnown);
    EXPECT_EQ(controller->error(), std::nullopt);
}

TEST(FavoriteSyncController, SwitchingOnAndOff)
{
    ControllerHarness h;
    auto controller = h.make();
    controller->start();
    h.settle();
    // The setting was never written here, so this also shows that sync is off by default.
    EXPECT_EQ(h.script.statusCalls, 0) << "sync off and the store unbound: no account request";
    EXPECT_EQ(h.activeScope(), QStringLiteral("unbound"));

    // Switching on after start has to do the whole setup by itself, without a second start().
    controller->setEnabled(true);
    h.settle();
    EXPECT_EQ(h.defaults.boolValue(FavoriteSyncController::enabledKey), true);
    EXPECT_EQ(controller->observationCount(), 3);
    EXPECT_EQ(h.script.statusCalls, 1);
    ASSERT_TRUE(controller->engine());

    const QUuid before = controller->generation();
    // Nothing settles between this call and the checks, so the engine, the generation and the
    // status must change within the call itself.
    controller->setEnabled(false);
    EXPECT_NE(controller->generation(), before);
    EXPECT_FALSE(controller->engine());
    EXPECT_FALSE(controller->isSyncing());
    EXPECT_EQ(controller->status(), words(DesktopSentence::syncOffFavoritesRemain));
    EXPECT_EQ(controller->scope(), h.scopeOf(h.script.recordName)) << "switching off keeps the scope";

    // Off again: still a new generation and the same sentence.
    const QUuid offGeneration = controller->generation();
    // A repeated switch-off is not skipped: the new generation also invalidates work begun since
    // the first one.
    controller->setEnabled(false);
    EXPECT_NE(controller->generation(), offGeneration);
    EXPECT_EQ(h.defaults.boolValue(FavoriteSyncController::enabledKey), false);

    // Off, but bound to an account: a refresh checks the account and rebinds,
    // and creates no engine.
    const int calls = h.script.statusCalls;
    // The account is asked once more although sync is off, because the store is still bound to an
    // account that may have changed.
    testsupport::waitFor(controller->refreshAccount());
    h.settle();
    EXPECT_EQ(h.script.statusCalls, calls + 1);
    EXPECT_FALSE(controller->engine());
    EXPECT_EQ(controller->status(), words(DesktopSentence::syncOffFavoritesRemain));
}

TEST(FavoriteSyncController, RefreshesAskedForDuringARefreshBecomeOne)
{
    ControllerHarness h;
    h.defaults.setValue(FavoriteSyncController::enabledKey, true);
    auto controller = h.make();
    // Closed before the start, so the first refresh hangs in its account check while the others
    // are requested.
    h.script.gate.close();
    controller->start();
    h.settle();
    EXPECT_EQ(h.script.statusCalls, 1);
    auto second = controller->refreshAccount();
    auto third = controller->refreshAccount();
    h.script.gate.open();
    h.settle();
    // One refresh was running and the two requests share one follow-up: 1 + 1 = 2, where a run for
    // each would make 3.
    EXPECT_EQ(h.script.statusCalls, 2);
}

// Lets a test see whether a task has ended without waiting for it. The task is taken by value, so
// the coroutine's frame owns it; the flag must outlive the coroutine.
QCoro::Task<void> markEnd(QCoro::Task<void> task, bool *ended)
{
    co_await std::move(task);
    *ended = true;
}

// Pressed while the start's account check still waits for the server, Sync
// Now and Restore show that they wait and run once it has ended.
TEST(FavoriteSyncController, SyncNowAndRestoreDuringTheStartsAccountCheckRunAfterIt)
{
    struct Case
    {
        const char *name;
        bool zoneDeleted;
        std::function<QCoro::Task<void>(FavoriteSyncController &)> press;
    };
    const Case cases[] = {
        {"sync now", false, [](FavoriteSyncController &c) { return c.syncNow(); }},
        {"restore", true, [](FavoriteSyncController &c) { return c.restoreCloudFromThisMac(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.defaults.setValue(FavoriteSyncController::enabledKey, true);
        if (c.zoneDeleted) {
            // The account is bound first and the state then saved under its scope, so the
            // controller finds a recorded deletion when it starts.
            testsupport::waitFor(h.store.bindAccount(favoritesync::accountKey(h.script.accountNamespace,
                                                                              h.script.recordName)));
            testsupport::waitFor(h.store.saveSyncState(QByteArray(R"({"zoneKnown":true,"zoneDeleted":true})"),
                                                       h.scopeOf(h.script.recordName)));
            // The scripted server lacks the zone too, so the restore really has to create it.
            h.script.database->zoneExists = false;
        }
        auto controller = h.make();
        h.script.gate.close();
        controller->start();
        h.settle();
        // Makes sure the start's check has reached the closed gate before the button is pressed.
        ASSERT_EQ(h.script.statusCalls, 1);

        bool ended = false;
        auto pressed = markEnd(c.press(*controller), &ended);
        h.settle();
        EXPECT_FALSE(ended) << "it waits for the account";
        // Only Sync Now shows as syncing during the wait; a restore does not.
        EXPECT_EQ(controller->isSyncing(), !c.zoneDeleted) << "Sync Now shows that it waits";

        h.script.gate.open();
        testsupport::waitFor(std::move(pressed));
        h.settle();
        EXPECT_FALSE(controller->needsZoneRecovery());
        ASSERT_TRUE(controller->engine());
        EXPECT_EQ(controller->status(), QStringLiteral("Sync completed."));
        EXPECT_TRUE(controller->lastRequestCompleted());
        // The zone exists in the Sync Now case, so nothing is saved there; the restore saves it
        // exactly once.
        EXPECT_EQ(h.script.database->zoneSaves, c.zoneDeleted ? 1 : 0) << "a restore creates the zone again";
        // Read from the store, not from the controller: the recovery must be persisted, or the
        // next start would ask for it again.
        const auto stored = testsupport::waitFor(h.store.syncState(h.scopeOf(h.script.recordName)));
        ASSERT_TRUE(stored);
        EXPECT_FALSE(favoritesync::FavoriteSyncCheckpoint::decode(*stored).zoneDeleted);
    }
}

TEST(FavoriteSyncController, TheSameAccountKeepsItsEngineAnotherGetsANewOne)
{
    ControllerHarness h;
    auto controller = h.startEnabled();
    auto *engine = controller->engine();
    const QUuid generation = controller->generation();
    ASSERT_TRUE(engine);

    // The same record name comes back, so a refresh must not disturb a working engine.
    testsupport::waitFor(controller->refreshAccount());
    EXPECT_EQ(controller->engine(), engine);
    EXPECT_EQ(controller->generation(), generation);

    h.script.recordName = QStringLiteral("_user-two");
    testsupport::waitFor(controller->refreshAccount());
    h.settle();
    // The generation tells old and new setup apart reliably; a pointer could not, since a new
    // engine may get the address of a freed one.
    EXPECT_NE(controller->generation(), generation);
    ASSERT_TRUE(controller->engine());
    EXPECT_EQ(controller->scope(), h.scopeOf(QStringLiteral("_user-two")));
    EXPECT_EQ(h.activeScope(), h.scopeOf(QStringLiteral("_user-two")));
}

TEST(FavoriteSyncController, AccountChangedNotificationRetiresThenConfiguresAgain)
{
    ControllerHarness h;
    auto controller = h.startEnabled();
    const QUuid generation = controller->generation();
    // With the answer held back, the state between retiring and configuring again can be observed.
    h.script.gate.close();
    platform::NotificationCenter::defaultCenter().post(platform::cloud::accountChangedNotification);
    h.settle();
    EXPECT_NE(controller->generation(), generation);
    EXPECT_FALSE(controller->engine()) << "retired before the account is asked";
    h.script.gate.open();
    h.settle();
    EXPECT_TRUE(controller->engine());
    // The account itself is the same, so the engine made anew returns to the same scope.
    EXPECT_EQ(controller->scope(), h.scopeOf(h.script.recordName));
}

TEST(FavoriteSyncController, StatusFollowsTheAccount)
{
    struct Case
    {
        const char *name;
        AccountStatus status;
        QString sentence;
        bool bindsSignedOut = false;
    };
    // A status that is merely unclear or restricted keeps the engine and the binding; only
    // noAccount moves the store to "signed-out". The value 9 stands for a status the controller
    // does not know, which must still get a sentence.
    const Case cases[] = {
        {"could not determine", AccountStatus::couldNotDetermine,
         words(DesktopSentence::syncAccountTemporarilyUnavailable)},
        {"temporarily unavailable", AccountStatus::temporarilyUnavailable,
         words(DesktopSentence::syncAccountTemporarilyUnavailable)},
        {"restricted", AccountStatus::restricted, words(DesktopSentence::syncAccountRestricted)},
        {"unknown value", AccountStatus(9), words(DesktopSentence::syncAccountStatusUnavailable)},
        {"no account", AccountStatus::noAccount, words(DesktopSentence::syncSignInRequired), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        auto controller = h.startEnabled();
        // Each case begins with a running engine, so a later absence is the work of the changed
        // status.
        ASSERT_TRUE(controller->engine());
        h.script.status = c.status;
        testsupport::waitFor(controller->refreshAccount());
        h.settle();
        EXPECT_EQ(controller->status(), c.sentence);
        EXPECT_EQ(bool(controller->engine()), !c.bindsSignedOut) << "only a missing account retires the engine";
        // While an account exists, the store stays bound to it even if it cannot be used for now.
        EXPECT_EQ(h.activeScope(), c.bindsSignedOut ? QStringLiteral("signed-out") : h.scopeOf(h.script.recordName));
    }
}

TEST(FavoriteSyncController, FailuresOfARefreshNameWhatWasKept)
{
    struct Case
    {
        const char *name;
        std::function<void()> failure;
        QString sentence;
        bool configurationUnavailable = false;
    };
    // The exception's type selects the sentence, and its own text does not appear in the status.
    // Only the configuration error marks sync as unavailable in this build.
    const Case cases[] = {
        {"configuration", [] { throw favoritesync::FavoriteSyncConfigurationError(QStringLiteral("No container.")); },
         words(DesktopSentence::syncUnavailableInBuild), true},
        {"store", [] { throw storage::PersonalStateError(QStringLiteral("Disk full.")); },
         QStringLiteral("Local favorite data needs attention. Your saved data has been retained.")},
        {"cloud",
         [] {
             throw platform::cloud::CloudError(platform::cloud::ErrorCode::networkFailure,
                                               QStringLiteral("The server did not answer."));
         },
         QStringLiteral("Sync needs attention. Local favorites are available.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.defaults.setValue(FavoriteSyncController::enabledKey, true);
        // Thrown from the account's status request, after the factory has made the account; the
        // next test covers a factory that throws.
        h.script.statusFailure = c.failure;
        auto controller = h.make();
        controller->start();
        h.settle();
        EXPECT_EQ(controller->status(), c.sentence);
        EXPECT_TRUE(controller->error().has_value());
        EXPECT_EQ(controller->isConfigurationUnavailable(), c.configurationUnavailable);
        // The failure comes during the first refresh, before an engine was configured.
        EXPECT_FALSE(controller->engine());
    }
}

// The factory itself throws here. The failure must not be remembered for good, so an explicit
// refresh calls the factory again.
TEST(FavoriteSyncController, AFactoryThatCannotMakeTheAccountIsTriedAgainNextTime)
{
    ControllerHarness h;
    h.defaults.setValue(FavoriteSyncController::enabledKey, true);
    // Declared before the controller because the factory refers to it for as long as the
    // controller lives.
    int attempts = 0;
    FavoriteSyncController::Options options;
    options.clock = &h.clock;
    FavoriteSyncController controller(
        h.store, h.defaults,
        [&]() -> std::unique_ptr<favoritesync::FavoriteSyncAccount> {
            ++attempts;
            throw favoritesync::FavoriteSyncConfigurationError(
                favoritesync::FavoriteSyncConfigurationError::notConfigured());
        },
        options);
    controller.start();
    h.settle();
    EXPECT_TRUE(controller.isConfigurationUnavailable());
    EXPECT_EQ(controller.error(), favoritesync::FavoriteSyncConfigurationError::notConfigured());
    testsupport::waitFor(controller.syncNow());
    EXPECT_EQ(attempts, 1) << "sync now does nothing while the configuration is unavailable";
    testsupport::waitFor(controller.refreshAccount());
    // One attempt from start() and one from the refresh; Sync Now in between added none.
    EXPECT_EQ(attempts, 2);
}

TEST(FavoriteSyncController, ALateAnswerAfterRetirementChangesNothing)
{
    ControllerHarness h;
    h.defaults.setValue(FavoriteSyncController::enabledKey, true);
    // Restricted has its own sentence, so a late answer that was wrongly applied would show in the
    // status.
    h.script.status = AccountStatus::restricted;
    auto controller = h.make();
    h.script.gate.close();
    controller->start();
    h.settle();
    // Switches off while the account check still hangs at the gate, which makes its answer
    // outdated.
    controller->setEnabled(false);
    const QString status = controller->status();
    h.script.gate.open();
    h.settle();
    EXPECT_EQ(controller->status(), status);
}

TEST(FavoriteSyncController, CheckpointDecidesAboutTheZone)
{
    struct Case
    {
        const char *name;
        const char *stored; // nullptr: none
        bool zoneExists;
        bool engine;
        bool needsRecovery;
        bool pendingZoneSave;
    };
    // A missing zone means two things: if it was never known, it is created; if the checkpoint
    // knew it, it was deleted, and the user must choose what happens. A recorded deletion stays in
    // force even when the zone exists on the server again.
    const Case cases[] = {
        {"fresh, zone missing", nullptr, false, true, false, true},
        {"fresh, zone there", nullptr, true, true, false, false},
        {"known zone gone", R"({"zoneKnown":true,"zoneDeleted":false})", false, false, true, false},
        {"deletion recorded", R"({"zoneKnown":true,"zoneDeleted":true,"extra":1})", true, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.defaults.setValue(FavoriteSyncController::enabledKey, true);
        h.script.database->zoneExists = c.zoneExists;
        // The state is saved under the account's scope, so that account is bound before the
        // controller starts.
        testsupport::waitFor(h.store.bindAccount(favoritesync::accountKey(h.script.accountNamespace,
                                                                          h.script.recordName)));
        if (c.stored)
            testsupport::waitFor(h.store.saveSyncState(QByteArray(c.stored), h.scopeOf(h.script.recordName)));
        auto controller = h.make();
        controller->start();
        h.settle();
        EXPECT_EQ(bool(controller->engine()), c.engine);
        EXPECT_EQ(controller->needsZoneRecovery(), c.needsRecovery);
        EXPECT_EQ(h.script.database->zoneSaves, c.pendingZoneSave ? 1 : 0) << "only a zone never known is saved";
        if (c.needsRecovery) {
            // For the known zone that is gone, one fetch finds out; for the recorded deletion the
            // checkpoint is enough, so the count is 0.
            EXPECT_EQ(h.script.database->zoneFetches, c.zoneExists ? 0 : 1) << "a recorded deletion asks nothing";
            const auto stored = testsupport::waitFor(h.store.syncState(h.scopeOf(h.script.recordName)));
            ASSERT_TRUE(stored);
            // A deletion found just now must be stored as well, so that the next start knows of it
            // without asking.
            EXPECT_TRUE(favoritesync::FavoriteSyncCheckpoint::decode(*stored).zoneDeleted);
            // The sentence tells the two apart: uploads paused for a deletion just discovered, a
            // choice of recovery for one recorded earlier.
            EXPECT_EQ(controller->status(), c.zoneExists ? words(DesktopSentence::syncZoneDeletedChooseRecovery)
                                                         : words(DesktopSentence::syncZoneDeletedUploadsPaused));
        }
    }
}

TEST(FavoriteSyncController, AnUnreadableCheckpointFailsAndStaysStored)
{
    ControllerHarness h;
    h.defaults.setValue(FavoriteSyncController::enabledKey, true);
    const QString scope = h.scopeOf(h.script.recordName);
    // Valid JSON without zoneDeleted, which decode refuses. Treating it as a fresh checkpoint
    // would drop the knowledge that a zone once existed.
    const QByteArray stored = R"({"zoneKnown":true})";
    testsupport::waitFor(h.store.bindAccount(favoritesync::accountKey(h.script.accountNamespace, h.script.recordName)));
    testsupport::waitFor(h.store.saveSyncState(stored, scope));
    auto controller = h.make();
    controller->start();
    h.settle();
    EXPECT_FALSE(controller->engine());
    EXPECT_EQ(controller->status(), QStringLiteral("Sync needs attention. Local favorites are available."));

    // Read back with the sqlite3 tool, outside the store.
    QProcess sqlite;
    // A separate process reads the file, so the check does not depend on the store's own reading
    // code.
    sqlite.start(QStringLiteral("sqlite3"), {h.store.path().value(),
                                             QStringLiteral("SELECT data FROM sync_state WHERE scope='%1'").arg(scope)});
    ASSERT_TRUE(sqlite.waitForFinished());
    // The tool ends its output with a line feed, which trimming removes before the bytes are
    // compared.
    EXPECT_EQ(sqlite.readAllStandardOutput().trimmed(), stored);
}

// Walks one controller through the engine's account events in turn; each step relies on the state
// left by the one before.
TEST(FavoriteSyncController, AccountChangeEventsOfTheEngine)
{
    using Type = platform::cloud::SyncEvent::AccountChange::Type;
    ControllerHarness h;
    auto controller = h.startEnabled();
    ASSERT_TRUE(controller->engine());

    const QUuid generation = controller->generation();
    // The account is already bound, so the event must not interrupt the engine that sent it.
    testsupport::waitFor(controller->handleAccountChange(Type::signIn));
    EXPECT_EQ(controller->generation(), generation) << "a sign-in for the bound scope retires nothing";

    testsupport::waitFor(controller->handleAccountChange(Type::signOut));
    h.settle();
    EXPECT_FALSE(controller->engine());
    // Unlike switching sync off, which keeps the scope, signing out clears it.
    EXPECT_EQ(controller->scope(), std::nullopt);
    EXPECT_EQ(h.activeScope(), QStringLiteral("signed-out"));
    EXPECT_EQ(controller->status(), QStringLiteral("Signed out. Previous account state has been kept separately."));

    // Changed before the event, because the controller asks the account for its name while
    // handling it.
    h.script.recordName = QStringLiteral("_user-two");
    testsupport::waitFor(controller->handleAccountChange(Type::switchAccounts));
    h.settle();
    EXPECT_TRUE(controller->engine());
    EXPECT_EQ(controller->scope(), h.scopeOf(QStringLiteral("_user-two")));

    controller->setEnabled(false);
    const QUuid offGeneration = controller->generation();
    // The generation taken after switching off must survive, so the event neither retires nor
    // rebinds anything.
    testsupport::waitFor(controller->handleAccountChange(Type::signOut));
    EXPECT_EQ(controller->generation(), offGeneration) << "ignored while sync is off";
}

// Syncs on activation are at least two seconds apart, measured from the last one that ran.
TEST(FavoriteSyncController, ForegroundSyncsAreSpacedOnTheMonotonicClock)
{
    ControllerHarness h;
    h.defaults.setValue(FavoriteSyncController::enabledKey, true);
    // Without an engine, every sync now refreshes the account: count those.
    h.script.status = AccountStatus::restricted;
    auto controller = h.make();
    controller->start();
    h.settle();
    // Returns how many account requests one activation caused: 1 if it synced, 0 if it came too
    // soon or sync is off.
    const auto foreground = [&] {
        const int before = h.script.statusCalls;
        controller->appBecameActive();
        h.settle();
        return h.script.statusCalls - before;
    };
    EXPECT_EQ(foreground(), 1);
    // At 1999 ms the activation is refused, and one millisecond later, at exactly 2000 ms, it
    // runs. The refused one therefore does not restart the interval.
    h.clock.advance(1999ms);
    EXPECT_EQ(foreground(), 0);
    h.clock.advance(1ms);
    EXPECT_EQ(foreground(), 1);
    // Sets the wall clock back a day while the monotonic one goes on; spacing by wall time would
    // block syncs for that whole day.
    h.clock.setWallNow(h.clock.wallNow() - 24h);
    h.clock.advance(2s);
    EXPECT_EQ(foreground(), 1) << "a wall clock set back does not hold foreground syncs";

    controller->setEnabled(false);
    h.clock.advance(2s);
    // The two seconds have passed again, so only the switched-off setting holds this one back.
    EXPECT_EQ(foreground(), 0);
}

TEST(FavoriteSyncController, IsSyncingOnlyWhileEnabled)
{
    ControllerHarness h;
    auto controller = h.startEnabled();
    ASSERT_TRUE(controller->engine());
    // The task begins to run at the call, so the flag is already set before the event loop turns.
    auto syncing = controller->syncNow();
    EXPECT_TRUE(controller->isSyncing());
    controller->setEnabled(false);
    EXPECT_FALSE(controller->isSyncing());
    h.settle();
    // The interrupted sync has had time to end by now, and its end must not bring the flag back.
    EXPECT_FALSE(controller->isSyncing());
}

// An observer left registered would start account requests, or reach into a destroyed controller,
// at the next notification.
TEST(FavoriteSyncController, ReleasedControllerStopsObserving)
{
    ControllerHarness h;
    auto controller = h.startEnabled();
    controller.reset();
    // Counted after the release, so requests made during the controller's life do not matter.
    const int calls = h.script.statusCalls;
    platform::NotificationCenter::defaultCenter().post(platform::cloud::accountChangedNotification);
    // Both the account and the store notification are posted, since the controller reacts to
    // either source while it lives.
    platform::NotificationCenter::defaultCenter().post(storage::PersonalStateStore::changed);
    h.settle();
    EXPECT_EQ(h.script.statusCalls, calls);
}

} // namespace
