// Frames dragged out of the grid into another program on a real X server,
// with real pointer input from xdotool: the drop target (a separate X client)
// records what it receives. Three selected tiles arrive as their three files,
// the pressed one first and the others in display order; a selection with a file gone starts no drag and shows the
// notice naming that file.
#include "app/grid/ui/tests/GridThumbnailsShown.h"
#include "app/grid/GridGeometry.h"
#include "app/grid/ui/NativeGridView.h"
#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/library/LibrarySession.h"
#include "app/viewer/ui/FrameFileDragSource.h"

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

QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30'000))
        << program.toStdString();
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

void xdotool(const QStringList &arguments)
{
    int status = -1;
    run(QStringLiteral("xdotool"), arguments, &status);
    EXPECT_EQ(status, 0) << arguments.join(QLatin1Char(' ')).toStdString();
}

class GridDragOutUnderX : public testing::Test
{
protected:
    static void SetUpTestSuite() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb";
        ASSERT_TRUE(folder.isValid());
        library::FrameList frames;
        for (int i = 0; i < 8; ++i) {
            QImage picture(480, 270, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv((i * 47) % 360, 180, 200));
            const QString path = folder.filePath(QStringLiteral("frame %1.png").arg(i));
            ASSERT_TRUE(picture.save(path));
            model::FrameItem frame;
            frame.id = QStringLiteral("f%1").arg(i);
            frame.folderID = QStringLiteral("interior");
            frame.sourceID = QStringLiteral("s%1").arg(i / 4);
            frame.title = QStringLiteral("Trip %1").arg(i / 4);
            frame.url = model::Url::fromLocalFile(path);
            frame.pixelWidth = 480;
            frame.pixelHeight = 270;
            frame.added = model::Date::fromUnixSeconds(1e9 + i);
            frames.push_back(frame);
        }
        library::LibrarySession::Options options;
        options.sampleFrames = library::FrameList{};
        session = std::make_unique<library::LibrarySession>(options);
        session->setFrames(frames);
        grid::ui::GridServices services;
        services.drag = &drag;
        grid = std::make_unique<grid::ui::NativeLibraryGrid>(*session, nullptr, services);
        drag.source = grid->view().viewport();
        drag.ended = [view = QPointer<grid::ui::NativeGridView>(&grid->view())] {
            if (view)
                view->controller().pointer().dragEnded();
        };
        grid->resize(760, 560);
        grid->move(0, 0);
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(grid->winId())});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return session->snapshot().collection().size() == frames.size()
                    && gridtest::thumbnailsShown(grid->view(), *session);
            },
            120'000));
    }

    void TearDown() override
    {
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        grid.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // The centre of a frame's tile in the X server's pixels.
    QPoint centre(const QString &id) const
    {
        const grid::ui::NativeGridView &view = grid->view();
        const QRectF rect = *view.coordinator().layouts().current()->rect(id);
        return view.viewport()->mapToGlobal(rect.center() - QPointF(0, view.unobscuredViewport().top())).toPoint();
    }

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
    QJsonObject dragOntoDropTarget(const QString &id, const QString &report)
    {
        QProcess target;
        target.start(QStringLiteral(QUILLMOTE_DROP_TARGET), {report, QStringLiteral("900"), QStringLiteral("100")});
        EXPECT_TRUE(target.waitForStarted());
        QString window;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                window = QString::fromUtf8(
                    run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                    QStringLiteral("Frame drop target")})
                        .trimmed());
                return !window.isEmpty();
            },
            20'000));
        QTest::qWait(300);
        const QString geometry =
            QString::fromUtf8(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window}));
        const QRegularExpressionMatch position = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+)")).match(geometry);
        EXPECT_TRUE(position.hasMatch()) << geometry.toStdString();
        const QPoint drop(position.captured(1).toInt() + 150, position.captured(2).toInt() + 150);

        // One xdotool run for the whole gesture, in small steps as a hand would.
        const QPoint from = centre(id);
        QStringList gesture{QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(from.x()),
                            QString::number(from.y()), QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int step = 1; step <= 12; ++step) {
            const QPoint at = from + (drop - from) * step / 12;
            gesture << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
                    << QString::number(at.x()) << QString::number(at.y());
        }
        gesture << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mouseup") << QStringLiteral("1");
        QProcess hand;
        hand.start(QStringLiteral("xdotool"), gesture);
        EXPECT_TRUE(hand.waitForStarted());
        EXPECT_TRUE(QTest::qWaitFor([&] { return hand.state() == QProcess::NotRunning; }, 30'000));
        // A drop reaches the target at the release; give it a moment, then stop it.
        if (!QTest::qWaitFor([&] { return target.state() == QProcess::NotRunning; }, 5'000)) {
            target.kill();
            target.waitForFinished();
            return {};
        }
        QFile file(report);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QTemporaryDir folder;
    QTemporaryDir reports;
    viewer::ui::FrameFileDragSource drag;
    std::unique_ptr<library::LibrarySession> session;
    std::unique_ptr<grid::ui::NativeLibraryGrid> grid;
};

TEST_F(GridDragOutUnderX, threeSelectedTilesArriveAsTheirFilesPressedFirstThenInDisplayOrder)
{
    // Selected out of order; the drag carries the pressed frame first, then the
    // others in the order the grid shows them.
    click(QStringLiteral("f6"));
    click(QStringLiteral("f1"), QStringLiteral("ctrl"));
    click(QStringLiteral("f3"), QStringLiteral("ctrl"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session->selected() == IdSet{QStringLiteral("f1"), QStringLiteral("f3"), QStringLiteral("f6")}; },
        10'000));
    QStringList expected{folder.filePath(QStringLiteral("frame 3.png"))};
    for (const model::FrameItem &frame : session->snapshot().navigation())
        if (session->selected().contains(frame.id) && frame.id != QStringLiteral("f3"))
            expected.append(frame.url.toQUrl().toLocalFile());
    ASSERT_EQ(expected.size(), 3);

    const QJsonObject received = dragOntoDropTarget(QStringLiteral("f3"), reports.filePath(QStringLiteral("three.json")));
    const QByteArray shown = QJsonDocument(received).toJson();
    QStringList files;
    for (const QJsonValue url : received.value(QStringLiteral("urls")).toArray())
        files.append(QUrl(url.toString()).toLocalFile());
    EXPECT_EQ(files, expected) << shown.constData();
    const QStringList formats = received.value(QStringLiteral("formats")).toVariant().toStringList();
    ASSERT_FALSE(formats.isEmpty()) << shown.constData();
    EXPECT_EQ(formats.first(), QStringLiteral("text/uri-list"));
    EXPECT_FALSE(formats.contains(QStringLiteral("image/png"))) << "image data only for a single frame";
    EXPECT_EQ(session->selected(), (IdSet{QStringLiteral("f1"), QStringLiteral("f3"), QStringLiteral("f6")}))
        << "dragging leaves the selection";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grid->view().controller().pointer().pressed(); }, 10'000));
}

TEST_F(GridDragOutUnderX, aSelectionWithAGoneFileStartsNoDragAndNamesTheFile)
{
    click(QStringLiteral("f0"));
    click(QStringLiteral("f2"), QStringLiteral("ctrl"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session->selected() == IdSet{QStringLiteral("f0"), QStringLiteral("f2")}; }, 10'000));
    ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral("frame 2.png"))));

    const QString report = reports.filePath(QStringLiteral("refused.json"));
    const QJsonObject received = dragOntoDropTarget(QStringLiteral("f0"), report);
    EXPECT_TRUE(received.isEmpty()) << QJsonDocument(received).toJson().constData();
    EXPECT_FALSE(QFile::exists(report)) << "nothing was dropped";
    EXPECT_EQ(session->notice(),
              QStringLiteral("Could not drag these images because their files are unavailable or unreadable: frame 2.png"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grid->view().controller().pointer().pressed(); }, 10'000));
    EXPECT_EQ(session->selected(), (IdSet{QStringLiteral("f0"), QStringLiteral("f2")}));
}

} // namespace
