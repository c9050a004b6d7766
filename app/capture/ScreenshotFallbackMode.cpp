/*
 * Turns fallback modes into text and back. The parser compares its input with toString of each
 * listed mode, so both directions share one spelling, and text that matches none gives nullopt.
 */
#include "app/capture/ScreenshotFallbackMode.h"

namespace capture {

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
    for (const auto mode : allScreenshotFallbackModes)
        if (toString(mode) == text)
            return mode;
    return std::nullopt;
}

} // namespace capture
