/*
 * Animates and lays out a resizable column beside a detail area. A preferred width gives a target,
 * move either jumps there or starts a spring, and advance steps that spring and has to be called
 * again for as long as it returns true. place turns the current width into the frames of the
 * detail, the column and the divider. Drags bypass the spring and set the width directly until
 * endResize commits it; resize and endResize do nothing outside a drag.
 */
#include "app/viewer/InspectorSplitModel.h"

#include "app/grid/motion/Spring.h"

#include <algorithm>
#include <cmath>

namespace viewer {

namespace InspectorSplitGeometry {

// On a narrow split the upper end stops falling at 120, and the lower end is capped by it, so the
// range cannot invert.
Range range(double usableWidth)
{
    const double upper = std::max(120.0, std::min(usableWidth - detailMinimum, maximumWidth));
    return {std::min(upper, minimumWidth), upper};
}

double rubberBanded(double proposed, const Range &range, bool reducedMotion)
{
    const double held = range.clamp(proposed);
    if (reducedMotion)
        return held;
    const double over = proposed - held;
    // Inside the range over is 0 and the width is unchanged. Outside it, an overshoot equal to
    // rubberBand shows as half of itself, and larger ones approach rubberBand without reaching it.
    return held + over * rubberBand / (std::abs(over) + rubberBand);
}

SpringState springStep(SpringState state, double seconds)
{
    constexpr double stiffness = 650;
    constexpr double damping = 42;
    if (state.offset == 0 && state.velocity == 0)
        return state;
    if (state.offset == 0) {
        // The normalised spring needs a distance; start it a hair away and
        // scale back (the motion is linear in its initial state).
        const double unit = 1e-6;
        const SpringState moved = springStep({unit, state.velocity}, seconds);
        const SpringState rest = springStep({unit, 0}, seconds);
        // Subtracting the run that starts at rest removes the effect of the tiny offset and leaves
        // the motion caused by the velocity alone.
        return {moved.offset - rest.offset, moved.velocity - rest.velocity};
    }
    // Normalised: 1 at the start, velocity as a fraction of the distance
    // towards the target.
    const grid::motion::Spring spring(1, stiffness, damping, -state.velocity / state.offset);
    return {state.offset * spring.displacement(seconds), state.offset * spring.velocity(seconds)};
}

double detailWidth(double splitWidth, double columnWidth, double scale)
{
    // A closed column gives the whole width back unrounded, so no sliver is left at the edge.
    if (columnWidth == 0)
        return splitWidth;
    // Rounds to whole device pixels: 1000 − 300.3 = 699.7 at scale 2 becomes 1399 / 2 = 699.5.
    const double snapped = std::round((splitWidth - columnWidth) * scale) / scale;
    return std::min(std::max(snapped, 0.0), splitWidth);
}

} // namespace InspectorSplitGeometry

namespace G = InspectorSplitGeometry;
using Reason = model::LibraryMotionContext::Reason;

// Only the result is limited to the split's range. The preferred width itself is kept, so it comes
// back when the window widens again.
double InspectorSplitModel::clampedPreferred() const
{
    return G::range(m_usableWidth).clamp(m_preferredWidth);
}

void InspectorSplitModel::stamp(Reason reason, double deadline)
{
    if (motionContext)
        motionContext->stamp(reason, deadline);
}

bool InspectorSplitModel::sidebarToggle(const Surroundings &around) const
{
    return !m_reducedMotion && !around.live && motionContext && motionContext->runs(Reason::sidebarToggle, around.uptime);
}

void InspectorSplitModel::configure(bool presented, double width, bool reducedMotion, bool enabled,
                                    const Surroundings &around)
{
    const double w = std::isfinite(width) ? std::min(std::max(width, G::minimumWidth), G::maximumWidth) : G::defaultWidth;
    // Compared with the last width received, so passing the same value again does not restart a
    // move.
    const bool widthChanged = !(m_receivedWidth && *m_receivedWidth == w);
    m_receivedWidth = w;
    if (widthChanged && !m_dragging)
        m_preferredWidth = w;
    const bool presentationChanged = m_presented != presented;
    const bool motionChanged = m_reducedMotion != reducedMotion;
    // Disabling the column during a drag ends the drag, and the move below returns it to the
    // preferred width.
    const bool dragStopped = m_dragging && !enabled;
    m_enabled = enabled;
    if (dragStopped) {
        m_dragging = false;
        m_velocity = 0;
        m_presentationMotion = false;
        stamp(Reason::directResize, 0);
    }
    if (presentationChanged) {
        m_presentationMotion = true;
        m_presentationReflow = true;
        stamp(Reason::inspectorToggle, reducedMotion ? 0 : around.uptime + 0.65);
    } else if (reducedMotion && motionChanged) {
        stamp(Reason::directResize, 0);
    }
    // Must be stored before move, which reads it to decide whether the spring may run.
    m_reducedMotion = reducedMotion;
    m_presented = presented;
    if (!presented)
        m_dragging = false;
    if (presentationChanged || dragStopped || motionChanged || (widthChanged && !m_dragging))
        move(presented ? clampedPreferred() : 0, !reducedMotion, around);
    place(around);
}

void InspectorSplitModel::move(double target, bool animated, const Surroundings &around)
{
    m_targetWidth = target;
    // Retargeting keeps the current velocity, so a toggle reversed halfway or a released drag
    // carries on smoothly. Distances up to 0.1 are not worth a spring and jump.
    if (animated && around.hasWindow && !m_reducedMotion && std::abs(m_positionWidth - target) > 0.1) {
        m_springRunning = true;
        return;
    }
    m_springRunning = false;
    m_positionWidth = target;
    m_velocity = 0;
    m_presentationMotion = false;
    place(around);
}

bool InspectorSplitModel::advance(double seconds, const Surroundings &around)
{
    if (!m_springRunning)
        return false;
    // A long gap between frames counts as at most 0.1 s, so a stall does not skip most of the
    // motion.
    const double dt = std::min(std::max(seconds, 0.0), 0.1);
    const G::SpringState next = G::springStep({m_positionWidth - m_targetWidth, m_velocity}, dt);
    m_positionWidth = m_targetWidth + next.offset;
    m_velocity = next.velocity;
    // Both limits are needed: a column passing the target at speed is close to it but not yet at
    // rest.
    if (std::abs(next.offset) < 0.15 && std::abs(next.velocity) < 2) {
        m_positionWidth = m_targetWidth;
        m_velocity = 0;
        m_springRunning = false;
        // This last placement still sees the presentation flags, so they are cleared only after
        // it.
        place(around);
        m_presentationMotion = false;
        m_presentationReflow = false;
        return false;
    }
    place(around);
    return true;
}

void InspectorSplitModel::place(const Surroundings &around)
{
    // The flag stops place from re-entering itself. An empty area leaves the previous frames
    // untouched.
    if (m_placing || around.width <= 0 || around.height <= 0)
        return;
    m_placing = true;
    const bool geometryChanged = m_lastHeight != around.height || m_usableWidth != around.width;
    const bool toggle = sidebarToggle(around) && m_lastHeight == around.height;
    if (geometryChanged) {
        m_presentationReflow = false;
        // The first layout, when the usable width is still 0, is not stamped as a resize, nor is a
        // width change caused by a sidebar toggle.
        if (m_usableWidth > 0 && !toggle)
            stamp(Reason::directResize, 0);
    }
    if (m_usableWidth != around.width) {
        m_usableWidth = around.width;
        // A drag keeps the width under the pointer. Otherwise a running spring gets a new target
        // and continues, while a column at rest follows at once.
        if (!m_dragging) {
            m_targetWidth = m_presented ? clampedPreferred() : 0;
            if (!m_springRunning)
                m_positionWidth = m_targetWidth;
        }
    }
    m_positionWidth = std::min(std::max(m_positionWidth, 0.0), std::max(around.width - G::detailFloor, 0.0));
    const double scale = around.scale < 1 ? 1 : around.scale;
    const double detail = G::detailWidth(around.width, m_positionWidth, scale);
    // Taken from the rounded detail width, so the two parts add up to the full width.
    m_displayedWidth = around.width - detail;
    const double topInset = around.hasWindow ? std::max(around.topInset, 0.0) : 0;

    const bool reflow = ((m_presentationMotion && (m_presentationReflow || toggle)) || (!m_presentationMotion && toggle)) &&
                        !m_dragging && !around.live && !m_reducedMotion;
    // During a reflow this holds the final width from the first step: a split of 1200 with target
    // 300 gives 900, if the floor is not higher, instead of a new value on each frame.
    m_gridLayoutWidth = reflow ? std::optional(std::max(around.width - m_targetWidth, G::detailFloor)) : std::nullopt;
    const double inspectorHeight = std::max(around.height - topInset, 0.0);
    // While sliding in or out the content keeps at least its preferred width and is cut by the
    // clip, not squeezed.
    const double contentWidth = (m_presentationMotion || !m_presented) ? std::max(m_displayedWidth, clampedPreferred())
                                                                        : m_displayedWidth;
    const QRectF detailFrame(0, 0, detail, around.height);
    // Updated only when the detail frame changes, so a repeated placement does not overwrite the
    // earlier answer.
    if (detailFrame != m_frames.detail)
        m_gridResizeAnimationAllowed = reflow;
    m_frames.detail = detailFrame;
    m_frames.clip = QRectF(detail, topInset, m_displayedWidth, inspectorHeight);
    m_frames.inspector = QRectF(0, 0, contentWidth, inspectorHeight);
    m_frames.divider = QRectF(detail, topInset, std::min(m_displayedWidth, G::dividerWidth), inspectorHeight);
    m_frames.clipHidden = m_displayedWidth < 0.1;
    m_frames.dividerHidden = !m_presented || m_displayedWidth < 1;
    m_lastHeight = around.height;
    m_placing = false;
}

void InspectorSplitModel::beginDirectResize(const Surroundings &)
{
    m_gridResizeAnimationAllowed = false;
    m_presentationReflow = false;
    stamp(Reason::directResize, 0);
    willBeginDirectResize();
}

void InspectorSplitModel::beginResize(double x, double time, const Surroundings &around)
{
    if (!m_presented || !m_enabled)
        return;
    m_springRunning = false;
    m_dragging = true;
    m_velocity = 0;
    m_presentationMotion = false;
    beginDirectResize(around);
    // Starting from the displayed width lets a drag catch the column in mid-animation without a
    // jump.
    m_positionWidth = m_dragStartWidth = m_dragLastWidth = m_displayedWidth;
    m_dragStartX = x;
    m_dragLastTime = time;
}

void InspectorSplitModel::resize(double x, double time, const Surroundings &around)
{
    if (!m_presented || !m_enabled || !m_dragging)
        return;
    // Moving left widens the column: width 300 grabbed at x 900 and pulled to 880 proposes 320.
    const double proposed = m_dragStartWidth + m_dragStartX - x;
    const double shown = G::rubberBanded(proposed, G::range(m_usableWidth), m_reducedMotion);
    const double width = std::min(std::max(shown, 0.0), std::max(m_usableWidth - G::detailFloor, 0.0));
    // Two events with the same time keep the earlier velocity and avoid a division by zero.
    if (const double elapsed = time - m_dragLastTime; elapsed > 0)
        m_velocity = std::clamp((width - m_dragLastWidth) / elapsed, -2500.0, 2500.0);
    m_dragLastTime = time;
    m_dragLastWidth = width;
    m_positionWidth = width;
    place(around);
}

void InspectorSplitModel::endResize(const Surroundings &around)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    // Clamping removes any rubber-band overshoot, and the drag's last velocity feeds the spring
    // that returns the column.
    commitWidth(G::range(m_usableWidth).clamp(m_displayedWidth), around);
}

void InspectorSplitModel::commitWidth(double width, const Surroundings &around)
{
    const double w = std::min(std::max(width, G::minimumWidth), G::maximumWidth);
    m_preferredWidth = w;
    // Recorded as received too, so the same width coming back through configure counts as
    // unchanged.
    m_receivedWidth = w;
    onWidthCommitted(w);
    move(m_presented ? clampedPreferred() : 0, !m_reducedMotion, around);
}

void InspectorSplitModel::setPreferredWidth(double width, const Surroundings &around)
{
    if (!std::isfinite(width) || !m_presented || !m_enabled)
        return;
    m_dragging = false;
    // Unlike a released drag, a width set directly starts its spring from rest.
    m_velocity = 0;
    m_presentationMotion = false;
    beginDirectResize(around);
    commitWidth(G::range(m_usableWidth).clamp(width), around);
}

} // namespace viewer
