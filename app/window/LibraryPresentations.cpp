/*
 * Translates flags in the library session and the window state into a list of modal presentations,
 * and the user's answers back into calls on those two objects. It stores no presentation state of
 * its own: the list is computed anew on each request, and an answer clears the flag or value that
 * asked for it. Change signals from both sources are merged into changed(), which tells the
 * widgets to look again. Both objects are held by reference and must outlive this one.
 */
#include "app/window/LibraryPresentations.h"

#include "app/library/LibrarySession.h"
#include "app/window/LibraryWindowState.h"

namespace window {

// An empty undoManager is replaced by a function that returns null, so moveChosen can call it
// without a check.
LibraryPresentations::LibraryPresentations(library::LibrarySession &library, WindowSession &session,
                                           LibraryWindowState &state, DeleteWording wording,
                                           std::function<platform::UndoManager *()> undoManager, QObject *parent)
    : QObject(parent)
    , m_library(library)
    , m_session(session)
    , m_state(state)
    , m_wording(std::move(wording))
    , m_undoManager(undoManager ? std::move(undoManager) : [] { return static_cast<platform::UndoManager *>(nullptr); })
{
    using library::LibrarySession;
    // Whatever the confirmation's enablement reads.
    for (const auto signal :
         {&LibrarySession::showFolderPickerChanged, &LibrarySession::noticeChanged,
          &LibrarySession::showDeleteConfirmationChanged, &LibrarySession::deleteIDsChanged,
          &LibrarySession::comparisonCaptureIDChanged, &LibrarySession::framesChanged,
          &LibrarySession::foldersChanged, &LibrarySession::fileOperationBusyChanged,
          &LibrarySession::restoringConnectionsChanged, &LibrarySession::destinationChanged})
        connect(&library, signal, this, &LibraryPresentations::changed);
    // The window state's signals belong to another class, so their pointers can not join the list
    // above, whose elements must share one type.
    connect(&state, &LibraryWindowState::choosingMoveDestinationChanged, this, &LibraryPresentations::changed);
    connect(&state, &LibraryWindowState::shareURLsChanged, this, &LibraryPresentations::changed);
}

// The checks are independent, so several presentations can be listed at once.
QList<LibraryPresentations::Presentation> LibraryPresentations::requested() const
{
    QList<Presentation> shown;
    if (m_library.showFolderPicker())
        shown.append(Presentation::folderPicker);
    if (m_library.notice())
        shown.append(Presentation::notice);
    if (m_library.showDeleteConfirmation())
        shown.append(Presentation::deleteConfirmation);
    if (m_library.comparisonCaptureID())
        shown.append(Presentation::copies);
    if (m_state.choosingMoveDestination())
        shown.append(Presentation::moveSheet);
    // An empty URL list counts as nothing to share, just like no list.
    if (m_state.shareURLs() && !m_state.shareURLs()->isEmpty())
        shown.append(Presentation::share);
    return shown;
}

void LibraryPresentations::folderChosen(const QString &path)
{
    // Unlike the other two outcomes, this one leaves the usage record and the reconnecting folder
    // id untouched before openFolder runs.
    m_library.setShowFolderPicker(false);
    // Connects (or reconnects) the folder, records its usage and shows it.
    m_library.openFolder(path, true);
}

void LibraryPresentations::folderPickerCancelled()
{
    m_library.setShowFolderPicker(false);
    // The usage record is closed only while a picker is in flight, so a cancel without one records
    // nothing.
    if (m_library.folderPickerInFlight())
        m_library.finishFolderUsage(QStringLiteral("cancelled"), QStringLiteral("none"));
    m_library.setReconnectingFolderID(std::nullopt);
}

void LibraryPresentations::folderPickerFailed(const QString &description, bool cancelledByUser)
{
    m_library.setShowFolderPicker(false);
    // cancelledByUser affects only the recorded outcome; the notice is set in both cases.
    if (m_library.folderPickerInFlight()) {
        if (cancelledByUser)
            m_library.finishFolderUsage(QStringLiteral("cancelled"), QStringLiteral("none"));
        else
            m_library.finishFolderUsage(QStringLiteral("failed"), QStringLiteral("storage_error"));
    }
    m_library.setReconnectingFolderID(std::nullopt);
    m_library.setNotice(description);
}

QString LibraryPresentations::noticeMessage() const
{
    return m_library.notice().value_or(QString());
}

void LibraryPresentations::dismissNotice()
{
    m_library.setNotice(std::nullopt);
}

// Walks the library's frames, not the id set, so ids the library no longer lists drop out. With
// ids c, a, x and frames a, b, c the result is a, c.
FrameList LibraryPresentations::deletingFrames() const
{
    const library::IdSet &ids = m_library.deleteIDs();
    FrameList frames;
    if (ids.isEmpty())
        return frames;
    for (const model::FrameItem &frame : m_library.frames())
        if (ids.contains(frame.id))
            frames.append(frame);
    return frames;
}

// The three wording functions are called unchecked, so each must be set. The texts describe the
// frames found, while enablement is asked for the full id set.
LibraryPresentations::DeleteConfirmation LibraryPresentations::deleteConfirmation()
{
    const FrameList frames = deletingFrames();
    return {m_wording.title(frames), m_wording.message(frames), m_wording.confirmTitle(frames),
            m_session.canTrash(m_library.deleteIDs())};
}

void LibraryPresentations::cancelDelete()
{
    m_library.setDeleteIDs({});
    m_library.setShowDeleteConfirmation(false);
}

// A refusal leaves the flag and the ids as they are, so the alert stays requested.
bool LibraryPresentations::confirmDelete()
{
    // The frames may have become refused since the alert was built.
    if (!m_session.canTrash(m_library.deleteIDs()))
        return false;
    // The ids are not cleared here as cancelDelete does, because the library's confirmDelete is
    // given none.
    m_library.setShowDeleteConfirmation(false);
    m_library.confirmDelete();
    return true;
}

void LibraryPresentations::copiesDismissed()
{
    m_library.setComparisonCaptureID(std::nullopt);
}

// The undo manager is looked up at the moment of the move and may be null.
void LibraryPresentations::moveChosen(const QString &folderID)
{
    m_library.moveFrames(m_state.pendingMoveIDs(), folderID, m_undoManager());
    m_state.setChoosingMoveDestination(false);
}

} // namespace window
