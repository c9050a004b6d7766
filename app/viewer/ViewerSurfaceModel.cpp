/*
 * Turns the presentation's phase, the motion pose and the latest inputs into the rectangle,
 * opacity and animation the canvas draws. A pending transition is held back until there is an
 * image and a viewport with a real size; pendingChanged(), update() and shown() each try to start
 * it. The canvas reports back through rendered() and animationCompleted(), which feed the
 * presentation's interruption handling and its final phase. Geometry is worked out relative to the
 * viewport's corner and shifted to surface coordinates only in canvasRect().
 */
#include "app/viewer/ViewerSurfaceModel.h"

#include "app/viewer/ViewerGeometry.h"

#include <algorithm>
#include <cmath>

namespace viewer {

namespace {

using Phase = ViewerPresentation::Phase;

std::optional<QUuid> pendingID(const ViewerPresentation &presentation)
{
    if (const auto &pending = presentation.pendingTransition())
        return pending->id;
    return std::nullopt;
}

} // namespace

ViewerSurfaceModel::ViewerSurfaceModel(ViewerPresentation &presentation, QObject *parent)
    : QObject(parent)
    , m_presentation(presentation)
    , m_pendingID(pendingID(presentation))
{
    // A transition already pending at construction is recorded in m_pendingID but not started;
    // shown() or a later input change starts it.
    ViewerInteraction &motion = presentation.motion();
    for (auto signal : {&ViewerPresentation::phaseChanged, &ViewerPresentation::runningTransitionChanged,
                        &ViewerPresentation::focusRequestChanged, &ViewerPresentation::openStartChanged,
                        &ViewerPresentation::openExpansionChanged, &ViewerPresentation::closeStartChanged,
                        &ViewerPresentation::closeExpansionChanged})
        connect(&presentation, signal, this, &ViewerSurfaceModel::changed);
    connect(&presentation, &ViewerPresentation::pendingTransitionChanged, this, &ViewerSurfaceModel::pendingChanged);
    // The backdrop opacity is computed from the pose, so these signals must recheck visibility as
    // well as ask for a redraw.
    for (auto signal : {&ViewerInteraction::poseChanged, &ViewerInteraction::panChanged,
                        &ViewerInteraction::isSettlingChanged})
        connect(&motion, signal, this, [this] {
            checkVisibility();
            Q_EMIT changed();
        });
}

ViewerSurfaceModel::~ViewerSurfaceModel() = default;

void ViewerSurfaceModel::update(const Inputs &inputs)
{
    if (inputs == m_inputs)
        return;
    // The new inputs are stored before the handlers run, because startWhenReady() reads m_inputs
    // and not the argument.
    const Inputs old = std::exchange(m_inputs, inputs);
    // When the thumbnail or the viewport moves during a closing, the path is restarted from the
    // last drawn rectangle, so the image does not jump.
    if (old.source != inputs.source)
        m_presentation.rebaseReturn();
    if (old.viewport != inputs.viewport) {
        m_presentation.rebaseReturn();
        startWhenReady();
    }
    if (old.hasImage != inputs.hasImage)
        startWhenReady();
    Q_EMIT changed();
}

void ViewerSurfaceModel::shown()
{
    m_shown = true;
    // With no remembered value, the next check reports whichever state it finds.
    m_visible.reset();
    checkVisibility();
    startWhenReady();
}

void ViewerSurfaceModel::pendingChanged()
{
    const std::optional<QUuid> id = pendingID(m_presentation);
    if (id != m_pendingID) {
        // Stored before starting: start() clears the pending transition, whose signal enters this
        // method again with an empty id.
        m_pendingID = id;
        startWhenReady();
    }
    Q_EMIT changed();
}

void ViewerSurfaceModel::checkVisibility()
{
    // An expansion of 0.8 with a reveal of 0.5 gives 0.4, which counts as not visible.
    const bool visible = backdropOpacity() > 0.5;
    if (!m_shown || m_visible == visible)
        return;
    m_visible = visible;
    if (onVisibility)
        onVisibility(visible);
}

void ViewerSurfaceModel::startWhenReady()
{
    // Written as a negated comparison so that a NaN width or height is refused too.
    if (!m_inputs.hasImage || !(m_inputs.viewport.width() > 0) || !(m_inputs.viewport.height() > 0))
        return;
    if (const auto &pending = m_presentation.pendingTransition())
        m_presentation.start(*pending);
}

double ViewerSurfaceModel::backdropOpacity() const
{
    const ViewerInteraction::Pose &pose = m_presentation.motion().pose();
    return pose.expansion * (1 - pose.reveal);
}

QRectF ViewerSurfaceModel::imageRect() const
{
    const ViewerInteraction &motion = m_presentation.motion();
    const ViewerInteraction::Pose &pose = motion.pose();
    const QPointF origin = m_inputs.viewport.topLeft();
    const ViewerGeometry geometry{QRectF(QPointF(0, 0), m_inputs.viewport.size()), m_inputs.sourceSize};
    const QRectF target = geometry.zoomed(m_inputs.zoom, m_inputs.fitScale, motion.pan());
    const auto &running = m_presentation.runningTransition();
    // With reduced motion or a fade the image stays at its final place and does not travel to or
    // from the thumbnail.
    if (m_inputs.reducedMotion || (running && running->fadeOnly))
        return target;

    // Without a thumbnail rectangle the fitted image stands in for it, so the image neither grows
    // from nor shrinks to a corner.
    const QRectF thumbnail = m_inputs.source.width() > 0 ? m_inputs.source.translated(-origin) : geometry.fitted();
    const double e = pose.expansion;
    const Phase phase = m_presentation.phase();
    if (phase == Phase::closing && m_presentation.closeStart()) {
        const QRectF start = m_presentation.closeStart()->translated(-origin);
        // Progress is measured against the expansion at which the closing began. If that was 0.8,
        // an expansion of 0.4 gives k = 0.5, and 0 gives the thumbnail end.
        const double k = std::min(e / m_presentation.closeExpansion(), 1.0);
        return interpolatedRect(thumbnail, start, k);
    }
    if (phase == Phase::opening && m_presentation.openStart()) {
        const QRectF start = m_presentation.openStart()->translated(-origin);
        // Maps the remaining expansion to 0..1: reopened at 0.4, an expansion of 0.7 gives 0.3 /
        // 0.6 = 0.5. The floor covers a reopening that begins at nearly full expansion.
        double k = (e - m_presentation.openExpansion()) / std::max(1 - m_presentation.openExpansion(), 0.0001);
        k = std::isnan(k) ? 0.0 : std::clamp(k, 0.0, 1.0);
        return interpolatedRect(start, target, k);
    }

    // Expansion blends from the thumbnail's size at 0 to the target's at 1, and the gesture's
    // scale then applies to the result.
    const QSizeF size = (thumbnail.size() + (target.size() - thumbnail.size()) * e) * pose.scale;
    // A pinch (not a drag) moves the centre onto the thumbnail's as the image
    // shrinks towards the thumbnail's width. The width ratio is guarded: a
    // zero-wide target would divide by zero.
    double anchor = 0;
    if (pose.scale < 0.99 && pose.y == 0) {
        // With a thumbnail 200 wide and a target 1000 wide, the ratio is 0.2. A scale of 0.6 gives
        // 0.4 / 0.8 = 0.5, half way to the thumbnail's centre, and a scale of 0.2 gives 1. The
        // floor of 0.01 covers a thumbnail as wide as the target.
        const double widthRatio = thumbnail.width() / std::max(target.width(), 1.0);
        const double m = (1 - pose.scale) / std::max(1 - widthRatio, 0.01);
        anchor = std::isfinite(m) ? std::min(m, 1.0) : 0.0;
    }
    const double travel = e * (1 - anchor);
    const QPointF centre(thumbnail.center().x() + (target.center().x() - thumbnail.center().x()) * travel,
                         thumbnail.center().y() + (target.center().y() - thumbnail.center().y()) * travel + pose.y);
    return centredRect(centre, size);
}

QRectF ViewerSurfaceModel::canvasRect() const
{
    return imageRect().translated(m_inputs.viewport.topLeft());
}

std::optional<CanvasAnimation> ViewerSurfaceModel::nativeAnimation() const
{
    // A running transition takes precedence over a fit request, which is considered only once none
    // is running.
    if (const auto &running = m_presentation.runningTransition())
        return CanvasAnimation{running->id, running->duration, m_inputs.reducedMotion, true, running->fadeOnly};
    if (m_inputs.fitRequest)
        return CanvasAnimation{*m_inputs.fitRequest, m_inputs.reducedMotion ? 0.0 : 0.3, m_inputs.reducedMotion, false,
                               false};
    return std::nullopt;
}

double ViewerSurfaceModel::swipeOffset() const
{
    return m_inputs.reducedMotion ? 0.0 : m_presentation.motion().pose().x;
}

double ViewerSurfaceModel::cornerRadius() const
{
    const ViewerInteraction::Pose &pose = m_presentation.motion().pose();
    // A radius of 8 at expansion 0.75 and no reveal gives 2. A full reveal brings back the whole
    // radius even when the image is fully expanded.
    return m_inputs.radius * std::max(1 - pose.expansion, pose.reveal);
}

bool ViewerSurfaceModel::zoomed() const
{
    // The margin absorbs rounding, so a zoom equal to the fit does not count as zoomed.
    return m_inputs.zoom > m_inputs.fitScale + 0.001;
}

bool ViewerSurfaceModel::active() const
{
    return m_presentation.phase() != Phase::grid;
}

bool ViewerSurfaceModel::passthroughOutsideImage() const
{
    return m_presentation.phase() == Phase::closing;
}

bool ViewerSurfaceModel::rendersAboveGrid() const
{
    const Phase phase = m_presentation.phase();
    return phase == Phase::opening || phase == Phase::closing;
}

double ViewerSurfaceModel::backgroundOpacity() const
{
    // The phase is checked as well because deactivate() returns to the grid without resetting the
    // pose's expansion.
    return active() ? backdropOpacity() : 0.0;
}

QString ViewerSurfaceModel::toolTip() const
{
    return zoomed() ? tr("Drag to pan. Shift-drag or Alt-drag the image into another app.") : tr("Drag the image into another app.");
}

void ViewerSurfaceModel::rendered(const QRectF &rect, double expansion)
{
    // The rectangle must be in surface coordinates, since imageRect() subtracts the viewport's
    // corner when it later uses it as a start.
    m_presentation.setRendered(rect, expansion);
}

void ViewerSurfaceModel::tick(double now)
{
    m_presentation.motion().advance(now);
}

void ViewerSurfaceModel::animationCompleted(const QUuid &id)
{
    const auto running = m_presentation.runningTransition();
    // The id of a fit animation matches no running transition, so its completion is ignored here.
    if (running && running->id == id)
        m_presentation.complete(*running);
}

} // namespace viewer
