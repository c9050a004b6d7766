/*
 * Checks the shortcut list, its rows and their binding controls against the fixture's store. Tests
 * change the store directly or click a widget's button, then read texts, hidden flags and
 * accessible strings. They never ask a widget to refresh, so widgets have to follow the store by
 * themselves. Many of the widgets are never shown, which is why the checks use isHidden(), a
 * widget's own flag: isVisible() would be false for every child of a parent that is not on screen.
 */
#include "app/preferences/DesktopWording.h"
#include "app/shortcuts/ShortcutSearch.h"
#include "app/shortcuts/tests/StoreFixture.h"
#include "app/shortcuts/ui/ShortcutBindingControl.h"
#include "app/shortcuts/ui/ShortcutRecorder.h"
#include "app/shortcuts/ui/ShortcutSettingsList.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace shortcuts::testing {
namespace {

using preferences::ShortcutGroup;

// Search ----------------------------------------------------------------------

using SearchTest = StoreFixture;

// Finds a standard shortcut's keys by its title, because the list identifies those rows by their
// keys. A missing title is reported with ADD_FAILURE, since the ASSERT macros cannot be used in a
// function that returns a value.
QString keysOf(const char *title)
{
    for (const auto &reference : preferences::allShortcutReferences())
        if (reference.title == QLatin1String(title))
            return reference.keys;
    ADD_FAILURE() << "no standard row " << title;
    return {};
}

TEST_F(SearchTest, ListShowsWhatMatches)
{
    ShortcutSettingsGroups list(store(), {});
    // The keys of all standard shortcuts in their declared order. The comparison with
    // shownReferences() is by order as well as content.
    const auto allKeys = [] {
        QList<QString> keys;
        for (const auto &reference : preferences::allShortcutReferences())
            keys.append(reference.keys);
        return keys;
    }();
    // What the list should show for one search text. Groups, references and the placeholder are
    // checked for every case.
    struct Case
    {
        const char *name;
        QString search;
        QList<ShortcutGroup> groups;
        QList<ShortcutCommand> commands; // empty: not checked
        QList<QString> references;
        bool placeholder;
    };
    const QList<ShortcutGroup> allGroups(preferences::allShortcutGroups.begin(), preferences::allShortcutGroups.end());
    // The cases fix the matching rules: blank text filters nothing, and case and diacritics do not
    // count. Word order does, so "Find Frames" finds a row and "Frames Find" finds none.
    const Case cases[] = {
        {"empty", QString(), allGroups, {}, allKeys, false},
        {"spaces and newlines", QStringLiteral("  \n "), allGroups, {}, allKeys, false},
        {"zoom", QStringLiteral("zoom"), {ShortcutGroup::zoom},
         {ShortcutCommand::zoomIn, ShortcutCommand::zoomOut, ShortcutCommand::fit}, {}, false},
        {"ZOOM with a diacritic", QStringLiteral("Z\u00D6OM"), {ShortcutGroup::zoom}, {}, {}, false},
        {"copy in capitals", QStringLiteral("COPY"), {}, {}, {keysOf("Copy")}, false},
        {"window", QStringLiteral("window"), {}, {},
         {keysOf("Close Window"), keysOf("Minimize Window"), keysOf("Hide Quillmote")}, false},
        {"title words in order", QStringLiteral("Find Frames"), {ShortcutGroup::library}, {ShortcutCommand::find},
         {}, false},
        {"title words reversed", QStringLiteral("Frames Find"), {}, {}, {}, true},
        {"nothing", QStringLiteral(" no such  thing "), {}, {}, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same list serves all cases, so each search has to replace the previous result
        // completely, including the placeholder.
        list.setSearch(c.search);
        EXPECT_EQ(vec(list.shownGroups()), vec(c.groups));
        if (!c.commands.isEmpty()) {
            EXPECT_EQ(vec(list.shownCommands()), vec(c.commands));
        }
        EXPECT_EQ(list.shownReferences(), c.references);
        EXPECT_EQ(!list.placeholder()->isHidden(), c.placeholder);
        if (c.placeholder) {
            // The placeholder repeats the text as it was typed: " no such  thing " must appear
            // with its outer and double spaces.
            EXPECT_TRUE(list.placeholder()->text().contains(c.search));
        }
    }
}

TEST_F(SearchTest, LabelsAreSearchedAsShown)
{
    // The Ctrl prefix as the chord label prints it.
    const ShortcutChord ctrlF{3, cmd};
    // Cutting the character off the end of the label leaves the modifier prefix. The flag cmd is
    // the one printed as Ctrl.
    const QString prefix = ctrlF.label().chopped(ctrlF.character().size());
    for (const auto command : preferences::allShortcutCommands) {
        // Only labels that contain the prefix are tested; a command without it may still match
        // through its title, so nothing is claimed about the others.
        const bool holds = store().label(command).contains(prefix);
        if (holds) {
            EXPECT_TRUE(search::matches(command, store(), prefix)) << qPrintable(preferences::toString(command));
        }
    }
    // Unassigning a command drops its chord from the searched text; its title stays.
    const QString findLabel = store().label(ShortcutCommand::addFolder);
    // Without a match beforehand, the missing match after clear() would prove nothing.
    ASSERT_TRUE(search::matches(ShortcutCommand::addFolder, store(), findLabel));
    ASSERT_TRUE(store().clear(ShortcutCommand::addFolder));
    EXPECT_FALSE(search::matches(ShortcutCommand::addFolder, store(), findLabel));
    EXPECT_TRUE(search::matches(ShortcutCommand::addFolder, store(), QStringLiteral("add folder")));
}

TEST_F(SearchTest, DividersOnlyBetweenRows)
{
    ShortcutSettingsGroups list(store(), {});
    // In the full list the first row of each group has no divider and every later row has one.
    for (const auto group : preferences::allShortcutGroups) {
        const auto commands = preferences::commands(group);
        for (qsizetype i = 0; i < commands.size(); ++i)
            EXPECT_EQ(list.hasDividerAbove(commands[i]), i > 0) << qPrintable(preferences::toString(commands[i]));
    }
    // Dividers follow the rows shown, not the full list: Close Window is now the first match and
    // has none, Minimize Window comes second and has one.
    list.setSearch(QStringLiteral("window"));
    EXPECT_FALSE(list.hasDividerAbove(keysOf("Close Window")));
    EXPECT_TRUE(list.hasDividerAbove(keysOf("Minimize Window")));
    // zoomOut comes after zoomIn in its group and normally has a divider. As the first row left by
    // the search it loses it.
    list.setSearch(QStringLiteral("zoom out"));
    EXPECT_FALSE(list.hasDividerAbove(ShortcutCommand::zoomOut));
}

// Rows -------------------------------------------------------------------------

using RowTest = StoreFixture;

TEST_F(RowTest, CaptureHintGivesWayToTheFailureLine)
{
    // The third argument is the action that reveals another command, and the last one selects the
    // onboarding form of the row.
    ShortcutSettingRow capture(ShortcutCommand::capture, store(), [](ShortcutCommand) {}, false);
    ShortcutSettingRow find(ShortcutCommand::find, store(), [](ShortcutCommand) {}, false);
    EXPECT_TRUE(capture.captureHint()->isHidden());
    store().setRecording(ShortcutCommand::capture);
    EXPECT_FALSE(capture.captureHint()->isHidden());
    // The hint belongs to the capture command: recording capture must not bring it up on another
    // row that shares the store.
    EXPECT_TRUE(find.captureHint()->isHidden());
    // A chord without modifiers is refused for capture, so the failure line takes the place of the
    // hint.
    store().record(ShortcutChord{8, 0});
    EXPECT_TRUE(capture.captureHint()->isHidden());
    EXPECT_FALSE(capture.failureLine()->isHidden());
    EXPECT_EQ(capture.failureLine()->text(),
              preferences::desktopSentence(preferences::DesktopSentence::captureShortcutNeedsModifier));
    // The accessible name adds that nothing was changed, which the visible text leaves out.
    EXPECT_EQ(capture.failureLine()->accessibleName(),
              QStringLiteral("Shortcut not changed. ") + capture.failureLine()->text());
    // No other command holds the chord, so there is nothing to link to.
    EXPECT_TRUE(capture.conflictLink()->isHidden());
}

TEST_F(RowTest, CaptureNoteSaysWhyTheShortcutIsNotGlobal)
{
    ShortcutSettingRow capture(ShortcutCommand::capture, store(), [](ShortcutCommand) {}, false);
    ShortcutSettingRow onboarding(ShortcutCommand::capture, store(), {}, true);
    const QString global = QStringLiteral("Global \u00B7 Quillmote must be running.");
    // Asserted because the lines below dereference the note.
    ASSERT_TRUE(capture.note());
    EXPECT_EQ(capture.note()->text(), global);

    const QString cause = preferences::desktopSentence(preferences::DesktopSentence::captureShortcutNoGlobalShortcuts);
    // The store carries the reason as an optional text, and clearing it with nullopt further down
    // brings the usual note back on a row that already exists.
    store().setCaptureUnavailable(cause);
    EXPECT_EQ(capture.note()->text(), cause);
    EXPECT_FALSE(capture.note()->isHidden());
    // The onboarding row keeps its own note; its screen has a notice of its own.
    EXPECT_EQ(onboarding.note()->text(), QStringLiteral("Click to change shortcut"));
    // A row made while it lasts says so from the start.
    ShortcutSettingRow later(ShortcutCommand::capture, store(), [](ShortcutCommand) {}, false);
    EXPECT_EQ(later.note()->text(), cause);

    store().setCaptureUnavailable(std::nullopt);
    EXPECT_EQ(capture.note()->text(), global);
}

TEST_F(RowTest, ConflictLinkOnlyWithARevealAction)
{
    QList<ShortcutCommand> revealed;
    ShortcutSettingRow page(ShortcutCommand::info, store(), [&](ShortcutCommand c) { revealed.append(c); }, false);
    ShortcutSettingRow onboarding(ShortcutCommand::info, store(), {}, true);
    // Must be connected before the failing assign, or the announcement would be missed.
    QSignalSpy announced(&page, &ShortcutSettingRow::announced);
    // Chord 37 without modifiers belongs to favorite, so giving it to info fails and leaves a
    // conflict that names favorite.
    EXPECT_FALSE(store().assign(ShortcutChord{37, 0}, ShortcutCommand::info));
    EXPECT_EQ(page.conflictLink()->text(), QStringLiteral("Show Toggle Favorite"));
    EXPECT_FALSE(page.conflictLink()->isHidden());
    EXPECT_TRUE(onboarding.conflictLink()->isHidden());
    EXPECT_EQ(onboarding.note()->text(), QStringLiteral("Click to change shortcut"));
    page.conflictLink()->click();
    // The link leads to the command that holds the chord, favorite, and not to info, whose row
    // shows the failure.
    EXPECT_EQ(revealed, QList<ShortcutCommand>{ShortcutCommand::favorite});
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toString(), QStringLiteral("Already assigned to Toggle Favorite."));
    EXPECT_EQ(page.failureLine()->accessibleDescription(), QStringLiteral("Already assigned to Toggle Favorite."));
    // A cleared failure is not announced.
    store().clearFailure();
    EXPECT_EQ(announced.count(), 1);
    EXPECT_TRUE(page.failureLine()->isHidden());
}

TEST_F(RowTest, HiddenFailureNoticeAtTheEndOfTheList)
{
    QList<ShortcutCommand> revealed;
    ShortcutSettingsGroups list(store(), [&](ShortcutCommand c) { revealed.append(c); });
    // The search hides the info row, so the failure that follows has no visible row to appear in
    // and the list has to show it itself.
    list.setSearch(QStringLiteral("zoom"));
    EXPECT_FALSE(store().assign(ShortcutChord{37, 0}, ShortcutCommand::info));
    EXPECT_FALSE(list.hiddenFailure()->isHidden());
    EXPECT_EQ(list.hiddenFailure()->text(), QStringLiteral("Already assigned to Toggle Favorite."));
    // "Show " followed by the command's title, which itself starts with Show.
    EXPECT_EQ(list.hiddenFailureButton()->text(), QStringLiteral("Show Show/Hide Info"));
    list.hiddenFailureButton()->click();
    // This button leads to the command whose change failed, info, whereas a row's conflict link
    // leads to the holder of the chord.
    EXPECT_EQ(revealed, QList<ShortcutCommand>{ShortcutCommand::info});
    // The reveal action in this test only records the command, so the search is cleared by hand.
    // The message then moves from the notice to the row.
    list.setSearch(QString());
    EXPECT_TRUE(list.hiddenFailure()->isHidden());
    EXPECT_FALSE(list.row(ShortcutCommand::info)->failureLine()->isHidden());
}

// Binding control ---------------------------------------------------------------

using BindingTest = StoreFixture;

TEST_F(BindingTest, PillStates)
{
    // A command, the store state prepared for it, and what its control should show.
    struct Case
    {
        const char *name;
        ShortcutCommand command;
        std::function<void(ShortcutStore &)> arrange;
        bool assigned;
        // What stands beside the pill: 0 is nothing, 1 the cancel button during recording, 2 the
        // restore button for a customized command.
        int accessory;
        QString restoreHelp;
    };
    // A command with several default chords lists them joined by " / ", here the one with shift
    // first.
    const QString zoomDefaults =
        ShortcutChord{24, shift | cmd}.label() + QStringLiteral(" / ") + ShortcutChord{24, cmd}.label();
    const Case cases[] = {
        {"never changed, no defaults", ShortcutCommand::sidebar, [](ShortcutStore &) {}, false, 0, {}},
        {"unassigned by the user", ShortcutCommand::zoomIn, [](ShortcutStore &s) { s.clear(ShortcutCommand::zoomIn); },
         false, 2, QStringLiteral("Restore Zoom In to default (") + zoomDefaults + QLatin1Char(')')},
        {"customized without defaults", ShortcutCommand::sidebar,
         [](ShortcutStore &s) { s.assign(ShortcutChord{11, cmd | ctrl}, ShortcutCommand::sidebar); }, true, 2,
         QStringLiteral("Restore Toggle Sidebar to default (Unassigned)")},
        {"default", ShortcutCommand::find, [](ShortcutStore &) {}, true, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so each starts by dropping the customizations of the one
        // before.
        ASSERT_TRUE(store().resetAll());
        c.arrange(store());
        ShortcutBindingControl control(c.command, store(), false);
        control.show();
        EXPECT_EQ(control.pill()->text(),
                  c.assigned ? store().label(c.command) : QStringLiteral("Record shortcut"));
        EXPECT_EQ(control.accessory(), c.accessory);
        EXPECT_FALSE(control.pill()->clearShown());
        if (c.accessory == 2) {
            EXPECT_EQ(control.restoreButton()->toolTip(), c.restoreHelp);
        }
        // Hovering shows the clear button only when there is a chord.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        // The enter event is sent directly, which makes hovering independent of where the real
        // pointer is.
        QApplication::sendEvent(control.pill(), &enter);
        EXPECT_EQ(control.pill()->clearShown(), c.assigned);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(control.pill(), &leave);
        EXPECT_FALSE(control.pill()->clearShown());
    }
}

TEST_F(BindingTest, ClickStartsRecordingAndClearsTheFailure)
{
    ShortcutBindingControl control(ShortcutCommand::find, store(), false);
    control.show();
    // A widget only reports hasFocus() in the active window, and the recorder's focus is checked
    // below.
    QApplication::setActiveWindow(&control);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&control));
    // Leaves a failure on info. The click on the pill of find must clear it although it concerns
    // another command.
    EXPECT_FALSE(store().assign(ShortcutChord{37, 0}, ShortcutCommand::info));
    ASSERT_TRUE(store().failure());
    control.pill()->click();
    EXPECT_EQ(store().failure(), std::nullopt);
    EXPECT_EQ(store().recording(), ShortcutCommand::find);
    // The recorder exists only while recording: it is null again after the cancel below.
    ASSERT_NE(control.recorder(), nullptr);
    EXPECT_EQ(control.recorder()->text(), ShortcutRecorder::idleText());
    EXPECT_EQ(control.accessory(), 1);
    // Waits with the event loop running, as the focus need not arrive within the click itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return control.recorder()->hasFocus(); }));

    // Held modifiers show as the label prints them, then " …".
    const ShortcutChord held{49, ctrl | opt};
    const QString prefix = held.label().chopped(held.character().size());
    EXPECT_EQ(ShortcutRecorder::heldText(Qt::MetaModifier | Qt::AltModifier), prefix + QStringLiteral(" \u2026"));
    EXPECT_EQ(ShortcutRecorder::heldText(Qt::NoModifier), ShortcutRecorder::idleText());

    // Cancel ends it without change.
    control.cancelButton()->click();
    EXPECT_EQ(store().recording(), std::nullopt);
    EXPECT_EQ(control.recorder(), nullptr);
    EXPECT_FALSE(store().isCustomized(ShortcutCommand::find));
}

TEST_F(BindingTest, FocusLeavingTheRecorderEndsRecording)
{
    QWidget window;
    auto *control = new ShortcutBindingControl(ShortcutCommand::find, store(), false, &window);
    auto *other = new QPushButton(QStringLiteral("other"), &window);
    // The window has no layout, so both children would otherwise sit in its top left corner.
    other->move(0, 60);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    control->startRecording();
    // Recording must have the focus first, or the click would have none to take away. The null
    // check covers a recorder that is not there yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->recorder() && control->recorder()->hasFocus(); }));
    // A click elsewhere in the window takes the focus away.
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store().recording(); }));
    EXPECT_FALSE(store().isCustomized(ShortcutCommand::find));
}

TEST_F(BindingTest, ConflictTurnsBothPillsRedOtherFailuresDoNot)
{
    ShortcutBindingControl info(ShortcutCommand::info, store(), false);
    ShortcutBindingControl favorite(ShortcutCommand::favorite, store(), false);
    ShortcutBindingControl find(ShortcutCommand::find, store(), false);
    // The conflict marks both sides: info, which asked for the chord, and favorite, which holds
    // it. The pill of find takes no part.
    EXPECT_FALSE(store().assign(ShortcutChord{37, 0}, ShortcutCommand::info));
    EXPECT_TRUE(info.pill()->hasConflict());
    EXPECT_TRUE(favorite.pill()->hasConflict());
    EXPECT_FALSE(find.pill()->hasConflict());
    // This chord is refused for a reason other than a conflict. The new failure replaces the old
    // one, so the marks on both pills must go.
    EXPECT_FALSE(store().assign(ShortcutChord{49, 0}, ShortcutCommand::info));
    EXPECT_FALSE(info.pill()->hasConflict());
    EXPECT_FALSE(favorite.pill()->hasConflict());
}

TEST_F(BindingTest, ClearAndRestoreButtons)
{
    ShortcutBindingControl control(ShortcutCommand::find, store(), false);
    // click() works on a button that is not on screen, so the control needs neither showing nor
    // hovering.
    control.pill()->clearButton()->click();
    EXPECT_TRUE(store().bindings(ShortcutCommand::find).isEmpty());
    EXPECT_EQ(control.pill()->text(), QStringLiteral("Record shortcut"));
    // A cleared command counts as customized, with an empty list of chords, and so offers to
    // restore the default.
    EXPECT_EQ(control.accessory(), 2);
    control.restoreButton()->click();
    // Restoring removes the customization itself, so the command reads as never changed and the
    // restore button goes away.
    EXPECT_FALSE(store().isCustomized(ShortcutCommand::find));
    EXPECT_EQ(control.accessory(), 0);
    EXPECT_EQ(control.pill()->text(), store().label(ShortcutCommand::find));
}

} // namespace
} // namespace shortcuts::testing
