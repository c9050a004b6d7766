#pragma once

// The Appearance page: the windows' theme, the library grid's display (three
// sliders, two switches and a reset that asks first), the application's own
// reduced motion and the confirmation colour with a live preview.

#include "app/settings/ui/SettingsContext.h"
#include "app/settings/ui/SettingsPageSurface.h"

#include <QMessageBox>
#include <QPointer>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace capture {
class CaptureBadgePreview;
}

namespace settings::ui {

class AppearanceSettings : public SettingsPage
{
    Q_OBJECT

public:
    explicit AppearanceSettings(const SettingsContext &context, QWidget *parent = nullptr);

    QComboBox *themePicker() const { return m_theme; }
    QSlider *thumbnailSlider() const { return m_thumbnail; }
    QSlider *cornerSlider() const { return m_corners; }
    QSlider *spacingSlider() const { return m_spacing; }
    QLabel *thumbnailValue() const { return m_thumbnailValue; }
    QLabel *cornerValue() const { return m_cornerValue; }
    QLabel *spacingValue() const { return m_spacingValue; }
    SettingsToggle *timecodesToggle() const { return m_timecodes; }
    SettingsToggle *subtitlesToggle() const { return m_subtitles; }
    SettingsToggle *motionToggle() const { return m_motion; }
    QPushButton *resetButton() const { return m_reset; }
    // "Library display reset to defaults.", present once a reset was confirmed.
    QLabel *resetDone() const { return m_resetDone; }
    QMessageBox *resetConfirmation() const { return m_confirmation; }
    QComboBox *tintPicker() const { return m_tint; }
    // The notice and "Enable in Capture Settings" while the confirmation is off.
    QWidget *confirmationOff() const { return m_confirmationOff; }
    QPushButton *enableConfirmationButton() const { return m_enableConfirmation; }
    capture::CaptureBadgePreview *preview() const { return m_preview; }

    void requestReset();

private:
    void buildLibraryDisplay(SettingsSection *section);
    void buildConfirmation(SettingsSection *section);
    void showValues();

    preferences::Preferences *m_preferences;
    QComboBox *m_theme = nullptr;
    QSlider *m_thumbnail = nullptr;
    QSlider *m_corners = nullptr;
    QSlider *m_spacing = nullptr;
    QLabel *m_thumbnailValue = nullptr;
    QLabel *m_cornerValue = nullptr;
    QLabel *m_spacingValue = nullptr;
    SettingsToggle *m_timecodes = nullptr;
    SettingsToggle *m_subtitles = nullptr;
    SettingsToggle *m_motion = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_resetDone = nullptr;
    QPointer<QMessageBox> m_confirmation;
    QComboBox *m_tint = nullptr;
    QWidget *m_confirmationOff = nullptr;
    QPushButton *m_enableConfirmation = nullptr;
    capture::CaptureBadgePreview *m_preview = nullptr;
};

} // namespace settings::ui
