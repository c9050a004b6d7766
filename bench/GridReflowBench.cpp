// The main thread's share of an animated change of a 10,000-frame grid: 50
// visible frames deleted (removal snapshots and a pane reveal), then put back
// (entrances and a pane reveal), from the start of the publish to the end of
// the settled layout, beside the same layout pass with motion off (the
// floor). Also the cost of evaluating every drawn tile and snapshot once, as
// the view does on each display refresh while the reveal runs.
#include "app/grid/GridCoordinator.h"
#include "app/grid/GridMotion.h"
#include "app/grid/GridSession.h"

#include "platform/Clock.h"
#include "platform/Signposter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Feeds the coordinator from three plain fields that the main loop changes before each update. The
// other answers stay constant, with nothing selected, focused, filtered or collapsed, so a layout
// pass differs only through the frames and the deletion state.
class Session : public grid::GridSession
{
public:
    model::LibrarySnapshot current;
    // Goes up by one with each deletion round and stays put when the frames come back, while the
    // set of deleted ids keeps its contents.
    std::int64_t deletions = 0;
    QSet<QString> deleted;

    const model::LibrarySnapshot &snapshot() const override { return current; }
    QSet<QString> collapsed() const override { return {}; }
    QString query() const override { return {}; }
    model::LibraryFilters filters() const override { return {}; }
    model::FrameSort sort() const override { return model::FrameSort::source; }
    std::int64_t deletionRevision() const override { return deletions; }
    QSet<QString> deletedFrameIDs() const override { return deleted; }
    bool isSelected(const QString &) const override { return false; }
    std::optional<QString> focusedID() const override { return std::nullopt; }
    std::optional<QString> previewID() const override { return std::nullopt; }
    std::optional<QString> previewHandoffID() const override { return std::nullopt; }
    QUuid scrollRestoreToken() const override { return m_token; }
    double scrollRestoreOffset() const override { return 0; }
    // Earlier than any time the bench's clock can show.
    double scrollRestoreIssuedAt() const override { return -1e300; }
    std::optional<model::FolderStatus> currentFolderStatus() const override { return std::nullopt; }
    void setScrollOffset(double) override {}
    void scheduleSave() override {}

private:
    // Made once per session, so each call returns the same token and no update sees a new one.
    QUuid m_token = QUuid::createUuid();
};

// A 1200 × 900 viewport whose cells hold a thumbnail each, as the view's would.
class Host : public grid::GridViewHost
{
public:
    grid::GridCoordinator *coordinator = nullptr;
    const Session *session = nullptr;
    QImage thumbnail = [] {
        QImage image(512, 288, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::darkCyan);
        return image;
    }();
    // Keeps one tile per frame id between calls, so a tile's motion state carries over from one
    // layout pass to the next. Entries are not removed: a frame that is deleted and put back gets
    // its old tile again. Mutable because the const visibleItems() adds to it.
    mutable std::map<QString, std::shared_ptr<grid::GridTileMotion>> tiles;
    QSizeF document;

    double contentWidth() const override { return 1200; }
    QRectF unobscuredViewport() const override { return QRectF(0, 0, 1200, 900); }
    void scrollTo(double) override {}
    QSizeF documentSize() const override { return document; }
    void setDocumentSize(QSizeF size) override { document = size; }
    void setGridHidden(bool) override {}
    void layoutChanged() override {}
    void startGroupAnimation(std::function<void(double)>) override {}
    void stopGroupAnimation() override {}

    std::vector<grid::GridVisibleItem> movingItems() const override { return visibleItems(); }

    // Asks the current layout which positions meet the fixed viewport, creates a tile the first
    // time an id turns up, and moves each tile to its present rectangle. The viewport stays at the
    // top because scrollTo() does nothing.
    std::vector<grid::GridVisibleItem> visibleItems() const
    {
        std::vector<grid::GridVisibleItem> items;
        const grid::NativeJustifiedLayout &layout = coordinator->layout();
        // Before the first publish there is no geometry to read ids from.
        if (!layout.geometry())
            return items;
        const grid::GridFrames &frames = *layout.geometry()->frames();
        for (const qsizetype position : layout.hits(unobscuredViewport())) {
            const QString &id = frames.id(position);
            std::shared_ptr<grid::GridTileMotion> &tile = tiles[id];
            if (!tile) {
                tile = std::make_shared<grid::GridTileMotion>(coordinator->motion().engine());
                tile->image = thumbnail;
            }
            const QRectF rect = *layout.fullRectAt(position);
            tile->setFrame(rect);
            tile->contentSize = rect.size();
            items.push_back(grid::GridVisibleItem{id, tile, QStringLiteral("r1")});
        }
        return items;
    }
};

// The same index gives the same id, size and date in each call, so two snapshots differ only by
// which indices they hold. Indices are used in the order given.
model::LibrarySnapshot snapshotOf(const std::vector<int> &indices, const model::LibrarySnapshot &previous)
{
    QList<model::FrameItem> frames;
    frames.reserve(qsizetype(indices.size()));
    for (const int i : indices) {
        model::FrameItem item;
        item.id = QStringLiteral("frame-%1").arg(i);
        item.folderID = QStringLiteral("trips");
        // 250 frames share a source: frame 249 falls in source-0000 and frame 250 in source-0001.
        // The zero padding makes text order match number order.
        item.sourceID = QStringLiteral("source-%1").arg(i / 250, 4, 10, QLatin1Char('0'));
        item.title = item.sourceID;
        item.url = model::Url::fromLocalFile(QStringLiteral("/library/trips/%1.png").arg(item.id));
        // A repeatable mix of shapes: of ten successive indices six are 1920 × 1080, two 1080 ×
        // 1920, one square and one 2520 × 1080. Index 1 gives 7919 % 10 = 9, the widest; index 2
        // gives 8, the square. The product stays within int for the 10,000 indices used here.
        const int shape = (i * 7919) % 10;
        item.pixelWidth = shape < 6 ? 1920 : shape < 8 ? 1080 : shape < 9 ? 1000 : 2520;
        item.pixelHeight = shape < 6 ? 1080 : shape < 8 ? 1920 : shape < 9 ? 1000 : 1080;
        // Falls by one second per index, so frame-0 is the newest.
        item.added = model::Date{757'000'000.0 + double(100'000 - i)};
        item.imageRevision = QStringLiteral("r1");
        frames.append(std::move(item));
    }
    const model::LibraryIndex index(
        frames, {model::LibraryFolder{QStringLiteral("trips"), QStringLiteral("Trips"), std::nullopt, false, {}}});
    return model::LibrarySnapshot::build(index, model::Destination::allFolders(), {}, model::FrameSort::source, {},
                                         previous);
}

// The start of each publish and the end of each layout request's settled pass.
class Intervals : public platform::SignpostSink
{
public:
    // Only the latest time of each kind is kept, so a later publish overwrites an earlier one. The
    // lock allows records to arrive on a different thread from the one that reads them.
    void record(const platform::SignpostRecord &record) override
    {
        std::lock_guard lock(m_mutex);
        if (record.kind == platform::SignpostRecord::Kind::intervalBegin && record.name == QLatin1String("PublishGeometry"))
            publishBegin = record.time;
        if (record.kind == platform::SignpostRecord::Kind::intervalEnd && record.name == QLatin1String("Layout"))
            layoutEnd = record.time;
    }
    // Valid only once a publish and its layout pass have both finished; read it before the next
    // change starts.
    double applyMilliseconds()
    {
        std::lock_guard lock(m_mutex);
        return std::chrono::duration<double, std::milli>(layoutEnd - publishBegin).count();
    }

    std::chrono::steady_clock::time_point publishBegin;
    std::chrono::steady_clock::time_point layoutEnd;

private:
    std::mutex m_mutex;
};

// Volatile, so the compiler can't drop the sums whose cost is being timed.
volatile double sink = 0;

// Sorts its own copy and takes the element at p × n, rounded down and capped at the last. With 50
// values, 0.5 picks index 25, 0.9 index 45, and 1.0 is capped to 49, the maximum. The list must
// not be empty.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// The first field is the one-minute load average, printed so that a run on a busy machine can be
// recognised; -1 means the file could not be opened.
double load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int count = 10'000;
    constexpr int changed = 50;
    constexpr int rounds = 25;

    auto intervals = std::make_shared<Intervals>();
    platform::Signposter::setSink(intervals);

    std::vector<int> all;
    for (int i = 0; i < count; ++i)
        all.push_back(i);
    // Every other frame of the first rows: all of them on screen.
    std::vector<int> kept;
    QSet<QString> deletedIDs;
    for (int i = 0; i < count; ++i) {
        // Takes the odd indices 1 to 99, which makes 50 deleted frames and leaves 9,950.
        if (i < 2 * changed && i % 2 == 1)
            deletedIDs.insert(QStringLiteral("frame-%1").arg(i));
        else
            kept.push_back(i);
    }

    std::map<bool, std::vector<double>> apply;
    std::vector<double> tickMicroseconds;
    std::size_t movingTiles = 0;
    std::size_t snapshots = 0;
    std::size_t entrances = 0;
    // Each setting gets its own clock, session, host and coordinator, so no tile or layout carries
    // over. The coordinator is declared after the objects it uses and is therefore destroyed
    // before them.
    for (const bool animated : {true, false}) {
        platform::ManualClock clock;
        clock.advance(1000s);
        Session session;
        Host host;
        grid::GridCoordinator coordinator(clock);
        host.coordinator = &coordinator;
        host.session = &session;
        coordinator.install(&host);
        grid::GridInput input;
        input.session = &session;
        input.settings.reducedMotion = !animated;

        auto show = [&](const model::LibrarySnapshot &snapshot) {
            session.current = snapshot;
            // Read before the update, so a publish that happens inside update() is counted too.
            const int published = coordinator.publishCount();
            coordinator.update(input);
            // Runs the event loop while it waits, for up to a minute. Without a publish the
            // recorded times would belong to an earlier change, so the run ends.
            if (!QTest::qWaitFor([&] { return coordinator.publishCount() > published; }, 60'000)) {
                std::fprintf(stderr, "no publish\n");
                std::exit(1);
            }
            // Runs what the publish left in the event queue before the caller reads the times.
            QCoreApplication::processEvents();
        };
        const model::LibrarySnapshot full = snapshotOf(all, {});
        // The starting layout of the full grid; its time is not added to the results.
        show(full);
        for (int round = 0; round < rounds; ++round) {
            for (const bool deleting : {true, false}) {
                if (deleting) {
                    session.deleted = deletedIDs;
                    ++session.deletions;
                }
                // The snapshot is built from the one on show before the session's copy is
                // replaced. Building it costs nothing in the figure, which starts at the publish.
                show(snapshotOf(deleting ? kept : all, session.current));
                apply[animated].push_back(intervals->applyMilliseconds());
                if (animated) {
                    grid::GridMotion &motion = coordinator.motion();
                    std::size_t moving = 0;
                    std::size_t entering = 0;
                    // Counted before the clock moves, while the change has just been applied. The
                    // maxima are kept over all rounds, since deletions and returns start different
                    // kinds of motion.
                    for (const grid::GridVisibleItem &item : host.visibleItems()) {
                        moving += item.tile->hasPresentationAnimation() ? 1 : 0;
                        entering += item.tile->contentLayer()->animation(grid::GridTileMotion::insertionKey) ? 1 : 0;
                    }
                    movingTiles = std::max(movingTiles, moving);
                    snapshots = std::max(snapshots, motion.removalLayers().size());
                    entrances = std::max(entrances, entering);
                    // What a display refresh evaluates: every drawn tile and snapshot.
                    for (int step = 0; step < 8; ++step) {
                        // Eight steps cover 128 ms of the motion after each change, giving 25 × 2
                        // × 8 = 400 samples in all.
                        clock.advance(16ms);
                        QElapsedTimer timer;
                        timer.start();
                        double sum = 0;
                        // visibleItems() runs inside the timed part, so the hit query, the tile
                        // lookups and setting the frames count towards the figure.
                        for (const grid::GridVisibleItem &item : host.visibleItems())
                            sum += item.tile->reflowFrame()->x() + item.tile->presentation().opacity;
                        for (const auto &layer : motion.removalLayers())
                            sum += layer->presentation(motion.engine().now()).opacity;
                        tickMicroseconds.push_back(double(timer.nsecsElapsed()) / 1e3);
                        sink = sum;
                    }
                }
                // Moves a full second past the last step, so the next change starts well apart
                // from this one.
                clock.advance(1s);
                QCoreApplication::processEvents();
            }
        }
        // Stopped while the host and session still exist, and queued events are then run before
        // any of them is destroyed.
        coordinator.stop();
        QCoreApplication::processEvents();
    }
    platform::Signposter::setSink(nullptr);

    const double reflow = percentile(apply[true], 0.5);
    const double plain = percentile(apply[false], 0.5);
    // The ratio is the animated median over the plain one, each from 50 changes. The refresh
    // figures are in microseconds, the others in milliseconds.
    std::printf("grid_reflow frames=%d changed=%d runs=%zu reflow_apply_p50_ms=%.3f reflow_apply_p90_ms=%.3f "
                "plain_apply_p50_ms=%.3f plain_apply_p90_ms=%.3f ratio=%.2f moving_tiles=%zu snapshots=%zu "
                "entrances=%zu refresh_eval_p50_us=%.1f refresh_eval_max_us=%.1f load=%.1f\n",
                count, changed, apply[true].size(), reflow, percentile(apply[true], 0.9), plain,
                percentile(apply[false], 0.9), reflow / plain, movingTiles, snapshots, entrances,
                percentile(tickMicroseconds, 0.5), percentile(tickMicroseconds, 1.0), load());
    return 0;
}
