#pragma once

#include "app/grid/GridPointerInput.h"

#include <QImage>
#include <QMimeData>
#include <QPointer>

#include <functional>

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

    std::optional<Refusal> begin(const library::FrameList &frames, const QHash<QString, QImage> &thumbnails,
                                 QPointF pressPoint) override;
};

} // namespace viewer::ui
