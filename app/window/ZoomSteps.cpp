#include "app/window/ZoomSteps.h"

#include <algorithm>
#include <cmath>

namespace window::ZoomSteps {

namespace {

// Clamps to [low, high] but keeps a result that a step in the given direction
// would otherwise move backwards.
double stepped(double base, double next, double low, double high, int step)
{
    const double bounded = std::clamp(next, low, std::max(low, high));
    if (step > 0)
        return std::max(bounded, base);
    return std::min(bounded, base);
}

} // namespace

double grid(double zoom, int step)
{
    if (step == 0)
        return 1.0;
    const double base = std::isfinite(zoom) ? zoom : 1.0;
    return stepped(base, base + 0.1 * (step > 0 ? 1 : -1), std::min(gridMinimum, base), std::max(gridMaximum, base),
                   step);
}

double image(double imageZoom, double fittedScale, int step)
{
    if (step == 0)
        return 0;
    const double fit = std::isfinite(fittedScale) && fittedScale > 0 ? fittedScale : 0;
    double base = imageZoom != 0 ? imageZoom : fit;
    if (!std::isfinite(base) || base < 0)
        base = 1.0;
    const double next = base * (step > 0 ? 1.25 : 0.8);
    return stepped(base, next, imageMinimum, std::max(imageMaximum, fit), step);
}

} // namespace window::ZoomSteps
