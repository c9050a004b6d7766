/*
 * Answers layout requests from a short list of recent geometries, keyed by the frames' revision
 * and the layout settings, and builds on a miss. `layout` builds on the calling thread and
 * `prepare` on a pool thread, and both hand the result to `remember`, which evicts the oldest. The
 * geometry on show is stored apart by `publish`, so eviction cannot take it away.
 */
#include "app/grid/GridLayoutCache.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace grid {

using namespace std::chrono_literals;

// The pointer leads into `m_entries` and holds only until the next `remember`, so callers copy the
// geometry at once.
const GridGeometry *GridLayoutCache::find(const Key &key) const
{
    for (const auto &[entryKey, geometry] : m_entries)
        if (entryKey == key)
            return &geometry;
    return nullptr;
}

void GridLayoutCache::remember(const GridGeometry &geometry, const Key &key)
{
    ++m_buildCount;
    m_entries.emplace_back(key, geometry);
    // Eviction goes by build order, not by use: after A, B and C, building D drops A even if A was
    // just hit.
    if (m_entries.size() > capacity)
        m_entries.erase(m_entries.begin());
}

GridGeometry GridLayoutCache::build(const std::shared_ptr<const GridFrames> &frames, const Key &key)
{
    // Without a stop request the build always completes.
    return *GridGeometry::build(frames, key.collapsed, key.width, key.zoom, key.gap, key.subtitles);
}

GridGeometry GridLayoutCache::layout(const std::shared_ptr<const GridFrames> &frames, const Key &key)
{
    if (const GridGeometry *hit = find(key))
        return *hit;
    GridGeometry geometry = build(frames, key);
    remember(geometry, key);
    return geometry;
}

QCoro::Task<std::optional<GridGeometry>> GridLayoutCache::prepare(std::shared_ptr<const GridFrames> frames, Key key,
                                                                  std::stop_token cancel)
{
    // The cache may be destroyed during either await, so `self` is checked after each one before a
    // member is touched.
    QPointer<GridLayoutCache> self(this);
    // Let work already queued on the main thread (a newer request) run first.
    co_await QCoro::sleepFor(0ms);
    if (!self || cancel.stop_requested())
        co_return std::nullopt;
    if (const GridGeometry *hit = self->find(key))
        co_return *hit;

    std::stop_source buildStop;
    // Declared after `buildStop`, so it is destroyed first and its callback cannot reach a dead
    // source.
    const std::stop_callback forward(cancel, [&buildStop] { buildStop.request_stop(); });
    QFuture<std::optional<GridGeometry>> future =
        QtConcurrent::run([frames, key, token = buildStop.get_token()]() -> std::optional<GridGeometry> {
            return GridGeometry::build(frames, key.collapsed, key.width, key.zoom, key.gap, key.subtitles,
                                       JustifiedLayout::cancelledBy(token));
        });
    std::optional<GridGeometry> built = co_await future;
    // A build that finished is still dropped if the cancel arrived meanwhile, so a superseded
    // request evicts nothing.
    if (!self || cancel.stop_requested() || !built)
        co_return std::nullopt;
    self->remember(*built, key);
    co_return built;
}

void GridLayoutCache::publish(GridGeometry geometry, Key key)
{
    m_current = std::move(geometry);
    m_currentKey = std::move(key);
}

} // namespace grid
