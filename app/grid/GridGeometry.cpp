/*
 * Stacks group headers and justified rows down one column, then answers lookups, neighbour
 * searches and scroll questions from the stored result. build() carries a running y through the
 * groups and fills arrays indexed by frame position or by group index. Lookups by id first turn
 * the id into a position through m_frames, then read the rectangle. Zoom anchors and
 * anchoredOffset() carry a frame's id from one geometry to another, so a spot in a thumbnail can
 * be found again after the layout changes.
 */
#include "app/grid/GridGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace grid {

namespace {

constexpr double noRect = std::numeric_limits<double>::quiet_NaN();

double clampUnit(double value)
{
    // std::clamp would pass NaN through, so a 0/0 fraction is turned into 0 here.
    if (std::isnan(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

bool visibleIn(const QRectF &rect, double offset, double viewportHeight)
{
    // Both comparisons are strict, so a rectangle that only touches the viewport's edge is not
    // visible: with offset 100, one whose bottom is 100 is left out.
    return rect.bottom() > offset && offset + viewportHeight > rect.top();
}

// Minimum edges inclusive, maximum edges exclusive.
bool containsPoint(const QRectF &rect, QPointF point)
{
    return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() && point.y() < rect.bottom();
}

double distanceTo(const QRectF &rect, QPointF point)
{
    // Each axis contributes 0 while the point lies within the rectangle's span on it. For a
    // rectangle from (0, 0) to (10, 10), the point (13, 14) gives 3 and 4, so the distance is 5.
    const double dx = std::max({rect.left() - point.x(), 0.0, point.x() - rect.right()});
    const double dy = std::max({rect.top() - point.y(), 0.0, point.y() - rect.bottom()});
    return std::hypot(dx, dy);
}

} // namespace

std::optional<GridGeometry> GridGeometry::build(std::shared_ptr<const GridFrames> frames,
                                                const QSet<QString> &collapsed, double width, double zoom,
                                                double gap, bool subtitles,
                                                const JustifiedLayout::Cancelled &cancelled)
{
    GridGeometry geometry;
    // The reference must be taken before the move below, which leaves the parameter empty. The
    // object itself stays alive through m_frames.
    const GridFrames &source = *frames;
    geometry.m_frames = std::move(frames);
    // Width 1040 leaves 1000 between the margins. The test is written so that a NaN width fails it
    // and falls back to 1, like a width too small for both margins.
    const double contentWidth = (width - 2 * margin >= 1) ? width - 2 * margin : 1;
    const double header = headerHeight(subtitles);
    const double target = baseRowHeight * zoom;
    double y = margin;

    // A NaN left edge marks a position without a rectangle. Frames of collapsed groups keep this
    // mark, and rectAt() tests for it.
    geometry.m_rects.assign(std::size_t(source.size()), QRectF(noRect, noRect, 0, 0));
    geometry.m_headers.reserve(std::size_t(source.groupCount()));
    geometry.m_groupRows.reserve(std::size_t(source.groupCount()));
    geometry.m_groupHeights.reserve(std::size_t(source.groupCount()));
    const std::vector<double> &ratios = source.ratios();

    for (qsizetype g = 0; g < source.groupCount(); ++g) {
        if (cancelled && cancelled())
            return std::nullopt;
        const GridFrames::Group &group = source.group(g);
        geometry.m_headers.emplace_back(margin, y, contentWidth, header);
        const double top = y;
        GroupRows groupRows;
        double end = y + header;
        if (!collapsed.contains(group.id)) {
            // Each group is laid out on its own slice of the ratios, so the returned spans count
            // from the start of the group. No value means the build stops without a result.
            std::optional<std::vector<JustifiedLayout::RowSpan>> spans = JustifiedLayout::spans(
                std::span<const double>(ratios.data() + group.begin, std::size_t(group.end - group.begin)),
                contentWidth, target, gap, cancelled);
            if (!spans)
                return std::nullopt;
            groupRows.expanded = true;
            groupRows.begin = geometry.m_rows.size();
            double rowY = y + header + headerGap;
            for (std::size_t r = 0; r < spans->size(); ++r) {
                JustifiedLayout::RowSpan row = (*spans)[r];
                // Makes the span absolute. In a group beginning at position 10, a row [0, 4)
                // becomes [10, 14), and 13 is recorded as its last position.
                row.begin += group.begin;
                row.end += group.begin;
                geometry.m_rowEnds.push_back(row.end - 1);
                double x = margin;
                for (qsizetype p = row.begin; p < row.end; ++p) {
                    // The width comes from layoutRatio() and not from the raw ratio, which can be
                    // NaN.
                    const double itemWidth = JustifiedLayout::layoutRatio(ratios[std::size_t(p)]) * row.height;
                    geometry.m_rects[std::size_t(p)] = QRectF(x, rowY, itemWidth, row.height);
                    x += itemWidth + gap;
                }
                geometry.m_rectCount += row.end - row.begin;
                rowY += row.height;
                // The gap goes between rows only, so two rows of height 160 with a gap of 10 take
                // up 330.
                if (r + 1 < spans->size())
                    rowY += gap;
                geometry.m_rows.push_back(row);
            }
            groupRows.end = geometry.m_rows.size();
            end = rowY;
        }
        geometry.m_groupRows.push_back(groupRows);
        // Covers the header, headerGap and the rows, but not the groupGap that follows. A header
        // of 32, the gap of 8 and rows taking 330 give 370; a collapsed group has just its header
        // height.
        geometry.m_groupHeights.push_back(end - top);
        // The last group gets no groupGap, since bottomSpace follows it instead.
        y = (g + 1 < source.groupCount()) ? end + groupGap : end;
    }
    geometry.m_height = y + bottomSpace;
    return geometry;
}

const QRectF *GridGeometry::rectAt(qsizetype position) const
{
    if (position < 0 || position >= qsizetype(m_rects.size()))
        return nullptr;
    const QRectF &rect = m_rects[std::size_t(position)];
    return std::isnan(rect.x()) ? nullptr : &rect;
}

std::optional<QRectF> GridGeometry::rect(const QString &id) const
{
    const std::optional<qsizetype> position = m_frames->position(id);
    if (!position)
        return std::nullopt;
    const QRectF *found = rectAt(*position);
    if (!found)
        return std::nullopt;
    return *found;
}

QStringList GridGeometry::rowEndingIDs() const
{
    QStringList ids;
    ids.reserve(qsizetype(m_rowEnds.size()));
    for (qsizetype position : m_rowEnds)
        ids.append(m_frames->id(position));
    return ids;
}

std::optional<std::span<const JustifiedLayout::RowSpan>> GridGeometry::rows(qsizetype groupIndex) const
{
    // This bound also covers a default-constructed geometry's empty array. An expanded group
    // without rows returns an empty span, which differs from the nullopt of a collapsed one.
    if (groupIndex < 0 || groupIndex >= qsizetype(m_groupRows.size()))
        return std::nullopt;
    const GroupRows &group = m_groupRows[std::size_t(groupIndex)];
    if (!group.expanded)
        return std::nullopt;
    return std::span<const JustifiedLayout::RowSpan>(m_rows.data() + group.begin, group.end - group.begin);
}

std::optional<std::span<const JustifiedLayout::RowSpan>> GridGeometry::rows(const QString &groupID) const
{
    const std::optional<qsizetype> index = m_frames->groupIndex(groupID);
    if (!index)
        return std::nullopt;
    return rows(*index);
}

std::optional<double> GridGeometry::groupHeight(const QString &groupID) const
{
    const std::optional<qsizetype> index = m_frames->groupIndex(groupID);
    if (!index || *index >= qsizetype(m_groupHeights.size()))
        return std::nullopt;
    return m_groupHeights[std::size_t(*index)];
}

double GridGeometry::revealingOffset(const QString &id, double viewportHeight) const
{
    const std::optional<QRectF> found = rect(id);
    if (!found)
        return 0;
    // A centre at y 1000 in a viewport of 600 gives offset 700. The result is kept between 0 and
    // the last scrollable offset, which is 0 when the content is shorter than the viewport.
    return std::min(std::max(found->center().y() - viewportHeight / 2, 0.0), std::max(m_height - viewportHeight, 0.0));
}

std::optional<QString> GridGeometry::neighbor(const QString &id, QPointF direction) const
{
    const std::optional<qsizetype> from = m_frames->position(id);
    if (!from || !rectAt(*from))
        return std::nullopt;
    const QPointF centre = rectAt(*from)->center();
    const double dx = direction.x();
    const double dy = direction.y();
    std::optional<qsizetype> best;
    double bestScore = 0;
    forEachRect([&](qsizetype position, const QRectF &candidate) {
        if (position == *from)
            return;
        const QPointF delta = candidate.center() - centre;
        // Projects the step between centres onto the direction. Candidates at most 1 ahead are
        // dropped, which removes those level with the start or behind it.
        const double along = delta.x() * dx + delta.y() * dy;
        if (!(along > 1))
            return;
        // The cross product measures the sideways drift and weighs three times as much as distance
        // ahead. Going right, a step of (200, 0) scores 200 and beats (100, 50), which scores 100
        // + 150 = 250. The strict comparison below keeps the earlier position on a tie.
        const double score = along + 3 * std::abs(delta.x() * dy - delta.y() * dx);
        if (!best || score < bestScore) {
            best = position;
            bestScore = score;
        }
    });
    if (!best)
        return std::nullopt;
    return m_frames->id(*best);
}

// Requires a positive, finite size because zoomAnchor() divides by it. The right and bottom edges
// are tested too, since a sum of finite numbers can overflow to infinity.
bool GridGeometry::validZoomRect(const QRectF &rect)
{
    return std::isfinite(rect.left()) && std::isfinite(rect.top()) && std::isfinite(rect.right())
        && std::isfinite(rect.bottom()) && std::isfinite(rect.width()) && std::isfinite(rect.height())
        && rect.width() > 0 && rect.height() > 0;
}

std::optional<GridGeometry::ZoomAnchor> GridGeometry::zoomAnchor(QPointF pointer, double offset, double viewportHeight,
                                                                 const std::optional<QString> &focusedID) const
{
    const double px = pointer.x();
    const double py = pointer.y();
    // Besides each input, the sums used below are tested, because adding two finite values can
    // overflow.
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(offset) || !std::isfinite(viewportHeight)
        || !(viewportHeight > 0) || !std::isfinite(offset + viewportHeight) || !std::isfinite(py + offset))
        return std::nullopt;
    const QPointF content(px, py + offset);
    // -1: no focused frame (positions start at 0).
    const qsizetype focused = focusedID ? m_frames->position(*focusedID).value_or(-1) : -1;

    // Breaks ties by top edge, then left edge, then id, so the choice does not hinge on the
    // visiting order when ids differ.
    auto readingBefore = [&](qsizetype a, qsizetype b) {
        const QRectF &ra = m_rects[std::size_t(a)];
        const QRectF &rb = m_rects[std::size_t(b)];
        if (ra.top() != rb.top())
            return ra.top() < rb.top();
        if (ra.left() != rb.left())
            return ra.left() < rb.left();
        return m_frames->id(a) < m_frames->id(b);
    };

    std::optional<qsizetype> containing;
    std::optional<qsizetype> nearest;
    double nearestDistance = 0;
    forEachRect([&](qsizetype position, const QRectF &rect) {
        if (!validZoomRect(rect) || !visibleIn(rect, offset, viewportHeight))
            return;
        // A rectangle under the pointer beats the nearest one, so distance is measured only for
        // the others.
        if (containsPoint(rect, content)) {
            if (!containing || readingBefore(position, *containing))
                containing = position;
            return;
        }
        const double distance = distanceTo(rect, content);
        if (!nearest || distance < nearestDistance) {
            nearest = position;
            nearestDistance = distance;
        } else if (distance == nearestDistance) {
            // On equal distance the focused frame wins, and reading order decides when neither is
            // focused. Focus has no say when the distances differ.
            const bool isFocused = position == focused;
            const bool nearestFocused = *nearest == focused;
            if (isFocused != nearestFocused) {
                if (isFocused)
                    nearest = position;
            } else if (readingBefore(position, *nearest)) {
                nearest = position;
            }
        }
    });
    const std::optional<qsizetype> chosen = containing ? containing : nearest;
    if (!chosen)
        return std::nullopt;
    const QRectF &rect = m_rects[std::size_t(*chosen)];
    // Pulls the pointer onto the chosen rectangle. For one spanning x 100 to 300, a pointer at 310
    // becomes 300, a unit x of 1. The viewport point is taken from this pulled point, so both
    // halves of the anchor describe the same spot.
    const QPointF q(std::min(std::max(px, rect.left()), rect.right()),
                    std::min(std::max(py + offset, rect.top()), rect.bottom()));
    return ZoomAnchor{m_frames->id(*chosen),
                      QPointF(clampUnit((q.x() - rect.left()) / rect.width()),
                              clampUnit((q.y() - rect.top()) / rect.height())),
                      QPointF(q.x(), q.y() - offset)};
}

std::optional<QPointF> GridGeometry::point(const ZoomAnchor &anchor) const
{
    const std::optional<QRectF> found = rect(anchor.id);
    if (!found || !validZoomRect(*found))
        return std::nullopt;
    // NaN has to be turned away here because the clamps below would let it through.
    if (!std::isfinite(anchor.unitPoint.x()) || !std::isfinite(anchor.unitPoint.y())
        || !std::isfinite(anchor.viewportPoint.x()) || !std::isfinite(anchor.viewportPoint.y()))
        return std::nullopt;
    const QPointF result(found->left() + found->width() * std::clamp(anchor.unitPoint.x(), 0.0, 1.0),
                         found->top() + found->height() * std::clamp(anchor.unitPoint.y(), 0.0, 1.0));
    if (!std::isfinite(result.x()) || !std::isfinite(result.y()))
        return std::nullopt;
    return result;
}

std::optional<double> GridGeometry::offset(const ZoomAnchor &anchor, double viewportHeight) const
{
    if (!std::isfinite(viewportHeight) || !(viewportHeight > 0) || !std::isfinite(m_height))
        return std::nullopt;
    const std::optional<QPointF> at = point(anchor);
    if (!at)
        return std::nullopt;
    // The offset that puts the anchor back at its old height in the viewport: content y 900 shown
    // at viewport y 300 needs 600. It is then limited to the scrollable range.
    const double d = at->y() - anchor.viewportPoint.y();
    if (!std::isfinite(d))
        return std::nullopt;
    return std::min(std::max(d, 0.0), std::max(m_height - viewportHeight, 0.0));
}

double GridGeometry::anchoredOffset(const GridGeometry &previous, double offset, double viewportHeight,
                                    const std::optional<QString> &focusedID, std::optional<QPointF> pointer) const
{
    // A view resting at the top stays there unless a pointer asks for a spot to be held.
    if (offset <= 0.5 && !pointer)
        return 0;
    // -1: no focused frame (positions start at 0).
    const qsizetype focused = focusedID ? previous.m_frames->position(*focusedID).value_or(-1) : -1;
    std::optional<qsizetype> underPointer;
    bool focusedVisible = false;
    std::optional<qsizetype> first;
    // One pass over the old layout collects three candidates: the frame under the pointer, whether
    // the focused frame is visible, and the topmost, then leftmost, visible frame. They are tried
    // in that order below.
    previous.forEachRect([&](qsizetype position, const QRectF &rect) {
        if (!visibleIn(rect, offset, viewportHeight))
            return;
        if (pointer && !underPointer && containsPoint(rect, QPointF(pointer->x(), pointer->y() + offset)))
            underPointer = position;
        if (position == focused)
            focusedVisible = true;
        if (!first) {
            first = position;
        } else {
            const QRectF &best = previous.m_rects[std::size_t(*first)];
            if (rect.top() < best.top() || (rect.top() == best.top() && rect.left() < best.left()))
                first = position;
        }
    });
    std::optional<qsizetype> anchor = underPointer;
    if (!anchor && focusedVisible)
        anchor = focused;
    if (!anchor)
        anchor = first;
    if (!anchor)
        return offset;
    const QRectF &old = previous.m_rects[std::size_t(*anchor)];
    const std::optional<QRectF> now = rect(previous.m_frames->id(*anchor));
    // A frame without a rectangle in the new layout, such as one whose group is now collapsed,
    // gives no reference, so the old offset is returned without limiting it.
    if (!now)
        return offset;
    // With the pointer on a frame, the spot under it is held; otherwise the frame's middle is.
    const double fraction = underPointer ? clampUnit((pointer->y() + offset - old.top()) / old.height()) : 0.5;
    // The held spot's distance below the viewport's top. An old top of 500, height 200, fraction
    // 0.5 and offset 400 give 200; with a new top of 900 and height 100 the offset becomes 950 -
    // 200 = 750.
    const double d = old.top() + old.height() * fraction - offset;
    return std::min(std::max(now->top() + now->height() * fraction - d, 0.0), std::max(m_height - viewportHeight, 0.0));
}

} // namespace grid
