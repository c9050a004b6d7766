// The quit guard, the menu commands' enabled states and actions, and the
// chords the menus print.
#include "app/preferences/KeyboardLayout.h"
#include "app/preferences/Preferences.h"
#include "app/shell/launch/Relaunch.h"
#include "app/shell/ui/Controllers.h"
#include "app/shell/ui/InertControllers.h"
#include "app/shell/ui/MenuCommands.h"
#include "app/shell/ui/QuitGuard.h"
#include "app/shell/ui/UpdateControllerControl.h"
#include "app/shortcuts/ShortcutStore.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <memory>

namespace {

using preferences::ShortcutChord;
using preferences::ShortcutCommand;
using Phase = shell::UpdateControl::Phase;

// Stands in for the updater with plain fields: a test sets them before the call under test and
// reads them back afterwards. The defaults describe a configured updater with nothing going on, so
// a test changes just what its case needs.
struct FakeUpdates : shell::UpdateControl
{
    bool configured = true;
    bool prepared = false;
    Phase currentPhase = Phase::idle;
    QString text;
    int broughtToFront = 0;
    int checks = 0;

    bool hasConfiguration() const override { return configured; }
    bool installationPrepared() const override { return prepared; }
    Phase phase() const override { return currentPhase; }
    QString message() const override { return text; }
    // Overwrites the last message instead of collecting them. The text starts out empty, so an
    // empty value after a call means that no wording was handed over.
    void setMessage(const QString &message) override { text = message; }
    void bringUpdateWindowToFront() override { ++broughtToFront; }
    void start() override {}
    void check() override { ++checks; }
};

struct FakeCapture : shell::CaptureControl
{
    explicit FakeCapture(shortcuts::ShortcutStore &store) : store(store) {}
    // Held by reference: the store has to outlive this object, which the fixture ensures by
    // declaring its store first.
    shortcuts::ShortcutStore &store;
    // Kept apart from storage so that a case can raise either one alone and show that it is enough
    // to refuse a quit.
    bool running = false;
    bool storage = false;
    int captures = 0;

    bool busy() const override { return running; }
    bool storageOperationRunning() const override { return storage; }
    void start() override {}
    void captureFromMenu() override { ++captures; }
    // Agrees before returning, even while running is true. That lets the controller test get
    // through its preparation step with a capture still marked as busy.
    void prepareForUpdate(std::function<void(bool)> done) override { done(true); }
    bool preparingForUpdate() const override { return false; }
    void setPreparingForUpdate(bool) override {}
    shortcuts::ShortcutStore &shortcuts() override { return store; }
};

struct FakeLibrary : shell::LibraryControl
{
    bool writes = false;
    // Holds the last text the quit guard reported to the library. Once a test has provoked a
    // refusal, it must clear this before checking that a later call stays silent.
    QString notice;
    int saves = 0;

    bool hasActiveWrites() const override { return writes; }
    void setNotice(const QString &text) override { notice = text; }
    void saveBrowsingState() override { ++saves; }
    void endFileChanges() override {}
};

struct FakeOnboarding : shell::OnboardingControl
{
    bool shown = false;
    int resumes = 0;
    bool stepShown() const override { return shown; }
    shell::OnboardingProgress progress() const override { return shell::OnboardingProgress::fresh; }
    void start() override {}
    void resume() override { ++resumes; }
};

struct FakeFeedback : shell::FeedbackControl
{
    bool visible = false;
    // Empty until setPendingEntry() is called. Tests read this field and not pendingEntry(), which
    // falls back to toolbar and so cannot tell "never set" from "set to toolbar".
    std::optional<shell::FeedbackEntry> entry;
    bool isVisible() const override { return visible; }
    shell::FeedbackEntry pendingEntry() const override { return entry.value_or(shell::FeedbackEntry::toolbar); }
    void setPendingEntry(shell::FeedbackEntry value) override { entry = value; }
    void didOpen() override { visible = true; }
    void didClose() override { visible = false; }
};

// Gives each test its own preferences file, shortcut store and fakes. The keyboard layouts and the
// relaunch request live outside the fixture, so they have to be put back by hand.
class ShellCommands : public ::testing::Test
{
protected:
    ShellCommands()
    {
        // Pins the us layout in the first of four slots, because the printed chords depend on the
        // layout and would otherwise vary with the desktop running the tests.
        preferences::KeyboardLayouts::shared().setLayouts(preferences::KeyboardLayout::fromNames({QStringLiteral("us"), {}, {}, {}}));
    }
    // The layouts object is shared by the whole process. Without this, a test that switches to the
    // German layout would change the labels seen by the tests after it.
    ~ShellCommands() override { preferences::KeyboardLayouts::shared().followDesktop(); }

    // The order of these members matters: defaults needs the directory's path, preferences needs
    // defaults, store needs preferences and capture needs store. Members are destroyed in reverse,
    // so the temporary directory is removed last.
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    preferences::Preferences preferences{defaults};
    shortcuts::ShortcutStore store{preferences};
    FakeUpdates updates;
    FakeCapture capture{store};
    FakeLibrary library;
    FakeOnboarding onboarding;
    FakeFeedback feedback;
};

// ---- Quit guard -----------------------------------------------------------

struct QuitCase
{
    // Also becomes the suffix of the generated test's name, so it must be unique in the table and
    // consist of characters GoogleTest accepts there, with no spaces or dashes.
    const char *name;
    bool prepared, captureBusy, storage, writes;
    Phase phase;
    // Checked against both the guard's answer and the relaunch request left afterwards, since the
    // two must agree.
    bool allowed;
    bool broughtToFront;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure.
// Without it the struct would be shown as raw bytes.
void PrintTo(const QuitCase &c, std::ostream *out)
{
    *out << c.name;
}

class QuitGuardTable : public ShellCommands, public ::testing::WithParamInterface<QuitCase>
{
};

// Each case is asked with a relaunch requested (as the updater asks before
// it quits): a quit that goes through keeps it, a refused one drops it.
TEST_P(QuitGuardTable, DecidesSavesAndExplains)
{
    const QuitCase &c = GetParam();
    updates.prepared = c.prepared;
    updates.currentPhase = c.phase;
    capture.running = c.captureBusy;
    capture.storage = c.storage;
    library.writes = c.writes;
    shell::launch::requestRelaunch();

    // The guard runs once per case, so the counters below can be compared with exactly 0 or 1.
    EXPECT_EQ(shell::evaluateQuitGuard(updates, capture, library), c.allowed);
    EXPECT_EQ(shell::launch::relaunchRequested(), c.allowed);
    // The request is not part of the fixture, so an allowed case would leave it set for the next
    // test. The checks above use EXPECT, which carries on after a failure, so this line is still
    // reached.
    shell::launch::cancelRelaunch();
    if (c.allowed) {
        EXPECT_TRUE(updates.text.isEmpty());
        EXPECT_TRUE(library.notice.isEmpty());
        // A prepared installation saved the browsing state already.
        EXPECT_EQ(library.saves, c.prepared ? 0 : 1);
    } else {
        // A refusal is worded twice: the updater's text speaks of restarting, the library's of
        // quitting. Changing one wording does not change the other.
        EXPECT_EQ(updates.text, QStringLiteral("Finish the current capture or file operation before restarting."));
        EXPECT_EQ(library.notice, QStringLiteral("Finish the current capture or file operation before quitting Quillmote."));
        // A refused quit must leave the browsing state unsaved, since the application keeps
        // running.
        EXPECT_EQ(library.saves, 0);
    }
    // The window comes forward just when a quit is refused during the installing phase.
    // InstallingWhileCapturing expects 1; InstallingAndIdle has the same phase but is allowed and
    // expects 0; CaptureBeingSaved is refused while idle and also expects 0.
    EXPECT_EQ(updates.broughtToFront, c.broughtToFront ? 1 : 0);
}

// The values follow the field order of QuitCase: prepared, captureBusy, storage, writes, phase,
// allowed, broughtToFront. Three rows raise one kind of work each and are refused.
// PreparedUpdateDespiteStorage raises storage and writes together and is still allowed, because
// prepared outweighs them.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuitGuardTable,
    ::testing::Values(QuitCase{"NothingRunning", false, false, false, false, Phase::idle, true, false},
                      QuitCase{"CaptureBeingSaved", false, true, false, false, Phase::idle, false, false},
                      QuitCase{"StorageOperation", false, false, true, false, Phase::idle, false, false},
                      QuitCase{"FoldersRestoring", false, false, false, true, Phase::current, false, false},
                      QuitCase{"PreparedUpdateDespiteStorage", true, false, true, true, Phase::installing, true, false},
                      QuitCase{"InstallingWhileCapturing", false, true, false, false, Phase::installing, false, true},
                      QuitCase{"InstallingAndIdle", false, false, false, false, Phase::installing, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ShellCommands, QuitBeforeTheStartUpTaskIsAllowedAtOnce)
{
    shell::QuillmoteAppDelegate delegate;
    // Asked while canTerminate is still unset, so the delegate itself has to answer yes. The order
    // matters: once the hook is assigned, the guard decides.
    EXPECT_TRUE(delegate.shouldTerminate());
    capture.running = true;
    delegate.canTerminate = [this] { return shell::evaluateQuitGuard(updates, capture, library); };
    EXPECT_FALSE(delegate.shouldTerminate());
    EXPECT_FALSE(delegate.requestQuit());
    // Nothing else in this test writes to the library, so a notice here shows that the refusal
    // came from the guard through the hook.
    EXPECT_FALSE(library.notice.isEmpty());
}

// The real update controller behind the guard: once its installation is
// prepared, quitting goes through at once, whatever is running, and nothing
// is saved or reported; before that the guard refuses and says why.
TEST_F(ShellCommands, APreparedInstallationOfTheControllerQuitsAtOnce)
{
    updates::UpdateController::Options options;
    options.configuration = updates::UpdateConfiguration{};
    options.defaults = &defaults;
    shell::UpdateControllerControl control(std::make_unique<updates::UpdateController>(std::move(options)));
    // The control owns the controller it was given, so this reference is valid only as long as
    // control lives.
    auto &controller = control.controller();
    int installs = 0;
    // Sets the phase directly, so the test needs no update check to reach the point where
    // install() is called.
    controller.setPhase(Phase::ready);
    // Counts the call in place of installing anything.
    controller.installAction = [&] { ++installs; };
    // Both flags stay raised to the end of the test. The later permission to quit can therefore
    // come only from the prepared installation, not from work having finished.
    capture.running = true;
    library.writes = true;

    EXPECT_FALSE(shell::evaluateQuitGuard(control, capture, library));
    EXPECT_EQ(control.message(), QStringLiteral("Finish the current capture or file operation before restarting."));

    // The start-up task's hooks, as the application sets them.
    control.prepareInstallation = [this](std::function<void(bool)> done) { capture.prepareForUpdate(std::move(done)); };
    control.releaseInstallation = [] {};
    // Drops the notice left by the refusal above, so that the final emptiness check speaks for the
    // second guard call alone. The save counter needs no reset, as a refused quit saves nothing.
    library.notice.clear();
    controller.install();
    // Preparation may need the event loop to finish, so events are processed until the controller
    // reports it or two seconds have passed. The limit turns a stuck installation into a failure
    // instead of a hang.
    QDeadlineTimer deadline(2000);
    while (!controller.installationPrepared() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Stops the test on a timeout, because the checks below mean nothing without a prepared
    // installation.
    ASSERT_TRUE(control.installationPrepared());
    EXPECT_EQ(control.phase(), Phase::installing);
    EXPECT_EQ(installs, 1);

    EXPECT_TRUE(shell::evaluateQuitGuard(control, capture, library));
    // The installing text has replaced the earlier refusal, and the guard must leave it in place
    // when it lets the quit through.
    EXPECT_EQ(control.message(), QStringLiteral("Installing update and restarting Quillmote\u2026"));
    EXPECT_TRUE(library.notice.isEmpty());
    EXPECT_EQ(library.saves, 0);
}

// ---- Enabled states -------------------------------------------------------

enum class Window { none, canRunAll, canRunNothing };

struct EnabledCase
{
    const char *name;
    bool recording, onboardingStep, captureBusy, feedbackPresent;
    // With none, the context gets no window actions at all; with canRunNothing it gets actions
    // whose canRun refuses every command. Both must give the same enabled states.
    Window window;
    // capture, settings, feedback, addFolder, trash, check for updates, getting started
    std::array<bool, 7> enabled;
};

void PrintTo(const EnabledCase &c, std::ostream *out)
{
    *out << c.name;
}

class EnabledTable : public ShellCommands, public ::testing::WithParamInterface<EnabledCase>
{
};

TEST_P(EnabledTable, FollowsTheRulesInOrder)
{
    const EnabledCase &c = GetParam();
    if (c.recording)
        store.setRecording(preferences::ShortcutCommand::find);
    onboarding.shown = c.onboardingStep;
    capture.running = c.captureBusy;
    shell::MenuContext context;
    context.capture = &capture;
    context.updates = &updates;
    context.onboarding = &onboarding;
    // A null pointer is how the context says that there is no feedback controller.
    context.feedback = c.feedbackPresent ? &feedback : nullptr;
    int runs = 0;
    if (c.window != Window::none) {
        preferences::FrameActions actions;
        const bool all = c.window == Window::canRunAll;
        actions.canRun = [all](preferences::ShortcutCommand) { return all; };
        actions.run = [&runs](preferences::ShortcutCommand) { ++runs; };
        context.actions = actions;
    }
    int settingsOpened = 0, feedbackOpened = 0;
    context.openSettings = [&] { ++settingsOpened; };
    context.openFeedback = [&] { ++feedbackOpened; };
    const shell::QuillmoteCommands commands(context);

    // The order must match the enabled array of EnabledCase, since the two are compared position
    // by position.
    const std::array<bool, 7> actual{commands.isEnabled(preferences::ShortcutCommand::capture),
                                     commands.isEnabled(preferences::ShortcutCommand::settings),
                                     commands.isEnabled(preferences::ShortcutCommand::feedback),
                                     commands.isEnabled(preferences::ShortcutCommand::addFolder),
                                     commands.isEnabled(preferences::ShortcutCommand::trash),
                                     commands.checkForUpdatesEnabled(),
                                     commands.gettingStartedEnabled()};
    EXPECT_EQ(actual, c.enabled);

    // Running anything while recording does nothing; otherwise the window
    // runs only what it can.
    for (const auto command : {preferences::ShortcutCommand::capture, preferences::ShortcutCommand::settings, preferences::ShortcutCommand::feedback,
                               preferences::ShortcutCommand::trash})
        commands.run(command);
    // Capture, settings and feedback act without a window, which gives 3; trash adds 1 if the
    // window can run it. So LibraryWindowInFront expects 4, NoLibraryWindowFocused 3 and
    // RecordingAChord 0. CaptureRunning also expects 4 although its capture item is disabled:
    // run() is not held back by the enabled state there, only by recording.
    EXPECT_EQ(capture.captures + settingsOpened + feedbackOpened + runs,
              c.recording ? 0 : 3 + (c.window == Window::canRunAll ? 1 : 0));
}

// Recording switches off the five shortcut commands but neither of the last two items. A shown
// onboarding step switches off settings, update checks and Getting Started. A running capture or a
// missing feedback controller affects just its own item.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnabledTable,
    ::testing::Values(
        EnabledCase{"LibraryWindowInFront", false, false, false, true, Window::canRunAll, {1, 1, 1, 1, 1, 1, 1}},
        EnabledCase{"WindowThatCanRunNothing", false, false, false, true, Window::canRunNothing, {1, 1, 1, 0, 0, 1, 1}},
        EnabledCase{"NoLibraryWindowFocused", false, false, false, true, Window::none, {1, 1, 1, 0, 0, 1, 1}},
        EnabledCase{"RecordingAChord", true, false, false, true, Window::canRunAll, {0, 0, 0, 0, 0, 1, 1}},
        EnabledCase{"OnboardingStepShown", false, true, false, true, Window::canRunAll, {1, 0, 1, 1, 1, 0, 0}},
        EnabledCase{"CaptureRunning", false, false, true, true, Window::canRunAll, {0, 1, 1, 1, 1, 1, 1}},
        EnabledCase{"NoFeedbackController", false, false, false, false, Window::canRunAll, {1, 1, 0, 1, 1, 1, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

// An item that cannot act is disabled: without an onboarding sequence to show
// there is nothing for Getting Started to open.
TEST_F(ShellCommands, GettingStartedNeedsASequenceToShow)
{
    shell::MenuContext context;
    context.capture = &capture;
    EXPECT_FALSE(shell::QuillmoteCommands(context).gettingStartedEnabled());
    // A non-null pointer is not enough: the inert sequence must leave the item disabled just as a
    // missing one does.
    shell::InertOnboarding inert;
    context.onboarding = &inert;
    EXPECT_FALSE(shell::QuillmoteCommands(context).gettingStartedEnabled());
    context.onboarding = &onboarding;
    EXPECT_TRUE(shell::QuillmoteCommands(context).gettingStartedEnabled());
}

TEST_F(ShellCommands, UpdatesWithoutConfigurationCannotBeChecked)
{
    // No onboarding is set in this context, so a shown step cannot be what disables the item; the
    // missing configuration has to be.
    updates.configured = false;
    shell::MenuContext context;
    context.capture = &capture;
    context.updates = &updates;
    EXPECT_FALSE(shell::QuillmoteCommands(context).checkForUpdatesEnabled());
}

TEST_F(ShellCommands, FeedbackEntryIsSetOnlyWhenTheWindowIsClosed)
{
    shell::MenuContext context;
    context.capture = &capture;
    context.feedback = &feedback;
    int opened = 0;
    context.openFeedback = [&] { ++opened; };
    // Set by hand, because the openFeedback hook here only counts and never calls didOpen().
    feedback.visible = true;
    shell::QuillmoteCommands(context).run(preferences::ShortcutCommand::feedback);
    EXPECT_EQ(feedback.entry, std::nullopt);
    feedback.visible = false;
    shell::QuillmoteCommands(context).run(preferences::ShortcutCommand::feedback);
    EXPECT_EQ(feedback.entry, shell::FeedbackEntry::help);
    // The hook fires both times, so an open window is still asked for; it merely keeps the entry
    // it was opened with.
    EXPECT_EQ(opened, 2);
}

TEST_F(ShellCommands, MenuTitles)
{
    using C = shell::QuillmoteCommands;
    // Titles are asked of the class itself and need no context. The ellipsis is one character, so
    // three separate dots would not match.
    EXPECT_EQ(C::title(preferences::ShortcutCommand::settings), QStringLiteral("Settings…"));
    EXPECT_EQ(C::title(preferences::ShortcutCommand::feedback), QStringLiteral("Send Feedback…"));
    EXPECT_EQ(C::title(preferences::ShortcutCommand::addFolder), QStringLiteral("Add Folder…"));
    EXPECT_EQ(C::title(preferences::ShortcutCommand::move), QStringLiteral("Move to Folder…"));
    EXPECT_EQ(C::title(preferences::ShortcutCommand::trash), QStringLiteral("Move to Trash"));
}

// ---- Printed chords -------------------------------------------------------

TEST_F(ShellCommands, FactoryChordsAsTheMenusPrintThem)
{
    // An empty label means that the menu prints no chord, as for sidebar.
    const std::vector<std::pair<preferences::ShortcutCommand, QString>> expected{
        {preferences::ShortcutCommand::capture, QStringLiteral("Super+C")},
        {preferences::ShortcutCommand::settings, QStringLiteral("Ctrl+,")},
        {preferences::ShortcutCommand::feedback, QStringLiteral("Ctrl+Alt+F")},
        {preferences::ShortcutCommand::addFolder, QStringLiteral("Ctrl+N")},
        {preferences::ShortcutCommand::find, QStringLiteral("Ctrl+F")},
        {preferences::ShortcutCommand::sidebar, QString()},
        {preferences::ShortcutCommand::favorite, QStringLiteral("L")},
        // The first chord only: Backspace, not Ctrl+Backspace.
        {preferences::ShortcutCommand::trash, QStringLiteral("Backspace")},
        {preferences::ShortcutCommand::revealFrame, QStringLiteral("Ctrl+Shift+R")},
        {preferences::ShortcutCommand::zoomIn, QStringLiteral("Ctrl++")},
        {preferences::ShortcutCommand::zoomOut, QStringLiteral("Ctrl+-")},
        {preferences::ShortcutCommand::fit, QStringLiteral("Ctrl+0")},
    };
    for (const auto &[command, label] : expected)
        EXPECT_EQ(shell::effectiveShortcutLabel(store, command), label) << preferences::toString(command).toStdString();
}

TEST_F(ShellCommands, RebindingsAndLayoutsChangeThePrintedChords)
{
    // A customised zoomIn shows its own first chord, even Shift+Ctrl+=.
    ASSERT_TRUE(store.assign(preferences::ShortcutChord{24, preferences::ShortcutChord::command | preferences::ShortcutChord::shift}, preferences::ShortcutCommand::zoomIn));
    // The command modifier prints as Ctrl and comes before Shift, whatever order the flags were
    // combined in.
    EXPECT_EQ(shell::effectiveShortcutLabel(store, preferences::ShortcutCommand::zoomIn), QStringLiteral("Ctrl+Shift+="));
    ASSERT_TRUE(store.assign(preferences::ShortcutChord{96, preferences::ShortcutChord::command}, preferences::ShortcutCommand::favorite)); // F5
    EXPECT_EQ(shell::effectiveShortcutLabel(store, preferences::ShortcutCommand::favorite), QStringLiteral("Ctrl+F5"));
    ASSERT_TRUE(store.clear(preferences::ShortcutCommand::find));
    EXPECT_EQ(shell::effectiveShortcutLabel(store, preferences::ShortcutCommand::find), QString());
    // Returns zoomIn to its factory chord so that the German check below covers the factory
    // binding. The same binding printed as Ctrl++ under us.
    ASSERT_TRUE(store.restore(preferences::ShortcutCommand::zoomIn));

    // German layout: the key that prints "=" on us prints "´"; Y and Z swap.
    preferences::KeyboardLayouts::shared().setLayouts(preferences::KeyboardLayout::fromNames({QStringLiteral("de"), {}, {}, {}}));
    EXPECT_EQ(shell::effectiveShortcutLabel(store, preferences::ShortcutCommand::zoomIn), QStringLiteral("Ctrl+Shift+´"));
    // The minus key prints "ß", named "SS" in capitals: longer than one
    // character, so the menu shows no chord (the store still routes it).
    EXPECT_EQ(shell::effectiveShortcutLabel(store, preferences::ShortcutCommand::zoomOut), QString());
    // N is printed by the same key on both layouts, so this label must survive the switch
    // unchanged.
    EXPECT_EQ(shell::effectiveShortcutLabel(store, preferences::ShortcutCommand::addFolder), QStringLiteral("Ctrl+N"));
}

TEST_F(ShellCommands, KeyEquivalents)
{
    using shell::KeyEquivalent;
    // Each chord is a key code followed by its modifiers, here none. The result pairs the Qt key
    // with the text a menu shows for it.
    EXPECT_EQ(shell::keyEquivalent({117, 0}), (KeyEquivalent{Qt::Key_Delete, QStringLiteral("Delete")}));
    EXPECT_EQ(shell::keyEquivalent({51, 0}), (KeyEquivalent{Qt::Key_Backspace, QStringLiteral("Backspace")}));
    EXPECT_EQ(shell::keyEquivalent({96, 0}), (KeyEquivalent{Qt::Key_F5, QStringLiteral("F5")}));
    EXPECT_EQ(shell::keyEquivalent({122, 0}), (KeyEquivalent{Qt::Key_F1, QStringLiteral("F1")}));
    // Function keys do not follow their codes in order: 122 gives F1, 96 gives F5 and 90 gives
    // F20. They have to be looked up, not calculated.
    EXPECT_EQ(shell::keyEquivalent({90, 0}), (KeyEquivalent{Qt::Key_F20, QStringLiteral("F20")}));
    // Character keys take their text from the current layout, so this line and the next rely on
    // the us layout set by the fixture.
    EXPECT_EQ(shell::keyEquivalent({3, 0}), (KeyEquivalent{Qt::Key_F, QStringLiteral("F")}));
    EXPECT_EQ(shell::keyEquivalent({24, 0}), (KeyEquivalent{Qt::Key_Equal, QStringLiteral("=")}));
    // No equivalent is a normal result for real keys such as Space and Return as well as for
    // unknown codes, so callers must be ready for an empty value.
    EXPECT_EQ(shell::keyEquivalent({49, 0}), std::nullopt);   // Space
    EXPECT_EQ(shell::keyEquivalent({36, 0}), std::nullopt);   // Return
    EXPECT_EQ(shell::keyEquivalent({9999, 0}), std::nullopt); // no such key
}

} // namespace
