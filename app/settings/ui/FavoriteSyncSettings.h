#pragma once

// The Sync page: favorites sync with the signed-in sync account (switch,
// account, status, recovery, Sync Now) and the private-state backup (export,
// import, the state folder).

#include "app/settings/FavoriteSyncSettingsRows.h"
#include "app/settings/ui/SettingsPageSurface.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace favoritesync {
class FavoriteSyncController;
class FavoriteSyncSignIn;
} // namespace favoritesync
namespace storage {
class PersonalStateStore;
}

namespace settings::ui {

class SettingsToggle;

// What the Sync page reaches; none of it is owned, any of it may be absent.
struct FavoriteSyncSettingsServices
{
    favoritesync::FavoriteSyncController *sync = nullptr;
    favoritesync::FavoriteSyncSignIn *account = nullptr;
    storage::PersonalStateStore *personalState = nullptr;
    // Shows a folder selected in the file manager. Default: FileManagerReveal
    // on kit::sessionBus().
    std::function<void(const QString &folder)> revealFolder;
    // Default: PersonalStateStore::directory().
    QString stateFolder;
};

// The window-modal sign-in to the sync account: server address, user name and
// password. A refusal shows in place; success closes it.
class SyncSignInDialog : public QDialog
{
    Q_OBJECT

public:
    SyncSignInDialog(favoritesync::FavoriteSyncSignIn &account, QWidget *parent);

    QLineEdit *server() const { return m_server; }
    QLineEdit *user() const { return m_user; }
    QLineEdit *password() const { return m_password; }
    QPushButton *signInButton() const { return m_signIn; }
    QLabel *refusal() const { return m_refusal; }

Q_SIGNALS:
    void signedIn();
    // Each attempt, whether or not it succeeded.
    void attemptFinished();

private:
    void attempt();
    void setBusy(bool busy);

    favoritesync::FavoriteSyncSignIn &m_account;
    QLineEdit *m_server;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QLabel *m_refusal;
    QPushButton *m_signIn;
    QPushButton *m_cancel;
};

class FavoriteSyncSettings : public SettingsPage
{
    Q_OBJECT

public:
    explicit FavoriteSyncSettings(FavoriteSyncSettingsServices services, QWidget *parent = nullptr);

    // The controller's state and the account, as shown.
    const SyncPaneState &state() const { return m_state; }
    // Shows `state` as if the controller had it (tests and screenshots); the
    // controller's next change shows the controller's again.
    void showState(const SyncPaneState &state);
    const std::optional<QString> &message() const { return m_message; }
    // The sign-in dialog while it is open.
    SyncSignInDialog *signInDialog() const { return m_dialog; }

Q_SIGNALS:
    // An export or import finished and wrote the message.
    void messageChanged();
    // Sign out finished.
    void accountChanged();

private:
    void buildSyncSection();
    void buildBackupSection();
    void setRowShown(QWidget *row, bool shown);
    void refresh();
    void apply();
    void restore();
    void accountAction();
    void exportState();
    void importState();
    void revealStateFolder();
    void setMessage(const QString &message);

    FavoriteSyncSettingsServices m_services;
    SyncPaneState m_state;
    std::optional<QString> m_message;

    SettingsToggle *m_switch = nullptr;
    QLabel *m_account = nullptr;
    QPushButton *m_accountButton = nullptr;
    QLabel *m_accountNote = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_lastSuccess = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_recoveryRow = nullptr;
    QWidget *m_syncNowRow = nullptr;
    QPushButton *m_syncNow = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_finished = nullptr;
    QLabel *m_messageLabel = nullptr;
    QPointer<SyncSignInDialog> m_dialog;
};

} // namespace settings::ui
