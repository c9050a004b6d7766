#pragma once

// The Capture page: the browser connection with the way to Extensions and the
// last failed capture, where captures are saved, the image format, what
// follows a save, the screenshot fallback per browser, the capture chord and
// the saved metadata. Rows that do not apply are left off (the JPG quality
// with PNG, the last capture without a failure, "Show in File Manager"
// without a folder location).

#include "app/settings/ui/SettingsContext.h"
#include "app/settings/ui/SettingsPageSurface.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace settings::ui {

class CaptureSettings : public SettingsPage
{
    Q_OBJECT

public:
    explicit CaptureSettings(const SettingsContext &context, QWidget *parent = nullptr);

    SettingsActionRow *connectionRow() const { return m_connection; }
    SettingsSummary *lastCapture() const { return m_lastCapture; }
    QComboBox *folderPicker() const { return m_folder; }
    QPushButton *chooseFolderButton() const { return m_chooseFolder; }
    QPushButton *showFolderButton() const { return m_showFolder; }
    QComboBox *formatPicker() const { return m_format; }
    // The row of the quality picker (with its badge); left off unless JPG.
    QWidget *qualityRow() const { return m_qualityRow; }
    QComboBox *qualityPicker() const { return m_quality; }
    QComboBox *chromeFallbackPicker() const { return m_chromeFallback; }
    QComboBox *safariFallbackPicker() const { return m_safariFallback; }
    QLabel *shortcutText() const { return m_shortcutText; }
    QPushButton *manageShortcutsButton() const { return m_manageShortcuts; }
    SettingsSection *shortcutSection() const { return m_shortcutSection; }
    // A switch by its search identifier ("capture.sound").
    SettingsToggle *toggle(const QString &id) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildConnection(SettingsSection *section);
    void buildDestination(SettingsSection *section);
    void buildFormat(SettingsSection *section);
    void buildFallback(SettingsSection *section);
    void buildShortcut(SettingsSection *section);
    SettingsToggle *addToggle(SettingsSection *section, const QString &id, const QString &title,
                              const QString &symbol, QColor colour, bool (preferences::Preferences::*read)() const,
                              void (preferences::Preferences::*write)(bool),
                              void (preferences::Preferences::*changed)());

    void showConnection();
    void showLastCapture();
    void showFolders();
    void showFormat();
    void showFallback();
    void showShortcut();

    SettingsContext m_context;
    preferences::Preferences *m_preferences;
    capture::CaptureCoordinator *m_capture;
    shortcuts::ShortcutStore *m_shortcuts;

    SettingsActionRow *m_connection = nullptr;
    SettingsSummary *m_lastCapture = nullptr;
    QComboBox *m_folder = nullptr;
    QPushButton *m_chooseFolder = nullptr;
    QPushButton *m_showFolder = nullptr;
    QComboBox *m_format = nullptr;
    QWidget *m_qualityRow = nullptr;
    QComboBox *m_quality = nullptr;
    QComboBox *m_chromeFallback = nullptr;
    QComboBox *m_safariFallback = nullptr;
    QLabel *m_shortcutText = nullptr;
    QPushButton *m_manageShortcuts = nullptr;
    SettingsSection *m_shortcutSection = nullptr;
};

} // namespace settings::ui
