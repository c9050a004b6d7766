/*
 * Turns each window sentence into its text; the file manager one comes from the platform's
 * wording, so it is changed there.
 */
#include "app/window/ui/WindowWording.h"

#include "platform/DesktopWording.h"

namespace window::ui {

QString windowSentence(WindowSentence sentence)
{
    switch (sentence) {
    case WindowSentence::unsortedUnavailable:
        return QStringLiteral("The Unsorted inbox is unavailable. Restore its folder in the file manager, then refresh.");
    case WindowSentence::addFolderHelp:
        return QStringLiteral("Connect a folder of your files");
    case WindowSentence::revealInFileManager:
        return platform::desktopSentence(platform::DesktopSentence::revealInFileManager);
    }
    // Each enumerator returns above; a new one needs its own case, or this line is undefined
    // behaviour.
    Q_UNREACHABLE();
}

} // namespace window::ui
