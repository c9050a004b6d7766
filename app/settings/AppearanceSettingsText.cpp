/*
 * Turns the Appearance page's values into display text and writes the library display defaults
 * through the preferences setters, one call per setting.
 */
#include "app/settings/AppearanceSettingsText.h"

#include "app/preferences/Preferences.h"

#include <cmath>

namespace settings {

QStringList appearanceThemeOptions()
{
    return {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")};
}

QString captureBadgeTintTitle(preferences::CaptureBadgeTint tint)
{
    QString title = preferences::toString(tint);
    // An empty string has no first character to index, so it is returned as it is.
    if (!title.isEmpty())
        title[0] = title[0].toUpper();
    return title;
}

QString thumbnailSizeText(double zoom)
{
    return QString::asprintf("%.1f", zoom) + QStringLiteral("×");
}

QString pointsText(double points)
{
    // Truncates instead of rounding, so 6.9 reads "6 pt". NaN and infinity read "0 pt", because
    // converting them to an integer is undefined.
    const double whole = std::isfinite(points) ? std::trunc(points) : 0;
    return QString::number(static_cast<long long>(whole)) + QStringLiteral(" pt");
}

void resetLibraryDisplay(preferences::Preferences &preferences)
{
    preferences.setGridZoom(1.0);
    preferences.setCornerRadius(6);
    preferences.setSpacing(8);
    preferences.setShowTimecodes(true);
    preferences.setShowSubtitles(true);
}

} // namespace settings
