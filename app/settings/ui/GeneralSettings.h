#pragma once

// The General page: launch at login, usage statistics with the privacy policy
// link, and how a click in the library opens a frame.

#include "app/settings/GeneralSettingsRules.h"
#include "app/settings/ui/SettingsContext.h"
#include "app/settings/ui/SettingsPageSurface.h"

#include <QPointer>

#include <memory>
#include <optional>

class QPushButton;

namespace settings::ui {

class GeneralSettings : public SettingsPage
{
    Q_OBJECT

public:
    explicit GeneralSettings(SettingsContext &context, QWidget *parent = nullptr);
    ~GeneralSettings() override;

    // The page's own login item model, made with the page and gone with it.
    preferences::LoginItemService &login() const { return *m_login; }
    const std::optional<QUrl> &privacyURL() const { return m_privacyURL; }
    // The launch-at-login switch as shown now, and the button under it.
    SettingsToggle *loginToggle() const { return m_loginToggle; }
    QPushButton *approvalButton() const { return m_approval; }

private:
    void showLoginRow();
    void changeLogin(bool on);
    SettingsToggle *addToggle(SettingsSection *section, const QString &target, const QString &title,
                              const QString &subtitle, const QString &symbol, preferences::NamedColor colour,
                              bool on);

    preferences::Preferences *m_preferences;
    analytics::UsageAnalytics *m_analytics;
    std::unique_ptr<preferences::LoginItemService> m_login;
    std::optional<QUrl> m_privacyURL;
    QWidget *m_startup = nullptr;
    QPointer<QWidget> m_loginRow;
    QPointer<SettingsToggle> m_loginToggle;
    std::optional<GeneralLoginRow> m_shownLogin;
    QPushButton *m_approval = nullptr;
    bool m_changingLogin = false;
};

} // namespace settings::ui
