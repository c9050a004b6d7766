#pragma once

#include <QString>

namespace window::ui {

// The window's sentences that name a place of the desktop, worded for Linux
// desktops in one place.
enum class WindowSentence {
    unsortedUnavailable,
    addFolderHelp,
    revealInFileManager,
};

QString windowSentence(WindowSentence sentence);

} // namespace window::ui
