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

// The same press: the same frame over the same kept selection.
bool samePress(const library::DragFrames &a, const library::DragFrames &b)
{
    return a.start.id == b.start.id && a.start.url == b.start.url && a.selection.size() == b.selection.size() &&
           a.selection.constData() == b.selection.constData();
}

} // namespace

FrameFileDragSource::~FrameFileDragSource()
{
    dropCheck();
}

void FrameFileDragSource::prepare(const library::DragFrames &frames)
{
    // A press repeated on the same frames keeps the check that still runs.
    if (m_check && !m_check->result.isFinished() && samePress(m_check->frames, frames))
        return;
    dropCheck();
    // The list is spelled out on the worker: a press copies no selection.
    std::stop_source stop;
    m_check = Check{frames,
                    QtConcurrent::run([frames, token = stop.get_token()] {
                        const library::FrameList list = frames.list();
                        Checked checked;
                        checked.files.reserve(list.size());
                        for (const model::FrameItem &frame : list)
                            checked.files.append(frame.url);
                        checked.unavailable = FrameFileDrag::unavailableFiles(list, token);
                        return checked;
                    }),
                    stop};
}

bool FrameFileDragSource::filesChecked() const
{
    return m_check && m_check->result.isFinished();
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
    if (m_check && m_check->result.isFinished()) {
        const Checked checked = m_check->result.result();
        m_check.reset();
        if (sameFiles(checked.files, frames))
            return checked.unavailable;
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
