// The frame viewer on a real X server (run it under Xvfb, see viewer-canvas.sh)
// with a 3840 × 2160 PNG frame in a 3200 × 1900 window, where the fitted
// image asks for the file's full resolution:
//   Return to the full-resolution image on screen (instant opening, as with
//   reduced motion), beside the image pipeline decoding the same file at the
//   same size alone (goal: at most 1.2x);
//   the paint times of the 0.3 s open and close transitions and of panning
//   the frame at actual size, 60 steps a second, each beside a bare widget
//   drawing the same image at the same rectangles (goal: no frame over 16 ms).
#include "app/grid/LibrarySessionGrid.h"
#include "app/images/ImagePipeline.h"
#include "app/library/LibrarySession.h"
#include "app/shell/Preferences.h"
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
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Phase = viewer::ViewerPresentation::Phase;

constexpr int imageWidth = 3840, imageHeight = 2160;
const QSize windowSize(3200, 1900);
constexpr int rounds = 7;

// Times every paint of one widget, from the paint event to the end of its handling.
class PaintClock : public QApplication
{
public:
    using QApplication::QApplication;

    QWidget *watched = nullptr;
    std::vector<double> paintTimes;
    std::function<void()> afterPaint;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (receiver != watched || event->type() != QEvent::Paint)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const bool result = QApplication::notify(receiver, event);
        paintTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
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

QString figures(const std::vector<double> &paints)
{
    const double max = paints.empty() ? 0 : *std::max_element(paints.begin(), paints.end());
    const auto over = std::count_if(paints.begin(), paints.end(), [](double t) { return t > 16; });
    return QStringLiteral("p50_ms=%1 p99_ms=%2 max_ms=%3 over16=%4 frames=%5")
        .arg(percentile(paints, 0.5), 0, 'f', 2)
        .arg(percentile(paints, 0.99), 0, 'f', 2)
        .arg(max, 0, 'f', 2)
        .arg(over)
        .arg(paints.size());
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

} // namespace

int main(int argc, char **argv)
{
    PaintClock app(argc, argv);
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
                const int noise = int(random->bounded(12));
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

    shell::Preferences preferences(defaults);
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
    std::vector<double> openPaints, closePaints;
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
    const std::vector<double> panPaints = app.paintTimes;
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
    const std::vector<double> openFloor = replay(openRects);
    const std::vector<double> closeFloor = replay(closeRects);
    const std::vector<double> panFloor = replay(panRects);
    const auto line = [](const char *name, const std::vector<double> &ours, const std::vector<double> &floor) {
        const double ratio = percentile(floor, 0.5) > 0 ? percentile(ours, 0.5) / percentile(floor, 0.5) : 0;
        std::printf("%s %s floor=bare_widget floor_%s ratio_p50=%.2f goal_max_ms=16\n", name,
                    qPrintable(figures(ours)), qPrintable(figures(floor).replace(QLatin1String(" "), QLatin1String(" floor_"))),
                    ratio);
    };
    line("viewer_open_transition", openPaints, openFloor);
    line("viewer_close_transition", closePaints, closeFloor);
    line("viewer_pan_actual_size", panPaints, panFloor);
    return 0;
}
