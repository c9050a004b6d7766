/*
 * Turns viewer input into zooming, panning, sliding to a neighbour and closing. The shared motion
 * object tracks the intent of a pinch or scroll, and when the gesture ends it gives an outcome
 * that finish carries out on the target. Scroll input first passes through m_sequence, which
 * splits it into begin, change, end, cancel and momentum. The pan lives in the motion and the
 * image zoom in the target, so a zoom step has to update both and then clamp the pan.
 */
#include "app/viewer/InspectionGestures.h"

#include "app/viewer/InspectionLayout.h"
#include "app/viewer/InspectionZoom.h"

#include <cmath>

namespace viewer {

namespace {

using Intent = ViewerInteraction::Intent;
using Kind = ViewerInput::Kind;
using GesturePhase = ViewerInput::Phase;
using Action = ScrollSequence::Action;

} // namespace

InspectionGestures::InspectionGestures(ViewerPresentation &presentation, InspectionTarget &target,
                                       std::function<double()> mediaTime)
    : m_presentation(presentation)
    , m_target(target)
    , m_mediaTime(std::move(mediaTime))
{
}

void InspectionGestures::handle(const ViewerInput &input, const QRectF &viewport)
{
    // A NaN or an infinity would spread through the pan and zoom sums and stay there.
    if (!input.isFinite())
        return;
    ViewerInteraction &motion = m_presentation.motion();
    // Taken before the input is applied, so a scroll is judged by the zoom it found.
    const bool zoomedIn = inspection::zoomedIn(m_target.imageZoom(), m_target.fittedImageScale());
    switch (input.kind) {
    case Kind::magnify: {
        if (input.phase == GesturePhase::began) {
            m_presentation.beginInteraction();
            // A pinch takes over from a scroll in progress, so the sequence is ended here along
            // with a return prepared earlier.
            m_sequence.active = false;
            m_target.cancelReturn();
            motion.beginPinch(inspection::atFit(m_target.imageZoom(), m_target.fittedImageScale()), true);
        }
        if (motion.pinch(input.magnification))
            zoom(input.magnification + 1, input.location, viewport);
        if (motion.intent() == Intent::pinchDismiss)
            m_target.prepareReturn();
        if (input.phase == GesturePhase::ended || input.phase == GesturePhase::cancelled) {
            // Read before endPinch, so the test below sees the intent as the gesture left it. A
            // pinch that ends with another intent has its outcome dropped.
            const Intent intent = motion.intent();
            const ViewerInteraction::Outcome outcome = motion.endPinch(input.phase == GesturePhase::cancelled);
            if (intent == Intent::pinchPending || intent == Intent::pinchDismiss || intent == Intent::zoom)
                finish(outcome, viewport.width());
        }
        break;
    }
    case Kind::mousePan:
        // At fit there is nothing to pan, so a mouse drag is ignored.
        if (zoomedIn) {
            motion.setPan(motion.pan() + input.delta);
            clampPan(viewport);
        }
        break;
    case Kind::wheelZoom:
        zoom(input.magnification + 1, input.location, viewport);
        break;
    case Kind::cancel:
        m_sequence.active = false;
        m_target.cancelReturn();
        m_presentation.beginInteraction();
        motion.reset();
        break;
    case Kind::scroll:
        handleScroll(input, viewport, zoomedIn);
        break;
    }
}

void InspectionGestures::handleScroll(const ViewerInput &input, const QRectF &viewport, bool zoomedIn)
{
    ViewerInteraction &motion = m_presentation.motion();
    // One input can yield several actions, and they are carried out in the order given.
    for (const Action action : m_sequence.consume(input)) {
        switch (action) {
        case Action::begin:
            m_presentation.beginInteraction();
            m_target.cancelReturn();
            motion.beginScroll(zoomedIn, true, input.timestamp);
            break;
        case Action::change:
            motion.scroll(input.delta.x(), input.delta.y(), viewport.width(), viewport.height(), m_target.hasNeighbor(-1),
                          m_target.hasNeighbor(1), input.timestamp);
            clampPan(viewport);
            if (motion.intent() == Intent::downward)
                m_target.prepareReturn();
            break;
        case Action::end:
        case Action::cancel:
            // An end without a running scroll is ignored, so finish does not act for a gesture
            // that something else already stopped.
            if (motion.scrolling()) {
                const auto outcome = motion.endScroll(action == Action::cancel, viewport.width(), viewport.height(),
                                                      m_target.hasNeighbor(-1), m_target.hasNeighbor(1), input.timestamp);
                finish(outcome, viewport.width());
            }
            break;
        case Action::momentum:
            // Momentum pans only a zoomed image with no gesture intent, so the tail of a swipe to
            // a neighbour does not shift the picture.
            if (zoomedIn && motion.intent() == Intent::idle) {
                motion.setPan(motion.pan() + input.delta);
                clampPan(viewport);
            }
            break;
        }
    }
}

void InspectionGestures::zoom(double factor, QPointF point, const QRectF &viewport)
{
    ViewerInteraction &motion = m_presentation.motion();
    const auto step = inspection::zoomAbout(factor, point, viewport, m_target.imageZoom(), m_target.fittedImageScale(),
                                            motion.pan());
    // Without a step, both pan and zoom stay as they are.
    if (!step)
        return;
    motion.setPan(step->pan);
    m_target.setImageZoom(step->imageZoom);
    // The clamp reads the target's zoom, so it has to follow setImageZoom.
    clampPan(viewport);
}

void InspectionGestures::clampPan(const QRectF &viewport)
{
    // The limits start from the image's size at fit, not its pixel size; the zoom and the fitted
    // scale are passed beside it.
    const QRectF fitted = inspection::fittedRect(viewport, m_target.activePixelSize());
    m_presentation.motion().clampPan(fitted.size(), viewport.size(), m_target.imageZoom(), m_target.fittedImageScale());
}

void InspectionGestures::imageZoomChanged(const QRectF &viewport)
{
    // A zoom of 0 stands for fit, where the image rests centred, so an old pan is cleared.
    if (m_target.imageZoom() == 0)
        m_presentation.motion().setPan({});
    clampPan(viewport);
}

void InspectionGestures::finish(ViewerInteraction::Outcome outcome, double width)
{
    ViewerInteraction &motion = m_presentation.motion();
    switch (outcome.kind) {
    case ViewerInteraction::Outcome::Kind::navigate: {
        m_target.cancelReturn();
        ViewerInteraction::Pose target = ViewerInteraction::Pose::rest();
        // With a width of 1000 and offset 1, x becomes -(1000 + slideGap): the image leaves to the
        // left, and offset -1 sends it to the right.
        target.x = (width + slideGap) * -outcome.offset;
        const int offset = outcome.offset;
        // The frame changes only when the slide completes; a new gesture drops it.
        motion.settle(target, reducedMotion, navigationDuration, m_mediaTime(), [this, offset] {
            // The motion is reset after navigating, so the slid-out pose is dropped only once the
            // target has been told to change frame.
            m_target.navigate(offset);
            m_presentation.motion().reset();
        });
        break;
    }
    case ViewerInteraction::Outcome::Kind::dismiss:
        // Unlike the other outcomes this does not call cancelReturn, so a return prepared during
        // the gesture is still there for the close.
        m_target.close();
        break;
    case ViewerInteraction::Outcome::Kind::settle:
        m_target.cancelReturn();
        motion.settle(ViewerInteraction::Pose::rest(), reducedMotion, settleDuration, m_mediaTime());
        break;
    }
}

void InspectionGestures::imageClicked()
{
    if (m_presentation.phase() == ViewerPresentation::Phase::closing) {
        m_target.close(); // reverses the close
        return;
    }
    const double zoom = m_target.imageZoom();
    // Zoom 0 and a zoom equal to the fitted scale both count as fit, where a click closes the
    // viewer. A zoomed image goes back to fit first, so closing it takes a second click.
    if (zoom == 0 || std::abs(zoom - m_target.fittedImageScale()) <= inspection::fitTolerance) {
        m_target.close();
        return;
    }
    m_target.cancelReturn();
    m_sequence.active = false;
    m_presentation.beginInteraction();
    m_presentation.motion().reset();
    m_target.requestFit();
    m_target.setImageZoom(0);
}

// Changes the frame at once, without the slide that finish runs. The reset drops any pan or
// half-finished slide, so a pending navigation does not add to this one.
void InspectionGestures::navigateBy(int offset)
{
    m_target.cancelReturn();
    m_presentation.beginInteraction();
    m_presentation.motion().reset();
    m_target.navigate(offset);
}

void InspectionGestures::navigateTo(const QString &frameID)
{
    m_target.cancelReturn();
    m_presentation.motion().reset();
    m_target.show(frameID);
    // The frame shown next starts at fit, whatever the zoom was before.
    m_target.setImageZoom(0);
}

} // namespace viewer
