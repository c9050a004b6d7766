#pragma once

#include "app/grid/motion/DisplayLink.h"
#include "app/grid/motion/Spring.h"
#include "app/viewer/CanvasAnimation.h"
#include "app/viewer/ViewerInput.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QMimeData;

namespace platform {
class Clock;
}

namespace viewer::ui {

// Paints the viewer's image and its two neighbours with QPainter, moves the
// image between rectangles with springs on the motion engine's clock (or fades
// it in place), reports where the image really is at any moment, and turns
// pointer, wheel, gesture and key events into viewer input. It decides
// nothing about where the image goes: the owner presents every state.
class CanvasView : public QWidget
{
    Q_OBJECT

public:
    enum class PointerIntent { none, file, pan };

    struct Seed
    {
        QRectF rect;
        double radius = 0;
    };

    // Springs of a 0.3 s response and damping fraction 0.9, stretched to the animation's length.
    static constexpr double springStiffness = 438.6490844928604;
    static constexpr double springDamping = 37.69911184307752;
    static constexpr double dragThreshold = 4;

    explicit CanvasView(platform::Clock &clock, QWidget *parent = nullptr);
    ~CanvasView() override;

    // Callbacks to the owner.
    std::function<void(const QRectF &)> onRendered;
    std::function<void(const QUuid &)> onAnimationCompleted;
    std::function<void()> onImagePresented;
    std::function<void()> onClick;
    std::function<void()> onDismiss;
    std::function<void()> onEscape;
    std::function<void(int)> navigate;
    std::function<void(const ViewerInput &)> onInput;
    std::function<void(double)> onTick;
    // The payload of a file drag; none: no drag.
    std::function<QMimeData *()> prepareFileDrag;
    // The image under the pointer during that drag, asked once it starts; a
    // null image: the platform's default.
    std::function<QImage()> fileDragPreview;
    std::function<QMenu *(QWidget *)> makeContextMenu;

    void present(std::optional<QImage> image, std::optional<QImage> previous, std::optional<QImage> next,
                 const QRectF &rect, double swipe, double radius, std::optional<CanvasAnimation> animation,
                 double backgroundOpacity, std::optional<Seed> seed = std::nullopt);
    // Places a thumbnail at its rectangle (canvas coordinates) as the seed of the next opening.
    bool prepareOpening(const std::optional<QImage> &image, const QRectF &rect, double radius, const QUuid &focusRequest);
    void startOpening(QSizeF sourceSize, const CanvasAnimation &animation);

    QRectF presentedImageFrame() const;
    double presentedOpacity() const;
    void setActive(bool active, const QUuid &focusRequest);
    bool isActive() const { return m_active; }
    void setAnimating(bool animating);
    void stop();

    void setFitViewport(std::optional<QRectF> viewport) { m_fitViewport = viewport; }
    void setZoomed(bool zoomed) { m_zoomed = zoomed; }
    void setInteractive(bool interactive);
    void setPassthroughOutsideImage(bool passthrough) { m_passthroughOutsideImage = passthrough; }
    void setImageRect(const QRectF &rect) { m_imageRect = rect; }
    void setBackdropColor(const QColor &color)
    {
        m_backdrop = color;
        updateOpaque();
    }
    PointerIntent pointerIntent() const { return m_pointerIntent; }
    bool isDisplayLinkRunning() const { return m_link.isRunning(); }
    // One display refresh now (what the display link calls).
    void tick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct FrameMotion
    {
        QRectF from;
        QRectF to;
        double begin = 0;
        double length = 0; // seconds
        grid::motion::Spring spring{1, springStiffness, springDamping};
        double settle = 0; // the spring's own settling time
        double fromRadius = 0;
        double toRadius = 0;
        bool radius = false;
    };
    struct Fade
    {
        double from = 0;
        double to = 1;
        double begin = 0;
        double length = 0;
    };

    double now() const;
    void report();
    void cancelAnimations();
    // An opaque backdrop covers everything: nothing below is painted then.
    void updateOpaque();
    void finishPointerInteraction();
    void deliverCompletion(const QUuid &id, int generation);
    void updateDisplayLink();
    bool showsImage() const;
    QRectF hitFrame() const;
    double presentedRadius() const;
    void send(ViewerInput input);

    platform::Clock &m_clock;
    grid::motion::DisplayLink m_link;
    std::optional<QImage> m_images[3]; // current, previous, next
    QRectF m_frame;                    // model frame of the current image
    double m_radius = 0;
    double m_opacity = 1;
    double m_swipe = 0;
    double m_backgroundOpacity = 0;
    QColor m_backdrop;
    std::optional<FrameMotion> m_motion;
    std::optional<Fade> m_fade;
    std::optional<QUuid> m_animationID;
    std::optional<double> m_animationDeadline;
    int m_generation = 0;
    std::optional<std::pair<QUuid, int>> m_completion; // id and generation of the running animation
    std::optional<Seed> m_openingSeed;
    std::optional<QUuid> m_deferredCompletion;
    std::optional<QRectF> m_fitViewport;
    QRectF m_imageRect;
    bool m_zoomed = false;
    bool m_active = false;
    bool m_interactive = true;
    bool m_passthroughOutsideImage = false;
    bool m_animating = false;
    std::optional<QUuid> m_lastFocusRequest;
    std::optional<QPointF> m_downPoint;
    std::optional<QPointF> m_lastPoint;
    bool m_didDrag = false;
    PointerIntent m_pointerIntent = PointerIntent::none;
    bool m_fileDragInProgress = false;
    std::function<QMimeData *()> m_pointerDragPreparation;
};

} // namespace viewer::ui
