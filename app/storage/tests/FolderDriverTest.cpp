// quillmote-storage index and watch, run as separate processes; strace is
// the independent witness that a warm rescan opens no image file.
#include "app/storage/LocalCache.h"
#include "app/storage/tests/FolderTestSupport.h"
#include "app/storage/tests/StorageTestSupport.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

using namespace foldertest;
using testsupport::TemporaryDirectory;

// QStringLiteral needs a string literal, so the build has to define the macro with its quotes
// included.
const QString storageDriver = QStringLiteral(QUILLMOTE_STORAGE_DRIVER);

class FolderDriverTest : public testing::Test
{
protected:
    TemporaryDirectory temp;
    QString root = temp.filePath(QStringLiteral("Library"));

    void SetUp() override
    {
        // The files go round-robin into d0, d1 and d2, for example f4.png into d1. With photo.jpg
        // they make the 151 frames expected below, enough to overflow a first batch of 128.
        for (int i = 0; i < 150; ++i)
            writePNG(root + QStringLiteral("/d%1/f%2.png").arg(i % 3).arg(i), 4, 3, i);
        writeFile(root + QStringLiteral("/photo.jpg"), jpegBytes(5, 4));
    }

    // Runs the driver directly, or under the command in prefix: the first word of the joined list
    // becomes the program and the others its arguments, so with a prefix the driver's path is
    // itself an argument.
    foldertest::Run index(const QStringList &prefix = {})
    {
        QStringList arguments = prefix;
        arguments << storageDriver << QStringLiteral("index") << root << QStringLiteral("--folder-id") << QStringLiteral("F1");
        const QString program = arguments.takeFirst();
        return run(program, arguments);
    }
};

TEST_F(FolderDriverTest, IndexPrintsALinePerBatchAndTheTotals)
{
    // Has the extension of an image but not the content, so it raises skipped to 1 and leaves
    // frames at 151.
    writeFile(root + QStringLiteral("/damaged.png"), "no png");
    const foldertest::Run result = index();
    ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
    const QStringList lines = QString::fromUtf8(result.output).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << "at least the 128-frame first batch and the end";
    // Stops before the last line, which holds the totals and has a different format.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^batch frames=\\d+ skipped=\\d+$")).match(lines[i]).hasMatch())
            << lines[i].toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("finished frames=151 skipped=1 incomplete=0"));

    const foldertest::Run missing = run(storageDriver, {QStringLiteral("index"), temp.filePath(QStringLiteral("missing")),
                                     QStringLiteral("--folder-id"), QStringLiteral("F1")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.errors.contains("This folder is unavailable."));
}

TEST_F(FolderDriverTest, AWarmRescanInANewProcessOpensNoImageAndKeepsTheIndexFile)
{
    // The trace shows paths as the driver passes them, so the pattern needs the root with its
    // symlinks resolved. With the wrong root nothing would match and the warm count of 0 would
    // prove nothing; the cold count guards against that.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    // Matches a call such as openat(AT_FDCWD, "<root>/d1/f4.png": the first part skips to the
    // opening quote, and the extension must stand right before the closing one, so opening the
    // directory d1 doesn't count.
    const QRegularExpression imageOpen(QStringLiteral("open[a-z0-9]*\\([^\"]*\"")
                                       + QRegularExpression::escape(canonicalRoot)
                                       + QStringLiteral("/[^\"]*\\.(png|jpg)\""));
    // The image files the driver opens, as strace sees them.
    const auto tracedOpens = [&](const QString &name) {
        const QString trace = temp.filePath(name);
        // LeakSanitizer cannot run under ptrace.
        const foldertest::Run traced =
            index({QStringLiteral("env"), QStringLiteral("ASAN_OPTIONS=detect_leaks=0"), QStringLiteral("strace"),
                   QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                   QStringLiteral("trace=open,openat,openat2"), QStringLiteral("-o"), trace});
        EXPECT_EQ(traced.exitCode, 0) << traced.errors.toStdString();
        EXPECT_TRUE(traced.output.endsWith("finished frames=151 skipped=0 incomplete=0\n"));
        const QString log = QString::fromUtf8(readAll(trace));
        // An empty log would also give zero image opens, so the trace must show some openat call
        // before its count means anything.
        EXPECT_GT(log.count(QStringLiteral("openat(")), 0) << "strace saw the process";
        qsizetype opens = 0;
        for (auto it = imageOpen.globalMatch(log); it.hasNext(); it.next())
            ++opens;
        return opens;
    };
    // A lower bound, since a file may be opened more than once: 150 PNG files and one JPEG.
    EXPECT_GE(tracedOpens(QStringLiteral("cold.log")), 151) << "the cold scan reads every image";
    // Computed in this process, so it names the driver's file only while both resolve the same
    // cache root and the id matches the one index() passes.
    const QString indexFile = storage::LocalCache::indexURL(storage::LocalCache::cacheRoot(), QStringLiteral("F1"));
    // Taken between the two runs, so the comparison at the end covers the warm scan alone.
    const storagetest::FileState before = storagetest::fileState(indexFile);
    ASSERT_TRUE(before.exists);
    // Folders are opened to list them; no file inside them is.
    EXPECT_EQ(tracedOpens(QStringLiteral("warm.log")), 0);
    EXPECT_EQ(storagetest::fileState(indexFile), before);
}

TEST_F(FolderDriverTest, WatchPrintsALinePerCoalescedChange)
{
    QProcess watcher;
    watcher.start(storageDriver, {QStringLiteral("watch"), root});
    ASSERT_TRUE(watcher.waitForStarted());
    QByteArray output;
    // The file must not be written until the driver reports that it is watching, or the change
    // could go unseen. Output may arrive in pieces, so it is accumulated; a timeout or an early
    // exit ends the loop and the assertion below fails.
    while (!output.contains("watching ") && watcher.waitForReadyRead(30'000))
        output += watcher.readAllStandardOutput();
    ASSERT_TRUE(output.contains("watching "));
    writePNG(root + QStringLiteral("/d1/new.png"));
    // Drops the start message, so the exact comparison below sees only what the new file caused.
    output.clear();
    while (!output.contains("changed\n") && watcher.waitForReadyRead(30'000))
        output += watcher.readAllStandardOutput();
    // Creating and writing one file can raise several file system events; a second line arriving
    // in the same read would fail this.
    EXPECT_EQ(output, "changed\n");
    // On Unix this sends SIGTERM, whose default action would count as a crash exit, so the checks
    // below require the driver to handle the signal and return 0.
    watcher.terminate();
    ASSERT_TRUE(watcher.waitForFinished(30'000));
    EXPECT_EQ(watcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watcher.exitCode(), 0);
}

} // namespace
