/*
 * Keeps one cell's image in step with the frame it shows. configure() first puts up the best
 * picture at hand, then builds a request and answers it from the source's cache or by starting
 * load(). m_request identifies the wanted image: a load that finishes after it has changed or been
 * cleared is dropped.
 */
#include "app/grid/GridThumbnailBinding.h"

#include "app/grid/GridItemContent.h"

#include <QPointer>

#include <algorithm>

namespace grid {

GridThumbnailBinding::GridThumbnailBinding(GridImageSource &source, std::shared_ptr<GridThumbnailStore> store,
                                           QObject *parent)
    : QObject(parent), m_source(source), m_store(std::move(store))
{
}

GridThumbnailBinding::~GridThumbnailBinding()
{
    cancel();
}

void GridThumbnailBinding::show(const QImage &image)
{
    m_image = image;
    Q_EMIT imageChanged();
}

// The shown image stays. Clearing m_request also makes a load that ignores the stop token discard
// its result.
void GridThumbnailBinding::cancel()
{
    if (m_task)
        m_task->request_stop();
    m_task.reset();
    m_request.reset();
}

void GridThumbnailBinding::prepareForReuse()
{
    cancel();
    m_frameID.reset();
    m_image = QImage();
}

void GridThumbnailBinding::configure(const model::FrameItem &frame, double width, double scale, bool allowsOriginal,
                                     const std::optional<QImage> &placeholder)
{
    const bool same = m_frameID == frame.id;
    if (!(same && m_request && m_request->revision == frame.imageRevision)) {
        // A new revision of the same frame keeps the old picture until the new one arrives;
        // another frame starts empty, so a reused cell doesn't show the wrong picture.
        const QImage fallback = same ? m_image : QImage();
        cancel();
        if (placeholder)
            show(*placeholder);
        else if (std::optional<QImage> cached = m_store ? m_store->thumbnail(frame.id) : std::nullopt)
            show(*cached);
        else
            show(fallback);
    }
    if (m_image.isNull()) {
        if (placeholder)
            show(*placeholder);
        else if (std::optional<QImage> cached = m_store ? m_store->thumbnail(frame.id) : std::nullopt)
            show(*cached);
    }
    m_frameID = frame.id;

    images::ImageRequest request;
    request.url = frame.url.toQUrl();
    request.revision = frame.imageRevision;
    // The size doesn't shrink while frame and revision stay the same: after a request for 400, a
    // need for 200 still asks for 400 and starts no new load.
    request.maxPixelSize = std::max(thumbnailPixelSize(frame, width, scale), m_request ? m_request->maxPixelSize : 0);
    request.priority = images::ImageRequest::Priority::thumbnail;
    request.allowsOriginal = allowsOriginal;
    if (m_request && *m_request == request)
        return;

    cancel();
    m_request = request;
    if (std::optional<QImage> cached = m_source.cachedImage(request)) {
        show(*cached);
        if (m_store)
            m_store->storeThumbnail(frame.id, *cached);
        if (imageReady)
            imageReady();
        return;
    }
    m_task = std::make_shared<std::stop_source>();
    ++m_loadsStarted;
    load(request, frame.id, m_task);
}

QCoro::Task<void> GridThumbnailBinding::load(images::ImageRequest request, QString frameID,
                                             std::shared_ptr<std::stop_source> stop)
{
    // The object may be destroyed during the wait, so after it members are reached only through
    // this pointer. The store is held weakly so that a slow load doesn't keep it alive.
    QPointer<GridThumbnailBinding> self(this);
    std::weak_ptr<GridThumbnailStore> store = m_store;
    QCoro::Task<std::optional<QImage>> loading = m_source.image(request, stop->get_token());
    const std::optional<QImage> image = co_await std::move(loading);
    // A load without an image leaves m_request in place, so configuring the same request again
    // doesn't retry it.
    if (stop->stop_requested() || !self || self->m_request != request || !image)
        co_return;
    self->show(*image);
    if (const std::shared_ptr<GridThumbnailStore> kept = store.lock())
        kept->storeThumbnail(frameID, *image);
    if (self->imageReady)
        self->imageReady();
}

} // namespace grid
