#pragma once

#include "app/images/ImageRequest.h"
#include "app/model/LibraryRecords.h"
#include "app/viewer/InspectionGestures.h"
#include "app/viewer/PreviewImageState.h"
#include "app/viewer/ViewerPresentation.h"
#include "app/viewer/ViewerSurfaceModel.h"

#include <QImage>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace grid {
class GridImageSource;
class GridThumbnailStore;
}
namespace library {
class LibrarySession;
}
namespace platform {
class Clock;
}
namespace shortcuts {
class ShortcutStore;
}
class QMenu;
class QMimeData;
namespace preferences {
class Preferences;
}

namespace viewer::ui {

class CanvasView;
class FilmstripView;
class ImageCanvas;

// The viewer screen over the grid: shows the previewed frame, decodes it at a
// size that follows zoom and screen through the image pipeline (the cached
// thumbnail first), preloads the neighbours, reports the fitted scale, holds
// the keyboard focus while a frame is inspected, turns input into navigation,
// zoom and closing, and negotiates the return into the grid's thumbnail.
// Main thread only.
class InspectionView : public QWidget
{
    Q_OBJECT

public:
    InspectionView(library::LibrarySession &session, ViewerPresentation &presentation, preferences::Preferences &preferences,
                   grid::GridImageSource &images, std::shared_ptr<grid::GridThumbnailStore> thumbnails,
                   platform::Clock &clock, QWidget *parent = nullptr);
    ~InspectionView() override;

    // Told whenever the view (or its canvas) gains or loses the keyboard focus.
    std::function<void(bool)> onKeyboardFocus = [](bool) {};
    // A close begins; a close transition completed.
    std::function<void()> prepareClose = [] {};
    std::function<void()> onClose = [] {};
    // The info column: shown, and hiding it.
    std::function<bool()> infoPresented = [] { return false; };
    std::function<void()> hideInfo = [] {};
    // Maps the grid's rectangles (its viewport's coordinates) into this view's.
    std::function<QRectF(const QRectF &)> mapFromGrid = [](const QRectF &rect) { return rect; };
    const shortcuts::ShortcutStore *shortcuts = nullptr;
    // Builds the frame menu for the frame on screen (that frame alone, no Open
    // row) with the window's services; absent: the canvas has no menu.
    std::function<QMenu *(const QString &frameID, QWidget *parent)> frameMenu;
    // Media time in seconds for the gesture settlements.
    std::function<double()> mediaTime;

    void setDockHeight(double height);
    double dockHeight() const { return m_dockHeight; }
    void setReducedMotion(bool reduced);
    bool reducedMotion() const { return m_reducedMotion; }

    // The grid hands its thumbnail over (rectangle in window coordinates).
    bool prepareOpening(const std::optional<QImage> &image, const QRectF &rectInWindow);
    void interruptClose(const QString &frameID);

    void close();
    void escape();
    // The frame menu of the frame on screen, or none when no menu may show.
    QMenu *makeContextMenu(QWidget *parent);
    // The payload of dragging the frame out as a file, or none.
    QMimeData *prepareFileDrag();
    // The card under the pointer while the frame on screen is dragged: the
    // image on screen, else its cached thumbnail.
    QImage fileDragPreview() const;
    void prepareReturn();
    void cancelReturn();

    QRectF viewportRect() const;
    QRectF fittedRect() const;
    // The request the frame on screen is loading under; none while nothing is previewed.
    const std::optional<images::ImageRequest> &imageRequest() const { return m_request; }
    const PreviewImageState<QImage> &pixels() const { return m_pixels; }
    const std::optional<model::FrameItem> &displayedFrame() const { return m_displayedFrame; }

    CanvasView *canvas() const { return m_canvas; }
    FilmstripView *filmstrip() const { return m_filmstrip; }
    InspectionGestures &gestures() { return *m_gestures; }
    // Runs a pending layout pass now.
    void layoutNow();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    class Target;

    void scheduleLayout();
    void layout();
    void previewChanged();
    void phaseChanged();
    void returnUnavailableChanged();
    void restartLoad(const model::FrameItem &frame);
    QCoro::Task<void> load(images::ImageRequest request, QString frameID, QString key, QUuid token,
                           std::shared_ptr<std::stop_source> stop);
    QCoro::Task<void> prepareNeighbors(std::shared_ptr<std::stop_source> stop);
    void imagePresented();
    void animateClose();
    void focusChanged();
    std::optional<QImage> thumbnail(const QString &frameID) const;

    library::LibrarySession &m_session;
    ViewerPresentation &m_presentation;
    preferences::Preferences &m_preferences;
    grid::GridImageSource &m_images;
    std::shared_ptr<grid::GridThumbnailStore> m_thumbnails;
    std::unique_ptr<Target> m_target;
    std::unique_ptr<InspectionGestures> m_gestures;
    ViewerSurfaceModel *m_surface;
    CanvasView *m_canvas;
    ImageCanvas *m_binding;
    FilmstripView *m_filmstrip;

    PreviewImageState<QImage> m_pixels;
    std::optional<model::FrameItem> m_displayedFrame;
    std::optional<images::ImageRequest> m_request;
    std::shared_ptr<std::stop_source> m_loading;
    std::shared_ptr<std::stop_source> m_neighbours;
    std::optional<QString> m_previewID;
    std::optional<QRectF> m_fitted;
    double m_dockHeight = 0;
    bool m_reducedMotion = false;
    bool m_layoutQueued = false;
    bool m_wasPreviewing = false;
    std::optional<bool> m_focused;
};

} // namespace viewer::ui
