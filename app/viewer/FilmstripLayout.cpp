/*
 * Lays frames out in a single row and answers hit-test, visibility and scroll questions about
 * them. The look-ups read the rectangles and total width left by the last configure call; with no
 * frames they find nothing and the reveal offset is 0.
 */
#include "app/viewer/FilmstripLayout.h"

#include <algorithm>
#include <cmath>

namespace viewer {

double FilmstripLayout::itemWidth(double pixelWidth, double pixelHeight)
{
    // A height below 1 counts as 1, which rules out division by zero; 1920 by 1080 gives 72 * 1920
    // / 1080 = 128.
    const double width = itemHeight * pixelWidth / std::max(pixelHeight, 1.0);
    // Sizes come from file headers: keep the strip's arithmetic finite.
    return std::isfinite(width) && width >= 0 ? width : itemHeight;
}

void FilmstripLayout::configure(std::span<const model::FrameItem> frames)
{
    std::vector<std::pair<double, double>> sizes;
    sizes.reserve(frames.size());
    for (const model::FrameItem &frame : frames)
        sizes.emplace_back(frame.pixelWidth, frame.pixelHeight);
    configureFromSizes(sizes);
}

std::size_t FilmstripLayout::firstIndex(double endingAfter) const
{
    // Binary search needs ascending right edges, which non-negative widths guarantee. With a first
    // item spanning 2 to 130, x = 134 yields 1, and index then rejects the gap through contains.
    const auto it = std::partition_point(m_rects.begin(), m_rects.end(),
                                         [endingAfter](const QRectF &r) { return r.right() < endingAfter; });
    return std::size_t(it - m_rects.begin());
}

std::optional<std::size_t> FilmstripLayout::index(QPointF point) const
{
    const std::size_t i = firstIndex(point.x());
    if (i < m_rects.size() && m_rects[i].contains(point))
        return i;
    return std::nullopt;
}

std::pair<std::size_t, std::size_t> FilmstripLayout::visibleRange(const QRectF &rect) const
{
    const std::size_t first = firstIndex(rect.left());
    const auto end = std::partition_point(m_rects.begin() + std::ptrdiff_t(first), m_rects.end(),
                                          [&rect](const QRectF &r) { return r.left() <= rect.right(); });
    return {first, std::size_t(end - m_rects.begin())};
}

double FilmstripLayout::revealOffset(std::size_t index, double visibleWidth) const
{
    if (index >= m_rects.size())
        return 0;
    // The inner maximum keeps the upper limit at 0 when the strip is narrower than the view.
    return std::min(std::max(m_rects[index].center().x() - visibleWidth / 2, 0.0),
                    std::max(m_width - visibleWidth, 0.0));
}

} // namespace viewer
