#pragma once

#include <QRectF>

#include <vector>

namespace grid {

class GridGeometry;

// Which rectangles intersect a query rectangle, in time proportional to the
// rows the query spans: rectangles are grouped into bands of equal top edge
// (one per row of the justified grid), sorted from top to bottom. Items are
// named by their frame positions. Immutable; may be built on any thread.
class GridHitIndex
{
public:
    struct Item
    {
        qsizetype position = 0;
        QRectF rect;
    };

    struct Band
    {
        double minY = 0;
        double maxY = 0; // the largest bottom edge of the band
        std::size_t begin = 0; // into the items
        std::size_t end = 0;
    };

    GridHitIndex() = default;
    explicit GridHitIndex(std::vector<Item> items);
    explicit GridHitIndex(const GridGeometry &geometry);

    const std::vector<Band> &bands() const { return m_bands; }
    // Positions whose rectangles intersect the query, in no particular order.
    std::vector<qsizetype> hits(const QRectF &query) const;
    template<typename Visit>
    void forEachHit(const QRectF &query, Visit visit) const
    {
        for (std::size_t b = firstBand(query.top()); b < m_bands.size(); ++b) {
            const Band &band = m_bands[b];
            if (band.minY > query.bottom())
                break;
            for (std::size_t i = band.begin; i < band.end; ++i)
                if (intersects(m_items[i].rect, query))
                    visit(m_items[i].position);
        }
    }

    // Rectangles that only touch along an edge do not intersect; a query of
    // zero width or height inside a rectangle does.
    static bool intersects(const QRectF &a, const QRectF &b);

private:
    std::size_t firstBand(double minY) const;

    std::vector<Item> m_items;
    std::vector<Band> m_bands;
};

} // namespace grid
