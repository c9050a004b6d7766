// The grid's scroll position across a real relaunch: grid-relaunch.sh runs
// this program twice over the same XDG folders, the user's library being an
// Unsorted folder of real PNG files. The first run scrolls with real wheel
// events from xdotool and quits; the second shows the same rows again.
#include "app/grid/ui/tests/GridThumbnailsShown.h"
#include "app/grid/ui/NativeGridView.h"
#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/storage/FileOperations.h"
#include "app/storage/FolderConnections.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

// Blocks until the tool has exited. A tool that cannot be started fails at the wait, and one that
// reports an error fails with its own message.
void xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(process.waitForFinished(10'000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

QString artifact(const QString &name)
{
    return QStringLiteral(QUILLMOTE_TEST_ARTIFACTS "/") + name;
}

// Both phases open the library the same way and wait for its thumbnails. The first then scrolls
// and leaves its offset in the record file and a picture among the artifacts; the second compares
// itself with both. The phase "first" selects the scrolling half, any other value that is not
// empty the restoring half.
TEST(GridRelaunchUnderX, theScrollPositionSurvivesARelaunch)
{
    const QString phase = qEnvironmentVariable("QUILLMOTE_RELAUNCH_PHASE");
    const QString record = qEnvironmentVariable("QUILLMOTE_RELAUNCH_RECORD");
    if (phase.isEmpty() || record.isEmpty())
        GTEST_SKIP() << "run twice by grid-relaunch.sh";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QDir().mkpath(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // An unset or unreadable variable gives 0, which the next check turns into a failure.
    const int frames = qEnvironmentVariableIntValue("QUILLMOTE_RELAUNCH_FRAMES");
    ASSERT_GT(frames, 0);

    // As the application starts its session: the user's library, since Unsorted holds files.
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    ASSERT_TRUE(library::LibrarySession::hasStoredLibrary(defaults, storage::UnsortedInbox::defaultLocation(),
                                                          storage::FileOperations::defaultOperationsRoot()));
    library::LibrarySession::Options options;
    options.restoreSession = true;
    options.defaults = &defaults;
    // The grid is built on the session and the preferences, so they are created before it and
    // released after it.
    auto session = std::make_unique<library::LibrarySession>(std::move(options));
    auto preferences = std::make_unique<preferences::Preferences>(defaults);
    auto grid = std::make_unique<grid::ui::NativeLibraryGrid>(*session, preferences.get());
    grid->resize(900, 640);
    grid->move(0, 0);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    grid::ui::NativeGridView &view = grid->view();
    const auto allShown = [&] {
        // There is no geometry before the first layout. After that the number of rects must reach
        // the expected frames, so a partly indexed library does not pass.
        const std::optional<grid::GridGeometry> &geometry = view.coordinator().layouts().current();
        return geometry && geometry->rectCount() == frames && gridtest::thumbnailsShown(view, *session);
    };
    ASSERT_TRUE(QTest::qWaitFor(allShown, 120'000)) << "the library's frames are indexed and shown";

    const auto shot = [&](const QString &name) {
        view.viewport()->repaint();
        QTest::qWait(100);
        const QImage whole = grid->screen()->grabWindow(grid->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        whole.save(artifact(name));
        const QPoint origin = view.viewport()->mapTo(grid.get(), QPoint(0, 0));
        return whole.copy(QRect(origin, view.viewport()->size()));
    };

    if (phase == QStringLiteral("first")) {
        EXPECT_EQ(view.unobscuredViewport().top(), 0) << "a first launch starts at the top";
        const QPoint centre = view.viewport()->mapToGlobal(view.viewport()->rect().center());
        // Button 5 is the wheel turned down under X. The pointer is first moved over the viewport,
        // and --sync waits until it is there, so the six clicks reach the grid.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
                 QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                 QStringLiteral("6"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("5")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.unobscuredViewport().top() > 300; }, 10'000));
        // The position settles, is written to the session and saved.
        double top = -1;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const double now = view.unobscuredViewport().top();
                // Needs two polls in a row with the same offset, and the session holding it too.
                // Readings of 410, 455, 455 succeed at the third; the starting value of -1 keeps
                // the first poll from matching.
                return std::exchange(top, now) == now && session->scrollOffset() == now;
            },
            10'000));
        // The check above shows the offset held by the session in memory; this leaves time for it
        // to be saved before the program ends.
        QTest::qWait(1500);
        shot(QStringLiteral("relaunch-before.png"));
        QFile out(record);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Seventeen significant digits bring a double back exactly, which the comparisons with ==
        // in the second run depend on.
        out.write(QByteArray::number(top, 'g', 17));
    } else {
        QFile in(record);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << "the first run recorded its position";
        const double expected = in.readAll().toDouble();
        // Text that is not a number reads as 0, so this also stops an empty or broken record.
        ASSERT_GT(expected, 300);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.unobscuredViewport().top() == expected; }, 10'000))
            << "restored to " << view.unobscuredViewport().top() << ", saved " << expected;
        // The library finishes loading and indexing without moving it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !session->restoringConnections() && session->indexingFolders().isEmpty(); }, 60'000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return gridtest::thumbnailsShown(view, *session); }, 60'000));
        // Checked again after loading, because frames indexed late could shift the rows after a
        // correct restore.
        EXPECT_EQ(view.unobscuredViewport().top(), expected);
        const QImage after = shot(QStringLiteral("relaunch-after.png"));
        QImage before(artifact(QStringLiteral("relaunch-before.png")));
        ASSERT_FALSE(before.isNull());
        before = before.convertToFormat(QImage::Format_RGB32);
        const QPoint origin = view.viewport()->mapTo(grid.get(), QPoint(0, 0));
        // The saved picture shows the whole window, so it gets the same crop as the new one. This
        // relies on both runs using the same window size.
        before = before.copy(QRect(origin, view.viewport()->size()));
        ASSERT_EQ(before.size(), after.size());
        // Counts unequal pixels on a grid of every fourth column and row, about one in sixteen.
        // The equal sizes checked above keep both reads inside their images.
        int differing = 0;
        for (int y = 0; y < after.height(); y += 4)
            for (int x = 0; x < after.width(); x += 4)
                differing += before.pixel(x, y) != after.pixel(x, y);
        EXPECT_EQ(differing, 0) << "the relaunched grid shows the rows it showed when it quit";
    }
    // The grid goes before the preferences and session it uses, and jobs still in the pool are
    // finished while the application object exists.
    grid.reset();
    preferences.reset();
    session.reset();
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace

// Unlike the other tests this program keeps the XDG folders it is given: both
// launches must find the same library, settings and caches.
int main(int argc, char **argv)
{
    // Qt takes its own options out of the arguments first, then GoogleTest reads the rest. The
    // application object must exist before the test creates widgets.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
