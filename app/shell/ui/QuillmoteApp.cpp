#include "app/shell/ui/QuillmoteApp.h"

#include "app/analytics/UsageRuntime.h"
#include "app/library/LibrarySession.h"
#include "app/shell/ui/AppLibrarySession.h"
#include "app/shell/Preferences.h"
#include "app/shell/ui/LibraryWindow.h"
#include "app/shortcuts/GlobalCaptureShortcut.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/shortcuts/ui/ShortcutKeyRouter.h"
#include "app/shortcuts/ui/ShortcutWindowRoute.h"
#include "app/shortcuts/ui/ShortcutsSettings.h"
#include "platform/Log.h"
#include "platform/Signposter.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace shell {

namespace {

const QLoggingCategory &shortcutLog()
{
    return platform::log::category("shortcuts");
}

} // namespace

QuillmoteApp::QuillmoteApp()
    : m_preferences(std::make_unique<Preferences>(platform::UserDefaults::standard()))
    , m_shortcuts(std::make_unique<shortcuts::ShortcutStore>(*m_preferences))
    , m_captureHotKey(std::make_unique<shortcuts::GlobalCaptureShortcut>())
{
    platform::Signposter(QStringLiteral("Startup")).emitEvent(QStringLiteral("AppInitialization"));
    m_librarySession = createAppLibrarySession(platform::UserDefaults::standard(), *m_preferences);

    // The capture coordinator will own the hot key and these two callbacks;
    // until it exists the app wires them so that the chord and the Shortcuts
    // page work.
    m_shortcuts->replaceGlobal = [hotKey = m_captureHotKey.get()](std::optional<ShortcutChord> chord) {
        if (!chord) {
            hotKey->unregister();
            return true;
        }
        return hotKey->registerChord(*chord);
    };
    m_captureHotKey->action = [this] {
        const auto chords = m_shortcuts->bindings(ShortcutCommand::capture);
        if (m_shortcuts->recording() && !chords.isEmpty()) {
            // The hot key takes the chord before the app sees it.
            m_shortcuts->record(chords.first());
            return;
        }
        qCInfo(shortcutLog()) << "Capture Frame requested by the global shortcut";
    };
    // Without X11 (a Wayland-only session) there is no global shortcut; that is
    // the desktop's nature, not a fault, so a normal start stays quiet.
    if (!m_captureHotKey->isAvailable())
        qCInfo(shortcutLog()) << "The global capture shortcut is unavailable: no X11 display.";
    else if (const auto chords = m_shortcuts->bindings(ShortcutCommand::capture);
             !chords.isEmpty() && !m_captureHotKey->registerChord(chords.first()))
        qCWarning(shortcutLog()) << "The global capture shortcut" << chords.first().label()
                                            << "is taken by another application.";
    m_keyRouter = std::make_unique<shortcuts::ShortcutKeyRouter>(*m_shortcuts);
}

QuillmoteApp::~QuillmoteApp()
{
    m_settingsWindow.reset();
    m_libraryWindow.reset();
}

void QuillmoteApp::showLibraryWindow()
{
    const bool first = !m_libraryWindow;
    if (first) {
        m_libraryWindow = std::make_unique<LibraryWindow>();
        shortcuts::WindowRoute route;
        route.canRun = [](ShortcutCommand command) { return command == ShortcutCommand::settings; };
        route.run = [this](ShortcutCommand command) { runCommand(command); };
        new shortcuts::ShortcutWindowRoute(*m_shortcuts, m_libraryWindow.get(), route);
    }
    m_libraryWindow->show();
    m_libraryWindow->raise();
    m_libraryWindow->activateWindow();
    if (first)
        startUsageAnalytics();
}

// Usage analytics starts when the library window is first shown.
void QuillmoteApp::startUsageAnalytics()
{
    analytics::UsageRuntime::start(m_preferences->shareUsageStatistics());
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        analytics::UsageAnalytics::shared().activity(analytics::UsageEntry::foreground);
}

void QuillmoteApp::showSettingsWindow()
{
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<QWidget>();
        m_settingsWindow->setWindowTitle(QStringLiteral("Shortcuts"));
        m_settingsWindow->resize(720, 640);
        auto *layout = new QVBoxLayout(m_settingsWindow.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto *page = new shortcuts::ShortcutsSettings(*m_shortcuts, m_settingsWindow.get());
        layout->addWidget(page);
        shortcuts::WindowRoute route;
        route.findInWindow = [page] { page->searchField()->setFocus(Qt::ShortcutFocusReason); };
        route.canRun = [](ShortcutCommand command) { return command == ShortcutCommand::settings; };
        route.run = [this](ShortcutCommand command) { runCommand(command); };
        new shortcuts::ShortcutWindowRoute(*m_shortcuts, m_settingsWindow.get(), route);
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

void QuillmoteApp::runCommand(ShortcutCommand command)
{
    if (command == ShortcutCommand::settings)
        showSettingsWindow();
}

} // namespace shell
