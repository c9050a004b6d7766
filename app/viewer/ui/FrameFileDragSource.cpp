#include "app/viewer/ui/FrameFileDragSource.h"

#include "app/viewer/FrameFileDrag.h"
#include "app/viewer/ui/FrameDragPreview.h"

#include <QDrag>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace viewer::ui {

void FrameFileDragSource::prepare(const library::FrameList &frames)
{
    QList<model::Url> files;
    files.reserve(frames.size());
    for (const model::FrameItem &frame : frames)
        files.append(frame.url);
    m_check = Check{std::move(files), QtConcurrent::run([frames] { return FrameFileDrag::unavailableFiles(frames); })};
}

bool FrameFileDragSource::filesChecked() const
{
    return m_check && m_check->unavailable.isFinished();
}

QStringList FrameFileDragSource::unavailableFiles(const library::FrameList &frames)
{
    std::optional<Check> check = std::exchange(m_check, std::nullopt);
    // A check still running is not waited for: checking here costs no more.
    if (check && check->unavailable.isFinished() &&
        std::ranges::equal(check->files, frames, {}, {}, [](const model::FrameItem &frame) { return frame.url; }))
        return check->unavailable.result();
    return FrameFileDrag::unavailableFiles(frames);
}

std::optional<grid::GridFileDrag::Refusal> FrameFileDragSource::begin(const library::FrameList &frames,
                                                                      const QHash<QString, QImage> &thumbnails,
                                                                      QPointF)
{
    if (!source && !perform)
        return Refusal{{}, QStringLiteral("Could not start the drag.")};
    QString failure;
    std::unique_ptr<library::FrameMimeData> data = FrameFileDrag::prepare(frames, unavailableFiles(frames), failure);
    if (!data)
        return Refusal{{}, failure};
    const double ratio = source ? source->devicePixelRatioF() : 1.0;
    const QImage preview = FrameDragPreview::snapshot(
        frames,
        [&thumbnails](const QString &id) -> std::optional<QImage> {
            const auto found = thumbnails.constFind(id);
            return found == thumbnails.cend() ? std::nullopt : std::optional<QImage>(*found);
        },
        ratio);
    // The pointer holds the top card a little inside its top-left corner.
    const QPoint hotSpot(int(FrameDragPreview::padding + 24), int(FrameDragPreview::padding + 24));
    if (perform) {
        perform(data.release(), preview, hotSpot);
        return std::nullopt;
    }
    // QDrag::exec runs its own event loop: not inside the caller's mouse handling.
    QMimeData *payload = data.release();
    QPointer<QWidget> from = source;
    const auto done = ended;
    QTimer::singleShot(0, source, [from, payload, preview, hotSpot, done] {
        if (!from) {
            delete payload;
            done();
            return;
        }
        auto *drag = new QDrag(from);
        drag->setMimeData(payload);
        drag->setPixmap(QPixmap::fromImage(preview));
        drag->setHotSpot(hotSpot);
        // Qt deletes the drag, and the payload with it: on X11 only once the
        // receiver has fetched the data, which it asks for after exec returns.
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        done();
    });
    return std::nullopt;
}

} // namespace viewer::ui
