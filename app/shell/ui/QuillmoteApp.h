#pragma once

#include "app/preferences/ShortcutCommand.h"
#include "app/shell/ui/MenuCommands.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

namespace library {
class LibrarySession;
}

namespace shortcuts {
class GlobalCaptureShortcut;
class ShortcutKeyRouter;
class ShortcutStore;
} // namespace shortcuts

namespace preferences {
class Preferences;
}
namespace favoritesync {
class FavoriteSyncController;
class FavoriteSyncSignIn;
} // namespace favoritesync

namespace feedback {
class FeedbackController;
}
namespace feedback::ui {
class FeedbackComposerView;
}
namespace onboarding {
class CaptureState;
class OnboardingCoordinator;
namespace ui {
class OnboardingPresentation;
}
} // namespace onboarding
namespace settings::ui {
class SettingsFeedbackAccess;
class SettingsView;
}

namespace shell {

class AboutWindow;
class FeedbackControl;
class OnboardingControl;
class FavoriteSyncControl;
class SyncControl;
class UpdateControllerControl;
class LibraryWindow;
class QuillmoteAppDelegate;
class QuillmoteMenuBar;
class SessionLibraryControl;
class ShellCapture;
class WindowStateKeeper;

// The application's entry object: creates the long-lived controllers once, in
// order, declares the windows and runs the start-up task whenever the library
// window's content is shown.
class QuillmoteApp : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // The launch arguments (fixture libraries); empty: the application's.
        std::optional<QStringList> arguments;
        // Starts the browser extensions' server; run by the start-up task once.
        std::function<void()> startBridge;
        // Builds the capture coordinator; without it ShellCapture, which only
        // registers the hot key and starts the bridge.
        std::function<std::unique_ptr<CaptureControl>(preferences::Preferences &, library::LibrarySession &,
                                                      shortcuts::ShortcutStore &, shortcuts::GlobalCaptureShortcut &)>
            makeCapture;
        // Work kept off the first frame: run once, when the library window's
        // first frame is on screen, before the start-up task.
        std::function<void()> afterFirstFrame;
    };

    QuillmoteApp();
    explicit QuillmoteApp(Options options);
    ~QuillmoteApp() override;

    // Shows the library window, or brings it to the front when it is open.
    // A desktop activation token (from a later start) is handed to the desktop.
    void showLibraryWindow(const QString &activationToken = {});
    // A later start's hand-over: every window that was minimized (or hidden
    // with Ctrl+H) comes back, then the library window as showLibraryWindow.
    void bringForward(const QString &activationToken = {});
    // Minimizes every window of the application (Ctrl+H): the way a Linux
    // desktop hides an application's windows.
    void hideApplication();
    LibraryWindow *libraryWindow() const { return m_libraryWindow.get(); }
    void showSettingsWindow();
    QWidget *settingsWindow() const;
    void showFeedbackWindow();
    QWidget *feedbackWindow() const;
    void showAboutWindow();
    QWidget *aboutWindow() const;
    QuillmoteMenuBar *menuBar() const { return m_menuBar; }

    // The menus' and the key routing's view of the commands now.
    QuillmoteCommands commands();
    // The one path by which a command runs, from a menu item or a chord.
    void runCommand(preferences::ShortcutCommand command);

    QuillmoteAppDelegate &delegate() const { return *m_delegate; }
    preferences::Preferences &preferences() const { return *m_preferences; }
    library::LibrarySession &session() const { return *m_session; }
    CaptureControl &capture() const { return *m_capture; }
    SyncControl &sync() const;
    favoritesync::FavoriteSyncController &syncController() const { return *m_syncController; }
    FeedbackControl &feedback() const { return *m_feedback; }
    feedback::FeedbackController &feedbackController() const { return *m_feedbackController; }
    // Created on first use.
    UpdateControllerControl &updates() const;
    // The first-run sequence; a fixture launch has none (InertOnboarding never shows a step).
    OnboardingControl &onboarding() const;
    onboarding::OnboardingCoordinator *onboardingCoordinator() const { return m_onboardingCoordinator.get(); }
    // The first-run sheet over the library window, once that exists.
    onboarding::ui::OnboardingPresentation *onboardingSheet() const { return m_onboardingSheet; }
    shortcuts::ShortcutStore &shortcuts() const { return *m_shortcuts; }
    shortcuts::GlobalCaptureShortcut &captureHotKey() const { return *m_captureHotKey; }

    // The members in the order they were created.
    const QStringList &creationOrder() const { return m_creationOrder; }
    // The window's content was shown and the start-up task waits for its first frame.
    bool startupTaskPending() const { return m_startupTaskPending; }

private:
    void libraryContentShown();
    void runStartupTask();
    void applicationStateChanged(Qt::ApplicationState state);
    void closeActiveWindow();
    void minimizeActiveWindow();
    void presentOnboarding();

    mutable QStringList m_creationOrder;
    std::unique_ptr<QuillmoteAppDelegate> m_delegate;
    mutable std::unique_ptr<UpdateControllerControl> m_updates;
    bool m_fixtureLaunch = false;
    mutable std::unique_ptr<onboarding::CaptureState> m_onboardingCapture;
    mutable std::unique_ptr<onboarding::OnboardingCoordinator> m_onboardingCoordinator;
    mutable std::shared_ptr<OnboardingControl> m_onboarding;
    std::unique_ptr<preferences::Preferences> m_preferences;
    std::unique_ptr<library::LibrarySession> m_session;
    std::unique_ptr<SessionLibraryControl> m_library;
    std::unique_ptr<feedback::FeedbackController> m_feedbackController;
    std::unique_ptr<FeedbackControl> m_feedback;
    std::unique_ptr<favoritesync::FavoriteSyncController> m_syncController;
    std::unique_ptr<FavoriteSyncControl> m_sync;
    // The sync account's sign-in for the Sync settings page, made with the settings window.
    std::unique_ptr<favoritesync::FavoriteSyncSignIn> m_syncAccount;
    std::unique_ptr<shortcuts::ShortcutStore> m_shortcuts;
    std::unique_ptr<shortcuts::GlobalCaptureShortcut> m_captureHotKey;
    std::unique_ptr<CaptureControl> m_capture;
    std::unique_ptr<shortcuts::ShortcutKeyRouter> m_keyRouter;
    std::unique_ptr<LibraryWindow> m_libraryWindow;
    QuillmoteMenuBar *m_menuBar = nullptr;
    onboarding::ui::OnboardingPresentation *m_onboardingSheet = nullptr;
    WindowStateKeeper *m_libraryState = nullptr;
    std::unique_ptr<settings::ui::SettingsFeedbackAccess> m_settingsFeedback;
    std::unique_ptr<settings::ui::SettingsView> m_settingsWindow;
    std::unique_ptr<feedback::ui::FeedbackComposerView> m_feedbackWindow;
    std::unique_ptr<AboutWindow> m_aboutWindow;
    Qt::ApplicationState m_applicationState = Qt::ApplicationInactive;
    bool m_startupTaskPending = false;
    std::function<void()> m_afterFirstFrame;
};

} // namespace shell
