#pragma once

#include "app/model/LibraryRecords.h"

#include <QPointF>
#include <QRectF>

#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace viewer {

// The filmstrip's item rectangles: 72 pt high items at y 6, as wide as their
// frame's aspect ratio, 8 pt apart, 2 pt in from either end. Look-ups are
// binary searches over the ascending rectangles.
class FilmstripLayout
{
public:
    static constexpr double itemHeight = 72;
    static constexpr double itemTop = 6;
    static constexpr double spacing = 8;
    static constexpr double inset = 2;
    static constexpr double height = 84;

    static double itemWidth(double pixelWidth, double pixelHeight);

    void configure(std::span<const model::FrameItem> frames);
    template<typename Range>
    void configureFromSizes(const Range &sizes) // (pixelWidth, pixelHeight) pairs
    {
        m_rects.clear();
        double x = inset;
        for (const auto &[w, h] : sizes) {
            const double width = itemWidth(w, h);
            m_rects.emplace_back(x, itemTop, width, itemHeight);
            x += width + spacing;
        }
        m_width = m_rects.empty() ? 0.0 : x - spacing + inset;
    }

    const std::vector<QRectF> &rects() const { return m_rects; }
    double width() const { return m_width; }

    // The first item whose right edge is not left of x; the count when none.
    std::size_t firstIndex(double endingAfter) const;
    // The item containing the point; none in the gaps, above or below.
    std::optional<std::size_t> index(QPointF point) const;
    // Items [first, last) that meet the horizontal span of a rectangle.
    std::pair<std::size_t, std::size_t> visibleRange(const QRectF &rect) const;
    // The scroll offset that centres an item, clamped to the strip's ends.
    double revealOffset(std::size_t index, double visibleWidth) const;

private:
    std::vector<QRectF> m_rects;
    double m_width = 0;
};

} // namespace viewer
