/*
 * Starts the application: checks for a usable display, settles the identifier used for logging and
 * the desktop file, then shows the library window and runs the event loop.
 */
#include "app/shell/ui/DisplayAvailability.h"
#include "app/shell/ui/QuillmoteApp.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/UnixSignals.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    // Peers that vanish must surface as write errors, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Has to come before QApplication, which aborts the process when no platform plugin can start.
    if (const auto problem = shell::displayProblem()) {
        std::fprintf(stderr, "%s\n", problem->toLocal8Bit().constData());
        return 1;
    }

    // Stands when there is no bundle or its identifier is empty.
    QString identifier = QStringLiteral("com.quillmote.ui-preview");
    if (const auto &bundle = platform::Bundle::main(); bundle && !bundle->identifier().isEmpty())
        identifier = bundle->identifier();
    platform::log::setSubsystem(identifier);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmote"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmote"));
    QApplication::setDesktopFileName(identifier);
    platform::quitOnTerminationSignals();

    shell::QuillmoteApp quillmote;
    quillmote.showLibraryWindow();
    return QApplication::exec();
}
