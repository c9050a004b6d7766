/*
 * Maps each DesktopSentence to its fixed English text through a single switch. The function keeps
 * no state and substitutes nothing: a text with a placeholder or an open end is returned as it
 * stands, for the caller to complete. The texts do not pass through Qt's translation, so what is
 * written here is what callers receive. Several of them describe the same rule or event in
 * different words and have to be changed together.
 */
#include "platform/DesktopWording.h"

namespace platform {

QString desktopSentence(DesktopSentence sentence)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new sentence without a text.
    switch (sentence) {
    case DesktopSentence::revealFrameTitle:
        return QStringLiteral("Reveal Frame in File Manager");
    case DesktopSentence::revealFolderTitle:
        return QStringLiteral("Reveal Current Folder in File Manager");
    case DesktopSentence::revealFolderDetail:
        return QStringLiteral("Opens the current folder in the file manager.");
    case DesktopSentence::revealInFileManager:
        return QStringLiteral("Reveal in File Manager");
    case DesktopSentence::renameFolderNote:
        return QStringLiteral("This also changes the folder’s name in the file manager.");
    case DesktopSentence::focusedSelectionDetail:
        return QStringLiteral("Grid only, when the desktop does not intercept this combination.");
    case DesktopSentence::keyboardFocusDetail:
        return QStringLiteral("Navigate controls.");
    case DesktopSentence::standardEditingDetail:
        return QStringLiteral("Standard editing command, where supported.");
    case DesktopSentence::loginItemRequiresApproval:
        return QStringLiteral("Allow Quillmote in your desktop's startup applications settings.");
    case DesktopSentence::loginItemNotFound:
        return QStringLiteral("Install Quillmote to enable launch at login.");
    case DesktopSentence::installedLocationRequired:
        return QStringLiteral("Install Quillmote, then open the installed copy.");
    // The text ends right at the colon, so whoever appends the reason also has to add the space.
    case DesktopSentence::systemReported:
        // Followed by the system's reason and its number.
        return QStringLiteral("the system reported:");
    case DesktopSentence::shortcutReserved:
        return QStringLiteral("This combination is reserved for navigation or a standard desktop command.");
    // Promises that the previous shortcuts still hold, so it fits only where a refused change has
    // left them in force. The next text makes no such promise.
    case DesktopSentence::captureShortcutNotRegistered:
        // The two literals are joined with nothing between them, so the space at the end of the
        // first one is needed, here and in the other split texts.
        return QStringLiteral("The desktop could not register Capture Frame. The previous shortcuts are unchanged. "
                              "Try another combination.");
    case DesktopSentence::captureShortcutUnavailable:
        return QStringLiteral("The current shortcut could not be registered. Choose another combination.");
    // This text and the two after it differ in what the user can do: use the extension's button
    // instead, choose the shortcut again, or wait for the service to restart.
    case DesktopSentence::captureShortcutNoGlobalShortcuts:
        return QStringLiteral("This desktop offers no global shortcuts to applications; in the browser, capture "
                              "with the extension\u2019s Capture Frame button.");
    case DesktopSentence::captureShortcutNotGranted:
        return QStringLiteral("The desktop did not grant the capture shortcut; choose the shortcut again to ask "
                              "once more.");
    case DesktopSentence::captureShortcutServiceStopped:
        return QStringLiteral("The desktop\u2019s global shortcut service stopped; the capture shortcut comes back "
                              "when it restarts.");
    // States the same rule as the next text, once as a correction and once as a hint. If the
    // accepted modifiers change, both have to change.
    case DesktopSentence::captureShortcutNeedsModifier:
        return QStringLiteral("Include Ctrl or Super with a key.");
    case DesktopSentence::captureShortcutHint:
        return QStringLiteral("Use Ctrl or Super with a key.");
    case DesktopSentence::organizeCapturesInFolders:
        return QStringLiteral("Browse your captures and organize them in folders on your computer.");
    case DesktopSentence::syncFavoritesStoredLocally:
        return QStringLiteral("Favorites are stored on this computer.");
    case DesktopSentence::syncOffFavoritesRemain:
        return QStringLiteral("Sync is off. Favorites and queued changes remain on this computer.");
    // This and the next two texts put the cause in the build, not in the account, so signing in
    // again would not help.
    case DesktopSentence::syncUnavailableInBuild:
        return QStringLiteral("Sync isn’t available in this build. Favorites remain on this computer.");
    case DesktopSentence::syncBuildNotConfigured:
        return QStringLiteral("This build is not configured for sync. Install a Quillmote build with sync enabled.");
    case DesktopSentence::syncEnvironmentNotConfigured:
        return QStringLiteral("The sync environment is not configured for this build.");
    // This and the next two texts tell the user that local data is kept. They are true only while
    // the sync code retains favorites in these account states.
    case DesktopSentence::syncAccountTemporarilyUnavailable:
        return QStringLiteral(
            "Your sync account is temporarily unavailable. Local favorites and pending changes are retained.");
    case DesktopSentence::syncAccountRestricted:
        return QStringLiteral("Access to your sync account is restricted. Local favorites are retained.");
    case DesktopSentence::syncAccountStatusUnavailable:
        return QStringLiteral("The status of your sync account is unavailable. Local data has been retained.");
    case DesktopSentence::syncSignInRequired:
        return QStringLiteral("Sign in to your sync account in Settings to sync favorites.");
    // Reports the same deletion as the next text, but asks for a decision; the next one only says
    // that uploads are paused.
    case DesktopSentence::syncZoneDeletedChooseRecovery:
        return QStringLiteral("The favorites on your sync account were deleted. Choose how to recover.");
    case DesktopSentence::syncZoneDeletedUploadsPaused:
        return QStringLiteral(
            "The favorites on your sync account were deleted. Uploads are paused; local state is retained.");
    case DesktopSentence::syncWithPrivateAccount:
        return QStringLiteral("Favorites sync with your private sync account.");
    // Describes the rule for addresses: https anywhere, plain http only for a server on the same
    // computer. The check that leads to this text has to apply the same exception.
    case DesktopSentence::syncAddressNeedsHTTPS:
        return QStringLiteral("Enter an https address for your sync account. Plain http is only for a server on "
                              "this computer.");
    case DesktopSentence::syncUserNameMissing:
        return QStringLiteral("Enter the user name of your sync account.");
    case DesktopSentence::syncPasswordMissing:
        return QStringLiteral("Enter the password of your sync account.");
    // For a server that answered and refused the sign-in; the next text is for one that could not
    // be reached, and so points to the address and the network instead.
    case DesktopSentence::syncCredentialsRefused:
        return QStringLiteral("The server of your sync account did not accept this user name and password.");
    case DesktopSentence::syncServerUnreachable:
        return QStringLiteral("The server of your sync account can’t be reached from this computer. Check the "
                              "address and the network connection.");
    case DesktopSentence::syncSettingsSectionTitle:
        return QStringLiteral("Favorites sync");
    // A statement to users about which data leaves the computer. Sending another field, or syncing
    // imported images without provenance, would make it untrue, so it has to change along with the
    // data sent.
    case DesktopSentence::syncSettingsSectionFooter:
        return QStringLiteral("Only capture IDs, favorite values and synchronization versions are sent to your private "
                              "sync account. Images stay in their existing folders. Imported images without capture "
                              "provenance keep local-only favorites.");
    case DesktopSentence::syncSettingsSwitchTitle:
        return QStringLiteral("Sync favorites with your sync account");
    // The ellipsis tells the user that a further step follows before anything happens. The
    // question, detail and confirm texts below supply the wording for that step.
    case DesktopSentence::syncRestoreFromThisComputer:
        return QStringLiteral("Restore Synced Favorites from This Computer…");
    case DesktopSentence::syncKeepOnThisComputer:
        return QStringLiteral("Keep Favorites on This Computer");
    case DesktopSentence::syncRestoreQuestion:
        return QStringLiteral("Recreate your synced favorites?");
    // Spells out that the upload brings back what was deleted on the account, which the short
    // question alone does not say.
    case DesktopSentence::syncRestoreDetail:
        return QStringLiteral("This uploads the current account’s retained capture favorites from this computer. The "
                              "deleted state on your sync account will be recreated.");
    case DesktopSentence::syncRestoreConfirm:
        return QStringLiteral("Restore to Sync Account");
    // Quotes the name Sync Now, so it has to follow any change to that label.
    case DesktopSentence::syncNowGuidance:
        return QStringLiteral("Sync Now is available when favorites sync is enabled and recovery is not required.");
    case DesktopSentence::syncRecoveryGuidance:
        return QStringLiteral("Recovery actions appear when synced favorites need to be restored.");
    case DesktopSentence::updateRequiresSystemVersion:
        // The caller fills in %1, for instance with QString::arg(): "14.2" gives "Requires system
        // version 14.2 or later." Without that, the user would see the bare %1.
        return QStringLiteral("Requires system version %1 or later.");
    }
    // Each enumerator returns above, so only a value cast from outside the enumeration could get
    // here, and that is undefined behaviour. Convert stored or received numbers only after
    // checking their range.
    Q_UNREACHABLE();
}

} // namespace platform
