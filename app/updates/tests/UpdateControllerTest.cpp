/*
 * Drives the update controller against a scripted engine and checks the phase, message and stored
 * preferences it ends with, and the calls and replies that reach the log. A test gets a controller
 * from make(), brings it to a phase with reach(), runs an operation and then reads both sides. An
 * installation moves on only while events are processed, so tests wait with settleUntil() before
 * they look at its outcome. Defaults and log belong to the fixture and outlive each controller, so
 * tests that make several clear what one round leaves for the next.
 */
#include "app/updates/tests/UpdateControllerTesting.h"

#include <gtest/gtest.h>

using namespace updatestest;
using updates::UpdateController;

namespace {

// Gives the expected calls the type of the logged ones, so that one comparison covers names, order
// and repetitions.
QStringList callNames(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *name : names)
        list << QString::fromUtf8(name);
    return list;
}

// The idle message, compared to the letter: a configured controller begins with it and
// finishCycle() comes back to it.
const QString promptText = QStringLiteral("Check for a newer version of Quillmote.");
const QString canceledText = QStringLiteral("Update canceled. You can check again when you\u2019re ready.");
const QString failureText = QStringLiteral("The feed could not be read.");

// Phase::unconfigured is left out because reach() does nothing for it: a configured controller
// would still be idle and the phase assertion in TransitionTable would stop the test. A new phase
// needs an entry here and a case in reach() to be covered by the loops below.
const std::vector<Phase> allPhases = {Phase::idle,     Phase::checking,  Phase::available, Phase::downloading,
                                      Phase::extracting, Phase::ready,   Phase::preparing, Phase::installing,
                                      Phase::current,  Phase::failed};

// A started controller for each test. make() alone leaves `engine` null; start() has the
// controller call the factory, so the test bodies can use the engine from their first line.
struct Started : ControllerFixture, testing::Test
{
    Started()
    {
        make();
        controller->start();
    }
};

} // namespace

TEST(UpdateControllerInitial, FollowsTheConfigurationAndTheBuild)
{
    ControllerFixture fixture;
    // make() destroys the controller it made before, so each of these references holds only until
    // the next make().
    auto &unconfigured = fixture.make(false);
    EXPECT_EQ(unconfigured.phase(), Phase::unconfigured);
    EXPECT_EQ(unconfigured.message(), QStringLiteral("Updates are not configured in this build."));
    EXPECT_FALSE(unconfigured.canCheck());
    // Nothing at all happens without a configuration.
    unconfigured.start();
    unconfigured.check();
    unconfigured.setBetaUpdates(true);
    unconfigured.requestPermissionIfNeeded();
    EXPECT_EQ(fixture.enginesMade, 0);
    EXPECT_FALSE(unconfigured.permissionPending());
    // Looks for a stored entry, not just the controller's own value: the defaults file is shared,
    // so a stored choice would turn beta on in the controllers made further down.
    EXPECT_FALSE(fixture.defaults->hasStoredValue(QStringLiteral("updates.beta")));

    // Still without a configuration; the second argument, deliveryDisabled, is what selects the
    // other message.
    auto &privateBuild = fixture.make(false, true);
    EXPECT_EQ(privateBuild.message(), QStringLiteral("Automatic updates aren\u2019t available for this private build. "
                                                     "Install a newer build from the person who shared Quillmote."));

    auto &configured = fixture.make();
    EXPECT_EQ(configured.phase(), Phase::idle);
    EXPECT_EQ(configured.message(), promptText);
    EXPECT_TRUE(configured.canCheck());
    EXPECT_EQ(configured.installedVersion(), QStringLiteral("2.3"));
    EXPECT_EQ(configured.installedBuild(), 230);
    EXPECT_EQ(fixture.enginesMade, 0) << "the engine comes with start()";

    // The test executable lives in no bundle: no version to read.
    auto &unversioned = fixture.make(true, false, false);
    // The third argument keeps version and build out of the options, so an em dash and 0 appear in
    // place of 2.3 and 230.
    EXPECT_EQ(unversioned.installedVersion(), QStringLiteral("\u2014"));
    EXPECT_EQ(unversioned.installedBuild(), 0);
}

TEST(UpdateControllerInitial, ReadsTheStoredPreferences)
{
    ControllerFixture fixture;
    // Downloads are stored as on while nothing is stored for checks. The controller has to report
    // them as off without changing the stored value, which the second half of the test relies on.
    fixture.defaults->setValue(QStringLiteral("updates.automaticDownloads"), true);
    fixture.defaults->setValue(QStringLiteral("updates.beta"), true);
    fixture.defaults->setValue(QStringLiteral("updates.lastChecked"), QStringLiteral("2026-05-01T10:00:00.000Z"));
    auto &checksOff = fixture.make();
    EXPECT_FALSE(checksOff.automaticChecks());
    EXPECT_FALSE(checksOff.automaticDownloads()) << "never downloads on its own while checks are off";
    EXPECT_TRUE(checksOff.betaUpdates());
    ASSERT_TRUE(checksOff.lastChecked().has_value());
    // The stored text ends in Z, so 10:00 is UTC and the result does not depend on the time zone
    // of the machine.
    EXPECT_EQ(*checksOff.lastChecked(), QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC));

    // Only checks are switched on here. That automaticDownloads() now turns true shows that the
    // earlier controller hid the stored value and did not overwrite it.
    fixture.defaults->setValue(QStringLiteral("updates.automaticChecks"), true);
    // Text that is no date gives an empty lastChecked(), the same as no check so far.
    fixture.defaults->setValue(QStringLiteral("updates.lastChecked"), QStringLiteral("yesterday"));
    auto &checksOn = fixture.make();
    EXPECT_TRUE(checksOn.automaticChecks());
    EXPECT_TRUE(checksOn.automaticDownloads());
    EXPECT_FALSE(checksOn.lastChecked().has_value());
}

TEST(UpdateControllerStart, PushesThePreferencesBeforeBeginningAndRetriesAfterAFailure)
{
    ControllerFixture fixture;
    // Stored before make(), so that the controller comes up with checks on and the log can tell
    // checks=1 from downloads=0.
    fixture.defaults->setValue(QStringLiteral("updates.automaticChecks"), true);
    auto &controller = fixture.make();
    fixture.log.beginError = QStringLiteral("The updater could not start.");
    controller.start();
    // The order is the point: both preferences must reach the engine before it begins, even when
    // beginning then fails.
    EXPECT_EQ(fixture.log.calls, (callNames({"checks=1", "downloads=0", "begin"})));
    EXPECT_FALSE(controller.started());
    EXPECT_EQ(controller.phase(), Phase::failed);
    EXPECT_EQ(controller.message(), QStringLiteral("The updater could not start."));

    // The next check starts again, over the same engine.
    fixture.log.beginError.reset();
    // Without the clearing, the first attempt's calls would stand in front of the retry's in the
    // comparison below.
    fixture.log.calls.clear();
    controller.check();
    EXPECT_TRUE(controller.started());
    EXPECT_EQ(fixture.enginesMade, 1);
    EXPECT_EQ(fixture.log.calls, (callNames({"checks=1", "downloads=0", "begin", "requestCheck"})));
    EXPECT_EQ(controller.phase(), Phase::checking);
    controller.start();
    // The log was cleared before check(), so the single begin is the one from check(); start() on
    // a running controller adds none.
    EXPECT_EQ(fixture.log.calls.count(QStringLiteral("begin")), 1) << "start() runs once";
}

// Every operation of the controller from every phase: where it goes, with
// which message, and what it asks of the framework.
TEST_F(Started, TransitionTable)
{
    // One operation with the outcome it must have for each starting phase. `expected` is a
    // function of the phase, so a row states a rule and not ten separate results.
    struct Row
    {
        const char *trigger;
        std::function<void(UpdateController &)> run;
        // Absent: phase and message stay.
        std::function<std::optional<std::pair<Phase, QString>>(Phase)> expected;
    };
    // The empty optional has to be spelled with its full type, as the lambdas that fall back on it
    // return exactly that type.
    const auto stays = [](Phase) { return std::optional<std::pair<Phase, QString>>(); };
    const std::vector<Row> rows = {
        {"check",
         [](UpdateController &c) { c.check(); },
         [&](Phase from) -> std::optional<std::pair<Phase, QString>> {
             // These three are the phases with no cycle running. From the others check() leaves
             // phase and message alone.
             if (from == Phase::idle || from == Phase::current || from == Phase::failed)
                 return std::pair(Phase::checking, QStringLiteral("Checking for updates\u2026"));
             return stays(from);
         }},
        {"cancel",
         [](UpdateController &c) { c.cancel(); },
         [&](Phase from) -> std::optional<std::pair<Phase, QString>> {
             // Available, extracting, preparing and installing are not canceled this way: cancel()
             // leaves them as they are.
             if (from == Phase::checking || from == Phase::downloading || from == Phase::ready)
                 return std::pair(Phase::idle, canceledText);
             return stays(from);
         }},
        {"install",
         [](UpdateController &c) { c.install(); },
         [&](Phase from) -> std::optional<std::pair<Phase, QString>> {
             // The same call means two things: from available it starts the download, from ready
             // or installing it first asks for the preparation. No hook is set on the way to
             // ready, yet the phase read right after the call is preparing, since the refusal
             // comes only when events are processed.
             if (from == Phase::available)
                 return std::pair(Phase::downloading, QStringLiteral("Starting download\u2026"));
             if (from == Phase::ready || from == Phase::installing)
                 return std::pair(Phase::preparing, QStringLiteral("Preparing to restart\u2026"));
             return stays(from);
         }},
        {"finishCycle",
         [](UpdateController &c) { c.finishCycle(); },
         [&](Phase from) -> std::optional<std::pair<Phase, QString>> {
             // Current and failed hold the result of a cycle, so its end must not replace their
             // message with the prompt. From every other phase but idle the controller falls back
             // to the prompt.
             if (from == Phase::idle || from == Phase::current || from == Phase::failed)
                 return stays(from);
             return std::pair(Phase::idle, promptText);
         }},
        {"fail",
         [](UpdateController &c) { c.fail(QStringLiteral("The download was damaged.")); },
         [](Phase) { return std::optional(std::pair(Phase::failed, QStringLiteral("The download was damaged."))); }},
    };
    for (const auto &row : rows) {
        // Five rows over ten phases make fifty rounds, each with a controller of its own so that
        // no slot or message carries over from the round before.
        for (const Phase from : allPhases) {
            make();
            controller->start();
            reach(from);
            // Stops here if reach() went wrong, since the expectations below would then describe a
            // different starting phase.
            ASSERT_EQ(controller->phase(), from);
            const QString before = controller->message();
            // Cleared after reach(), whose own check() has already logged a requestCheck for most
            // of the way.
            log.calls.clear();
            row.run(*controller);
            const auto expected = row.expected(from);
            const auto phase = expected ? expected->first : from;
            const auto message = expected ? expected->second : before;
            EXPECT_EQ(controller->phase(), phase) << row.trigger << " from " << int(from);
            EXPECT_EQ(controller->message(), message) << row.trigger << " from " << int(from);
            // The std::string compares the characters; == on two const char pointers would compare
            // addresses.
            if (std::string(row.trigger) == "check") {
                // A check that cannot start is still answered: it asks for bringToFront and sends
                // no second request.
                EXPECT_EQ(log.calls, expected ? callNames({"requestCheck"}) : callNames({"bringToFront"}))
                    << "from " << int(from);
            }
            // Covers the cancel and finishCycle rows: once back at idle, no slot may be left that
            // a later click could run.
            if (expected && expected->first == Phase::idle) {
                EXPECT_FALSE(controller->cancelAction || controller->installAction) << row.trigger;
            }
            // The preparing rounds leave their callback here. Kept, it would end the wait in the
            // next reach(Phase::preparing) at once, before that controller had called its own
            // hook.
            pendingPreparation = nullptr;
        }
    }
}

TEST_F(Started, TheFrameworkReportsMoveThePhaseFromAnywhere)
{
    // Downloading is a phase from which check() would be ignored, so the change to checking can
    // only come from the engine's report.
    reach(Phase::downloading);
    engine->userCheckShown();
    EXPECT_EQ(controller->phase(), Phase::checking);
    // With true as second argument the offer skips available, downloading and extracting.
    engine->updateFound(QStringLiteral("25"), true);
    EXPECT_EQ(controller->phase(), Phase::ready) << "an offer in the installing stage is ready at once";
    EXPECT_TRUE(controller->lastChecked().has_value());
    engine->installed();
    EXPECT_EQ(controller->phase(), Phase::current);
    EXPECT_EQ(controller->message(), QStringLiteral("Update installed."));
    EXPECT_TRUE(controller->canCheck());
}

TEST_F(Started, CheckClearsTheOfferedUpdate)
{
    reach(Phase::available);
    controller->fail(failureText);
    // A failure keeps the offer from reach(). Asserting it first makes sure that check() has
    // something to clear.
    ASSERT_EQ(controller->availableVersion(), QStringLiteral("24"));
    controller->check();
    EXPECT_FALSE(controller->availableVersion() || controller->availableBuild() || controller->informationURL());
    EXPECT_FALSE(controller->progress().has_value());
}

TEST_F(Started, ActionSlotsRunAtMostOnce)
{
    // The download starts once.
    reach(Phase::available);
    // The first call answers the offer and moves the phase to downloading, where the second finds
    // nothing to do.
    controller->install();
    controller->install();
    EXPECT_EQ(log.replies, (std::vector{FrameworkChoice::install}));
    EXPECT_EQ(controller->phase(), Phase::downloading);

    // One cancellation, then nothing to cancel.
    engine->downloadStarted();
    // The first cancel() goes to the framework and leads to idle; the second must not reach the
    // framework again.
    controller->cancel();
    controller->cancel();
    EXPECT_EQ(log.cancellations, 1);

    // Cancelling a ready installation skips it, once; the install reply is dropped.
    reach(Phase::ready);
    // The way to ready passes through install() on the offer, which has already logged one install
    // reply.
    log.replies.clear();
    controller->cancel();
    controller->install();
    controller->cancel();
    // Gives a late answer the chance to arrive, so that a second reply would show up in the
    // comparison.
    settle();
    EXPECT_EQ(log.replies, (std::vector{FrameworkChoice::skip}));

    // A ready installation with the preparation in force answers install once.
    reach(Phase::ready);
    log.replies.clear();
    // Answers before it returns, so the controller has to cope with a hook that calls back from
    // within its own call.
    controller->prepareInstallation = [](std::function<void(bool)> done) { done(true); };
    controller->install();
    controller->install();
    ASSERT_TRUE(settleUntil([&] { return controller->phase() == Phase::installing; }));
    // Now in installing with the action used up, so this call must not answer a second time.
    controller->install();
    settle();
    EXPECT_EQ(log.replies, (std::vector{FrameworkChoice::install}));
    EXPECT_FALSE(controller->installAction || controller->cancelAction);

    // The framework's retry after a refused termination is the controller's
    // install: with the preparation in force it runs at once.
    engine->installing(false);
    // Counted in retries and not in replies: the framework's offer was already answered above, and
    // this runs the retry that came with the installing report.
    controller->install();
    ASSERT_TRUE(settleUntil([&] { return log.retries == 1; }));
    controller->install();
    settle();
    EXPECT_EQ(log.retries, 1);

    // The permission reply answers once.
    engine->permissionRequested();
    // Only stores and passes on the choice; the reply to the request goes out with
    // resolvePermission().
    controller->applyAutomaticPreferences(true, true);
    controller->resolvePermission();
    controller->resolvePermission();
    // One pair, checks first and downloads second, although resolvePermission() ran twice.
    EXPECT_EQ(log.permissionReplies, (std::vector<std::pair<bool, bool>>{{true, true}}));
}

TEST_F(Started, ARefusedPreparationLeavesTheInstallActionForARetry)
{
    reach(Phase::ready);
    log.replies.clear();
    // The hook captures this by reference, so the same hook refuses the first attempt and allows
    // the second.
    bool allow = false;
    int prepared = 0;
    controller->prepareInstallation = [&](std::function<void(bool)> done) {
        // Adds 0 for a refusal and 1 for a grant, so `prepared` ends at 1 after the two attempts.
        prepared += allow;
        done(allow);
    };
    int blocked = 0;
    controller->install([&] { ++blocked; });
    ASSERT_TRUE(settleUntil([&] { return blocked == 1; }));
    // A refusal goes back to ready and not to failed, and sends no reply, so the offer is still
    // open for the next install().
    EXPECT_EQ(controller->phase(), Phase::ready);
    EXPECT_EQ(controller->message(), QStringLiteral("Finish the current capture or file operation, then try again."));
    EXPECT_TRUE(log.replies.empty());
    EXPECT_FALSE(controller->installationPrepared());

    allow = true;
    controller->install([&] { ++blocked; });
    ASSERT_TRUE(settleUntil([&] { return controller->phase() == Phase::installing; }));
    EXPECT_EQ(controller->message(), QStringLiteral("Installing update and restarting Quillmote\u2026"));
    EXPECT_EQ(prepared, 1);
    // Still 1: the callback given to the second install() is for refusals and must not run when
    // the installation goes ahead.
    EXPECT_EQ(blocked, 1);
    EXPECT_TRUE(controller->installationPrepared());
    EXPECT_EQ(log.replies, (std::vector{FrameworkChoice::install}));
}

// A missing hook counts as a refusal, not as consent: nobody has confirmed that the running work
// is finished.
TEST_F(Started, WithoutAPreparationHookTheInstallationIsBlocked)
{
    reach(Phase::ready);
    int blocked = 0;
    controller->install([&] { ++blocked; });
    ASSERT_TRUE(settleUntil([&] { return blocked == 1; }));
    EXPECT_EQ(controller->phase(), Phase::ready);
    // The action stays in its slot, so install() can be tried again once a hook is set.
    EXPECT_TRUE(controller->installAction);
}

TEST_F(Started, AManualDownloadIsNeverInstalledFromHere)
{
    controller->check();
    // The address makes this an offer to be fetched by hand; the phase is available, but no
    // install action comes with it.
    engine->updateFound(QStringLiteral("26"), false, QUrl(QStringLiteral("https://updates.test/26")));
    EXPECT_EQ(controller->phase(), Phase::available);
    EXPECT_FALSE(controller->installAction);
    // Puts an action in by hand, so that the test shows install() itself declining and not merely
    // finding an empty slot.
    controller->installAction = [&] { log.replies.push_back(FrameworkChoice::install); };
    controller->install();
    EXPECT_TRUE(log.replies.empty());
    EXPECT_EQ(controller->phase(), Phase::available);
}

// applyAutomaticPreferences(checks:downloads:) then resolvePermission(), as
// the sheet, the page's switch and the engine call them.
TEST_F(Started, AutomaticPreferencePairs)
{
    // The first pair of flags is what the caller passes, the second what must be reported, stored
    // and sent. They differ only in the last row, where downloads without checks become off.
    struct Row
    {
        const char *caller;
        bool checks, downloads;
        bool expectChecks, expectDownloads;
    };
    const Row rows[] = {
        {"sheet declines", false, false, false, false},
        {"sheet accepts without downloads", true, false, true, false},
        {"sheet accepts with downloads", true, true, true, true},
        {"page turns checks off", false, true, false, false},
    };
    for (const auto &row : rows) {
        make();
        controller->start();
        engine->permissionRequested();
        // Drops the preferences and the begin that start() logged, leaving only what the answer
        // itself pushes.
        log.calls.clear();
        controller->applyAutomaticPreferences(row.checks, row.downloads);
        controller->resolvePermission();
        EXPECT_FALSE(controller->permissionPending()) << row.caller;
        EXPECT_EQ(controller->automaticChecks(), row.expectChecks) << row.caller;
        EXPECT_EQ(controller->automaticDownloads(), row.expectDownloads) << row.caller;
        EXPECT_EQ(storedFlag("updates.automaticChecks"), row.expectChecks) << row.caller;
        EXPECT_EQ(storedFlag("updates.automaticDownloads"), row.expectDownloads) << row.caller;
        EXPECT_TRUE(storedFlag("updates.permissionAnswered")) << row.caller;
        // The flags are formatted as numbers, so true gives checks=1, the form the scripted engine
        // logs.
        EXPECT_EQ(log.calls, (QStringList{QStringLiteral("checks=%1").arg(row.expectChecks),
                                          QStringLiteral("downloads=%1").arg(row.expectDownloads)}))
            << row.caller;
        EXPECT_EQ(log.permissionReplies, (std::vector{std::pair(row.expectChecks, row.expectDownloads)}))
            << row.caller;
        // Emptied here so that the check after the second answer sees only replies to that answer.
        log.permissionReplies.clear();

        // Answered once: never asked again; a second answer only stores.
        controller->requestPermissionIfNeeded();
        EXPECT_FALSE(controller->permissionPending()) << row.caller;
        controller->applyAutomaticPreferences(true, false);
        controller->resolvePermission();
        EXPECT_TRUE(log.permissionReplies.empty()) << row.caller;
        // The rounds share one defaults file; left in place, these entries would have the next
        // controller start with the permission already answered.
        defaults->remove(QStringLiteral("updates.permissionAnswered"));
        defaults->remove(QStringLiteral("updates.automaticChecks"));
        defaults->remove(QStringLiteral("updates.automaticDownloads"));
    }
}

TEST_F(Started, PermissionIsAskedUntilAnswered)
{
    controller->requestPermissionIfNeeded();
    EXPECT_TRUE(controller->permissionPending());
    // A second controller over the same defaults file stands for the next launch. It is not
    // started, so the question does not depend on a running engine.
    make();
    controller->requestPermissionIfNeeded();
    EXPECT_TRUE(controller->permissionPending()) << "still unanswered on the next launch";
}

TEST_F(Started, AutomaticDownloadsAloneNeedAutomaticChecks)
{
    controller->setAutomaticDownloads(true);
    EXPECT_FALSE(controller->automaticDownloads());
    // The refused choice is not remembered either, so turning checks on later does not bring
    // downloads with it.
    EXPECT_FALSE(defaults->hasStoredValue(QStringLiteral("updates.automaticDownloads")));

    engine->permissionRequested();
    controller->applyAutomaticPreferences(true, false);
    controller->setAutomaticDownloads(true);
    EXPECT_TRUE(controller->automaticDownloads());
    EXPECT_TRUE(storedFlag("updates.automaticDownloads"));
    EXPECT_TRUE(log.permissionReplies.empty()) << "setAutomaticDownloads() answers no permission request";
    // The reply is still in its slot, waiting for resolvePermission().
    EXPECT_TRUE(controller->permissionReply);
}

TEST_F(Started, BetaIsIgnoredUnlessACheckCanStart)
{
    for (const Phase from : allPhases) {
        make();
        controller->start();
        reach(from);
        log.calls.clear();
        controller->setBetaUpdates(true);
        // The same three phases from which check() starts in TransitionTable, because an accepted
        // switch begins a new check.
        const bool accepted = from == Phase::idle || from == Phase::current || from == Phase::failed;
        EXPECT_EQ(controller->betaUpdates(), accepted) << int(from);
        EXPECT_EQ(defaults->hasStoredValue(QStringLiteral("updates.beta")), accepted) << int(from);
        // The cycle is restarted before the check is requested, and the comparison holds both
        // calls to that order.
        EXPECT_EQ(log.calls, accepted ? callNames({"restartCycle", "requestCheck"}) : QStringList())
            << int(from) << ": an ignored switch asks nothing of the framework";
        if (accepted) {
            EXPECT_EQ(controller->phase(), Phase::checking);
        }
        // Removed so that hasStoredValue() in the next round speaks for that round alone.
        defaults->remove(QStringLiteral("updates.beta"));
        pendingPreparation = nullptr;
    }
}

TEST_F(Started, EveryAllowingAssignmentPresentsADeferredUpdate)
{
    controller->setPresentationAllowed(false);
    EXPECT_TRUE(log.calls.filter(QStringLiteral("present")).isEmpty());
    controller->setPresentationAllowed(true);
    // Repeated on purpose: the value does not change, yet the deferred update must be presented
    // again, so the setter may not return early on an equal value.
    controller->setPresentationAllowed(true);
    EXPECT_EQ(log.calls.count(QStringLiteral("presentDeferredUpdate")), 2);
}

TEST_F(Started, EqualAssignmentsNotifyNothing)
{
    int changes = 0;
    QObject::connect(controller.get(), &UpdateController::changed, [&] { ++changes; });
    // Each of these three assigns the value the started controller already has.
    controller->setPhase(Phase::idle);
    controller->setMessage(promptText);
    controller->setPresentationAllowed(true);
    EXPECT_EQ(changes, 0);
    // Shows that the connection works; without it a signal that never arrives would pass as zero
    // changes.
    controller->check();
    EXPECT_GT(changes, 0);
}
