#pragma once

namespace grid {

// The grid's settings as it uses them. The stored values come from a file the
// user can edit: a zoom that is not finite and above 0 counts as 1, a spacing
// or corner radius that is not finite and at least 0 as its default.
struct GridSettings
{
    static constexpr double defaultZoom = 1;
    static constexpr double defaultSpacing = 8;
    static constexpr double defaultCornerRadius = 6;

    double zoom = defaultZoom;
    double spacing = defaultSpacing;
    double cornerRadius = defaultCornerRadius;
    bool showSubtitles = true;
    bool showTimecodes = true;
    bool oneClickOpen = true;
    bool reducedMotion = false;

    static GridSettings sanitized(double zoom, double spacing, double cornerRadius, bool showSubtitles,
                                  bool showTimecodes, bool oneClickOpen, bool reducedMotion);

    friend bool operator==(const GridSettings &, const GridSettings &) = default;
};

} // namespace grid
