// Scrolling the library grid on a real X server (run it under Xvfb, see
// grid-scroll.sh): 10,000 frames whose thumbnails are already in the image
// caches, scrolled 60 steps a second for 10 s. Every frame's paint time and
// paint-to-paint interval are recorded. The floor is a bare widget that blits
// the same pre-scaled images at the same positions, stepped the same way.
#include "app/grid/ui/NativeGridView.h"
#include "app/grid/ui/NativeLibraryGrid.h"
#include "app/library/LibrarySession.h"
#include "app/model/SampleLibrary.h"
#include "app/shell/ui/PerformanceFixture.h"
#include "platform/Bundle.h"

#include "bench/BenchTiming.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int frameCount = 10'000;
constexpr int stepsPerSecond = 60;
constexpr int seconds = 10;
constexpr double pixelsPerStep = 24;
const QSize windowSize(1200, 800);

// Times every paint of one widget, from the paint event to the end of its handling.
class PaintClock : public QApplication
{
public:
    using QApplication::QApplication;

    QWidget *watched = nullptr;
    std::vector<double> paintTimes;
    std::vector<double> paintEnds;
    QElapsedTimer since;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (receiver != watched || event->type() != QEvent::Paint)
            return QApplication::notify(receiver, event);
        const qint64 start = since.nsecsElapsed();
        const bool result = QApplication::notify(receiver, event);
        const qint64 end = since.nsecsElapsed();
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
    std::size_t frames = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

Figures figuresOf(const std::vector<double> &paints, const std::vector<double> &ends)
{
    Figures f;
    f.frames = paints.size();
    f.p50 = percentile(paints, 0.5);
    f.p99 = percentile(paints, 0.99);
    f.max = paints.empty() ? 0 : *std::max_element(paints.begin(), paints.end());
    f.over16 = int(std::count_if(paints.begin(), paints.end(), [](double t) { return t > 16; }));
    std::vector<double> intervals;
    for (std::size_t i = 1; i < ends.size(); ++i)
        intervals.push_back(ends[i] - ends[i - 1]);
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

    grid::ui::NativeLibraryGrid grid(session, nullptr);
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
    if (!waitUntil([&] {
            const auto &published = view.coordinator().publishedKey();
            return !session.snapshotPending() && published
                && published->revision == session.snapshot().geometryRevision()
                && session.snapshot().collection().size() == frameCount;
        })) {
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
    const Figures gridFigures = figuresOf(app.paintTimes, app.paintEnds);
    grid.hide();

    // The floor, in a window of the same size.
    floor.resize(view.viewport()->size());
    floor.show();
    waitUntil([&] { return floor.isVisible(); });
    app.processEvents();
    app.paintTimes.clear();
    app.paintEnds.clear();
    app.watched = &floor;
    app.since.restart();
    offset = 0;
    direction = 1;
    runSteps(app, [&] {
        offset = nextOffset(offset, limit, direction);
        floor.top = offset;
        floor.update();
    });
    const Figures floorFigures = figuresOf(app.paintTimes, app.paintEnds);

    std::printf("grid_scroll frames=%d steps_per_s=%d seconds=%d step_px=%.0f painted=%zu paint_p50_ms=%.2f "
                "paint_p99_ms=%.2f paint_max_ms=%.2f paints_over_16ms=%d interval_p50_ms=%.2f interval_p99_ms=%.2f "
                "interval_max_ms=%.2f intervals_over_25ms=%d | floor painted=%zu paint_p50_ms=%.2f paint_p99_ms=%.2f "
                "paint_max_ms=%.2f interval_p50_ms=%.2f interval_p99_ms=%.2f | ratio_p50=%.2f ratio_p99=%.2f\n",
                frameCount, stepsPerSecond, seconds, pixelsPerStep, gridFigures.frames, gridFigures.p50,
                gridFigures.p99, gridFigures.max, gridFigures.over16, gridFigures.intervalP50, gridFigures.intervalP99,
                gridFigures.intervalMax, gridFigures.intervalsOver16, floorFigures.frames, floorFigures.p50,
                floorFigures.p99, floorFigures.max, floorFigures.intervalP50, floorFigures.intervalP99,
                floorFigures.p50 > 0 ? gridFigures.p50 / floorFigures.p50 : 0,
                floorFigures.p99 > 0 ? gridFigures.p99 / floorFigures.p99 : 0);
    return 0;
}
