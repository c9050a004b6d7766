#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace preferences {

// What a capture does when the page refuses the frame's pixels: offer a
// screenshot of the visible player, take it at once, or only report the failure.
enum class ScreenshotFallbackMode : std::uint8_t { ask, automatic, never };

// In the order the capture settings list them; the first is the fallback.
inline constexpr std::array allScreenshotFallbackModes{ScreenshotFallbackMode::ask, ScreenshotFallbackMode::automatic,
                                                       ScreenshotFallbackMode::never};

// The stored and sent form: "ask", "automatic", "never".
QString toString(ScreenshotFallbackMode mode);
// The mode with exactly this stored form, if any.
std::optional<ScreenshotFallbackMode> screenshotFallbackModeFromString(const QString &text);

} // namespace preferences
