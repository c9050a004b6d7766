// The folder watcher on real folders, with inotifywait as an independent view.
#include "app/storage/FileOperations.h"
#include "app/storage/FolderWatcher.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/SelfChangeLedger.h"
#include "app/storage/tests/FolderTestSupport.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

using storage::FolderWatcher;
using testsupport::TemporaryDirectory;

// Waits with the event loop running. A plain sleep would block the main thread, and the callbacks
// would have no chance to arrive.
void spin(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

class FolderWatcherTest : public testing::Test
{
protected:
    TemporaryDirectory temp;
    QString root = temp.filePath(QStringLiteral("Watched"));
    int callbacks = 0;
    // Declared last so that it is destroyed first, while the counter its callback writes to still
    // exists.
    std::shared_ptr<FolderWatcher> watcher;

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub")));
        watcher = FolderWatcher::create(root, [this] { ++callbacks; });
        ASSERT_TRUE(watcher);
        // Watches are added by a walk that may still be running when create() returns. A file
        // touched before its folder is watched would go unseen, so tests start after the walk.
        watcher->waitForWatches();
    }

    // Runs the event loop until no callback has come for a second, at most a minute.
    void settle()
    {
        // -1 differs from any count, so the loop runs at least once. With no callbacks it spins
        // for one second, finds 0 equal to 0 and stops.
        int seen = -1;
        for (int i = 0; i < 60 && seen != callbacks; ++i) {
            seen = callbacks;
            spin(1000);
        }
    }

    // Runs the event loop until the first callback, at most 30 s.
    bool waitForCallback()
    {
        // Tests the total count, so it returns at once if a callback has come before. Set
        // callbacks to 0 first when waiting for a new one.
        for (int i = 0; i < 300 && callbacks == 0; ++i)
            spin(100);
        return callbacks > 0;
    }
};

// Writes one byte and closes the file, which raises the close_write event that inotifywait is told
// to report. It makes no folders, so the parent must exist.
void touch(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
}

TEST_F(FolderWatcherTest, ABurstOfFilesIsOneToThreeCallbacks)
{
    QProcess inotifywait;
    inotifywait.start(QStringLiteral("inotifywait"), {QStringLiteral("-m"), QStringLiteral("-r"),
                                                      QStringLiteral("-e"), QStringLiteral("close_write"),
                                                      QStringLiteral("--format"), QStringLiteral("%w%f"), root});
    ASSERT_TRUE(inotifywait.waitForStarted());
    // waitForReadyRead() looks at the current read channel, and inotifywait reports its readiness
    // on standard error.
    inotifywait.setReadChannel(QProcess::StandardError);
    QByteArray setup;
    while (!setup.contains("Watches established") && inotifywait.waitForReadyRead(30'000))
        setup += inotifywait.readAllStandardError();
    // Files made before this point could be missing from inotifywait's count, so the burst must
    // not start earlier.
    ASSERT_TRUE(setup.contains("Watches established"));

    for (int i = 0; i < 1000; ++i)
        touch(root + QStringLiteral("/sub/f%1.png").arg(i));
    settle();
    EXPECT_GE(callbacks, 1);
    // A thousand files may cause three callbacks at most, so changes have to be gathered rather
    // than passed on one by one.
    EXPECT_LE(callbacks, 3);

    inotifywait.terminate();
    // After the exit the whole output is there, one line for each file, and can be counted.
    inotifywait.waitForFinished();
    EXPECT_EQ(inotifywait.readAllStandardOutput().count('\n'), 1000) << "the independent view saw every file";
}

TEST_F(FolderWatcherTest, FoldersThatAppearLaterAreWatchedToo)
{
    // Both folders are made in one go, so the inner one may exist before the outer one is watched.
    // It then has to be found by walking the new folder.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/new/deeper")));
    ASSERT_TRUE(waitForCallback());
    // The callback alone doesn't mean that the new folders are watched yet. Waiting, settling and
    // then clearing the count leave the touch below as the one cause of a new callback.
    watcher->waitForWatches();
    settle();
    callbacks = 0;
    touch(root + QStringLiteral("/new/deeper/frame.png"));
    EXPECT_TRUE(waitForCallback());
}

TEST_F(FolderWatcherTest, AnOverflowCountsAsAChangeAndWatchesAgain)
{
    // Holds one event with no name behind it, laid out as a read from inotify would deliver it.
    // Such a buffer must have the alignment of inotify_event.
    alignas(inotify_event) char bytes[sizeof(inotify_event)] = {};
    inotify_event overflow{};
    // The kernel marks an overflow with -1, as it belongs to no single watch.
    overflow.wd = -1;
    overflow.mask = IN_Q_OVERFLOW;
    std::memcpy(bytes, &overflow, sizeof overflow);
    const int before = watcher->watchCount();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/unseen")));
    // The real event of the new folder is dropped, as in a lost queue.
    spin(50);
    watcher->processEvents(QByteArrayView(bytes, sizeof bytes));
    EXPECT_TRUE(waitForCallback());
    watcher->waitForWatches();
    // One more than before: the walk after the overflow has found the folder "unseen".
    EXPECT_EQ(watcher->watchCount(), before + 1);
}

TEST_F(FolderWatcherTest, RenamingOrRemovingTheFolderItselfFires)
{
    ASSERT_TRUE(QDir().rename(root, temp.filePath(QStringLiteral("Moved"))));
    EXPECT_TRUE(waitForCallback());
    watcher->stop();

    const QString other = temp.filePath(QStringLiteral("Other"));
    ASSERT_TRUE(QDir().mkpath(other));
    // Has its own counter, so callbacks left over from the first watcher can't satisfy the check.
    // It is declared before the second watcher and so outlives it.
    int fired = 0;
    auto second = FolderWatcher::create(other, [&fired] { ++fired; });
    ASSERT_TRUE(second);
    ASSERT_TRUE(QDir(other).removeRecursively());
    for (int i = 0; i < 300 && fired == 0; ++i)
        spin(100);
    EXPECT_GE(fired, 1);
}

TEST_F(FolderWatcherTest, OwnSavesStagingAndNotedPathsFireNothing)
{
    storage::PersonalStateStore store(std::nullopt, false, false);
    storage::FileOperations ops(temp.filePath(QStringLiteral("ops")), store);
    // Saves a frame into the watched folder through FileOperations, so the watcher meets the
    // program's own change.
    testsupport::waitFor(ops.capture(foldertest::pngBytes(8, 6), foldertest::provenance(
                                         QStringLiteral("3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6b")),
                                     root, QStringLiteral("F1"), std::nullopt, model::CaptureImageFormat::png,
                                     model::CaptureJPGQuality::high));
    // The path is noted before the file is touched; the other way round, the event could be
    // handled before the ledger knows of it.
    storage::SelfChangeLedger::note(root + QStringLiteral("/sub/noted.png"));
    touch(root + QStringLiteral("/sub/noted.png"));
    touch(root + QStringLiteral("/.quillmote-staging/x.stage"));
    settle();
    // Silence alone could also come from a dead watcher, so the touch that follows shows it still
    // reports other changes.
    EXPECT_EQ(callbacks, 0);
    // While a user's change still does.
    touch(root + QStringLiteral("/sub/user.png"));
    EXPECT_TRUE(waitForCallback());
}

TEST_F(FolderWatcherTest, StoppedWatchersAreQuietAndDieOnTheMainThread)
{
    watcher->stop();
    // A second stop() must do no harm.
    watcher->stop();
    touch(root + QStringLiteral("/after-stop.png"));
    spin(600);
    EXPECT_EQ(callbacks, 0);

    QThread *destroyedOn = nullptr;
    // Connected without a receiver object, so the lambda runs directly in the thread that destroys
    // the watcher, and currentThread() names it.
    QObject::connect(watcher.get(), &QObject::destroyed, [&destroyedOn] { destroyedOn = QThread::currentThread(); });
    // Drops the last reference on another thread. The join makes sure that has happened before the
    // checks, and the member is empty from here on.
    std::thread([moved = std::move(watcher)]() mutable { moved.reset(); }).join();
    EXPECT_EQ(destroyedOn, nullptr) << "handed to the main thread, not destroyed on the dropping one";
    // The destruction is still waiting in the main thread's event loop, which has to run for it to
    // take place.
    for (int i = 0; i < 100 && !destroyedOn; ++i)
        spin(10);
    EXPECT_EQ(destroyedOn, QCoreApplication::instance()->thread());
}

// A real overflow: an inotify instance made while the system's queue limit is
// lowered (the instance keeps its limit; the system's is restored at once).
// It changes a system-wide setting, so it runs only in CI, as root.
TEST(FolderWatcher, ARealQueueOverflowIsAChange)
{
    const QString limitPath = QStringLiteral("/proc/sys/fs/inotify/max_queued_events");
    if (qEnvironmentVariableIsEmpty("CI") || ::geteuid() != 0)
        GTEST_SKIP() << "needs CI and root";
    TemporaryDirectory temp;
    const QString root = temp.filePath(QStringLiteral("Watched"));
    ASSERT_TRUE(QDir().mkpath(root));
    const QByteArray previous = foldertest::readAll(limitPath).trimmed();
    // Without the old value there would be nothing to put back, so the test ends before it changes
    // the setting.
    ASSERT_FALSE(previous.isEmpty());
    int callbacks = 0;
    std::shared_ptr<FolderWatcher> watcher;
    {
        QFile limit(limitPath);
        ASSERT_TRUE(limit.open(QIODevice::WriteOnly));
        limit.write("16\n");
        limit.close();
        watcher = FolderWatcher::create(root, [&callbacks] { ++callbacks; });
        ASSERT_TRUE(limit.open(QIODevice::WriteOnly));
        limit.write(previous + '\n');
    }
    // Checked after the limit is restored, because a failed ASSERT leaves the test at once and
    // would keep the system at 16.
    ASSERT_TRUE(watcher);
    watcher->waitForWatches();
    // Many more events than the queue holds, before the main thread reads any.
    for (int i = 0; i < 200; ++i)
        touch(root + QStringLiteral("/f%1.png").arg(i));
    // The events pile up while the main thread is busy touching files and are handled from this
    // point on.
    for (int i = 0; i < 300 && callbacks == 0; ++i)
        spin(100);
    EXPECT_GE(callbacks, 1);
}

// create() reports failure through an empty pointer rather than an exception, both for a path that
// doesn't exist and for one that is a plain file.
TEST(FolderWatcher, NoWatcherForAMissingFolderOrAFile)
{
    TemporaryDirectory temp;
    EXPECT_FALSE(FolderWatcher::create(temp.filePath(QStringLiteral("missing")), [] {}));
    foldertest::writeFile(temp.filePath(QStringLiteral("file")), "x");
    EXPECT_FALSE(FolderWatcher::create(temp.filePath(QStringLiteral("file")), [] {}));
}

} // namespace
