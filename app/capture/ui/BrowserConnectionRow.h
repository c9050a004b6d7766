#pragma once

// One browser's line in the list of connections: icon, name, a status line,
// an optional explanation and the buttons that take the user to the next
// step. It shows the presentation it is given and carries out its actions;
// it works out no connection state of its own.

#include "app/capture/BrowserConnectionPresentation.h"
#include "app/settings/BrowserConnectionRowRules.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;

namespace capture {

class CaptureCoordinator;

// What the row reads and calls besides its presentation.
struct BrowserConnectionActions
{
    // The coordinator's state the row shows: profiles, a running capture or
    // setup, the development folder (browser, presentation and the row's own
    // flag are filled by the row).
    std::function<settings::BrowserConnectionRowInput()> state = [] { return settings::BrowserConnectionRowInput{}; };
    std::function<void(const QUrl &)> openURL = [](const QUrl &) {};
    std::function<void()> openSafariSettings = [] {};
    // Starts the application with that identifier; nothing when it is not installed.
    std::function<void(const std::string &bundleIdentifier)> openApplication = [](const std::string &) {};
    std::function<void()> requestAccess = [] {};
    // Runs the Chrome setup again, then refreshes access.
    std::function<QCoro::Task<void>()> repair;
    std::function<void()> showDevelopmentExtension = [] {};
    // Asks the extension to open its settings; the error's sentence, or nothing.
    std::function<QCoro::Task<std::optional<QString>>(std::optional<std::string> profileID)> openChromeSettings;
    // Brings a running Chrome to the front.
    std::function<void()> activateChrome = [] {};
};

// The actions over the application's coordinator and the desktop.
BrowserConnectionActions coordinatorConnectionActions(CaptureCoordinator &coordinator);

// Google Chrome's public download page, opened by "Get Chrome".
QUrl chromeDownloadPage();

class BrowserConnectionRow : public QWidget
{
    Q_OBJECT

public:
    BrowserConnectionRow(settings::ConnectionBrowser browser, BrowserConnectionActions actions,
                         QWidget *parent = nullptr);
    ~BrowserConnectionRow() override;

    // A new presentation re-renders the row; the row's own state stays.
    void setPresentation(const BrowserConnectionPresentation &presentation);
    // The coordinator's state changed: draw the same presentation again.
    void refresh();

    const settings::BrowserConnectionRowLayout &layoutShown() const { return m_layout; }
    bool openingSettings() const { return m_openingSettings; }
    std::optional<QString> settingsError() const { return m_settingsError; }

    QLabel *statusLabel() const { return m_status; }
    QLabel *detailLabel() const { return m_detail; }
    QPushButton *primaryButton() const { return m_primary; }
    QPushButton *recoveryButton() const { return m_recovery; }
    QPushButton *developmentFolderButton() const { return m_folder; }
    QWidget *checkingIndicator() const { return m_checking; }
    QMenu *profileMenu() const { return m_menu; }

    void perform(const BrowserConnectionPresentation::Action &action);
    void openChromeSettings(std::optional<std::string> profileID);

Q_SIGNALS:
    void settingsErrorShown(const QString &message);

private:
    QCoro::Task<void> requestChromeSettings(std::optional<std::string> profileID);
    QCoro::Task<void> runRepair();
    void showSettingsError();

    settings::ConnectionBrowser m_browser;
    BrowserConnectionActions m_actions;
    BrowserConnectionPresentation m_presentation{};
    settings::BrowserConnectionRowLayout m_layout;
    bool m_openingSettings = false;
    std::optional<QString> m_settingsError;

    std::vector<settings::ChromeProfileItem> m_menuItems;
    QWidget *m_text = nullptr;
    QLabel *m_name;
    QLabel *m_status;
    QWidget *m_checking;
    QPushButton *m_primary;
    QMenu *m_menu;
    QLabel *m_detail;
    QPushButton *m_recovery;
    QPushButton *m_folder;
    QPointer<QMessageBox> m_alert;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace capture
