#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace preferences {

// Named colours of the design palette; the UI kit decides how each is drawn.
enum class NamedColor { red, orange, yellow, green, mint, blue, indigo, purple, pink, brown, gray, black };

QString toString(NamedColor color);

// The pages of the settings window. The stored form is also the page title.
enum class SettingsDestination : std::uint8_t {
    general,
    appearance,
    shortcuts,
    capture,
    extensions,
    storage,
    sync,
    updates,
    about,
};

inline constexpr std::array allSettingsDestinations{
    SettingsDestination::general,  SettingsDestination::appearance, SettingsDestination::shortcuts,
    SettingsDestination::capture,  SettingsDestination::extensions, SettingsDestination::storage,
    SettingsDestination::sync,     SettingsDestination::updates,    SettingsDestination::about};

QString toString(SettingsDestination page);
std::optional<SettingsDestination> settingsDestinationFromString(const QString &text);
// The page to open for a stored page name: also understands the names that
// earlier versions stored, and gives the General page for anything else.
SettingsDestination settingsDestinationFromSavedValue(const std::optional<QString> &saved);
// Whether the settings window has this page: a sentence sends the user to a
// page only when it is there.
bool settingsPageAvailable(SettingsDestination page);
// The icon name of the page and its tint.
QString symbol(SettingsDestination page);
NamedColor color(SettingsDestination page);

// The colour of the saved-frame confirmation panel.
enum class CaptureBadgeTint : std::uint8_t {
    glass,
    red,
    orange,
    yellow,
    green,
    blue,
    mint,
    indigo,
    purple,
    pink,
    brown,
    grey,
    black,
};

inline constexpr std::array allCaptureBadgeTints{
    CaptureBadgeTint::glass,  CaptureBadgeTint::red,    CaptureBadgeTint::orange, CaptureBadgeTint::yellow,
    CaptureBadgeTint::green,  CaptureBadgeTint::blue,   CaptureBadgeTint::mint,   CaptureBadgeTint::indigo,
    CaptureBadgeTint::purple, CaptureBadgeTint::pink,   CaptureBadgeTint::brown,  CaptureBadgeTint::grey,
    CaptureBadgeTint::black};

QString toString(CaptureBadgeTint tint);
std::optional<CaptureBadgeTint> captureBadgeTintFromString(const QString &text);
// Nothing for glass: the panel keeps its plain material background.
std::optional<NamedColor> color(CaptureBadgeTint tint);

// Which browser receives a capture request; automatic means the one in use.
enum class CaptureRoutingMode : std::uint8_t { automatic, safari, chrome };

inline constexpr std::array allCaptureRoutingModes{CaptureRoutingMode::automatic, CaptureRoutingMode::safari,
                                                   CaptureRoutingMode::chrome};

QString toString(CaptureRoutingMode mode);
std::optional<CaptureRoutingMode> captureRoutingModeFromString(const QString &text);

// Values hash as their stored strings.
inline size_t qHash(SettingsDestination value, size_t seed = 0) noexcept
{
    return ::qHash(toString(value), seed);
}
inline size_t qHash(CaptureBadgeTint value, size_t seed = 0) noexcept
{
    return ::qHash(toString(value), seed);
}
inline size_t qHash(CaptureRoutingMode value, size_t seed = 0) noexcept
{
    return ::qHash(toString(value), seed);
}

} // namespace preferences
