#pragma once

// The Sync page without its widgets: which rows it shows for the sync
// controller's state and the signed-in account, and their texts.

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace settings {

// The signed-in sync account as the page names it.
struct SyncPaneAccount
{
    QString server;
    QString user;

    bool operator==(const SyncPaneAccount &) const = default;
};

// What the page reads of the favorites sync controller, and the account.
struct SyncPaneState
{
    bool enabled = false;
    QString status;
    std::optional<QDateTime> lastSuccess;
    std::optional<QString> error;
    bool needsZoneRecovery = false;
    bool isConfigurationUnavailable = false;
    bool isSyncing = false;
    std::optional<QDateTime> lastRequestCompleted;
    std::optional<SyncPaneAccount> account;
    // The page reaches the sign-in and no account is signed in (without the
    // sign-in, a missing account says nothing).
    bool signedOut = false;

    bool operator==(const SyncPaneState &) const = default;
};

enum class SyncErrorTone {
    // The configuration is unavailable: nothing the user did wrong.
    secondary,
    alert,
};

// The page's first section for one state. Rows left out are nothing.
struct SyncPaneRows
{
    // The Account row: "user — server", or "Not signed in".
    QString accountLine;
    bool signedIn = false;
    // Signed out, sync shows as off and cannot be switched on: Sign In is the
    // way back, and the status line says so.
    bool switchOn = false;
    bool switchEnabled = true;
    QString statusLine;
    std::optional<QString> lastSuccessLine;
    std::optional<QString> errorLine;
    SyncErrorTone errorTone = SyncErrorTone::alert;
    // Restore and Keep; they take precedence over the Sync Now row.
    bool recoveryButtons = false;
    bool syncNowRow = false;
    bool syncNowEnabled = false;
    // Beside Sync Now: the progress indicator, or the finish time, or nothing.
    bool progress = false;
    std::optional<QString> finishedLine;
};

namespace syncpane {
inline const QString syncingLine = QStringLiteral("Syncing favorites…");
inline const QString notSignedIn = QStringLiteral("Not signed in");
inline const QString accountTitle = QStringLiteral("Account");
inline const QString signIn = QStringLiteral("Sign In…");
inline const QString signOut = QStringLiteral("Sign Out");
inline const QString syncNow = QStringLiteral("Sync Now");
inline const QString backupTitle = QStringLiteral("Private library backup");
inline const QString backupFooter =
    QStringLiteral("Private-state backups contain favorites and account synchronization state. They are separate "
                   "from image sharing. Import applies favorite values as new explicit edits; it does not restore "
                   "another account’s sync queue.");
inline const QString exportState = QStringLiteral("Export Private State…");
inline const QString importState = QStringLiteral("Import Private State…");
inline const QString revealFolder = QStringLiteral("Reveal State Folder");
inline const QString exportFileName = QStringLiteral("Quillmote-private-state.sqlite");
inline const QString importPanelMessage = QStringLiteral("Choose a Quillmote private-state SQLite backup.");
inline const QString importQuestion = QStringLiteral("Import these favorite values?");
inline const QString importDetail =
    QStringLiteral("Imported favorites become explicit edits in the current library account. Images are unchanged.");
inline const QString importConfirm = QStringLiteral("Import Favorites");
inline const QString exported = QStringLiteral("Private state exported.");
inline const QString imported = QStringLiteral("Favorites imported into the current library account.");
} // namespace syncpane

SyncPaneRows syncPaneRows(const SyncPaneState &state, const QLocale &locale = QLocale());

// Abbreviated month name, day and year, then hours, minutes and seconds.
QString syncDateAndTime(const QDateTime &when, const QLocale &locale);
// Hours, minutes and seconds alone.
QString syncTime(const QDateTime &when, const QLocale &locale);

} // namespace settings
