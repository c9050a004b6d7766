#pragma once

#include "app/settings/ui/SettingsPageSurface.h"
#include "app/updates/UpdatesPageState.h"

#include <QLocale>

#include <optional>
#include <vector>

class QLabel;

namespace updates {
class UpdateController;
}

namespace updates::ui {

// The "Updates" page of the settings window: the channel, checking and the
// automatic behaviour over the installed summary, then the status, the
// history's trouble with "Retry", and the release history with its notes. It
// keeps no state: everything comes from the update controller and every
// control calls it. Each time the page is shown it refreshes the history.
// The four rows carry the search targets "updates.beta", "updates.check",
// "updates.automatic" and "updates.download" as their object names.
class UpdatesSettings : public settings::ui::SettingsPage
{
    Q_OBJECT

public:
    struct Options
    {
        // The running system's version, three numbers; os-release's when absent.
        std::optional<QString> runningSystemVersion;
        QLocale locale;
    };

    explicit UpdatesSettings(UpdateController &updates, QWidget *parent = nullptr);
    UpdatesSettings(UpdateController &updates, Options options, QWidget *parent = nullptr);

    const UpdatesPageState &state() const { return m_state; }
    settings::ui::SettingsToggle *betaRow() const { return m_beta; }
    settings::ui::SettingsActionRow *checkRow() const { return m_check; }
    settings::ui::SettingsToggle *automaticChecksRow() const { return m_automatic; }
    settings::ui::SettingsToggle *automaticDownloadsRow() const { return m_downloads; }
    QLabel *installedSummary() const;

    // The running system's version from os-release: "12" reads as "12.0.0".
    static QString runningSystemVersion();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void rebuildDetails();
    settings::ui::SettingsSection *releaseSection(const UpdatesReleaseEntry &entry);

    UpdateController &m_updates;
    QString m_systemVersion;
    QLocale m_locale;
    UpdatesPageState m_state;
    std::optional<UpdatesPageState::Details> m_shownDetails;
    settings::ui::SettingsSection *m_controls = nullptr;
    settings::ui::SettingsToggle *m_beta = nullptr;
    settings::ui::SettingsActionRow *m_check = nullptr;
    settings::ui::SettingsToggle *m_automatic = nullptr;
    settings::ui::SettingsToggle *m_downloads = nullptr;
    std::vector<settings::ui::SettingsSection *> m_details;
};

} // namespace updates::ui
