// What the Updates page shows for each state of the controller: the rows and
// the check button per phase, the status section, the release list with its
// status lines and the placeholders.

#include "app/updates/UpdatesPageState.h"
#include "app/updates/tests/HeldHistoryStore.h"
#include "app/updates/tests/UpdateControllerTesting.h"

#include <gtest/gtest.h>

using namespace updatestest;
using updates::UpdatesPageState;

namespace {

// Three parts on purpose: the same system written "15.4" orders before it, while "15.10" orders
// after it.
const QString runningSystem = QStringLiteral("15.4.0");

TEST(UpdatesPageVersionOrder, ComparesRunsOfDigitsAsNumbers)
{
    struct Case
    {
        const char *version;
        const char *other;
        bool after;
    };
    const Case cases[] = {
        {"15.10", "15.4.0", true},     // 10 is after 4, whatever follows
        {"15.4", "15.4.0", false},     // a string that ends first orders first
        {"15.4.0", "15.4", true},
        {"15.4.0", "15.4.0", false},
        {"100.0.0", "99.9.9", true},   // more digits, larger number
        {"9.0.0", "10.0.0", false},
        {"015.4.1", "15.4.0", true},   // leading zeros do not count
        {"15.04", "15.4", false},
        {"15.4.0b", "15.4.0a", true},
        {"", "15.4.0", false},
    };
    // The answer is strict, so equal versions give false. "15.04" against "15.4" is such a case:
    // the zero in front is dropped and 4 equals 4. "015.4.1" is after "15.4.0" because 15 and 4
    // tie and 1 beats 0.
    for (const Case &c : cases) {
        EXPECT_EQ(updates::systemVersionOrdersAfter(QString::fromUtf8(c.version), QString::fromUtf8(c.other)), c.after)
            << c.version << " vs " << c.other;
    }
}

// Gives every page test a history store that holds a refresh open until the test answers it, so
// the loading state can be looked at. The constructor sets the store before a test can call
// make(), and the tests read the page only through state().
struct PageState : ControllerFixture, testing::Test
{
    std::shared_ptr<HeldHistoryStore> store = std::make_shared<HeldHistoryStore>();

    PageState() { historyStore = store; }
    ~PageState() override
    {
        // Refreshes still waiting end before the controller and store go.
        store->close();
        // The destructor body runs before the members and the base fixture are destroyed, so the
        // store and the controller still exist while this waits.
        settleUntil([this] { return store->running == 0; });
    }

    // Each call works the page out again from the controller, and the result does not follow later
    // changes, so a test must call it again after acting. The fixed locale keeps dates such as
    // "Mar 4, 2026" the same on every machine.
    UpdatesPageState state() const
    {
        return UpdatesPageState::of(*controller, runningSystem, QLocale(QLocale::English, QLocale::UnitedStates));
    }
};

TEST_F(PageState, RowsCheckTitleAndStatusFollowThePhase)
{
    struct Case
    {
        Phase phase;
        const char *title;
        bool channel; // the beta row may change
        bool status;  // the controller's message shows under the rows
    };
    // From checking to installing the button reads "Show Update" and the beta row is locked. Idle,
    // current and failed allow both a new check and a change of channel. The status section
    // appears just for the two phases that have something to explain, unconfigured and failed.
    const Case cases[] = {
        {Phase::unconfigured, "Check Now", false, true},
        {Phase::idle, "Check Now", true, false},
        {Phase::checking, "Show Update", false, false},
        {Phase::available, "Show Update", false, false},
        {Phase::downloading, "Show Update", false, false},
        {Phase::extracting, "Show Update", false, false},
        {Phase::ready, "Show Update", false, false},
        {Phase::preparing, "Show Update", false, false},
        {Phase::installing, "Show Update", false, false},
        {Phase::current, "Check Now", true, false},
        {Phase::failed, "Check Now", true, true},
    };
    for (const Case &c : cases) {
        // Adds the phase number to any failure below, since the same lines run for each case.
        SCOPED_TRACE(testing::Message() << "phase " << int(c.phase));
        const bool configured = c.phase != Phase::unconfigured;
        // Each case starts from a fresh make(), so a phase is not reached from the one before it.
        // Only the unconfigured case is made without a configuration.
        make(configured);
        // The downloads row is locked while automatic checks are off. Turning checks on here
        // leaves the configuration as the one thing that decides whether that row is enabled.
        controller->applyAutomaticPreferences(true, false);
        reach(c.phase);
        // Stops the test if the phase was not reached, as the expectations below would then
        // describe another phase.
        ASSERT_EQ(controller->phase(), c.phase);
        const UpdatesPageState s = state();
        EXPECT_EQ(s.checkTitle, QString::fromUtf8(c.title));
        EXPECT_EQ(s.beta.enabled, c.channel);
        // Checking and the automatic switches only need a configuration.
        EXPECT_EQ(s.checkEnabled, configured);
        EXPECT_EQ(s.automaticChecks.enabled, configured);
        EXPECT_EQ(s.automaticDownloads.enabled, configured);
        EXPECT_EQ(s.details.status.has_value(), c.status);
        if (c.status) {
            EXPECT_EQ(*s.details.status, controller->message());
        }
        // Cleared after each case so that nothing left pending by one phase carries over into the
        // next.
        pendingPreparation = nullptr;
    }
}

TEST_F(PageState, WithoutAConfigurationEveryRowIsOffAndTheStatusSaysWhy)
{
    // Both preferences are stored as on before make(), so the disabled rows below come from the
    // missing configuration and not from checks being off.
    defaults->setValue(QString::fromUtf8(updates::automaticChecksKey), true);
    defaults->setValue(QString::fromUtf8(updates::automaticDownloadsKey), true);
    make(false);
    const UpdatesPageState s = state();
    for (const UpdatesPageState::Toggle &toggle : {s.beta, s.automaticChecks, s.automaticDownloads}) {
        EXPECT_FALSE(toggle.enabled);
    }
    EXPECT_FALSE(s.checkEnabled);
    EXPECT_EQ(s.checkTitle, QStringLiteral("Check Now"));
    // An empty optional never equals a string, so this also proves that a status is present.
    EXPECT_EQ(s.details.status, QString::fromUtf8(updates::notConfiguredMessage));
}

TEST_F(PageState, DownloadsFollowAutomaticChecks)
{
    make();
    controller->applyAutomaticPreferences(true, true);
    // The pair reads as on, then enabled. {false, true} is a switch that is off but can be used,
    // {false, false} one that is off and locked.
    EXPECT_EQ(state().automaticDownloads, (UpdatesPageState::Toggle{true, true}));
    // Checks off takes downloads with them and locks the row.
    controller->applyAutomaticPreferences(false, false);
    EXPECT_EQ(state().automaticChecks, (UpdatesPageState::Toggle{false, true}));
    EXPECT_EQ(state().automaticDownloads, (UpdatesPageState::Toggle{false, false}));
    // Checks on again leave downloads off until they are turned on.
    controller->applyAutomaticPreferences(true, controller->automaticDownloads());
    EXPECT_EQ(state().automaticDownloads, (UpdatesPageState::Toggle{false, true}));
}

TEST_F(PageState, InstalledSummaryEndsWithTheLastCheckWhenThereIsOne)
{
    make();
    EXPECT_EQ(state().installedSummary, QStringLiteral("Installed: 2.3 (230)"));
    // The time is built as local time and stored as UTC. The page turns it back into local time,
    // so 9:41 is expected in whatever zone the test runs.
    defaults->setValue(QString::fromUtf8(updates::lastCheckedKey),
                       QDateTime(QDate(2026, 3, 4), QTime(9, 41)).toUTC().toString(Qt::ISODateWithMs));
    // Made again so that the new controller starts with the stored time.
    make();
    const QString summary = state().installedSummary;
    // Only the start and the final full stop are compared, which leaves out how the locale writes
    // the part between, such as the space before AM.
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Installed: 2.3 (230) \u00b7 Last checked Mar 4, 2026, 9:41")))
        << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(u'.')) << summary.toStdString();
}

TEST_F(PageState, StatusLineTakesTheFirstThatApplies)
{
    struct Case
    {
        qint64 build;
        const char *minimumSystem;
        std::optional<qint64> offered;
        std::optional<QString> line;
    };
    const QString requires16 = QStringLiteral("Requires system version 16.0 or later.");
    const QString replaces = QStringLiteral("Replaces the running app and relaunches.");
    // Build 230 is installed in each case. The first row meets all three conditions, and the
    // installed line wins. For 240 with "16.0" the system requirement wins over the offer. The
    // last two rows could run here but are not the offered build, so they get no line at all
    // rather than an empty one.
    const Case cases[] = {
        // The installed release, even when the running system is too old for it.
        {230, "16.0", 230, QStringLiteral("Installed version")},
        {240, "16.0", 240, requires16},
        {240, "15.4", 240, replaces},   // 15.4 is not after 15.4.0
        {240, "15.10", 240, QStringLiteral("Requires system version 15.10 or later.")},
        {240, "15.4.0", std::nullopt, std::nullopt},
        {250, "12", 240, std::nullopt},
    };
    for (const Case &c : cases) {
        const updates::UpdateRelease r = release("x", c.build, "stable", c.minimumSystem);
        // The unknown system "0.0.0" checked after this loop needs its own rule: by plain ordering
        // 16.0 is after 0.0.0, and the release would be reported as needing a newer system.
        EXPECT_EQ(updates::releaseStatusLine(r, 230, c.offered, runningSystem), c.line)
            << c.build << " " << c.minimumSystem;
    }
    // A system whose version is unknown is not told that it is too old.
    EXPECT_EQ(updates::releaseStatusLine(release("x", 240, "stable", "16.0"), 230, 240, QStringLiteral("0.0.0")),
              replaces);
}

TEST_F(PageState, PlaceholderWhileThereIsNothingToList)
{
    make();
    EXPECT_EQ(state().details.placeholder, QStringLiteral("Published release notes will appear here."));
    // The refresh stays open until store->answer() below, which is what makes the loading text and
    // the disabled retry visible.
    controller->refreshHistory();
    EXPECT_EQ(state().details.placeholder, QStringLiteral("Loading release notes\u2026"));
    EXPECT_FALSE(state().details.retryEnabled);
    // Only a beta published while beta is off: still nothing to list.
    updates::ReleaseHistory history;
    history.releases = {release("3.0b1", 300, "beta")};
    store->answer(history);
    // The answer reaches the controller later, not inside answer(). Without the wait the page
    // could still show the loading text.
    ASSERT_TRUE(settleUntil([this] { return !controller->refreshingHistory(); }));
    EXPECT_TRUE(state().details.releases.empty());
    EXPECT_EQ(state().details.placeholder, QStringLiteral("Published release notes will appear here."));
}

TEST_F(PageState, ReleasesFollowTheChannelWithTheirNotes)
{
    updates::ReleaseHistory history;
    // The input is out of order on purpose: builds 230, 300, 240 must be listed with the highest
    // build first. The three inner lists become the groups New, Improvements and Fixes, and an
    // empty list gives no group.
    history.releases = {
        release("2.3", 230, "stable", "12.0.0", {{QStringLiteral("Folders")}, {}, {QStringLiteral("A crash")}}),
        release("3.0b1", 300, "beta"),
        release("2.4", 240, "stable", "12.0.0", {{}, {QStringLiteral("Faster grid")}, {}}),
    };
    // Put in place before make(), so the page has releases without a refresh.
    store->cached = history;
    make();
    UpdatesPageState s = state();
    // Guards the indexing below. The beta build 300 is left out while beta updates are off.
    ASSERT_EQ(s.details.releases.size(), 2u);
    EXPECT_EQ(s.details.releases[0].title, QStringLiteral("2.4 (240)"));
    EXPECT_EQ(s.details.releases[0].date, QStringLiteral("Mar 4, 2026"));
    EXPECT_EQ(s.details.releases[0].notes,
              (std::vector<updates::UpdatesNotesGroup>{
                  {QStringLiteral("Improvements"), {QStringLiteral("Faster grid")}}}));
    EXPECT_EQ(s.details.releases[1].title, QStringLiteral("2.3 (230)"));
    EXPECT_EQ(s.details.releases[1].statusLine, QStringLiteral("Installed version"));
    EXPECT_EQ(s.details.releases[1].notes,
              (std::vector<updates::UpdatesNotesGroup>{{QStringLiteral("New"), {QStringLiteral("Folders")}},
                                                      {QStringLiteral("Fixes"), {QStringLiteral("A crash")}}}));
    EXPECT_FALSE(s.details.placeholder);

    controller->setBetaUpdates(true);
    s = state();
    ASSERT_EQ(s.details.releases.size(), 3u);
    EXPECT_EQ(s.details.releases[0].title, QStringLiteral("3.0b1 (300) \u00b7 Beta"));
    EXPECT_TRUE(s.details.releases[0].notes.empty());
}

TEST_F(PageState, ReviewButtonOnlyForAnOfferWaitingToBeInstalledFromHere)
{
    updates::ReleaseHistory history;
    history.releases = {release("24", 24), release("2.3", 230)};
    store->cached = history;
    const auto offered = [this] {
        // The loop's reference to a member of the temporary state keeps the whole state alive
        // until the loop ends. The entry is returned by copy because the state is gone afterwards.
        for (const updates::UpdatesReleaseEntry &entry : state().details.releases)
            if (entry.build == 24)
                return entry;
        return updates::UpdatesReleaseEntry{};
    };
    make();
    reach(Phase::available); // offers build 24
    EXPECT_TRUE(offered().reviewButton);
    EXPECT_EQ(offered().statusLine, QStringLiteral("Replaces the running app and relaunches."));
    // Once the download starts, the offer no longer waits for a decision, so the button goes.
    engine->downloadStarted();
    EXPECT_FALSE(offered().reviewButton);

    make();
    reach(Phase::checking);
    // This offer is passed false and a page address. The release keeps its status line but gets no
    // review button.
    engine->updateFound(QStringLiteral("24"), false, QUrl(QStringLiteral("https://quillmote.test/24")));
    EXPECT_FALSE(offered().reviewButton);
    EXPECT_EQ(offered().statusLine, QStringLiteral("Replaces the running app and relaunches."));
}

} // namespace
