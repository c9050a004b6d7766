#include "app/grid/tests/GridFixtures.h"

#include "app/grid/ui/NativeGridView.h"

#include "platform/Clock.h"

#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Every thumbnail is in memory already: one solid colour per request size.
class SolidImages : public grid::GridImageSource
{
public:
    std::optional<QImage> cachedImage(const images::ImageRequest &) override { return image(); }
    QCoro::Task<std::optional<QImage>> image(images::ImageRequest, std::stop_token) override { co_return image(); }
    static QImage image()
    {
        QImage solid(32, 18, QImage::Format_RGB32);
        solid.fill(QColor(200, 30, 40));
        return solid;
    }
};

// Site icons: one solid square for every request, counted.
class SolidIcons : public grid::ui::HeaderIconSource
{
public:
    int requests = 0;
    QCoro::Task<std::optional<QImage>> icon(QList<QUrl>, std::stop_token) override
    {
        ++requests;
        QImage square(16, 16, QImage::Format_RGB32);
        square.fill(QColor(20, 160, 60));
        co_return square;
    }
};

class NativeGridViewTest : public testing::Test
{
protected:
    platform::SystemClock clock;
    gridtest::FakeSession session;
    SolidImages images;
    SolidIcons icons;
    std::unique_ptr<grid::ui::NativeGridView> view;

    void show(int frames, int perSource, platform::Clock *withClock = nullptr)
    {
        session.current = gridtest::snapshotOf(frames, {}, perSource);
        view = std::make_unique<grid::ui::NativeGridView>(withClock ? *withClock : clock, images, nullptr, icons);
        view->resize(800, 600);
        view->show();
        view->setInput(input());
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->coordinator().publishCount() > 0; }, 60'000));
        QCoreApplication::processEvents();
    }

    grid::GridInput input(bool reducedMotion = false) const
    {
        grid::GridInput input;
        input.session = const_cast<gridtest::FakeSession *>(&session);
        input.settings.cornerRadius = 12;
        input.reducedMotion = reducedMotion;
        return input;
    }

    // Applies new inputs and waits for the coordinator to take them.
    void apply(const grid::GridInput &next)
    {
        const int applied = view->coordinator().applyCount();
        view->setInput(next);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->coordinator().applyCount() > applied; }, 10'000));
    }

    QImage shot() { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QPoint onScreen(QPointF document) const
    {
        return (document - QPointF(0, view->unobscuredViewport().top())).toPoint();
    }
};

TEST_F(NativeGridViewTest, lastOfManyFramesIsDrawnAtTheBottom)
{
    show(100'000, 100'000);
    const grid::GridGeometry &geometry = *view->coordinator().layouts().current();
    EXPECT_GT(geometry.height(), 16'777'215.0 / 4) << "far taller than a widget could be";
    view->scrollTo(geometry.height() - view->viewport()->height());
    QCoreApplication::processEvents();
    const QRectF last = *geometry.rect(QStringLiteral("f99999"));
    const QImage image = shot();
    const QPoint centre = onScreen(last.center());
    ASSERT_TRUE(image.rect().contains(centre));
    EXPECT_EQ(QColor(image.pixel(centre)), QColor(200, 30, 40));
    // Only the visible band and its prefetch margin have tiles.
    EXPECT_LT(view->tileCount(), 200u);
}

TEST_F(NativeGridViewTest, theScrollBarShowsOnlyWhenThereIsSomethingToScroll)
{
    const auto plain = [&] {
        const QImage bar = view->verticalScrollBar()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb base = view->palette().color(QPalette::Base).rgb();
        for (int y = 0; y < bar.height(); ++y)
            for (int x = 0; x < bar.width(); ++x)
                if (bar.pixel(x, y) != base)
                    return false;
        return true;
    };
    for (const auto &[frames, scrolls] : {std::pair{0, false}, std::pair{2, false}, std::pair{500, true}}) {
        SCOPED_TRACE(frames);
        show(frames, 10);
        ASSERT_TRUE(view->verticalScrollBar()->isVisible()) << "its room is kept either way";
        EXPECT_EQ(view->verticalScrollBar()->maximum() > 0, scrolls);
        EXPECT_EQ(plain(), !scrolls);
    }
}

TEST_F(NativeGridViewTest, tilesHaveRoundedCorners)
{
    show(40, 40);
    const QRectF first = *view->coordinator().layouts().current()->rect(QStringLiteral("f0"));
    const QImage image = shot();
    const QColor background = view->palette().color(QPalette::Base);
    // Just inside the corner the background shows; a radius further in, the image.
    EXPECT_EQ(QColor(image.pixel(onScreen(first.topLeft() + QPointF(1, 1)))), background);
    EXPECT_EQ(QColor(image.pixel(onScreen(first.topLeft() + QPointF(12, 12)))), QColor(200, 30, 40));
}

TEST_F(NativeGridViewTest, restoreAndUserScrollReachTheSession)
{
    show(400, 40);
    view->verticalScrollBar()->setValue(700);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->unobscuredViewport().top(), 700);
    ASSERT_FALSE(session.offsets.empty());
    EXPECT_EQ(session.offsets.back(), 700);
}

// An unavailable folder hides the grid: shown at once the first time, then
// faded over 0.3 s on the grid's clock from the drawn opacity, or at once with
// reduced motion.
TEST_F(NativeGridViewTest, hidingAndShowingTheGridFades)
{
    platform::ManualClock manual;
    show(40, 40, &manual);
    EXPECT_EQ(view->gridOpacity(), 1) << "the first show does not fade";

    session.folderStatus = model::FolderStatus::unavailable();
    apply(input());
    EXPECT_EQ(view->gridOpacity(), 1) << "the fade starts from what is drawn";
    // Advances the clock and waits for the fade timer to draw the new opacity
    // (a loaded machine can hold the timer back for longer than any fixed wait).
    const auto stepTo = [&](std::chrono::milliseconds by) {
        const double before = view->gridOpacity();
        manual.advance(by);
        if (by.count() > 0)
            EXPECT_TRUE(QTest::qWaitFor([&] { return view->gridOpacity() != before; }, 10000));
        else
            QTest::qWait(40);
    };
    stepTo(std::chrono::milliseconds(150));
    EXPECT_GT(view->gridOpacity(), 0.3);
    EXPECT_LT(view->gridOpacity(), 0.7);
    EXPECT_GT(view->tileCount(), 0u) << "tiles stay while they fade";

    // Shown again mid-fade: back up from where it is.
    session.folderStatus.reset();
    const double drawn = view->gridOpacity();
    apply(input());
    QTest::qWait(40);
    EXPECT_NEAR(view->gridOpacity(), drawn, 1e-9);
    stepTo(std::chrono::milliseconds(300));
    EXPECT_EQ(view->gridOpacity(), 1);

    session.folderStatus = model::FolderStatus{model::FolderStatus::Kind::failed, QStringLiteral("gone")};
    stepTo(std::chrono::milliseconds(0));
    apply(input());
    stepTo(std::chrono::milliseconds(320));
    EXPECT_EQ(view->gridOpacity(), 0);
    EXPECT_EQ(view->tileCount(), 0u) << "a hidden grid keeps no tiles";
    EXPECT_EQ(QColor(shot().pixel(10, 10)), view->palette().color(QPalette::Base));

    // With reduced motion the change is immediate.
    session.folderStatus.reset();
    apply(input(true));
    EXPECT_EQ(view->gridOpacity(), 1);
}

// Tiles in the prefetch band below the viewport get their composed image
// (scaled, corners cut) from a worker before they scroll into view, so
// scrolling only draws them.
TEST_F(NativeGridViewTest, tilesEnteringFromThePrefetchBandAreComposedAhead)
{
    show(400, 400);
    const grid::NativeJustifiedLayout &layout = view->coordinator().layout();
    const QRectF visible = view->unobscuredViewport();
    const QRectF band(visible.left(), visible.bottom() + 1, visible.width(),
                      visible.height() * grid::ui::NativeGridView::prefetchFraction - 2);
    std::vector<qsizetype> entering;
    for (const qsizetype position : layout.hits(band))
        if (!layout.attributes(position)->frame.intersects(visible))
            entering.push_back(position);
    ASSERT_FALSE(entering.empty());
    const auto allComposed = [&] {
        return std::all_of(entering.begin(), entering.end(), [&](qsizetype position) {
            const grid::ui::NativeGridTile *tile = view->tileAt(position);
            return tile && tile->hasComposed();
        });
    };
    ASSERT_TRUE(QTest::qWaitFor(allComposed, 30'000)) << "composed while still off screen";
    EXPECT_GE(view->compositions(), int(entering.size()));

    view->scrollTo(visible.top() + visible.height() / 2);
    EXPECT_TRUE(allComposed());
    const QImage image = shot();
    const QRectF first = layout.attributes(entering.front())->frame;
    EXPECT_EQ(QColor(image.pixel(onScreen(first.topLeft() + QPointF(12, 12)))), QColor(200, 30, 40));
    EXPECT_EQ(QColor(image.pixel(onScreen(first.topLeft() + QPointF(1, 1)))), view->palette().color(QPalette::Base))
        << "the composed image has its corners cut";
}

// Zoom gestures as the platform delivers them to the viewport: the zoom
// follows the product of the steps within its range, the layout follows it,
// and only the end of a pinch stores a zoom, once; a window deactivation in
// the middle of a pinch cancels it without storing anything.
TEST_F(NativeGridViewTest, zoomGesturesPinchTheGridAndStoreTheZoomOnceAtTheEnd)
{
    show(40, 10);
    std::vector<double> committed;
    QObject::connect(&view->coordinator(), &grid::GridCoordinator::zoomCommitted, view.get(),
                     [&](double zoom) { committed.push_back(zoom); });
    const QPointF point(300, 200);
    const auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, point, point,
                                  view->viewport()->mapToGlobal(point), value, QPointF());
        QCoreApplication::sendEvent(view->viewport(), &event);
        return event.isAccepted();
    };
    const auto waitForZoom = [&](double zoom) {
        return QTest::qWaitFor([&] { return view->coordinator().publishedKey()->zoom == zoom; }, 10'000);
    };

    ASSERT_TRUE(gesture(Qt::BeginNativeGesture, 0));
    ASSERT_TRUE(gesture(Qt::ZoomNativeGesture, 0.5));
    ASSERT_TRUE(gesture(Qt::ZoomNativeGesture, 0.2));
    EXPECT_NEAR(view->coordinator().pinch()->target, 1.8, 1e-9);
    EXPECT_TRUE(waitForZoom(view->coordinator().pinch()->target)) << "the layout follows the pinch";
    ASSERT_TRUE(gesture(Qt::ZoomNativeGesture, 4));
    EXPECT_EQ(view->coordinator().pinch()->target, grid::GridCoordinator::maximumZoom);
    EXPECT_TRUE(committed.empty());
    ASSERT_TRUE(gesture(Qt::EndNativeGesture, 0));
    EXPECT_EQ(committed, std::vector<double>{grid::GridCoordinator::maximumZoom});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->coordinator().pinch(); }, 10'000));

    // Pinched in below the minimum, then the window goes inactive.
    committed.clear();
    ASSERT_TRUE(gesture(Qt::BeginNativeGesture, 0));
    ASSERT_TRUE(gesture(Qt::ZoomNativeGesture, -0.9));
    EXPECT_EQ(view->coordinator().pinch()->target, grid::GridCoordinator::minimumZoom);
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(view.get(), &deactivate);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->coordinator().pinch(); }, 10'000));
    EXPECT_TRUE(committed.empty()) << "a cancelled pinch stores nothing";
    EXPECT_TRUE(waitForZoom(1.0)) << "the grid goes back to the zoom it had";
}

} // namespace
