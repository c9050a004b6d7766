#pragma once

#include "app/shell/ShortcutCommand.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace library {
class LibrarySession;
}
namespace shortcuts {
class GlobalCaptureShortcut;
class ShortcutKeyRouter;
class ShortcutStore;
} // namespace shortcuts

namespace shell {

class LibraryWindow;
class Preferences;

// The application's entry object: creates the long-lived controllers once and
// declares the scenes.
class QuillmoteApp : public QObject
{
    Q_OBJECT

public:
    QuillmoteApp();
    ~QuillmoteApp() override;

    // Shows the library window, or brings it to the front when it is open.
    void showLibraryWindow();
    LibraryWindow *libraryWindow() const { return m_libraryWindow.get(); }
    // Shows the settings window (for now its Shortcuts page alone).
    void showSettingsWindow();
    QWidget *settingsWindow() const { return m_settingsWindow.get(); }

    library::LibrarySession &librarySession() const { return *m_librarySession; }
    shortcuts::ShortcutStore &shortcuts() const { return *m_shortcuts; }
    shortcuts::GlobalCaptureShortcut &captureHotKey() const { return *m_captureHotKey; }

private:
    void runCommand(ShortcutCommand command);
    void startUsageAnalytics();

    std::unique_ptr<Preferences> m_preferences;
    // Outlives the windows, which are declared after it.
    std::unique_ptr<library::LibrarySession> m_librarySession;
    std::unique_ptr<shortcuts::ShortcutStore> m_shortcuts;
    std::unique_ptr<shortcuts::GlobalCaptureShortcut> m_captureHotKey;
    std::unique_ptr<shortcuts::ShortcutKeyRouter> m_keyRouter;
    std::unique_ptr<LibraryWindow> m_libraryWindow;
    std::unique_ptr<QWidget> m_settingsWindow;
};

} // namespace shell
