// Frames published through quillmote-storage, read back by independent
// programs, and the system calls of a capture as strace sees them.
#include "app/storage/PortableFileIntent.h"
#include "app/storage/tests/StorageTestSupport.h"

#include "tests/support/TemporaryDirectory.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

using namespace storagetest;
using storage::PortableFileIntent;
using testsupport::TemporaryDirectory;

const QString storageDriver = QStringLiteral(QUILLMOTE_STORAGE_DRIVER);
const QString samplePNG = QStringLiteral(QUILLMOTE_SAMPLE_PNG);

// Gives each test its own capture folder and data home under one temporary directory, so journals
// found there come from that test's driver runs.
class PublishedFrames : public testing::Test
{
protected:
    // Declared first because the initialisers below build their paths from it, and members are
    // initialised in declaration order.
    TemporaryDirectory temp;
    QString folder = temp.filePath(QStringLiteral("Folder"));
    QString data = temp.filePath(QStringLiteral("data"));
    QString operations = data + QStringLiteral("/Quillmote/FileOperations-v2");

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder)); }

    // Starts from the caller's environment, so switches set for the test run reach the driver too.
    // With an empty killAt no checkpoint is added, which is how a recovery or a full capture runs
    // to its end.
    QProcessEnvironment environment(const QString &killAt = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        if (!killAt.isEmpty())
            env.insert(QStringLiteral("QUILLMOTE_FILEOPS_KILL_AT_CHECKPOINT"), killAt);
        return env;
    }

    // The title is fixed because the exiv2 check later searches the published file for the same
    // text.
    QStringList captureArguments(const QString &format) const
    {
        return {QStringLiteral("capture"), samplePNG, QStringLiteral("--folder"), folder, QStringLiteral("--folder-id"),
                QStringLiteral("F"), QStringLiteral("--format"), format, QStringLiteral("--title"),
                QStringLiteral("Reader check")};
    }
};

void requireTool(const QString &name)
{
    // The ASSERT macros return from the function they stand in, so this helper has to return void.
    // A missing tool fails the test and ends this function, not its caller.
    ASSERT_FALSE(QStandardPaths::findExecutable(name).isEmpty()) << name.toStdString() << " is not installed";
}

TEST_F(PublishedFrames, IndependentReadersAcceptThemAndTheDigestIsTheJournals)
{
    for (const QString &tool : {QStringLiteral("pngcheck"), QStringLiteral("djpeg"), QStringLiteral("exiftool"),
                                QStringLiteral("exiv2"), QStringLiteral("sha256sum")})
        requireTool(tool);
    for (const QString &format : {QStringLiteral("png"), QStringLiteral("jpg")}) {
        // Stopped right after its journal, then finished by a replay.
        const ProcessResult stopped = runProgram(storageDriver, captureArguments(format), {}, environment(QStringLiteral("journal")));
        // A zero exit would mean the capture had finished instead of stopping at the checkpoint,
        // leaving no interrupted state to replay.
        EXPECT_NE(stopped.exitCode, 0);
        const QStringList journals = QDir(operations).entryList({QStringLiteral("*.json")}, QDir::Files);
        // Exactly one also holds for the second format only if the first round's recovery removed
        // its journal.
        ASSERT_EQ(journals.size(), 1);
        QFile journalFile(operations + QLatin1Char('/') + journals[0]);
        ASSERT_TRUE(journalFile.open(QIODevice::ReadOnly));
        const PortableFileIntent journal = PortableFileIntent::decode(journalFile.readAll());
        // The environment here names no checkpoint, so the replay is not stopped where the capture
        // was.
        EXPECT_EQ(runProgram(storageDriver, {QStringLiteral("recover"), folder}, {}, environment()).exitCode, 0);
        const QString published = folder + QLatin1Char('/') + journal.relativePath;
        ASSERT_TRUE(QFile::exists(published)) << published.toStdString();

        // sha256sum prints 64 hexadecimal digits and then the file name; the cut leaves just the
        // digest to compare.
        EXPECT_EQ(runProgram(QStringLiteral("sha256sum"), {published}).output.left(64), journal.digest.toLatin1());
        if (format == QLatin1String("png")) {
            const ProcessResult check = runProgram(QStringLiteral("pngcheck"), {published});
            EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
        } else {
            const ProcessResult decoded = runProgram(QStringLiteral("djpeg"), {published});
            EXPECT_EQ(decoded.exitCode, 0) << decoded.errors.toStdString();
            // djpeg writes the decoded image to standard output, so a size floor catches a run
            // that exits with 0 but decodes next to nothing.
            EXPECT_GT(decoded.output.size(), 1000);
        }
        // With -s3 exiftool prints the bare value without a tag name, so the trimmed output can be
        // compared whole. exiv2 prints whole XMP lines, hence the substring checks further down.
        const ProcessResult exiftool = runProgram(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-XMP:CaptureID"), published});
        EXPECT_EQ(exiftool.output.trimmed(), journal.captureID->toLatin1());
        const ProcessResult exiv2 = runProgram(QStringLiteral("exiv2"), {QStringLiteral("-q"), QStringLiteral("-px"), published});
        EXPECT_TRUE(exiv2.output.contains(journal.captureID->toLatin1())) << exiv2.output.toStdString();
        EXPECT_TRUE(exiv2.output.contains("Reader check"));
        QFile::remove(published);
    }
}

// One traced system call.
struct Call
{
    QString name;
    QString path;   // the file, or the source of a rename
    QString target; // the rename's destination
    // Open flags or renameat2 flags as strace spells them; empty for the other calls.
    QString flags;
};

// openat/renameat2/rename/link/fsync/unlink lines of an strace -f log, with each
// fsync given the path its descriptor was opened on.
QList<Call> parseTrace(const QByteArray &log)
{
    // Only successful opens match, since a failed one returns -1 and the result must be digits.
    // For example, openat(AT_FDCWD, "/t/x.stage", O_WRONLY|O_CREAT|O_EXCL, 0600) = 7 yields the
    // path, the flags and descriptor 7.
    static const QRegularExpression open(QStringLiteral(R"re(openat\(AT_FDCWD, "([^"]*)", ([A-Z_|]+)(?:, 0\d+)?\) = (\d+))re"));
    static const QRegularExpression sync(QStringLiteral(R"re(fsync\((\d+)\)\s+= 0)re"));
    static const QRegularExpression rename2(QStringLiteral(R"re(renameat2\(AT_FDCWD, "([^"]*)", AT_FDCWD, "([^"]*)", ([A-Z_|0]+)\) = 0)re"));
    static const QRegularExpression rename(QStringLiteral(R"re(\brename\("([^"]*)", "([^"]*)"\) = 0)re"));
    // The word boundary keeps this from matching inside the name unlink. Both the link and the
    // linkat spelling are accepted and recorded under one name.
    static const QRegularExpression link(QStringLiteral(R"re(\blink(?:at\(AT_FDCWD, |\()"([^"]*)", (?:AT_FDCWD, )?"([^"]*)"(?:, 0)?\) = 0)re"));
    static const QRegularExpression unlink(QStringLiteral(R"re(unlink(?:at\(AT_FDCWD, |\()"([^"]*)"(?:, 0)?\) = 0)re"));
    // Descriptor numbers are reused, so a later open overwrites the earlier path and an fsync is
    // credited to the latest open of its number.
    QMap<QString, QString> descriptors;
    QList<Call> calls;
    for (const QByteArray &raw : log.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (auto m = open.match(line); m.hasMatch()) {
            descriptors.insert(m.captured(3), m.captured(1));
            calls.append({QStringLiteral("open"), m.captured(1), {}, m.captured(2)});
        } else if (auto m = sync.match(line); m.hasMatch()) {
            // A descriptor with no recorded open gives an empty path, which satisfies none of the
            // path tests below.
            calls.append({QStringLiteral("fsync"), descriptors.value(m.captured(1)), {}, {}});
        } else if (auto m = rename2.match(line); m.hasMatch()) {
            calls.append({QStringLiteral("renameat2"), m.captured(1), m.captured(2), m.captured(3)});
        } else if (auto m = rename.match(line); m.hasMatch()) {
            calls.append({QStringLiteral("rename"), m.captured(1), m.captured(2), {}});
        } else if (auto m = link.match(line); m.hasMatch()) {
            calls.append({QStringLiteral("link"), m.captured(1), m.captured(2), {}});
        } else if (auto m = unlink.match(line); m.hasMatch()) {
            calls.append({QStringLiteral("unlink"), m.captured(1), {}, {}});
        }
    }
    return calls;
}

// Returns the first match at or after from, or -1 when there is none. Starting at an earlier
// result is how the test asks for the first sync that follows a given step.
qsizetype indexOf(const QList<Call> &calls, const std::function<bool(const Call &)> &test, qsizetype from = 0)
{
    for (qsizetype i = from; i < calls.size(); ++i)
        if (test(calls[i]))
            return i;
    return -1;
}

TEST_F(PublishedFrames, StraceShowsExclusiveCreatesNoReplacingPublishAndTheSyncOrder)
{
    requireTool(QStringLiteral("strace"));
    const QString log = temp.filePath(QStringLiteral("trace.txt"));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0")); // LeakSanitizer cannot run under ptrace
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("-o"), log, QStringLiteral("-e"),
                          QStringLiteral("trace=openat,renameat2,rename,link,linkat,fsync,unlink,unlinkat"), storageDriver};
    arguments += captureArguments(QStringLiteral("png"));
    const ProcessResult traced = runProgram(QStringLiteral("strace"), arguments, {}, env);
    // Tested before the exit code, so that a system which forbids tracing skips the test instead
    // of failing it.
    if (traced.errors.contains("Operation not permitted"))
        GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_EQ(traced.exitCode, 0) << traced.errors.toStdString();
    // The trace goes to the -o file, which leaves standard output to the path the driver prints.
    const QString published = QString::fromUtf8(traced.output).trimmed();
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<Call> calls = parseTrace(file.readAll());

    // Limits the create rule to the capture folder and the journal directory; files the process
    // creates elsewhere are not held to it.
    const auto ours = [&](const QString &path) { return path.startsWith(folder) || path.startsWith(operations); };
    int creates = 0;
    for (const Call &call : calls) {
        if (call.name == QLatin1String("open") && call.flags.contains(QLatin1String("O_CREAT")) && ours(call.path)) {
            ++creates;
            // O_EXCL makes the create fail if the name exists, and O_NOFOLLOW refuses a symbolic
            // link as the last path component.
            EXPECT_TRUE(call.flags.contains(QLatin1String("O_EXCL")) && call.flags.contains(QLatin1String("O_NOFOLLOW")))
                << call.path.toStdString() << ' ' << call.flags.toStdString();
        }
        if (call.name == QLatin1String("rename")) {
            // Plain rename() silently replaces an existing target, so a publish through it could
            // overwrite a frame. The journal's own rename stays allowed because its directory lies
            // outside the folder.
            EXPECT_FALSE(call.target.startsWith(folder)) << "rename() into the folder: " << call.target.toStdString();
        }
    }
    EXPECT_GE(creates, 3); // input, stage, temporary journal

    // Builds a predicate for indexOf from a call name and an optional further condition. Both are
    // captured by value because the returned lambda outlives this call.
    const auto is = [](const char *name, std::function<bool(const Call &)> more = {}) {
        return [name, more](const Call &c) { return c.name == QLatin1String(name) && (!more || more(c)); };
    };
    const qsizetype stageSync = indexOf(calls, is("fsync", [](const Call &c) { return c.path.endsWith(QLatin1String(".stage")); }));
    const qsizetype stagingSync = indexOf(calls, is("fsync", [](const Call &c) { return c.path.endsWith(QLatin1String("/.quillmote-staging")); }), stageSync);
    const qsizetype journalSync = indexOf(calls, is("fsync", [](const Call &c) { return c.path.endsWith(QLatin1String(".json.tmp")); }));
    const qsizetype journalRename = indexOf(calls, is("rename", [](const Call &c) { return c.target.endsWith(QLatin1String(".json")); }));
    const qsizetype operationsSync = indexOf(calls, is("fsync", [&](const Call &c) { return c.path == operations; }), journalRename);
    // Where RENAME_NOREPLACE is refused, a hard link publishes and the stage's unlink follows.
    const bool linkPublish = qEnvironmentVariableIntValue("QUILLMOTE_FILEOPS_REFUSE_NOREPLACE") == 1;
    // The variable is read from the test's own environment, which the traced driver inherits, so
    // both agree on how the frame is published.
    const qsizetype publish =
        indexOf(calls, is(linkPublish ? "link" : "renameat2", [&](const Call &c) { return c.target == published; }));
    // Searching from the publish ignores any earlier sync of the folder, which could not have made
    // the new name durable.
    const qsizetype folderSync = indexOf(calls, is("fsync", [&](const Call &c) { return c.path == folder; }), publish);
    const qsizetype journalRemoval = indexOf(calls, is("unlink", [](const Call &c) { return c.path.endsWith(QLatin1String(".json")); }));
    // A missing step must fail here, because its -1 would satisfy a less-than check below when it
    // stands on the left.
    for (const qsizetype index : {stageSync, stagingSync, journalSync, journalRename, operationsSync, publish, folderSync, journalRemoval})
        ASSERT_GE(index, 0);
    if (linkPublish) {
        // parseTrace keeps only calls that returned 0, so a refused renameat2 attempt does not
        // count; this demands that none succeeded.
        EXPECT_EQ(indexOf(calls, is("renameat2")), -1);
        const qsizetype stageRemoval =
            indexOf(calls, is("unlink", [&](const Call &c) { return c.path == calls[publish].path; }), publish);
        EXPECT_TRUE(calls[publish].path.endsWith(QLatin1String(".stage")));
        // Also fails when the unlink was not found, as -1 is never greater than the publish index.
        EXPECT_GT(stageRemoval, publish);
        EXPECT_LT(stageRemoval, folderSync);
    } else {
        EXPECT_EQ(calls[publish].flags, QStringLiteral("RENAME_NOREPLACE"));
    }
    // Together with the searches that start at an earlier step, these four checks fix the whole
    // order: stage, staging directory, temporary journal, journal rename, journal directory,
    // publish, folder, journal removal. A crash after the publish but before the folder sync, for
    // instance, still finds a durable journal to replay.
    EXPECT_LT(stagingSync, journalSync);
    EXPECT_LT(journalSync, journalRename);
    EXPECT_LT(operationsSync, publish);
    EXPECT_LT(folderSync, journalRemoval);
}

} // namespace
