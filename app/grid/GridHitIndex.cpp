/*
 * Sorts rectangles by top edge and cuts them into bands, each a range of the sorted items. A query
 * finds its first band by binary search, walks down until a band starts below it, and tests each
 * rectangle on the way.
 */
#include "app/grid/GridHitIndex.h"

#include "app/grid/GridGeometry.h"

#include <algorithm>

namespace grid {

GridHitIndex::GridHitIndex(std::vector<Item> items) : m_items(std::move(items))
{
    // Rows are mostly laid out top to bottom already; a stable sort keeps it cheap.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const Item &a, const Item &b) { return a.rect.top() < b.rect.top(); });
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const QRectF &rect = m_items[i].rect;
        // Tops must be exactly equal to share a band; sorting has made such items neighbours.
        if (m_bands.empty() || m_bands.back().minY != rect.top()) {
            m_bands.push_back({rect.top(), rect.bottom(), i, i + 1});
        } else {
            Band &band = m_bands.back();
            band.maxY = std::max(band.maxY, rect.bottom());
            band.end = i + 1;
        }
    }
}

GridHitIndex::GridHitIndex(const GridGeometry &geometry) : GridHitIndex([&] {
    std::vector<Item> items;
    items.reserve(std::size_t(geometry.rectCount()));
    geometry.forEachRect([&](qsizetype position, const QRectF &rect) { items.push_back({position, rect}); });
    return items;
}())
{
}

bool GridHitIndex::intersects(const QRectF &a, const QRectF &b)
{
    // Normalizing lets a rectangle with negative width or height, such as one dragged up and left,
    // compare correctly.
    const QRectF p = a.normalized();
    const QRectF q = b.normalized();
    return p.left() < q.right() && q.left() < p.right() && p.top() < q.bottom() && q.top() < p.bottom();
}

std::size_t GridHitIndex::firstBand(double minY) const
{
    // Finds the first band whose maxY reaches minY, which needs maxY to rise from band to band.
    // With maxY 100, 210, 320 and minY 150 it returns 1; past the last band it returns the band
    // count.
    std::size_t lo = 0;
    std::size_t hi = m_bands.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (minY > m_bands[mid].maxY)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::vector<qsizetype> GridHitIndex::hits(const QRectF &query) const
{
    std::vector<qsizetype> result;
    forEachHit(query, [&](qsizetype position) { result.push_back(position); });
    return result;
}

} // namespace grid
