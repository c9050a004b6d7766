// main() of every unit test: isolates HOME and the XDG folders in a temporary
// root, then runs the GoogleTest cases inside a Qt application object.
#include "tests/support/TestEnvironment.h"

#include <gmock/gmock.h>

#ifdef QUILLMOTE_TEST_GUI
#include "app/ui-kit/SessionBus.h"

#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <QDeadlineTimer>
#include <QThreadPool>

#include <csignal>

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    testsupport::isolateEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        TestApplication app(argc, argv);
#ifdef QUILLMOTE_TEST_GUI
        // As in the application: no session bus is autolaunched under X.
        kit::closeUnnamedSessionBus();
#endif
        ::testing::InitGoogleMock(&argc, argv);
        result = RUN_ALL_TESTS();
        // Quit as the application does: on aboutToQuit the shared services
        // end their pool work and refuse more. Then coroutines still waiting
        // on pool work or a timer (a grid layout, an index) resume here and
        // end, so their frames are freed before exit.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        app.exec();
        const QDeadlineTimer deadline(5000);
        for (int idleRounds = 0; idleRounds < 3 && !deadline.hasExpired();) {
            const bool idle = QThreadPool::globalInstance()->waitForDone(50);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            idleRounds = idle ? idleRounds + 1 : 0;
        }
    }
    testsupport::removeEnvironment();
    return result;
}
