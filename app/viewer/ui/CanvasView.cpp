/*
 * Shows the viewer's image, moves or fades it between states, and turns mouse, wheel, pinch and
 * key events into ViewerInput values or callbacks. present() stores the target state at once and,
 * if needed, a motion or fade beside it. The presented functions then work out what is on screen
 * from the clock, for painting and hit testing alike. tick() ends the animations and passes on
 * their completion, which is held back while a mouse button is down. The display link runs just
 * while the view is active and something moves.
 */
#include "app/viewer/ui/CanvasView.h"

#include "app/viewer/ui/FrameDragPreview.h"

#include "app/grid/motion/TimingCurve.h"
#include "app/viewer/InspectionZoom.h"

#include "platform/Clock.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace viewer::ui {

namespace {

using Phase = ViewerInput::Phase;

// Qt reports a wheel notch as 120 eighths of a degree; a notch counts as
// 10 points of scrolling for zoom and 40 for panning.
constexpr double zoomPointsPerNotch = 10;
constexpr double panPointsPerNotch = 40;

// Momentum has no case here and would give none; wheelEvent() handles it before calling this.
Phase phaseOf(Qt::ScrollPhase phase)
{
    switch (phase) {
    case Qt::ScrollBegin: return Phase::began;
    case Qt::ScrollUpdate: return Phase::changed;
    case Qt::ScrollEnd: return Phase::ended;
    default: return Phase::none;
    }
}

// Centre and size are blended apart. k is the share of the way still to go: 1 gives from, 0 gives
// to, and a value below 0 carries the rectangle past its target, as a spring may.
QRectF mixRect(const QRectF &to, const QRectF &from, double k)
{
    const QPointF centre = to.center() + (from.center() - to.center()) * k;
    const QSizeF size = to.size() + (from.size() - to.size()) * k;
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()};
}

QRectF fittedIn(const QRectF &viewport, const QImage &image)
{
    // The smaller ratio lets the whole image fit. A 2000 by 1000 image in a 1000 by 800 viewport
    // has ratios 0.5 and 0.8, so it is drawn at 1000 by 500. Taking at least 1 as the divisor
    // keeps an empty image from dividing by zero.
    const double s = std::min(viewport.width() / std::max(image.width(), 1), viewport.height() / std::max(image.height(), 1));
    const QSizeF size(image.width() * s, image.height() * s);
    return {viewport.center().x() - size.width() / 2, viewport.center().y() - size.height() / 2, size.width(),
            size.height()};
}

bool positive(const QRectF &rect)
{
    return rect.width() > 0 && rect.height() > 0;
}

} // namespace

// The view begins without focus and lets the mouse through to what lies below; setActive() and
// setInteractive() change that.
CanvasView::CanvasView(platform::Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_link(clock, [this](double) { tick(); })
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tr("Frame image"));
}

CanvasView::~CanvasView() = default;

// Start times and current times both come from here, so their differences are meaningful. Mixing
// in another clock would break the progress calculations.
double CanvasView::now() const
{
    return grid::motion::mediaTime(m_clock);
}

QRectF CanvasView::presentedImageFrame() const
{
    if (!m_motion)
        return m_frame;
    const FrameMotion &motion = *m_motion;
    // Stretches the spring's own settling time over the animation's length. With a settling time
    // of 0.5 and a length of 0.25, the spring is read at 0.2 after 0.1 seconds. The division
    // relies on present() making a motion just for lengths above zero.
    const double local = std::clamp((now() - motion.begin) * motion.settle / motion.length, 0.0, motion.settle);
    return mixRect(motion.to, motion.from, motion.spring.displacement(local));
}

double CanvasView::presentedRadius() const
{
    // Without a change of radius m_radius already holds the right value, even in the middle of a
    // motion.
    if (!m_motion || !m_motion->radius)
        return m_radius;
    const double t = std::clamp((now() - m_motion->begin) / m_motion->length, 0.0, 1.0);
    // The radius follows an ease-out curve over the motion's length, apart from the spring that
    // drives the frame.
    const double k = grid::motion::TimingCurve::named(grid::motion::TimingCurve::Name::easeOut).value(t);
    return m_motion->fromRadius + (m_motion->toRadius - m_motion->fromRadius) * k;
}

double CanvasView::presentedOpacity() const
{
    if (!m_fade)
        return m_opacity;
    const double t = std::clamp((now() - m_fade->begin) / m_fade->length, 0.0, 1.0);
    return m_fade->from + (m_fade->to - m_fade->from) * t;
}

bool CanvasView::showsImage() const
{
    return m_active && m_images[0].has_value() && !m_images[0]->isNull();
}

// Uses the frame on screen, not the target, and cuts it to the widget, so the parts of a zoomed
// image outside the view do not count as hit.
QRectF CanvasView::hitFrame() const
{
    return presentedImageFrame().intersected(QRectF(rect()));
}

// The input handlers call this before they send anything, so the receiver works with the frame the
// user sees, even halfway through an animation.
void CanvasView::report()
{
    if (onRendered)
        onRendered(presentedImageFrame());
}

void CanvasView::updateOpaque()
{
    const QColor backdrop = m_backdrop.isValid() ? m_backdrop : palette().color(QPalette::Base);
    // The attribute tells Qt that the widget fills its whole area, so nothing is drawn behind it
    // first. With a translucent backdrop that would leave stale pixels, so both the background
    // opacity and the colour must be full.
    setAttribute(Qt::WA_OpaquePaintEvent, m_backgroundOpacity >= 1 && backdrop.alpha() == 255);
}

void CanvasView::cancelAnimations()
{
    // A completion already queued in the event loop carries the old number and is dropped by
    // deliverCompletion(). m_animationID stays, so presenting the same animation again does not
    // restart it.
    ++m_generation;
    m_completion.reset();
    m_deferredCompletion.reset();
    m_animationDeadline.reset();
    m_motion.reset();
    m_fade.reset();
}

// Takes the complete state on each call, so it can be repeated freely. An animation starts for a
// new id, for a switch to reduced motion while one is running, or for a changed target when the
// animation allows retargeting.
void CanvasView::present(std::optional<QImage> image, std::optional<QImage> previous, std::optional<QImage> next,
                         const QRectF &rect, double swipe, double radius, std::optional<CanvasAnimation> animation,
                         double backgroundOpacity, std::optional<Seed> seed)
{
    // The on-screen values must be read before the members below are overwritten, because the
    // presented functions use those members. Read later, a new animation would start at its own
    // target.
    const double t = now();
    const QRectF target = rect.translated(swipe, 0);
    const QRectF startRect = seed ? seed->rect : presentedImageFrame();
    const double startRadius = seed ? seed->radius : presentedRadius();
    const double onScreenOpacity = presentedOpacity();
    const bool fadeRunning = m_fade.has_value();
    const bool changed = m_frame != target || m_radius != radius;

    bool start = false;
    if (animation) {
        if (!m_animationID || *m_animationID != animation->id)
            start = true;
        else if (animation->reducedMotion && (m_motion || m_fade))
            start = true;
        else if (animation->retargetsGeometry)
            start = changed;
    }
    // An empty start, as when nothing has been shown yet, is replaced by the target, so the image
    // does not grow out of a point.
    const QRectF travelStart = startRect.width() > 0 ? startRect : target;

    m_images[0] = std::move(image);
    m_images[1] = std::move(previous);
    m_images[2] = std::move(next);
    m_frame = target;
    // In a fade the image ends at the background's opacity: 1 when opening, 0 when closing.
    // Otherwise the image itself is opaque.
    m_opacity = animation && animation->fadeOnly && !animation->reducedMotion ? backgroundOpacity : 1.0;
    m_radius = radius;
    m_swipe = swipe;
    m_backgroundOpacity = backgroundOpacity;
    updateOpaque();

    if (!start) {
        // Presenting the same geometry again lets a running animation go on. If the target moved
        // without an animation, the old one is cancelled and the image jumps to the new place.
        if (changed)
            cancelAnimations();
    } else {
        // A retarget ends when the first start would have.
        const bool retarget = m_animationID && *m_animationID == animation->id && m_animationDeadline;
        // For example, a 0.3 second animation begun at 10.0 and retargeted at 10.1 keeps its
        // deadline of 10.3 and gets a length of 0.2.
        const double deadline = retarget ? *m_animationDeadline : t + std::max(animation->duration, 0.0);
        m_animationDeadline = deadline;
        const double length = animation->reducedMotion ? 0.0 : std::max(deadline - t, 0.0);
        // Retargeting keeps the id, so the number is what tells this start from the one it
        // replaces.
        const int generation = ++m_generation;
        m_deferredCompletion.reset();
        m_motion.reset();
        m_fade.reset();
        m_animationID = animation->id;
        m_completion = std::make_pair(animation->id, generation);
        if (length <= 0) {
            // Delivered from the event loop, so the owner's callback does not run inside its own
            // call to present(). The geometry is already at its target by then.
            QTimer::singleShot(0, this, [this, id = animation->id, generation] { deliverCompletion(id, generation); });
        } else if (animation->fadeOnly) {
            // A fade that replaces a running one continues from the opacity on screen, which
            // avoids a flash. Otherwise it starts at 0 when the background is visible and at 1
            // when it is going away.
            const double from = fadeRunning ? onScreenOpacity : (backgroundOpacity > 0 ? 0.0 : 1.0);
            m_fade = Fade{from, m_opacity, t, length};
        } else {
            FrameMotion motion;
            motion.from = travelStart;
            motion.to = target;
            motion.begin = t;
            motion.length = length;
            motion.settle = motion.spring.settlingDuration();
            motion.fromRadius = startRadius;
            motion.toRadius = radius;
            motion.radius = startRadius != radius;
            m_motion = motion;
        }
    }

    report();
    // An image in a widget or rectangle without area is not on screen yet, so it is not announced
    // as presented.
    if (showsImage() && positive(QRectF(this->rect())) && positive(m_imageRect) && onImagePresented)
        onImagePresented();
    // Must follow the changes to m_motion and m_fade, which decide whether the link is needed.
    updateDisplayLink();
    update();
}

// Puts the image still at its starting place, with no background, and remembers that place for
// startOpening(). It returns false without touching the view when there is no image or no area to
// show it in.
bool CanvasView::prepareOpening(const std::optional<QImage> &image, const QRectF &rect, double radius,
                                const QUuid &focusRequest)
{
    if (!image || image->isNull() || !positive(QRectF(this->rect())) || !positive(rect))
        return false;
    setActive(true, focusRequest);
    m_imageRect = rect;
    present(image, std::nullopt, std::nullopt, rect, 0, radius, std::nullopt, 0);
    // Kept apart from m_frame, so the opening still starts here if another present() moves the
    // frame in between.
    m_openingSeed = Seed{rect, radius};
    return showsImage();
}

void CanvasView::startOpening(QSizeF sourceSize, const CanvasAnimation &animation)
{
    // Written as a negated comparison so that a size that is not a number is refused as well.
    if (!showsImage() || !m_fitViewport || !positive(*m_fitViewport) || !(sourceSize.width() > 0)
        || !(sourceSize.height() > 0))
        return;
    const double s = std::min(m_fitViewport->width() / sourceSize.width(), m_fitViewport->height() / sourceSize.height());
    const QSizeF size(sourceSize.width() * s, sourceSize.height() * s);
    m_imageRect = QRectF(m_fitViewport->center().x() - size.width() / 2, m_fitViewport->center().y() - size.height() / 2,
                         size.width(), size.height());
    // Taking the seed out makes it count for one opening. Without a seed, present() starts from
    // the frame on screen.
    const std::optional<Seed> seed = std::exchange(m_openingSeed, std::nullopt);
    present(m_images[0], std::nullopt, std::nullopt, m_imageRect, 0, 0, animation, 1, seed);
}

// Both the id and the generation must still be current, so a late call for a cancelled or
// retargeted animation does nothing.
void CanvasView::deliverCompletion(const QUuid &id, int generation)
{
    if (m_animationID != id || m_generation != generation)
        return;
    m_completion.reset();
    // While a press is being tracked, the completion waits so that the owner does not change state
    // under the pointer. finishPointerInteraction() sends it.
    if (m_downPoint) {
        m_deferredCompletion = id;
        return;
    }
    if (onAnimationCompleted)
        onAnimationCompleted(id);
}

void CanvasView::tick()
{
    const double t = now();
    // Runs before the end checks, because the owner may call present() from here and replace the
    // motion or fade that they look at.
    if (m_animating && onTick && positive(QRectF(rect())) && positive(m_imageRect))
        onTick(t);
    bool ended = false;
    if (m_motion && t >= m_motion->begin + m_motion->length) {
        m_motion.reset();
        ended = true;
    }
    if (m_fade && t >= m_fade->begin + m_fade->length) {
        m_fade.reset();
        ended = true;
    }
    if (ended && m_completion) {
        // Copied out of the member, because deliverCompletion() clears m_completion while it still
        // uses the id.
        const auto [id, generation] = *m_completion;
        deliverCompletion(id, generation);
    }
    updateDisplayLink();
    update();
}

void CanvasView::setAnimating(bool animating)
{
    if (m_animating == animating)
        return;
    m_animating = animating;
    updateDisplayLink();
}

// Compares what is wanted with what is running, so it can be called after any change without
// starting the link twice.
void CanvasView::updateDisplayLink()
{
    const bool wanted = m_active && (m_animating || m_motion || m_fade);
    if (wanted && !m_link.isRunning())
        m_link.start();
    else if (!wanted && m_link.isRunning())
        m_link.stop();
}

void CanvasView::setInteractive(bool interactive)
{
    m_interactive = interactive;
    // The mouse is taken only while the view is both active and interactive. setActive() applies
    // the same rule, so the two setters can be called in either order.
    setAttribute(Qt::WA_TransparentForMouseEvents, !(m_active && m_interactive));
}

void CanvasView::setActive(bool active, const QUuid &focusRequest)
{
    const bool changed = m_active != active;
    m_active = active;
    setAttribute(Qt::WA_TransparentForMouseEvents, !(m_active && m_interactive));
    setFocusPolicy(active ? Qt::StrongFocus : Qt::NoFocus);
    // Each new request takes the focus once; repeating the same id does not pull it back from
    // another widget.
    if (active && m_lastFocusRequest != focusRequest) {
        m_lastFocusRequest = focusRequest;
        // Waits until the current event is done, and checks again because the view may have been
        // made inactive by then.
        QTimer::singleShot(0, this, [this] {
            if (m_active)
                setFocus(Qt::OtherFocusReason);
        });
    }
    if (!active)
        finishPointerInteraction();
    if (changed) {
        updateDisplayLink();
        update();
    }
}

// The link stops in any case, but images and animation state are kept while the view is active and
// visible. Otherwise they are dropped, and with the id cleared the same animation could start
// again later.
void CanvasView::stop()
{
    m_link.stop();
    if (m_active && isVisible())
        return;
    cancelAnimations();
    m_animationID.reset();
    m_openingSeed.reset();
    for (auto &image : m_images)
        image.reset();
    update();
}

void CanvasView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Images are axis-aligned: smooth sampling, but no antialiasing (which
    // sends every image through the slower antialiased path). The rounded
    // clip of a transition sets it for itself.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(rect());
    const bool image = m_active && m_images[0] && !m_images[0]->isNull();
    const QRectF frame = image ? presentedImageFrame() : QRectF();
    // A corner radius can be at most half the shorter side, a limit that a shrinking frame may
    // reach during a transition.
    const double radius = image ? std::clamp(presentedRadius(), 0.0, std::min(frame.width(), frame.height()) / 2) : 0;
    const double opacity = image ? std::clamp(presentedOpacity(), 0.0, 1.0) : 0;
    if (m_backgroundOpacity > 0) {
        QColor backdrop = m_backdrop.isValid() ? m_backdrop : palette().color(QPalette::Base);
        // The two opacities multiply: a background at 0.5 over a colour with alpha 0.8 is painted
        // at 0.4.
        backdrop.setAlphaF(float(std::clamp(m_backgroundOpacity, 0.0, 1.0) * backdrop.alphaF()));
        // Not under the whole pixels an opaque image covers: blending a
        // translucent backdrop over most of a large window is what an open
        // transition would otherwise spend its time on.
        QRect covered;
        if (image && opacity >= 1 && !m_images[0]->hasAlphaChannel()) {
            // Moving in by the radius keeps the rounded corners out of the covered area, so the
            // backdrop is still painted behind them.
            const QRectF inner = frame.adjusted(radius, radius, -radius, -radius);
            // Edges are rounded inward so that partly covered pixels keep their backdrop. A QRect
            // made from two points includes the second one, hence the - 1: edges at 10.2 and 50.7
            // give the pixels 11 to 49.
            covered = QRect(QPoint(int(std::ceil(inner.left())), int(std::ceil(inner.top()))),
                            QPoint(int(std::floor(inner.right())) - 1, int(std::floor(inner.bottom())) - 1));
        }
        // If the inset leaves no area, the rectangle is invalid and the backdrop is painted
        // everywhere.
        const QRegion backdropRegion = covered.isValid() ? QRegion(rect()).subtracted(covered) : QRegion(rect());
        for (const QRect &part : backdropRegion)
            painter.fillRect(part, backdrop);
    }
    if (!m_active)
        return;

    // Only the visible part of the source is drawn: a zoomed image never
    // costs a whole-image rescale per frame.
    const auto drawVisible = [&](const QRectF &frame, const QImage &image) {
        const QRectF visible = frame.intersected(bounds);
        if (!positive(visible) || !positive(frame) || image.isNull())
            return;
        // Converts widget points to source pixels. For a 4000 pixel image drawn 2000 wide from x =
        // -500, the factor is 2 and the source starts at pixel 1000.
        const double sx = image.width() / frame.width();
        const double sy = image.height() / frame.height();
        const QRectF source((visible.x() - frame.x()) * sx, (visible.y() - frame.y()) * sy, visible.width() * sx,
                            visible.height() * sy);
        painter.drawImage(visible, image, source);
    };

    const QRectF viewport = m_fitViewport && positive(*m_fitViewport) ? *m_fitViewport : bounds;
    // The previous image rests one viewport width plus a gap of 20 to the left and follows the
    // swipe. With a viewport of 1000 and a swipe of 300 it is shifted by -720. The next image
    // mirrors this on the right.
    if (m_images[1] && m_swipe > 0)
        drawVisible(fittedIn(viewport, *m_images[1]).translated(m_swipe - (viewport.width() + 20), 0), *m_images[1]);
    if (m_images[2] && m_swipe < 0)
        drawVisible(fittedIn(viewport, *m_images[2]).translated(m_swipe + (viewport.width() + 20), 0), *m_images[2]);

    if (!image)
        return;
    // Keeps the opacity, the clip and the antialiasing hint from outliving the drawing of this
    // image.
    painter.save();
    painter.setOpacity(opacity);
    if (radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(frame, radius, radius);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(clip);
    }
    drawVisible(frame, *m_images[0]);
    painter.restore();
}

void CanvasView::send(ViewerInput input)
{
    // Values that are not finite stop here, so receivers can calculate with the input without
    // checking it again.
    if (onInput && input.isFinite())
        onInput(input);
}

// Handles three kinds of wheel input in turn: zooming with Control, scrolling that reports phases,
// and plain wheel movement, which pans a zoomed image. They are accepted even when nothing is
// sent, so the parent does not scroll instead.
void CanvasView::wheelEvent(QWheelEvent *event)
{
    report();
    const QPointF location = event->position();
    const QPointF pixels = event->pixelDelta();
    const QPointF notches = QPointF(event->angleDelta()) / 120.0;
    if (event->modifiers() & Qt::ControlModifier) {
        // Exact pixel distances are preferred. Without them two notches count as 20 points.
        const double dy = !pixels.isNull() ? pixels.y() : notches.y() * zoomPointsPerNotch;
        if (const auto magnification = inspection::wheelZoomMagnification(dy)) {
            ViewerInput input{ViewerInput::Kind::wheelZoom, Phase::changed, Phase::none, 0, {}, *magnification, location};
            send(input);
        }
        event->accept();
        return;
    }
    const Qt::ScrollPhase phase = event->phase();
    if (!pixels.isNull() && phase != Qt::NoScrollPhase) {
        ViewerInput input;
        input.kind = ViewerInput::Kind::scroll;
        // Movement after the fingers lift goes into the momentum field and leaves the phase at
        // none, so the receiver can tell coasting from an active scroll.
        if (phase == Qt::ScrollMomentum) {
            input.phase = Phase::none;
            input.momentum = Phase::changed;
        } else {
            input.phase = phaseOf(phase);
        }
        // Qt gives milliseconds; the input carries seconds.
        input.timestamp = double(event->timestamp()) / 1000.0;
        input.delta = pixels;
        input.location = location;
        send(input);
        event->accept();
        return;
    }
    if (m_zoomed) {
        // One notch without pixel data moves the image by 40 points.
        const QPointF delta = !pixels.isNull() ? pixels : notches * panPointsPerNotch;
        send({ViewerInput::Kind::mousePan, Phase::changed, Phase::none, 0, delta, 0, {}});
    }
    event->accept();
}

bool CanvasView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        Phase phase;
        double magnification = 0;
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture: phase = Phase::began; break;
        case Qt::ZoomNativeGesture:
            phase = Phase::changed;
            magnification = gesture->value();
            break;
        case Qt::EndNativeGesture: phase = Phase::ended; break;
        // Gestures other than begin, zoom and end go to the base class and leave no trace here.
        default: return QWidget::event(event);
        }
        report();
        send({ViewerInput::Kind::magnify, phase, Phase::none, 0, {}, magnification, gesture->position()});
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void CanvasView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF p = event->position();
    // Checked before any state is set, so a press passed on to the parent does not count as the
    // start of a click or drag.
    if (m_passthroughOutsideImage && !presentedImageFrame().contains(p)) {
        event->ignore();
        return;
    }
    report();
    setFocus(Qt::MouseFocusReason);
    // m_downPoint stays put to measure the drag threshold, while m_lastPoint follows the pointer
    // for pan steps.
    m_downPoint = m_lastPoint = p;
    m_didDrag = false;
    if (showsImage() && hitFrame().contains(p)) {
        // Alt-drag and Shift-drag take the file of a zoomed image: window
        // managers often keep Alt-drag for themselves.
        const bool fileModifier = event->modifiers() & (Qt::AltModifier | Qt::ShiftModifier);
        // An image that is not zoomed has nothing to pan, so a drag takes its file even without a
        // modifier.
        m_pointerIntent = !m_zoomed || fileModifier ? PointerIntent::file : PointerIntent::pan;
    } else {
        m_pointerIntent = m_zoomed ? PointerIntent::pan : PointerIntent::none;
    }
    // Copied at the press, so the drag uses the callback that was set then, even if the owner
    // replaces it before the pointer moves far enough.
    m_pointerDragPreparation = prepareFileDrag;
    event->accept();
}

void CanvasView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_downPoint || m_fileDragInProgress)
        return;
    const QPointF p = event->position();
    // True for the one move that crosses the threshold, so the file is prepared at most once per
    // press.
    const bool startsDrag = !m_didDrag;
    if (!m_didDrag) {
        if (QLineF(*m_downPoint, p).length() <= dragThreshold)
            return;
        m_didDrag = true;
    }
    // The first step is measured from the press point, so the distance used up by the threshold is
    // not lost.
    if (m_pointerIntent == PointerIntent::pan && m_lastPoint)
        send({ViewerInput::Kind::mousePan, Phase::changed, Phase::none, 0, p - *m_lastPoint, 0, {}});
    m_lastPoint = p;
    if (m_pointerIntent == PointerIntent::file && startsDrag && m_pointerDragPreparation) {
        // Without data no drag starts. The press still counts as dragged, so its release is not a
        // click.
        if (QMimeData *data = m_pointerDragPreparation()) {
            // exec() runs its own event loop until the drop. The flag keeps moves and window
            // changes that arrive meanwhile from disturbing the interaction.
            m_fileDragInProgress = true;
            auto *drag = new QDrag(this);
            drag->setMimeData(data);
            if (const QImage preview = fileDragPreview ? fileDragPreview() : QImage(); !preview.isNull()) {
                drag->setPixmap(QPixmap::fromImage(preview));
                drag->setHotSpot(FrameDragPreview::hotSpot);
            }
            drag->exec(Qt::CopyAction, Qt::CopyAction);
            m_fileDragInProgress = false;
            // The drag takes over the mouse, so the release may not arrive here and the press is
            // ended by hand.
            finishPointerInteraction();
        }
    }
}

void CanvasView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    report();
    // A click needs a press that was accepted here and a pointer that stayed within the threshold.
    if (m_downPoint && !m_didDrag && onClick)
        onClick();
    finishPointerInteraction();
}

void CanvasView::finishPointerInteraction()
{
    m_downPoint.reset();
    m_lastPoint.reset();
    m_didDrag = false;
    m_pointerIntent = PointerIntent::none;
    m_pointerDragPreparation = {};
    // The press is already cleared and the stored id is taken out before the call, so a callback
    // that ends up here again does not deliver it twice.
    if (const auto deferred = std::exchange(m_deferredCompletion, std::nullopt); deferred && onAnimationCompleted)
        onAnimationCompleted(*deferred);
}

void CanvasView::keyPressEvent(QKeyEvent *event)
{
    report();
    // Combinations with Control, Alt or Meta are left to the base class. Shift is not in the mask,
    // so Shift with an arrow still navigates.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Holding the key does not dismiss again and again, but the repeats are still accepted.
        // The arrow keys below do repeat, so holding one keeps moving through the frames.
        if (!event->isAutoRepeat() && onDismiss)
            onDismiss();
        break;
    case Qt::Key_Escape:
        if (!event->isAutoRepeat() && onEscape)
            onEscape();
        break;
    case Qt::Key_Left:
        if (navigate)
            navigate(-1);
        break;
    case Qt::Key_Right:
        if (navigate)
            navigate(1);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CanvasView::contextMenuEvent(QContextMenuEvent *event)
{
    // Opening a menu ends any press first, because the release may go to the menu and leave the
    // view tracking a drag.
    finishPointerInteraction();
    if (!m_interactive || !showsImage() || !hitFrame().contains(event->pos()) || !makeContextMenu) {
        event->ignore();
        return;
    }
    setFocus(Qt::OtherFocusReason);
    if (QMenu *menu = makeContextMenu(this)) {
        menu->exec(event->globalPos());
        // exec() returns once the menu has closed. Deleting it later lets events still queued for
        // it finish.
        menu->deleteLater();
    }
    event->accept();
}

void CanvasView::changeEvent(QEvent *event)
{
    // When the window loses activation, the press ends and the receiver is told to cancel. A file
    // drag is excepted, since carrying the file to another window can activate that window.
    if (event->type() == QEvent::ActivationChange && m_active && !isActiveWindow() && !m_fileDragInProgress) {
        finishPointerInteraction();
        send({ViewerInput::Kind::cancel, Phase::cancelled, Phase::none, 0, {}, 0, {}});
    }
    QWidget::changeEvent(event);
}

} // namespace viewer::ui
