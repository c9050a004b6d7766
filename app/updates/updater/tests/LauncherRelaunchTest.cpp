#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// The Quillmote executable and a stand-in module, copied into a bundle; the
// module swaps in a second bundle and asks for a relaunch.
class LauncherRelaunchTest : public testing::Test
{
protected:
    void makeBundle(const QString &path, const char *generation)
    {
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/Contents/MacOS")));
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/Contents/Resources")));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(QUILLMOTE_TEST_LAUNCHER), path + QStringLiteral("/Contents/MacOS/Quillmote")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLMOTE_TEST_RELAUNCH_MODULE),
                                path + QStringLiteral("/Contents/MacOS/QuillmoteApplication.so")));
        QFile file(path + QStringLiteral("/Contents/Resources/generation"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(generation);
    }

    testsupport::TemporaryDirectory directory;
};

TEST_F(LauncherRelaunchTest, StartsOnlyTheNewProgramAtTheBundlesOwnPathAndTakesTheLockAgain)
{
    const QString root = QFileInfo(directory.path()).canonicalFilePath();
    const QString bundle = root + QStringLiteral("/Quillmote.app");
    makeBundle(bundle, "1");
    makeBundle(root + QStringLiteral("/.Quillmote.app.next"), "2");
    const QString executable = bundle + QStringLiteral("/Contents/MacOS/Quillmote");
    const QString log = root + QStringLiteral("/runs.log");
    const QString trace = root + QStringLiteral("/execve.trace");

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLMOTE_TEST_RELAUNCH_LOG"), log);
    environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("first-start"));
    // The leak checker does not run under a tracer.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // scripts/setup installs strace.
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty());
    process.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                           QStringLiteral("trace=execve"), QStringLiteral("-o"), trace, executable});
    ASSERT_TRUE(process.waitForFinished(60'000));
    // The new generation's status: the launcher went on in its program.
    EXPECT_EQ(process.exitCode(), 5);

    // Both generations in one process, each holding the instance lock; the
    // first start's activation token is not handed on.
    QFile runs(log);
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(runs.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << runs.fileName().toStdString();
    const QStringList first = lines[0].split(QLatin1Char(' '));
    const QStringList second = lines[1].split(QLatin1Char(' '));
    ASSERT_EQ(first.size(), 4);
    ASSERT_EQ(second.size(), 4);
    EXPECT_EQ(first[0] + first[1] + first[3], QStringLiteral("10first-start"));
    EXPECT_EQ(second[0] + second[1] + second[3], QStringLiteral("20-"));
    EXPECT_EQ(first.value(2), second.value(2));

    // Every program started is the bundle's own executable: the first start,
    // then the new bundle's, after the swap.
    QFile traced(trace);
    ASSERT_TRUE(traced.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(traced.readAll());
    QStringList started;
    const QRegularExpression execve(QStringLiteral("execve\\(\"([^\"]*)\".*= 0$"),
                                    QRegularExpression::MultilineOption);
    for (auto it = execve.globalMatch(text); it.hasNext();)
        started << it.next().captured(1);
    ASSERT_GE(started.size(), 2) << text.toStdString();
    for (const QString &program : started)
        EXPECT_EQ(program, executable) << text.toStdString();
}

} // namespace
