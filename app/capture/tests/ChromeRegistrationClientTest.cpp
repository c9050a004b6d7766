/*
 * Sends registration requests to a fake service that runs as a real child process, and checks how
 * each one ends. A temporary bundle holds a copy of the fake, and environment variables tell it
 * how to behave and where its pid file belongs. The request's answer or error is caught into one
 * result, after which the tests look at the process itself: it must have ended and been reaped, or
 * never have started. The last test is separate and covers the order in which the development
 * extension's folders are tried.
 */
#include "app/capture/ChromeRegistrationClient.h"

#include "platform/Bundle.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>

namespace {

using capture::ChromeRegistrationClient;
using capture::ChromeSetupError;

// True only if this process has no children whatsoever, running or finished. A running child makes
// waitpid return 0 and a finished one its pid, so a child the client forgot to reap fails the
// check.
bool noChildLeft()
{
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// The file is closed before its mode is set, so all bytes are written and a program can be
// executed straight afterwards. The mode is set explicitly because the one given at creation
// depends on the umask.
void writeWithMode(const QString &path, const QByteArray &bytes, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A bundle whose Tallowmere is the fake service, told how to behave.
class FakeServiceBundle
{
public:
    // The behaviour travels through this process's environment, which the child inherits, so two
    // of these bundles must not be in use at the same time. The destructor removes the variables
    // again.
    explicit FakeServiceBundle(const char *behaviour)
    {
        const QString contents = m_directory.filePath(QStringLiteral("Quillmote.app/Contents"));
        writeWithMode(contents + QStringLiteral("/Info.json"), R"({"CFBundleIdentifier":"com.quillmote.ui-preview","CFBundleExecutable":"Quillmote"})");
        writeWithMode(contents + QStringLiteral("/Resources/BridgeConfiguration.json"),
                  R"({"hostName":"com.quillmote.capture","extensionID":"kpgmlaihcbhdnoepfaahcgmkhmgjfbld","appGroup":"QMTDEVTEAM.com.quillmote"})");
        QFile fake(QStringLiteral(QUILLMOTE_FAKE_SERVICE));
        // Not a fatal assertion, because those return from the function and a constructor does not
        // allow that.
        EXPECT_TRUE(fake.open(QIODevice::ReadOnly));
        writeWithMode(service(), fake.readAll(), 0755);
        ::setenv("QUILLMOTE_FAKE_SERVICE", behaviour, 1);
        ::setenv("QUILLMOTE_FAKE_SERVICE_PIDFILE", QFile::encodeName(m_directory.filePath(QStringLiteral("pid"))).constData(), 1);
        m_bundle = platform::Bundle::at(m_directory.filePath(QStringLiteral("Quillmote.app")));
    }
    ~FakeServiceBundle()
    {
        ::unsetenv("QUILLMOTE_FAKE_SERVICE");
        ::unsetenv("QUILLMOTE_FAKE_SERVICE_PIDFILE");
    }
    QString service() const { return m_directory.filePath(QStringLiteral("Quillmote.app/Contents/MacOS/Tallowmere")); }
    const platform::Bundle &bundle() const { return *m_bundle; }
    // The pid file is the trace a started service leaves; without it the service counts as never
    // run.
    bool serviceStarted() const { return QFileInfo::exists(m_directory.filePath(QStringLiteral("pid"))); }
    // Signal 0 delivers nothing and only asks whether the process exists. A finished child that
    // was not reaped still exists, so this also shows that the client waited for it. If the pid
    // file cannot be read, pid stays 0 and the check fails before kill, where 0 would mean the
    // whole process group.
    bool serviceGone() const
    {
        pid_t pid = 0;
        std::ifstream(QFile::encodeName(m_directory.filePath(QStringLiteral("pid"))).constData()) >> pid;
        return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
    }

private:
    testsupport::TemporaryDirectory m_directory;
    std::optional<platform::Bundle> m_bundle;
};

// What one request ended with: the answer, or the error's sentence.
struct Result
{
    std::optional<bool> current;
    std::optional<ChromeSetupError> error;
};

// Turns a thrown setup error into a value, so exactly one of the two fields is set. Any other
// exception passes through and fails the test.
Result ask(const FakeServiceBundle &fake, bool ensure,
           std::chrono::milliseconds waiting = ChromeRegistrationClient::timeout)
{
    Result result;
    try {
        result.current = testsupport::waitFor(ChromeRegistrationClient::request(fake.bundle(), ensure, waiting));
    } catch (const ChromeSetupError &error) {
        result.error = error;
    }
    return result;
}

struct OutcomeCase
{
    const char *name;
    const char *behaviour;
    const char *sentence; // nothing: the request answers true
};

// Shows the case's name in failure output.
void PrintTo(const OutcomeCase &value, std::ostream *out)
{
    *out << value.name;
}

class ClientOutcomes : public testing::TestWithParam<OutcomeCase>
{
};

// Whatever the service does, the caller gets either an answer or a sentence, not both, and the
// child is gone by then.
TEST_P(ClientOutcomes, ExactlyOneOutcomeAndNoProcessLeft)
{
    const FakeServiceBundle fake(GetParam().behaviour);
    const Result result = ask(fake, true);
    if (GetParam().sentence) {
        ASSERT_TRUE(result.error);
        EXPECT_FALSE(result.current);
        EXPECT_EQ(result.error->message().toStdString(), GetParam().sentence);
        EXPECT_EQ(result.error->domain(), QStringLiteral("com.quillmote.chrome-registration"));
        EXPECT_EQ(result.error->code(), 1);
    } else {
        EXPECT_EQ(result.current, true);
        EXPECT_FALSE(result.error);
    }
    // Comes before the check for children, because that one would itself reap a finished child and
    // so hide that the client had not.
    EXPECT_TRUE(fake.serviceGone());
    EXPECT_TRUE(noChildLeft());
}

// The hanging case runs with the client's own timeout, so it takes that long to finish. A child
// that ends without a reply counts as interrupted, while an unreadable or misshapen reply counts
// as an unavailable service.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientOutcomes,
    testing::Values(OutcomeCase{"Replies", "echo", nullptr}, OutcomeCase{"RepliesLate", "late", nullptr},
                    OutcomeCase{"Crashes", "crash", "Chrome setup was interrupted. Try again."},
                    OutcomeCase{"ClosesWithoutReply", "silent", "Chrome setup was interrupted. Try again."},
                    OutcomeCase{"SendsGarbage", "garbage", "Chrome setup service is unavailable."},
                    OutcomeCase{"RepliesWithTheWrongShape", "misshapen", "Chrome setup service is unavailable."},
                    OutcomeCase{"HangsPastTenSeconds", "hang", "Chrome setup timed out. Try again."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ChromeRegistrationClient, TheServicesErrorArrivesUnchanged)
{
    // An error from the service keeps its domain, code, message and path, unlike the client's own
    // errors, which carry the client's domain and code 1.
    const FakeServiceBundle fake("refuse");
    const Result result = ask(fake, false);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain(), QStringLiteral("posix"));
    EXPECT_EQ(result.error->code(), 13);
    EXPECT_EQ(result.error->message(), QStringLiteral("Refused by the fake."));
    EXPECT_EQ(result.error->path(), QStringLiteral("/x"));
    EXPECT_TRUE(noChildLeft());
}

TEST(ChromeRegistrationClient, AServiceThatFailsItsCheckIsNeverStarted)
{
    // Three ways to fail: no file, a file that its group may write to (0775), and a symbolic link,
    // even though the link leads to the unchanged program.
    const std::function<void(const FakeServiceBundle &)> spoil[] = {
        [](const FakeServiceBundle &fake) { QFile::remove(fake.service()); },
        [](const FakeServiceBundle &fake) { ::chmod(QFile::encodeName(fake.service()).constData(), 0775); },
        [](const FakeServiceBundle &fake) {
            QFile::rename(fake.service(), fake.service() + QStringLiteral(".real"));
            QFile::link(fake.service() + QStringLiteral(".real"), fake.service());
        },
    };
    for (const auto &prepare : spoil) {
        // A new bundle for each round, so one kind of damage does not carry over to the next.
        const FakeServiceBundle fake("echo");
        prepare(fake);
        const Result result = ask(fake, true);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->message(),
                  QStringLiteral("Quillmote’s Chrome setup service could not be verified. Reinstall Quillmote."));
        // The message alone would not prove it: the missing pid file shows that the check came
        // before the start.
        EXPECT_FALSE(fake.serviceStarted());
    }
}

TEST(ChromeRegistrationClient, AServiceThatCannotStartIsReported)
{
    const FakeServiceBundle fake("echo");
    // The mode is right, so the file gets past the check, but its contents cannot be executed.
    // That separates a failed start from a failed check.
    writeWithMode(fake.service(), "not a program", 0755);
    const Result result = ask(fake, true);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message(), QStringLiteral("Chrome setup could not start. Reinstall Quillmote or try again."));
    EXPECT_TRUE(noChildLeft());
}

TEST(DevelopmentExtensionLocation, PrefersTheCopyInsideTheBundle)
{
    testsupport::TemporaryDirectory directory;
    const QString app = directory.filePath(QStringLiteral("Quillmote.app"));
    const QString inside = app + QStringLiteral("/Contents/Resources/DevelopmentExtension");
    const QString beside = directory.filePath(QStringLiteral("Quillmote-Chrome"));
    QDir().mkpath(inside);
    QDir().mkpath(beside);
    // The manifests are added one at a time: with none there is no result, with one beside the
    // bundle that folder is taken, and once the inner folder has its own it wins.
    EXPECT_FALSE(capture::DevelopmentExtensionLocation::resolve(app, true)) << "folders without a manifest are skipped";
    writeWithMode(beside + QStringLiteral("/manifest.json"), "{}");
    EXPECT_EQ(capture::DevelopmentExtensionLocation::resolve(app, true), beside);
    writeWithMode(inside + QStringLiteral("/manifest.json"), "{}");
    EXPECT_EQ(capture::DevelopmentExtensionLocation::resolve(app, true), inside);
    // Both folders are usable by now, so the flag alone makes the result empty.
    EXPECT_FALSE(capture::DevelopmentExtensionLocation::resolve(app, false));
}

} // namespace
