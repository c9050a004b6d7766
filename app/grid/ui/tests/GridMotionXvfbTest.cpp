// The grid's motion as drawn on a real X server: after a change of the
// library the tiles are sampled frame by frame on a hand-driven clock, each
// screenshot read back where the view says its tiles are drawn. Screenshots
// are kept as artifacts.
#include "app/grid/tests/GridFixtures.h"

#include "app/grid/ui/NativeGridView.h"

#include "platform/Clock.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cmath>

namespace {

using namespace std::chrono_literals;

// The colour of a frame's thumbnail, from the number in its file name.
QColor colourOf(const QString &id)
{
    // The first letter is dropped and the rest read as a number, so "f7" gives 7 * 67 = 469, hue
    // 109. The frames used here, 0 to 11 and 20 to 23, get hues at least 8 degrees apart, which
    // keeps them distinguishable within the tolerance of near(). New indices need the same check,
    // since hues repeat after 360.
    const int n = QStringView(id).mid(1).toInt();
    return QColor::fromHsv((n * 67) % 360, 200, 220);
}

// Every thumbnail is in memory already, one solid colour per frame.
class ColouredImages : public grid::GridImageSource
{
public:
    // Answering from the cache means no tile has to wait for a load, so a screenshot can be judged
    // by colour at once.
    std::optional<QImage> cachedImage(const images::ImageRequest &request) override { return imageFor(request); }
    QCoro::Task<std::optional<QImage>> image(images::ImageRequest request, std::stop_token) override
    {
        co_return imageFor(request);
    }
    static QImage imageFor(const images::ImageRequest &request)
    {
        // 64 by 36 has the same 16:9 shape as the 1920 by 1080 frames, and one flat colour stays
        // the same at whatever size it is drawn.
        QImage solid(64, 36, QImage::Format_RGB32);
        solid.fill(colourOf(QFileInfo(request.url.path()).completeBaseName()));
        return solid;
    }
};

class NoIcons : public grid::ui::HeaderIconSource
{
public:
    // Finishes at once without an image, so the headers depend on no icon from outside the test.
    QCoro::Task<std::optional<QImage>> icon(QList<QUrl>, std::stop_token) override { co_return std::nullopt; }
};

// The file name is built from the id because ColouredImages gets its colour back from the url's
// base name: frame 7 has the url /library/trips/f7.png and is painted in the colour of "f7". No
// such file needs to exist.
model::FrameItem frame(int i, const QString &source, double added)
{
    model::FrameItem item;
    item.id = QStringLiteral("f%1").arg(i);
    item.folderID = QStringLiteral("trips");
    item.sourceID = source;
    item.title = source;
    item.url = model::Url::fromLocalFile(QStringLiteral("/library/trips/") + item.id + QStringLiteral(".png"));
    item.pixelWidth = 1920;
    item.pixelHeight = 1080;
    item.added = model::Date{added};
    item.imageRevision = QStringLiteral("r1");
    item.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/") + source);
    return item;
}

// Compares channel by channel, the tolerance included: a red of 214 matches 220, 213 does not.
// Alpha is ignored.
bool near(QRgb pixel, const QColor &colour, int tolerance = 6)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
        && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Adds the change of width to the distance between the top left corners, so a tile that grows in
// place also counts as moved. A shift of 30 across and 40 down with 10 more width gives 50 + 10 =
// 60. Height is left out.
double distance(const QRectF &a, const QRectF &b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y()) + std::abs(a.width() - b.width());
}

enum class Change { destinationSwitch, deletion, insertion, paneToggle };

struct MotionCase
{
    // Used in the screenshot names and as the suffix of the test name, so it must be unique and
    // keep to letters, digits and underscores.
    const char *name;
    Change change;
};

class GridMotionUnderX : public testing::TestWithParam<MotionCase>
{
protected:
    static void SetUpTestSuite() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void SetUp() override
    {
        // The test reads pixels back from an X server, so another platform plugin would not do. A
        // fatal failure here keeps the test body from running.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb";
        QDir().mkpath(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS));
        // The clock is moved before the view is built, so the view does not see these 1000 seconds
        // pass as animation time.
        clock.advance(1000s);
        view = std::make_unique<grid::ui::NativeGridView>(clock, images, nullptr, icons);
        view->resize(800, 600);
        view->move(0, 0);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // Two sources of five frames, in two rows each.
        show(library({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    }

    void TearDown() override
    {
        // The view goes first, while the session, images and clock it was given still exist. Then
        // the pool's running jobs are waited for, and last the events they may have posted are
        // delivered, so nothing is carried into the next case.
        view.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // Five consecutive indices share a source: 0 to 4 are in s0, 5 to 9 in s1, 10 and 11 in s2. A
    // lower index has a later date. Joining frames go to s0 whatever their index and are dated
    // after all others: f20 gets 1999980, f0 gets 1000000.
    model::LibrarySnapshot library(const std::vector<int> &indices,
                                   model::Destination destination = model::Destination::allFolders(),
                                   const std::vector<int> &joining = {})
    {
        QList<model::FrameItem> frames;
        for (int i : indices)
            frames.append(frame(i, QStringLiteral("s%1").arg(i / 5), 1e6 - i));
        for (int i : joining)
            frames.append(frame(i, QStringLiteral("s0"), 2e6 - i));
        const model::LibraryIndex index(
            frames, {model::LibraryFolder{QStringLiteral("trips"), QStringLiteral("Trips"), std::nullopt, false,
                                          model::FolderStatus::ready()}});
        // The last argument is still the preceding snapshot, because show() stores the new one in
        // the session after this call has returned.
        return model::LibrarySnapshot::build(index, destination, {}, model::FrameSort::source, {}, session.current);
    }

    // Hands over pointers to the fixture's own session and motion context, so both must outlive
    // the view's use of them. The paneToggle case relies on this when it changes the context
    // without a new input.
    grid::GridInput input()
    {
        grid::GridInput input;
        input.session = &session;
        input.settings.zoom = 0.6;
        input.motionContext = &motionContext;
        return input;
    }

    void show(const model::LibrarySnapshot &snapshot)
    {
        session.current = snapshot;
        // The count is read before setInput, so a layout published during that call is not missed.
        // The wait runs on real time while the manual clock stands still, which leaves the motion
        // at its very start however long the layout takes.
        const int published = view->coordinator().publishCount();
        view->setInput(input());
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->coordinator().publishCount() > published; }, 60'000));
        QCoreApplication::processEvents();
    }

    void apply(Change change)
    {
        switch (change) {
        case Change::destinationSwitch:
            // f0 and f1 leave while f10 and f11 arrive in a third source, so the eight frames from
            // f2 to f9 are on both sides of the change.
            show(library({2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, model::Destination::folder(QStringLiteral("trips"))));
            break;
        case Change::deletion:
            // The id and the count are set before the snapshot without f1 is shown, so the session
            // already reports a deletion when the view takes its input.
            session.deleted = {QStringLiteral("f1")};
            ++session.deletions;
            show(library({0, 2, 3, 4, 5, 6, 7, 8, 9}));
            break;
        case Change::insertion:
            // Four frames join the first source: it grows by a row and the second moves down.
            show(library({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, model::Destination::allFolders(), {20, 21, 22, 23}));
            break;
        case Change::paneToggle: {
            // The window stamps its sidebar toggle, then the sidebar takes its width from the grid's.
            motionContext.reason = model::LibraryMotionContext::Reason::sidebarToggle;
            motionContext.deadline = view->coordinator().uptime() + 0.65;
            const int published = view->coordinator().publishCount();
            // No new input is given here: the narrower width alone must lead to a new layout. The
            // height stays at 600.
            view->resize(560, 600);
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->coordinator().publishCount() > published; }, 60'000));
            QCoreApplication::processEvents();
            break;
        }
        }
    }

    // Asks the view anew at each call, so the answer follows the clock. Empty when the frame has
    // no visible tile.
    std::optional<grid::GridTileState> drawn(const QString &id) const
    {
        for (grid::GridTileState &tile : view->visibleTiles())
            if (tile.frameID == id)
                return tile;
        return std::nullopt;
    }

    // The viewport as the X server shows it, saved under a name.
    QImage screenshot(const QString &name)
    {
        // The repaint is immediate, but the X server needs a moment to show it, hence the short
        // real wait. The manual clock does not move meanwhile, so the tiles stay where they are.
        view->viewport()->repaint();
        QCoreApplication::processEvents();
        QTest::qWait(50);
        const QImage whole = view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        whole.save(QStringLiteral(QUILLMOTE_TEST_ARTIFACTS "/motion-") + name + QStringLiteral(".png"));
        // The grab covers the whole window. Cropping to the viewport puts pixel (0, 0) at its
        // corner, as onScreen() expects. Widget coordinates serve as image pixels here, which
        // needs a device pixel ratio of 1.
        const QPoint origin = view->viewport()->mapTo(view.get(), QPoint(0, 0));
        return whole.copy(QRect(origin, view->viewport()->size()));
    }

    QPoint onScreen(QPointF document) const
    {
        // Takes off the vertical scroll and rounds: with the view scrolled to 300, document point
        // (100.4, 530) is pixel (100, 230).
        return (document - QPointF(0, view->unobscuredViewport().top())).toPoint();
    }

    // Every tile centre shows the colour of the tile the view reports
    // frontmost there, outside the snapshots of deleted tiles drawn above them.
    void expectDrawnWhereReported(const QImage &shot, const QSet<QString> &fading)
    {
        // Read once so that all snapshots of deleted tiles are placed for the same moment. The
        // clock must not be advanced between the screenshot and this check.
        const double now = view->coordinator().motion().engine().now();
        for (const grid::GridTileState &tile : view->visibleTiles()) {
            const QPointF centre = tile.drawnRect.center();
            const QPoint pixel = onScreen(centre);
            if (!shot.rect().contains(pixel))
                continue;
            const auto &removals = view->coordinator().motion().removalLayers();
            if (std::any_of(removals.begin(), removals.end(), [&](const auto &layer) {
                    return layer->presentation(now).visualFrame().contains(centre);
                }))
                continue;
            // Tiles may overlap on their way, so the colour expected at a tile's centre is that of
            // the frontmost tile there, which can be a different one.
            const std::optional<QString> front = view->controller().interaction().hit(centre);
            ASSERT_TRUE(front) << tile.frameID.toStdString();
            if (fading.contains(*front))
                continue;
            EXPECT_TRUE(near(shot.pixel(pixel), colourOf(*front)))
                << tile.frameID.toStdString() << " at " << pixel.x() << "," << pixel.y() << " should show "
                << front->toStdString();
        }
    }

    platform::ManualClock clock;
    gridtest::MotionSession session;
    model::LibraryMotionContext motionContext;
    ColouredImages images;
    NoIcons icons;
    // Declared last and so destroyed first, before the members it was built with, even if TearDown
    // did not run.
    std::unique_ptr<grid::ui::NativeGridView> view;
};

// The tracked tile starts where it was drawn, is drawn part way between its
// old and new places a few frames later, and ends at its new place; the
// screen shows every tile where the view reports it.
TEST_P(GridMotionUnderX, tilesAreDrawnOnTheirWayToTheNewLayout)
{
    const QString name = QString::fromLatin1(GetParam().name);
    std::map<QString, QRectF> before;
    for (const grid::GridTileState &tile : view->visibleTiles())
        before.emplace(tile.frameID, tile.drawnRect);
    const QString gone = QStringLiteral("f1");
    // Looked up before the change, because the new layout has no place for a deleted frame.
    const std::optional<QRectF> goneRect = view->coordinator().layout().fullRect(gone);

    apply(GetParam().change);
    // The frame on screen before and after that travels farthest.
    QString tracked;
    double farthest = 0;
    for (const auto &[id, rect] : before) {
        const std::optional<QRectF> now = view->coordinator().layout().fullRect(id);
        // Measures from where the tile was drawn to its place in the new layout. Frames that left
        // are skipped, and on a tie the first id in map order stays.
        if (now && distance(rect, *now) > farthest) {
            farthest = distance(rect, *now);
            tracked = id;
        }
    }
    const std::optional<QRectF> target = view->coordinator().layout().fullRect(tracked);
    ASSERT_TRUE(target);
    const QRectF from = before.at(tracked);
    // A long enough way is needed for the midway sample to be more than 2 from both ends.
    ASSERT_GT(distance(from, *target), 20) << "the change moves " << tracked.toStdString();

    const std::optional<grid::GridTileState> first = drawn(tracked);
    ASSERT_TRUE(first && first->moving);
    EXPECT_LT(distance(first->drawnRect, from), 0.5) << "the motion starts where the tile was drawn";
    const QImage atStart = screenshot(name + QStringLiteral("-start"));
    // Frames new to the screen fade in: no colour of their own is expected yet.
    const QSet<QString> newcomers{QStringLiteral("f10"), QStringLiteral("f11"), QStringLiteral("f20"),
                                  QStringLiteral("f21"), QStringLiteral("f22"), QStringLiteral("f23")};
    expectDrawnWhereReported(atStart, newcomers);
    if (GetParam().change == Change::deletion) {
        ASSERT_EQ(view->coordinator().motion().removalLayers().size(), 1u);
        ASSERT_TRUE(goneRect);
        // Samples three quarters down the old place of f1: for a tile 100 high starting at 50,
        // that is y 125.
        EXPECT_TRUE(near(atStart.pixel(onScreen(goneRect->center() + QPointF(0, goneRect->height() / 4))),
                         colourOf(gone)))
            << "the deleted frame's snapshot is drawn above the tiles";
    }
    if (GetParam().change == Change::insertion) {
        const QRectF newcomer = *view->coordinator().layout().fullRect(QStringLiteral("f20"));
        EXPECT_FALSE(near(atStart.pixel(onScreen(newcomer.center())), colourOf(QStringLiteral("f20"))))
            << "the new frame fades in from nothing";
    }

    // The clock moves by hand, so the midway sample falls 60 ms into the motion however slow the
    // machine or the screenshots are.
    clock.advance(60ms);
    const std::optional<grid::GridTileState> midway = drawn(tracked);
    ASSERT_TRUE(midway && midway->moving);
    EXPECT_GT(distance(midway->drawnRect, from), 2) << "it left its old place";
    EXPECT_GT(distance(midway->drawnRect, *target), 2) << "it has not arrived";
    EXPECT_LT(distance(midway->drawnRect, *target), distance(from, *target));
    expectDrawnWhereReported(screenshot(name + QStringLiteral("-midway")), newcomers);

    clock.advance(2s);
    const std::optional<grid::GridTileState> end = drawn(tracked);
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->moving);
    EXPECT_EQ(end->drawnRect, *target);
    const QImage atEnd = screenshot(name + QStringLiteral("-end"));
    // No frame is excused any more: after two seconds the newcomers must show their full colour
    // too.
    expectDrawnWhereReported(atEnd, {});
    EXPECT_TRUE(near(atEnd.pixel(onScreen(target->center())), colourOf(tracked)));
    if (GetParam().change == Change::deletion) {
        // Dropping the snapshot may need the event loop, which this wait keeps running.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->coordinator().motion().removalLayers().empty(); }, 10'000))
            << "the snapshot is dropped once it has faded";
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, GridMotionUnderX,
                         testing::Values(MotionCase{"destinationSwitch", Change::destinationSwitch},
                                         MotionCase{"deletion", Change::deletion},
                                         MotionCase{"insertion", Change::insertion},
                                         MotionCase{"paneToggle", Change::paneToggle}),
                         [](const testing::TestParamInfo<MotionCase> &info) { return std::string(info.param.name); });

} // namespace
