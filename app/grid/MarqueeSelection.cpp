/*
 * Computes what a rubber-band drag selects, either as a whole set or as the difference from the
 * previous step, and how fast the grid scrolls when the pointer nears an edge. Each step compares
 * the new hits with the ones it stored last time, so steps must be applied in order and none may
 * be dropped.
 */
#include "app/grid/MarqueeSelection.h"

#include "app/grid/GridFrames.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace grid {

namespace {
constexpr double edgeBand = 36;
constexpr double speedPerPoint = 14;
constexpr double maximumSpeed = 700;
} // namespace

QRectF MarqueeSelection::rect() const
{
    // The drag may run in any direction, so the corners are sorted to give a width and height that
    // are not negative.
    return QRectF(std::min(start.x(), end.x()), std::min(start.y(), end.y()), std::abs(end.x() - start.x()),
                  std::abs(end.y() - start.y()));
}

QSet<QString> MarqueeSelection::selection(const QSet<QString> &hit) const
{
    switch (mode) {
    case Mode::replace:
        return hit;
    case Mode::add:
        return initial | hit;
    case Mode::toggle: {
        // Ids that were selected at the start drop out and the others come in: initial {A, B} with
        // hit {B, C} gives {A, C}.
        QSet<QString> result = initial - hit;
        for (const QString &id : hit)
            if (!initial.contains(id))
                result.insert(id);
        return result;
    }
    }
    return hit;
}

MarqueeSelection::Step MarqueeSelection::step(MarqueeHits hits)
{
    Step step;
    const auto ids = [](const MarqueeHits &from, const std::vector<qsizetype> &positions) {
        QSet<QString> result;
        result.reserve(qsizetype(positions.size()));
        for (const qsizetype position : positions)
            result.insert(from.frames->id(position));
        return result;
    };
    QSet<QString> entered;
    QSet<QString> left;
    if (!written && mode == Mode::replace) {
        step.whole = ids(hits, hits.positions);
    } else if (!written || written->frames == hits.frames) {
        // One set of frames: compare positions.
        const std::vector<qsizetype> none;
        // The first step of an adding or toggling drag has no earlier hits, so everything under
        // the marquee counts as entered.
        const std::vector<qsizetype> &before = written ? written->positions : none;
        std::vector<qsizetype> in;
        std::vector<qsizetype> out;
        // Requires both position lists in ascending order; std::set_difference gives wrong results
        // on unsorted input.
        std::set_difference(hits.positions.begin(), hits.positions.end(), before.begin(), before.end(),
                            std::back_inserter(in));
        std::set_difference(before.begin(), before.end(), hits.positions.begin(), hits.positions.end(),
                            std::back_inserter(out));
        entered = ids(hits, in);
        left = ids(hits, out);
    } else {
        // The frames were read again from a new snapshot: compare ids.
        const QSet<QString> before = ids(*written, written->positions);
        const QSet<QString> now = ids(hits, hits.positions);
        entered = now - before;
        left = before - now;
    }
    // In toggle mode an entering id that was selected at the start gets deselected; any other
    // entering id is added.
    for (const QString &id : entered)
        (mode == Mode::toggle && initial.contains(id) ? step.removed : step.added).insert(id);
    // Leaving undoes the entry: a toggled initial id comes back, while in add mode an initial id
    // simply stays selected.
    for (const QString &id : left)
        if (mode == Mode::replace || !initial.contains(id))
            step.removed.insert(id);
        else if (mode == Mode::toggle)
            step.added.insert(id);
    if (mode == Mode::add)
        step.added -= initial;
    // Stored last, because the comparisons above still read the previous hits.
    written = std::move(hits);
    return step;
}

double MarqueeSelection::scrollSpeed(double pointerY, double height)
{
    // Speed grows with depth into the band and is capped 50 points in: y 30 gives -84, y -20 would
    // give -784 and is held to -700.
    if (pointerY < edgeBand)
        return -std::min((edgeBand - pointerY) * speedPerPoint, maximumSpeed);
    if (pointerY > height - edgeBand)
        return std::min(std::max((pointerY - (height - edgeBand)) * speedPerPoint, 0.0), maximumSpeed);
    return 0;
}

} // namespace grid
