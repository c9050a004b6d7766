#pragma once

#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace grid {

class GridFrames;

// The frames under the marquee: positions of one set of frames, ascending.
struct MarqueeHits
{
    std::shared_ptr<const GridFrames> frames;
    std::vector<qsizetype> positions;
};

// The state of one rubber-band drag over the grid, in document coordinates.
struct MarqueeSelection
{
    enum class Mode { replace, add, toggle };

    QSet<QString> initial;
    Mode mode = Mode::replace;
    QPointF start;
    QPointF end;
    // The hits the selection last written reflects; none before the first step.
    std::optional<MarqueeHits> written;

    QRectF rect() const;
    // The selection while dragging, from `initial` and the ids under the marquee.
    QSet<QString> selection(const QSet<QString> &hit) const;

    // How to bring the selection written for the previous hits to the
    // selection for `hits`: the ids to add and to remove, found from the
    // frames entering and leaving the marquee, so a step costs what changed
    // rather than the size of the selection. The whole selection instead when
    // there is no previous step to go from (the first step of a replacing
    // drag; the first step of the others goes from `initial`).
    struct Step
    {
        std::optional<QSet<QString>> whole;
        QSet<QString> added;
        QSet<QString> removed;
    };
    Step step(MarqueeHits hits);

    // Auto-scroll speed in points per second near the top (negative) or
    // bottom edge of the visible area; 0 in between.
    static double scrollSpeed(double pointerY, double height);
};

} // namespace grid
