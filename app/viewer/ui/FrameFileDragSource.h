#pragma once

#include "app/grid/GridPointerInput.h"

#include <QFuture>
#include <QImage>
#include <QMimeData>
#include <QPointer>

#include <functional>
#include <optional>
#include <stop_token>

class QWidget;

namespace viewer::ui {

// Starts a drag of frames out of the grid or the viewer: the files, image
// data made on request and the frame references (refused whole when a file
// is gone), under a stacked preview of the first frames. The drag runs on the
// next turn of the event loop; `ended` is called once it is over.
class FrameFileDragSource final : public grid::GridFileDrag
{
public:
    // The widget the drag starts from; none: nothing is dragged.
    QPointer<QWidget> source;
    std::function<void()> ended = [] {};
    // Runs the prepared drag; absent: QDrag over the source. Tests record here.
    std::function<void(QMimeData *, const QImage &preview, QPoint hotSpot)> perform;

    ~FrameFileDragSource() override;

    std::optional<Refusal> begin(const library::FrameList &frames, const QHash<QString, QImage> &thumbnails,
                                 QPointF pressPoint) override;
    // Checks the files on a worker while the button is held; a drag of the
    // same files that starts once the check is done does not check them again.
    // A check nobody will use is stopped.
    void prepare(const library::DragFrames &frames) override;
    // The check of the prepared frames is done.
    bool filesChecked() const;

private:
    struct Checked
    {
        QList<model::Url> files; // in drag order
        QStringList unavailable;
    };
    struct Check
    {
        library::DragFrames frames;
        QFuture<Checked> result;
        std::stop_source stop;
    };
    std::optional<Check> m_check;
    void dropCheck();
    // The unavailable files among the frames, from the check if it is done and
    // covered the same files.
    QStringList unavailableFiles(const library::FrameList &frames);
};

} // namespace viewer::ui
