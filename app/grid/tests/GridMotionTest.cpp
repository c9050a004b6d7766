/*
 * Checks how the grid animates from one layout to the next: removed tiles shrink as snapshots,
 * remaining ones glide or spring, new ones grow or fade in. A change goes into the session or the
 * host, the coordinator publishes a layout, and its visibleItemsChanged signal makes the host
 * configure its cells. Publishing needs the real event loop, while animation time comes from a
 * manual clock that moves only on advance(), so positions and opacities can be checked at exact
 * moments. Layout places come from placed(), drawn ones from reflowFrame().
 */
#include "GridFixtures.h"

#include "app/grid/GridCoordinator.h"
#include "app/grid/GridMotion.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>

using namespace std::chrono_literals;
using grid::GridCoordinator;
using grid::GridHeaderMotion;
using grid::GridMotion;
using grid::GridTileMotion;
using grid::GridVisibleHeader;
using grid::GridVisibleItem;

namespace {

QImage picture(int width = 32, int height = 18)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::darkYellow);
    return image;
}

using gridtest::MotionSession;

// The view as motion sees it: one cell per visible frame, configured with the
// image revision of the snapshot it was last configured from.
class MotionHost : public gridtest::FakeHost
{
public:
    struct Cell
    {
        std::shared_ptr<GridTileMotion> tile;
        std::optional<QString> revision;
    };

    MotionSession *session = nullptr;
    // Frames whose thumbnail has not arrived yet.
    QSet<QString> loading;
    // Mutable because the const queries below create cells and headers on demand. Entries are
    // never erased, so a tile object keeps its identity after it leaves the viewport, and
    // references into the map stay valid as others are added.
    mutable std::map<QString, Cell> cells;
    mutable std::map<QString, std::shared_ptr<GridHeaderMotion>> headers;
    // Cells keep what they were configured with.
    bool frozen = false;

    std::vector<GridVisibleItem> movingItems() const override
    {
        std::vector<GridVisibleItem> items;
        const grid::NativeJustifiedLayout &layout = coordinator->layout();
        // Before the first publish there is no geometry, hence nothing on screen to move.
        if (!layout.geometry())
            return items;
        const grid::GridFrames *frames = layout.geometry()->frames().get();
        for (const qsizetype position : layout.hits(unobscuredViewport())) {
            const QString id = frames->id(position);
            const std::optional<QRectF> rect = layout.fullRectAt(position);
            if (!rect)
                continue;
            Cell &cell = cellFor(id);
            // The model frame follows the layout on every query; where the tile is drawn while it
            // moves is kept apart by the animation.
            cell.tile->setFrame(*rect);
            cell.tile->contentSize = rect->size();
            // Reports the revision the cell was configured with, not the snapshot's, so motion can
            // tell that a tile still shows an older image.
            items.push_back(GridVisibleItem{id, cell.tile, cell.revision});
        }
        return items;
    }

    std::vector<GridVisibleHeader> movingHeaders() const override
    {
        std::vector<GridVisibleHeader> visible;
        const grid::NativeJustifiedLayout &layout = coordinator->layout();
        if (!layout.geometry())
            return visible;
        for (const grid::GridHeaderAttributes &attributes : layout.elements(unobscuredViewport()).headers) {
            // A layout section without a matching group has no id to report and is skipped.
            if (attributes.section >= coordinator->groups().size())
                continue;
            const QString id = coordinator->groups().at(attributes.section).id;
            std::shared_ptr<GridHeaderMotion> &header = headers[id];
            if (!header)
                header = std::make_shared<GridHeaderMotion>(coordinator->motion().engine());
            header->frame = attributes.frame;
            visible.push_back(GridVisibleHeader{id, header});
        }
        return visible;
    }

    // The refresh after every apply and publish: cells take the snapshot's
    // revision; a changed one waits for its new image.
    void configureVisible()
    {
        if (frozen)
            return;
        for (const GridVisibleItem &item : movingItems()) {
            Cell &cell = cells.at(item.frameID);
            const model::FrameItem *frame = session->current.byID(item.frameID);
            if (frame && cell.revision != frame->imageRevision) {
                cell.revision = frame->imageRevision;
                // Clearing the image marks the cell as waiting. cellFor() fills it again on the
                // next query unless the id is in `loading`.
                cell.tile->image = QImage();
            }
            coordinator->itemConfigured(GridVisibleItem{item.frameID, cell.tile, cell.revision});
        }
    }

    // The thumbnail arrives.
    GridVisibleItem deliver(const QString &id)
    {
        // Needs a cell that has been visible; at() throws otherwise. The image is set before
        // imageAssigned(), so the coordinator sees a tile that has something to show.
        loading.remove(id);
        Cell &cell = cells.at(id);
        cell.tile->image = picture();
        const GridVisibleItem item{id, cell.tile, cell.revision};
        coordinator->imageAssigned(item);
        return item;
    }

private:
    Cell &cellFor(const QString &id) const
    {
        auto found = cells.find(id);
        if (found == cells.end()) {
            const model::FrameItem *frame = session->current.byID(id);
            // The revision is taken once, at creation; later changes come through
            // configureVisible() alone.
            Cell cell{std::make_shared<GridTileMotion>(coordinator->motion().engine()),
                      frame ? std::optional<QString>(frame->imageRevision) : std::nullopt};
            found = cells.emplace(id, std::move(cell)).first;
        }
        if (found->second.tile->image.isNull() && !loading.contains(id))
            found->second.tile->image = picture();
        return found->second;
    }
};

// Index and perSource fix the identity: with five per source, f7 belongs to s1. `added` falls as
// the index rises, so a higher index means an older frame.
model::FrameItem frame(int i, int perSource, double width = 1920, double height = 1080)
{
    model::FrameItem item;
    item.id = QStringLiteral("f%1").arg(i);
    item.folderID = QStringLiteral("trips");
    item.sourceID = QStringLiteral("s%1").arg(i / perSource);
    item.title = item.sourceID;
    item.url = model::Url::fromLocalFile(QStringLiteral("/library/trips/") + item.id + QStringLiteral(".png"));
    item.pixelWidth = width;
    item.pixelHeight = height;
    item.added = model::Date{1e6 - i};
    item.imageRevision = QStringLiteral("r1");
    item.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/") + item.sourceID);
    return item;
}

class GridMotionTest : public testing::Test
{
protected:
    // The clock comes before the coordinator that is built on it, and so do the session and the
    // host it is pointed to, so all three outlive it.
    platform::ManualClock clock;
    MotionSession session;
    MotionHost host;
    GridCoordinator coordinator{clock};
    grid::GridInput input;
    int perSource = 5;
    double pixelWidth = 1920;
    double pixelHeight = 1080;

    void SetUp() override
    {
        clock.advance(1000s);
        host.coordinator = &coordinator;
        host.session = &session;
        coordinator.install(&host);
        // Plays the part of the view's refresh, without which existing cells would never take a
        // new revision.
        QObject::connect(&coordinator, &GridCoordinator::visibleItemsChanged, &coordinator,
                         [this] { host.configureVisible(); });
        input.session = &session;
        // Two groups of five fit the viewport at this zoom, in two rows each.
        input.settings.zoom = 0.6;
        host.height = 900;
    }

    void TearDown() override
    {
        // Stopping and then draining the event loop lets pending work end while the host and
        // session still exist.
        coordinator.stop();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    model::LibrarySnapshot library(const std::vector<int> &indices,
                                   model::Destination destination = model::Destination::allFolders(),
                                   const std::function<void(model::FrameItem &)> &edit = {})
    {
        QList<model::FrameItem> frames;
        for (int i : indices) {
            frames.append(frame(i, perSource, pixelWidth, pixelHeight));
            if (edit)
                edit(frames.back());
        }
        const model::LibraryIndex index(
            frames, {model::LibraryFolder{QStringLiteral("trips"), QStringLiteral("Trips"), std::nullopt, false,
                                          model::FolderStatus::ready()}});
        // Builds with session.current as an input but leaves it alone; show() installs the result.
        return model::LibrarySnapshot::build(index, destination, {}, model::FrameSort::source, {}, session.current);
    }

    // Half open: range(2, 12) is f2 to f11.
    static std::vector<int> range(int from, int to)
    {
        std::vector<int> indices;
        for (int i = from; i < to; ++i)
            indices.push_back(i);
        return indices;
    }

    // Installs the snapshot and waits until a layout has been published. The count is read before
    // update() so that a publish during that call is not missed. A failed ASSERT leaves show() but
    // not the calling test, which then goes on with whatever layout there is.
    void show(const model::LibrarySnapshot &snapshot)
    {
        session.current = snapshot;
        const int published = coordinator.publishCount();
        coordinator.update(input);
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.publishCount() > published; }, 20'000));
        // Let the apply that follows the publish run too.
        QCoreApplication::processEvents();
    }

    // A pane toggled open or closed: the grid's width flips between 800 and
    // 560 and the next layout is published and applied.
    void togglePaneWidth()
    {
        // The resize is announced while the old width still holds, so the images on screen at its
        // start can be pinned.
        coordinator.beginViewportResize();
        host.width = host.width == 800 ? 560 : 800;
        const int published = coordinator.publishCount();
        coordinator.scheduleUpdate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.publishCount() > published; }, 20'000));
        QCoreApplication::processEvents();
    }

    void deleteFrames(const std::vector<int> &kept, const QSet<QString> &ids)
    {
        // The ids and the counter are set before show(), so they are in place when the publish for
        // the shorter library is prepared.
        session.deleted = ids;
        ++session.deletions;
        show(library(kept));
    }

    // Rounds to whole milliseconds, so 0.016 moves the clock by 16 ms and anything under half a
    // millisecond does nothing.
    void advance(double seconds) { clock.advance(std::chrono::milliseconds(std::lround(seconds * 1000))); }
    double now() { return coordinator.motion().engine().now(); }
    // at() throws for a frame that has never been in the viewport.
    GridTileMotion &tile(int i) { return *host.cells.at(QStringLiteral("f%1").arg(i)).tile; }
    bool moving(int i) { return tile(i).hasPresentationAnimation(); }
    std::optional<QRectF> placed(int i) { return coordinator.layout().fullRect(QStringLiteral("f%1").arg(i)); }
};

TEST_F(GridMotionTest, deletingAVisibleFrameShrinksItsSnapshotWhileTheRestGlides)
{
    show(library(range(0, 10)));
    ASSERT_FALSE(coordinator.lastDecision()->reflow) << "the first publish moves nothing";
    // Both rectangles are copied before the deletion, since it moves f3 and takes f1 away.
    const QRectF gone = *tile(1).reflowFrame();
    const QRectF before = *tile(3).reflowFrame();

    deleteFrames({0, 2, 3, 4, 5, 6, 7, 8, 9}, {QStringLiteral("f1")});
    ASSERT_TRUE(coordinator.lastDecision()->removed);
    ASSERT_TRUE(coordinator.lastDecision()->dataMotion);
    const GridMotion &motion = coordinator.motion();
    const double start = motion.paneReflowStart();
    EXPECT_EQ(start, now());

    ASSERT_EQ(motion.removalLayers().size(), 1u);
    const std::shared_ptr<grid::motion::Layer> snapshot = motion.removalLayers().front();
    EXPECT_EQ(snapshot->model.frame, gone);
    EXPECT_EQ(snapshot->model.zPosition, 0.8);
    EXPECT_EQ(snapshot->presentation(now()).opacity, 1);

    // The remaining tiles start where they were drawn and glide in one shared ease.
    ASSERT_NE(*placed(3), before);
    // moving() alone does not tell an ease from a spring; reflowState() is set for a spring and
    // empty for an ease.
    EXPECT_TRUE(moving(3));
    EXPECT_FALSE(tile(3).reflowState()) << "a pane reveal is eased, not sprung";
    EXPECT_EQ(*tile(3).contentLayer()->animation(GridTileMotion::reflowKey)->beginTime, start);
    EXPECT_NEAR(tile(3).reflowFrame()->x(), before.x(), 1e-6);
    EXPECT_NEAR(tile(3).reflowFrame()->y(), before.y(), 1e-6);

    advance(0.13);
    EXPECT_NEAR(snapshot->presentation(now()).opacity, 0, 0.02);
    EXPECT_NEAR(snapshot->presentation(now()).scale, 0.86, 0.005);
    // 0.14 s in all: the shrink and the glide are over, but the layer is still there. The next
    // 0.02 s reach the 0.16 s at which it is removed.
    advance(0.01);
    EXPECT_EQ(snapshot->presentation(now()).opacity, 0) << "it stays invisible after its animation";
    EXPECT_EQ(*tile(3).reflowFrame(), *placed(3));
    EXPECT_EQ(motion.removalLayers().size(), 1u);
    advance(0.02);
    EXPECT_TRUE(motion.removalLayers().empty()) << "the snapshots go 0.16 s after the start";
}

TEST_F(GridMotionTest, reducedMotionMakesEveryChangeInstant)
{
    // Either switch must be enough by itself, so each round turns on one and leaves the other off.
    for (int source = 0; source < 2; ++source) {
        SCOPED_TRACE(source == 0 ? "application preference" : "desktop setting");
        input.settings.reducedMotion = source == 0;
        input.reducedMotion = source == 1;
        show(library(range(0, 10)));
        deleteFrames({0, 2, 3, 4, 5, 6, 7, 8, 9}, {QStringLiteral("f1")});
        EXPECT_FALSE(coordinator.lastDecision()->dataMotion);
        EXPECT_TRUE(coordinator.motion().removalLayers().empty());
        for (int i : {0, 2, 3, 4, 5, 6, 7, 8, 9})
            EXPECT_FALSE(moving(i)) << i;
        // Growing must be instant too: f10 does not move, and no frame waits as a pending
        // insertion.
        show(library(range(0, 12)));
        EXPECT_TRUE(coordinator.motion().pendingInsertions().isEmpty());
        EXPECT_FALSE(moving(10));
        EXPECT_TRUE(coordinator.retention().transition().isEmpty());
    }
}

TEST_F(GridMotionTest, aNewFrameGrowsWithTheRevealOrOnItsOwnWhenItsThumbnailIsLate)
{
    show(library(range(0, 10)));
    // Set before show(), because the cell for f11 is created during the publish and would
    // otherwise get its image at once.
    host.loading = {QStringLiteral("f11")};
    show(library(range(0, 12)));
    const double start = coordinator.motion().paneReflowStart();
    ASSERT_TRUE(coordinator.lastDecision()->grew);

    // Its thumbnail was there: it grows from 0.86 with the reveal.
    ASSERT_TRUE(moving(10));
    const grid::motion::Animation *entrance = tile(10).contentLayer()->animation(GridTileMotion::insertionKey);
    ASSERT_NE(entrance, nullptr);
    // Sharing the reveal's start keeps the entrance in step with the tiles that make room for it.
    EXPECT_EQ(*entrance->beginTime, start);
    EXPECT_NEAR(tile(10).presentation().scale, 0.86, 1e-12);
    EXPECT_EQ(tile(10).presentation().opacity, 0);

    // The other one waits for its thumbnail, which comes 0.2 s later: it grows
    // from 0.86 on its own, starting now.
    const auto pending = coordinator.motion().pendingInsertions().value(QStringLiteral("f11"));
    EXPECT_EQ(pending, (GridMotion::PendingInsertion{0.86, std::nullopt, start}));
    advance(0.2);
    host.deliver(QStringLiteral("f11"));
    entrance = tile(11).contentLayer()->animation(GridTileMotion::insertionKey);
    ASSERT_NE(entrance, nullptr);
    // Begins at the delivery, 0.2 s after the reveal. Starting at the reveal's time would make it
    // appear partly grown.
    EXPECT_EQ(*entrance->beginTime, now());
    EXPECT_NEAR(tile(11).presentation().scale, 0.86, 1e-12);
    EXPECT_TRUE(coordinator.motion().pendingInsertions().isEmpty());
}

TEST_F(GridMotionTest, anotherDestinationSpringsTheSharedTilesAndFadesInNewcomersUntilTheirDeadline)
{
    show(library(range(0, 10)));
    const QRectF before = *tile(4).reflowFrame();
    host.loading = {QStringLiteral("f11")};
    // f2 to f9 are in the library before and after; f10 and f11 are new. Only f11 has no
    // thumbnail, so the two newcomers take different paths.
    show(library(range(2, 12), model::Destination::folder(QStringLiteral("trips"))));
    ASSERT_FALSE(coordinator.lastDecision()->sameDestination);
    ASSERT_TRUE(coordinator.lastDecision()->reflow);

    // Frames on screen before and after spring from their old places.
    ASSERT_TRUE(tile(4).reflowState());
    EXPECT_NEAR(tile(4).reflowFrame()->x(), before.x(), 1e-6);
    EXPECT_NEAR(tile(4).reflowFrame()->y(), before.y(), 1e-6);

    // New to the screen: a fade without scale over 0.18 s.
    const grid::motion::Animation *entrance = tile(10).contentLayer()->animation(GridTileMotion::insertionKey);
    ASSERT_NE(entrance, nullptr);
    EXPECT_NEAR(entrance->duration(), 0.18, 1e-12);
    EXPECT_EQ(tile(10).presentation().scale, 1);

    // A thumbnail that arrives after 0.65 s appears without animation.
    advance(0.66);
    host.deliver(QStringLiteral("f11"));
    EXPECT_FALSE(moving(11));
}

TEST_F(GridMotionTest, aTileWhoseImageChangedDoesNotMove)
{
    show(library(range(0, 10)));
    // The cells still ask for the old image when the new layout is published,
    // and for the new one right after.
    host.frozen = true;
    // Unfreezing on the published signal places the change between two moments: up to the publish,
    // cell f4 still has r1 against the snapshot's r2, and the refresh that follows configures r2.
    QObject::connect(&coordinator, &GridCoordinator::published, &coordinator, [this] { host.frozen = false; });
    show(library(range(2, 12), model::Destination::folder(QStringLiteral("trips")), [](model::FrameItem &item) {
        if (item.id == QStringLiteral("f4"))
            item.imageRevision = QStringLiteral("r2");
    }));
    ASSERT_TRUE(coordinator.lastDecision()->reflow);
    // f5 springs in the same switch, so f4 standing still comes from its changed revision and not
    // from a switch without motion.
    EXPECT_TRUE(tile(5).reflowState());
    EXPECT_FALSE(moving(4));
    EXPECT_EQ(*tile(4).reflowFrame(), *placed(4));
}

TEST_F(GridMotionTest, aSecondSwitchStartsFromWhereTheTilesAreDrawn)
{
    show(library(range(0, 10)));
    show(library(range(2, 12), model::Destination::folder(QStringLiteral("trips"))));
    ASSERT_TRUE(tile(5).reflowState());
    advance(0.05);
    const QRectF midway = *tile(5).reflowFrame();
    // The switch has to be caught in flight; if f5 were already at its place, the next checks
    // could not tell the drawn frame from the layout's.
    ASSERT_NE(midway, *placed(5));
    show(library(range(1, 12), model::Destination::allFolders()));
    ASSERT_TRUE(tile(5).reflowState());
    // start[0] and start[1] hold the spring's starting x and y, taken from the drawn frame rather
    // than from the last layout place.
    EXPECT_NEAR(tile(5).reflowState()->start[0], midway.x(), 1e-6);
    EXPECT_NEAR(tile(5).reflowState()->start[1], midway.y(), 1e-6);
    EXPECT_NEAR(tile(5).reflowFrame()->x(), midway.x(), 1e-6);
    // Another view stops every tile before the new springs, so they start from rest.
    for (double v : tile(5).reflowState()->velocities(now()))
        EXPECT_EQ(v, 0);
}

TEST_F(GridMotionTest, scrollingStopsEveryTileAndHoldsMotionOffForAQuarterSecond)
{
    show(library(range(0, 10)));
    show(library(range(2, 12), model::Destination::folder(QStringLiteral("trips"))));
    ASSERT_TRUE(moving(5));
    coordinator.userScrolled();
    for (int i = 2; i < 12; ++i)
        EXPECT_FALSE(moving(i)) << i;
    EXPECT_TRUE(coordinator.motion().pendingInsertions().isEmpty());
    EXPECT_FALSE(coordinator.permitsMotion());
    // 0.24 s is still inside the quarter second, 0.26 s is past it. Motion stays off although no
    // tile is moving any more.
    advance(0.24);
    EXPECT_FALSE(coordinator.permitsMotion());
    advance(0.02);
    EXPECT_TRUE(coordinator.permitsMotion());
}

TEST_F(GridMotionTest, headersGlideWithTheRevealAndLateOnesJoinOnlyWithinIt)
{
    show(library(range(0, 10)));
    deleteFrames({0, 2, 3, 4, 5, 6, 7, 8, 9}, {QStringLiteral("f1")});
    const double start = coordinator.motion().paneReflowStart();
    ASSERT_TRUE(coordinator.motion().paneHeaderOrigins().contains(QStringLiteral("s1")));
    // The second group's header moved up a row: it glides from its old place.
    const std::shared_ptr<GridHeaderMotion> header = host.headers.at(QStringLiteral("s1"));
    const grid::motion::Animation *glide = header->layer()->animation(GridHeaderMotion::paneReflowKey);
    ASSERT_NE(glide, nullptr);
    EXPECT_EQ(*glide->beginTime, start);
    EXPECT_EQ(header->drawnFrame(), coordinator.motion().paneHeaderOrigins().value(QStringLiteral("s1")));

    // The delays add up: the first header is configured 0.1 s after the start and joins, the
    // second at 0.2 s, when the reveal is over, and does not.
    for (const auto &[delay, joins] : {std::pair(0.1, true), std::pair(0.1, false)}) {
        advance(delay);
        // A new header with the same frame and id, as when one is created in the middle of the
        // reveal.
        GridHeaderMotion late(coordinator.motion().engine());
        late.frame = header->frame;
        coordinator.headerConfigured(late, QStringLiteral("s1"));
        const grid::motion::Animation *joined = late.layer()->animation(GridHeaderMotion::paneReflowKey);
        EXPECT_EQ(joined != nullptr, joins) << "configured " << (now() - start) << " s after the start";
        if (joined) {
            // A late header takes the reveal's start and not its own, so it runs level with those
            // already gliding.
            EXPECT_EQ(*joined->beginTime, start);
        }
    }
}

TEST_F(GridMotionTest, aRevealGivesOriginsToTheNearestTilesOnly)
{
    // Many small portrait tiles in a tall viewport: far more than 256 near it.
    host.height = 2000;
    input.settings.zoom = 0.6;
    perSource = 1000;
    pixelWidth = 1080;
    pixelHeight = 1920;
    show(library(range(0, 1200)));
    deleteFrames(range(1, 1200), {QStringLiteral("f0")});
    const auto &origins = coordinator.motion().paneReflowOrigins();
    ASSERT_EQ(origins.size(), 256);

    const QRectF viewport = host.unobscuredViewport();
    double farthestChosen = 0;
    double nearestLeft = std::numeric_limits<double>::infinity();
    // The comparison covers tiles in the viewport or within one viewport height above or below it.
    const QRectF near = viewport.adjusted(0, -viewport.height(), 0, viewport.height());
    for (int i = 1; i < 1200; ++i) {
        const std::optional<QRectF> rect = placed(i);
        if (!rect || !rect->intersects(near))
            continue;
        const double distance = std::abs(rect->center().y() - viewport.center().y());
        if (origins.contains(QStringLiteral("f%1").arg(i)))
            farthestChosen = std::max(farthestChosen, distance);
        else
            nearestLeft = std::min(nearestLeft, distance);
    }
    // No tile that was left out may be nearer to the viewport's middle than one that was chosen;
    // ties are allowed.
    EXPECT_LE(farthestChosen, nearestLeft);
    EXPECT_LT(nearestLeft, std::numeric_limits<double>::infinity()) << "the case must leave some tiles out";
}

TEST_F(GridMotionTest, removalSnapshotsStayWithinCountAndBitmapBudget)
{
    struct Case
    {
        const char *name;
        std::vector<QSize> images;
        std::size_t expected;
    };
    // At 4 bytes a pixel, 512 by 512 is 1 MiB and 4096 by 4096 is 64 MiB. After the first small
    // image the large one is over the budget and skipped, but the last one still fits, which gives
    // 2. 4097 by 4096 is 16 KiB more than 64 MiB and is refused even alone.
    const Case cases[] = {
        {"300 tiles", std::vector<QSize>(300, QSize(8, 8)), 256},
        // 1 MiB, 64 MiB (no longer fits), 1 MiB (still fits).
        {"byte budget", {QSize(512, 512), QSize(4096, 4096), QSize(512, 512)}, 2},
        {"one over budget alone", {QSize(4097, 4096)}, 0},
    };
    // Hands out a fixed list, so the test controls count and bitmap size without a layout.
    struct ListHost : gridtest::FakeHost
    {
        std::vector<GridVisibleItem> items;
        std::vector<GridVisibleItem> movingItems() const override { return items; }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListHost list;
        list.coordinator = &coordinator;
        coordinator.install(&list);
        QSet<QString> ids;
        for (std::size_t i = 0; i < c.images.size(); ++i) {
            auto tile = std::make_shared<GridTileMotion>(coordinator.motion().engine());
            // The x position is ten times the index, which lets the check below name the third
            // tile by its 20.
            tile->setFrame(QRectF(double(i) * 10, 0, 10, 10));
            tile->contentSize = QSizeF(10, 10);
            // The pixels are never filled; the size alone matters here.
            tile->image = QImage(c.images[i], QImage::Format_ARGB32_Premultiplied);
            const QString id = QStringLiteral("x%1").arg(i);
            list.items.push_back(GridVisibleItem{id, tile, QStringLiteral("r1")});
            ids.insert(id);
        }
        coordinator.motion().prepareRemovals(ids);
        EXPECT_EQ(coordinator.motion().removalLayers().size(), c.expected);
        EXPECT_EQ(coordinator.motion().removalPending(), c.expected > 0);
        if (c.images.size() == 3) {
            EXPECT_EQ(coordinator.motion().removalLayers().back()->model.frame.x(), 20) << "the last small one";
        }
        // Clearing gives the next case its full budget. The usual host is put back before `list`
        // goes out of scope, as the coordinator was given its address.
        coordinator.motion().clearRemovals();
        coordinator.install(&host);
    }
}

TEST_F(GridMotionTest, publishAndResizeKeepTheImagesOnScreen)
{
    show(library(range(0, 10)));
    EXPECT_EQ(coordinator.retention().resident().size(), 10) << "every publish keeps what is visible";

    // An animated change keeps what was shown for 0.85 s.
    deleteFrames({0, 2, 3, 4, 5, 6, 7, 8, 9}, {QStringLiteral("f1")});
    EXPECT_TRUE(coordinator.retention().transition().contains(QStringLiteral("f1")));
    advance(0.84);
    EXPECT_FALSE(coordinator.retention().transition().isEmpty());
    advance(0.02);
    EXPECT_TRUE(coordinator.retention().transition().isEmpty());

    // A resize pins the images on screen at its start until 0.12 s after it settled.
    coordinator.beginViewportResize();
    EXPECT_TRUE(coordinator.retention().pinning());
    host.width = 500;
    const int published = coordinator.publishCount();
    coordinator.scheduleUpdate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator.publishCount() > published; }, 20'000));
    QCoreApplication::processEvents();
    const model::FrameItem *seven = session.current.byID(QStringLiteral("f7"));
    ASSERT_TRUE(seven);
    EXPECT_TRUE(coordinator.retainedImage(*seven));
    // The manual clock has stood still since the resize began, so this step alone spans the 0.12 s
    // of settling.
    advance(0.12);
    EXPECT_FALSE(coordinator.retention().pinning());
    EXPECT_TRUE(coordinator.retention().outgoing().isEmpty());

    // Another image revision is never given out.
    model::FrameItem changed = *seven;
    changed.imageRevision = QStringLiteral("r2");
    EXPECT_FALSE(coordinator.retainedImage(changed));
}

// The window stamps its motion record before a sidebar or inspector toggle
// changes the grid's width; the grid then glides its tiles to their new places.
TEST_F(GridMotionTest, aPaneToggleGlidesTheTilesOnlyWhileItsMotionRuns)
{
    using Reason = model::LibraryMotionContext::Reason;
    // One toggle of the pane under a given motion record and host state. The tiles glide when a
    // sidebar or inspector record has not expired or the split animates, but a divider drag or a
    // live window resize overrules both.
    struct Case
    {
        const char *name;
        std::optional<Reason> reason;
        double deadlineIn; // seconds from now
        bool splitAnimates;
        bool dragging;
        bool liveResize;
        bool glides;
    };
    const Case cases[] = {
        {"sidebar toggle", Reason::sidebarToggle, 0.65, false, false, false, true},
        {"inspector toggle", Reason::inspectorToggle, 0.65, false, false, false, true},
        {"the split animates its inspector", std::nullopt, 0, true, false, false, true},
        {"the toggle's deadline has come", Reason::sidebarToggle, 0, false, false, false, false},
        {"a direct resize", Reason::directResize, 0.65, false, false, false, false},
        {"a preview", Reason::preview, 0.65, false, false, false, false},
        {"the divider is dragged", Reason::inspectorToggle, 0.65, true, true, false, false},
        {"the window is resized live", Reason::sidebarToggle, 0.65, false, false, true, false},
        {"no motion record", std::nullopt, 0, false, false, false, false},
    };
    model::LibraryMotionContext context;
    // The coordinator is given a pointer, so the changes made to `context` for each case count
    // without another update().
    input.motionContext = &context;
    show(library(range(0, 10)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        context.reason = c.reason;
        // With 0 the deadline equals the current time, which already counts as past.
        context.deadline = coordinator.uptime() + c.deadlineIn;
        host.splitAnimates = c.splitAnimates;
        host.dragging = c.dragging;
        host.liveResize = c.liveResize;
        // Asked before the width changes: the answer has to predict whether the tiles will glide.
        EXPECT_EQ(coordinator.animatesInspectorToggle(), c.glides);

        const QRectF before = *tile(3).reflowFrame();
        togglePaneWidth();
        ASSERT_NE(*placed(3), before) << "the case must move the tile";

        EXPECT_EQ(coordinator.lastDecision()->reflow, c.glides);
        EXPECT_EQ(moving(3), c.glides);
        if (c.glides) {
            EXPECT_EQ(coordinator.motion().paneReflowStart(), now());
            EXPECT_FALSE(tile(3).reflowState()) << "a pane reveal is eased, not sprung";
            EXPECT_NEAR(tile(3).reflowFrame()->x(), before.x(), 1e-6);
            EXPECT_NEAR(tile(3).reflowFrame()->y(), before.y(), 1e-6);
            EXPECT_TRUE(coordinator.motion().paneHeaderOrigins().contains(QStringLiteral("s1")));
            // At 0.07 s the tile is still on its way; at 0.14 s it has arrived. Cases that do not
            // glide are at their place without any wait.
            advance(0.07);
            EXPECT_TRUE(moving(3));
            advance(0.07);
        }
        EXPECT_EQ(*tile(3).reflowFrame(), *placed(3));
        // A reset and a pause, so that neither the live resize nor the pin on the images reaches
        // into the next case.
        host.liveResize = false;
        advance(0.3);
    }
}

TEST_F(GridMotionTest, aToggledSplitLaysTheGridOutOnceForItsFinalWidth)
{
    model::LibraryMotionContext context;
    input.motionContext = &context;
    show(library(range(0, 10)));
    host.splitAnimates = true;
    // The pane's target width. The loop below passes host.width through 760, 700 and 640, and the
    // layout has to use 560 from the first step.
    host.paneWidth = 560;
    coordinator.beginViewportResize();
    for (const double width : {760.0, 700.0, 640.0, 560.0}) {
        host.width = width;
        coordinator.scheduleUpdate();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_TRUE(coordinator.publishedKey());
        EXPECT_EQ(coordinator.publishedKey()->width, 560) << "while the pane is " << width;
        advance(0.016);
    }
    EXPECT_EQ(coordinator.layout().width(), 560);
}

TEST_F(GridMotionTest, aDividerDragOrAPinchEndsThePaneMotion)
{
    using Reason = model::LibraryMotionContext::Reason;
    model::LibraryMotionContext context;
    input.motionContext = &context;
    show(library(range(0, 10)));
    const auto toggle = [&] {
        context.reason = Reason::inspectorToggle;
        // Stamped anew on each call, as the clock moves on between the two toggles.
        context.deadline = coordinator.uptime() + 0.65;
        togglePaneWidth();
        // The motion must be running, or the checks that it was stopped would prove nothing.
        ASSERT_TRUE(moving(3));
    };

    toggle();
    coordinator.inspectorDirectResizeBegan();
    EXPECT_FALSE(moving(3));
    // Stopped means at the final place, not frozen halfway.
    EXPECT_EQ(*tile(3).reflowFrame(), *placed(3));
    EXPECT_TRUE(coordinator.retention().pinning()) << "the images on screen are kept through the drag";
    advance(0.3);

    // A pinch stamps the record as its own: a later size change jumps.
    toggle();
    const std::int64_t generation = context.generation;
    ASSERT_TRUE(coordinator.magnifyGrid(0.1, GridCoordinator::PinchPhase::began, QPointF(100, 100)));
    EXPECT_EQ(context.reason, Reason::gridPinch);
    EXPECT_EQ(context.deadline, 0);
    // The raised generation marks the record as rewritten, and the zero deadline keeps later size
    // changes from counting as a toggle.
    EXPECT_EQ(context.generation, generation + 1);
    EXPECT_FALSE(moving(3));
    EXPECT_FALSE(coordinator.animatesInspectorToggle());
    // Ends the gesture so that no pinch is left open at teardown.
    coordinator.magnifyGrid(0, GridCoordinator::PinchPhase::cancelled, QPointF(100, 100));
}

} // namespace
