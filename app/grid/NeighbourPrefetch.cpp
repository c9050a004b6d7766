/*
 * Each update picks the tiles just outside the visible area and brings m_tasks, a map from item id
 * to stop source, in step with that choice. Loads whose tile dropped out are told to stop, loads
 * still wanted run on, and new ones start. The geometry supplies positions and rectangles, while
 * the snapshot supplies the url and revision for each id.
 */
#include "app/grid/NeighbourPrefetch.h"

#include "app/grid/NativeJustifiedLayout.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

namespace grid {

namespace {

// request and stop are taken by value so that they live in the coroutine frame: the stop source
// survives until the load ends, even after m_tasks has dropped it. The loaded image is discarded
// here.
QCoro::Task<void> fetch(GridImageSource &source, images::ImageRequest request, std::shared_ptr<std::stop_source> stop)
{
    QCoro::Task<std::optional<QImage>> loading = source.image(std::move(request), stop->get_token());
    co_await std::move(loading);
}

} // namespace

void NeighbourPrefetch::cancelAll()
{
    for (const std::shared_ptr<std::stop_source> &task : std::as_const(m_tasks))
        task->request_stop();
    m_tasks.clear();
}

void NeighbourPrefetch::update(const NativeJustifiedLayout &layout, const model::LibrarySnapshot &snapshot,
                               const QRectF &visible, double scale)
{
    // While a group transition runs the tiles are between two places, so neighbours chosen from
    // the published frames could be the wrong ones.
    if (layout.progress() < 1 || !layout.geometry()) {
        cancelAll();
        return;
    }
    const GridGeometry &geometry = *layout.geometry();
    const GridFrames &frames = *geometry.frames();
    // One viewport height more on each side: a visible range of 1000 to 1600 gives a band of 400
    // to 2200.
    const QRectF band = visible.adjusted(0, -visible.height(), 0, visible.height());
    QSet<qsizetype> shown;
    for (qsizetype position : layout.hitIndex().hits(visible))
        shown.insert(position);

    struct Candidate
    {
        qsizetype position;
        double distance;
    };
    std::vector<Candidate> candidates;
    const double centre = visible.center().y();
    for (qsizetype position : layout.hitIndex().hits(band)) {
        if (shown.contains(position))
            continue;
        const QRectF *rect = geometry.rectAt(position);
        candidates.push_back({position, std::abs((rect ? rect->center().y() : 0.0) - centre)});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.distance < b.distance; });
    if (candidates.size() > std::size_t(maximumRequests))
        candidates.resize(maximumRequests);

    QSet<QString> wanted;
    for (const Candidate &candidate : candidates)
        wanted.insert(frames.id(candidate.position));
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->request_stop();
        it = m_tasks.erase(it);
    }
    for (const Candidate &candidate : candidates) {
        const QString &id = frames.id(candidate.position);
        // An entry stays after its load has finished, so an id that remains wanted is not
        // requested again.
        if (m_tasks.contains(id))
            continue;
        const model::FrameItem *frame = snapshot.byID(id);
        const QRectF *rect = geometry.rectAt(candidate.position);
        if (!frame || !rect)
            continue;
        // The longer side in device pixels chooses the bucket: a 200 by 150 tile at scale 2 asks
        // for 400.
        const double side = std::max(rect->width(), rect->height());
        images::ImageRequest request;
        request.url = frame->url.toQUrl();
        request.revision = frame->imageRevision;
        request.maxPixelSize = images::ImageRequest::pixelBucket(std::int64_t(side * scale));
        request.priority = images::ImageRequest::Priority::cachedNeighbor;
        request.allowsOriginal = false;
        auto stop = std::make_shared<std::stop_source>();
        m_tasks.insert(id, stop);
        fetch(m_source, std::move(request), stop);
    }
}

} // namespace grid
