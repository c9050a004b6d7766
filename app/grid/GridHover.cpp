/*
 * Turns the last pointer position into two separate results, a hovered tile and a highlighted
 * source group. refresh() checks the gates, converts the viewport point to document coordinates
 * and hands it to update(), which resolves both; when a gate fails, stop() clears both through the
 * same setters. The setters compare with the stored value first, so signals report changes only.
 * The hovered source is kept as an id, and refreshSourceHover() derives its rectangle anew from
 * the current layout.
 */
#include "app/grid/GridHover.h"

#include "app/grid/GridCoordinator.h"

#include <algorithm>
#include <utility>

namespace grid {

GridHover::GridHover(GridInteraction &interaction, QObject *parent) : QObject(parent), m_interaction(interaction) {}

void GridHover::setWindowActive(bool active)
{
    m_windowActive = active;
    refresh();
}

void GridHover::refresh(std::optional<QPointF> viewportPoint)
{
    // Stored before the gates are checked, so a later refresh() without a point can bring hover
    // back once they pass.
    m_point = viewportPoint;
    GridViewHost *view = m_interaction.coordinator().host();
    if (!m_windowActive || !view || !viewportPoint || !m_interaction.pointerGate()) {
        stop();
        return;
    }
    const QRectF viewport = view->unobscuredViewport();
    // Only the vertical offset is added: with the viewport top at 500, a pointer at (40, 30)
    // becomes document point (40, 530).
    const QPointF point = *viewportPoint + QPointF(0, viewport.top());
    if (!viewport.contains(point)) {
        stop();
        return;
    }
    update(point);
    const std::vector<GridTileState> tiles = m_interaction.host().visibleTiles();
    m_follow = std::any_of(tiles.begin(), tiles.end(), [](const GridTileState &t) { return t.moving; });
}

void GridHover::update(std::optional<QPointF> documentPoint)
{
    updateSourceHover(documentPoint);
    std::optional<QString> frameID;
    if (documentPoint && !m_interaction.headerHit(*documentPoint))
        frameID = m_interaction.hit(*documentPoint);
    std::optional<QString> candidate;
    if (frameID) {
        // hit() ignores visibility, so a tile that is hidden or drawn at opacity 0 is rejected
        // here.
        for (const GridTileState &tile : m_interaction.host().visibleTiles())
            if (tile.frameID == *frameID && !tile.hidden && tile.alpha > 0) {
                candidate = frameID;
                break;
            }
    }
    setHovered(candidate);
}

void GridHover::setHovered(std::optional<QString> frameID)
{
    if (frameID == m_frameID)
        return;
    // The member holds the new id before the signal goes out, so a slot that reads
    // hoveredFrameID() agrees with the signal's second argument.
    const std::optional<QString> previous = std::exchange(m_frameID, std::move(frameID));
    Q_EMIT hoveredFrameChanged(previous, m_frameID);
}

void GridHover::stop()
{
    updateSourceHover(std::nullopt);
    m_follow = false;
    setHovered(std::nullopt);
}

void GridHover::updateSourceHover(std::optional<QPointF> documentPoint)
{
    std::optional<QString> source;
    if (documentPoint) {
        const QList<model::SourceGroup> &groups = m_interaction.coordinator().groups();
        for (const GridHeaderState &header : m_interaction.host().visibleHeaders()) {
            // The section indexes the group list, so the range check must come before groups.at().
            if (header.section < 0 || header.section >= groups.size() || header.hidden || !header.enabled)
                continue;
            if (header.rect.contains(*documentPoint)) {
                source = groups.at(header.section).id;
                break;
            }
        }
    }
    // An unchanged source skips the rectangle too; after a layout change refreshSourceHover() has
    // to be called directly.
    if (source == m_source)
        return;
    m_source = source;
    refreshSourceHover();
}

void GridHover::refreshSourceHover()
{
    const GridCoordinator &coordinator = m_interaction.coordinator();
    const std::optional<GridGeometry> &geometry = coordinator.layouts().current();
    if (!m_source || !geometry) {
        showHighlight(std::nullopt);
        return;
    }
    const QList<model::SourceGroup> &groups = coordinator.groups();
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&](const model::SourceGroup &g) { return g.id == *m_source; });
    const qsizetype index = found - groups.begin();
    if (found == groups.end() || index >= qsizetype(geometry->headers().size())) {
        showHighlight(std::nullopt);
        return;
    }
    const QRectF header = coordinator.layout().headerFrame(index);
    // The rectangle starts at the header's top and takes the section's height. A header at (10,
    // 100), 300 wide, with a section height of 200 gives a highlight at (4, 94) of 312 by 212.
    const QRectF group(header.left(), header.top(), header.width(), coordinator.layout().sectionHeight(index));
    showHighlight(group.adjusted(-highlightOutset, -highlightOutset, highlightOutset, highlightOutset));
}

void GridHover::showHighlight(std::optional<QRectF> rect)
{
    if (rect == m_highlight)
        return;
    // Moving a visible highlight to another group does not fade.
    m_fades = !m_reducedMotion && m_highlight.has_value() != rect.has_value();
    m_highlight = rect;
    Q_EMIT highlightChanged();
}

} // namespace grid
