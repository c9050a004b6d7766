/*
 * Declares the settings object that other code reads, changes and listens to, both from C++ and
 * through Qt's property system. A property ties together a getter that returns a member, a setter
 * that goes through the private assign, and a signal without arguments. colorScheme is the
 * exception: it has no member or setter, is computed from appearance and shares that setting's
 * signal. The store is only referenced, so it must exist before this object and outlive it.
 */
#pragma once

#include "app/preferences/ScreenshotFallbackMode.h"
#include "app/model/CaptureSettings.h"
#include "app/preferences/SettingValues.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace platform {
// A forward declaration is enough because this header uses the store only by reference and
// pointer; the source file includes the full type.
class UserDefaults;
}

namespace preferences {

// Has no value for following the system; colorScheme expresses that with an empty optional.
enum class ColorScheme { light, dark };

// The application's settings. Each property is stored in the user defaults
// under its own name. Every assignment is written, also when the value is
// unchanged; the NOTIFY signal is emitted only when the value really changes
// (assigning NaN to a Double always counts as a change). Most defaults live in
// the store's registration layer, so a first launch persists only
// "chromeScreenshotFallback" and "settingsPage". The store is read once, at
// construction. Main thread only.
class Preferences : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool shareUsageStatistics READ shareUsageStatistics
               WRITE setShareUsageStatistics NOTIFY shareUsageStatisticsChanged)
    Q_PROPERTY(preferences::CaptureRoutingMode captureRouting READ captureRouting
               WRITE setCaptureRouting NOTIFY captureRoutingChanged)
    Q_PROPERTY(QString defaultCaptureFolderID READ defaultCaptureFolderID
               WRITE setDefaultCaptureFolderID NOTIFY defaultCaptureFolderIDChanged)
    Q_PROPERTY(model::CaptureImageFormat captureImageFormat READ captureImageFormat
               WRITE setCaptureImageFormat NOTIFY captureImageFormatChanged)
    Q_PROPERTY(model::CaptureJPGQuality captureJPGQuality READ captureJPGQuality
               WRITE setCaptureJPGQuality NOTIFY captureJPGQualityChanged)
    Q_PROPERTY(bool captureToSelection READ captureToSelection
               WRITE setCaptureToSelection NOTIFY captureToSelectionChanged)
    Q_PROPERTY(bool revealCapture READ revealCapture WRITE setRevealCapture NOTIFY revealCaptureChanged)
    Q_PROPERTY(bool copyCapture READ copyCapture WRITE setCopyCapture NOTIFY copyCaptureChanged)
    Q_PROPERTY(bool captureConfirmation READ captureConfirmation
               WRITE setCaptureConfirmation NOTIFY captureConfirmationChanged)
    Q_PROPERTY(preferences::CaptureBadgeTint captureBadgeTint READ captureBadgeTint
               WRITE setCaptureBadgeTint NOTIFY captureBadgeTintChanged)
    Q_PROPERTY(preferences::ScreenshotFallbackMode chromeScreenshotFallback READ chromeScreenshotFallback
               WRITE setChromeScreenshotFallback NOTIFY chromeScreenshotFallbackChanged)
    Q_PROPERTY(preferences::ScreenshotFallbackMode screenshotFallback READ screenshotFallback
               WRITE setScreenshotFallback NOTIFY screenshotFallbackChanged)
    Q_PROPERTY(bool captureSound READ captureSound WRITE setCaptureSound NOTIFY captureSoundChanged)
    Q_PROPERTY(bool saveSourceTitle READ saveSourceTitle WRITE setSaveSourceTitle NOTIFY saveSourceTitleChanged)
    Q_PROPERTY(bool saveSourceURL READ saveSourceURL WRITE setSaveSourceURL NOTIFY saveSourceURLChanged)
    Q_PROPERTY(bool saveTimecode READ saveTimecode WRITE setSaveTimecode NOTIFY saveTimecodeChanged)
    Q_PROPERTY(std::optional<QByteArray> shortcutOverrides READ shortcutOverrides
               WRITE setShortcutOverrides NOTIFY shortcutOverridesChanged)
    Q_PROPERTY(qint64 captureShortcutKey READ captureShortcutKey
               WRITE setCaptureShortcutKey NOTIFY captureShortcutKeyChanged)
    Q_PROPERTY(qint64 captureShortcutModifiers READ captureShortcutModifiers
               WRITE setCaptureShortcutModifiers NOTIFY captureShortcutModifiersChanged)
    Q_PROPERTY(QString captureShortcutLabel READ captureShortcutLabel
               WRITE setCaptureShortcutLabel NOTIFY captureShortcutLabelChanged)
    Q_PROPERTY(QString cacheLimit READ cacheLimit WRITE setCacheLimit NOTIFY cacheLimitChanged)
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(bool oneClickOpen READ oneClickOpen WRITE setOneClickOpen NOTIFY oneClickOpenChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY reducedMotionChanged)
    Q_PROPERTY(bool filmstripVisible READ filmstripVisible WRITE setFilmstripVisible NOTIFY filmstripVisibleChanged)
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE setSidebarVisible NOTIFY sidebarVisibleChanged)
    Q_PROPERTY(bool hideSidebar READ hideSidebar WRITE setHideSidebar NOTIFY hideSidebarChanged)
    Q_PROPERTY(double gridZoom READ gridZoom WRITE setGridZoom NOTIFY gridZoomChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(bool showTimecodes READ showTimecodes WRITE setShowTimecodes NOTIFY showTimecodesChanged)
    Q_PROPERTY(bool showSubtitles READ showSubtitles WRITE setShowSubtitles NOTIFY showSubtitlesChanged)
    Q_PROPERTY(preferences::SettingsDestination settingsPage READ settingsPage
               WRITE setSettingsPage NOTIFY settingsPageChanged)
    Q_PROPERTY(std::optional<preferences::ColorScheme> colorScheme READ colorScheme NOTIFY appearanceChanged)

public:
    // Loads the settings before returning, so the getters are usable at once. The address of
    // defaults is kept for later writes, and parent follows the usual QObject ownership.
    explicit Preferences(platform::UserDefaults &defaults, QObject *parent = nullptr);
    ~Preferences() override;

    // Hands out the same store the setters write to, and a modifiable one even from a const
    // object. A value written through it bypasses the members, so the getter keeps its old answer
    // and no change signal comes from this class.
    platform::UserDefaults &defaults() const { return *m_defaults; }

    bool shareUsageStatistics() const { return m_shareUsageStatistics; }
    void setShareUsageStatistics(bool value);
    CaptureRoutingMode captureRouting() const { return m_captureRouting; }
    void setCaptureRouting(CaptureRoutingMode value);
    QString defaultCaptureFolderID() const { return m_defaultCaptureFolderID; }
    void setDefaultCaptureFolderID(const QString &value);
    model::CaptureImageFormat captureImageFormat() const { return m_captureImageFormat; }
    void setCaptureImageFormat(model::CaptureImageFormat value);
    model::CaptureJPGQuality captureJPGQuality() const { return m_captureJPGQuality; }
    void setCaptureJPGQuality(model::CaptureJPGQuality value);
    bool captureToSelection() const { return m_captureToSelection; }
    void setCaptureToSelection(bool value);
    bool revealCapture() const { return m_revealCapture; }
    void setRevealCapture(bool value);
    bool copyCapture() const { return m_copyCapture; }
    void setCopyCapture(bool value);
    bool captureConfirmation() const { return m_captureConfirmation; }
    void setCaptureConfirmation(bool value);
    CaptureBadgeTint captureBadgeTint() const { return m_captureBadgeTint; }
    void setCaptureBadgeTint(CaptureBadgeTint value);
    preferences::ScreenshotFallbackMode chromeScreenshotFallback() const { return m_chromeScreenshotFallback; }
    void setChromeScreenshotFallback(preferences::ScreenshotFallbackMode value);
    preferences::ScreenshotFallbackMode screenshotFallback() const { return m_screenshotFallback; }
    void setScreenshotFallback(preferences::ScreenshotFallbackMode value);
    bool captureSound() const { return m_captureSound; }
    void setCaptureSound(bool value);
    bool saveSourceTitle() const { return m_saveSourceTitle; }
    void setSaveSourceTitle(bool value);
    bool saveSourceURL() const { return m_saveSourceURL; }
    void setSaveSourceURL(bool value);
    bool saveTimecode() const { return m_saveTimecode; }
    void setSaveTimecode(bool value);
    // An empty optional means no data is stored. The bytes are passed through unparsed, so their
    // format is a matter between the writer and the reader of this setting.
    std::optional<QByteArray> shortcutOverrides() const { return m_shortcutOverrides; }
    void setShortcutOverrides(const std::optional<QByteArray> &value);
    qint64 captureShortcutKey() const { return m_captureShortcutKey; }
    void setCaptureShortcutKey(qint64 value);
    qint64 captureShortcutModifiers() const { return m_captureShortcutModifiers; }
    void setCaptureShortcutModifiers(qint64 value);
    QString captureShortcutLabel() const { return m_captureShortcutLabel; }
    void setCaptureShortcutLabel(const QString &value);
    // Plain text such as "3 GB", the value used when nothing is stored. This class does not parse
    // a number from it.
    QString cacheLimit() const { return m_cacheLimit; }
    void setCacheLimit(const QString &value);
    // The raw text behind colorScheme. Comparison there is case-sensitive, so "dark" in lower case
    // gives the light scheme.
    QString appearance() const { return m_appearance; }
    void setAppearance(const QString &value);
    bool oneClickOpen() const { return m_oneClickOpen; }
    void setOneClickOpen(bool value);
    bool reducedMotion() const { return m_reducedMotion; }
    void setReducedMotion(bool value);
    bool filmstripVisible() const { return m_filmstripVisible; }
    void setFilmstripVisible(bool value);
    bool sidebarVisible() const { return m_sidebarVisible; }
    void setSidebarVisible(bool value);
    // Separate from sidebarVisible: each has its own key and signal, and setting one leaves the
    // other alone. On a fresh store this one is false and sidebarVisible is true.
    bool hideSidebar() const { return m_hideSidebar; }
    void setHideSidebar(bool value);
    // Returned as loaded or set, so code that divides by it or derives a size from it cannot
    // assume a range, or even a finite number.
    double gridZoom() const { return m_gridZoom; }
    void setGridZoom(double value);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double value);
    double spacing() const { return m_spacing; }
    void setSpacing(double value);
    bool showTimecodes() const { return m_showTimecodes; }
    void setShowTimecodes(bool value);
    bool showSubtitles() const { return m_showSubtitles; }
    void setShowSubtitles(bool value);
    // Gives a current page even if the store held an old name, because the constructor translates
    // names such as "Library" first.
    SettingsDestination settingsPage() const { return m_settingsPage; }
    void setSettingsPage(SettingsDestination value);

    // Follow the system for "System", dark for exactly "Dark", light for anything else.
    std::optional<ColorScheme> colorScheme() const;

Q_SIGNALS:
    // The signals carry no value; a slot calls the getter, which by then returns the new one.
    // Construction emits none of them, so a listener has to read the starting state itself.
    void shareUsageStatisticsChanged();
    void captureRoutingChanged();
    void defaultCaptureFolderIDChanged();
    void captureImageFormatChanged();
    void captureJPGQualityChanged();
    void captureToSelectionChanged();
    void revealCaptureChanged();
    void copyCaptureChanged();
    void captureConfirmationChanged();
    void captureBadgeTintChanged();
    void chromeScreenshotFallbackChanged();
    void screenshotFallbackChanged();
    void captureSoundChanged();
    void saveSourceTitleChanged();
    void saveSourceURLChanged();
    void saveTimecodeChanged();
    void shortcutOverridesChanged();
    // Changing a chord can emit this and the next two signals one after another. In between, the
    // three getters may describe a mix of the old and the new chord.
    void captureShortcutKeyChanged();
    void captureShortcutModifiersChanged();
    void captureShortcutLabelChanged();
    void cacheLimitChanged();
    // Because it also announces colorScheme, it can fire while the scheme stays the same: going
    // from "Light" to "Blue" changes the text but gives light both times.
    void appearanceChanged();
    void oneClickOpenChanged();
    void reducedMotionChanged();
    void filmstripVisibleChanged();
    void sidebarVisibleChanged();
    void hideSidebarChanged();
    void gridZoomChanged();
    void cornerRadiusChanged();
    void spacingChanged();
    void showTimecodesChanged();
    void showSubtitlesChanged();
    void settingsPageChanged();

private:
    // Defined in the source file next to its uses, so code that sees only this header cannot
    // instantiate it. The key passed in must be the one the constructor reads, or the value is not
    // found again at the next launch.
    template<typename T>
    void assign(T &member, const T &value, const QString &key, void (Preferences::*changed)());

    // Set from a reference, so it is not null. It is not owned, and the destructor leaves the
    // store alone.
    platform::UserDefaults *m_defaults;
    // The braces give this and the members below a defined value until the constructor body fills
    // them; they are not the defaults a user sees. This flag, for instance, is false at that
    // moment and true after loading from an empty store.
    bool m_shareUsageStatistics{};
    CaptureRoutingMode m_captureRouting{};
    QString m_defaultCaptureFolderID{};
    model::CaptureImageFormat m_captureImageFormat{};
    model::CaptureJPGQuality m_captureJPGQuality{};
    bool m_captureToSelection{};
    bool m_revealCapture{};
    bool m_copyCapture{};
    bool m_captureConfirmation{};
    CaptureBadgeTint m_captureBadgeTint{};
    preferences::ScreenshotFallbackMode m_chromeScreenshotFallback{};
    preferences::ScreenshotFallbackMode m_screenshotFallback{};
    bool m_captureSound{};
    bool m_saveSourceTitle{};
    bool m_saveSourceURL{};
    bool m_saveTimecode{};
    // Keeps "no data", which removes the key when assigned, apart from an empty byte array, which
    // is stored as data.
    std::optional<QByteArray> m_shortcutOverrides{};
    qint64 m_captureShortcutKey{};
    qint64 m_captureShortcutModifiers{};
    QString m_captureShortcutLabel{};
    QString m_cacheLimit{};
    // Kept as text and not as a ColorScheme, because that enum could not represent following the
    // system.
    QString m_appearance{};
    bool m_oneClickOpen{};
    bool m_reducedMotion{};
    bool m_filmstripVisible{};
    bool m_sidebarVisible{};
    bool m_hideSidebar{};
    // Compared exactly in assign, so even a tiny step counts as a change and is announced. The
    // same goes for the two doubles below.
    double m_gridZoom{};
    double m_cornerRadius{};
    double m_spacing{};
    bool m_showTimecodes{};
    bool m_showSubtitles{};
    SettingsDestination m_settingsPage{};
};

} // namespace preferences
