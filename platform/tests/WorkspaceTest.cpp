/*
 * Checks how running programs are named and mapped to browser identifiers, and how process ends
 * and running browsers are reported. The mapping is tested from a table of file names; the other
 * tests use real processes, including a copied shell that poses as a browser. Signals reach a test
 * only while Qt events are processed, so tests that wait for one pump the event loop through
 * processUntil instead of sleeping.
 */
#include "platform/Workspace.h"
#include "platform/WorkspaceEvents.h"

#include "tests/support/TemporaryDirectory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

namespace {

struct ExecutableCase
{
    // Becomes the last part of the test's name, so it has to be unique in the table and hold only
    // characters that GoogleTest accepts there.
    const char *name;
    std::string fileName;
    std::optional<std::string> identifier;
};

class ExecutableTable : public testing::TestWithParam<ExecutableCase>
{
};

TEST_P(ExecutableTable, MapsToBundleIdentifier)
{
    EXPECT_EQ(platform::Workspace::bundleIdentifierForExecutable(GetParam().fileName), GetParam().identifier);
}

// The rows pin an exact, case-sensitive match on the bare file name: "chromium" maps, while
// "Chromium", "chromium-browser" and a full path give nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutableTable,
    testing::Values(ExecutableCase{"Chrome", "chrome", "com.google.Chrome"},
                    ExecutableCase{"GoogleChrome", "google-chrome", "com.google.Chrome"},
                    ExecutableCase{"Chromium", "chromium", "com.google.Chrome"},
                    ExecutableCase{"SafariIsNeverFrontHere", "safari", std::nullopt},
                    ExecutableCase{"SafariCapitalised", "Safari", std::nullopt},
                    ExecutableCase{"Firefox", "firefox", std::nullopt},
                    ExecutableCase{"OtherCase", "Chromium", std::nullopt},
                    ExecutableCase{"Prefix", "chromium-browser", std::nullopt},
                    ExecutableCase{"FullPathIsNotAName", "/opt/google/chrome/chrome", std::nullopt},
                    ExecutableCase{"Empty", "", std::nullopt}),
    [](const testing::TestParamInfo<ExecutableCase> &info) { return std::string(info.param.name); });

TEST(Workspace, ExecutableNameOfProcesses)
{
    // This expects the test executable's own file name, so renaming that build target means
    // changing this string too.
    EXPECT_EQ(platform::Workspace::executableName(::getpid()), "quillmote_platform_tests");
    EXPECT_EQ(platform::Workspace::executableName(0), std::nullopt);
    EXPECT_EQ(platform::Workspace::executableName(-1), std::nullopt);
    // Beyond the kernel's largest pid.
    EXPECT_EQ(platform::Workspace::executableName(1L << 23), std::nullopt);
}

} // namespace

namespace {

using platform::WorkspaceEvents;

// Runs the event loop until the predicate holds; false after 30 s, which only
// a fault reaches.
template<typename Predicate>
bool processUntil(Predicate predicate)
{
    QDeadlineTimer deadline(30000);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        // Returns as soon as no event is pending, so the loop polls and may evaluate the predicate
        // many times; predicates must be cheap and repeatable.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

TEST(WorkspaceEvents, AWatchedProcessReportsItsEndOnce)
{
    WorkspaceEvents events;
    QStringList ended;
    QObject::connect(&events, &WorkspaceEvents::applicationTerminated,
                     [&ended](const QString &identifier) { ended << identifier; });
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted());
    // Kept in a variable because QProcess reports 0 once the child has ended, and the pid is
    // needed again below.
    const long pid = child.processId();
    ASSERT_TRUE(events.watchProcess(pid, "com.google.Chrome"));
    EXPECT_TRUE(events.watchProcess(pid, "com.google.Chrome")) << "already watched";
    EXPECT_EQ(events.watchedProcesses(), 1u);

    child.kill();
    ASSERT_TRUE(processUntil([&] { return !ended.isEmpty(); }));
    child.waitForFinished();
    // Gives a second, unwanted signal the chance to arrive before the list is compared with
    // exactly one entry.
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, QStringList{QStringLiteral("com.google.Chrome")});
    EXPECT_EQ(events.watchedProcesses(), 0u);
    EXPECT_FALSE(events.watchProcess(pid, "com.google.Chrome")) << "the process is gone";
    EXPECT_FALSE(events.watchProcess(0, "com.google.Chrome"));
    EXPECT_FALSE(events.watchProcess(-1, "com.google.Chrome"));
}

TEST(WorkspaceEvents, RunningApplicationsAreTheBrowsersTopProcesses)
{
    // A shell under a browser's name starts a second one as its helper.
    testsupport::TemporaryDirectory folder;
    const QString browser = folder.filePath(QStringLiteral("chromium"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), browser));
    QProcess top;
    // The trailing ":" keeps the outer shell from replacing itself with its last command, so the
    // helper is a real child process. The helper then blocks in read on the pipe it inherits.
    top.start(browser, {QStringLiteral("-c"), browser + QStringLiteral(" -c 'read line'; :")});
    ASSERT_TRUE(top.waitForStarted());
    const long pid = top.processId();
    long helper = 0;
    ASSERT_TRUE(processUntil([&] {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        // With no child yet the file is empty and toLong gives 0, so the wait goes on.
        if (children.open(QIODevice::ReadOnly))
            helper = children.readAll().trimmed().toLong();
        return helper > 0 && platform::Workspace::executableName(helper) == "chromium";
    }));

    const auto running = WorkspaceEvents::runningApplications();
    ASSERT_TRUE(running.contains(pid));
    EXPECT_EQ(running.at(pid), "com.google.Chrome");
    // The helper has the same executable name as its parent, so only its place below another
    // browser process can exclude it.
    EXPECT_FALSE(running.contains(helper)) << "a helper under the browser is not an application";
    EXPECT_FALSE(running.contains(::getpid()));

    // End of input ends the helper's read, after which both shells exit.
    top.closeWriteChannel();
    EXPECT_TRUE(top.waitForFinished());
}

TEST(WorkspaceEvents, WithoutAnXServerOnlyProcessesAreWatched)
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    WorkspaceEvents events(false);
    events.start();
    events.start();
    // These are EXPECT checks, so a failure still reaches the lines that restore DISPLAY for later
    // tests.
    EXPECT_FALSE(events.observesActivation());
    EXPECT_EQ(events.watchedProcesses(), 0u);
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
}

} // namespace
