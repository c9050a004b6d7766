/*
 * Helpers that let the storage tests look at the store from outside, through child processes and
 * plain file reads. The sqlite3 shell and stat both have to be on the PATH. Most helpers go
 * through runProgram, which blocks until the child ends; ExclusiveSqliteHolder instead keeps its
 * shell running so that a lock outlives the call.
 */
#include "app/storage/tests/StorageTestSupport.h"

#include <QFile>
#include <QProcess>

#include <sys/stat.h>

namespace storagetest {

ProcessResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                         const std::optional<QProcessEnvironment> &environment)
{
    QProcess process;
    if (environment)
        process.setProcessEnvironment(*environment);
    process.start(program, arguments);
    ProcessResult result;
    // A program that cannot start keeps the default exit code of -1, with the reason in errors.
    if (!process.waitForStarted(60000)) {
        result.errors = "cannot start " + program.toUtf8();
        return result;
    }
    process.write(input);
    // Closing stdin gives the child its end of input; a shell reading statements would otherwise
    // wait for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    // A crash, or the kill after the timeout, reports -1, so neither can pass for an ordinary exit
    // code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

QString sqlite(const QString &database, const QString &sql)
{
    const ProcessResult result = runProgram(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database}, sql.toUtf8());
    EXPECT_EQ(result.exitCode, 0) << result.errors.constData();
    return QString::fromUtf8(result.output).trimmed();
}

ExclusiveSqliteHolder::ExclusiveSqliteHolder(const QString &database)
{
    m_process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database});
    m_process.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
    // Waiting for the row means the shell has got past BEGIN EXCLUSIVE before a test goes on. If
    // the shell ends or stays silent for 60 seconds, m_holds stays false, so tests should check
    // holds().
    while (!m_holds && m_process.waitForReadyRead(60000))
        m_holds = m_process.readAllStandardOutput().contains("held");
}

ExclusiveSqliteHolder::~ExclusiveSqliteHolder()
{
    release();
}

void ExclusiveSqliteHolder::release()
{
    // Makes a second call harmless, such as the destructor's after an explicit release().
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("COMMIT;\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(60000))
        m_process.kill();
    m_process.waitForFinished();
}

FileState fileState(const QString &path)
{
    FileState state;
    struct stat status{};
    // lstat looks at a link itself, not its target; a missing path returns the default state with
    // exists false.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return state;
    state.exists = true;
    // 5 s and 7 ns become 5000000007, so even changes within one second differ.
    state.modificationNanoseconds = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        state.bytes = file.readAll();
    return state;
}

QString permissions(const QString &path)
{
    return QString::fromUtf8(runProgram(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), path}).output)
        .trimmed();
}

QString captureKey(int number)
{
    // Pads to twelve decimal digits: 3 gives 00000000-0000-4000-8000-000000000003.
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

} // namespace storagetest
