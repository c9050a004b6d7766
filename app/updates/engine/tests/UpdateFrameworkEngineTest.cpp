/*
 * Plays both neighbours of an update engine, the updater that calls into it and the user who
 * answers through the controller or a recording driver, and compares what reaches each side. Calls
 * enter through `shown()` and the updater's delegate, the engine turns them into controller state
 * and driver calls, and the answers come back into the lists and counters of `framework`.
 * `start()`, `offer()` and `ready()` bring the engine to the stage a test needs and have to run in
 * that order. Some answers arrive only after further event processing, so tests wait for them with
 * `settleUntil`, or use `settle` where nothing should arrive. Tests that destroy the engine or the
 * controller midway build the two separately and own the engine themselves.
 */
#include "app/updates/engine/tests/EngineTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace enginetest {
namespace {

using updater::UpdaterError;

// GoogleTest builds a new object for each test, so nothing recorded in one test reaches the next.
// The rows of a table inside one test do share the object, which is why several loops clear a list
// or counter before calling `start()` again.
class UpdateFrameworkEngineTest : public ::testing::Test, public EngineFixture
{
};

// Builds an error in the updater's own domain unless another is given. The engine judges domain
// and code together, so passing a foreign domain with a known code gives an error that must be
// treated as unknown.
UpdaterError engineTestError(int code, const QString &description,
                             const QString &domain = QString::fromLatin1(updater::errorDomain))
{
    UpdaterError error;
    error.domain = domain;
    error.code = code;
    error.description = description;
    return error;
}

// --- the controller's operations ---

TEST_F(UpdateFrameworkEngineTest, StartPassesThePreferencesWithoutTheSystemProfileThenStartsTheUpdater)
{
    // Stored before `start()` because starting reads the preferences; this is where `checks=1` in
    // the expected calls comes from, while downloads stay off.
    defaults->setValue(QString::fromUtf8(updates::automaticChecksKey), true);
    auto &c = start();
    // The whole list is compared, so a preference passed after `start`, or one extra call, fails
    // the test.
    EXPECT_EQ(framework.calls,
              (QStringList{"profile=0", "checks=1", "downloads=0", "start"}));
    EXPECT_EQ(standardDriversMade, 1);
    // The engine is one object behind three interfaces. Each cast selects the base whose address
    // the other side should hold, since base parts of one object can lie at different addresses.
    EXPECT_EQ(driver->delegate, static_cast<updater::StandardUserDriverDelegate *>(&engine()));
    EXPECT_EQ(&updater->driver, static_cast<updater::UserDriver *>(&engine()));
    EXPECT_EQ(&updater->delegate, static_cast<updater::UpdaterDelegate *>(&engine()));

    // Drops the startup calls so that only the effect of switching betas on remains: the cycle is
    // reset first, then a check is started.
    framework.calls.clear();
    c.setBetaUpdates(true);
    EXPECT_EQ(framework.calls, (QStringList{"resetUpdateCycle", "checkForUpdates"}));
}

TEST_F(UpdateFrameworkEngineTest, AnUpdaterThatCannotStartFailsTheControllerWithItsSentence)
{
    // Has to be set before `start()`, which is when the updater tries to run. Its text should
    // reach the user unchanged as the controller's message.
    framework.startError = UpdaterError::failure(QStringLiteral("The update feed address is not https."));
    auto &c = start();
    EXPECT_EQ(c.phase(), Phase::failed);
    EXPECT_EQ(c.message(), QStringLiteral("The update feed address is not https."));
}

TEST_F(UpdateFrameworkEngineTest, AGivenDriverReplacesTheStandardOne)
{
    // The controller is made without `start()`, so that `makeEngine` can be handed a driver before
    // a standard one would be created.
    auto &c = makeController(false);
    auto given = std::make_unique<RecordingDriver>();
    // Ownership moves into the engine on the next line; this plain pointer stays usable only as
    // long as the engine lives.
    auto *givenDriver = given.get();
    auto engine = makeEngine(c, std::move(given));
    EXPECT_EQ(standardDriversMade, 0);
    EXPECT_EQ(&engine->userDriver(), givenDriver);

    // Enters by the updater's own reference, which shows that the given driver is really connected
    // and not merely stored.
    updater->driver.showExtractionStarted();
    EXPECT_EQ(givenDriver->calls, QStringList{"extractionStarted"});
}

TEST_F(UpdateFrameworkEngineTest, BringToFrontOnlyWhenTheDriverCanShowTheUpdateInFocus)
{
    auto &c = start();
    driver->canShowInFocus = false;
    c.check(); // not possible while checking: brings the windows forward instead
    // Leaves a check under way, so the calls to `check()` below cannot begin another. They differ
    // only in `canShowInFocus`: the count stays at 0 while it is false and becomes 1 once it is
    // true.
    shown().showUserInitiatedCheck(framework.cancellation());
    c.check();
    EXPECT_EQ(driver->focusShown, 0);
    driver->canShowInFocus = true;
    c.check();
    EXPECT_EQ(driver->focusShown, 1);
}

// --- progress ---

TEST_F(UpdateFrameworkEngineTest, DownloadProgressIsReceivedOverExpectedCappedAtOne)
{
    // One step of a simulated download. `restart` carries no number, so its `value` stays at the
    // default and is not read.
    enum Kind { length, data, restart };
    struct Step
    {
        Kind kind;
        std::uint64_t value = 0;
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
        // Empty means that no fraction can be given, which is different from a progress of 0.
        std::optional<double> progress;
    };
    // Progress is the sum of received bytes over the expected length, at most 1. Data that came
    // before the length still counts: 50 of 200 gives 0.25. A new download forgets the old sum, so
    // the restart row gives 100/400 = 0.25 where a kept sum would give 200/400 = 0.5. In the last
    // row the unsigned sum of the maximum and 5 would wrap round to 4 and show almost nothing, so
    // the total must not be allowed to wrap.
    const std::vector<Case> cases{
        {"no length reported", {{data, 500}}, std::nullopt},
        {"a length of 0", {{length, 0}, {data, 500}}, std::nullopt},
        {"halfway", {{length, 200}, {data, 60}, {data, 40}}, 0.5},
        {"length after data", {{data, 50}, {length, 200}}, 0.25},
        {"more than expected", {{length, 100}, {data, 80}, {data, 80}}, 1.0},
        {"a new download starts over", {{length, 100}, {data, 100}, {restart}, {length, 400}, {data, 100}}, 0.25},
        {"huge counts", {{length, std::numeric_limits<std::uint64_t>::max()},
                         {data, std::numeric_limits<std::uint64_t>::max()}, {data, 5}}, 1.0},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        auto &c = start();
        offer();
        // The offer has to be accepted first; the download reports below belong to an accepted
        // offer.
        driver->reply(UserChoice::install);
        shown().showDownloadInitiated(framework.cancellation());
        EXPECT_EQ(c.phase(), Phase::downloading);
        EXPECT_EQ(c.message(), QStringLiteral("Downloading update\u2026"));
        EXPECT_EQ(c.progress(), std::nullopt);
        // Collects what the driver should have been told, with the raw numbers and not the capped
        // fraction the controller shows.
        QStringList forwarded{"downloadInitiated"};
        for (const auto &step : test.steps) {
            switch (step.kind) {
            case length:
                shown().showExpectedContentLength(step.value);
                forwarded << QStringLiteral("expected %1").arg(step.value);
                break;
            case data:
                shown().showDataReceived(step.value);
                forwarded << QStringLiteral("received %1").arg(step.value);
                break;
            case restart:
                shown().showDownloadInitiated(framework.cancellation());
                forwarded << QStringLiteral("downloadInitiated");
                break;
            }
        }
        EXPECT_EQ(c.progress(), test.progress);
        // `indexOf` finds the first download, so the entries made by the offer are left out while
        // a second `downloadInitiated` from a restart stays in the compared tail.
        EXPECT_EQ(driver->calls.mid(driver->calls.indexOf(QStringLiteral("downloadInitiated"))), forwarded);
    }
}

// The two receivers get different values: the controller a fraction from 0 to 1, the driver the
// number exactly as reported.
TEST_F(UpdateFrameworkEngineTest, ExtractionProgressIsLimitedForTheControllerButForwardedAsReported)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Each pair is the reported value and the one the controller should show. NaN has its own row
    // because it compares false with everything and can slip through an ordinary minimum and
    // maximum; it has to come out as 0.
    const std::vector<std::pair<double, double>> cases{
        {-0.5, 0.0}, {1.7, 1.0}, {nan, 0.0}, {0.25, 0.25}, {-infinity, 0.0}, {infinity, 1.0}};
    auto &c = start();
    ready();
    // A started download arms the cancel action, so finding it empty after extraction begins shows
    // that extraction took it away.
    shown().showDownloadInitiated(framework.cancellation());
    shown().showExtractionStarted();
    EXPECT_EQ(c.phase(), Phase::extracting);
    EXPECT_EQ(c.message(), QStringLiteral("Verifying and preparing update\u2026"));
    EXPECT_FALSE(c.cancelAction);
    EXPECT_EQ(c.progress(), std::nullopt);
    for (const auto &[reported, shownProgress] : cases) {
        SCOPED_TRACE(reported);
        shown().showExtractionProgress(reported);
        EXPECT_EQ(c.progress(), shownProgress);
        const double forwarded = driver->extractionFractions.back();
        // NaN is not equal to itself, so plain equality would fail for that row even when the
        // value was forwarded correctly.
        EXPECT_TRUE(std::isnan(reported) ? std::isnan(forwarded) : forwarded == reported);
    }
}

// --- offers ---

TEST_F(UpdateFrameworkEngineTest, AnOfferSetsTheControllerFromTheFeedItem)
{
    const QString manual = QStringLiteral(
        "This release requires a manual download. View the release information to continue.");
    const QUrl https(QStringLiteral("https://quillmote.test/releases/2.4"));
    // `version` is the text the build number is read from and `display` is what the user sees.
    // `informationURL` is what the feed gives, and `shownURL` is what the controller may keep of
    // it.
    struct Case
    {
        const char *name;
        QString version;
        QString display;
        bool informationOnly;
        std::optional<QUrl> informationURL;
        updater::UpdateStage stage;
        std::optional<qint64> build;
        std::optional<QUrl> shownURL;
        Phase phase;
    };
    const auto none = std::optional<QUrl>();
    const auto waiting = updater::UpdateStage::notDownloaded;
    const auto noBuild = std::optional<qint64>();
    // A build is an optional sign and plain digits that fit a signed 64-bit integer, with nothing
    // around them: 9223372036854775807 is accepted, and one more gives no build, not a wrapped
    // one. Text that cannot be read leaves the build empty but does not stop the offer. An
    // information link is kept over https and dropped over http. An update already in the
    // installing stage skips `available` and goes straight to `ready`.
    const std::vector<Case> cases{
        {"a plain build", "412", "2.4", false, none, waiting, 412, none, Phase::available},
        {"a signed build", "+17", "1.7", false, none, waiting, 17, none, Phase::available},
        {"a negative build", "-3", "0.3", false, none, waiting, -3, none, Phase::available},
        {"the largest build", "9223372036854775807", "9.9", false, none, waiting,
         std::numeric_limits<qint64>::max(), none, Phase::available},
        {"beyond 64 bits", "9223372036854775808", "9.9", false, none, waiting, noBuild, none, Phase::available},
        {"not an integer", "4.1b", "4.1 beta", false, none, waiting, noBuild, none, Phase::available},
        {"a sign alone", "+", "1.0", false, none, waiting, noBuild, none, Phase::available},
        {"empty", "", "1.0", false, none, waiting, noBuild, none, Phase::available},
        {"space around it", " 12", "1.2", false, none, waiting, noBuild, none, Phase::available},
        {"other digits", QStringLiteral("\u0661\u0662"), "1.2", false, none, waiting, noBuild, none,
         Phase::available},
        {"information only", "500", "5.0", true, https, waiting, 500, https, Phase::available},
        {"information only over http", "500", "5.0", true, QUrl(QStringLiteral("http://quillmote.test/5")),
         waiting, 500, none, Phase::available},
        {"already installing", "240", "2.4", false, none, updater::UpdateStage::installing, 240, none,
         Phase::ready},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // The replies are compared as a complete list below, so an answer left from the previous
        // row would be counted as this row's.
        framework.replies.clear();
        auto &c = start();
        // A check runs first so that a cancellation is armed when the offer arrives; the offer
        // must then remove it.
        c.check();
        shown().showUserInitiatedCheck(framework.cancellation());
        auto item = feedItem(test.version, test.display);
        item.informationOnly = test.informationOnly;
        item.informationURL = test.informationURL;
        item.date = QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC);
        shown().showUpdateFound(item, updater::UpdateState{test.stage, true}, framework.reply());

        EXPECT_EQ(c.availableBuild(), test.build);
        EXPECT_EQ(c.availableVersion(), test.display);
        EXPECT_EQ(c.availableReleaseDate(), item.date);
        EXPECT_EQ(c.informationURL(), test.shownURL);
        EXPECT_EQ(c.phase(), test.phase);
        EXPECT_EQ(c.message(), test.informationOnly ? manual
                                                    : QStringLiteral("Quillmote ") + test.display
                                                          + QStringLiteral(" is available."));
        EXPECT_TRUE(c.lastChecked().has_value());
        EXPECT_FALSE(c.cancelAction) << "the check's cancellation is over";
        EXPECT_EQ(bool(c.installAction), !test.informationOnly);
        EXPECT_EQ(driver->calls.last(), QStringLiteral("updateFound ") + test.display);

        // Installing may first ask this hook for permission and goes on when `done` receives true.
        // Answering at once keeps the row from waiting on anything but the engine.
        c.prepareInstallation = [](std::function<void(bool)> done) { done(true); };
        c.install();
        // An information-only offer has no install action, so there is no reply to wait for;
        // settling gives a wrong one time to turn up. The other rows wait until their reply is
        // there.
        if (test.informationOnly)
            settle();
        else
            settleUntil([this] { return !framework.replies.empty(); });
        EXPECT_EQ(framework.replies, test.informationOnly ? std::vector<UserChoice>{}
                                                          : std::vector<UserChoice>{UserChoice::install});
    }
}

TEST_F(UpdateFrameworkEngineTest, AnOfferWithoutADateClearsTheEarlierOne)
{
    auto &c = start();
    offer();
    // The offer made by the fixture has no date, which the rest of the test relies on.
    ASSERT_EQ(c.availableReleaseDate(), std::nullopt);
    // Plants a date by hand, so the next offer has something to clear. Without it the final
    // comparison would hold even if the engine ignored missing dates.
    c.setAvailableReleaseDate(QDateTime::currentDateTimeUtc());
    shown().showUpdateFound(feedItem(QStringLiteral("241"), QStringLiteral("2.4.1")), {}, framework.reply());
    EXPECT_EQ(c.availableReleaseDate(), std::nullopt);
}

TEST_F(UpdateFrameworkEngineTest, TheDriversChoiceOnAnOffer)
{
    struct Case
    {
        UserChoice choice;
        Phase phase;
        const char *message;
    };
    // Skipping and dismissing look the same to the user, so only the reply passed to the updater
    // tells them apart. Installing moves to `downloading` at once, before the updater has reported
    // that a download began.
    const std::vector<Case> cases{
        {UserChoice::install, Phase::downloading, updates::startingDownloadMessage},
        {UserChoice::skip, Phase::idle, updates::checkPromptMessage},
        {UserChoice::dismiss, Phase::idle, updates::checkPromptMessage},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(int(test.choice));
        framework.replies.clear();
        auto &c = start();
        offer();
        driver->reply(test.choice);
        EXPECT_EQ(c.phase(), test.phase);
        EXPECT_EQ(c.message(), QString::fromUtf8(test.message));
        EXPECT_EQ(framework.replies, std::vector<UserChoice>{test.choice});
        EXPECT_FALSE(c.installAction);
    }
}

// An offer's reply can be used once and the first answer wins. Here the controller installs within
// its own call, so the driver's later skip is dropped and the updater sees a single choice.
TEST_F(UpdateFrameworkEngineTest, AnOfferIsAnsweredOnceWhenTheControllerAndTheDriverBothAnswer)
{
    auto &c = start();
    offer();
    c.install();
    driver->reply(UserChoice::skip);
    EXPECT_EQ(framework.replies, std::vector<UserChoice>{UserChoice::install});
}

// --- ready to install ---

TEST_F(UpdateFrameworkEngineTest, TheReadyPromptArmsInstallAndCancel)
{
    // `answer` acts through either the controller or the driver, so the same expectations cover
    // both ways of answering the prompt.
    struct Case
    {
        const char *name;
        std::function<void(UpdateController &, RecordingDriver &)> answer;
        UserChoice reply;
        Phase phase;
    };
    // Cancelling in the controller skips the update, while the driver's "later" only dismisses it.
    // Both end in `idle`, so the reply is what separates them. Both ways of installing must lead
    // to the same reply and phase.
    const std::vector<Case> cases{
        {"the controller cancels: skip", [](UpdateController &c, RecordingDriver &) { c.cancel(); },
         UserChoice::skip, Phase::idle},
        {"the driver's later: dismiss", [](UpdateController &, RecordingDriver &d) { d.reply(UserChoice::dismiss); },
         UserChoice::dismiss, Phase::idle},
        {"the driver's install", [](UpdateController &, RecordingDriver &d) { d.reply(UserChoice::install); },
         UserChoice::install, Phase::installing},
        {"the controller's install", [](UpdateController &c, RecordingDriver &) { c.install(); },
         UserChoice::install, Phase::installing},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        auto &c = start();
        c.prepareInstallation = [](std::function<void(bool)> done) { done(true); };
        ready();
        EXPECT_EQ(c.phase(), Phase::ready);
        EXPECT_EQ(c.message(), QStringLiteral("Ready to install. Quillmote will restart."));
        EXPECT_EQ(c.progress(), std::nullopt);
        EXPECT_EQ(driver->count(QStringLiteral("readyToInstall")), 1);

        test.answer(c, *driver);
        // Installing from the ready prompt asks `prepareInstallation` first, so its reply may come
        // after the call has returned.
        settleUntil([this] { return !framework.replies.empty(); });
        EXPECT_EQ(framework.replies, std::vector<UserChoice>{test.reply});
        EXPECT_EQ(c.phase(), test.phase);
        EXPECT_TRUE(alerts.empty());
    }
}

// A refusal must not use up the updater's reply: the user is told, the prompt returns, and the
// same reply is still open for a later choice.
TEST_F(UpdateFrameworkEngineTest, ABlockedInstallationAlertsThenPromptsAgain)
{
    auto &c = start();
    c.prepareInstallation = [](std::function<void(bool)> done) { done(false); };
    ready();
    // Holds the state seen while the alert is open. The second prompt replaces the blocked message
    // afterwards, so it could not be checked once the alert has closed.
    std::optional<std::pair<Phase, QString>> duringAlert;
    whileAlertShows = [&] { duringAlert = std::pair(c.phase(), c.message()); };

    driver->reply(UserChoice::install);
    // The first prompt came from `ready()`, so a count of 2 means that the alert is over and the
    // engine has asked again.
    ASSERT_TRUE(settleUntil([this] { return driver->count(QStringLiteral("readyToInstall")) == 2; }));
    // Stops the test here if there is no alert, because the lines below read the first element.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Unable to restart Quillmote"));
    EXPECT_EQ(alerts[0].informativeText, QString::fromUtf8(updates::blockedMessage));
    EXPECT_EQ(alerts[0].button, QStringLiteral("OK"));
    EXPECT_EQ(duringAlert, std::pair(Phase::ready, QString::fromUtf8(updates::blockedMessage)));

    EXPECT_EQ(c.phase(), Phase::ready);
    EXPECT_EQ(c.message(), QStringLiteral("Ready to install. Quillmote will restart."));
    EXPECT_TRUE(c.installAction);
    EXPECT_TRUE(c.cancelAction);
    EXPECT_TRUE(framework.replies.empty()) << "the pending reply waits for the next choice";

    // The same pending reply answers the second prompt.
    c.prepareInstallation = [](std::function<void(bool)> done) { done(true); };
    driver->reply(UserChoice::install);
    ASSERT_TRUE(settleUntil([&] { return c.phase() == Phase::installing; }));
    EXPECT_EQ(framework.replies, std::vector<UserChoice>{UserChoice::install});
    // Still the one alert from the refusal; an allowed installation adds none.
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(UpdateFrameworkEngineTest, ABlockedInstallationShowsNothingOnceTheEngineIsGone)
{
    auto &c = makeController(false);
    auto engine = makeEngine(c);
    // Keeps the hook's callback unanswered, so the test can choose the moment of the refusal:
    // after the engine has been destroyed.
    std::function<void(bool)> pending;
    c.prepareInstallation = [&](std::function<void(bool)> done) { pending = std::move(done); };
    // The installing stage puts the controller straight into `ready`, where choosing install goes
    // through the hook.
    shown().showUpdateFound(feedItem(QStringLiteral("240"), QStringLiteral("2.4")),
                            {updater::UpdateStage::installing, false}, framework.reply());
    driver->reply(UserChoice::install);
    // Must succeed before going on, since calling an empty `std::function` throws.
    ASSERT_TRUE(settleUntil([&] { return bool(pending); }));
    // The callback outlives the engine from here on. Calling it must neither touch the destroyed
    // engine nor raise an alert, and the controller stays as it was.
    engine.reset();
    pending(false);
    settle();
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(framework.replies.empty());
    EXPECT_EQ(c.phase(), Phase::ready);
}

TEST_F(UpdateFrameworkEngineTest, InstallingArmsTheRetryUnlessTheApplicationWasTerminated)
{
    auto &c = start();
    c.prepareInstallation = [](std::function<void(bool)> done) { done(true); };
    ready();
    driver->reply(UserChoice::install);
    ASSERT_TRUE(settleUntil([&] { return c.phase() == Phase::installing; }));

    // True says that the application was already terminated, so there is nothing to retry and
    // install stays unarmed. The same call with false, below, arms install as the retry.
    shown().showInstalling(true, framework.retry());
    EXPECT_EQ(c.message(), QString::fromUtf8(updates::installingMessage));
    EXPECT_FALSE(c.installAction);

    shown().showInstalling(false, framework.retry());
    EXPECT_EQ(c.phase(), Phase::installing);
    ASSERT_TRUE(c.installAction);
    driver->retry(); // through the controller's install()
    // The retry passes through the controller and may arrive later, so it is waited for and not
    // read at once.
    ASSERT_TRUE(settleUntil([this] { return framework.retries == 1; }));
    EXPECT_EQ(c.phase(), Phase::installing);

    shown().showInstalledAndRelaunched(true, framework.acknowledgement());
    EXPECT_EQ(c.phase(), Phase::current);
    EXPECT_EQ(c.message(), QStringLiteral("Update installed."));
    EXPECT_EQ(driver->calls.last(), QStringLiteral("installed relaunched=1"));
    // The driver holds the updater's acknowledgement and passes it on when the user has seen the
    // result.
    driver->acknowledgement();
    EXPECT_EQ(framework.acknowledgements, 1);
}

// --- cancellation ---

TEST_F(UpdateFrameworkEngineTest, TheDriversCancelGoesThroughTheControllerAndReachesTheUpdaterOnce)
{
    // A check and a download hand over their cancellation by different calls, but both must follow
    // the same rules.
    for (const bool downloading : {false, true}) {
        SCOPED_TRACE(downloading ? "download" : "check");
        framework.cancellations = 0;
        auto &c = start();
        if (downloading) {
            offer();
            driver->reply(UserChoice::install);
            shown().showDownloadInitiated(framework.cancellation());
        } else {
            c.check();
            shown().showUserInitiatedCheck(framework.cancellation());
            EXPECT_EQ(c.phase(), Phase::checking);
            EXPECT_EQ(c.message(), QStringLiteral("Checking for updates\u2026"));
        }
        ASSERT_TRUE(c.cancelAction);
        // Three cancels in a row, two from the driver and one from the controller. The first uses
        // up the cancellation, so the updater counts 1 and the later ones have no effect.
        driver->cancellation();
        driver->cancellation();
        c.cancel();
        EXPECT_EQ(framework.cancellations, 1);
        EXPECT_EQ(c.phase(), Phase::idle);
        EXPECT_EQ(c.message(), QString::fromUtf8(updates::canceledMessage));
    }
}

// --- errors and the end of a cycle ---

TEST_F(UpdateFrameworkEngineTest, NoUpdateFoundAndUpdaterErrors)
{
    auto &c = start();
    c.check();
    shown().showUserInitiatedCheck(framework.cancellation());
    // With this code in the updater's own domain the error is a good result: the phase becomes
    // `current` and its description is the message.
    shown().showNoUpdateFound(engineTestError(updater::noUpdateError, QStringLiteral("You\u2019re up to date.")),
                              framework.acknowledgement());
    EXPECT_EQ(c.phase(), Phase::current);
    EXPECT_EQ(c.message(), QStringLiteral("You\u2019re up to date."));
    EXPECT_FALSE(c.cancelAction);
    EXPECT_TRUE(c.lastChecked().has_value());
    EXPECT_EQ(driver->calls.last(), QStringLiteral("noUpdateFound You\u2019re up to date."));
    driver->acknowledgement();
    EXPECT_EQ(framework.acknowledgements, 1);

    // Any other error on the no-update path is an updater error.
    for (const auto &error : {engineTestError(updater::updaterFailure, QStringLiteral("The feed is not signed.")),
                              engineTestError(updater::noUpdateError, QStringLiteral("Elsewhere."),
                                              QStringLiteral("org.example"))}) {
        c.check();
        // The second error has the "no update" code but a foreign domain, so matching the code
        // alone would wrongly report the application as current. The driver, too, is told of an
        // updater error and not of a missing update.
        shown().showNoUpdateFound(error, framework.acknowledgement());
        EXPECT_EQ(c.phase(), Phase::failed);
        EXPECT_EQ(c.message(), error.description);
        EXPECT_EQ(driver->calls.last(), QStringLiteral("updaterError ") + error.description);
    }

    // Puts an install action in place, so the error below has one to remove.
    offer();
    shown().showUpdaterError(engineTestError(4, QStringLiteral("The download was cut short.")),
                             framework.acknowledgement());
    EXPECT_EQ(c.phase(), Phase::failed);
    EXPECT_EQ(c.message(), QStringLiteral("The download was cut short."));
    EXPECT_FALSE(c.installAction);
    EXPECT_EQ(driver->calls.last(), QStringLiteral("updaterError The download was cut short."));
}

TEST_F(UpdateFrameworkEngineTest, TheEndOfACycleIgnoresTheThreeCodesAndFailsOnOthers)
{
    const QString prompt = QString::fromUtf8(updates::checkPromptMessage);
    struct Case
    {
        std::optional<UpdaterError> error;
        Phase phase;
        QString message;
    };
    // No error, or one of three codes from the updater's domain, is an ordinary end: back to
    // `idle` with the usual prompt and without showing the description. The last two rows, another
    // code and an error from a foreign domain, fail with their own text.
    const std::vector<Case> cases{
        {std::nullopt, Phase::idle, prompt},
        {engineTestError(updater::noUpdateError, QStringLiteral("None.")), Phase::idle, prompt},
        {engineTestError(updater::installationCanceledError, QStringLiteral("Canceled.")), Phase::idle, prompt},
        {engineTestError(updater::installationAuthorizationLaterError, QStringLiteral("Later.")), Phase::idle, prompt},
        {engineTestError(updater::updaterFailure, QStringLiteral("The archive is damaged.")), Phase::failed,
         QStringLiteral("The archive is damaged.")},
        {engineTestError(4007, QStringLiteral("Not ours."), QStringLiteral("org.example")), Phase::failed,
         QStringLiteral("Not ours.")},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.message.toStdString());
        auto &c = start();
        // The open offer gives each row a phase to leave and an install action that must be gone
        // when the cycle ends.
        offer();
        updater->delegate.updateCycleFinished(updater::CheckKind::userInitiated, test.error);
        EXPECT_EQ(c.phase(), test.phase);
        EXPECT_EQ(c.message(), test.message);
        EXPECT_FALSE(c.installAction);
    }
}

TEST_F(UpdateFrameworkEngineTest, DismissingTheInstallationEndsTheCycle)
{
    auto &c = start();
    offer();
    driver->reply(UserChoice::install);
    shown().showDownloadInitiated(framework.cancellation());
    // Comes while a download can still be cancelled, so both the phase and the armed cancellation
    // have to be reset.
    shown().dismissInstallation();
    EXPECT_EQ(c.phase(), Phase::idle);
    EXPECT_FALSE(c.cancelAction);
    EXPECT_EQ(driver->calls.last(), QStringLiteral("dismissInstallation"));
}

TEST_F(UpdateFrameworkEngineTest, ReleaseNotesAreOnlyForwarded)
{
    auto &c = start();
    offer();
    // Taken before the notes arrive, because neither the notes nor their failure may change what
    // the controller says about the offer.
    const auto before = c.message();
    shown().showReleaseNotes(QStringLiteral("Faster grid."));
    shown().showReleaseNotesFailed(UpdaterError::failure(QStringLiteral("The notes could not be loaded.")));
    EXPECT_EQ(driver->calls.mid(driver->calls.size() - 2),
              (QStringList{"releaseNotes Faster grid.", "releaseNotesFailed The notes could not be loaded."}));
    EXPECT_EQ(c.message(), before);
    EXPECT_EQ(c.phase(), Phase::available);
}

// --- channels, presentation, permission, preferences ---

TEST_F(UpdateFrameworkEngineTest, TheBetaChannelIsAllowedOnlyWithPreReleasesOn)
{
    auto &c = start();
    EXPECT_TRUE(updater->delegate.allowedChannels().isEmpty());
    c.setBetaUpdates(true);
    EXPECT_EQ(updater->delegate.allowedChannels(), QSet<QString>{QStringLiteral("beta")});
    // Turning betas on starts a check. It is ended here before the setting changes again, and the
    // acknowledgement is empty because this test does not call it.
    shown().showNoUpdateFound(engineTestError(updater::noUpdateError, QStringLiteral("None.")), {});
    c.setBetaUpdates(false);
    EXPECT_TRUE(updater->delegate.allowedChannels().isEmpty());
}

// An update that arrives while presentation is forbidden is remembered and brought forward once
// when presentation is allowed. Showing or dismissing it forgets it.
TEST_F(UpdateFrameworkEngineTest, AScheduledUpdateHeldBackIsShownOnceWhenPresentationIsAllowed)
{
    auto &c = start();
    const auto item = feedItem(QStringLiteral("240"), QStringLiteral("2.4"));
    c.setPresentationAllowed(false);
    EXPECT_FALSE(driver->delegate->shouldHandleScheduledUpdate(item, true));
    driver->delegate->willHandleScheduledUpdate(false, item, {});
    EXPECT_EQ(driver->focusShown, 0);
    EXPECT_TRUE(engine().deferredScheduledUpdate());

    c.setPresentationAllowed(true);
    EXPECT_EQ(driver->focusShown, 1);
    // Allowing again, and then forbidding and allowing, must not bring the same update forward
    // twice, so the count stays at 1.
    c.setPresentationAllowed(true);
    c.setPresentationAllowed(false);
    c.setPresentationAllowed(true);
    EXPECT_EQ(driver->focusShown, 1);
    EXPECT_TRUE(driver->delegate->shouldHandleScheduledUpdate(item, false));
    EXPECT_FALSE(driver->delegate->shouldShowVersionHistory(item));

    // Not shown while allowed: brought forward at once.
    driver->delegate->willHandleScheduledUpdate(false, item, {});
    EXPECT_EQ(driver->focusShown, 2);
    EXPECT_FALSE(engine().deferredScheduledUpdate());

    // Dismissed before presentation was allowed: nothing left to show.
    c.setPresentationAllowed(false);
    driver->delegate->willHandleScheduledUpdate(false, item, {});
    // Dismissing forgets the remembered update, so allowing presentation below leaves the count at
    // 2.
    shown().dismissInstallation();
    c.setPresentationAllowed(true);
    EXPECT_EQ(driver->focusShown, 2);
}

TEST_F(UpdateFrameworkEngineTest, ThePermissionRequestIsAnsweredThroughTheController)
{
    struct Case
    {
        bool checks;
        bool downloads;
        // Differs from `downloads` in the last row only: automatic downloads without automatic
        // checks are answered as off.
        bool answeredDownloads;
    };
    for (const auto &test : std::vector<Case>{{true, true, true}, {true, false, false}, {false, true, false}}) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(test.checks).arg(test.downloads).toStdString());
        framework.permissions.clear();
        auto &c = start();
        // Three requests come in before an answer. The first and third record into the same list
        // and the second counts in `earlier`, so one entry with `earlier` at 0 means that a single
        // request was answered.
        shown().showPermissionRequest([this](updater::PermissionResponse r) { framework.permissions.push_back(r); });
        int earlier = 0;
        shown().showPermissionRequest([&](updater::PermissionResponse) { ++earlier; });
        shown().showPermissionRequest([this](updater::PermissionResponse r) { framework.permissions.push_back(r); });
        EXPECT_TRUE(c.permissionPending());
        // The question is put through the controller's pending flag, so the driver must not show
        // one of its own.
        EXPECT_EQ(driver->count(QStringLiteral("permission")), 0);

        // The preferences come first because the answer carries them: false and true here give an
        // answer of false and false.
        c.applyAutomaticPreferences(test.checks, test.downloads);
        c.resolvePermission();
        ASSERT_EQ(framework.permissions.size(), 1u);
        EXPECT_EQ(framework.permissions[0].automaticChecks, test.checks);
        EXPECT_EQ(framework.permissions[0].automaticDownloads, test.answeredDownloads);
        EXPECT_FALSE(framework.permissions[0].sendSystemProfile);
        EXPECT_EQ(earlier, 0);
    }
}

TEST_F(UpdateFrameworkEngineTest, AutomaticDownloadsTurnedOnFromOutsideTurnsBothOnAndAnswersThePermission)
{
    auto &c = start();
    // Checks have to be off at first, or finding them on later would prove nothing about downloads
    // turning them on.
    ASSERT_FALSE(c.automaticChecks());
    shown().showPermissionRequest([this](updater::PermissionResponse r) { framework.permissions.push_back(r); });

    // The change is made on another thread to show that the engine accepts such reports. Joining
    // first keeps the test from reading while that thread writes, and the controller catches up in
    // the wait that follows.
    std::thread elsewhere([this] { updater->storeDownloads(true); });
    elsewhere.join();
    ASSERT_TRUE(settleUntil([&] { return c.automaticDownloads(); }));
    EXPECT_TRUE(c.automaticChecks());
    EXPECT_TRUE(storedFlag(updates::automaticChecksKey));
    EXPECT_TRUE(storedFlag(updates::automaticDownloadsKey));
    // Turning checks on is also passed back to the updater, so the controller, the stored settings
    // and the updater agree.
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
    EXPECT_FALSE(c.permissionPending());
    ASSERT_EQ(framework.permissions.size(), 1u);
    EXPECT_TRUE(framework.permissions[0].automaticChecks);
    EXPECT_TRUE(framework.permissions[0].automaticDownloads);

    // Off from outside: checks stay on.
    updater->storeDownloads(false);
    // The link runs one way: downloads need checks, but turning downloads off leaves checks on.
    ASSERT_TRUE(settleUntil([&] { return !c.automaticDownloads(); }));
    EXPECT_TRUE(c.automaticChecks());
}

TEST_F(UpdateFrameworkEngineTest, StaleAndOwnDownloadPreferenceReportsChangeNothing)
{
    auto &c = start();
    // Reported on, but off again by the time the report is handled.
    updater->reportStale(true);
    settle();
    EXPECT_FALSE(c.automaticDownloads());
    // An outdated report must not count as the user's answer to the permission question either.
    EXPECT_FALSE(storedFlag(updates::permissionAnsweredKey));

    // The controller's own change comes back as a report equal to its value.
    c.applyAutomaticPreferences(true, false);
    framework.calls.clear();
    c.setAutomaticDownloads(true);
    // A copy taken before the report of this change is handled. If the list grew while settling,
    // the engine would be pushing its own change back to the updater.
    const auto pushed = framework.calls;
    settle();
    EXPECT_EQ(framework.calls, pushed);
    EXPECT_TRUE(c.automaticDownloads());
}

// --- without a controller ---

TEST_F(UpdateFrameworkEngineTest, WithTheControllerGoneTheUpdaterStillGetsItsAnswers)
{
    auto &c = makeController(false);
    auto engine = makeEngine(c);
    // An offer made while the controller existed, answered after it went.
    shown().showUpdateFound(feedItem(QStringLiteral("240"), QStringLiteral("2.4")), {}, framework.reply());
    // Copied because the driver's stored reply is replaced by later offers, and this one is called
    // after the controller has gone.
    auto earlierOffer = driver->reply;
    controller.reset();

    // Install was chosen, but without a controller nothing can carry it out, so the updater is
    // told `dismiss` and is not left waiting.
    earlierOffer(UserChoice::install);
    EXPECT_EQ(framework.replies, std::vector<UserChoice>{UserChoice::dismiss});

    framework.replies.clear();
    // A new offer is dismissed at once and not shown to the driver, since no answer could be acted
    // on.
    shown().showUpdateFound(feedItem(QStringLiteral("241"), QStringLiteral("2.4.1")), {}, framework.reply());
    EXPECT_EQ(framework.replies, std::vector<UserChoice>{UserChoice::dismiss});
    EXPECT_EQ(driver->count(QStringLiteral("updateFound 2.4.1")), 0);

    shown().showPermissionRequest([this](updater::PermissionResponse r) { framework.permissions.push_back(r); });
    // Answered within the call, with everything off, because nobody is left to ask.
    ASSERT_EQ(framework.permissions.size(), 1u);
    EXPECT_FALSE(framework.permissions[0].automaticChecks);
    EXPECT_FALSE(framework.permissions[0].automaticDownloads);
    EXPECT_FALSE(framework.permissions[0].sendSystemProfile);

    EXPECT_TRUE(updater->delegate.allowedChannels().isEmpty());
    EXPECT_FALSE(driver->delegate->shouldHandleScheduledUpdate(feedItem(QStringLiteral("240"), {}), true));

    // Everything else is only forwarded; a cancel reaches the updater directly.
    shown().showDownloadInitiated(framework.cancellation());
    shown().showExpectedContentLength(100);
    shown().showDataReceived(50);
    shown().showReadyToInstall(framework.reply());
    updater->delegate.updateCycleFinished(updater::CheckKind::scheduled, UpdaterError::failure(QStringLiteral("x")));
    // The last four calls end with the ready prompt, so the error that ended the cycle was not
    // passed to the driver.
    EXPECT_EQ(driver->calls.mid(driver->calls.size() - 4),
              (QStringList{"downloadInitiated", "expected 100", "received 50", "readyToInstall"}));
    driver->reply(UserChoice::install);
    // One dismissal comes from the offer above and one from the ready prompt, where install was
    // turned into `dismiss` again.
    EXPECT_EQ(framework.replies, (std::vector<UserChoice>{UserChoice::dismiss, UserChoice::dismiss}));
}

TEST_F(UpdateFrameworkEngineTest, WithTheControllerGoneTheDriversCancelAndRetryReachTheUpdater)
{
    auto &c = makeController(false);
    auto engine = makeEngine(c);
    // Both handlers are created while the controller exists, when they would normally go through
    // it. After it is destroyed they have to fall back to the updater itself.
    shown().showUserInitiatedCheck(framework.cancellation());
    auto cancelCheck = driver->cancellation;
    shown().showInstalling(false, framework.retry());
    controller.reset();
    cancelCheck();
    // The limit of one cancellation holds without the controller too: two calls, but a count of 1.
    cancelCheck();
    driver->retry();
    EXPECT_EQ(framework.cancellations, 1);
    EXPECT_EQ(framework.retries, 1);
}

} // namespace
} // namespace enginetest
