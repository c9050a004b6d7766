// The grid's input work that runs on the main thread in one go:
// - grid_marquee_hits: the marquee's selection update at 100,000 frames (the
//   hit query through the layout's index; the first step after the press and
//   each later step of a drag, which hand the session what entered or left the
//   rectangle; and the same step with the whole selection rebuilt) for
//   rectangles one screen, ten screens and the whole document tall, beside a
//   plain loop that tests every rectangle;
// - grid_drag_start: a drag of 1,000 selected frames started as the grid
//   starts it (the frames in display order, their thumbnails, the payload and
//   the preview, with the files checked while the button was held), and the
//   same drag checking its files itself, beside a plain stat loop over the
//   same files.
#include "app/grid/GridFrames.h"
#include "app/grid/GridGeometry.h"
#include "app/grid/GridHitIndex.h"
#include "app/grid/MarqueeSelection.h"
#include "app/grid/NativeJustifiedLayout.h"
#include "app/library/LibrarySession.h"
#include "app/viewer/FrameFileDrag.h"
#include "app/viewer/ui/FrameFileDragSource.h"

#include "bench/BenchTiming.h"
#include "bench/GridBenchLibrary.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

using gridbench::medianMilliseconds;

volatile std::size_t sink = 0;

void marqueeHits()
{
    constexpr int count = 100'000;
    const model::LibrarySnapshot snapshot = gridbench::mixedLibrary(count, 2'500);
    const double width = 1200;
    const std::shared_ptr<const grid::GridFrames> frames = grid::GridFrames::fromSnapshot(snapshot);
    const std::optional<grid::GridGeometry> geometry = grid::GridGeometry::build(frames, {}, width, 1, 8, true);
    const grid::GridHitIndex index(*geometry);
    grid::NativeJustifiedLayout layout;
    layout.publish(*geometry, index, width, true, false);
    // Every rectangle once, for the floor.
    std::vector<QRectF> rects;
    for (qsizetype position = 0; position < frames->size(); ++position)
        if (const QRectF *rect = geometry->rectAt(position))
            rects.push_back(*rect);
    library::LibrarySession::Options options;
    options.sampleFrames = library::FrameList{};
    library::LibrarySession session(options);

    const double screen = 900;
    QSet<QString> everything;
    for (qsizetype position = 0; position < frames->size(); ++position)
        everything.insert(frames->id(position));
    struct Case
    {
        const char *mode;
        double screens;
        bool allSelectedBefore;
    };
    // A plain or Shift-drag over one screen, ten screens and the whole
    // document; and a Ctrl-drag over one screen after Select All.
    for (const Case c : {Case{"add", 1, false}, Case{"add", 10, false}, Case{"add", geometry->height() / screen, false},
                         Case{"toggle", 1, true}}) {
        // From the right margin near the middle of the document, down and to the left.
        const double top = c.screens * screen >= geometry->height() ? 0 : geometry->height() / 2;
        grid::MarqueeSelection marquee;
        marquee.mode = QLatin1String(c.mode) == QLatin1String("add") ? grid::MarqueeSelection::Mode::add
                                                                     : grid::MarqueeSelection::Mode::toggle;
        if (c.allSelectedBefore) {
            marquee.initial = everything;
        } else {
            for (int i = 0; i < 200; ++i)
                marquee.initial.insert(QStringLiteral("frame-%1").arg(i * 7));
        }
        marquee.start = QPointF(width - 6, top);
        marquee.end = QPointF(300, std::min(geometry->height(), top + c.screens * screen));
        const QRectF rect = marquee.rect();
        // One pointer move of a drag: the rectangle's corner 10 pt up and back.
        const QRectF moved = rect.adjusted(0, 0, 0, -10);
        const auto hitsOf = [&](const QRectF &r) {
            grid::MarqueeHits hits{frames, layout.hits(r)};
            std::sort(hits.positions.begin(), hits.positions.end());
            return hits;
        };
        const auto apply = [&](const grid::MarqueeSelection::Step &step) {
            if (step.whole)
                session.setSelected(*step.whole);
            else if (!step.added.isEmpty() || !step.removed.isEmpty())
                session.applySelectionDelta(step.added, step.removed);
        };
        std::size_t hits = 0;
        const double queryMs = medianMilliseconds(21, [&] { sink = hits = layout.hits(rect).size(); });
        // The first step after the press: from the selection before it to the whole rectangle.
        double firstMs = 0;
        {
            std::vector<double> times;
            for (int run = 0; run < 21; ++run) {
                session.setSelected(marquee.initial);
                marquee.written.reset();
                times.push_back(bench::milliseconds([&] { apply(marquee.step(hitsOf(rect))); }));
            }
            firstMs = bench::median(times);
        }
        // Each later step: the frames that entered or left, handed to the session.
        bool small = false;
        const double stepMs = medianMilliseconds(41, [&] {
            small = !small;
            apply(marquee.step(hitsOf(small ? moved : rect)));
        });
        const std::size_t selected = std::size_t(session.selected().size());
        // The same move with the whole selection rebuilt and handed over, as before deltas.
        const double rebuildMs = medianMilliseconds(21, [&] {
            small = !small;
            QSet<QString> ids;
            for (const qsizetype position : layout.hits(small ? moved : rect))
                ids.insert(frames->id(position));
            session.setSelected(marquee.selection(ids));
        });
        const double floorMs = medianMilliseconds(21, [&] {
            std::vector<qsizetype> found;
            for (std::size_t i = 0; i < rects.size(); ++i)
                if (rects[i].intersects(rect))
                    found.push_back(qsizetype(i));
            sink = found.size();
        });
        std::printf("grid_marquee_hits frames=%d mode=%s selected_before=%lld rect_height_pt=%.0f hits=%zu "
                    "selected=%zu query_ms=%.3f first_step_ms=%.3f step_ms=%.3f | rebuild_step_ms=%.3f | "
                    "floor=scan_all_rects floor_ms=%.3f | query_to_floor=%.3f step_to_rebuild=%.3f "
                    "goal_step_ms=16\n",
                    count, c.mode, static_cast<long long>(marquee.initial.size()), rect.height(), hits, selected,
                    queryMs, firstMs, stepMs, rebuildMs, floorMs, floorMs > 0 ? queryMs / floorMs : 0.0,
                    rebuildMs > 0 ? stepMs / rebuildMs : 0.0);
        std::fflush(stdout);
    }
}

void dragStart()
{
    constexpr int count = 1'000;
    QTemporaryDir folder;
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString first = folder.filePath(QStringLiteral("frame-0000.png"));
    picture.save(first);
    library::FrameList frames;
    for (int i = 0; i < count; ++i) {
        const QString path = folder.filePath(QStringLiteral("frame-%1.png").arg(i, 4, 10, QLatin1Char('0')));
        if (i > 0)
            QFile::copy(first, path);
        model::FrameItem item;
        item.id = QStringLiteral("frame-%1").arg(i);
        item.folderID = QStringLiteral("interior");
        item.sourceID = QStringLiteral("source-%1").arg(i / 100);
        item.title = item.sourceID;
        item.url = model::Url::fromLocalFile(path);
        item.pixelWidth = 1920;
        item.pixelHeight = 1080;
        item.added = model::Date{757'000'000.0 + double(count - i)};
        frames.append(item);
    }
    library::LibrarySession::Options options;
    options.sampleFrames = library::FrameList{};
    library::LibrarySession session(options);
    session.setFrames(frames);
    QElapsedTimer limit;
    limit.start();
    while (session.snapshotPending() && limit.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    library::IdSet all;
    for (const model::FrameItem &frame : frames)
        all.insert(frame.id);
    session.setSelected(all);
    QImage thumbnail(512, 288, QImage::Format_ARGB32_Premultiplied);
    thumbnail.fill(Qt::darkCyan);
    for (const model::FrameItem &frame : frames)
        session.thumbnails().insert(frame.id, thumbnail);

    // What the grid does between the pointer passing 4 pt and the drag's own loop.
    viewer::ui::FrameFileDragSource source;
    int performed = 0;
    source.perform = [&](QMimeData *payload, const QImage &preview, QPoint) {
        performed += preview.isNull() ? 0 : 1;
        delete payload;
    };
    const model::FrameItem *found = session.snapshot().byID(frames.at(500).id);
    if (!found || session.snapshot().collection().size() != count) {
        std::fprintf(stderr, "the library did not show the frames\n");
        return;
    }
    const model::FrameItem pressed = *found;
    std::size_t dragged = 0;
    std::vector<double> listTimes;
    const auto startDrag = [&] {
        QElapsedTimer part;
        part.start();
        const library::FrameList list = session.dragFrames(pressed);
        QHash<QString, QImage> thumbnails;
        for (const model::FrameItem &item : list)
            if (std::optional<QImage> image = session.thumbnails().find(item.id))
                thumbnails.insert(item.id, *image);
        listTimes.push_back(double(part.nsecsElapsed()) / 1e6);
        if (source.begin(list, thumbnails, QPointF(10, 10)))
            std::fprintf(stderr, "the drag was refused\n");
        dragged = list.size();
    };
    // As in the grid: the press hands the frames over, their files are checked
    // on a worker while the button is held, and the drag starts afterwards.
    std::vector<double> heldTimes;
    for (int run = 0; run < 21; ++run) {
        source.prepare(session.dragFrameSet(pressed));
        QElapsedTimer held;
        held.start();
        while (!source.filesChecked() && held.elapsed() < 10'000)
            QThread::msleep(1);
        heldTimes.push_back(bench::milliseconds(startDrag));
    }
    const double heldMs = bench::median(heldTimes);
    // A drag whose check has not ended checks its files itself.
    listTimes.clear();
    const double dragMs = medianMilliseconds(21, startDrag);
    // The frames in drag order and their thumbnails; the file checks with the payload.
    const double listMs = bench::median(listTimes);
    const double checksMs = medianMilliseconds(21, [&] {
        QString failure;
        sink = viewer::FrameFileDrag::prepare(session.dragFrames(pressed), failure) ? 1 : 0;
    });
    std::vector<QByteArray> paths;
    for (const model::FrameItem &frame : frames)
        paths.push_back(QFile::encodeName(frame.url.toQUrl().toLocalFile()));
    const double statMs = medianMilliseconds(21, [&] {
        std::size_t ok = 0;
        for (const QByteArray &path : paths) {
            struct stat info {};
            if (::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.constData(), R_OK) == 0)
                ++ok;
        }
        sink = ok;
    });
    std::printf("grid_drag_start frames=%zu drag_start_ms=%.3f unchecked_drag_start_ms=%.3f "
                "frames_and_thumbnails_ms=%.3f file_checks_and_payload_ms=%.3f previews=%d | floor=stat_loop "
                "floor_ms=%.3f | ratio=%.1f goal_ms=16.7\n",
                dragged, heldMs, dragMs, listMs, checksMs, performed, statMs, statMs > 0 ? heldMs / statMs : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    marqueeHits();
    dragStart();
    return 0;
}
