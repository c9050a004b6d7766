#pragma once

#include "app/library/LibrarySession.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace platform {
class Clock;
class UndoManager;
}

namespace viewer {

// "Add Folder…" of the move surfaces: asks for a folder, connects it, waits
// until it is ready and moves the frames there with undo. Main thread.
namespace FrameMoveFolderPicker {

inline constexpr std::chrono::seconds readinessDeadline{30};
inline constexpr std::chrono::milliseconds readinessInterval{100};

// The folder dialog's title, its message line and its accept button.
inline QString panelTitle() { return QStringLiteral("Move to Folder"); }
inline QString panelMessage() { return QStringLiteral("Choose a folder, or create a new one, for the selected frames."); }
inline QString panelPrompt() { return QStringLiteral("Move"); }

// Shows the folder dialog; calls back once with the chosen folder's path, or
// nothing when the user cancelled.
using FolderChooser = std::function<void(std::function<void(std::optional<QString>)>)>;

// The steps beyond the session's own: connecting a folder and moving frames.
// Absent: LibrarySession::openFolder and LibrarySession::moveFrames.
struct Steps
{
    std::function<QCoro::Task<std::optional<QString>>(QString)> connect;
    std::function<bool(const library::IdSet &, const QString &, std::optional<library::LibrarySession::UsageOrigin>)>
        move;
};

// Every id has a frame that is not a sample, with a readable original whose
// file exists; otherwise sets the notice and answers false.
bool validateSelection(const library::IdSet &ids, library::LibrarySession &session);

// onFinish (when given) gets false when nothing was chosen and true once a
// chosen folder was handled, moved or not.
void present(library::LibrarySession &session, const library::IdSet &ids, platform::UndoManager *undoManager,
             const FolderChooser &choose, std::function<void(bool)> onFinish, platform::Clock &clock,
             Steps steps = {});

QCoro::Task<void> connectAndMove(QString path, library::IdSet ids, library::LibrarySession *session,
                                 platform::UndoManager *undoManager,
                                 std::optional<library::LibrarySession::UsageOrigin> usageOrigin,
                                 platform::Clock *clock, Steps steps = {});

} // namespace FrameMoveFolderPicker

} // namespace viewer
