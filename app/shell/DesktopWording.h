#pragma once

#include <QString>

namespace shell {

// User-facing sentences that name a place of the desktop (the file manager,
// the desktop's settings). They are kept together here so that they read
// right on Linux desktops and change in one place.
enum class DesktopSentence {
    revealFrameTitle,
    revealFolderTitle,
    revealFolderDetail,
    focusedSelectionDetail,
    keyboardFocusDetail,
    standardEditingDetail,
    loginItemRequiresApproval,
    loginItemNotFound,
    shortcutReserved,
    captureShortcutNotRegistered,
    captureShortcutNeedsModifier,
    captureShortcutHint,
};

QString desktopSentence(DesktopSentence sentence);

} // namespace shell
