/*
 * Loads the settings from the defaults store into members once, then keeps members, store and
 * listeners in step. The constructor works in three groups, and within each it registers fallback
 * values before reading, because the readers take whatever the store reports. Two settings are
 * written back during loading, since their stored text may be missing or outdated. From then on
 * each setter passes its member, key and signal to assign, which converts the value with
 * storedForm, saves it and then notifies.
 */
#include "app/preferences/Preferences.h"

#include "app/preferences/ShortcutChord.h"
#include "platform/UserDefaults.h"

namespace preferences {
namespace {

using preferences::ScreenshotFallbackMode;
using model::CaptureImageFormat;
using model::CaptureJPGQuality;

// The member's type selects the stored type: flags stay booleans, integers stay 64-bit and enums
// become text. A new kind of setting may need its own overload here before assign can store it.
QVariant storedForm(bool value) { return value; }
QVariant storedForm(qint64 value) { return QVariant::fromValue<qint64>(value); }
QVariant storedForm(double value) { return value; }
QVariant storedForm(const QString &value) { return value; }
// Absent data removes the key.
QVariant storedForm(const std::optional<QByteArray> &value) { return value ? QVariant(*value) : QVariant(); }
template<typename Enum>
    requires std::is_enum_v<Enum>
QVariant storedForm(Enum value)
{
    // The unqualified call lets argument-dependent lookup find the overload beside the enum, so
    // the model enums work too. The matching FromString function must accept this text, or the
    // setting drops to its fallback at the next launch.
    return toString(value);
}

} // namespace

// Besides registration before reading, m_screenshotFallback must be set before the Chrome mode
// that may copy it. Members are set directly and not through assign, so nothing is emitted here.
Preferences::Preferences(platform::UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(&defaults)
{
    // reducedMotion, filmstripVisible and hideSidebar have no registered value below, so this
    // fallback is what makes them start as false.
    const auto boolean = [&](const char *key) { return defaults.boolValue(QLatin1String(key)).value_or(false); };
    const auto integer = [&](const char *key) { return defaults.integerValue(QLatin1String(key)).value_or(0); };
    const auto number = [&](const char *key) { return defaults.doubleValue(QLatin1String(key)).value_or(0.0); };
    const auto string = [&](const char *key) { return defaults.stringValue(QLatin1String(key)); };
    const auto stringOr = [&](const char *key, const char *fallback) {
        return string(key).value_or(QString::fromUtf8(fallback));
    };

    // Without this registration the boolean reader would turn a missing value into false, and the
    // setting would start switched off.
    defaults.registerDefaults({{QStringLiteral("shareUsageStatistics"), true}});
    m_shareUsageStatistics = boolean("shareUsageStatistics");
    // Stored text that matches no routing mode gives automatic. The text itself stays in the store
    // until the setting is next assigned.
    m_captureRouting =
        captureRoutingModeFromString(stringOr("captureRouting", "")).value_or(CaptureRoutingMode::automatic);
    m_shortcutOverrides = defaults.dataValue(QStringLiteral("shortcutOverrides"));

    // Image format, JPG quality, badge tint and screenshot fallback are not in this list; their
    // defaults are in the value_or calls below, so code reading those keys straight from the store
    // would not see them. The shortcut's key, modifiers and label are not derived from one
    // another, so a new default chord means changing all three.
    defaults.registerDefaults({
        {QStringLiteral("defaultCaptureFolderID"), QStringLiteral("unsorted")},
        {QStringLiteral("captureToSelection"), true},
        {QStringLiteral("revealCapture"), false},
        {QStringLiteral("copyCapture"), false},
        {QStringLiteral("captureConfirmation"), true},
        {QStringLiteral("captureSound"), false},
        {QStringLiteral("saveSourceTitle"), true},
        {QStringLiteral("saveSourceURL"), true},
        {QStringLiteral("saveTimecode"), true},
        {QStringLiteral("captureShortcutKey"), QVariant::fromValue<qint64>(8)},
        {QStringLiteral("captureShortcutModifiers"), QVariant::fromValue<qint64>(4096)},
        {QStringLiteral("captureShortcutLabel"), chordLabel(ShortcutChord::control, QStringLiteral("C"))},
    });
    m_defaultCaptureFolderID = stringOr("defaultCaptureFolderID", "unsorted");
    m_captureImageFormat =
        model::captureImageFormatFromString(stringOr("captureImageFormat", "")).value_or(CaptureImageFormat::png);
    m_captureJPGQuality =
        model::captureJPGQualityFromString(stringOr("captureJPGQuality", "")).value_or(CaptureJPGQuality::high);
    m_captureToSelection = boolean("captureToSelection");
    m_revealCapture = boolean("revealCapture");
    m_copyCapture = boolean("copyCapture");
    m_captureConfirmation = boolean("captureConfirmation");
    m_captureBadgeTint = captureBadgeTintFromString(stringOr("captureBadgeTint", "")).value_or(CaptureBadgeTint::glass);
    m_screenshotFallback = preferences::screenshotFallbackModeFromString(stringOr("screenshotFallback", ""))
                               .value_or(ScreenshotFallbackMode::ask);
    // An unusable Chrome mode inherits the Safari one, and the result is kept.
    m_chromeScreenshotFallback = preferences::screenshotFallbackModeFromString(stringOr("chromeScreenshotFallback", ""))
                                     .value_or(m_screenshotFallback);
    // Saving the inherited mode ends the inheritance after one launch. With "never" stored for
    // screenshotFallback and nothing for Chrome, both members become never and "never" is written
    // here; a later setScreenshotFallback(ask) then leaves Chrome at never, also after a restart.
    defaults.setValue(QStringLiteral("chromeScreenshotFallback"), storedForm(m_chromeScreenshotFallback));
    m_captureSound = boolean("captureSound");
    m_saveSourceTitle = boolean("saveSourceTitle");
    m_saveSourceURL = boolean("saveSourceURL");
    m_saveTimecode = boolean("saveTimecode");
    m_captureShortcutKey = integer("captureShortcutKey");
    m_captureShortcutModifiers = integer("captureShortcutModifiers");
    m_captureShortcutLabel = stringOr("captureShortcutLabel", "Super+C");

    // Without entries here gridZoom, cornerRadius and spacing would start at 0.0, the fallback in
    // number. cacheLimit is not registered and gets its "3 GB" from the stringOr call below.
    defaults.registerDefaults({
        {QStringLiteral("sidebarVisible"), true},
        {QStringLiteral("appearance"), QStringLiteral("System")},
        {QStringLiteral("oneClickOpen"), true},
        {QStringLiteral("gridZoom"), 1.0},
        {QStringLiteral("cornerRadius"), 6.0},
        {QStringLiteral("spacing"), 8.0},
        {QStringLiteral("showTimecodes"), true},
        {QStringLiteral("showSubtitles"), true},
        {QStringLiteral("settingsPage"), QStringLiteral("General")},
    });
    m_sidebarVisible = boolean("sidebarVisible");
    m_cacheLimit = stringOr("cacheLimit", "3 GB");
    m_appearance = stringOr("appearance", "System");
    m_oneClickOpen = boolean("oneClickOpen");
    m_reducedMotion = boolean("reducedMotion");
    m_filmstripVisible = boolean("filmstripVisible");
    m_hideSidebar = boolean("hideSidebar");
    // Kept as stored: the controls that edit them keep them in range.
    m_gridZoom = number("gridZoom");
    m_cornerRadius = number("cornerRadius");
    m_spacing = number("spacing");
    m_showTimecodes = boolean("showTimecodes");
    m_showSubtitles = boolean("showSubtitles");
    m_settingsPage = settingsDestinationFromSavedValue(string("settingsPage"));
    // Replaces an old page name in the store with the current one. A saved "Cache" loads as the
    // storage page and is written back as "Storage", so the next launch finds a current name.
    defaults.setValue(QStringLiteral("settingsPage"), storedForm(m_settingsPage));
}

Preferences::~Preferences() = default;

// The comparison comes first because the member is overwritten next, and the signal comes last so
// that a slot finds the new value in the getter and the store alike. This also lets a slot set the
// same value again without looping: the second call sees no difference and emits nothing, except
// for NaN. T is deduced from member and value together, so both must have the same type.
template<typename T>
void Preferences::assign(T &member, const T &value, const QString &key, void (Preferences::*changed)())
{
    // NaN compares unequal to everything, itself included, so it always counts as a change.
    const bool differs = member != value;
    member = value;
    // Writing equal values turns a fallback into a stored choice: setGridZoom(1.0) on a fresh
    // store saves 1.0 but emits nothing, and a later change of the registered default no longer
    // affects it.
    m_defaults->setValue(key, storedForm(value));
    if (differs)
        Q_EMIT(this->*changed)();
}

std::optional<ColorScheme> Preferences::colorScheme() const
{
    if (m_appearance == QLatin1String("System"))
        return std::nullopt;
    return m_appearance == QLatin1String("Dark") ? ColorScheme::dark : ColorScheme::light;
}

void Preferences::setShareUsageStatistics(bool value)
{
    assign(m_shareUsageStatistics, value, QStringLiteral("shareUsageStatistics"),
           &Preferences::shareUsageStatisticsChanged);
}

void Preferences::setCaptureRouting(CaptureRoutingMode value)
{
    assign(m_captureRouting, value, QStringLiteral("captureRouting"), &Preferences::captureRoutingChanged);
}

void Preferences::setDefaultCaptureFolderID(const QString &value)
{
    assign(m_defaultCaptureFolderID, value, QStringLiteral("defaultCaptureFolderID"),
           &Preferences::defaultCaptureFolderIDChanged);
}

void Preferences::setCaptureImageFormat(model::CaptureImageFormat value)
{
    assign(m_captureImageFormat, value, QStringLiteral("captureImageFormat"), &Preferences::captureImageFormatChanged);
}

void Preferences::setCaptureJPGQuality(model::CaptureJPGQuality value)
{
    assign(m_captureJPGQuality, value, QStringLiteral("captureJPGQuality"), &Preferences::captureJPGQualityChanged);
}

void Preferences::setCaptureToSelection(bool value)
{
    assign(m_captureToSelection, value, QStringLiteral("captureToSelection"), &Preferences::captureToSelectionChanged);
}

void Preferences::setRevealCapture(bool value)
{
    assign(m_revealCapture, value, QStringLiteral("revealCapture"), &Preferences::revealCaptureChanged);
}

void Preferences::setCopyCapture(bool value)
{
    assign(m_copyCapture, value, QStringLiteral("copyCapture"), &Preferences::copyCaptureChanged);
}

void Preferences::setCaptureConfirmation(bool value)
{
    assign(m_captureConfirmation, value, QStringLiteral("captureConfirmation"),
           &Preferences::captureConfirmationChanged);
}

void Preferences::setCaptureBadgeTint(CaptureBadgeTint value)
{
    assign(m_captureBadgeTint, value, QStringLiteral("captureBadgeTint"), &Preferences::captureBadgeTintChanged);
}

void Preferences::setChromeScreenshotFallback(preferences::ScreenshotFallbackMode value)
{
    assign(m_chromeScreenshotFallback, value, QStringLiteral("chromeScreenshotFallback"),
           &Preferences::chromeScreenshotFallbackChanged);
}

void Preferences::setScreenshotFallback(preferences::ScreenshotFallbackMode value)
{
    assign(m_screenshotFallback, value, QStringLiteral("screenshotFallback"), &Preferences::screenshotFallbackChanged);
}

void Preferences::setCaptureSound(bool value)
{
    assign(m_captureSound, value, QStringLiteral("captureSound"), &Preferences::captureSoundChanged);
}

void Preferences::setSaveSourceTitle(bool value)
{
    assign(m_saveSourceTitle, value, QStringLiteral("saveSourceTitle"), &Preferences::saveSourceTitleChanged);
}

void Preferences::setSaveSourceURL(bool value)
{
    assign(m_saveSourceURL, value, QStringLiteral("saveSourceURL"), &Preferences::saveSourceURLChanged);
}

void Preferences::setSaveTimecode(bool value)
{
    assign(m_saveTimecode, value, QStringLiteral("saveTimecode"), &Preferences::saveTimecodeChanged);
}

// With nullopt the key goes away, so the next launch finds no overrides either. An empty
// QByteArray is a different value and is stored.
void Preferences::setShortcutOverrides(const std::optional<QByteArray> &value)
{
    assign(m_shortcutOverrides, value, QStringLiteral("shortcutOverrides"), &Preferences::shortcutOverridesChanged);
}

void Preferences::setCaptureShortcutKey(qint64 value)
{
    assign(m_captureShortcutKey, value, QStringLiteral("captureShortcutKey"), &Preferences::captureShortcutKeyChanged);
}

void Preferences::setCaptureShortcutModifiers(qint64 value)
{
    assign(m_captureShortcutModifiers, value, QStringLiteral("captureShortcutModifiers"),
           &Preferences::captureShortcutModifiersChanged);
}

void Preferences::setCaptureShortcutLabel(const QString &value)
{
    assign(m_captureShortcutLabel, value, QStringLiteral("captureShortcutLabel"),
           &Preferences::captureShortcutLabelChanged);
}

void Preferences::setCacheLimit(const QString &value)
{
    assign(m_cacheLimit, value, QStringLiteral("cacheLimit"), &Preferences::cacheLimitChanged);
}

// The text is not checked against known names. Anything other than "System" or "Dark" is stored as
// it is and makes colorScheme light.
void Preferences::setAppearance(const QString &value)
{
    assign(m_appearance, value, QStringLiteral("appearance"), &Preferences::appearanceChanged);
}

void Preferences::setOneClickOpen(bool value)
{
    assign(m_oneClickOpen, value, QStringLiteral("oneClickOpen"), &Preferences::oneClickOpenChanged);
}

void Preferences::setReducedMotion(bool value)
{
    assign(m_reducedMotion, value, QStringLiteral("reducedMotion"), &Preferences::reducedMotionChanged);
}

void Preferences::setFilmstripVisible(bool value)
{
    assign(m_filmstripVisible, value, QStringLiteral("filmstripVisible"), &Preferences::filmstripVisibleChanged);
}

void Preferences::setSidebarVisible(bool value)
{
    assign(m_sidebarVisible, value, QStringLiteral("sidebarVisible"), &Preferences::sidebarVisibleChanged);
}

void Preferences::setHideSidebar(bool value)
{
    assign(m_hideSidebar, value, QStringLiteral("hideSidebar"), &Preferences::hideSidebarChanged);
}

// There is no clamping here, nor in the setters for corner radius and spacing, so callers must
// pass a value that is already in range.
void Preferences::setGridZoom(double value)
{
    assign(m_gridZoom, value, QStringLiteral("gridZoom"), &Preferences::gridZoomChanged);
}

void Preferences::setCornerRadius(double value)
{
    assign(m_cornerRadius, value, QStringLiteral("cornerRadius"), &Preferences::cornerRadiusChanged);
}

void Preferences::setSpacing(double value)
{
    assign(m_spacing, value, QStringLiteral("spacing"), &Preferences::spacingChanged);
}

void Preferences::setShowTimecodes(bool value)
{
    assign(m_showTimecodes, value, QStringLiteral("showTimecodes"), &Preferences::showTimecodesChanged);
}

void Preferences::setShowSubtitles(bool value)
{
    assign(m_showSubtitles, value, QStringLiteral("showSubtitles"), &Preferences::showSubtitlesChanged);
}

// The store receives a name such as "Storage" and not the enum's number, so reordering the
// enumerators does not disturb saved settings.
void Preferences::setSettingsPage(SettingsDestination value)
{
    assign(m_settingsPage, value, QStringLiteral("settingsPage"), &Preferences::settingsPageChanged);
}

} // namespace preferences
