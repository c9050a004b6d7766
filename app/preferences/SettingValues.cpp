/*
 * Holds the text, icon and color tables behind the settings enums. The toString functions give the
 * stored names, and the FromString functions find a case again by searching its list of cases, so
 * a new enumerator needs its switch entries here and a place in that list. Settings pages have an
 * additional, lenient reader that accepts old names and always returns a page. The functions keep
 * no state and can be called in any order.
 */
#include "app/preferences/SettingValues.h"

#include "platform/RawValue.h"

namespace preferences {

QString toString(NamedColor color)
{
    switch (color) {
    case NamedColor::red:
        return QStringLiteral("red");
    case NamedColor::orange:
        return QStringLiteral("orange");
    case NamedColor::yellow:
        return QStringLiteral("yellow");
    case NamedColor::green:
        return QStringLiteral("green");
    case NamedColor::mint:
        return QStringLiteral("mint");
    case NamedColor::blue:
        return QStringLiteral("blue");
    case NamedColor::indigo:
        return QStringLiteral("indigo");
    case NamedColor::purple:
        return QStringLiteral("purple");
    case NamedColor::pink:
        return QStringLiteral("pink");
    case NamedColor::brown:
        return QStringLiteral("brown");
    case NamedColor::gray:
        return QStringLiteral("gray");
    case NamedColor::black:
        return QStringLiteral("black");
    }
    // The switch has no default label, so the compiler can warn about an enumerator left out.
    // Reaching this point with a value outside the enum is undefined behavior, so a number must be
    // checked before it is cast to one of these types.
    Q_UNREACHABLE();
}

// These capitalized names are saved as they stand. After a rename, a stored page is unknown unless
// its old name is mapped in settingsDestinationFromSavedValue.
QString toString(SettingsDestination page)
{
    switch (page) {
    case SettingsDestination::general:
        return QStringLiteral("General");
    case SettingsDestination::appearance:
        return QStringLiteral("Appearance");
    case SettingsDestination::shortcuts:
        return QStringLiteral("Shortcuts");
    case SettingsDestination::capture:
        return QStringLiteral("Capture");
    case SettingsDestination::extensions:
        return QStringLiteral("Extensions");
    case SettingsDestination::storage:
        return QStringLiteral("Storage");
    case SettingsDestination::sync:
        return QStringLiteral("Sync");
    case SettingsDestination::updates:
        return QStringLiteral("Updates");
    case SettingsDestination::about:
        return QStringLiteral("About");
    }
    Q_UNREACHABLE();
}

bool settingsPageAvailable(SettingsDestination page)
{
    // Every page but Updates, which comes with the updater.
    return page != SettingsDestination::updates;
}

// Knows current names only: an old one such as "Cache" gives an empty result here and has to be
// translated by the function below.
std::optional<SettingsDestination> settingsDestinationFromString(const QString &text)
{
    return platform::caseForRawValue(allSettingsDestinations, text);
}

// The missing value is dealt with first because the optional is dereferenced afterwards. Old names
// are tested next, and the rest goes to the exact lookup. "Cache" becomes storage by its own test,
// while text that matches nothing ends at general.
SettingsDestination settingsDestinationFromSavedValue(const std::optional<QString> &saved)
{
    if (!saved)
        return SettingsDestination::general;
    // Pages that were renamed or merged.
    if (*saved == QLatin1String("Connections"))
        return SettingsDestination::extensions;
    // This test runs before the lookup, so a new page named "Library" would still be read back as
    // appearance.
    if (*saved == QLatin1String("Library"))
        return SettingsDestination::appearance;
    if (*saved == QLatin1String("Cache"))
        return SettingsDestination::storage;
    return settingsDestinationFromString(*saved).value_or(SettingsDestination::general);
}

// Returns only the icon's name; finding an image for it is up to the caller.
QString symbol(SettingsDestination page)
{
    switch (page) {
    case SettingsDestination::general:
        return QStringLiteral("gearshape.fill");
    case SettingsDestination::appearance:
        return QStringLiteral("paintpalette.fill");
    case SettingsDestination::shortcuts:
        return QStringLiteral("command");
    case SettingsDestination::capture:
        return QStringLiteral("viewfinder");
    case SettingsDestination::extensions:
        return QStringLiteral("puzzlepiece.extension.fill");
    case SettingsDestination::storage:
        return QStringLiteral("internaldrive.fill");
    case SettingsDestination::sync:
        return QStringLiteral("icloud.fill");
    case SettingsDestination::updates:
        return QStringLiteral("arrow.down.circle.fill");
    case SettingsDestination::about:
        return QStringLiteral("info.circle.fill");
    }
    Q_UNREACHABLE();
}

// Each page has a color, so the result is not optional as it is for badge tints. General, sync and
// updates share blue, so the color alone does not identify a page.
NamedColor color(SettingsDestination page)
{
    switch (page) {
    case SettingsDestination::general:
    case SettingsDestination::sync:
    case SettingsDestination::updates:
        return NamedColor::blue;
    case SettingsDestination::appearance:
        return NamedColor::purple;
    case SettingsDestination::shortcuts:
        return NamedColor::indigo;
    case SettingsDestination::capture:
        return NamedColor::red;
    case SettingsDestination::extensions:
        return NamedColor::mint;
    case SettingsDestination::storage:
        return NamedColor::orange;
    case SettingsDestination::about:
        return NamedColor::gray;
    }
    Q_UNREACHABLE();
}

// The stored spelling "grey" differs from NamedColor's "gray". Saved tints are looked up by this
// text, so aligning the two would turn a stored grey tint into glass at the next launch.
QString toString(CaptureBadgeTint tint)
{
    switch (tint) {
    case CaptureBadgeTint::glass:
        return QStringLiteral("glass");
    case CaptureBadgeTint::red:
        return QStringLiteral("red");
    case CaptureBadgeTint::orange:
        return QStringLiteral("orange");
    case CaptureBadgeTint::yellow:
        return QStringLiteral("yellow");
    case CaptureBadgeTint::green:
        return QStringLiteral("green");
    case CaptureBadgeTint::blue:
        return QStringLiteral("blue");
    case CaptureBadgeTint::mint:
        return QStringLiteral("mint");
    case CaptureBadgeTint::indigo:
        return QStringLiteral("indigo");
    case CaptureBadgeTint::purple:
        return QStringLiteral("purple");
    case CaptureBadgeTint::pink:
        return QStringLiteral("pink");
    case CaptureBadgeTint::brown:
        return QStringLiteral("brown");
    case CaptureBadgeTint::grey:
        return QStringLiteral("grey");
    case CaptureBadgeTint::black:
        return QStringLiteral("black");
    }
    Q_UNREACHABLE();
}

std::optional<CaptureBadgeTint> captureBadgeTintFromString(const QString &text)
{
    return platform::caseForRawValue(allCaptureBadgeTints, text);
}

// Empty for glass, the one tint with no NamedColor behind it, so callers must handle that case
// before using the color.
std::optional<NamedColor> color(CaptureBadgeTint tint)
{
    switch (tint) {
    case CaptureBadgeTint::glass:
        return std::nullopt;
    case CaptureBadgeTint::red:
        return NamedColor::red;
    case CaptureBadgeTint::orange:
        return NamedColor::orange;
    case CaptureBadgeTint::yellow:
        return NamedColor::yellow;
    case CaptureBadgeTint::green:
        return NamedColor::green;
    case CaptureBadgeTint::blue:
        return NamedColor::blue;
    case CaptureBadgeTint::mint:
        return NamedColor::mint;
    case CaptureBadgeTint::indigo:
        return NamedColor::indigo;
    case CaptureBadgeTint::purple:
        return NamedColor::purple;
    case CaptureBadgeTint::pink:
        return NamedColor::pink;
    case CaptureBadgeTint::brown:
        return NamedColor::brown;
    // The two enums spell this color differently, so converting by name instead of by this switch
    // would miss it.
    case CaptureBadgeTint::grey:
        return NamedColor::gray;
    case CaptureBadgeTint::black:
        return NamedColor::black;
    }
    Q_UNREACHABLE();
}

QString toString(CaptureRoutingMode mode)
{
    switch (mode) {
    case CaptureRoutingMode::automatic:
        return QStringLiteral("automatic");
    case CaptureRoutingMode::safari:
        return QStringLiteral("safari");
    case CaptureRoutingMode::chrome:
        return QStringLiteral("chrome");
    }
    Q_UNREACHABLE();
}

// Needs an exact match; other text gives an empty result, which Preferences turns into automatic.
std::optional<CaptureRoutingMode> captureRoutingModeFromString(const QString &text)
{
    return platform::caseForRawValue(allCaptureRoutingModes, text);
}

} // namespace preferences
