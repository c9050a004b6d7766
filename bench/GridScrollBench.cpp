// Frame times of the library grid on a real X server (run it under Xvfb, see
// grid-scroll.sh), 10,000 frames whose thumbnails are already in the image
// caches. Every frame's paint time and paint-to-paint interval are recorded.
// - grid_scroll: scrolled 60 steps a second for 10 s, beside a bare widget that
//   blits the same pre-scaled images at the same positions, stepped the same way.
// - grid_reflow_delete50: 50 frames at the top of the view deleted, then the
//   motion played out, 20 times;
// - grid_pane_reveal: at a zoom that shows about 200 tiles, frames added at the
//   top of the view so that every visible tile glides, 20 times;
// - grid_marquee_autoscroll: a marquee held below the bottom edge for 10 s,
//   scrolling and selecting as it goes.
// The last three are printed beside the grid's own scrolling figures and the
// bare widget's, with the p99 goal they are held to.
#include "app/grid/ui/NativeGridView.h"
#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/library/LibrarySession.h"
#include "app/model/SampleLibrary.h"
#include "app/preferences/Preferences.h"
#include "app/shell/ui/PerformanceFixture.h"
#include "platform/Bundle.h"
#include "platform/Signposter.h"
#include "platform/UserDefaults.h"

#include "bench/BenchTiming.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

constexpr int frameCount = 10'000;
constexpr int stepsPerSecond = 60;
constexpr int seconds = 10;
constexpr double pixelsPerStep = 24;
const QSize windowSize(1200, 800);

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Times every paint of one widget, from the paint event to the end of its handling.
class PaintClock : public QApplication
{
public:
    using QApplication::QApplication;

    QWidget *watched = nullptr;
    std::vector<double> paintTimes;
    // The main thread's CPU time in each paint: what is left of a long paint
    // once the time the thread waited for a core is taken out.
    std::vector<double> paintCpuTimes;
    std::vector<double> paintEnds;
    // The main thread's CPU clock at the end of each paint.
    std::vector<double> paintCpuEnds;
    QElapsedTimer since;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (receiver != watched || event->type() != QEvent::Paint)
            return QApplication::notify(receiver, event);
        const qint64 start = since.nsecsElapsed();
        const double cpuStart = threadCpuMilliseconds();
        const bool result = QApplication::notify(receiver, event);
        const qint64 end = since.nsecsElapsed();
        const double cpuEnd = threadCpuMilliseconds();
        paintCpuTimes.push_back(cpuEnd - cpuStart);
        paintCpuEnds.push_back(cpuEnd);
        paintTimes.push_back(double(end - start) / 1e6);
        paintEnds.push_back(double(end) / 1e6);
        return result;
    }
};

struct Figures
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    int over16 = 0;
    double intervalP50 = 0;
    double intervalP99 = 0;
    double intervalMax = 0;
    int intervalsOver16 = 0;
    double cpuP99 = 0;
    double cpuMax = 0;
    int cpuOver16 = 0;
    // The main thread's CPU time from one paint's end to the next.
    double intervalCpuP99 = 0;
    double intervalCpuMax = 0;
    std::size_t frames = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

std::vector<double> intervalsOf(const std::vector<double> &ends)
{
    std::vector<double> intervals;
    for (std::size_t i = 1; i < ends.size(); ++i)
        intervals.push_back(ends[i] - ends[i - 1]);
    return intervals;
}

Figures figuresOf(const std::vector<double> &paints, const std::vector<double> &intervals,
                  const std::vector<double> &cpu, const std::vector<double> &cpuIntervals)
{
    Figures f;
    f.intervalCpuP99 = percentile(cpuIntervals, 0.99);
    f.intervalCpuMax = cpuIntervals.empty() ? 0 : *std::max_element(cpuIntervals.begin(), cpuIntervals.end());
    f.cpuP99 = percentile(cpu, 0.99);
    f.cpuMax = cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end());
    f.cpuOver16 = int(std::count_if(cpu.begin(), cpu.end(), [](double t) { return t > 16; }));
    f.frames = paints.size();
    f.p50 = percentile(paints, 0.5);
    f.p99 = percentile(paints, 0.99);
    f.max = paints.empty() ? 0 : *std::max_element(paints.begin(), paints.end());
    f.over16 = int(std::count_if(paints.begin(), paints.end(), [](double t) { return t > 16; }));
    f.intervalP50 = percentile(intervals, 0.5);
    f.intervalP99 = percentile(intervals, 0.99);
    f.intervalMax = intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end());
    f.intervalsOver16 = int(std::count_if(intervals.begin(), intervals.end(), [](double t) { return t > 16.7 * 1.5; }));
    return f;
}

// The floor: the grid's visible tiles as pre-scaled images, blitted at the grid's positions.
class BlitWidget : public QWidget
{
public:
    struct Item
    {
        QRectF rect;
        QImage image;
    };
    std::vector<Item> items;
    double top = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        const QRectF visible(0, top, width(), height());
        // The items are sorted by top edge; a binary search finds the first row.
        auto first = std::lower_bound(items.begin(), items.end(), visible.top() - 1000,
                                      [](const Item &item, double y) { return item.rect.top() < y; });
        for (auto it = first; it != items.end() && it->rect.top() < visible.bottom(); ++it)
            if (it->rect.intersects(visible))
                painter.drawImage(it->rect.topLeft() - QPointF(0, top), it->image);
    }
};

// Steps `advance` 60 times a second for the run's length, then quits the loop.
void runSteps(QApplication &app, const std::function<void()> &advance)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1000 / stepsPerSecond);
    int steps = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++steps > stepsPerSecond * seconds) {
            timer.stop();
            app.quit();
            return;
        }
        advance();
    });
    timer.start();
    app.exec();
}

// Scrolls down, and back up at the end of the document.
double nextOffset(double offset, double limit, double &direction)
{
    double next = offset + direction * pixelsPerStep;
    if (next > limit || next < 0) {
        direction = -direction;
        next = offset + direction * pixelsPerStep;
    }
    return std::clamp(next, 0.0, limit);
}

// The longest and the median of the grid's intervals of one name, in ms.
QString intervalFigures(const platform::RecordingSignpostSink &sink, const QString &name)
{
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> begun;
    std::vector<double> lengths;
    for (const platform::SignpostRecord &record : sink.records()) {
        if (record.name != name)
            continue;
        if (record.kind == platform::SignpostRecord::Kind::intervalBegin)
            begun[record.intervalID] = record.time;
        else if (record.kind == platform::SignpostRecord::Kind::intervalEnd && begun.contains(record.intervalID))
            lengths.push_back(std::chrono::duration<double, std::milli>(record.time - begun[record.intervalID]).count());
    }
    const double longest = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    return QStringLiteral("%1_p50_ms=%2 %1_max_ms=%3")
        .arg(name.toLower())
        .arg(percentile(lengths, 0.5), 0, 'f', 2)
        .arg(longest, 0, 'f', 2);
}

// Runs the event loop for the given time.
void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// One line of a moving phase, beside the grid's scrolling figures and the bare
// widget's: its p99 paint is held to 16.7 ms or 1.1x the bare widget's p99,
// whichever is larger.
void printBesideScroll(const char *name, const QString &details, const Figures &f, const Figures &scroll,
                       const Figures &bare)
{
    const double goal = std::max(16.7, 1.1 * bare.p99);
    std::printf("%s %s painted=%zu paint_p50_ms=%.2f paint_p99_ms=%.2f paint_max_ms=%.2f paints_over_16ms=%d "
                "paint_cpu_p99_ms=%.2f paint_cpu_max_ms=%.2f cpu_over_16ms=%d interval_p50_ms=%.2f interval_p99_ms=%.2f "
                "interval_max_ms=%.2f intervals_over_25ms=%d interval_cpu_p99_ms=%.2f interval_cpu_max_ms=%.2f | "
                "floor=grid_scroll paint_p50_ms=%.2f paint_p99_ms=%.2f interval_p99_ms=%.2f | ratio_p50=%.2f "
                "ratio_p99=%.2f | bare_paint_p99_ms=%.2f goal_p99_ms=%.2f met=%s\n",
                name, qPrintable(details), f.frames, f.p50, f.p99, f.max, f.over16, f.cpuP99, f.cpuMax, f.cpuOver16,
                f.intervalP50, f.intervalP99,
                f.intervalMax, f.intervalsOver16, f.intervalCpuP99, f.intervalCpuMax, scroll.p50, scroll.p99,
                scroll.intervalP99,
                scroll.p50 > 0 ? f.p50 / scroll.p50 : 0, scroll.p99 > 0 ? f.p99 / scroll.p99 : 0, bare.p99, goal,
                f.p99 <= goal ? "yes" : "no");
    std::fflush(stdout);
}

void sendMouse(QWidget *viewport, QEvent::Type type, QPointF at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, viewport->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

int main(int argc, char **argv)
{
    PaintClock app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "run on an X server (grid-scroll.sh starts Xvfb)\n");
        return 2;
    }
    const QList<model::FrameItem> samples =
        model::SampleLibrary::frames(platform::Bundle::at(QStringLiteral(QUILLMOTE_BENCH_BUNDLE_DIR)));
    if (samples.isEmpty()) {
        std::fprintf(stderr, "no sample images in the bundle\n");
        return 2;
    }
    library::LibrarySession::Options options;
    options.sampleFrames = samples;
    library::LibrarySession session(options);
    session.setFrames(shell::PerformanceFixture::generateFrames(frameCount, false, samples));

    QTemporaryDir settings;
    platform::UserDefaults defaults(settings.filePath(QStringLiteral("settings.json")));
    preferences::Preferences preferences(defaults);
    grid::ui::NativeLibraryGrid grid(session, &preferences);
    grid.resize(windowSize);
    grid.show();
    grid::ui::NativeGridView &view = grid.view();
    auto waitUntil = [&](const std::function<bool()> &done) {
        QElapsedTimer limit;
        limit.start();
        while (!done() && limit.elapsed() < 600'000)
            app.processEvents(QEventLoop::AllEvents, 5);
        return done();
    };
    const auto laidOut = [&] {
        const auto &published = view.coordinator().publishedKey();
        return !session.snapshotPending() && published && published->revision == session.snapshot().geometryRevision();
    };
    if (!waitUntil([&] { return laidOut() && session.snapshot().collection().size() == frameCount; })) {
        std::fprintf(stderr, "the grid was not laid out\n");
        return 1;
    }
    const grid::GridGeometry geometry = *view.coordinator().layouts().current();
    const double limit = std::max(0.0, geometry.height() - view.viewport()->height());

    // Warm the caches: every tile of the document once, with its thumbnail.
    auto visibleReady = [&] {
        app.processEvents();
        for (const qsizetype position : view.coordinator().layout().hits(view.unobscuredViewport())) {
            const grid::ui::NativeGridTile *tile = view.tileAt(position);
            if (!tile || tile->image.isNull())
                return false;
        }
        return true;
    };
    BlitWidget floor;
    std::vector<BlitWidget::Item> items;
    for (double offset = 0;; offset = std::min(limit, offset + view.viewport()->height())) {
        view.verticalScrollBar()->setValue(int(offset));
        if (!waitUntil(visibleReady)) {
            std::fprintf(stderr, "thumbnails did not arrive\n");
            return 1;
        }
        if (offset >= limit)
            break;
    }
    // The floor's items: every rectangle with its image scaled once to its size.
    QHash<qint64, QImage> scaled;
    for (qsizetype position = 0; position < geometry.frames()->size(); ++position) {
        const QRectF *rect = geometry.rectAt(position);
        if (!rect)
            continue;
        const model::FrameItem *frame = session.snapshot().byID(geometry.frames()->id(position));
        const QString url = frame ? frame->url.toLocalFile() : QString();
        const qint64 key = (qint64(qHash(url)) << 20) ^ qint64(rect->width() * 16) ^ (qint64(rect->height() * 16) << 40);
        if (!scaled.contains(key)) {
            QImage source(url);
            scaled.insert(key, source.scaled(rect->size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
        items.push_back({*rect, scaled.value(key)});
    }
    std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.rect.top() < b.rect.top(); });
    floor.items = std::move(items);

    // The grid.
    view.verticalScrollBar()->setValue(0);
    app.processEvents();
    app.watched = view.viewport();
    app.since.start();
    double offset = 0;
    double direction = 1;
    runSteps(app, [&] {
        offset = nextOffset(offset, limit, direction);
        view.verticalScrollBar()->setValue(int(offset));
    });
    const Figures gridFigures = figuresOf(app.paintTimes, intervalsOf(app.paintEnds), app.paintCpuTimes, intervalsOf(app.paintCpuEnds));
    grid.hide();

    // The floor, in a window of the same size.
    floor.resize(view.viewport()->size());
    floor.show();
    waitUntil([&] { return floor.isVisible(); });
    app.processEvents();
    app.paintTimes.clear();
    app.paintCpuTimes.clear();
    app.paintEnds.clear();
    app.paintCpuEnds.clear();
    app.watched = &floor;
    app.since.restart();
    offset = 0;
    direction = 1;
    runSteps(app, [&] {
        offset = nextOffset(offset, limit, direction);
        floor.top = offset;
        floor.update();
    });
    const Figures floorFigures = figuresOf(app.paintTimes, intervalsOf(app.paintEnds), app.paintCpuTimes, intervalsOf(app.paintCpuEnds));

    std::printf("grid_scroll frames=%d steps_per_s=%d seconds=%d step_px=%.0f painted=%zu paint_p50_ms=%.2f "
                "paint_p99_ms=%.2f paint_max_ms=%.2f paints_over_16ms=%d paint_cpu_p99_ms=%.2f paint_cpu_max_ms=%.2f "
                "cpu_over_16ms=%d interval_p50_ms=%.2f interval_p99_ms=%.2f "
                "interval_max_ms=%.2f intervals_over_25ms=%d interval_cpu_p99_ms=%.2f interval_cpu_max_ms=%.2f | "
                "floor painted=%zu paint_p50_ms=%.2f paint_p99_ms=%.2f "
                "paint_max_ms=%.2f paint_cpu_p99_ms=%.2f interval_p50_ms=%.2f interval_p99_ms=%.2f | ratio_p50=%.2f "
                "ratio_p99=%.2f\n",
                frameCount, stepsPerSecond, seconds, pixelsPerStep, gridFigures.frames, gridFigures.p50,
                gridFigures.p99, gridFigures.max, gridFigures.over16, gridFigures.cpuP99, gridFigures.cpuMax,
                gridFigures.cpuOver16, gridFigures.intervalP50, gridFigures.intervalP99,
                gridFigures.intervalMax, gridFigures.intervalsOver16, gridFigures.intervalCpuP99,
                gridFigures.intervalCpuMax, floorFigures.frames, floorFigures.p50,
                floorFigures.p99, floorFigures.max, floorFigures.cpuP99, floorFigures.intervalP50,
                floorFigures.intervalP99,
                floorFigures.p50 > 0 ? gridFigures.p50 / floorFigures.p50 : 0,
                floorFigures.p99 > 0 ? gridFigures.p99 / floorFigures.p99 : 0);
    floor.hide();
    std::fflush(stdout);

    // The moving phases, on the grid again: one list of paints and one of
    // intervals (within each repetition) per phase.
    grid.show();
    waitUntil([&] { return grid.isVisible() && laidOut(); });
    app.watched = view.viewport();
    std::vector<double> paints;
    std::vector<double> intervals;
    std::vector<double> cpuTimes;
    std::vector<double> cpuIntervals;
    const auto record = [&](const std::function<void()> &change, int milliseconds) {
        app.paintTimes.clear();
        app.paintCpuTimes.clear();
        app.paintEnds.clear();
        app.paintCpuEnds.clear();
        app.since.restart();
        change();
        runFor(milliseconds);
        paints.insert(paints.end(), app.paintTimes.begin(), app.paintTimes.end());
        cpuTimes.insert(cpuTimes.end(), app.paintCpuTimes.begin(), app.paintCpuTimes.end());
        const std::vector<double> cpuWithin = intervalsOf(app.paintCpuEnds);
        cpuIntervals.insert(cpuIntervals.end(), cpuWithin.begin(), cpuWithin.end());
        const std::vector<double> within = intervalsOf(app.paintEnds);
        intervals.insert(intervals.end(), within.begin(), within.end());
    };
    const auto showTop = [&] {
        view.verticalScrollBar()->setValue(0);
        waitUntil([&] { return laidOut() && visibleReady(); });
        runFor(400);
    };

    // The session's own share of each change (setting its frames on the main
    // thread), which falls into the first frame after the change.
    std::vector<double> sessionCpu;
    // Deleting 50 frames at the top of the view.
    constexpr int reps = 20;
    int moved = 0;
    showTop();
    for (int rep = 0; rep < reps; ++rep) {
        library::FrameList frames = session.frames();
        library::IdSet gone;
        const auto &shown = session.snapshot().navigation();
        for (qsizetype i = 0; i < std::min<qsizetype>(50, shown.size()); ++i)
            gone.insert(shown.at(i).id);
        frames.erase(std::remove_if(frames.begin(), frames.end(),
                                    [&](const model::FrameItem &frame) { return gone.contains(frame.id); }),
                     frames.end());
        record(
            [&] {
                const double before = threadCpuMilliseconds();
                session.setDeletedFrameIDs(gone);
                session.setDeletionRevision(session.deletionRevision() + 1);
                session.setFrames(frames);
                sessionCpu.push_back(threadCpuMilliseconds() - before);
                waitUntil(laidOut);
                for (const grid::GridTileState &tile : view.visibleTiles())
                    moved += tile.moving ? 1 : 0;
            },
            600);
        waitUntil([&] { return visibleReady(); });
    }
    printBesideScroll("grid_reflow_delete50",
                      QStringLiteral("frames=%1 deleted_per_rep=50 reps=%2 moving_tiles_per_rep=%3 session_set_frames_cpu_ms=%4")
                          .arg(session.snapshot().collection().size() + 50 * reps)
                          .arg(reps)
                          .arg(double(moved) / reps, 0, 'f', 1)
                          .arg(percentile(sessionCpu, 0.5), 0, 'f', 2),
                      figuresOf(paints, intervals, cpuTimes, cpuIntervals), gridFigures, floorFigures);

    // The pane reveal with about 200 tiles on screen: frames added at the top.
    paints.clear();
    intervals.clear();
    cpuTimes.clear();
    cpuIntervals.clear();
    preferences.setGridZoom(0.4);
    showTop();
    moved = 0;
    sessionCpu.clear();
    const int composedBefore = view.compositions();
    // The coordinator's own intervals while the reveals run.
    const auto signposts = std::make_shared<platform::RecordingSignpostSink>();
    platform::Signposter::setSink(signposts);
    double visibleTiles = 0;
    for (int rep = 0; rep < reps; ++rep) {
        library::FrameList frames = session.frames();
        const model::FrameItem top = session.snapshot().navigation().at(0);
        double newest = 0;
        for (const model::FrameItem &frame : frames)
            newest = std::max(newest, frame.added.unixSeconds());
        for (int i = 0; i < 3; ++i) {
            model::FrameItem added = top;
            added.id = QStringLiteral("added-%1-%2").arg(rep).arg(i);
            added.added = model::Date::fromUnixSeconds(newest + 1 + i);
            // The start of the video: the head of the top group, so every tile after it moves.
            added.timecode = QStringLiteral("0:00");
            frames.push_back(added);
        }
        record(
            [&] {
                const double before = threadCpuMilliseconds();
                session.setFrames(frames);
                sessionCpu.push_back(threadCpuMilliseconds() - before);
                waitUntil(laidOut);
                const std::vector<grid::GridTileState> tiles = view.visibleTiles();
                visibleTiles += double(tiles.size());
                for (const grid::GridTileState &tile : tiles)
                    moved += tile.moving ? 1 : 0;
            },
            500);
        waitUntil([&] { return visibleReady(); });
    }
    printBesideScroll("grid_pane_reveal",
                      QStringLiteral("zoom=0.4 added_per_rep=3 reps=%1 pooled_tiles=%2 moving_tiles_per_rep=%3 "
                                     "session_set_frames_cpu_ms=%4 %5 %6 compositions_per_rep=%7")
                          .arg(reps)
                          .arg(visibleTiles / reps, 0, 'f', 0)
                          .arg(double(moved) / reps, 0, 'f', 1)
                          .arg(percentile(sessionCpu, 0.5), 0, 'f', 2)
                          .arg(intervalFigures(*signposts, QStringLiteral("PublishGeometry")),
                               intervalFigures(*signposts, QStringLiteral("ViewportUpdate")))
                          .arg(double(view.compositions() - composedBefore) / reps, 0, 'f', 0),
                      figuresOf(paints, intervals, cpuTimes, cpuIntervals), gridFigures, floorFigures);

    // A marquee from the right margin at the top, held 20 px below the bottom edge.
    paints.clear();
    intervals.clear();
    cpuTimes.clear();
    cpuIntervals.clear();
    preferences.setGridZoom(1);
    showTop();
    QWidget *viewport = view.viewport();
    const QPointF press(viewport->width() - 6, 10);
    const QPointF held(40, viewport->height() + 20);
    record(
        [&] {
            sendMouse(viewport, QEvent::MouseButtonPress, press, Qt::LeftButton);
            sendMouse(viewport, QEvent::MouseMove, held, Qt::LeftButton);
        },
        seconds * 1000);
    const double scrolledTo = view.unobscuredViewport().top();
    const qsizetype selected = session.selected().size();
    sendMouse(viewport, QEvent::MouseButtonRelease, held, Qt::NoButton);
    printBesideScroll("grid_marquee_autoscroll",
                      QStringLiteral("frames=%1 seconds=%2 scrolled_pt=%3 selected=%4")
                          .arg(session.snapshot().collection().size())
                          .arg(seconds)
                          .arg(scrolledTo, 0, 'f', 0)
                          .arg(selected),
                      figuresOf(paints, intervals, cpuTimes, cpuIntervals), gridFigures, floorFigures);
    return 0;
}
