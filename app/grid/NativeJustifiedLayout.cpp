/*
 * Holds the published grid geometry and answers where items and headers are drawn while groups
 * expand or collapse. Publishing records a start and an end state for each section, and the
 * progress value then blends between them. Item rectangles are kept relative to their section's
 * header, so items ride along with the moving header and are clipped at the section's drawn
 * bottom. At progress 1 full rectangles and hits come straight from the geometry and its hit
 * index; below that they come from the sections.
 */
#include "app/grid/NativeJustifiedLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace grid {

namespace {

// Marks an item without a known place. NaN is never equal to itself, so it must be tested with
// isnan, not by comparison.
constexpr double noValue = std::numeric_limits<double>::quiet_NaN();

double lerp(double a, double b, double p)
{
    return a + (b - a) * p;
}

QRectF lerp(const QRectF &a, const QRectF &b, double p)
{
    return QRectF(lerp(a.x(), b.x(), p), lerp(a.y(), b.y(), p), lerp(a.width(), b.width(), p),
                  lerp(a.height(), b.height(), p));
}

bool hasRect(const QRectF &rect)
{
    // Looking at x is enough, since unplaced items are created with NaN in both x and y.
    return !std::isnan(rect.x());
}

} // namespace

void NativeJustifiedLayout::setProgress(double progress)
{
    // std::clamp would let NaN through, and it would then spread into every blended value, so NaN
    // counts as finished.
    m_progress = std::isnan(progress) ? 1 : std::clamp(progress, 0.0, 1.0);
}

void NativeJustifiedLayout::publish(const GridGeometry &geometry, const GridHitIndex &hitIndex, double width,
                                    bool identitiesChanged, bool animateGroups)
{
    // Taken before the progress is reset at the end, because the start values below must match
    // what is drawn right now.
    const double p = m_progress;
    const std::optional<GridGeometry> previous = std::move(m_geometry);
    // The new motion starts from the height drawn now: from 1000 to 2000 at progress 0.25 it
    // begins at 1250, so interrupting a running animation causes no jump.
    m_startHeight = lerp(m_startHeight, previous ? previous->height() : 0, p);
    m_geometry = geometry;
    m_width = width;
    m_hitIndex = hitIndex;
    if (identitiesChanged)
        ++m_identityBuildCount;

    const GridFrames &frames = *geometry.frames();
    // Moved into a local that outlives the loop, as the prev pointers below refer into it while
    // the new sections are being built.
    std::vector<Section> previousSections = std::move(m_sections);
    m_sections.clear();
    m_sections.reserve(std::size_t(frames.groupCount()));
    const qsizetype headerCount = qsizetype(geometry.headers().size());
    // Bounded by both counts so that the header access stays in range. There may thus be fewer
    // sections than groups, which is why later lookups check the section index.
    for (qsizetype i = 0; i < frames.groupCount() && i < headerCount; ++i) {
        const GridFrames::Group &group = frames.group(i);
        const QRectF header = geometry.headers()[std::size_t(i)];
        Section section;
        section.endHeader = header;
        section.endHeight = geometry.groupHeight(i);
        // A group whose height is no more than its header shows no items, so its items fade to 0;
        // otherwise they fade to 1.
        section.endOpacity = header.height() < section.endHeight ? 1 : 0;
        // Sections are paired by index, not by group id, so an animated publish relies on the
        // groups keeping their order.
        const Section *prev = (animateGroups && i < qsizetype(previousSections.size()))
            ? &previousSections[std::size_t(i)]
            : nullptr;
        if (animateGroups) {
            // Places are filled in layers, later ones overriding earlier: unplaced, then those of
            // the previous sections, then the previous geometry, then the new geometry.
            section.rects.assign(std::size_t(group.end - group.begin), QRectF(noValue, noValue, 0, 0));
            // Carries places over from the last publish, which matters when an animation is
            // interrupted. Items are matched by index here, so a different item count discards
            // them.
            if (prev && prev->rects.size() == section.rects.size())
                section.rects = prev->rects;
            // From rest: the items leaving a collapsing group keep their old places.
            if (p == 1 && previous && i < qsizetype(previous->headers().size())) {
                // Subtracting the old header's top makes the places relative to the section, so
                // they stay usable once the header moves.
                const double top = previous->headers()[std::size_t(i)].top();
                const GridFrames &old = *previous->frames();
                if (const auto rows = previous->rows(group.id)) {
                    for (const JustifiedLayout::RowSpan &row : *rows)
                        for (qsizetype q = row.begin; q < row.end; ++q) {
                            // With the same frames object positions are unchanged and the id
                            // lookup can be skipped; otherwise each item is found again by id and
                            // may be gone.
                            const std::optional<qsizetype> now =
                                (&old == &frames) ? std::optional<qsizetype>(q) : frames.position(old.id(q));
                            // Items that moved to another group are skipped, since their index
                            // would fall outside this section's array.
                            if (now && *now >= group.begin && *now < group.end)
                                section.rects[std::size_t(*now - group.begin)] =
                                    previous->rectAt(q)->translated(0, -top);
                        }
                }
            }
            // A group without rows in the new geometry skips this step and keeps the old places,
            // so its items remain drawable while it closes.
            if (const auto rows = geometry.rows(i))
                for (const JustifiedLayout::RowSpan &row : *rows)
                    for (qsizetype q = row.begin; q < row.end; ++q)
                        section.rects[std::size_t(q - group.begin)] = geometry.rectAt(q)->translated(0, -header.top());
        }
        if (prev) {
            // Starts from the blend drawn now. A header going from y 100 to 300 that is
            // interrupted at 0.5 starts again at 200.
            section.startHeader = lerp(prev->startHeader, prev->endHeader, p);
            section.startHeight = lerp(prev->startHeight, prev->endHeight, p);
            section.startOpacity = lerp(prev->startOpacity, prev->endOpacity, p);
        } else {
            // With no earlier section to come from, start equals end and the section does not
            // move.
            section.startHeader = header;
            section.startHeight = section.endHeight;
            section.startOpacity = section.endOpacity;
        }
        // Only placed items are indexed. Their rectangles are section-relative, so queries must be
        // shifted the same way.
        std::vector<GridHitIndex::Item> items;
        for (std::size_t n = 0; n < section.rects.size(); ++n)
            if (hasRect(section.rects[n]))
                items.push_back({group.begin + qsizetype(n), section.rects[n]});
        section.index = GridHitIndex(std::move(items));
        m_sections.push_back(std::move(section));
    }
    // Without animation the sections hold no item places, so such a publish can be drawn only at
    // progress 1. With animation, 0 shows exactly the start values recorded above.
    m_progress = animateGroups ? 0 : 1;
}

QSizeF NativeJustifiedLayout::contentSize() const
{
    return QSizeF(m_width, lerp(m_startHeight, m_geometry ? m_geometry->height() : 0, m_progress));
}

QRectF NativeJustifiedLayout::headerFrame(qsizetype section) const
{
    if (section < 0 || section >= sectionCount())
        return QRectF();
    const Section &s = m_sections[std::size_t(section)];
    return lerp(s.startHeader, s.endHeader, m_progress);
}

double NativeJustifiedLayout::sectionHeight(qsizetype section) const
{
    if (section < 0 || section >= sectionCount())
        return 0;
    const Section &s = m_sections[std::size_t(section)];
    return lerp(s.startHeight, s.endHeight, m_progress);
}

std::optional<QRectF> NativeJustifiedLayout::fullRectAt(qsizetype position) const
{
    if (!m_geometry || position < 0 || position >= frames()->size())
        return std::nullopt;
    // At rest the geometry is authoritative; items it gives no rectangle, such as those of a
    // collapsed group, yield nothing.
    if (m_progress >= 1) {
        const QRectF *rect = m_geometry->rectAt(position);
        return rect ? std::optional<QRectF>(*rect) : std::nullopt;
    }
    const qsizetype section = frames()->groupOf(position);
    if (section >= sectionCount())
        return std::nullopt;
    const Section &s = m_sections[std::size_t(section)];
    const std::size_t item = std::size_t(position - frames()->group(section).begin);
    if (item >= s.rects.size() || !hasRect(s.rects[item]))
        return std::nullopt;
    // The stored place itself does not blend; the item moves only because its header's top does.
    // The result is not clipped.
    return s.rects[item].translated(0, headerFrame(section).top());
}

std::optional<QRectF> NativeJustifiedLayout::fullRect(const QString &id) const
{
    if (!m_geometry)
        return std::nullopt;
    const std::optional<qsizetype> position = frames()->position(id);
    return position ? fullRectAt(*position) : std::nullopt;
}

std::vector<qsizetype> NativeJustifiedLayout::hits(const QRectF &rect) const
{
    // The index handed over at publish describes the end state, so it is valid only once the
    // motion is finished.
    if (m_progress >= 1)
        return m_hitIndex.hits(rect);
    std::vector<qsizetype> result;
    for (qsizetype i = 0; i < sectionCount(); ++i) {
        const QRectF header = headerFrame(i);
        const double height = sectionHeight(i);
        // Only the strip between the header and the section's drawn bottom can be hit, so items
        // still hidden by a partly open group are left out.
        const QRectF band(0, header.bottom(), m_width, std::max(height - header.height(), 0.0));
        const QRectF clipped = band.intersected(rect);
        if (clipped.isEmpty())
            continue;
        // Shifts the query into section coordinates. With the header top at 400, a query clipped
        // to y 500 to 630 searches 100 to 230.
        m_sections[std::size_t(i)].index.forEachHit(clipped.translated(0, -header.top()),
                                                     [&](qsizetype position) { result.push_back(position); });
    }
    return result;
}

std::optional<GridItemAttributes> NativeJustifiedLayout::attributes(qsizetype position) const
{
    const std::optional<QRectF> rect = fullRectAt(position);
    if (!rect)
        return std::nullopt;
    const qsizetype section = frames()->groupOf(position);
    if (section >= sectionCount())
        return std::nullopt;
    const Section &s = m_sections[std::size_t(section)];
    const double bottom = headerFrame(section).top() + sectionHeight(section);
    // Cuts the item at the section's drawn bottom: for a bottom of 180, an item from y 150 to 250
    // gets a frame 30 high. Its full size is passed along unchanged, so the content need not be
    // squeezed.
    const double clippedBottom = std::min(bottom, rect->bottom());
    // An item that starts below the drawn bottom would get a negative height, so the height stops
    // at 0.
    return GridItemAttributes{position,
                              section,
                              position - frames()->group(section).begin,
                              QRectF(rect->x(), rect->y(), rect->width(), std::max(clippedBottom - rect->y(), 0.0)),
                              rect->size(),
                              lerp(s.startOpacity, s.endOpacity, m_progress)};
}

std::optional<GridItemAttributes> NativeJustifiedLayout::attributes(qsizetype section, qsizetype item) const
{
    if (!m_geometry || section < 0 || section >= frames()->groupCount())
        return std::nullopt;
    const GridFrames::Group &group = frames()->group(section);
    if (item < 0 || item >= group.end - group.begin)
        return std::nullopt;
    // Turns the index within the group into a global position; the range check above keeps it from
    // reaching into the next group.
    return attributes(group.begin + item);
}

std::optional<GridHeaderAttributes> NativeJustifiedLayout::headerAttributes(qsizetype section) const
{
    if (section < 0 || section >= sectionCount())
        return std::nullopt;
    return GridHeaderAttributes{section, headerFrame(section), 1};
}

NativeJustifiedLayout::Elements NativeJustifiedLayout::elements(const QRectF &rect) const
{
    Elements result;
    // Hits and attributes use the same progress, so progress must not change between the two if
    // the result is to match one drawn state.
    for (qsizetype position : hits(rect))
        if (std::optional<GridItemAttributes> item = attributes(position))
            result.items.push_back(*item);
    // Headers are not in the hit indexes and are tested one by one against the rectangle.
    for (qsizetype i = 0; i < sectionCount(); ++i) {
        const QRectF header = headerFrame(i);
        if (GridHitIndex::intersects(header, rect))
            result.headers.push_back({i, header, 1});
    }
    return result;
}

} // namespace grid
