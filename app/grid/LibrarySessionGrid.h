/*
 * Declares two adapters that let the grid run against its own interfaces instead of the
 * application's session and image pipeline. One serves both library state and stored thumbnails
 * from a single session; the other serves images, either at once from the cache or through an
 * awaitable task. Both hold plain references.
 */
#pragma once

#include "app/grid/GridSession.h"
#include "app/grid/GridThumbnailBinding.h"

#include <QPointer>

namespace library {
// A forward declaration is enough because the header only names references to the type; the full
// definition is included by the implementation.
class LibrarySession;
}
namespace images {
class ImagePipeline;
}

namespace grid {

// The grid's view of a library session.
class LibrarySessionGrid final : public GridSession, public GridThumbnailStore
{
public:
    // The session is borrowed and must stay alive as long as this object.
    explicit LibrarySessionGrid(library::LibrarySession &session);

    // Returned by reference, unlike the other getters, so it must not be kept past the life of the
    // session's snapshot.
    const model::LibrarySnapshot &snapshot() const override;
    QSet<QString> collapsed() const override;
    QString query() const override;
    model::LibraryFilters filters() const override;
    model::FrameSort sort() const override;
    std::int64_t deletionRevision() const override;
    QSet<QString> deletedFrameIDs() const override;
    bool isSelected(const QString &frameID) const override;
    std::optional<QString> focusedID() const override;
    std::optional<QString> previewID() const override;
    std::optional<QString> previewHandoffID() const override;
    QUuid scrollRestoreToken() const override;
    double scrollRestoreOffset() const override;
    double scrollRestoreIssuedAt() const override;
    std::optional<model::FolderStatus> currentFolderStatus() const override;
    bool snapshotPending() const override;
    bool framesLoading() const override;
    void setScrollOffset(double offset) override;
    void scheduleSave() override;

    std::optional<QImage> thumbnail(const QString &frameID) const override;
    void storeThumbnail(const QString &frameID, const QImage &image) override;

private:
    library::LibrarySession &m_session;
};

// Thumbnails from the shared image pipeline.
class PipelineImageSource final : public GridImageSource
{
public:
    explicit PipelineImageSource(images::ImagePipeline &pipeline) : m_pipeline(pipeline) {}
    std::optional<QImage> cachedImage(const images::ImageRequest &request) override;
    // Takes its arguments by value so that they can be moved into the task rather than refer to
    // the caller's variables.
    QCoro::Task<std::optional<QImage>> image(images::ImageRequest request, std::stop_token token) override;

private:
    // Not owned; the pipeline must outlive this source.
    images::ImagePipeline &m_pipeline;
};

} // namespace grid
