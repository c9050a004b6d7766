#include "app/grid/MarqueeSelection.h"

#include <algorithm>
#include <cmath>

namespace grid {

namespace {
constexpr double edgeBand = 36;
constexpr double speedPerPoint = 14;
constexpr double maximumSpeed = 700;
} // namespace

QRectF MarqueeSelection::rect() const
{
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
        QSet<QString> result = initial - hit;
        for (const QString &id : hit)
            if (!initial.contains(id))
                result.insert(id);
        return result;
    }
    }
    return hit;
}

double MarqueeSelection::scrollSpeed(double pointerY, double height)
{
    if (pointerY < edgeBand)
        return -std::min((edgeBand - pointerY) * speedPerPoint, maximumSpeed);
    if (pointerY > height - edgeBand)
        return std::min(std::max((pointerY - (height - edgeBand)) * speedPerPoint, 0.0), maximumSpeed);
    return 0;
}

} // namespace grid
