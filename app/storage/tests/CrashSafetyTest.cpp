// Kills a process that writes the store with SIGKILL, at random moments and
// right before its N-th file sync, and checks the database in fresh processes.
#include "app/storage/tests/StorageTestSupport.h"

#include "tests/support/TemporaryDirectory.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

using namespace storagetest;

// Every fifth operation of the child is a batch, so a run that is not cut short makes 320 favorite
// edits and 80 batches of 500 rows.
constexpr int operationsPerRun = 400;

// What the child managed to print. It is a lower bound of what the database holds, because the
// kill can fall between a commit and the line that reports it.
struct ChildOutput
{
    QSet<QString> keys;
    QStringList batches;
    bool killed = false;
};

// Runs the child until it is killed or ends; `stopAtSync` 0 means a kill after
// a random delay once the child has printed its first line.
ChildOutput runChild(const QString &dataHome, const QString &prefix, long stopAtSync, std::mt19937 &random)
{
    int pipeFds[2];
    // Close-on-exec keeps both original descriptors out of the child, so its only write end is the
    // copy that dup2 puts on standard output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    QList<QByteArray> environment;
    // Inherited values of the two variables are dropped first: a second XDG_DATA_HOME entry could
    // hide the one appended below, and a leftover QUILLMOTE_STOP_AT_SYNC would stop a run meant
    // for a random kill.
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        if (!text.startsWith("XDG_DATA_HOME=") && !text.startsWith("QUILLMOTE_STOP_AT_SYNC="))
            environment.append(text);
    }
    environment.append("XDG_DATA_HOME=" + QFile::encodeName(dataHome));
    if (stopAtSync > 0)
        environment.append("QUILLMOTE_STOP_AT_SYNC=" + QByteArray::number(qlonglong(stopAtSync)));
    // Holds bare pointers into the byte arrays of `environment`, so that list must stay unchanged
    // until posix_spawn() has returned.
    std::vector<char *> envp;
    for (QByteArray &text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    QByteArray program(QUILLMOTE_CRASH_CHILD);
    QByteArray prefixArg = prefix.toUtf8();
    QByteArray count = QByteArray::number(operationsPerRun);
    char *argv[] = {program.data(), prefixArg.data(), count.data(), nullptr};

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp.data());
    // The parent's own write end has to go as well, or the read loop below would never see the end
    // of the pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("spawn");
    }

    ChildOutput output;
    int status = 0;
    // The pipe is read only after the child is gone, so all it prints has to fit in the pipe's
    // buffer: 400 lines of about 20 bytes are 8 KB.
    if (stopAtSync > 0) {
        // Stopped right before the sync: kill it there.
        ::waitpid(pid, &status, WUNTRACED);
        // WUNTRACED also returns for a stop. A child that makes fewer syncs than asked for simply
        // exits, and then `status` already holds its end and there is nothing left to reap.
        if (WIFSTOPPED(status)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    } else {
        // The first line shows that the store is open and one edit is through. An early exit of
        // the child also ends the poll; the kill then hits an unreaped process, whose pid cannot
        // yet belong to another.
        pollfd first{pipeFds[0], POLLIN, 0};
        ::poll(&first, 1, 120000);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    output.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(output.killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;

    QByteArray printed;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            printed.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    // Only whole lines were printed after a call returned.
    const QList<QByteArray> lines = printed.left(printed.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("key "))
            output.keys.insert(QString::fromUtf8(line.mid(4)));
        else if (line.startsWith("batch "))
            output.batches.append(QString::fromUtf8(line.mid(6)));
    }
    return output;
}

QProcessEnvironment environmentFor(const QString &dataHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    return environment;
}

// The checks after a kill, each in a fresh process.
void verify(const QString &dataHome, const QSet<QString> &keys, const QStringList &batches)
{
    const QString database = dataHome + QStringLiteral("/Quillmote/PersonalState/library.sqlite");
    // The ASSERT macros leave only this function, so a caller that loops has to ask
    // HasFatalFailure() itself.
    ASSERT_EQ(sqlite(database, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));

    const ProcessResult listed = runProgram(QStringLiteral(QUILLMOTE_STORAGE_DRIVER), {QStringLiteral("favorites")}, {},
                                            environmentFor(dataHome));
    ASSERT_EQ(listed.exitCode, 0) << listed.errors.constData();
    QSet<QString> stored;
    for (const QByteArray &line : listed.output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 4 && fields[1] == "1")
            stored.insert(QString::fromUtf8(fields[0]));
    }
    // Checked in one direction only: a key that was committed but not yet printed is allowed.
    for (const QString &key : keys)
        EXPECT_TRUE(stored.contains(key)) << "lost " << key.toStdString();

    // Every batch in the database is whole, and every printed one is there.
    const QString counts = sqlite(database, QStringLiteral("SELECT batch||' '||count(*) FROM (SELECT "
                                                           "substr(id,1,instr(id,'/')-1) AS batch FROM occurrences) "
                                                           "GROUP BY batch;"));
    QSet<QString> whole;
    // An id such as r0-b4/17 is cut at the slash to r0-b4, which must have 500 rows. A batch that
    // was rolled back gives no line at all, so 500 or absent are the two results that pass.
    for (const QString &line : counts.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts[1], QStringLiteral("500")) << "partial batch " << parts[0].toStdString();
        whole.insert(parts[0]);
    }
    for (const QString &batch : batches)
        EXPECT_TRUE(whole.contains(batch)) << "lost batch " << batch.toStdString();
}

// All runs share one directory, so each child opens the database just as the killed one before it
// left it, and the lists of keys and batches grow: every run checks the losses of all earlier runs
// again.
TEST(CrashSafety, KillsAtSyncsAndAtRandomLoseNothingCommitted)
{
    testsupport::TemporaryDirectory dir;
    std::mt19937 random(20261216);
    QSet<QString> keys;
    QStringList batches;
    int killed = 0;
    const QList<long> syncs{1, 2, 3, 5, 8, 13, 21, 34, 55, 89};
    const int randomRuns = 6;
    for (int run = 0; run < syncs.size() + randomRuns; ++run) {
        // Runs 0 to 9 take their sync number from the list, runs 10 to 15 pass 0 for a random
        // kill.
        const long stopAt = run < syncs.size() ? syncs[run] : 0;
        const ChildOutput output = runChild(dir.path(), QStringLiteral("r%1").arg(run), stopAt, random);
        killed += output.killed ? 1 : 0;
        keys.unite(output.keys);
        batches.append(output.batches);
        SCOPED_TRACE(QStringLiteral("run %1 (sync %2)").arg(run).arg(stopAt).toStdString());
        verify(dir.path(), keys, batches);
        if (HasFatalFailure())
            return;
    }
    RecordProperty("killed", killed);
    RecordProperty("keys", int(keys.size()));
    RecordProperty("batches", int(batches.size()));
    EXPECT_GE(killed, syncs.size()) << "most runs must end in a kill";
    EXPECT_FALSE(keys.isEmpty());
    EXPECT_FALSE(batches.isEmpty());
}

TEST(CrashSafety, AKillDuringTheFirstOpenLeavesAFileTheNextOpenCompletes)
{
    std::mt19937 random(7);
    for (const long stopAt : {1L, 2L, 3L, 4L}) {
        SCOPED_TRACE(stopAt);
        testsupport::TemporaryDirectory dir;
        const ChildOutput output = runChild(dir.path(), QStringLiteral("first"), stopAt, random);
        EXPECT_TRUE(output.killed);
        // This run opens what the kill left. The queries below then expect the finished schema:
        // version 1, WAL mode, 20 schema entries and exactly one device row, so a second open must
        // not add another.
        const ProcessResult reopened = runProgram(QStringLiteral(QUILLMOTE_STORAGE_DRIVER), {QStringLiteral("favorites")},
                                                  {}, environmentFor(dir.path()));
        ASSERT_EQ(reopened.exitCode, 0) << reopened.errors.constData();
        const QString database = dir.path() + QStringLiteral("/Quillmote/PersonalState/library.sqlite");
        EXPECT_EQ(sqlite(database, QStringLiteral("PRAGMA integrity_check; PRAGMA user_version; PRAGMA journal_mode;"
                                                  "SELECT count(*) FROM sqlite_schema;"
                                                  "SELECT count(*) FROM settings WHERE key='device';")),
                  QStringLiteral("ok\n1\nwal\n20\n1"));
        verify(dir.path(), output.keys, output.batches);
    }
}

} // namespace
