// A frame title from outside under the pointer on a real X display: resting
// the pointer on the toolbar's title shows it in a tool tip, as text. Read as
// rich text, an image tag in the title would make the app read the file it
// names whole (or /dev/zero for ever).
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/window/ui/LibraryToolbar.h"
#include "app/window/ui/LibraryWindowRoot.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// This process's resident memory at its peak so far, in kB.
qint64 peakResidentKilobytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

TEST(OutsideTextUnderXvfb, restingOnAnImageTagInTheTitleReadsNothing)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    QTemporaryDir dir;
    // A large file the title names: 256 MiB of holes, read whole if the tool tip took the title for markup.
    const QString bait = dir.filePath("bait.png");
    {
        QFile file(bait);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(256) << 20));
    }
    const QString title = "<img src=\"" + bait + "\"> Harbour";

    platform::UserDefaults defaults(dir.filePath("settings.json"));
    preferences::Preferences preferences(defaults);
    library::LibrarySession::Options options;
    options.sampleFrames = library::FrameList{};
    options.defaults = &defaults;
    library::LibrarySession session(options);
    model::LibraryFolder trips;
    trips.id = "trips";
    trips.name = "Trips";
    trips.url = model::Url::fromLocalFile("/nonexistent/trips");
    session.setFolders({trips});
    model::FrameItem frame;
    frame.id = "t1";
    frame.folderID = "trips";
    frame.sourceID = "video.example";
    frame.title = title;
    frame.url = model::Url::fromLocalFile("/nonexistent/trips/t1.png");
    frame.pixelWidth = 160;
    frame.pixelHeight = 90;
    session.setFrames({frame});
    session.setDestination(model::Destination::folder("trips"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.snapshotPending(); }, 20'000));

    QMainWindow host;
    auto *root = new window::ui::LibraryWindowRoot(session, preferences, {}, &host,
                                                   [](QString) -> QCoro::Task<void> { co_return; });
    host.addToolBar(root->toolbar());
    host.setCentralWidget(root);
    host.resize(900, 600);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Tool tips show over the active window.
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    session.setPreviewID(QStringLiteral("t1"));
    QWidget *block = root->toolbar()->metadata();
    ASSERT_TRUE(QTest::qWaitFor([&] { return block->isVisible() && block->width() > 0; }));
    QTest::qWait(500);

    const qint64 before = peakResidentKilobytes();
    const QPoint target = block->mapToGlobal(QPoint(block->width() / 2, block->height() / 2));
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", QString::number(target.x()), QString::number(target.y())});
    ASSERT_TRUE(xdotool.waitForFinished(20'000));
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();

    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 10'000)) << "the pointer rests on the title";
    EXPECT_TRUE(QToolTip::text().contains("Harbour"));
    QTest::qWait(500);
    const qint64 grown = peakResidentKilobytes() - before;
    EXPECT_LT(grown, 64 * 1024) << "the peak memory grew by " << grown << " kB";
}

} // namespace
