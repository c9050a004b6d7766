/*
 * Converts the screenshot fallback modes to their stored text and back. Reading searches
 * allScreenshotFallbackModes, so a new mode needs a switch case here and an entry in that list.
 */
#include "app/preferences/ScreenshotFallbackMode.h"

#include "platform/RawValue.h"

namespace preferences {

QString toString(ScreenshotFallbackMode mode)
{
    switch (mode) {
    case ScreenshotFallbackMode::ask:
        return QStringLiteral("ask");
    case ScreenshotFallbackMode::automatic:
        return QStringLiteral("automatic");
    case ScreenshotFallbackMode::never:
        return QStringLiteral("never");
    }
    Q_UNREACHABLE();
}

std::optional<ScreenshotFallbackMode> screenshotFallbackModeFromString(const QString &text)
{
    return platform::caseForRawValue(allScreenshotFallbackModes, text);
}

} // namespace preferences
