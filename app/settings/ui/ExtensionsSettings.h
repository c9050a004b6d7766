#pragma once

// The Extensions page: the browser connections (the onboarding group, without
// its background) and the browser a capture is taken from. Each showing asks
// the coordinator to check the connections again.

#include "app/settings/ui/SettingsContext.h"
#include "app/settings/ui/SettingsPageSurface.h"

class QComboBox;
class QLabel;

namespace capture {
class BrowserConnectionGroup;
}

namespace settings::ui {

class ExtensionsSettings : public SettingsPage
{
    Q_OBJECT

public:
    explicit ExtensionsSettings(const SettingsContext &context, QWidget *parent = nullptr);

    // None without a capture coordinator.
    capture::BrowserConnectionGroup *browsers() const { return m_browsers; }
    QComboBox *routingPicker() const { return m_routing; }
    QLabel *routingFooter() const { return m_footer; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showRouting();

    preferences::Preferences *m_preferences;
    capture::CaptureCoordinator *m_capture;
    capture::BrowserConnectionGroup *m_browsers = nullptr;
    QComboBox *m_routing;
    QLabel *m_footer;
};

} // namespace settings::ui
