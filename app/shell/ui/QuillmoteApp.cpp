/*
 * Builds the application's long-lived objects and connects them to its windows, menus and
 * shortcuts. The constructor makes preferences, library session, feedback, sync, shortcuts and
 * capture in that order, as several take references to earlier ones; updates and onboarding follow
 * on first use. showLibraryWindow() builds the library window once, and its contentShown signal
 * leads through AfterFirstFrame to runStartupTask(), which starts the services. Commands from the
 * menu bar and the shortcut route run through commands(). The other windows are built when first
 * asked for and then kept.
 */
#include "app/shell/ui/QuillmoteApp.h"

#include "app/analytics/UsageRuntime.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/DesktopWording.h"
#include "app/preferences/Preferences.h"
#include "app/shell/ui/AppLibrarySession.h"
#include "app/shell/ui/FavoriteSyncControl.h"
#include "app/shell/ui/FeedbackControllerControl.h"
#include "app/shell/ui/FeedbackUsageBridge.h"
#include "app/feedback/FeedbackClient.h"
#include "app/feedback/FeedbackConfiguration.h"
#include "app/feedback/FeedbackSystemContext.h"
#include "app/feedback/ui/FeedbackComposerView.h"
#include "app/shell/ui/InertControllers.h"
#include "app/shell/ui/LibraryWindow.h"
#include "app/window/ui/LibraryWindowRoot.h"
#include "app/shell/ui/MenuBar.h"
#include "app/onboarding/OnboardingCoordinator.h"
#include "app/onboarding/ui/OnboardingPresentation.h"
#include "app/shell/ui/OnboardingCoordinatorControl.h"
#include "app/window/ui/LibraryToolbar.h"
#include "app/shell/ui/OnboardingSetupState.h"
#include "app/shell/ui/PerformanceFixture.h"
#include "app/shell/ui/PreferredAppAppearance.h"
#include "app/shell/ui/QuitGuard.h"
#include "app/shell/ui/SceneWindows.h"
#include "app/shell/ui/SessionLibraryControl.h"
#include "app/shell/ui/UpdateControllerControl.h"
#include "app/shell/ui/ViewerStage.h"
#include "app/settings/ui/SettingsView.h"
#include "app/updates/ui/UpdatesSettings.h"
#include "app/shell/ui/WindowState.h"
#include "app/shortcuts/GlobalCaptureShortcut.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/shortcuts/ui/ShortcutKeyRouter.h"
#include "app/shortcuts/ui/ShortcutWindowRoute.h"
#include "app/storage/PersonalStateStore.h"
#include "app/sync/FavoriteSyncSignIn.h"
#include "app/ui-kit/SessionBus.h"
#include "app/window/FileManagerReveal.h"
#include "bridge/BridgeLocations.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/Signposter.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtGui/private/qtx11extras_p.h>

#include <algorithm>

namespace shell {

namespace {

// The feedback control as the settings window reaches it.
class SettingsFeedbackAdaptor final : public settings::ui::SettingsFeedbackAccess
{
public:
    explicit SettingsFeedbackAdaptor(FeedbackControl &feedback) : m_feedback(feedback) {}
    bool isVisible() const override { return m_feedback.isVisible(); }
    void markKeyboardEntry() override { m_feedback.setPendingEntry(FeedbackEntry::keyboard); }

private:
    FeedbackControl &m_feedback;
};

// The one feedback controller: the bundle's configuration, this machine's
// context, the client over the configured endpoint (none in a plain build).
std::unique_ptr<feedback::FeedbackController> makeFeedbackController()
{
    const auto &bundle = platform::Bundle::main();
    const feedback::FeedbackConfiguration configuration = feedback::FeedbackConfiguration::load(bundle);
    feedback::FeedbackController::Options options;
    // The client below is made even without an endpoint, so this flag is what tells the controller
    // whether there is a service.
    options.serviceAvailable = configuration.endpoint.has_value();
    options.privacyURL = configuration.privacyURL;
    options.context = feedback::FeedbackSystemContext::context(configuration, bundle);
    options.diagnostics = feedback::FeedbackSystemContext::diagnostics();
    options.client = std::make_shared<feedback::FeedbackClient>(configuration.endpoint);
    return std::make_unique<feedback::FeedbackController>(std::move(options));
}

const QLoggingCategory &appShortcutLog()
{
    return platform::log::category("shortcuts");
}

// Hands a later start's activation token to the desktop before the window is
// raised: on Wayland Qt activates with XDG_ACTIVATION_TOKEN; on X11 the
// startup id's "_TIME<n>" is the user's time of the request.
void handOverActivationToken(const QString &token)
{
    if (token.isEmpty())
        return;
    // A prefix match, since Qt has several Wayland platform plugins, such as wayland and
    // wayland-egl.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
        return;
    }
    if (!QX11Info::isPlatformX11())
        return;
    static const QRegularExpression time(QStringLiteral("_TIME([0-9]+)$"));
    // A token ending in _TIME48213 gives 48213. Digits too large for 32 bits clear ok, and zero is
    // left out because window managers take a user time of zero as a request not to focus the
    // window.
    if (const auto match = time.match(token); match.hasMatch()) {
        bool ok = false;
        const quint32 userTime = match.captured(1).toUInt(&ok);
        if (ok && userTime != 0)
            QX11Info::setAppUserTime(userTime);
    }
}

// The window shortcuts every window of the application shares.
void addWindowShortcuts(QWidget *window, QuillmoteApp &app)
{
    // The actions are children of the window and end with it. `app` is captured by reference and
    // has to outlive the window, which ~QuillmoteApp() ensures by destroying its windows first.
    auto *close = new QAction(window);
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
    auto *quit = new QAction(window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    // Asks the delegate rather than calling QApplication::quit(), as the quit guard is attached to
    // the delegate.
    QObject::connect(quit, &QAction::triggered, window, [&app] { app.delegate().requestQuit(); });
    auto *minimize = new QAction(window);
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    minimize->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(minimize, &QAction::triggered, window, &QWidget::showMinimized);
    auto *hide = new QAction(window);
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    hide->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(hide, &QAction::triggered, window, [&app] { app.hideApplication(); });
    window->addActions({close, quit, minimize, hide});
}

// The application's own windows, as the desktop lists them: no menus,
// tooltips or other popups.
bool isApplicationWindow(const QWidget *widget)
{
    // Qt::Popup and Qt::ToolTip contain the Qt::Window bit, so the type has to be compared for
    // equality; a test of the bit alone would let menus and tooltips through.
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && (type == Qt::Window || type == Qt::Dialog);
}

// Brings a minimized window back in the state it had before: a maximized
// window stays maximized.
void unminimize(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

// A window opened for the first time is centred over the library window (or
// its screen), kept on that screen: without a window manager it would sit in
// the screen's corner.
void placeOverLibrary(QWidget *window, const QWidget *library)
{
    const QScreen *screen = library ? library->screen() : window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect frame(QPoint(), window->size());
    frame.moveCenter(library && library->isVisible() ? library->frameGeometry().center() : available.center());
    // std::clamp needs a lower bound that is not above the upper one. On a screen from 0 to 1919 a
    // window 2000 wide gives 1919 - 2000 = -81, so max() raises the bound to 0 and the window
    // starts at the left edge, running over on the right. The next line does the same for the
    // height.
    frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width())));
    frame.moveTop(std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() - frame.height())));
    window->move(frame.topLeft());
}

// Calls `then` once, on the main loop's next turn after the window's first
// expose (whose frame Qt paints and flushes while handling it), or after
// `patience` for a window that is not exposed (another workspace, minimised).
class AfterFirstFrame final : public QObject
{
public:
    // Owned by `owner` until finish() deletes it, so an owner destroyed first takes the pending
    // callback with it. `window` must not be null.
    AfterFirstFrame(QObject *owner, QWindow *window, std::chrono::milliseconds patience, std::function<void()> then)
        : QObject(owner)
        , m_then(std::move(then))
    {
        window->installEventFilter(this);
        QTimer::singleShot(patience, this, [this] { finish(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt also sends Expose when a window stops being exposed, hence the isExposed() check. The
        // filter runs before the window handles the event, so the call is queued; calling finish()
        // directly would run the callback ahead of the first paint.
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed())
            QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
        // False lets the event through to the window, which still has to paint.
        return false;
    }

private:
    void finish()
    {
        if (!m_then)
            return;
        // Emptied before it is called: the timer or a further expose may call finish() again
        // before deleteLater() takes effect, and the check above then returns.
        std::exchange(m_then, nullptr)();
        deleteLater();
    }

    std::function<void()> m_then;
};

} // namespace

QuillmoteApp::QuillmoteApp()
    : QuillmoteApp(Options{})
{
}

QuillmoteApp::QuillmoteApp(Options options)
{
    const QStringList arguments = options.arguments.value_or(QCoreApplication::arguments());
    // Remembered for onboarding(), which does its work later and has no arguments to look at.
    m_fixtureLaunch = isFixtureLaunch(arguments);

    m_afterFirstFrame = std::move(options.afterFirstFrame);
    m_delegate = std::make_unique<QuillmoteAppDelegate>();
    m_creationOrder << QStringLiteral("delegate");
    // updates and onboarding are created on first use (updates(), onboarding()).
    platform::Signposter(QStringLiteral("Startup")).emitEvent(QStringLiteral("AppInitialization"));

    m_preferences = std::make_unique<preferences::Preferences>(platform::UserDefaults::standard());
    m_creationOrder << QStringLiteral("preferences");
    // A fixture launch never opens the user's library.
    m_session = PerformanceFixture::parse(arguments).kind == FixtureRequest::Kind::userLibrary
        ? createAppLibrarySession(platform::UserDefaults::standard(), *m_preferences)
        : PerformanceFixture::makeSession(arguments);
    m_library = std::make_unique<SessionLibraryControl>(*m_session);
    m_creationOrder << QStringLiteral("session");
    m_feedbackController = makeFeedbackController();
    m_feedback = std::make_unique<FeedbackControllerControl>(*m_feedbackController);
    FeedbackUsageBridge::connect(*m_feedback, analytics::UsageAnalytics::shared());
    m_creationOrder << QStringLiteral("feedback");
    // The session is the source of truth for the default capture folder.
    m_preferences->setDefaultCaptureFolderID(m_session->defaultCaptureFolderID());
    m_syncController = std::make_unique<favoritesync::FavoriteSyncController>(
        m_session->userPersonalState(), platform::UserDefaults::standard());
    m_sync = std::make_unique<FavoriteSyncControl>(*m_syncController);
    m_creationOrder << QStringLiteral("sync");

    // The capture coordinator's part: the shortcut store, the hot key and
    // their callbacks; the hot key is registered when the start-up task runs.
    m_shortcuts = std::make_unique<shortcuts::ShortcutStore>(*m_preferences);
    m_captureHotKey = std::make_unique<shortcuts::GlobalCaptureShortcut>();
    // Answers whether the request was carried out: clearing the shortcut counts as done, setting
    // one passes on what registerChord() says.
    m_shortcuts->replaceGlobal = [hotKey = m_captureHotKey.get()](std::optional<preferences::ShortcutChord> chord) {
        if (!chord) {
            hotKey->unregister();
            return true;
        }
        return hotKey->registerChord(*chord);
    };
    // The specific cause is preferred; the general sentence steps in when outageCause() has none
    // for the last refusal.
    m_shortcuts->globalRefusal = [hotKey = m_captureHotKey.get()] {
        return shortcuts::outageCause(hotKey->lastRefusal())
            .value_or(preferences::desktopSentence(preferences::DesktopSentence::captureShortcutNotRegistered));
    };
    // While the user records a new shortcut, pressing the current capture chord counts as typing
    // it and goes to the recorder. At other times this default only logs the request.
    m_captureHotKey->action = [this] {
        const auto chords = m_shortcuts->bindings(preferences::ShortcutCommand::capture);
        if (m_shortcuts->recording() && !chords.isEmpty()) {
            // The hot key takes the chord before the app sees it.
            m_shortcuts->record(chords.first());
            return;
        }
        qCInfo(appShortcutLog()) << "Capture Frame requested by the global shortcut";
    };
    // The coordinator installs its own hot-key and store callbacks.
    if (options.makeCapture)
        m_capture = options.makeCapture(*m_preferences, *m_session, *m_shortcuts, *m_captureHotKey);
    else
    {
        const auto &bundle = platform::Bundle::main();
        // Made after the store and the hot key have received their callbacks above; in the other
        // order those assignments would overwrite the ones the capture installs.
        m_capture = std::make_unique<ShellCapture>(*m_shortcuts, *m_captureHotKey, std::move(options.startBridge),
                                                   isFixtureLaunch(arguments),
                                                   bridge::readBundledConfiguration(bundle ? &*bundle : nullptr));
    }
    m_creationOrder << QStringLiteral("capture");
    m_keyRouter = std::make_unique<shortcuts::ShortcutKeyRouter>(*m_shortcuts);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &QuillmoteApp::applicationStateChanged);
    // The baseline for applicationStateChanged(): an application that is already active here does
    // not count as just becoming active.
    m_applicationState = QGuiApplication::applicationState();
}

QuillmoteApp::~QuillmoteApp()
{
    // The windows hold raw pointers and references to the preferences, the session and the
    // controllers, so they are destroyed while all of those still exist, whatever the order of the
    // members.
    m_aboutWindow.reset();
    m_feedbackWindow.reset();
    m_settingsWindow.reset();
    m_libraryWindow.reset();
}

SyncControl &QuillmoteApp::sync() const
{
    return *m_sync;
}

// Returns the same object from the first call on. It may be asked for before runStartupTask(),
// which is where its callbacks are set and it is started.
UpdateControllerControl &QuillmoteApp::updates() const
{
    if (!m_updates) {
        m_updates = makeUpdateControllerControl();
        m_creationOrder << QStringLiteral("updates");
    }
    return *m_updates;
}

// A fixture launch gets InertOnboarding and no coordinator, so the user's defaults are not handed
// to one. Otherwise the coordinator reads the capture through CaptureControlState, which refers to
// *m_capture, so the capture must exist before the first call.
OnboardingControl &QuillmoteApp::onboarding() const
{
    if (!m_onboarding) {
        if (m_fixtureLaunch) {
            m_onboarding = std::make_shared<InertOnboarding>();
        } else {
            m_onboardingCoordinator = std::make_unique<onboarding::OnboardingCoordinator>(platform::UserDefaults::standard());
            m_onboardingCapture = std::make_unique<CaptureControlState>(*m_capture);
            m_onboardingCoordinator->setCaptureState(m_onboardingCapture.get());
            // Shared so that onboardingSetupState() can hold it weakly. The control only refers to
            // the coordinator, which a member keeps alive.
            m_onboarding = std::make_shared<OnboardingCoordinatorControl>(*m_onboardingCoordinator);
        }
        m_creationOrder << QStringLiteral("onboarding");
    }
    return *m_onboarding;
}

// Built afresh for each question or command, so that it reflects the windows and controllers of
// that moment. A result that is kept would go on using the frame actions of an earlier moment.
QuillmoteCommands QuillmoteApp::commands()
{
    MenuContext context;
    context.capture = m_capture.get();
    context.updates = &updates();
    context.onboarding = &onboarding();
    context.feedback = m_feedback.get();
    // Frame actions are given only while the library window is the active one, so a command run
    // from another window, such as Settings, has none to act on.
    if (m_libraryWindow && m_libraryWindow->isVisible() && m_libraryWindow->isActiveWindow())
        context.actions = m_libraryWindow->frameActions();
    context.openSettings = [this] { showSettingsWindow(); };
    context.openFeedback = [this] { showFeedbackWindow(); };
    return QuillmoteCommands(std::move(context));
}

void QuillmoteApp::runCommand(preferences::ShortcutCommand command)
{
    commands().run(command);
}

// Builds the window and everything attached to it on the first call; each call then shows, raises
// and activates it. During the build the menu bar comes before the onboarding, and the signals are
// connected before the window is shown.
void QuillmoteApp::showLibraryWindow(const QString &activationToken)
{
    // Only the call that creates the window can set this; later calls leave the window in the
    // state the user gave it.
    bool maximized = false;
    if (!m_libraryWindow) {
        // Reading them while the window and its menus are built creates them.
        updates();
        onboarding();
        m_libraryWindow = std::make_unique<LibraryWindow>(m_session.get(), m_preferences.get());
        if (window::ui::LibraryWindowRoot *content = m_libraryWindow->content()) {
            content->setShortcuts(m_shortcuts.get());
            content->captureBusy = [this] { return m_capture && m_capture->busy(); };
        }
        if (ViewerStage *viewer = m_libraryWindow->viewer())
            viewer->capture = [this] { m_capture->captureFromButton(); };
        m_libraryState = new WindowStateKeeper(m_libraryWindow.get(), QStringLiteral("library"), LibraryWindow::defaultSize);
        if (const auto &saved = m_libraryState->saved())
            m_libraryWindow->setInspectorWidth(saved->libraryInspectorWidth);
        m_libraryState->inspectorWidth = [window = m_libraryWindow.get()] { return window->inspectorWidth(); };
        // The answer is kept until the end of this method, where it picks showMaximized() over
        // show().
        maximized = m_libraryState->restore();

        MenuBarHandlers handlers;
        handlers.commands = [this] { return commands(); };
        handlers.runCommand = [this](preferences::ShortcutCommand command) { runCommand(command); };
        handlers.showAbout = [this] { showAboutWindow(); };
        handlers.quit = [this] { m_delegate->requestQuit(); };
        handlers.closeWindow = [this] { closeActiveWindow(); };
        handlers.minimizeWindow = [this] { minimizeActiveWindow(); };
        handlers.hideApplication = [this] { hideApplication(); };
        // Looked up at each call, since the window may not exist; the menu bar then gets null.
        handlers.undoManager = [this] { return m_libraryWindow ? m_libraryWindow->undoManager() : nullptr; };
        // Must exist before presentOnboarding() below, which connects the coordinator's
        // stepChanged to it.
        m_menuBar = new QuillmoteMenuBar(m_libraryWindow->menuBar(), std::move(handlers));

        shortcuts::WindowRoute route;
        // The route asks the same commands() as the menu bar, so a shortcut and a menu item are
        // judged by the same context.
        route.canRun = [this](preferences::ShortcutCommand command) { return commands().isEnabled(command); };
        route.run = [this](preferences::ShortcutCommand command) { runCommand(command); };
        new shortcuts::ShortcutWindowRoute(*m_shortcuts, m_libraryWindow.get(), route);
        new PreferredAppAppearance(*m_preferences, m_libraryWindow.get());
        // Connected before the window is shown below, so that the first contentShown is not
        // missed; it sets off the start-up task.
        connect(m_libraryWindow.get(), &LibraryWindow::contentShown, this, &QuillmoteApp::libraryContentShown);
        presentOnboarding();
        m_libraryWindow->presentUpdates(updates().controller(), onboardingCoordinator());
    }
    // Has to come before the window is shown, raised and activated, since the activation is what
    // uses the token.
    handOverActivationToken(activationToken);
    if (maximized) {
        m_libraryWindow->showMaximized();
    } else {
        // show() alone leaves a minimized window minimized.
        if (m_libraryWindow->isMinimized())
            unminimize(m_libraryWindow.get());
        m_libraryWindow->show();
    }
    m_libraryWindow->raise();
    m_libraryWindow->activateWindow();
}

void QuillmoteApp::bringForward(const QString &activationToken)
{
    // The library window is left to showLibraryWindow(), which is called last so that it is raised
    // above the others restored here.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window != m_libraryWindow.get() && isApplicationWindow(window) && window->isVisible()
            && window->isMinimized())
            unminimize(window);
    showLibraryWindow(activationToken);
}

void QuillmoteApp::hideApplication()
{
    // Minimizes the windows rather than hiding them. A minimized window still counts as visible to
    // Qt, which bringForward() relies on to find the ones to restore.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (isApplicationWindow(window) && window->isVisible() && !window->isMinimized())
            window->showMinimized();
}

// The content is ready when the window shows; the start-up task then waits for
// the first frame to be on screen, so that nothing it starts delays that frame.
void QuillmoteApp::libraryContentShown()
{
    platform::Signposter(QStringLiteral("Startup")).emitEvent(QStringLiteral("WindowContentReady"));
    // A second signal during the wait must not add another AfterFirstFrame, or the start-up task
    // would run once for each. runStartupTask() clears the flag.
    if (m_startupTaskPending)
        return;
    m_startupTaskPending = true;
    new AfterFirstFrame(this, m_libraryWindow->windowHandle(), std::chrono::milliseconds(500),
                        [this] { runStartupTask(); });
}

void QuillmoteApp::runStartupTask()
{
    m_startupTaskPending = false;
    // Taken out of the member before it is called, so the hook runs once at most.
    if (auto once = std::exchange(m_afterFirstFrame, nullptr))
        once();
    // Called for its side effect: the next line reads m_onboarding directly, which would still be
    // empty if nothing had created it.
    onboarding();
    analytics::UsageRuntime::start(m_preferences->shareUsageStatistics(), onboardingSetupState(m_onboarding));
    // The runtime reports changes to the active state. If the application became active before the
    // runtime was started, that change was missed and is reported here.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        analytics::UsageAnalytics::shared().activity(analytics::UsageEntry::foreground);
    onboarding().start();

    // The callbacks are set before updates().start() at the end, so they are in place from the
    // moment updates run.
    updates().prepareInstallation = [this](std::function<void(bool)> done) { m_capture->prepareForUpdate(std::move(done)); };
    // The capture side gives the library's barrier back itself (the
    // coordinator's releaseUpdateHold()); ending the file changes here again
    // would re-index every folder twice, or drop a barrier someone else holds.
    updates().releaseInstallation = [this] {
        // A release without a preparation in progress has no effect on the capture.
        if (m_capture->preparingForUpdate())
            m_capture->setPreparingForUpdate(false);
    };
    // Each call looks at updates, capture and library as they are at that moment; no earlier
    // answer is reused.
    m_delegate->canTerminate = [this] { return evaluateQuitGuard(updates(), *m_capture, *m_library); };
    updates().quitApplication = [this] { m_delegate->requestQuit(); };
    // An update downloaded in the background goes in as Quillmote quits.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_delegate.get(), [this] { updates().installWaitingUpdate(); });

    m_sync->start();
    m_capture->start();
    updates().start();
}

// The usage runtime reports "foreground" itself each time the application
// becomes active; sync is told here. The state at creation does not count.
void QuillmoteApp::applicationStateChanged(Qt::ApplicationState state)
{
    // Only a change into the active state counts: Inactive to Active tells sync, Active to Active
    // does not. The stored state therefore has to be replaced after the comparison.
    const bool becameActive = state == Qt::ApplicationActive && m_applicationState != Qt::ApplicationActive;
    m_applicationState = state;
    if (becameActive)
        m_sync->appBecameActive();
}

// The first-run sheet over the library window's content, and the toolbar's
// "Finish setup" while the sequence is not completed.
void QuillmoteApp::presentOnboarding()
{
    onboarding::OnboardingCoordinator *coordinator = onboardingCoordinator();
    // No coordinator means neither a sheet nor a toolbar entry; the library window works without
    // them.
    if (!coordinator)
        return;
    onboarding::ui::OnboardingModalContext context;
    context.onboarding = coordinator;
    context.capture = m_capture->coordinator();
    context.session = m_session.get();
    context.preferences = m_preferences.get();
    m_onboardingSheet = new onboarding::ui::OnboardingPresentation(context, m_libraryWindow.get());
    connect(coordinator, &onboarding::OnboardingCoordinator::stepChanged, m_menuBar, &QuillmoteMenuBar::refresh);
    if (window::ui::LibraryWindowRoot *content = m_libraryWindow->content()) {
        window::ui::LibraryToolbar *toolbar = content->toolbar();
        // The toolbar gets a question and an action: the first decides whether "Finish setup"
        // shows, the second resumes the sequence. The question is answered only when asked, so
        // progressChanged below has to trigger refreshSetup().
        toolbar->setOnboarding(window::ui::LibraryToolbar::Onboarding{
            [coordinator] { return coordinator->progress() != onboarding::OnboardingProgress::completed; },
            [coordinator] { coordinator->resume(); }});
        connect(coordinator, &onboarding::OnboardingCoordinator::progressChanged, toolbar,
                &window::ui::LibraryToolbar::refreshSetup);
    }
}

void QuillmoteApp::closeActiveWindow()
{
    // activeWindow() is null while no window of the application has the focus, and then nothing is
    // closed. The target can be any window, Settings as much as the library.
    if (QWidget *window = QApplication::activeWindow())
        window->close();
}

void QuillmoteApp::minimizeActiveWindow()
{
    if (QWidget *window = QApplication::activeWindow())
        window->showMinimized();
}

void QuillmoteApp::showSettingsWindow()
{
    if (!m_settingsWindow) {
        // Put together once and moved into the view. It carries raw pointers, so everything it
        // points to belongs to the application object and has to outlive the settings window.
        settings::ui::SettingsContext context;
        context.preferences = m_preferences.get();
        context.capture = m_capture->coordinator();
        context.shortcuts = m_shortcuts.get();
        // Held as a member because the context takes only a pointer to it.
        m_settingsFeedback = std::make_unique<SettingsFeedbackAdaptor>(*m_feedback);
        context.feedback = m_settingsFeedback.get();
        context.openSettings = [this] { showSettingsWindow(); };
        context.openFeedbackWindow = [this] { showFeedbackWindow(); };
        // General and About pages.
        context.analytics = &analytics::UsageAnalytics::shared();
        context.feedbackController = m_feedbackController.get();

        // Sync page.
        if (!m_syncAccount)
            m_syncAccount = std::make_unique<favoritesync::FavoriteSyncSignIn>(
                favoritesync::FavoriteSyncAccountServices::standard());
        context.syncController = m_syncController.get();
        context.syncAccount = m_syncAccount.get();
        // The user's own store, also while the samples show: the one sync works on.
        context.personalState = &m_session->userPersonalState();
        // Signed out, the page shows sync as off.
        context.syncState = [controller = m_syncController.get(),
                             account = m_syncAccount.get()]() -> std::optional<settings::SettingsSyncState> {
            // Both flags need an account: sync left enabled with nobody signed in gives {false,
            // false}, so a pending zone recovery is not reported either.
            const bool signedIn = account->signedInAccount().has_value();
            return settings::SettingsSyncState{controller->enabled() && signedIn,
                                               controller->needsZoneRecovery() && signedIn};
        };
        // Capture page
        library::LibrarySession *session = m_session.get();
        // The receiver is the connection's context, so the connection ends with the receiver; the
        // returned handle can end it earlier.
        context.watchCaptureFolders = [session](QObject *receiver, std::function<void()> changed) {
            return QObject::connect(session, &library::LibrarySession::foldersChanged, receiver, std::move(changed));
        };
        context.setSessionCaptureFolder = [session](const QString &id) { session->setDefaultCaptureFolderID(id); };
        context.revealInFileManager = [](const QList<QUrl> &files) {
            // Each request gets no parent and deletes itself on finished. The signal is connected
            // before reveal(), so that a request finishing during that call is deleted too.
            auto *request = new window::FileManagerReveal(kit::sessionBus());
            QObject::connect(request, &window::FileManagerReveal::finished, request, &QObject::deleteLater);
            request->reveal(files);
        };
        // Storage page and private library backup.
        context.session = m_session.get();
        // Updates page.
        context.updatesPage = [this](settings::ui::SettingsContext &) -> QWidget * {
            // Made only when the settings view asks for the page, and anew at each call.
            return new updates::ui::UpdatesSettings(updates().controller());
        };
        m_settingsWindow = std::make_unique<settings::ui::SettingsView>(std::move(context));
        new PreferredAppAppearance(*m_preferences, m_settingsWindow.get());
        // Placed only on creation, so asking for the window again leaves it where the user has
        // moved it.
        placeOverLibrary(m_settingsWindow.get(), m_libraryWindow.get());
        addWindowShortcuts(m_settingsWindow.get(), *this);
    }
    // Runs for a new and an existing window alike: one that is already open comes to the front
    // instead of a second being made.
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

// Null until showSettingsWindow() has run once.
QWidget *QuillmoteApp::settingsWindow() const
{
    return m_settingsWindow.get();
}

void QuillmoteApp::showFeedbackWindow()
{
    if (!m_feedbackWindow) {
        // The composer works on the same controller that the settings context gets, so both
        // windows share one feedback state.
        m_feedbackWindow = std::make_unique<feedback::ui::FeedbackComposerView>(*m_feedbackController,
                                                                                 m_preferences->reducedMotion());
        new PreferredAppAppearance(*m_preferences, m_feedbackWindow.get());
        placeOverLibrary(m_feedbackWindow.get(), m_libraryWindow.get());
        addWindowShortcuts(m_feedbackWindow.get(), *this);
    }
    m_feedbackWindow->show();
    m_feedbackWindow->raise();
    m_feedbackWindow->activateWindow();
}

QWidget *QuillmoteApp::feedbackWindow() const
{
    return m_feedbackWindow.get();
}

void QuillmoteApp::showAboutWindow()
{
    if (!m_aboutWindow) {
        const auto &bundle = platform::Bundle::main();
        // Without a bundle both version strings are empty. This window carries no
        // PreferredAppAppearance, because the palette is set for the whole application and reaches
        // it anyway.
        m_aboutWindow = std::make_unique<AboutWindow>(bundle ? bundle->shortVersion() : QString(),
                                                      bundle ? bundle->version() : QString());
        addWindowShortcuts(m_aboutWindow.get(), *this);
        placeOverLibrary(m_aboutWindow.get(), m_libraryWindow.get());
    }
    m_aboutWindow->show();
    m_aboutWindow->raise();
    m_aboutWindow->activateWindow();
}

// Null until showAboutWindow() has run once.
QWidget *QuillmoteApp::aboutWindow() const
{
    return m_aboutWindow.get();
}

} // namespace shell
