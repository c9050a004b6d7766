#pragma once

// The Appearance page's decisions without widgets: the theme and colour
// options, the sliders' ranges and value texts, and the library display reset.

#include "app/preferences/SettingValues.h"

#include <QString>
#include <QStringList>

namespace preferences {
class Preferences;
}

namespace settings {

// "System", "Light", "Dark": each title is also the stored value.
QStringList appearanceThemeOptions();
// The tint's stored value with its first letter in upper case.
QString captureBadgeTintTitle(preferences::CaptureBadgeTint tint);

struct AppearanceSlider
{
    double minimum;
    double maximum;
    // 0: continuous.
    double step;
};

inline constexpr AppearanceSlider thumbnailSizeSlider{0.6, 3.0, 0};
inline constexpr AppearanceSlider cornerRadiusSlider{0, 20, 1};
inline constexpr AppearanceSlider spacingSlider{0, 24, 1};

// "1.0×": one decimal and the multiplication sign.
QString thumbnailSizeText(double zoom);
// "6 pt": the whole-number part.
QString pointsText(double points);

// Thumbnail size 1.0, corner radius 6, spacing 8, timecodes and source
// subtitles on; nothing else is touched.
void resetLibraryDisplay(preferences::Preferences &preferences);

} // namespace settings
