// The application object as Quillmote runs it, offscreen: controllers, the
// start-up task, menus, key presses and the windows it opens.
#include "app/images/ImagePipeline.h"
#include "app/analytics/UsageAnalytics.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/DesktopWording.h"
#include "app/preferences/KeyboardLayout.h"
#include "app/preferences/Preferences.h"
#include "app/shell/ui/Controllers.h"
#include "app/shell/ui/FavoriteSyncControl.h"
#include "app/shell/ui/InertControllers.h"
#include "app/shell/ui/LibraryWindow.h"
#include "app/shell/ui/MenuBar.h"
#include "app/shell/ui/MenuSymbols.h"
#include "app/model/SampleLibrary.h"
#include "app/onboarding/OnboardingCoordinator.h"
#include "app/onboarding/ui/OnboardingModal.h"
#include "app/onboarding/ui/OnboardingPresentation.h"
#include "app/feedback/ui/FeedbackButton.h"
#include "app/settings/ui/AboutSettings.h"
#include "app/settings/ui/GeneralSettings.h"
#include "app/settings/ui/SettingsView.h"
#include "app/shell/ui/QuillmoteApp.h"
#include "app/shell/ui/QuitGuard.h"
#include "app/shell/ui/UpdateControllerControl.h"
#include "app/updates/ui/UpdatePresentationRoute.h"
#include "app/updates/ui/UpdatesSettings.h"
#include "app/shell/ui/SceneWindows.h"
#include "app/settings/ui/FavoriteSyncSettings.h"
#include "app/sync/FavoriteSyncController.h"
#include "app/sync/SyncAccountSettings.h"
#include "app/settings/ui/AppearanceSettings.h"
#include "app/settings/ui/CaptureSettings.h"
#include "app/settings/ui/ExtensionsSettings.h"
#include "app/settings/ui/SettingsView.h"
#include "app/settings/ui/SettingsSearchSidebar.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/shortcuts/ui/ShortcutRecorder.h"
#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/viewer/ui/InspectorHosting.h"
#include "app/window/LibraryWindowState.h"
#include "app/window/ui/LibraryDetailPane.h"
#include "app/window/ui/LibraryGridHost.h"
#include "app/window/ui/LibraryToolbar.h"
#include "app/window/ui/LibraryWindowRoot.h"
#include "platform/UndoManager.h"
#include "platform/Signposter.h"
#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

namespace {

// The application hands out its sync control by interface. The cast to a reference throws
// std::bad_cast if another control is in use, so a test cannot read counters from the wrong type.
const shell::FavoriteSyncControl &syncControl(const shell::QuillmoteApp &app)
{
    return dynamic_cast<const shell::FavoriteSyncControl &>(app.sync());
}

using preferences::ShortcutChord;
using preferences::ShortcutCommand;

// The items are read as Latin-1, so they must stay within that character set. The order is kept,
// which lets callers check sequences such as the creation order.
QStringList names(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.push_back(QString::fromLatin1(item));
    return list;
}

class QuillmoteAppTest : public ::testing::Test
{
protected:
    QuillmoteAppTest()
    {
        // The keyboard layouts and the signpost sink are shared by the whole process. Setting the
        // "us" layout makes key codes and printed chords independent of the desktop that runs the
        // tests; the destructor undoes both settings so that later cases start from the desktop's
        // layout.
        preferences::KeyboardLayouts::shared().setLayouts(preferences::KeyboardLayout::fromNames({QStringLiteral("us"), {}, {}, {}}));
        platform::Signposter::setSink(signposts);
    }
    ~QuillmoteAppTest() override
    {
        // Takes the recording sink out of the process-wide signposter, so signposts of later cases
        // do not end up in this fixture's records.
        platform::Signposter::setSink(nullptr);
        preferences::KeyboardLayouts::shared().followDesktop();
    }

    // The first-run sequence was completed by an earlier launch unless `firstRun`.
    std::unique_ptr<shell::QuillmoteApp> makeApp(QStringList arguments = {QStringLiteral("Quillmote")},
                                                 bool firstRun = false)
    {
        platform::UserDefaults &defaults = platform::UserDefaults::standard();
        // The stored step is removed for both kinds of launch. A step left by an earlier case
        // would otherwise make a first run open in the middle of the sequence instead of at the
        // welcome step.
        defaults.remove(onboarding::OnboardingCoordinator::stepKey);
        if (firstRun)
            defaults.remove(onboarding::OnboardingCoordinator::progressKey);
        else
            defaults.setValue(onboarding::OnboardingCoordinator::progressKey, QStringLiteral("completed"));
        shell::QuillmoteApp::Options options;
        options.arguments = arguments;
        // Counts the bridge starts in place of starting a bridge. The callback uses the fixture,
        // which outlives the application because each test holds that in a local variable.
        options.startBridge = [this] { ++bridgeStarts; };
        return std::make_unique<shell::QuillmoteApp>(std::move(options));
    }

    // Shows the library window, makes it active and waits until the start-up task has run; most
    // cases depend on all three. A failed ASSERT here leaves just this helper, so the calling test
    // records the failure but carries on with its next line.
    void showAndActivate(shell::QuillmoteApp &app)
    {
        app.showLibraryWindow();
        QApplication::setActiveWindow(app.libraryWindow());
        ASSERT_TRUE(QTest::qWaitForWindowActive(app.libraryWindow()));
        // The start-up task follows the window's first frame.
        ASSERT_TRUE(QTest::qWaitFor([&app] { return !app.startupTaskPending(); }));
    }

    // Counts over all records since the fixture was made, so a second showing of the window adds
    // to the first: the expected numbers are totals, not differences.
    int signpostCount(const QString &name) const
    {
        const auto records = signposts->records();
        return int(std::count_if(records.begin(), records.end(), [&](const auto &r) { return r.name == name; }));
    }

    // Sends a press and a release through the window system interface, so the chord takes the same
    // path as a real key. The window must have been shown, since its native handle receives the
    // events, and the chord must have a physical key code because that is dereferenced.
    static void press(QWidget *window, const preferences::ShortcutChord &chord)
    {
        const auto equivalent = shell::keyEquivalent(chord);
        // A chord without a Qt key is still sent, as an unknown key with its physical code, so
        // matching by key position can be exercised too.
        const int key = equivalent ? equivalent->key : Qt::Key_unknown;
        // Native key codes under X11 and xkb are the evdev code plus 8: the M key, evdev 50, is
        // sent as 58. Without the offset the event would name a different physical key.
        for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease})
            QWindowSystemInterface::handleExtendedKeyEvent(window->windowHandle(), type, key, chord.qtModifiers(),
                                                           *chord.keyEvdevCode() + 8, 0, 0);
        // The events are queued at first; flushing delivers them before the method returns, so
        // callers can check the result on the next line.
        QWindowSystemInterface::flushWindowSystemEvents();
    }

    std::shared_ptr<platform::RecordingSignpostSink> signposts = std::make_shared<platform::RecordingSignpostSink>();
    int bridgeStarts = 0;
};

TEST_F(QuillmoteAppTest, ControllersAreCreatedOnceAndInOrder)
{
    auto app = makeApp();
    EXPECT_EQ(app->creationOrder(), names({"delegate", "preferences", "session", "feedback", "sync", "capture"}));
    EXPECT_EQ(signpostCount(QStringLiteral("AppInitialization")), 1);
    EXPECT_EQ(signpostCount(QStringLiteral("WindowContentReady")), 0);
    // Nothing starts before the window's content is shown; quitting is free.
    EXPECT_FALSE(app->capture().started());
    EXPECT_EQ(bridgeStarts, 0);
    EXPECT_TRUE(app->delegate().shouldTerminate());
    // The test executable lives in no bundle: no bridge configuration, and the
    // window opens all the same.
    EXPECT_EQ(dynamic_cast<shell::ShellCapture &>(app->capture()).bridgeLocations(), bridge::BridgeLocations{});

    showAndActivate(*app);
    // The scenes read updates and onboarding while they are built: both exist
    // before the start-up task.
    EXPECT_EQ(app->creationOrder(),
              names({"delegate", "preferences", "session", "feedback", "sync", "capture", "updates", "onboarding"}));
    // Asking twice must give the same object. The size check that follows shows that repeated
    // access adds no ninth entry to the creation order.
    EXPECT_EQ(&app->updates(), &app->updates());
    EXPECT_EQ(app->creationOrder().size(), 8);
}

TEST_F(QuillmoteAppTest, StartUpTaskRunsEachTimeTheWindowShowsAndStartsThingsOnce)
{
    auto app = makeApp();
    showAndActivate(*app);
    EXPECT_EQ(signpostCount(QStringLiteral("WindowContentReady")), 1);
    EXPECT_TRUE(app->capture().started());
    EXPECT_EQ(bridgeStarts, 1);
    EXPECT_EQ(syncControl(*app).startCalls(), 1);
    EXPECT_EQ(app->syncController().observationCount(), 3);
    // No update configuration here: the controller stays unconfigured, with
    // the installation hooks in place.
    EXPECT_EQ(app->updates().phase(), shell::UpdateControl::Phase::unconfigured);
    // The start-up task has run by now, yet the controller is not started because it has no
    // configuration. The installation hooks are set all the same.
    EXPECT_FALSE(app->updates().controller().started());
    EXPECT_TRUE(app->updates().prepareInstallation && app->updates().releaseInstallation);
    ASSERT_TRUE(app->onboardingCoordinator());
    EXPECT_TRUE(app->onboardingCoordinator()->started());
    EXPECT_TRUE(app->delegate().canTerminate);

    // Ctrl+W closes the window but never quits; showing it again runs the task again.
    QTest::keyClick(app->libraryWindow(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(app->libraryWindow()->isVisible());
    app->showLibraryWindow();
    EXPECT_TRUE(app->libraryWindow()->isVisible());
    // The count goes from 1 to 2 because the window was closed and shown again, while the bridge
    // count stays at 1: the task repeats, but what it starts is started once.
    EXPECT_EQ(signpostCount(QStringLiteral("WindowContentReady")), 2);
    EXPECT_EQ(bridgeStarts, 1);
    // Showing a window that is already open is no new start-up.
    app->showLibraryWindow();
    EXPECT_EQ(signpostCount(QStringLiteral("WindowContentReady")), 2);
}

TEST_F(QuillmoteAppTest, TheThumbnailCacheFollowsTheStoragePreference)
{
    auto app = makeApp();
    app->preferences().setCacheLimit(QStringLiteral("1 GB"));
    auto &pipeline = images::ImagePipeline::shared();
    // The preference was stored before the window showed, and the pipeline still has its
    // 3,000,000,000 bytes. The new limit arrives with the start-up task, as the next check shows.
    // Sizes are decimal: "1 GB" becomes 1,000,000,000 bytes.
    EXPECT_EQ(testsupport::waitFor(pipeline.diskAllowance()), 3'000'000'000);
    showAndActivate(*app);
    EXPECT_EQ(testsupport::waitFor(pipeline.diskAllowance()), 1'000'000'000);
    // Once the start-up task has run, a changed preference reaches the pipeline without the window
    // being shown again.
    app->preferences().setCacheLimit(QStringLiteral("5 GB"));
    EXPECT_EQ(testsupport::waitFor(pipeline.diskAllowance()), 5'000'000'000);
    // The shared pipeline outlives the test: let its inventory end before exit.
    pipeline.disk().flush();
}

TEST_F(QuillmoteAppTest, QuittingEndsTheSharedImagePipeline)
{
    auto app = makeApp();
    showAndActivate(*app);
    testsupport::TemporaryDirectory folder;
    // Writes a small PNG and returns its file URL. The two requests use different names, so the
    // one made after quitting cannot be answered from what was decoded for the first.
    const auto frame = [&](const QString &name) {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = folder.path() + QStringLiteral("/") + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return QUrl::fromLocalFile(path);
    };
    auto &pipeline = images::ImagePipeline::shared();
    EXPECT_TRUE(testsupport::waitFor(pipeline.image(frame(QStringLiteral("before.png")), 32)));
    // The exit has to be posted to the event loop: exit() called before exec() has no effect.
    // Leaving the loop this way makes Qt emit its quit signal, which a direct destruction of the
    // application object would not do.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    // Its work ended at quit: it decodes nothing more.
    EXPECT_FALSE(testsupport::waitFor(pipeline.image(frame(QStringLiteral("after.png")), 32)));
}

TEST_F(QuillmoteAppTest, AnActiveApplicationReportsOneForeground)
{
    // Another window of the process is active before the library window shows.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The process must already be active here. Otherwise showing the library window would itself
    // change the application state, and the checks on the starting phase below would test
    // something else.
    ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);

    auto app = makeApp();
    int foreground = 0;
    // The comparison yields 0 or 1, so other reported activities leave the sum alone. `other` is
    // the context object, which ends the connection when that widget is destroyed.
    QObject::connect(&analytics::UsageAnalytics::shared(), &analytics::UsageAnalytics::activityReported, &other,
                     [&foreground](analytics::UsageEntry entry) { foreground += entry == analytics::UsageEntry::foreground; });
    showAndActivate(*app);
    EXPECT_EQ(foreground, 1);
    // The phase the application started in is no change to active.
    EXPECT_EQ(syncControl(*app).activations(), 0);

    // The desktop takes the focus away and gives it back.
    QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(nullptr);
    ASSERT_NE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    EXPECT_EQ(foreground, 1);
    QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(
        app->libraryWindow()->windowHandle());
    ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
    // One foreground came from the first showing and one from this return. The sync control counts
    // 1, because for it only the return was a change to active.
    EXPECT_EQ(foreground, 2);
    EXPECT_EQ(syncControl(*app).activations(), 1);
}

TEST_F(QuillmoteAppTest, FeedbackWindowReportsEachOpeningOnce)
{
    auto app = makeApp();
    showAndActivate(*app);
    QList<shell::FeedbackEntry> openings;
    app->feedback().onOpened = [&openings](shell::FeedbackEntry entry) { openings.push_back(entry); };
    // A pending About entry is set on purpose: the command has to replace it, which is why the
    // opening is reported as help below.
    app->feedback().setPendingEntry(shell::FeedbackEntry::about);
    app->runCommand(preferences::ShortcutCommand::feedback);
    ASSERT_NE(app->feedbackWindow(), nullptr);
    // Already open: brought forward, no new opening.
    app->runCommand(preferences::ShortcutCommand::feedback);
    EXPECT_EQ(openings, QList<shell::FeedbackEntry>{shell::FeedbackEntry::help});

    app->feedbackWindow()->close();
    // Closing the window resets the controller's visible state. That makes the next command a new
    // opening, where the second command above merely raised the open window.
    EXPECT_FALSE(app->feedback().isVisible());
    app->runCommand(preferences::ShortcutCommand::feedback);
    EXPECT_EQ(openings, (QList<shell::FeedbackEntry>{shell::FeedbackEntry::help, shell::FeedbackEntry::help}));
}

// The release that the start-up task wires gives back only the capture side's
// hold: the library's barrier, held here by another file operation, stays.
TEST_F(QuillmoteAppTest, TheUpdateReleaseLeavesAnotherHoldersBarrier)
{
    auto app = makeApp();
    showAndActivate(*app);
    auto &updates = app->updates();
    bool prepared = false;
    // The callback has to arrive before the assertion on the next line, so with nothing running
    // the preparation completes within the call. It leaves the capture side marked as preparing
    // for an update.
    updates.prepareInstallation([&](bool done) { prepared = done; });
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(app->capture().preparingForUpdate());
    // From here two holds exist side by side: the capture side's preparation and the session's
    // file barrier. The release below must end the first and leave the second.
    ASSERT_TRUE(app->session().beginFileChanges());
    updates.releaseInstallation();
    EXPECT_FALSE(app->capture().preparingForUpdate());
    EXPECT_TRUE(app->session().hasFileBarrier());
    // Pairs with beginFileChanges() above, so the session is not torn down with its barrier still
    // held.
    app->session().endFileChanges();
}

TEST_F(QuillmoteAppTest, CtrlQAsksTheQuitGuard)
{
    auto app = makeApp();
    showAndActivate(*app);
    // Folders still being restored count as library writes: Ctrl+Q is refused.
    app->session().setRestoringConnections(true);
    QTest::keyClick(app->libraryWindow(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(app->session().notice(),
              QStringLiteral("Finish the current capture or file operation before quitting Quillmote."));
    // One refused quit leaves two messages: a notice in the library about quitting and a message
    // on the update controller about restarting.
    EXPECT_EQ(app->updates().message(), QStringLiteral("Finish the current capture or file operation before restarting."));
    EXPECT_TRUE(app->libraryWindow()->isVisible());

    app->session().setRestoringConnections(false);
    // The guard is asked directly, which gives its answer without sending another Ctrl+Q.
    EXPECT_TRUE(app->delegate().shouldTerminate());
}

TEST_F(QuillmoteAppTest, AFirstStartShowsTheSetupSheetOverTheLibraryAndQuitStaysFree)
{
    auto app = makeApp({QStringLiteral("Quillmote")}, true);
    showAndActivate(*app);
    onboarding::ui::OnboardingPresentation *sheet = app->onboardingSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->sheetShown());
    EXPECT_EQ(sheet->route(), onboarding::OnboardingPresentationRoute::welcome);
    // The sheet blocks the window's content but not its menu bar, so commands that stay allowed
    // during setup can still be reached there.
    EXPECT_FALSE(app->libraryWindow()->centralWidget()->isEnabled());
    EXPECT_TRUE(app->libraryWindow()->menuBar()->isEnabled());

    // While a step shows: no Settings, updates or Getting Started; capture and feedback stay.
    shell::QuillmoteMenuBar *menus = app->menuBar();
    // The actions take their enabled state when the menus refresh. No menu is opened here, so the
    // test has to ask for it before reading them.
    menus->refresh();
    using C = preferences::ShortcutCommand;
    EXPECT_FALSE(menus->commandAction(C::settings)->isEnabled());
    EXPECT_TRUE(menus->commandAction(C::capture)->isEnabled());
    EXPECT_FALSE(app->commands().isEnabled(C::settings));

    // Return is "Get Started"; Escape closes nothing.
    ASSERT_TRUE(QApplication::focusWidget());
    // The key clicks below go to whichever widget has the focus, so they test the sheet only if
    // the focus is inside it. On failure the message names the widget that had it.
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << QApplication::focusWidget()->metaObject()->className()
        << " " << QApplication::focusWidget()->objectName().toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(sheet->route(), onboarding::OnboardingPresentationRoute::browser);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->sheetShown());

    // The toolbar offers to finish setup until it is completed.
    auto *toolbar = app->libraryWindow()->content()->toolbar();
    EXPECT_TRUE(toolbar->visibleItems().contains(QStringLiteral("finishSetup")));

    // Ctrl+Q with the sheet up: the quit guard lets the application go.
    EXPECT_TRUE(app->delegate().shouldTerminate());

    // Leaving the sequence (ShellCapture has no coordinator: the card leads to the library).
    auto *finish = sheet->modal()->findChild<QAbstractButton *>(QStringLiteral("onboarding.finish"));
    ASSERT_TRUE(finish);
    finish->click();
    EXPECT_FALSE(sheet->sheetShown());
    EXPECT_TRUE(app->libraryWindow()->centralWidget()->isEnabled());
    // Leaving the sequence changes what is allowed, but the Settings item is read only after
    // another refresh, as above.
    menus->refresh();
    EXPECT_TRUE(menus->commandAction(C::settings)->isEnabled());
}

TEST_F(QuillmoteAppTest, ARestartResumesAtTheStoredStep)
{
    {
        // The inner scope destroys the first application before the second is made, as a real
        // restart would. Both use the same stored defaults.
        auto app = makeApp({QStringLiteral("Quillmote")}, true);
        showAndActivate(*app);
        ASSERT_EQ(app->onboardingSheet()->route(), onboarding::OnboardingPresentationRoute::welcome);
        app->onboardingCoordinator()->continueFromWelcome();
        // Writes the defaults out while the first application still exists, so the step reached is
        // stored before the restart.
        platform::UserDefaults::standard().flush();
    }
    // The options are built by hand because makeApp() removes the stored step and progress, which
    // are exactly what the second launch has to find.
    shell::QuillmoteApp::Options options;
    options.arguments = QStringList{QStringLiteral("Quillmote")};
    auto again = std::make_unique<shell::QuillmoteApp>(std::move(options));
    showAndActivate(*again);
    EXPECT_EQ(again->onboardingSheet()->route(), onboarding::OnboardingPresentationRoute::browser);
}

TEST_F(QuillmoteAppTest, FixtureLaunchStartsNoCapture)
{
    // The first-run flag is set so that the setup sheet would be due; its absence below is then
    // the work of the performance argument. "12x" is no usable frame count, which tests the
    // fallback as well.
    auto app = makeApp({QStringLiteral("Quillmote"), QStringLiteral("--performance-frames"), QStringLiteral("12x")},
                       true);
    showAndActivate(*app);
    // Nor any setup sheet over the measured library.
    EXPECT_FALSE(app->onboardingCoordinator());
    EXPECT_FALSE(app->onboardingSheet());
    EXPECT_FALSE(app->onboarding().stepShown());
    EXPECT_EQ(bridgeStarts, 0);
    EXPECT_FALSE(app->capture().started());
    // The value was unusable: the user's library (the sample library, since
    // nothing is connected), with capture still off.
    EXPECT_FALSE(app->session().persistent());
    EXPECT_EQ(app->session().folders(), model::SampleLibrary::folders());
}

TEST_F(QuillmoteAppTest, EveryChordRunsItsCommandOnce)
{
    auto app = makeApp();
    showAndActivate(*app);
    QList<preferences::ShortcutCommand> ran;
    preferences::FrameActions actions;
    // Everything is reported as runnable, so a chord that does not arrive points to the key
    // handling and not to a disabled command.
    actions.canRun = [](preferences::ShortcutCommand) { return true; };
    actions.run = [&ran](preferences::ShortcutCommand command) { ran.push_back(command); };
    app->libraryWindow()->setFrameActions(actions);

    // Commands of the app group are left out, because they act on the application and would not
    // show up in the recorded frame actions. Settings, one command that opens a window, is pressed
    // separately below.
    for (const auto command : preferences::allShortcutCommands) {
        if (preferences::group(command) == preferences::ShortcutGroup::app)
            continue;
        for (const auto &chord : app->shortcuts().bindings(command)) {
            // Cleared for each chord, so the list must hold exactly one entry afterwards. A chord
            // handled twice, for example by a menu item and by the shortcut store, would leave two
            // and fail.
            ran.clear();
            press(app->libraryWindow(), chord);
            EXPECT_EQ(ran, QList<preferences::ShortcutCommand>{command}) << preferences::toString(command).toStdString() << " "
                                                            << chord.label().toStdString();
        }
    }

    // Ctrl+, opens one settings window of 940 × 700, however often it is pressed.
    const preferences::ShortcutChord settings = app->shortcuts().bindings(preferences::ShortcutCommand::settings).first();
    press(app->libraryWindow(), settings);
    ASSERT_NE(app->settingsWindow(), nullptr);
    QWidget *window = app->settingsWindow();
    // The library window is made active again so that the second chord comes from there while the
    // settings window is already open.
    QApplication::setActiveWindow(app->libraryWindow());
    press(app->libraryWindow(), settings);
    EXPECT_EQ(app->settingsWindow(), window);
    EXPECT_EQ(window->size(), QSize(940, 700));
    int settingsWindows = 0;
    // Counts visible top-level windows by object name, since comparing the pointer alone would not
    // reveal a second settings window that the application does not return.
    for (QWidget *top : QApplication::topLevelWidgets())
        settingsWindows += top->objectName() == QLatin1String("settings") && top->isVisible();
    EXPECT_EQ(settingsWindows, 1);
}

// The settings window's Sync page works on the application's own sync
// controller and sync account.
TEST_F(QuillmoteAppTest, TheSyncSettingsPageDrivesTheApplicationsSyncController)
{
    // Signed in as the settings name it (the switch waits for an account).
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    favoritesync::writeSyncAccountSettings(
        defaults, {QUrl(QStringLiteral("https://dav.example/")), QStringLiteral("ada")});
    // The defaults outlive the test, so the account must be removed even when an ASSERT returns
    // early. The guard is declared before the application and therefore runs after it is
    // destroyed.
    const auto signOut = qScopeGuard([&defaults] { favoritesync::removeSyncAccountSettings(defaults); });
    auto app = makeApp();
    // Choosing the page before the window opens means that the settings window is built with the
    // Sync page showing, so findChild() can reach it.
    app->preferences().setSettingsPage(preferences::SettingsDestination::sync);
    app->showSettingsWindow();
    QTest::qWait(10);
    auto *page = app->settingsWindow()->findChild<settings::ui::FavoriteSyncSettings *>();
    ASSERT_NE(page, nullptr);
    auto *account = page->findChild<QPushButton *>(QStringLiteral("sync.account.action"));
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(account->isEnabled()) << "the page has the account";
    EXPECT_EQ(page->state().enabled, app->syncController().enabled());
    EXPECT_EQ(page->state().status, app->syncController().status());
    // The switch may start either way, depending on the stored defaults, so the test compares with
    // the earlier value and puts it back at the end.
    const bool before = app->syncController().enabled();
    page->findChild<QAbstractButton *>(QStringLiteral("sync.switch"))->click();
    EXPECT_NE(app->syncController().enabled(), before);
    EXPECT_EQ(page->state().enabled, app->syncController().enabled());
    app->syncController().setEnabled(before);
}

// The route over the library window and the Updates page both work on the
// application's one update controller.
TEST_F(QuillmoteAppTest, TheUpdateRouteAndTheUpdatesPageUseTheApplicationsController)
{
    auto app = makeApp({QStringLiteral("Quillmote")}, true);
    showAndActivate(*app);
    updates::UpdateController &controller = app->updates().controller();
    updates::ui::UpdatePresentationRoute *route = app->libraryWindow()->updateRoute();
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->parentWidget(), app->libraryWindow());
    // The first run's setup step holds update windows back; its end lets them come.
    ASSERT_TRUE(app->onboardingSheet()->sheetShown());
    // The welcome step is showing, so the controller may not present anything yet. Permission
    // comes back once the three coordinator calls below have walked the sequence to its end in
    // order.
    EXPECT_FALSE(controller.presentationAllowed());
    EXPECT_FALSE(route->sheetShown());
    app->onboardingCoordinator()->continueFromWelcome();
    app->onboardingCoordinator()->continueFromBrowser(analytics::UsageBrowser::chrome);
    app->onboardingCoordinator()->finishSetup(true);
    EXPECT_TRUE(controller.presentationAllowed());
    // Being allowed to present does not open a sheet by itself: without an update to show, the
    // route stays closed.
    EXPECT_FALSE(route->sheetShown());

    app->preferences().setSettingsPage(preferences::SettingsDestination::updates);
    app->showSettingsWindow();
    auto *view = qobject_cast<settings::ui::SettingsView *>(app->settingsWindow());
    ASSERT_NE(view, nullptr);
    auto *page = qobject_cast<updates::ui::UpdatesSettings *>(view->page());
    ASSERT_NE(page, nullptr);
    // This bundle configures no updates: the page says so in the controller's words.
    ASSERT_EQ(controller.phase(), updates::UpdatePhase::unconfigured);
    EXPECT_EQ(page->state().details.status, controller.message());
    EXPECT_FALSE(page->checkRow()->isEnabled());
    // The page is already open, so the new text has to reach it through the controller's change
    // notification and not through a rebuild of the settings window.
    controller.setMessage(QStringLiteral("Updates are off in this test."));
    EXPECT_EQ(page->state().details.status, QStringLiteral("Updates are off in this test."));
}

// The settings window builds the Extensions, Capture and Appearance pages
// over the application's own controllers.
TEST_F(QuillmoteAppTest, SettingsShowsTheExtensionsCaptureAndAppearancePages)
{
    auto app = makeApp();
    showAndActivate(*app);
    app->showSettingsWindow();
    auto *view = qobject_cast<settings::ui::SettingsView *>(app->settingsWindow());
    ASSERT_NE(view, nullptr);

    // The window is already open here, so changing the stored page must replace the visible one at
    // once: page() is read on the next line without waiting.
    app->preferences().setSettingsPage(preferences::SettingsDestination::extensions);
    auto *extensions = qobject_cast<settings::ui::ExtensionsSettings *>(view->page());
    ASSERT_NE(extensions, nullptr);
    // The browser rows come with a capture coordinator (none in this configuration).
    EXPECT_EQ(extensions->browsers() != nullptr, app->capture().coordinator() != nullptr);

    app->preferences().setSettingsPage(preferences::SettingsDestination::capture);
    auto *capturePage = qobject_cast<settings::ui::CaptureSettings *>(view->page());
    ASSERT_NE(capturePage, nullptr);
    // The picker offers the session's folders outside the samples.
    int offered = 0;
    for (const model::LibraryFolder &folder : app->session().folders())
        offered += folder.isSample ? 0 : 1;
    // One row is not a folder and is subtracted. An "Unavailable folder" row, when present, is
    // added on the other side: with two connected folders and no such row the picker has 3
    // entries, and 3 - 1 equals 2.
    EXPECT_EQ(capturePage->folderPicker()->count() - 1,
              offered + (capturePage->folderPicker()->findText(QStringLiteral("Unavailable folder")) >= 0 ? 1 : 0));

    app->preferences().setSettingsPage(preferences::SettingsDestination::appearance);
    EXPECT_NE(qobject_cast<settings::ui::AppearanceSettings *>(view->page()), nullptr);
}

// The inspector's toggles stamp the window's motion record, which the grid
// reads to glide its tiles while the column opens or closes.
TEST_F(QuillmoteAppTest, TheInspectorSplitAndTheGridShareTheWindowsMotionRecord)
{
    auto app = makeApp();
    showAndActivate(*app);
    window::ui::LibraryWindowRoot *content = app->libraryWindow()->content();
    auto *hosting = dynamic_cast<viewer::ui::InspectorHosting *>(content->inspectorColumn());
    ASSERT_NE(hosting, nullptr);
    ASSERT_NE(hosting->split(), nullptr);
    model::LibraryMotionContext &motion = content->state().motionContext();
    // Addresses are compared, not values: two separate records with equal contents would pass a
    // value check, but the grid would then miss the stamp made by the inspector.
    EXPECT_EQ(hosting->split()->model().motionContext, &motion);
    EXPECT_EQ(content->detail()->gridHost()->grid()->input().motionContext, &motion);
    content->run(preferences::ShortcutCommand::info);
    // Polled with a timeout, so the stamp may come after run() has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return motion.reason == model::LibraryMotionContext::Reason::inspectorToggle; }));
}

TEST_F(QuillmoteAppTest, MenusFollowTheWindowAndTheStore)
{
    auto app = makeApp();
    showAndActivate(*app);
    shell::QuillmoteMenuBar *menus = app->menuBar();
    ASSERT_NE(menus, nullptr);
    QStringList titles;
    for (QMenu *menu : menus->menus())
        titles << menu->title();
    // The order matters beyond this check: other cases take the application menu as the first
    // entry and Edit as the entry at index 2.
    EXPECT_EQ(titles, names({"Quillmote", "File", "Edit", "Library", "Frame", "Help"}));

    menus->refresh();
    QAction *trash = menus->commandAction(preferences::ShortcutCommand::trash);
    // The tab separates the name from the chord, and Qt draws the part after it in the menu's
    // shortcut column. The chord is plain text, which is how it can be shown without giving the
    // action a shortcut of its own.
    EXPECT_EQ(trash->text(), QStringLiteral("Move to Trash\tBackspace"));
    EXPECT_FALSE(trash->isEnabled());
    // Command items own no shortcut: only the store turns keys into commands.
    EXPECT_TRUE(trash->shortcut().isEmpty());
    EXPECT_EQ(menus->commandAction(preferences::ShortcutCommand::zoomIn)->text(), QStringLiteral("Zoom In\tCtrl++"));

    preferences::FrameActions actions;
    // Only Trash is reported as runnable, so the enabled state after the refresh comes from these
    // actions.
    actions.canRun = [](preferences::ShortcutCommand command) { return command == preferences::ShortcutCommand::trash; };
    app->libraryWindow()->setFrameActions(actions);
    // The new binding has to replace Backspace in the printed text as well, after the same refresh
    // that enables the item.
    ASSERT_TRUE(app->shortcuts().assign(preferences::ShortcutChord{2, preferences::ShortcutChord::command}, preferences::ShortcutCommand::trash)); // Ctrl+D
    menus->refresh();
    EXPECT_TRUE(trash->isEnabled());
    EXPECT_EQ(trash->text(), QStringLiteral("Move to Trash\tCtrl+D"));

    // A layout switch changes the printed character at the next refresh.
    ASSERT_TRUE(app->shortcuts().assign(preferences::ShortcutChord{41, preferences::ShortcutChord::command}, preferences::ShortcutCommand::trash)); // ; on us
    // The binding stores a key position, so it is not assigned again: the same physical key prints
    // ";" on the us layout and "Ö" on the German one. The fixture's destructor ends this override.
    preferences::KeyboardLayouts::shared().setLayouts(preferences::KeyboardLayout::fromNames({QStringLiteral("de"), {}, {}, {}}));
    menus->refresh();
    EXPECT_EQ(trash->text(), QStringLiteral("Move to Trash\tCtrl+Ö"));

    // While a chord is being recorded the menu commands are switched off, Settings included, so
    // that a key meant for the recorder does not run something. The Trash item was enabled just
    // before, which shows that recording is the cause.
    app->shortcuts().setRecording(preferences::ShortcutCommand::find);
    menus->refresh();
    EXPECT_FALSE(trash->isEnabled());
    EXPECT_FALSE(menus->commandAction(preferences::ShortcutCommand::settings)->isEnabled());
}

// The share of a pixmap's pixels that carry ink, and the colour of the most opaque one.
struct Ink
{
    // Lies between 0 for an empty picture and 1 for one without a fully transparent pixel.
    double share = 0;
    QColor strongest;
};

// A pixel counts as inked as soon as its alpha is above 0, so soft edges are included: 64 such
// pixels in a 16 by 16 picture give 0.25. The pixmap must not be empty, because the share divides
// by its area.
Ink inkOf(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 0;
    // Starts out invalid so that the first pixel is taken whatever its alpha. Later pixels replace
    // it only when they are more opaque, so among equals the first one found stays.
    QColor strongest;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!strongest.isValid() || qAlpha(image.pixel(x, y)) > strongest.alpha())
                strongest = QColor::fromRgba(image.pixel(x, y));
    return {double(inked) / (image.width() * image.height()), strongest};
}

TEST_F(QuillmoteAppTest, SettingsAndUpdatesItemsDrawTheirSymbols)
{
    auto app = makeApp();
    showAndActivate(*app);
    QMenu *applicationMenu = app->menuBar()->menus().first();
    // The update item is found by its label in the application menu, whereas Settings is a command
    // and can be asked for directly.
    QAction *updates = nullptr;
    for (QAction *action : applicationMenu->actions())
        if (action->text() == QStringLiteral("Check for Updates…"))
            updates = action;
    ASSERT_NE(updates, nullptr);
    QAction *settings = app->menuBar()->commandAction(preferences::ShortcutCommand::settings);
    // The palette for menus can differ from the general application palette, so the expected
    // colours are read from the one Qt uses for QMenu.
    const QPalette menu = QApplication::palette("QMenu");
    for (QAction *action : {updates, settings}) {
        SCOPED_TRACE(action->text().toStdString());
        ASSERT_FALSE(action->icon().isNull());
        for (const qreal ratio : {1.0, 2.0}) {
            // The requested size is in logical pixels, while the pixmap's own size is in device
            // pixels: 16 by 16 at ratio 2 must give 32 by 32. A symbol merely drawn at ratio 1
            // would fail the size check.
            const QPixmap pixmap = action->icon().pixmap(QSize(16, 16), ratio);
            EXPECT_EQ(pixmap.size(), QSize(16, 16) * ratio);
            // For 16 by 16 pixels the two limits allow from 31 to 179 inked pixels out of 256,
            // which rules out both an empty icon and a filled block.
            const Ink ink = inkOf(pixmap);
            // A line drawing: some ink, far from a filled square.
            EXPECT_GT(ink.share, 0.12);
            EXPECT_LT(ink.share, 0.7);
            // Soft edges have partial alpha, so the most opaque pixel stands for the drawing
            // colour. rgb() leaves the alpha out of the comparison.
            EXPECT_EQ(ink.strongest.rgb(), menu.color(QPalette::Active, QPalette::Text).rgb());
        }
        // Disabled and highlighted items are drawn in other text colours than normal ones. The
        // icon has to supply a picture for each mode, or it would stand out against its label.
        EXPECT_EQ(inkOf(action->icon().pixmap(QSize(16, 16), 1.0, QIcon::Disabled)).strongest.rgb(),
                  menu.color(QPalette::Disabled, QPalette::Text).rgb());
        EXPECT_EQ(inkOf(action->icon().pixmap(QSize(16, 16), 1.0, QIcon::Active)).strongest.rgb(),
                  menu.color(QPalette::Active, QPalette::HighlightedText).rgb());
    }
    // The gear has a hole in its middle; the two arrows leave the centre empty too.
    const QImage gear = settings->icon().pixmap(QSize(32, 32), 1.0).toImage();
    EXPECT_EQ(qAlpha(gear.pixel(16, 16)), 0);
    EXPECT_GT(qAlpha(gear.pixel(16, 16 - 4)), 0); // the hole's rim
    const QImage arrows = updates->icon().pixmap(QSize(32, 32), 1.0).toImage();
    EXPECT_EQ(qAlpha(arrows.pixel(16, 16)), 0);
    // No other item of any menu carries a picture.
    for (QMenu *each : app->menuBar()->menus())
        for (QAction *action : each->actions())
            if (action != updates && action != settings) {
                EXPECT_TRUE(action->icon().isNull()) << action->text().toStdString();
            }
    // A name without a menu symbol gives a null icon, not a placeholder picture.
    EXPECT_TRUE(shell::menuSymbol(QStringLiteral("photo")).isNull());
}

// Counts the captures by the way they were asked for.
struct CountingCapture : shell::CaptureControl
{
    explicit CountingCapture(shortcuts::ShortcutStore &store) : store(store) {}
    // A reference to the application's own store, handed in by the factory. This object does not
    // own it, so the store has to outlive it.
    shortcuts::ShortcutStore &store;
    // Set by the test to play a running capture; busy() reports it.
    bool running = false;
    int fromMenu = 0;
    int fromButton = 0;

    bool busy() const override { return running; }
    bool storageOperationRunning() const override { return false; }
    void start() override {}
    void captureFromMenu() override { ++fromMenu; }
    void captureFromButton() override { ++fromButton; }
    // Answers at once that the update may go ahead, since there is no capture work to wait for
    // here.
    void prepareForUpdate(std::function<void(bool)> done) override { done(true); }
    bool preparingForUpdate() const override { return false; }
    void setPreparingForUpdate(bool) override {}
    shortcuts::ShortcutStore &shortcuts() override { return store; }
};

TEST_F(QuillmoteAppTest, TheDocksCaptureButtonStartsACaptureAsTheButton)
{
    CountingCapture *capture = nullptr;
    shell::QuillmoteApp::Options options;
    options.arguments = QStringList{QStringLiteral("Quillmote")};
    // The factory replaces the application's own capture control. It fills in the raw pointer
    // before ownership moves to the application, so the test can read the counters; the pointer is
    // valid as long as `app` lives.
    options.makeCapture = [&capture](preferences::Preferences &, library::LibrarySession &, shortcuts::ShortcutStore &store,
                                     shortcuts::GlobalCaptureShortcut &) {
        auto made = std::make_unique<CountingCapture>(store);
        capture = made.get();
        return made;
    };
    shell::QuillmoteApp app(std::move(options));
    showAndActivate(app);
    ASSERT_NE(capture, nullptr);
    auto *button = app.libraryWindow()->findChild<QPushButton *>(QStringLiteral("dockPrimaryAction"));
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button->text(), QStringLiteral("Capture"));
    button->click();
    EXPECT_EQ(capture->fromButton, 1);
    // The two counters keep the ways of asking apart: a button wired to the menu's entry point
    // would still capture, but would fail here.
    EXPECT_EQ(capture->fromMenu, 0);

    // While a capture runs the window cannot start another.
    capture->running = true;
    // The running flag now makes busy() true, so this click must leave the count at 1.
    button->click();
    EXPECT_EQ(capture->fromButton, 1);
}

TEST_F(QuillmoteAppTest, EditingItemsGoToTheFocusedFieldFirst)
{
    auto app = makeApp();
    showAndActivate(*app);
    int copies = 0, selections = 0;
    preferences::FrameActions actions;
    actions.copy = [&copies] { ++copies; };
    actions.selectAll = [&selections] { ++selections; };
    app->libraryWindow()->setFrameActions(actions);

    // No text field is being edited yet, so both keys fall through to the frame actions and each
    // callback runs once.
    QTest::keyClick(app->libraryWindow(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(app->libraryWindow(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(selections, 1);

    // While Info shows, Copy never falls back to the frames.
    actions.infoPresented = true;
    // The changed flag is handed to the window by setting the actions again. The copy callback is
    // still there, so the unchanged count below comes from the flag and not from a removed action.
    app->libraryWindow()->setFrameActions(actions);
    QTest::keyClick(app->libraryWindow(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copies, 1);
}

TEST_F(QuillmoteAppTest, UndoAndRedoRunTheWindowsUndoManagerUnlessAFieldIsEdited)
{
    auto app = makeApp();
    showAndActivate(*app);
    shell::LibraryWindow *window = app->libraryWindow();
    platform::UndoManager *manager = window->undoManager();
    ASSERT_NE(manager, nullptr);
    // The content, its menus and sheets register on the same manager.
    EXPECT_EQ(window->content()->undoManager(), manager);

    QMenu *edit = app->menuBar()->menus().at(2);
    // Matches by prefix, because the text grows with the action name: "Undo" turns into "Undo
    // Favorite". The actions are looked up once and kept, so the later checks follow the same two
    // items.
    auto item = [edit](const char *prefix) -> QAction * {
        for (QAction *action : edit->actions())
            if (action->text().startsWith(QLatin1String(prefix)))
                return action;
        return nullptr;
    };
    QAction *undo = item("Undo");
    QAction *redo = item("Redo");
    ASSERT_TRUE(undo && redo);
    EXPECT_EQ(edit->actions().indexOf(undo), 0);

    // An edit that registers its inverse, as favorites do.
    int value = 0;
    // Each change registers a call of `set` with the old value, and that call registers again when
    // it runs. set(1) stores a way back to 0; Ctrl+Z runs set(0), whose own registration becomes
    // the redo back to 1. A std::function is used so that the lambda can refer to itself.
    std::function<void(int)> set = [&](int next) {
        const int previous = value;
        value = next;
        manager->registerUndo(window, [&set, previous] {
            set(previous);
            return true;
        });
        manager->setActionName(QStringLiteral("Favorite"));
    };
    set(1);
    app->menuBar()->refresh();
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Favorite"));
    EXPECT_EQ(redo->text(), QStringLiteral("Redo"));

    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(value, 0);
    app->menuBar()->refresh();
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
    EXPECT_EQ(redo->text(), QStringLiteral("Redo Favorite"));
    // Redo runs set(1) through the inverse that was registered during the undo, so the value
    // returns to 1 and can be undone again later in this test.
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(value, 1);

    // In the search field the keys undo the typing, not the library's edits.
    auto *field = window->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Focus may arrive only after events are processed. Typing before that could send the keys
    // elsewhere, and the undo below would then reach the library's manager.
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("dusk"));
    ASSERT_EQ(field->text(), QStringLiteral("dusk"));
    // The key is sent to the window, not to the field, to test the routing: with the field focused
    // it removes the typing and leaves the value at 1.
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(value, 1);
    // The field's typing has already been undone, yet the menu item still must not fall through to
    // the library's edits while the field has the focus.
    undo->trigger();
    EXPECT_EQ(value, 1);
    // With the focus out of the field, the same menu item reaches the window's manager and takes
    // the value back to 0.
    window->setFocus();
    undo->trigger();
    EXPECT_EQ(value, 0);
}

// Nothing to undo (as after Move to Trash, which the app cannot undo): Undo
// is disabled and Ctrl+Z is not swallowed; with something to undo it is
// enabled at once, without a menu being opened, and names it.
TEST_F(QuillmoteAppTest, UndoIsEnabledOnlyWithSomethingToUndoAndNamesIt)
{
    auto app = makeApp();
    showAndActivate(*app);
    shell::LibraryWindow *window = app->libraryWindow();
    platform::UndoManager *manager = window->undoManager();
    QMenu *edit = app->menuBar()->menus().at(2);
    QAction *undo = edit->actions().at(0);
    QAction *redo = edit->actions().at(1);
    // A focused text field enables Undo on its own account, as the end of this test shows. The
    // focus is put on the window first, so the items reflect the manager alone.
    window->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([window] { return window->hasFocus(); }));
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));

    int undone = 0;
    manager->registerUndo(window, [&undone] {
        ++undone;
        return true;
    });
    manager->setActionName(QStringLiteral("Move Frames"));
    // There is no menu refresh before this check, unlike in the case above: the item has to follow
    // the manager's change directly.
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Move Frames"));
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));

    // A focused field undoes its own typing.
    auto *field = window->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    // The manager has nothing left to undo at this point, so an enabled item can come only from
    // the focused field.
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }));
    EXPECT_TRUE(undo->isEnabled());
}

TEST_F(QuillmoteAppTest, AboutWindowIsOneWindowOfPlainText)
{
    auto app = makeApp();
    showAndActivate(*app);
    app->showAboutWindow();
    QWidget *about = app->aboutWindow();
    ASSERT_NE(about, nullptr);
    app->showAboutWindow();
    // The second call must reuse the open window, which the unchanged pointer shows.
    EXPECT_EQ(app->aboutWindow(), about);
    auto *name = about->findChild<QLabel *>(QStringLiteral("about.name"));
    auto *version = about->findChild<QLabel *>(QStringLiteral("about.version"));
    ASSERT_TRUE(name && version);
    EXPECT_EQ(name->text(), QStringLiteral("Quillmote"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    // The format is checked with sample values, since the running build's own version and build
    // number vary; for the label itself only the beginning is compared.
    EXPECT_EQ(shell::AboutWindow::versionLine(QStringLiteral("1.2"), QStringLiteral("345")), QStringLiteral("Version 1.2 (345)"));
    EXPECT_TRUE(version->text().startsWith(QLatin1String("Version ")));
}

// Ctrl+M and Ctrl+H on the physical M and H keys.
const ShortcutChord minimizeChord{46, ShortcutChord::command};
// The command modifier is the one the shortcut labels print as "Ctrl". The number names a key
// position, not a character, so the chords stay on the same physical keys under another layout.
const ShortcutChord hideChord{4, ShortcutChord::command};

// Waits until the window is really active, so that a following chord or focus check does not run
// against the previous one. A failed ASSERT ends just this helper, not the calling test.
void makeActive(QWidget *window)
{
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// Ctrl+M minimizes the window it is pressed in; Ctrl+H minimizes every open
// window; a later start's hand-over brings back every minimized window.
TEST_F(QuillmoteAppTest, MinimizeTakesItsWindowHideTakesThemAllAndALaterStartBringsThemBack)
{
    auto app = makeApp();
    showAndActivate(*app);
    QWidget *library = app->libraryWindow();
    app->showSettingsWindow();
    QWidget *settings = app->settingsWindow();
    makeActive(settings);

    press(settings, minimizeChord);
    EXPECT_TRUE(settings->isMinimized());
    // Settings went alone. The library window stays up until it gets the same chord itself.
    EXPECT_FALSE(library->isMinimized());
    makeActive(library);
    press(library, minimizeChord);
    EXPECT_TRUE(library->isMinimized());

    app->bringForward();
    // Both windows were minimized by separate key presses, and one call restores them together.
    EXPECT_FALSE(library->isMinimized());
    EXPECT_FALSE(settings->isMinimized());
    EXPECT_TRUE(library->isVisible() && settings->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(library)) << "the library window comes to the front";

    // From the About window as from any other; a window never opened stays so.
    app->showAboutWindow();
    QWidget *about = app->aboutWindow();
    makeActive(about);
    press(about, hideChord);
    for (QWidget *window : {library, settings, about})
        EXPECT_TRUE(window->isMinimized()) << window->objectName().toStdString();
    // Hiding works on windows that exist: it must not create the feedback window just to minimize
    // it.
    EXPECT_EQ(app->feedbackWindow(), nullptr);

    // A window closed while hidden stays closed.
    settings->close();
    app->bringForward();
    EXPECT_FALSE(library->isMinimized());
    EXPECT_FALSE(about->isMinimized());
    EXPECT_TRUE(about->isVisible());
    EXPECT_FALSE(settings->isVisible());

    // From the library window's menu bar; a maximized window comes back maximized.
    library->showMaximized();
    makeActive(library);
    press(library, hideChord);
    EXPECT_TRUE(library->isMinimized());
    EXPECT_TRUE(about->isMinimized());
    app->bringForward();
    EXPECT_FALSE(library->isMinimized());
    EXPECT_TRUE(library->isMaximized());
}

// A focused text field keeps what was typed, and takes typing again when its
// window is back.
TEST_F(QuillmoteAppTest, MinimizeAndHideLeaveTheFocusedFieldAsItWas)
{
    auto app = makeApp();
    showAndActivate(*app);
    app->showSettingsWindow();
    auto *settings = qobject_cast<settings::ui::SettingsView *>(app->settingsWindow());
    ASSERT_NE(settings, nullptr);
    makeActive(settings);
    QLineEdit *field = settings->sidebar().searchField();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("zoom"));

    // The second chord starts from what the first left behind, so the text and focus must survive
    // two rounds in a row.
    for (const ShortcutChord &chord : {minimizeChord, hideChord}) {
        press(settings, chord);
        EXPECT_TRUE(settings->isMinimized()) << chord.label().toStdString();
        EXPECT_EQ(field->text(), QStringLiteral("zoom"));
        app->bringForward();
        EXPECT_FALSE(settings->isMinimized());
        makeActive(settings);
        // The test sets no focus after the window returns, so the field must have got it back by
        // itself.
        EXPECT_TRUE(field->hasFocus()) << chord.label().toStdString();
    }
    // Typed into whatever has the focus, not into the field directly. The text continues at the
    // old cursor position: "zoom" becomes "zoom in".
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" in"));
    EXPECT_EQ(field->text(), QStringLiteral("zoom in"));
}

// While a chord is recorded the recorder takes Ctrl+M and Ctrl+H, refuses
// them as reserved and goes on recording; no window goes.
TEST_F(QuillmoteAppTest, ARecorderRefusesCtrlMAndCtrlHAsReserved)
{
    auto app = makeApp();
    showAndActivate(*app);
    // Bindings stored by earlier cases would otherwise be taken for the factory ones compared at
    // the end.
    app->shortcuts().resetAll();
    const QList<ShortcutChord> factory = app->shortcuts().bindings(ShortcutCommand::favorite);
    app->preferences().setSettingsPage(preferences::SettingsDestination::shortcuts);
    app->showSettingsWindow();
    QWidget *settings = app->settingsWindow();
    makeActive(settings);
    app->shortcuts().setRecording(ShortcutCommand::favorite);
    // Recording is started through the store, and the page reacts to it. The recorder is looked up
    // again on each poll, so it may appear or take the focus after the wait has begun.
    ASSERT_TRUE(QTest::qWaitFor([settings] {
        const auto *recorder = settings->findChild<shortcuts::ShortcutRecorder *>();
        return recorder && recorder->hasFocus();
    }));

    for (const ShortcutChord &chord : {minimizeChord, hideChord}) {
        // Without this, the failure left by the first chord would satisfy the checks for the
        // second.
        app->shortcuts().clearFailure();
        press(settings, chord);
        const std::string name = chord.label().toStdString();
        EXPECT_FALSE(settings->isMinimized()) << name;
        EXPECT_FALSE(app->libraryWindow()->isMinimized()) << name;
        // The refusal does not end the recording, so the user can press another chord straight
        // away.
        EXPECT_EQ(app->shortcuts().recording(), ShortcutCommand::favorite) << name;
        ASSERT_TRUE(app->shortcuts().failure()) << name;
        EXPECT_EQ(app->shortcuts().failure()->message,
                  preferences::desktopSentence(preferences::DesktopSentence::shortcutReserved));
        EXPECT_EQ(app->shortcuts().failureCommand(), ShortcutCommand::favorite);
    }
    // Neither refused chord was added and no existing one was lost.
    EXPECT_EQ(app->shortcuts().bindings(ShortcutCommand::favorite), factory);
}

// Screenshots kept by CI: each open menu and the About window.
TEST_F(QuillmoteAppTest, MenuScreenshots)
{
    auto app = makeApp();
    showAndActivate(*app);
    // The factory chords, whatever earlier cases of this process stored.
    app->shortcuts().resetAll();
    // The pictures go below the build directory. mkpath() also succeeds when the folder is already
    // there, so repeated runs overwrite the earlier files.
    const QString folder = testsupport::buildDirectory() + QStringLiteral("/artifacts/menus");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (QMenu *menu : app->menuBar()->menus()) {
        // popup() returns at once, where exec() would block the test until the menu closed. The
        // wait for exposure makes sure that the menu is on screen before it is grabbed.
        menu->popup(app->libraryWindow()->mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        const QImage image = menu->grab().toImage();
        EXPECT_GT(image.height(), 40) << menu->title().toStdString();
        // The file name comes from the title in lower case, so the File menu is saved as
        // menu-file.png.
        EXPECT_TRUE(image.save(folder + QStringLiteral("/menu-%1.png").arg(menu->title().toLower())));
        menu->hide();
    }
    app->showAboutWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->aboutWindow()));
    EXPECT_TRUE(app->aboutWindow()->grab().toImage().save(folder + QStringLiteral("/about.png")));
}

// The General and About pages of the application's settings window reach
// the application's recorder and feedback controller.
TEST_F(QuillmoteAppTest, SettingsGeneralAndAboutReachTheRecorderAndTheFeedbackWindow)
{
    auto app = makeApp();
    showAndActivate(*app);
    app->preferences().setSettingsPage(preferences::SettingsDestination::general);
    app->showSettingsWindow();
    auto *window = qobject_cast<settings::ui::SettingsView *>(app->settingsWindow());
    ASSERT_NE(window, nullptr);
    auto *general = qobject_cast<settings::ui::GeneralSettings *>(window->page());
    ASSERT_NE(general, nullptr);
    auto *usage = general->findChild<QWidget *>(QStringLiteral("general.usage"))->findChild<settings::ui::SettingsToggle *>();
    ASSERT_NE(usage, nullptr);
    // The stored choice may be on or off, so the checks are relative to it. The second click
    // restores it, because the preference and the shared recorder both outlast this test.
    const bool before = app->preferences().shareUsageStatistics();
    usage->control()->click();
    EXPECT_EQ(app->preferences().shareUsageStatistics(), !before);
    EXPECT_EQ(analytics::UsageAnalytics::shared().enabled(), !before);
    usage->control()->click();
    EXPECT_EQ(analytics::UsageAnalytics::shared().enabled(), before);

    // The settings window is still open and changes its page in place, so the same view is asked
    // for the About page.
    app->preferences().setSettingsPage(preferences::SettingsDestination::about);
    auto *about = qobject_cast<settings::ui::AboutSettings *>(window->page());
    ASSERT_NE(about, nullptr);
    auto *feedback = about->findChild<feedback::ui::FeedbackButton *>();
    ASSERT_NE(feedback, nullptr);
    EXPECT_TRUE(feedback->isEnabled());
    // Export depends on a capture coordinator, so the expected state is derived from the
    // application instead of being written down as on or off.
    EXPECT_EQ(about->exportButton()->isEnabled(), app->capture().coordinator() != nullptr);
}

} // namespace
