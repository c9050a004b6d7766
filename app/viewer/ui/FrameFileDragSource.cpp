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

namespace {

bool sameFiles(const QList<model::Url> &files, const library::FrameList &frames)
{
    return std::ranges::equal(files, frames, {}, {}, [](const model::FrameItem &frame) { return frame.url; });
}

} // namespace

FrameFileDragSource::~FrameFileDragSource()
{
    dropCheck();
}

void FrameFileDragSource::prepare(const library::FrameList &frames)
{
    // A press repeated on the same frames keeps the check that still runs.
    if (m_check && !m_check->unavailable.isFinished() && sameFiles(m_check->files, frames))
        return;
    dropCheck();
    QList<model::Url> files;
    files.reserve(frames.size());
    for (const model::FrameItem &frame : frames)
        files.append(frame.url);
    std::stop_source stop;
    m_check = Check{std::move(files),
                    QtConcurrent::run([frames, token = stop.get_token()] {
                        return FrameFileDrag::unavailableFiles(frames, token);
                    }),
                    stop};
}

bool FrameFileDragSource::filesChecked() const
{
    return m_check && m_check->unavailable.isFinished();
}

void FrameFileDragSource::dropCheck()
{
    if (m_check)
        m_check->stop.request_stop();
    m_check.reset();
}

QStringList FrameFileDragSource::unavailableFiles(const library::FrameList &frames)
{
    // A check still running is not waited for: checking here costs no more.
    if (m_check && m_check->unavailable.isFinished() && sameFiles(m_check->files, frames)) {
        const QStringList unavailable = m_check->unavailable.result();
        m_check.reset();
        return unavailable;
    }
    dropCheck();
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
    const QPoint hotSpot = FrameDragPreview::hotSpot;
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
