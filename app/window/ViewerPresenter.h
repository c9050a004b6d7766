#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

namespace window {

// The frame viewer on the window's stage, as the window sees it: the grid
// hands a thumbnail over to it, a click in the grid may interrupt its close,
// and the window's commands give it the keyboard focus back. The shell fills
// it with the real viewer; tests use doubles.
class ViewerPresenter
{
public:
    virtual ~ViewerPresenter() = default;

    // The grid activated a thumbnail (image as the tile shows it, rectangle in
    // window coordinates). The viewer opens in any case; true when it grows
    // out of the thumbnail.
    virtual bool prepareOpening(const std::optional<QImage> &image, const QRectF &rectInWindow) = 0;
    // A thumbnail was activated while the viewer closes: the same frame turns
    // the close around, another one ends the preview at once.
    virtual void interruptClose(const QString &frameID) = 0;
    // The viewer is closing back into the grid.
    virtual bool closing() const = 0;
    // The viewer's canvas takes the keyboard focus back.
    virtual void focusViewer() = 0;
};

} // namespace window
