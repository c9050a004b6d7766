#pragma once

#include "app/grid/GridInteraction.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace grid {

// What follows a resting pointer: the hovered thumbnail and the soft
// highlight of the group whose header is under the pointer. Hover exists
// only while the window is active, the pointer is over the visible grid and
// the grid takes pointer input. Main thread only.
class GridHover : public QObject
{
    Q_OBJECT

public:
    static constexpr double highlightOutset = 6;
    static constexpr double highlightRadius = 12;
    static constexpr double highlightAlpha = 0.045;
    static constexpr double fadeSeconds = 0.12;

    explicit GridHover(GridInteraction &interaction, QObject *parent = nullptr);

    void setWindowActive(bool active);
    void setReducedMotion(bool reduced) { m_reducedMotion = reduced; }

    // Re-evaluates hover at a viewport point; none when the pointer is not
    // over the visible grid (it left, or another view such as the viewer covers it).
    void refresh(std::optional<QPointF> viewportPoint);
    // Again at the last point: content moved under a still pointer.
    void refresh() { refresh(m_point); }
    void stop();
    // The highlight follows a publish or a collapse step.
    void refreshSourceHover();

    const std::optional<QString> &hoveredFrameID() const { return m_frameID; }
    const std::optional<QString> &hoveredSource() const { return m_source; }
    // Document rectangle of the group highlight; none when hidden.
    const std::optional<QRectF> &highlight() const { return m_highlight; }
    // The last change of the highlight's visibility should fade.
    bool highlightFades() const { return m_fades; }
    // Visible tiles are moving: the view re-evaluates on every display refresh.
    bool followsMovingTiles() const { return m_follow; }

Q_SIGNALS:
    void hoveredFrameChanged(const std::optional<QString> &previous, const std::optional<QString> &current);
    void highlightChanged();

private:
    void update(std::optional<QPointF> documentPoint);
    void updateSourceHover(std::optional<QPointF> documentPoint);
    void setHovered(std::optional<QString> frameID);
    void showHighlight(std::optional<QRectF> rect);

    GridInteraction &m_interaction;
    bool m_windowActive = false;
    bool m_reducedMotion = false;
    std::optional<QPointF> m_point;
    std::optional<QString> m_frameID;
    std::optional<QString> m_source;
    std::optional<QRectF> m_highlight;
    bool m_fades = false;
    bool m_follow = false;
};

} // namespace grid
