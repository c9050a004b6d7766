/*
 * Adapts a library session and an image pipeline to the interfaces the grid works with. Each call
 * goes straight through to the wrapped object and nothing is cached here, so every answer reflects
 * the session at the moment of the call. A few answers are derived: selection membership, the
 * loading state and the current folder's status.
 */
#include "app/grid/LibrarySessionGrid.h"

#include "app/images/ImagePipeline.h"
#include "app/library/LibrarySession.h"

namespace grid {

// Keeps a reference and takes no ownership, so the session must outlive this adapter.
LibrarySessionGrid::LibrarySessionGrid(library::LibrarySession &session) : m_session(session) {}

const model::LibrarySnapshot &LibrarySessionGrid::snapshot() const
{
    // Passed on by reference, without copying the snapshot.
    return m_session.snapshot();
}
QSet<QString> LibrarySessionGrid::collapsed() const
{
    return m_session.collapsed();
}
QString LibrarySessionGrid::query() const
{
    return m_session.query();
}
model::LibraryFilters LibrarySessionGrid::filters() const
{
    return m_session.filters();
}
model::FrameSort LibrarySessionGrid::sort() const
{
    return m_session.sort();
}
std::int64_t LibrarySessionGrid::deletionRevision() const
{
    return m_session.deletionRevision();
}
QSet<QString> LibrarySessionGrid::deletedFrameIDs() const
{
    return m_session.deletedFrameIDs();
}
bool LibrarySessionGrid::isSelected(const QString &frameID) const
{
    // Asks the session for its selected set on each call, so a selection change shows at the next
    // query without any notification here.
    return m_session.selected().contains(frameID);
}
std::optional<QString> LibrarySessionGrid::focusedID() const
{
    return m_session.focusedID();
}
std::optional<QString> LibrarySessionGrid::previewID() const
{
    return m_session.previewID();
}
std::optional<QString> LibrarySessionGrid::previewHandoffID() const
{
    return m_session.previewHandoffID();
}
QUuid LibrarySessionGrid::scrollRestoreToken() const
{
    return m_session.scrollRestoreToken();
}
double LibrarySessionGrid::scrollRestoreOffset() const
{
    return m_session.scrollRestoreOffset();
}
double LibrarySessionGrid::scrollRestoreIssuedAt() const
{
    return m_session.scrollRestoreIssuedAt();
}
bool LibrarySessionGrid::snapshotPending() const
{
    return m_session.snapshotPending();
}

bool LibrarySessionGrid::framesLoading() const
{
    // Either condition alone counts as loading: connections still being restored, or at least one
    // folder still being indexed.
    return m_session.restoringConnections() || !m_session.indexingFolders().isEmpty();
}
std::optional<model::FolderStatus> LibrarySessionGrid::currentFolderStatus() const
{
    const std::optional<model::LibraryFolder> folder = m_session.currentFolder();
    // Without a current folder there is no status to report, and callers must handle the empty
    // result.
    if (!folder)
        return std::nullopt;
    return folder->status;
}
void LibrarySessionGrid::setScrollOffset(double offset)
{
    m_session.setScrollOffset(offset);
}
void LibrarySessionGrid::scheduleSave()
{
    m_session.scheduleSave();
}
std::optional<QImage> LibrarySessionGrid::thumbnail(const QString &frameID) const
{
    return m_session.thumbnails().find(frameID);
}
void LibrarySessionGrid::storeThumbnail(const QString &frameID, const QImage &image)
{
    // Writes to the same session store that thumbnail() reads, so an image kept here is offered to
    // later lookups.
    m_session.thumbnails().insert(frameID, image);
}

std::optional<QImage> PipelineImageSource::cachedImage(const images::ImageRequest &request)
{
    return m_pipeline.cachedImage(request);
}

QCoro::Task<std::optional<QImage>> PipelineImageSource::image(images::ImageRequest request, std::stop_token token)
{
    // Not a coroutine itself: it returns the pipeline's task directly. Request and stop token are
    // moved on, so cancellation is left to the pipeline.
    return m_pipeline.image(std::move(request), std::move(token));
}

} // namespace grid
