/*
 * Moves selected frames into a folder the user picks. present checks the selection, starts the
 * usage operation and shows the chooser; the chosen path goes to connectAndMove, which connects
 * the folder, polls until it is ready and then moves the frames. The selection is checked before
 * the dialog, after it and again after the wait, because the library can change in between. The
 * session is held in a QPointer across the dialog and each suspension, since it may be destroyed
 * meanwhile.
 */
#include "app/viewer/FrameMoveFolderPicker.h"

#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/UndoManager.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace viewer::FrameMoveFolderPicker {

namespace {

using Kind = model::FolderStatus::Kind;

const QString noFramesMoved = QStringLiteral(" No frames were moved.");

void finishCancelled(library::LibrarySession &session)
{
    if (session.folderPickerInFlight())
        session.finishFolderUsage(QStringLiteral("cancelled"), QStringLiteral("none"));
}

// The arguments are taken by value because the coroutine can outlive the chooser callback that
// starts it, and references into that callback would dangle.
QCoro::Task<void> connectThenFinish(QString path, library::IdSet ids, QPointer<library::LibrarySession> session,
                                    QPointer<platform::UndoManager> undo, library::LibrarySession::UsageOrigin origin,
                                    QPointer<platform::Clock> clock, Steps steps, std::function<void(bool)> finish)
{
    auto attempt = connectAndMove(path, ids, session.data(), undo.data(), origin, clock.data(), steps);
    co_await attempt;
    // Reached however connectAndMove returns, so true says only that the chosen folder was dealt
    // with.
    finish(true);
}

} // namespace

bool validateSelection(const library::IdSet &ids, library::LibrarySession &session)
{
    library::FrameList frames;
    for (const model::FrameItem &frame : session.frames())
        if (ids.contains(frame.id))
            frames.append(frame);
    // Comparing the sizes catches ids the session no longer has: three ids with two frames found
    // are refused. The disk is asked only after that.
    const bool valid = !ids.isEmpty() && frames.size() == ids.size() &&
                       std::ranges::all_of(frames, [&](const model::FrameItem &frame) {
                           return !frame.isSample && session.canReadOriginal(frame) &&
                                  QFileInfo::exists(frame.url.toLocalFile());
                       });
    if (!valid)
        session.setNotice(QStringLiteral("One or more selected frames are unavailable. Reconnect their folder and try "
                                         "again. No frames were moved."));
    return valid;
}

void present(library::LibrarySession &session, const library::IdSet &ids, platform::UndoManager *undoManager,
             const FolderChooser &choose, std::function<void(bool)> onFinish, platform::Clock &clock, Steps steps)
{
    platform::assertMainThread("FrameMoveFolderPicker::present");
    const auto finish = [onFinish](bool handled) {
        if (onFinish)
            onFinish(handled);
    };
    if (!validateSelection(ids, session)) {
        finish(false);
        return;
    }
    // Checked before the folder connection begins, so this return has no usage operation to close.
    // Later, a cancelled dialog has to go through finishCancelled.
    if (session.hasActiveWrites()) {
        session.setNotice(QStringLiteral("Wait for the current library operation to finish, then try again."));
        finish(false);
        return;
    }
    session.beginFolderConnection(library::UsageFolderAction::add);
    const library::LibrarySession::UsageOrigin origin{session.beginUsageOperation()};
    QPointer<library::LibrarySession> target(&session);
    QPointer<platform::UndoManager> undo(undoManager);
    QPointer<platform::Clock> time(&clock);
    // The lambda copies what it needs and reaches the session and clock through QPointers, because
    // the dialog may answer after present has returned.
    choose([=](std::optional<QString> path) {
        if (!target || !time) {
            finish(false);
            return;
        }
        if (!path) {
            finishCancelled(*target);
            finish(false);
            return;
        }
        // A QCoro task starts at once and runs on after its handle is dropped, so the result is
        // reported through finish alone.
        connectThenFinish(*path, ids, target, undo, origin, time, steps, finish);
    });
}

QCoro::Task<void> connectAndMove(QString path, library::IdSet ids, library::LibrarySession *session,
                                 platform::UndoManager *undoManager,
                                 std::optional<library::LibrarySession::UsageOrigin> usageOrigin,
                                 platform::Clock *clock, Steps steps)
{
    // The raw session pointer must not be null on entry and is used only up to the first co_await
    // after the check below; from then on target is tested and used instead.
    QPointer<library::LibrarySession> target(session);
    QPointer<platform::UndoManager> undo(undoManager);
    if (!usageOrigin)
        usageOrigin = library::LibrarySession::UsageOrigin{session->beginUsageOperation()};
    // The frames may have changed while the dialog was open.
    if (!validateSelection(ids, *session)) {
        finishCancelled(*session);
        co_return;
    }
    std::optional<QString> folderID;
    if (steps.connect) {
        auto connecting = steps.connect(path);
        folderID = co_await connecting;
    } else {
        auto connecting = session->openFolder(path, false);
        folderID = co_await connecting;
    }
    // Without a folder id there is nothing to wait for, and no notice is set here.
    if (!target || !folderID)
        co_return;

    // The wait is counted from the end of the connection, so a slow connection does not use it up.
    // With 30 seconds and a check every 100 ms, that is about 300 rounds.
    const auto deadline = clock->now() + readinessDeadline;
    for (;;) {
        // The folder is looked up by id in each round because the list can change during the
        // sleep, which would leave an older iterator invalid.
        const auto folder = std::ranges::find(target->folders(), *folderID, &model::LibraryFolder::id);
        if (folder == target->folders().cend()) {
            target->setNotice(QStringLiteral("The destination folder was disconnected.") + noFramesMoved);
            co_return;
        }
        bool ready = false;
        switch (folder->status.kind) {
        case Kind::failed:
            target->setNotice(QStringLiteral("Could not prepare the destination folder: ") + folder->status.text +
                              noFramesMoved);
            co_return;
        case Kind::unavailable:
            target->setNotice(
                QStringLiteral("The destination folder is unavailable. Reconnect it and try again.") + noFramesMoved);
            co_return;
        case Kind::restoring:
        case Kind::indexing: break;
        case Kind::ready:
        case Kind::warning:
            // The status alone is not enough: a restore, a file operation or indexing of this
            // folder may still be running. A folder with a warning can still take frames.
            ready = !target->restoringConnections() && !target->fileOperationBusy() &&
                    !target->indexingFolders().contains(*folderID);
            break;
        }
        if (ready)
            break;
        // Tested after readiness, so a folder that becomes ready during the last interval is still
        // used.
        if (clock->now() >= deadline) {
            target->setNotice(QStringLiteral("The folder is still being prepared.") + noFramesMoved +
                              QStringLiteral(" Try moving them again when the folder is ready."));
            co_return;
        }
        auto sleeping = clock->sleep(readinessInterval);
        const bool slept = co_await sleeping;
        if (!slept || !target)
            co_return;
    }

    if (!validateSelection(ids, *target))
        co_return;
    bool moved = false;
    // A refusal by canMove and a failed move both leave moved false and share the notice below.
    // The undo pointer passed on is null if the manager is gone by now.
    if (target->canMove(ids, *folderID))
        moved = steps.move ? steps.move(ids, *folderID, usageOrigin)
                           : target->moveFrames(ids, *folderID, undo.data(), usageOrigin);
    if (!moved)
        target->setNotice(
            QStringLiteral("These frames cannot be moved to this folder. Choose a different folder and try again."));
}

} // namespace viewer::FrameMoveFolderPicker
