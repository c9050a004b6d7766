// Frames dragged out of the grid into another program on a real X server,
// with real pointer input from xdotool: the drop target (a separate X client)
// records what it receives. One JPEG frame arrives as its file and its own
// bytes; three selected tiles arrive as their three files, the pressed one
// first and the others in display order; a selection with a file gone starts
// no drag and shows the notice naming that file.
#include "app/grid/ui/tests/GridThumbnailsShown.h"
#include "app/grid/GridGeometry.h"
#include "app/grid/ui/NativeGridView.h"
#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/library/LibrarySession.h"
#include "app/viewer/ui/FrameFileDragSource.h"
#include "app/viewer/ui/tests/inspector/FrameDropTargetDriver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using IdSet = QSet<QString>;

using namespace droptarget;

// Shows a grid of eight frames from two sources, f0 to f3 and f4 to f7, and drives it through the
// X server. Input arrives as ordinary window system events, so the tests wait for its effects
// instead of reading state straight after a click.
class GridDragOutUnderX : public testing::Test
{
protected:
    static void SetUpTestSuite() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so on another platform the
        // test fails here and no pointer input is sent to a grid.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb";
        ASSERT_TRUE(folder.isValid());
        library::FrameList frames;
        for (int i = 0; i < 8; ++i) {
            QImage picture(480, 270, QImage::Format_RGB32);
            // The hues run from 0 to 329 in steps of 47, so no two pictures have the same colour.
            picture.fill(QColor::fromHsv((i * 47) % 360, 180, 200));
            // The first frame is a JPEG.
            const QString path =
                folder.filePath(QStringLiteral("frame %1.%2").arg(i).arg(i == 0 ? QLatin1String("jpg") : QLatin1String("png")));
            // The image format follows from the file's suffix.
            ASSERT_TRUE(picture.save(path));
            model::FrameItem frame;
            frame.id = QStringLiteral("f%1").arg(i);
            frame.folderID = QStringLiteral("interior");
            frame.sourceID = QStringLiteral("s%1").arg(i / 4);
            frame.title = QStringLiteral("Trip %1").arg(i / 4);
            frame.url = model::Url::fromLocalFile(path);
            frame.pixelWidth = 480;
            frame.pixelHeight = 270;
            // The dates are one second apart, so no two frames tie when ordered by them.
            frame.added = model::Date::fromUnixSeconds(1e9 + i);
            frames.push_back(frame);
        }
        library::LibrarySession::Options options;
        options.sampleFrames = library::FrameList{};
        session = std::make_unique<library::LibrarySession>(options);
        session->setFrames(frames);
        grid::ui::GridServices services;
        // Set before the grid is built, because the view receives the drag pointer in its
        // constructor. The services left null fall back to the shared ones.
        services.drag = &drag;
        grid = std::make_unique<grid::ui::NativeLibraryGrid>(*session, nullptr, services);
        drag.source = grid->view().viewport();
        // The drag source outlives the grid, which TearDown destroys first, so the callback holds
        // a guarded pointer and does nothing once the view is gone.
        drag.ended = [view = QPointer<grid::ui::NativeGridView>(&grid->view())] {
            if (view)
                view->controller().pointer().dragEnded();
        };
        grid->resize(760, 560);
        grid->move(0, 0);
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(grid->winId())});
        // The tests aim at laid-out tiles and start drags from them, so they begin only when the
        // session holds all the frames and their thumbnails are shown. The 120 seconds are a
        // limit, not a delay.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return session->snapshot().collection().size() == frames.size()
                    && gridtest::thumbnailsShown(grid->view(), *session);
            },
            120'000));
    }

    void TearDown() override
    {
        // The button state belongs to the X server and would outlast a test that stopped in the
        // middle of a drag, so it is released first. The grid then goes before the wait for pool
        // threads, and the last call delivers what they posted.
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        grid.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // The centre of a frame's tile in the X server's pixels.
    QPoint centre(const QString &id) const
    {
        const grid::ui::NativeGridView &view = grid->view();
        // The frame must be in the current layout, since the optional is dereferenced unchecked.
        const QRectF rect = *view.coordinator().layouts().current()->rect(id);
        // Layout rectangles are in document coordinates, so the scrolled distance is taken off: a
        // centre at y 400 with the view scrolled to 150 lies at 250 in the viewport.
        return view.viewport()->mapToGlobal(rect.center() - QPointF(0, view.unobscuredViewport().top())).toPoint();
    }

    // Everything goes into one xdotool call, so the modifier is held down around the click and
    // released after it. The synchronous move makes sure the pointer has arrived before the button
    // goes down.
    void click(const QString &id, const QString &modifier = {})
    {
        const QPoint at = centre(id);
        QStringList arguments{QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                              QString::number(at.y())};
        if (!modifier.isEmpty())
            arguments << QStringLiteral("keydown") << modifier;
        arguments << QStringLiteral("click") << QStringLiteral("1");
        if (!modifier.isEmpty())
            arguments << QStringLiteral("keyup") << modifier;
        xdotool(arguments);
    }

    // Drags the tile `id` onto a fresh drop target with a real pointer; the
    // target's report, or an empty object when nothing was dropped.
    QJsonObject dragTile(const QString &id, const QString &report)
    {
        // The point is to the right of the grid, which is 760 wide and placed at the screen's left
        // edge.
        return dragOntoDropTarget(centre(id), report, QPoint(900, 100));
    }

    // Members are destroyed in reverse order, so the folders and the drag source outlast the
    // session and the grid that use them.
    QTemporaryDir folder;
    QTemporaryDir reports;
    viewer::ui::FrameFileDragSource drag;
    std::unique_ptr<library::LibrarySession> session;
    std::unique_ptr<grid::ui::NativeLibraryGrid> grid;
};

// Covers the single-frame case, where the drag offers image data beside the file. The source is a
// JPEG, so its bytes can be compared with the file on disk, while the PNG can only be checked as a
// picture.
TEST_F(GridDragOutUnderX, oneJpegFrameArrivesAsItsFileAndItsOwnBytes)
{
    click(QStringLiteral("f0"));
    // The click travels through the X server and the event loop, so the selection is awaited
    // before the drag starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->selected() == IdSet{QStringLiteral("f0")}; }, 10'000));
    const QString file = folder.filePath(QStringLiteral("frame 0.jpg"));
    const QString report = reports.filePath(QStringLiteral("jpeg.json"));

    // The report's path is also the stem for the received image data, read below with .jpeg and
    // .png added.
    const QJsonObject received = dragTile(QStringLiteral("f0"), report);
    const QByteArray shown = QJsonDocument(received).toJson();
    EXPECT_EQ(receivedFiles(received), QStringList{file}) << shown.constData();
    const QStringList formats = received.value(QStringLiteral("formats")).toVariant().toStringList();
    ASSERT_FALSE(formats.isEmpty()) << shown.constData();
    // The file list has to be the first format offered, ahead of the image data.
    EXPECT_EQ(formats.first(), QStringLiteral("text/uri-list"));
    for (const char *type : {"image/jpeg", "image/png"})
        EXPECT_TRUE(formats.contains(QString::fromLatin1(type))) << type << "\n" << shown.constData();
    // Starts at -1 so that a comparison which never reports an exit code does not pass as equal.
    int same = -1;
    run(QStringLiteral("cmp"), {report + QStringLiteral(".jpeg"), file}, &same);
    EXPECT_EQ(same, 0) << "image/jpeg is not the file's bytes\n" << shown.constData();
    // The PNG offered beside it is the same picture.
    const QImage png(report + QStringLiteral(".png"), "png");
    // A missing or unreadable PNG gives a null image of size 0 by 0, so this fails for that too.
    EXPECT_EQ(png.size(), QSize(480, 270)) << shown.constData();
    // The controller must also leave its pressed state after the drop, or the grid would go on
    // treating the button as held.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grid->view().controller().pointer().pressed(); }, 10'000));
}

TEST_F(GridDragOutUnderX, threeSelectedTilesArriveAsTheirFilesPressedFirstThenInDisplayOrder)
{
    // Selected out of order; the drag carries the pressed frame first, then the
    // others in the order the grid shows them.
    click(QStringLiteral("f6"));
    // With ctrl held, a click adds to the selection instead of replacing it.
    click(QStringLiteral("f1"), QStringLiteral("ctrl"));
    click(QStringLiteral("f3"), QStringLiteral("ctrl"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session->selected() == IdSet{QStringLiteral("f1"), QStringLiteral("f3"), QStringLiteral("f6")}; },
        10'000));
    // The pressed frame is put first by hand. The rest come from the session's navigation order,
    // so the expectation follows the displayed order and not the order of the clicks.
    QStringList expected{folder.filePath(QStringLiteral("frame 3.png"))};
    for (const model::FrameItem &frame : session->snapshot().navigation())
        if (session->selected().contains(frame.id) && frame.id != QStringLiteral("f3"))
            expected.append(frame.url.toQUrl().toLocalFile());
    // Guards the expectation itself: a selected frame missing from the navigation list would
    // otherwise shorten it unnoticed.
    ASSERT_EQ(expected.size(), 3);

    const QJsonObject received = dragTile(QStringLiteral("f3"), reports.filePath(QStringLiteral("three.json")));
    const QByteArray shown = QJsonDocument(received).toJson();
    EXPECT_EQ(receivedFiles(received), expected) << shown.constData();
    const QStringList formats = received.value(QStringLiteral("formats")).toVariant().toStringList();
    ASSERT_FALSE(formats.isEmpty()) << shown.constData();
    EXPECT_EQ(formats.first(), QStringLiteral("text/uri-list"));
    EXPECT_FALSE(formats.contains(QStringLiteral("image/png"))) << "image data only for a single frame";
    EXPECT_EQ(session->selected(), (IdSet{QStringLiteral("f1"), QStringLiteral("f3"), QStringLiteral("f6")}))
        << "dragging leaves the selection";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grid->view().controller().pointer().pressed(); }, 10'000));
}

// The pressed frame's own file is still there and only the other selected one is gone, so this
// shows that one missing file refuses the whole drag and not just its own part.
TEST_F(GridDragOutUnderX, aSelectionWithAGoneFileStartsNoDragAndNamesTheFile)
{
    click(QStringLiteral("f0"));
    click(QStringLiteral("f2"), QStringLiteral("ctrl"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session->selected() == IdSet{QStringLiteral("f0"), QStringLiteral("f2")}; }, 10'000));
    // Removed only after the thumbnails are shown and both tiles are selected, so the drag is what
    // meets the missing file.
    ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral("frame 2.png"))));

    const QString report = reports.filePath(QStringLiteral("refused.json"));
    const QJsonObject received = dragTile(QStringLiteral("f0"), report);
    EXPECT_TRUE(received.isEmpty()) << QJsonDocument(received).toJson().constData();
    // An empty object could also come from an empty report, so the absence of the report file is
    // checked separately.
    EXPECT_FALSE(QFile::exists(report)) << "nothing was dropped";
    // The notice gives the bare file name without its folder, and does not list f0, whose file is
    // readable.
    EXPECT_EQ(session->notice(),
              QStringLiteral("Could not drag these images because their files are unavailable or unreadable: frame 2.png"));
    // No drop happens here, yet the press must still end, and the refusal must leave both frames
    // selected.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grid->view().controller().pointer().pressed(); }, 10'000));
    EXPECT_EQ(session->selected(), (IdSet{QStringLiteral("f0"), QStringLiteral("f2")}));
}

} // namespace
