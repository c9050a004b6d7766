/*
 * Runs ServiceConnection against a fake service executable and checks both the outcome and what is
 * left of the process. FakeServiceRun chooses the fake's behaviour through the environment, so it
 * has to exist before the exchange starts. After the exchange, the tests compare the reply or the
 * failure kind, and several also check that the service is gone and that this process has no child
 * to reap.
 */
#include "platform/ServiceConnection.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace {

using platform::ServiceConnection;
using Failure = ServiceConnection::Failure;

const QString kFakeService = QStringLiteral(QUILLMOTE_FAKE_SERVICE);

// Whether this test process has no child left, running or unreaped.
bool noChildLeft()
{
    // WNOHANG keeps the call from blocking. It returns 0 while a child still runs and a process id
    // for a zombie, which it also reaps; both count as a child left. Only -1 with ECHILD means
    // there is none.
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Passes the behaviour and the path of a pid file in environment variables, which are
// process-wide, so only one run may be alive at a time.
class FakeServiceRun
{
public:
    explicit FakeServiceRun(const char *behaviour)
    {
        ::setenv("QUILLMOTE_FAKE_SERVICE", behaviour, 1);
        ::setenv("QUILLMOTE_FAKE_SERVICE_PIDFILE", QFile::encodeName(m_directory.filePath(QStringLiteral("pid"))).constData(), 1);
    }
    ~FakeServiceRun()
    {
        ::unsetenv("QUILLMOTE_FAKE_SERVICE");
        ::unsetenv("QUILLMOTE_FAKE_SERVICE_PIDFILE");
    }
    // The service's process is gone (not even a zombie).
    bool serviceGone() const
    {
        // The pid stays 0 if the file is missing or empty, and the check then fails instead of
        // calling kill(0, 0), which would address the test's own process group. Signal 0 only
        // probes for existence, and a zombie still exists, so ESRCH also shows that the process
        // was reaped.
        pid_t pid = 0;
        std::ifstream(QFile::encodeName(m_directory.filePath(QStringLiteral("pid"))).constData()) >> pid;
        return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
    }

private:
    // Lives as long as the run, so the pid file can still be read after the exchange.
    testsupport::TemporaryDirectory m_directory;
};

TEST(ServiceConnection, OneRequestOneReplyOverTheOnlyDescriptorPassed)
{
    const FakeServiceRun run("echo");
    const auto outcome = ServiceConnection::exchange(kFakeService, {{"op", "check"}});
    ASSERT_TRUE(outcome.reply);
    EXPECT_EQ((*outcome.reply)["request"], (nlohmann::json{{"op", "check"}}));
    // Standard input is the socket; output and error are the usual three,
    // plus the descriptor that listed the folder.
    EXPECT_TRUE((*outcome.reply)["inputIsSocket"].get<bool>());
    EXPECT_EQ((*outcome.reply)["descriptors"].size(), 4u) << (*outcome.reply)["descriptors"].dump();
    EXPECT_TRUE(run.serviceGone());
    EXPECT_TRUE(noChildLeft());
}

struct FailureCase
{
    const char *name;
    const char *behaviour;
    Failure failure;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// FailureCase.
void PrintTo(const FailureCase &value, std::ostream *out)
{
    *out << value.name;
}

class ServiceConnectionFailures : public testing::TestWithParam<FailureCase>
{
};

TEST_P(ServiceConnectionFailures, GiveExactlyOneOutcomeAndLeaveNoProcess)
{
    const FakeServiceRun run(GetParam().behaviour);
    // The limit of three seconds is what ends the "hang" case; the other cases must fail for their
    // own reason before it.
    const auto outcome = ServiceConnection::exchange(kFakeService, {{"op", "ensure"}}, std::chrono::seconds(3));
    EXPECT_FALSE(outcome.reply);
    EXPECT_EQ(outcome.failure, GetParam().failure);
    EXPECT_TRUE(run.serviceGone());
    EXPECT_TRUE(noChildLeft());
}

// A connection that ends without a reply counts as interrupted, a reply that cannot be accepted as
// unavailable, and silence until the limit as timedOut. The names become part of the test names,
// so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ServiceConnectionFailures,
                         testing::Values(FailureCase{"ClosesWithoutReply", "silent", Failure::interrupted},
                                         FailureCase{"Crashes", "crash", Failure::interrupted},
                                         FailureCase{"SendsGarbage", "garbage", Failure::unavailable},
                                         FailureCase{"AnnouncesTooMuch", "oversize", Failure::unavailable},
                                         FailureCase{"Hangs", "hang", Failure::timedOut}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ServiceConnection, ALateReplyWithinTheTimeIsTheAnswer)
{
    const FakeServiceRun run("late");
    const auto outcome = ServiceConnection::exchange(kFakeService, {{"op", "check"}}, std::chrono::seconds(5));
    ASSERT_TRUE(outcome.reply);
    EXPECT_TRUE(noChildLeft());
}

TEST(ServiceConnection, AnExecutableThatCannotBeStartedIsReported)
{
    testsupport::TemporaryDirectory directory;
    QFile notExecutable(directory.filePath(QStringLiteral("service")));
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.close();
    // Three ways to fail before any exchange: the file does not exist, it exists without execute
    // permission (QFile creates it without), or its path is relative.
    for (const QString &path : {directory.filePath(QStringLiteral("missing")), notExecutable.fileName(), QStringLiteral("relative/service")}) {
        const auto outcome = ServiceConnection::exchange(path, {{"op", "check"}});
        EXPECT_FALSE(outcome.reply) << path.toStdString();
        EXPECT_EQ(outcome.failure, Failure::couldNotStart) << path.toStdString();
    }
    EXPECT_TRUE(noChildLeft());
}

TEST(ServiceConnection, TheCoroutineResumesWithTheOutcome)
{
    const FakeServiceRun run("echo");
    // The same exchange through the awaitable interface; waitFor hands back the outcome once the
    // coroutine has finished.
    const auto outcome = testsupport::waitFor(ServiceConnection::request(kFakeService, {{"op", "check"}}));
    ASSERT_TRUE(outcome.reply);
    EXPECT_EQ((*outcome.reply)["request"]["op"], "check");
}

} // namespace
