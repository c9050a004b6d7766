// main() of the pixel tests: the test main's isolation, plus --kit-ratio=N,
// which scales the whole application by N before it is created.
#include "tests/support/TestEnvironment.h"

#include <QApplication>

#include <gmock/gmock.h>

#include <csignal>
#include <cstring>

namespace {
int ratio = 1;
} // namespace

int expectedPixelRatio()
{
    return ratio;
}

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--kit-ratio=", 12) == 0)
            ratio = std::atoi(argv[i] + 12);
    qputenv("QT_SCALE_FACTOR", QByteArray::number(ratio));
    testsupport::isolateEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleMock(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    testsupport::removeEnvironment();
    return result;
}
