// main() of every unit test: isolates HOME and the XDG folders in a temporary
// root, then runs the GoogleTest cases inside a Qt application object.
#include "tests/support/TestEnvironment.h"

#include <gmock/gmock.h>

#ifdef QUILLMOTE_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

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
        ::testing::InitGoogleMock(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    testsupport::removeEnvironment();
    return result;
}
