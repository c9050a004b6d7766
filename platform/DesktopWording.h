#pragma once

#include <QString>

namespace platform {

// User-facing sentences that name a place of the desktop (the file manager,
// the desktop's settings, where the application is installed). They are kept
// together here so that they read right on Linux desktops and change in one
// place.
enum class DesktopSentence {
    revealFrameTitle,
    revealFolderTitle,
    revealFolderDetail,
    // The library window's menus and sheets.
    revealInFileManager,
    renameFolderNote,
    focusedSelectionDetail,
    keyboardFocusDetail,
    standardEditingDetail,
    loginItemRequiresApproval,
    loginItemNotFound,
    // The registration service and the browser connection setup.
    installedLocationRequired,
    systemReported,
    // Keyboard shortcuts.
    shortcutReserved,
    captureShortcutNotRegistered,
    // The capture chord is not in force as a global shortcut: a plain refusal,
    // then the causes a desktop gives (Wayland desktops through their portal).
    captureShortcutUnavailable,
    captureShortcutNoGlobalShortcuts,
    captureShortcutNotGranted,
    captureShortcutServiceStopped,
    captureShortcutNeedsModifier,
    captureShortcutHint,
    // Onboarding.
    organizeCapturesInFolders,
    // Favorites sync: the account is a sync server the user signs in to.
    syncFavoritesStoredLocally,
    syncOffFavoritesRemain,
    syncUnavailableInBuild,
    syncBuildNotConfigured,
    syncEnvironmentNotConfigured,
    syncAccountTemporarilyUnavailable,
    syncAccountRestricted,
    syncAccountStatusUnavailable,
    syncSignInRequired,
    syncZoneDeletedChooseRecovery,
    syncZoneDeletedUploadsPaused,
    syncWithPrivateAccount,
    // Favorites sync: signing in to the sync account.
    syncAddressNeedsHTTPS,
    syncUserNameMissing,
    syncPasswordMissing,
    syncCredentialsRefused,
    syncServerUnreachable,
    // The Sync settings page.
    syncSettingsSectionTitle,
    syncSettingsSectionFooter,
    syncSettingsSwitchTitle,
    syncRestoreFromThisComputer,
    syncKeepOnThisComputer,
    syncRestoreQuestion,
    syncRestoreDetail,
    syncRestoreConfirm,
    // Settings search guidance for the Sync page's rows that come and go.
    syncNowGuidance,
    syncRecoveryGuidance,
    // Software updates: a release that needs a newer system; %1 is its minimum version.
    updateRequiresSystemVersion,
};

QString desktopSentence(DesktopSentence sentence);

} // namespace platform
