#pragma once

// The About page: the application's identity, its version with a Copy button,
// the public resource links of the bundle, the feedback entry and the
// diagnostics export.

#include "app/settings/AboutSettingsRules.h"
#include "app/settings/ui/SettingsContext.h"
#include "app/settings/ui/SettingsPageSurface.h"

class QLabel;
class QPushButton;

namespace settings::ui {

class AboutSettings : public SettingsPage
{
    Q_OBJECT

public:
    explicit AboutSettings(SettingsContext &context, QWidget *parent = nullptr);

    const QString &versionText() const { return m_version; }
    bool copied() const { return m_copied; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *exportButton() const { return m_export; }
    QLabel *diagnosticsLine() const { return m_diagnostics; }

    // The running bundle's configuration, read once per process.
    static const std::optional<bridge::BridgeConfiguration> &bundledConfiguration();

private:
    void copyVersion();
    void showDiagnosticsMessage();
    QWidget *resourceRow(const AboutResourceLink &link);

    QPointer<capture::CaptureCoordinator> m_capture;
    QString m_version;
    bool m_copied = false;
    QPushButton *m_copy = nullptr;
    QPushButton *m_export = nullptr;
    QLabel *m_diagnostics = nullptr;
};

} // namespace settings::ui
