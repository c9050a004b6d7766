/*
 * Lets window code that knows only the WindowSession interface work on a LibrarySession. Nearly
 * every call is forwarded unchanged to the one session held by reference, and nothing is cached,
 * so an answer is as current as the session itself. The few methods that do more copy a frame out
 * of the snapshot, reshape a summary, create a request token or reset several values together.
 */
#include "app/window/LibraryWindowSession.h"

#include "app/library/LibrarySession.h"

namespace window {

// Only binds the reference; nothing is read from the session or connected to it here.
LibraryWindowSession::LibraryWindowSession(library::LibrarySession &session)
    : m_session(session)
{
}

LibraryWindowSession::~LibraryWindowSession() = default;

bool LibraryWindowSession::showDeleteConfirmation() const { return m_session.showDeleteConfirmation(); }
bool LibraryWindowSession::showFolderPicker() const { return m_session.showFolderPicker(); }
std::optional<QString> LibraryWindowSession::comparisonCaptureID() const { return m_session.comparisonCaptureID(); }
std::optional<QString> LibraryWindowSession::notice() const { return m_session.notice(); }
// Passing nullopt removes the notice.
void LibraryWindowSession::setNotice(const std::optional<QString> &notice) { m_session.setNotice(notice); }
std::optional<QString> LibraryWindowSession::previewID() const { return m_session.previewID(); }
std::optional<QString> LibraryWindowSession::focusedID() const { return m_session.focusedID(); }
std::optional<model::LibraryFolder> LibraryWindowSession::currentFolder() const { return m_session.currentFolder(); }
model::LibraryFilters LibraryWindowSession::filters() const { return m_session.filters(); }

// Returns a copy, so the caller keeps no pointer into the snapshot. An id the snapshot does not
// hold gives nullopt.
std::optional<model::FrameItem> LibraryWindowSession::shownFrame(const QString &id) const
{
    const model::FrameItem *frame = m_session.snapshot().byID(id);
    return frame ? std::optional(*frame) : std::nullopt;
}

IdSet LibraryWindowSession::actionIDs() const { return m_session.actionIDs(); }
FrameList LibraryWindowSession::actionFrames() { return m_session.actionFrames(); }
FolderList LibraryWindowSession::folders() const { return m_session.folders(); }
// The library keeps the summary and follows the selection's changes.
WindowSession::ActionFramesSummary LibraryWindowSession::actionFramesSummary()
{
    const library::LibrarySession::FrameSetSummary frames = m_session.actionFramesSummary();
    ActionFramesSummary summary;
    summary.any = frames.any();
    summary.anySample = frames.anySample();
    // The library counts warned frames, while the window needs only a yes or no: 0 gives false, 3
    // gives true.
    summary.anyWarned = frames.warned > 0;
    // The any() test keeps an empty selection from counting as fully readable, which would enable
    // actions that have nothing to act on.
    summary.allReadable = frames.any() && frames.allReadable();
    // This flag is not part of the library's frame summary and comes from a separate query.
    summary.anyOpenableSource = m_session.actionSourceOpenable();
    return summary;
}

bool LibraryWindowSession::canFavoriteSelection() { return m_session.canFavoriteSelection(); }
bool LibraryWindowSession::restoringConnections() const { return m_session.restoringConnections(); }
bool LibraryWindowSession::hasActiveWrites() const { return m_session.hasActiveWrites(); }
FrameList LibraryWindowSession::sourceFrames(const IdSet &ids) const { return m_session.sourceFrames(ids); }
FrameList LibraryWindowSession::relatedCopies(const QString &captureID) { return m_session.relatedCopies(captureID); }

bool LibraryWindowSession::canReadOriginal(const model::FrameItem &frame) const
{
    return m_session.canReadOriginal(frame);
}

bool LibraryWindowSession::canMove(const IdSet &ids, const QString &folderID) const
{
    return m_session.canMove(ids, folderID);
}

bool LibraryWindowSession::canTrash(const IdSet &ids) { return m_session.canTrash(ids); }
bool LibraryWindowSession::canAddFolder(const IdSet &ids) { return m_session.canAddFolder(ids); }

double LibraryWindowSession::imageZoom() const { return m_session.imageZoom(); }
void LibraryWindowSession::setImageZoom(double zoom) { m_session.setImageZoom(zoom); }
double LibraryWindowSession::fittedImageScale() const { return m_session.fittedImageScale(); }
// A fresh UUID makes each request differ from the one before, so asking twice in a row is still
// seen as a change; a plain flag would look the same the second time.
void LibraryWindowSession::requestFit() { m_session.setFitRequest(QUuid::createUuid()); }

// The undo manager is handed through and not kept here.
void LibraryWindowSession::favorite(const IdSet &ids, platform::UndoManager *undoManager)
{
    m_session.favorite(ids, undoManager);
}

void LibraryWindowSession::openSource(const model::FrameItem &frame) { m_session.openSource(frame); }
void LibraryWindowSession::compareCopies(const model::FrameItem &frame) { m_session.compareCopies(frame); }
// Passes no ids, leaving the choice of frames to the session, whereas the More menu passes the set
// of its own frame. The same holds for copyFrames below.
void LibraryWindowSession::requestDelete() { m_session.requestDelete(); }
void LibraryWindowSession::addFolder() { m_session.addFolder(); }
void LibraryWindowSession::refreshFolder(const QString &id) { m_session.refreshFolder(id); }
void LibraryWindowSession::reconnectFolder(const QString &id) { m_session.reconnectFolder(id); }
void LibraryWindowSession::removeFolder(const QString &id) { m_session.removeFolder(id); }
// Sets the filter to the given value and does not toggle it, so a caller that wants to switch must
// read filters() first.
void LibraryWindowSession::changeFavoritesFilter(bool on) { m_session.changeFavoritesFilter(on); }
void LibraryWindowSession::clearFilters() { m_session.clearFilters(); }
void LibraryWindowSession::copyFrames() { m_session.copyFrames(); }
void LibraryWindowSession::selectAllFrames() { m_session.selectAllFrames(); }

// Clears the selected set, the focused id and the anchor id together, so that none is left naming
// a frame from the old selection. The save is scheduled last, once all three have their new
// values.
void LibraryWindowSession::clearSelection()
{
    m_session.setSelected({});
    m_session.setFocusedID(std::nullopt);
    m_session.setAnchorID(std::nullopt);
    m_session.scheduleSave();
}

bool LibraryWindowSession::hasUsageRecorder() const { return m_session.hasUsageRecorder(); }

// The result can be empty and is passed on that way, so callers must check it before use.
std::optional<library::UsageOperation> LibraryWindowSession::beginUsageOperation()
{
    return m_session.beginUsageOperation();
}

} // namespace window
