/*
 * Builds grid settings from raw values, replacing each unusable number with its own default and
 * copying the flags unchanged.
 */
#include "app/grid/GridSettings.h"

#include <cmath>

namespace grid {

GridSettings GridSettings::sanitized(double zoom, double spacing, double cornerRadius, bool showSubtitles,
                                     bool showTimecodes, bool oneClickOpen, bool reducedMotion)
{
    GridSettings settings;
    // Zero is refused for the zoom but kept for spacing and corner radius. NaN and infinity are
    // replaced in all three.
    settings.zoom = (std::isfinite(zoom) && zoom > 0) ? zoom : defaultZoom;
    settings.spacing = (std::isfinite(spacing) && spacing >= 0) ? spacing : defaultSpacing;
    settings.cornerRadius = (std::isfinite(cornerRadius) && cornerRadius >= 0) ? cornerRadius : defaultCornerRadius;
    settings.showSubtitles = showSubtitles;
    settings.showTimecodes = showTimecodes;
    settings.oneClickOpen = oneClickOpen;
    settings.reducedMotion = reducedMotion;
    return settings;
}

} // namespace grid
