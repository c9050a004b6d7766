#include "platform/DesktopWording.h"

namespace platform {

QString desktopSentence(DesktopSentence sentence)
{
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
    case DesktopSentence::systemReported:
        // Followed by the system's reason and its number.
        return QStringLiteral("the system reported:");
    case DesktopSentence::shortcutReserved:
        return QStringLiteral("This combination is reserved for navigation or a standard desktop command.");
    case DesktopSentence::captureShortcutNotRegistered:
        return QStringLiteral("The desktop could not register Capture Frame. The previous shortcuts are unchanged. "
                              "Try another combination.");
    case DesktopSentence::captureShortcutNeedsModifier:
        return QStringLiteral("Include Ctrl or Super with a key.");
    case DesktopSentence::captureShortcutHint:
        return QStringLiteral("Use Ctrl or Super with a key.");
    case DesktopSentence::organizeCapturesInFolders:
        return QStringLiteral("Browse your captures and organize them in folders on your computer.");
    case DesktopSentence::syncAddressNeedsHTTPS:
        return QStringLiteral("Enter an https address for your sync account. Plain http is only for a server on "
                              "this computer.");
    case DesktopSentence::syncUserNameMissing:
        return QStringLiteral("Enter the user name of your sync account.");
    case DesktopSentence::syncPasswordMissing:
        return QStringLiteral("Enter the password of your sync account.");
    case DesktopSentence::syncCredentialsRefused:
        return QStringLiteral("The server of your sync account did not accept this user name and password.");
    case DesktopSentence::syncServerUnreachable:
        return QStringLiteral("The server of your sync account can’t be reached from this computer. Check the "
                              "address and the network connection.");
    case DesktopSentence::syncSignInRequired:
        return QStringLiteral("Sign in to your sync account to sync favorites.");
    }
    Q_UNREACHABLE();
}

} // namespace platform
