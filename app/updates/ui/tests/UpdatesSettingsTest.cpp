// The Updates page over a controller driven by the scripted framework: the
// rows follow the phase as it changes, every control reaches the controller,
// the sections under the rows come and go, and a settings search lands on
// each of the four rows.

#include "app/preferences/Preferences.h"
#include "app/settings/SettingsSearch.h"
#include "app/settings/ui/SettingsReveal.h"
#include "app/settings/ui/SettingsView.h"
#include "app/updates/tests/HeldHistoryStore.h"
#include "app/updates/tests/UpdateControllerTesting.h"
#include "app/updates/ui/UpdatesSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using settings::ui::SettingsToggle;
using updates::ui::UpdatesSettings;
using namespace updatestest;

// Puts a real settings page on a controller whose engine and history store are played by the test.
// A test calls show(), acts on the page, the controller or the engine, and then looks widgets up
// again by object name, since sections come and go.
class UpdatesPageTest : public ControllerFixture, public testing::Test
{
protected:
    // Holds each refresh open until a test answers it, so the loading state can be examined for as
    // long as needed.
    std::shared_ptr<HeldHistoryStore> store = std::make_shared<HeldHistoryStore>();
    std::unique_ptr<UpdatesSettings> page;

    // Needed for a test that calls make() without show(), which otherwise sets the store itself.
    UpdatesPageTest() { historyStore = store; }
    // The page uses the controller and goes first. The store is then closed and given time to end
    // its refreshes, so that none is still running while the fixture is taken apart.
    ~UpdatesPageTest() override
    {
        page.reset();
        store->close();
        settleUntil([this] { return store->running == 0; });
    }

    UpdatesSettings &show(bool configured = true)
    {
        // The old page refers to the old controller, so it must be gone before make().
        page.reset();
        // As in the application: a history only with a configuration.
        historyStore = configured ? store : nullptr;
        make(configured);
        controller->start();
        UpdatesSettings::Options options;
        // Fixed system version and locale keep the expected texts independent of the machine:
        // 15.4.0 lies between the 12.0 and 16.0 that releases below require, and US English gives
        // dates such as "Mar 4, 2026".
        options.runningSystemVersion = QStringLiteral("15.4.0");
        options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        page = std::make_unique<UpdatesSettings>(*controller, options);
        page->resize(640, 900);
        page->show();
        QCoreApplication::processEvents();
        return *page;
    }

    // The widget of that name when it is on the page, shown.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        // Runs pending events first, so that a change the page has only posted is seen by the
        // lookup.
        QCoreApplication::processEvents();
        T *found = page->findChild<T *>(name);
        // A hidden widget counts as missing, so a null result means either not made or not shown.
        return found && found->isVisibleTo(page.get()) ? found : nullptr;
    }
    QString text(const QString &name) const
    {
        // A missing label gives an empty text, so a comparison fails instead of dereferencing
        // null.
        const auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    QPushButton *checkButton() const { return page->checkRow()->button(); }
    static void flip(SettingsToggle *row) { QTest::mouseClick(row->control(), Qt::LeftButton); }

    // Answers the refresh that showing the page started.
    void answerRefresh(HeldHistoryStore::Answer answer)
    {
        // Waits at both ends: the refresh has to be running before it can be answered, and the
        // controller has to have taken the answer before the page is examined.
        ASSERT_TRUE(settleUntil([this] { return store->running > 0; }));
        store->answer(std::move(answer));
        ASSERT_TRUE(settleUntil([this] { return !controller->refreshingHistory(); }));
    }
};

TEST_F(UpdatesPageTest, RowsAndCheckButtonFollowTheCycleAsItRuns)
{
    show();
    // Checks have to be on, because turning them off locks the downloads row, which every step
    // below expects to be enabled.
    controller->applyAutomaticPreferences(true, false);
    struct Step
    {
        std::function<void()> act;
        const char *title;
        // Whether the beta row can be changed, followed by whether the status section is shown.
        bool channel;
        bool status;
    };
    // The steps continue one another on the same page. The click starts a check, which locks the
    // channel; the offer and the install keep it locked; the failure frees it and shows a message;
    // and finding no update removes that message.
    const Step steps[] = {
        {[] {}, "Check Now", true, false},
        {[this] { QTest::mouseClick(checkButton(), Qt::LeftButton); }, "Show Update", false, false},
        {[this] { engine->updateFound(QStringLiteral("24")); }, "Show Update", false, false},
        {[this] { controller->install(); }, "Show Update", false, false},
        {[this] { controller->fail(QStringLiteral("The download could not be verified.")); }, "Check Now", true, true},
        {[this] { engine->noUpdateFound(); }, "Check Now", true, false},
    };
    for (const Step &step : steps) {
        step.act();
        SCOPED_TRACE(testing::Message() << "phase " << int(controller->phase()));
        EXPECT_EQ(checkButton()->text(), QString::fromUtf8(step.title));
        EXPECT_EQ(page->betaRow()->isEnabled(), step.channel);
        EXPECT_TRUE(page->checkRow()->isEnabled());
        EXPECT_TRUE(page->automaticChecksRow()->isEnabled());
        EXPECT_TRUE(page->automaticDownloadsRow()->isEnabled());
        EXPECT_EQ(find(QStringLiteral("updates.status")) != nullptr, step.status);
        if (step.status) {
            EXPECT_EQ(text(QStringLiteral("updates.status.message")),
                      QStringLiteral("The download could not be verified."));
        }
    }
    // "Show Update" while a cycle runs brings its window forward instead of checking again.
    QTest::mouseClick(checkButton(), Qt::LeftButton);
    // Once the check has been shown, a further click has a window to bring forward. The log is
    // cleared after this, so it holds only what that click causes.
    engine->userCheckShown();
    log.calls.clear();
    QTest::mouseClick(checkButton(), Qt::LeftButton);
    // Equality, not contains: a second check request in the log would fail here.
    EXPECT_EQ(log.calls, QStringList{QStringLiteral("bringToFront")});
}

TEST_F(UpdatesPageTest, UnconfiguredBuildDisablesEveryRowAndSaysWhy)
{
    show(false);
    for (QWidget *row : std::initializer_list<QWidget *>{page->betaRow(), page->checkRow(), page->automaticChecksRow(),
                                                         page->automaticDownloadsRow()}) {
        EXPECT_FALSE(row->isEnabled()) << row->objectName().toStdString();
    }
    EXPECT_EQ(checkButton()->text(), QStringLiteral("Check Now"));
    EXPECT_EQ(text(QStringLiteral("updates.status.message")), QString::fromUtf8(updates::notConfiguredMessage));
    EXPECT_EQ(page->installedSummary()->text(), QStringLiteral("Installed: 2.3 (230)"));
    EXPECT_EQ(text(QStringLiteral("updates.placeholder.text")),
              QStringLiteral("Published release notes will appear here."));
}

// Goes through the switches in one sequence, where each click starts from the state the one before
// left. Most effects are checked in the stored preferences too, not just on the row.
TEST_F(UpdatesPageTest, SwitchesChangeThePreferencesThroughTheController)
{
    show();
    controller->applyAutomaticPreferences(true, false);
    flip(page->automaticDownloadsRow());
    EXPECT_TRUE(controller->automaticDownloads());
    EXPECT_TRUE(storedFlag(updates::automaticDownloadsKey));
    // Checks off take downloads with them and lock the downloads row.
    flip(page->automaticChecksRow());
    EXPECT_FALSE(controller->automaticChecks());
    EXPECT_FALSE(storedFlag(updates::automaticDownloadsKey));
    EXPECT_FALSE(page->automaticDownloadsRow()->isOn());
    EXPECT_FALSE(page->automaticDownloadsRow()->isEnabled());
    // Checks on again leave downloads off.
    flip(page->automaticChecksRow());
    EXPECT_TRUE(controller->automaticChecks());
    EXPECT_FALSE(page->automaticDownloadsRow()->isOn());
    EXPECT_TRUE(page->automaticDownloadsRow()->isEnabled());
    // The automatic-checks switch also answers the framework's pending question.
    engine->permissionRequested();
    // Checks are on at this point, so the click turns them off. The reply carries both current
    // values, and as downloads were already off it is {false, false}.
    flip(page->automaticChecksRow());
    EXPECT_EQ(log.permissionReplies, (std::vector<std::pair<bool, bool>>{{false, false}}));

    // Beta restarts the cycle and checks; while that check runs the row is locked.
    log.calls.clear();
    // The preference is stored and the row keeps its new value even though the check it starts
    // locks the row at once.
    flip(page->betaRow());
    EXPECT_TRUE(storedFlag(updates::betaUpdatesKey));
    EXPECT_TRUE(log.calls.contains(QStringLiteral("restartCycle")));
    EXPECT_TRUE(log.calls.contains(QStringLiteral("requestCheck")));
    EXPECT_TRUE(page->betaRow()->isOn());
    EXPECT_FALSE(page->betaRow()->isEnabled());
}

TEST_F(UpdatesPageTest, ASwitchTheControllerRefusesShowsItsValueAgain)
{
    show();
    // A phase in which the controller does not accept a change of channel.
    reach(Phase::downloading);
    // Disabled rows do not take clicks; a programmatic toggle stands for one that slipped through.
    page->betaRow()->control()->setEnabled(true);
    // Both are needed: a control inside a disabled row stays disabled whatever its own setting.
    page->betaRow()->setEnabled(true);
    flip(page->betaRow());
    EXPECT_FALSE(controller->betaUpdates());
    // The click has already moved the switch itself, so the page has to set it back from the
    // controller. It also locks the row again, undoing the enabling above.
    EXPECT_FALSE(page->betaRow()->isOn());
    EXPECT_FALSE(page->betaRow()->isEnabled());
}

TEST_F(UpdatesPageTest, PlaceholderAndHistoryMessageFollowTheRefresh)
{
    show();
    // Showing the page started a refresh.
    ASSERT_TRUE(settleUntil([this] { return store->refreshes == 1; }));
    EXPECT_EQ(text(QStringLiteral("updates.placeholder.text")), QStringLiteral("Loading release notes\u2026"));
    // A text as the answer stands for a failed refresh, a ReleaseHistory for a successful one.
    answerRefresh(QStringLiteral("The release history could not be loaded."));
    EXPECT_EQ(text(QStringLiteral("updates.placeholder.text")),
              QStringLiteral("Published release notes will appear here."));
    EXPECT_EQ(text(QStringLiteral("updates.history.message")),
              QStringLiteral("The release history could not be loaded."));
    auto *retry = find<QPushButton>(QStringLiteral("updates.history.retry"));
    ASSERT_TRUE(retry);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([this] { return store->running == 1; }));
    // Looked up again, because the page may have rebuilt the section when the refresh started, and
    // the earlier pointer could then dangle.
    retry = find<QPushButton>(QStringLiteral("updates.history.retry"));
    ASSERT_TRUE(retry);
    // Disabled while a refresh is running, so that clicks cannot pile up further ones.
    EXPECT_FALSE(retry->isEnabled());
    updates::ReleaseHistory history;
    history.releases = {release("2.3", 230)};
    answerRefresh(history);
    // Success removes the failure message and the placeholder together, leaving the releases in
    // their place.
    EXPECT_FALSE(find(QStringLiteral("updates.history")));
    EXPECT_FALSE(find(QStringLiteral("updates.placeholder")));
    EXPECT_TRUE(find(QStringLiteral("updates.release.230")));
}

TEST_F(UpdatesPageTest, AFailedRefreshKeepsTheCachedReleasesUnderItsMessage)
{
    updates::ReleaseHistory history;
    history.releases = {release("2.3", 230), release("2.2", 220)};
    // Stored before show(), so the releases are there from the beginning and the refresh only
    // fails on top of them.
    store->cached = history;
    show();
    answerRefresh(QStringLiteral("The network connection was lost."));
    // The first sentence is added because there are saved releases to show; with an empty cache
    // the same kind of failure gives its message alone.
    EXPECT_EQ(text(QStringLiteral("updates.history.message")),
              QStringLiteral("Showing saved release notes. The network connection was lost."));
    EXPECT_TRUE(find(QStringLiteral("updates.release.230")));
    EXPECT_TRUE(find(QStringLiteral("updates.release.220")));
    EXPECT_FALSE(find(QStringLiteral("updates.placeholder")));
}

TEST_F(UpdatesPageTest, ReleasesFollowTheChannelAndTheOffer)
{
    updates::ReleaseHistory history;
    // Listed oldest first on purpose, the reverse of the order expected on the page. 2.3 requires
    // 16.0, above the 15.4.0 the page runs with, and 3.0b1 is on the beta channel.
    history.releases = {
        release("2.3", 230, "stable", "16.0"),
        release("2.4", 240, "stable", "12.0", {{}, {}, {QStringLiteral("Exports keep their names & dates")}}),
        release("3.0b1", 300, "beta"),
    };
    store->cached = history;
    show();
    // Collects header texts in page order, so one comparison checks which releases are shown and
    // how they are sorted. The prefix leaves out the page's other sections.
    const auto sectionTitles = [this] {
        QStringList titles;
        for (settings::ui::SettingsSection *section : page->sections())
            if (section->objectName().startsWith(QStringLiteral("updates.release.")))
                titles << section->header()->text();
        return titles;
    };
    // With beta off, 3.0b1 is left out.
    EXPECT_EQ(sectionTitles(), (QStringList{QStringLiteral("2.4 (240)"), QStringLiteral("2.3 (230)")}));
    // The installed release is marked so, whatever it requires.
    EXPECT_EQ(text(QStringLiteral("updates.release.230.status")), QStringLiteral("Installed version"));
    EXPECT_EQ(text(QStringLiteral("updates.release.240.date")), QStringLiteral("Mar 4, 2026"));
    // Notes are plain text.
    bool noteShown = false;
    // Matching the exact text shows that the ampersand arrives unescaped. The flag stays false if
    // the note is missing and also if its label has another text format.
    for (const QLabel *label : page->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Exports keep their names & dates"))
            noteShown = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(noteShown);

    // Turning beta on also starts a check, and the offer below is its result.
    flip(page->betaRow());
    EXPECT_EQ(sectionTitles(), (QStringList{QStringLiteral("3.0b1 (300) \u00b7 Beta"), QStringLiteral("2.4 (240)"),
                                            QStringLiteral("2.3 (230)")}));

    // The offer: its line, and "Review Update…" while it waits without an information page.
    engine->updateFound(QStringLiteral("240"));
    EXPECT_EQ(text(QStringLiteral("updates.release.240.status")),
              QStringLiteral("Replaces the running app and relaunches."));
    auto *review = find<QPushButton>(QStringLiteral("updates.review"));
    ASSERT_TRUE(review);
    // The button belongs to the section of the offered build, 240, not to the page as a whole.
    EXPECT_TRUE(find(QStringLiteral("updates.release.240"))->isAncestorOf(review));
    log.calls.clear();
    QTest::mouseClick(review, Qt::LeftButton);
    EXPECT_EQ(log.calls, QStringList{QStringLiteral("bringToFront")});
    // The same offer with an information page takes the button away again.
    engine->updateFound(QStringLiteral("240"), false, QUrl(QStringLiteral("https://quillmote.test/240")));
    EXPECT_FALSE(find(QStringLiteral("updates.review")));
}

// Opens the whole settings window and activates each search entry of the Updates page, collecting
// those whose highlight ends up on the row with the entry's id.
TEST_F(UpdatesPageTest, SearchLandsOnEachRow)
{
    make();
    // Settings go to a file in a temporary folder. The folder is declared first, so it outlives
    // the objects that use the file.
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults settingsDefaults(folder.filePath(QStringLiteral("settings.json")));
    preferences::Preferences preferences(settingsDefaults);
    // Chosen before the view is made, so the view opens on the Updates page, as the ASSERT below
    // requires.
    preferences.setSettingsPage(preferences::SettingsDestination::updates);
    settings::ui::SettingsContext context;
    context.preferences = &preferences;
    context.updatesPage = [this](settings::ui::SettingsContext &) -> QWidget * {
        return new UpdatesSettings(*controller);
    };
    settings::ui::SettingsView view(std::move(context));
    view.reveal().setTimings(2000, 20);
    view.show();
    ASSERT_TRUE(qobject_cast<UpdatesSettings *>(view.page()));
    QStringList landed;
    // Entries come from the real catalog, so the order of landed is the catalog's, and a row that
    // is not reached shows up as a gap.
    for (const settings::SettingsSearchEntry &entry : settings::SettingsSearch::catalogEntries()) {
        if (entry.page != preferences::SettingsDestination::updates)
            continue;
        view.navigation().activate(entry);
        // Waits up to 2000 ms for each entry. Comparing the id matters, since the highlight of the
        // entry before may still be there, and both the highlight and its target can be null in
        // between.
        const bool found = QTest::qWaitFor(
            [&] {
                auto *highlight = view.reveal().currentHighlight();
                return highlight && highlight->target() && highlight->target()->objectName() == entry.id;
            },
            2000);
        if (found)
            landed << entry.id;
    }
    EXPECT_EQ(landed, (QStringList{QStringLiteral("updates.beta"), QStringLiteral("updates.check"),
                                   QStringLiteral("updates.automatic"), QStringLiteral("updates.download")}));
}

} // namespace
