// The frame viewer on a real X server (run it under Xvfb, see viewer-canvas.sh)
// with a 3840 × 2160 PNG frame in a 3200 × 1900 window, where the fitted
// image asks for the file's full resolution:
//   Return to the full-resolution image on screen (instant opening, as with
//   reduced motion), beside the image pipeline decoding the same file at the
//   same size alone (goal: at most 1.2x);
//   the paint times of the 0.3 s open and close transitions and of panning
//   the frame at actual size, 60 steps a second, each beside a bare widget
//   drawing the same image at the same rectangles (goal: no frame over 16 ms).
// With --actual-size-memory: a 10000 × 5000 frame opened, shown at actual
// size and panned; the peak resident memory it adds, beside the image
// pipeline decoding the same file alone and the size of one decoded copy.
#include "app/grid/LibrarySessionGrid.h"
#include "app/images/ImagePipeline.h"
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/storage/LocalCache.h"
#include "app/viewer/ViewerPresentation.h"
#include "app/viewer/ui/CanvasView.h"
#include "app/viewer/ui/InspectionView.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include "bench/BenchTiming.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace {

using Phase = viewer::ViewerPresentation::Phase;

const QSize windowSize(3200, 1900);
constexpr int rounds = 7;

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One paint: wall time, and the processor time of the whole process (the
// painter hands large fills to helper threads), steadier than the wall time
// on a loaded machine.
struct Paint
{
    double wall = 0;
    double cpu = 0;
};

// Times every paint of one widget, from the paint event to the end of its handling.
class PaintClock : public QApplication
{
public:
    using QApplication::QApplication;

    QWidget *watched = nullptr;
    std::vector<Paint> paintTimes;
    std::function<void()> afterPaint;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (receiver != watched || event->type() != QEvent::Paint)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const double cpu = processCpuMs();
        const bool result = QApplication::notify(receiver, event);
        paintTimes.push_back({double(timer.nsecsElapsed()) / 1e6, processCpuMs() - cpu});
        if (afterPaint)
            afterPaint();
        return result;
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

std::vector<double> wallTimes(const std::vector<Paint> &paints)
{
    std::vector<double> times;
    for (const Paint &paint : paints)
        times.push_back(paint.wall);
    return times;
}

std::vector<double> cpuTimes(const std::vector<Paint> &paints)
{
    std::vector<double> times;
    for (const Paint &paint : paints)
        times.push_back(paint.cpu);
    return times;
}

QString figures(const std::vector<Paint> &paints)
{
    const std::vector<double> wall = wallTimes(paints), cpu = cpuTimes(paints);
    const double max = wall.empty() ? 0 : *std::max_element(wall.begin(), wall.end());
    const auto over = std::count_if(wall.begin(), wall.end(), [](double t) { return t > 16; });
    return QStringLiteral("p50_ms=%1 p99_ms=%2 max_ms=%3 over16=%4 frames=%5 cpu_p50_ms=%6 cpu_p99_ms=%7")
        .arg(percentile(wall, 0.5), 0, 'f', 2)
        .arg(percentile(wall, 0.99), 0, 'f', 2)
        .arg(max, 0, 'f', 2)
        .arg(over)
        .arg(wall.size())
        .arg(percentile(cpu, 0.5), 0, 'f', 2)
        .arg(percentile(cpu, 0.99), 0, 'f', 2);
}

// The floor: one image drawn at a rectangle, only the part inside the widget.
class BareImage : public QWidget
{
public:
    QImage image;
    QRectF rect;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QWidget::rect(), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF visible = rect.intersected(QRectF(QWidget::rect()));
        if (visible.isEmpty() || image.isNull())
            return;
        const double sx = image.width() / rect.width(), sy = image.height() / rect.height();
        const QRectF source((visible.left() - rect.left()) * sx, (visible.top() - rect.top()) * sy,
                            visible.width() * sx, visible.height() * sy);
        painter.drawImage(visible, image, source);
    }
};

bool waitUntil(const std::function<bool()> &done, int limitMs = 60'000)
{
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

// Steps `advance` 60 times a second for `steps` steps.
void runSteps(int steps, const std::function<void(int)> &advance)
{
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1000 / 60);
    int step = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (step == steps) {
            timer.stop();
            loop.quit();
            return;
        }
        advance(step++);
    });
    timer.start();
    loop.exec();
}

// Resident memory in MiB from /proc/self/status: "VmRSS" now, "VmHWM" the peak.
double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

// Starts the peak over from the present resident size.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

// The image pipeline alone decoding a file at full size: prints the resident
// memory before and the peak's growth, in MiB.
int decodeAlone(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString path = app.arguments().value(2);
    images::ImagePipeline pipeline(app.arguments().value(3));
    const QSize size = QImageReader(path).size();
    images::ImageRequest request{QUrl::fromLocalFile(path), storage::LocalCache::imageRevision(path).value_or(QString()),
                                 std::max(size.width(), size.height()), images::ImageRequest::Priority::preview};
    const double before = statusMiB("VmRSS:");
    if (!resetPeak())
        return 1;
    const std::optional<QImage> image = QCoro::waitFor(pipeline.image(request));
    if (!image || image->size() != size)
        return 1;
    std::printf("%.1f %.1f\n", before, statusMiB("VmHWM:") - before);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--decode-alone") == 0)
        return decodeAlone(argc, argv);
    PaintClock app(argc, argv);
    const bool memoryRun = app.arguments().contains(QStringLiteral("--actual-size-memory"));
    const int imageWidth = memoryRun ? 10000 : 3840, imageHeight = memoryRun ? 5000 : 2160;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "run on an X server (viewer-canvas.sh starts Xvfb)\n");
        return 2;
    }
    QTemporaryDir root;
    const QString folderPath = root.path() + QStringLiteral("/frames");
    QDir().mkpath(folderPath);
    const QString path = folderPath + QStringLiteral("/frame.png");
    {
        // A gradient under light noise: a photograph-like PNG of some megabytes.
        QImage image(imageWidth, imageHeight, QImage::Format_RGB32);
        auto *random = QRandomGenerator::global();
        for (int y = 0; y < imageHeight; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < imageWidth; ++x) {
                const int noise = memoryRun ? 0 : int(random->bounded(12));
                line[x] = qRgb((x * 255 / imageWidth + noise) & 0xff, (y * 255 / imageHeight + noise) & 0xff,
                               (128 + noise) & 0xff);
            }
        }
        if (!image.save(path, "PNG"))
            return 1;
    }

    platform::UserDefaults defaults(root.path() + QStringLiteral("/defaults.json"));
    library::LibrarySession::Options options;
    options.defaults = &defaults;
    options.sampleFrames = library::FrameList{};
    options.cacheRoot = root.path() + QStringLiteral("/cache");
    options.unsortedLocation = root.path() + QStringLiteral("/unsorted");
    options.operationsRoot = root.path() + QStringLiteral("/operations");
    library::LibrarySession session(std::move(options));
    session.setFolders({{QStringLiteral("frames"), QStringLiteral("Frames"), model::Url::fromLocalFile(folderPath),
                         false, model::FolderStatus::ready()}});
    session.setDestination(model::Destination::allFolders());
    model::FrameItem frame;
    frame.id = QStringLiteral("frame");
    frame.folderID = QStringLiteral("frames");
    frame.sourceID = QStringLiteral("video");
    frame.title = QStringLiteral("Frame");
    frame.url = model::Url::fromLocalFile(path);
    frame.pixelWidth = imageWidth;
    frame.pixelHeight = imageHeight;
    frame.imageRevision = QStringLiteral("r0");
    // Each round reads its own copy of the file, so no cache holds it yet.
    const auto copyOf = [&](const QString &name) {
        const QString copy = folderPath + QLatin1Char('/') + name + QStringLiteral(".png");
        QFile::copy(path, copy);
        return copy;
    };
    const auto useFile = [&](const QString &file) {
        frame.url = model::Url::fromLocalFile(file);
        frame.imageRevision = storage::LocalCache::imageRevision(file).value_or(QString());
        session.setFrames({frame});
        waitUntil([&] { return !session.snapshotPending(); });
    };
    useFile(path);

    preferences::Preferences preferences(defaults);
    preferences.setFilmstripVisible(false);
    images::ImagePipeline pipeline(root.path() + QStringLiteral("/pipeline"));
    grid::PipelineImageSource source(pipeline);
    viewer::ViewerPresentation presentation;
    QWidget window;
    window.resize(windowSize);
    viewer::ui::InspectionView view(session, presentation, preferences, source,
                                    std::make_shared<grid::LibrarySessionGrid>(session), platform::Clock::system(),
                                    &window);
    view.resize(windowSize);
    view.onClose = [&] { session.finishPreview(); };
    // The grid's side of the return: the thumbnail is in view at a tile's place.
    QObject::connect(&session, &library::LibrarySession::previewReturnRequestedChanged, &session, [&] {
        if (!session.previewReturnRequested())
            return;
        session.setOriginRect(QRectF(120, 140, 384, 216));
        session.setPreviewReturnReady(true);
    });
    window.show();
    waitUntil([&] { return window.isVisible(); });
    app.watched = view.canvas();

    const auto fullImageShown = [&] {
        return view.pixels().image && view.pixels().image->width() >= imageWidth && view.pixels().frameID == frame.id;
    };
    const auto closeAndWait = [&] {
        view.close();
        return waitUntil([&] { return presentation.phase() == Phase::grid && !session.previewID(); });
    };

    if (memoryRun) {
        // The floor: the pipeline alone decoding the file at full size, in a
        // process of its own (memory freed here may stay resident).
        const double copyMiB = double(imageWidth) * imageHeight * 4 / 1048576;
        QProcess alone;
        alone.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--decode-alone"), copyOf(QStringLiteral("alone")), root.path() + QStringLiteral("/alone")});
        if (!alone.waitForFinished(300'000) || alone.exitCode() != 0)
            return 1;
        const QList<QByteArray> aloneFigures = alone.readAllStandardOutput().trimmed().split(' ');
        const double startMiB = aloneFigures.value(0).toDouble(), decodeGrowth = aloneFigures.value(1).toDouble();
        // The viewer: opened fitted, then at actual size and panned.
        view.setReducedMotion(true);
        useFile(copyOf(QStringLiteral("viewer")));
        const double before = statusMiB("VmRSS:");
        if (!resetPeak())
            return 1;
        session.openPreview(frame.id);
        if (!waitUntil([&] { return presentation.phase() == Phase::preview && view.pixels().image; }))
            return 1;
        session.setImageZoom(1.0);
        if (!waitUntil([&] { return fullImageShown() && view.canvas()->presentedImageFrame().width() >= imageWidth - 1; }))
            return 1;
        runSteps(60, [&](int step) {
            viewer::ViewerInput input;
            input.kind = viewer::ViewerInput::Kind::mousePan;
            input.phase = viewer::ViewerInput::Phase::changed;
            input.delta = QPointF(step < 30 ? -40 : 40, step < 30 ? -20 : 20);
            view.gestures().handle(input, view.viewportRect());
        });
        const double growth = statusMiB("VmHWM:") - before;
        const double held = statusMiB("VmRSS:") - before;
        if (!closeAndWait())
            return 1;
        waitUntil([] { return false; }, 500); // deferred deletions and late paints
        const double afterClose = statusMiB("VmRSS:") - before;
        std::printf("viewer_actual_size_memory image=%dx%d window=%dx%d rss_before_mib=%.0f peak_growth_mib=%.0f "
                    "held_at_actual_size_mib=%.0f held_after_close_mib=%.0f copies=%.2f one_copy_mib=%.0f "
                    "peer=pipeline_decode peer_rss_before_mib=%.0f peer_peak_growth_mib=%.0f ratio=%.2f\n",
                    imageWidth, imageHeight, windowSize.width(), windowSize.height(), before, growth, held, afterClose,
                    growth / copyMiB, copyMiB, startMiB, decodeGrowth, decodeGrowth > 0 ? growth / decodeGrowth : 0.0);
        return 0;
    }

    // Return to the full image on screen, beside the pipeline's decode alone.
    view.setReducedMotion(true);
    std::vector<double> opens, decodes;
    std::int64_t requested = 0;
    for (int r = 0; r < rounds; ++r) {
        useFile(copyOf(QStringLiteral("open%1").arg(r)));
        bool painted = false;
        app.afterPaint = [&] { painted = painted || fullImageShown(); };
        QElapsedTimer timer;
        timer.start();
        session.openPreview(frame.id);
        if (!waitUntil([&] { return painted; })) {
            std::fprintf(stderr, "the full image was not shown: request %lld, image %dx%d, phase %d\n",
                         (long long)(view.imageRequest() ? view.imageRequest()->maxPixelSize : 0),
                         view.pixels().image ? view.pixels().image->width() : 0,
                         view.pixels().image ? view.pixels().image->height() : 0, int(presentation.phase()));
            return 1;
        }
        opens.push_back(double(timer.nsecsElapsed()) / 1e6);
        app.afterPaint = {};
        requested = view.imageRequest() ? view.imageRequest()->maxPixelSize : 0;
        if (!closeAndWait())
            return 1;

        const QString decoded = copyOf(QStringLiteral("decode%1").arg(r));
        images::ImageRequest request{QUrl::fromLocalFile(decoded), storage::LocalCache::imageRevision(decoded).value_or(QString()),
                                     requested, images::ImageRequest::Priority::preview};
        decodes.push_back(bench::milliseconds([&] {
            if (!QCoro::waitFor(pipeline.image(request)))
                std::abort();
        }));
    }
    std::printf("viewer_return_to_image image=%dx%d window=%dx%d request_px=%lld median_ms=%.1f peer=pipeline_decode "
                "peer_ms=%.1f ratio=%.2f goal_ratio=1.2\n",
                imageWidth, imageHeight, windowSize.width(), windowSize.height(), (long long)requested,
                bench::median(opens), bench::median(decodes), bench::median(opens) / bench::median(decodes));

    // The 0.3 s transitions, the image already decoded.
    view.setReducedMotion(false);
    std::vector<Paint> openPaints, closePaints;
    std::vector<QRectF> openRects, closeRects;
    std::vector<QRectF> *rects = nullptr;
    app.afterPaint = [&] {
        if (rects)
            rects->push_back(view.canvas()->presentedImageFrame());
    };
    for (int r = 0; r < rounds; ++r) {
        app.paintTimes.clear();
        rects = &openRects;
        session.openPreview(frame.id);
        if (!waitUntil([&] { return presentation.phase() == Phase::preview && fullImageShown(); }))
            return 1;
        openPaints.insert(openPaints.end(), app.paintTimes.begin(), app.paintTimes.end());
        app.paintTimes.clear();
        rects = &closeRects;
        if (!closeAndWait())
            return 1;
        closePaints.insert(closePaints.end(), app.paintTimes.begin(), app.paintTimes.end());
        rects = nullptr;
    }

    // Panning at actual size.
    session.openPreview(frame.id);
    if (!waitUntil([&] { return presentation.phase() == Phase::preview && fullImageShown(); }))
        return 1;
    session.setImageZoom(1.0);
    waitUntil([&] { return view.canvas()->presentedImageFrame().width() >= imageWidth - 1; }, 5000);
    std::vector<QRectF> panRects;
    rects = &panRects;
    app.paintTimes.clear();
    double dx = 24, dy = 12;
    runSteps(300, [&](int step) {
        if (step % 40 == 0) {
            dx = -dx;
            if (step % 80 == 0)
                dy = -dy;
        }
        viewer::ViewerInput input;
        input.kind = viewer::ViewerInput::Kind::mousePan;
        input.phase = viewer::ViewerInput::Phase::changed;
        input.delta = QPointF(dx, dy);
        view.gestures().handle(input, view.viewportRect());
    });
    const std::vector<Paint> panPaints = app.paintTimes;
    rects = nullptr;
    app.afterPaint = {};
    const QImage shown = *view.pixels().image;
    window.hide();

    // The floor: the same image at the same rectangles in a bare widget.
    BareImage bare;
    bare.resize(windowSize);
    bare.image = shown;
    bare.show();
    waitUntil([&] { return bare.isVisible(); });
    app.watched = &bare;
    const auto replay = [&](const std::vector<QRectF> &replayed) {
        app.paintTimes.clear();
        runSteps(int(replayed.size()), [&](int step) {
            bare.rect = replayed[std::size_t(step)];
            bare.update();
        });
        return app.paintTimes;
    };
    const std::vector<Paint> openFloor = replay(openRects);
    const std::vector<Paint> closeFloor = replay(closeRects);
    const std::vector<Paint> panFloor = replay(panRects);
    const auto line = [](const char *name, const std::vector<Paint> &ours, const std::vector<Paint> &floor) {
        const auto ratio = [](const std::vector<double> &a, const std::vector<double> &b) {
            return percentile(b, 0.5) > 0 ? percentile(a, 0.5) / percentile(b, 0.5) : 0;
        };
        // A paint's p99 is held to 16.7 ms or 1.1x the bare widget's p99, whichever is larger.
        const double p99 = percentile(wallTimes(ours), 0.99);
        const double goal = std::max(16.7, 1.1 * percentile(wallTimes(floor), 0.99));
        std::printf("%s %s floor=bare_widget floor_%s ratio_p50=%.2f cpu_ratio_p50=%.2f goal_p99_ms=%.2f met=%s\n", name,
                    qPrintable(figures(ours)), qPrintable(figures(floor).replace(QLatin1String(" "), QLatin1String(" floor_"))),
                    ratio(wallTimes(ours), wallTimes(floor)), ratio(cpuTimes(ours), cpuTimes(floor)), goal,
                    p99 <= goal ? "yes" : "no");
    };
    line("viewer_open_transition", openPaints, openFloor);
    line("viewer_close_transition", closePaints, closeFloor);
    line("viewer_pan_actual_size", panPaints, panFloor);
    return 0;
}
