#pragma once

#include "app/preferences/FrameActions.h"
#include "app/preferences/ShortcutCommand.h"
#include "app/window/WindowSession.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class UndoManager;
}

namespace window {

class LibraryWindowState;

// The frame actions that the viewer dock and the window's own commands ask for.
enum class FrameShortcut { info, favorite, openSource, filmstrip };

// What a library window's commands use around the library session: the
// application's controllers and the desktop, each a function so that the
// window and tests fill in what they have.
struct WindowServices
{
    // The view hierarchy takes input (false while the viewer opens or closes).
    std::function<bool()> interactionEnabled = [] { return true; };
    // The desktop's or the application's reduce-motion setting.
    std::function<bool()> reducedMotion = [] { return false; };
    std::function<bool()> captureBusy = [] { return false; };
    // Starts a capture triggered by the app's command.
    std::function<void()> capture = [] {};
    // A shortcut is being recorded in the settings.
    std::function<bool()> recordingShortcut = [] { return false; };
    // A feedback controller exists; its window is visible; mark the entry as
    // the keyboard and open the window.
    std::function<bool()> feedbackAvailable = [] { return false; };
    std::function<bool()> feedbackVisible = [] { return false; };
    std::function<void()> markFeedbackFromKeyboard = [] {};
    std::function<void()> openFeedback = [] {};
    std::function<void()> openSettings = [] {};
    std::function<platform::UndoManager *()> undoManager = [] { return nullptr; };
    // Shows the files selected in the file manager, in one request.
    std::function<void(const QList<QUrl> &)> reveal = [](const QList<QUrl> &) {};
    // The viewer's canvas takes the keyboard focus back.
    std::function<void()> focusViewer = [] {};
    // Whether every path is a readable file; runs off the main thread.
    std::function<bool(const QStringList &)> filesReadable;
};

// The library window's one command sink: menu items, keys, toolbar items and
// the viewer dock all end in canRun() and run() (or perform()), so a press
// runs a command at most once and only when it is available.
class WindowCommands : public QObject
{
    Q_OBJECT

public:
    WindowCommands(WindowSession &session, LibraryWindowState &state, WindowServices services,
                   QObject *parent = nullptr);
    ~WindowCommands() override;

    bool canRun(preferences::ShortcutCommand command);
    void run(preferences::ShortcutCommand command);
    void perform(FrameShortcut shortcut);
    // The previewed frame, else the focused one, as the snapshot shows it.
    std::optional<model::FrameItem> shortcutFrame() const;
    // What the menu bar reaches the window through.
    preferences::FrameActions frameActions();

    // Closes the info column; the viewer takes the focus back.
    void closeInfo();
    // Checks the action frames' files off the main thread, then hands their
    // URLs to the share picker or explains why not.
    void prepareShare();

    static QString unavailableFilesNotice();

Q_SIGNALS:
    // The filmstrip preference was toggled; animated unless reduced motion.
    void filmstripToggled(bool animated);
    // A share check finished (tests, the share anchor).
    void sharePrepared();

private:
    bool modalShown() const;
    bool folderBlocks() const;
    bool canMoveAny();
    void zoom(int step);

    WindowSession &m_session;
    LibraryWindowState &m_state;
    WindowServices m_services;
    std::unique_ptr<QFutureWatcher<bool>> m_shareCheck;
};

} // namespace window
