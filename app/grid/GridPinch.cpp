// The pinch zoom of the grid coordinator.

#include "app/grid/GridCoordinator.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace grid {

// Needs an active pinch, as `m_pinch` is read without a check once the first test passes. A zoom
// setting that differs from the base normally means someone else changed it; while ending it is
// expected, because `magnifyGrid` has announced the new zoom itself.
bool GridCoordinator::pinchIsAbandonedBy(const GridInput &input) const
{
    if (!m_input || m_input->session != input.session || !input.visible || !input.session)
        return true;
    const model::LibrarySnapshot &snapshot = input.session->snapshot();
    return snapshot.destination() != m_pinch->destination || snapshot.geometryRevision() != m_pinch->revision
        || input.session->previewID().has_value() || (!m_pinch->ending && input.settings.zoom != m_pinch->base);
}

void GridCoordinator::setPinch(std::optional<Pinch> pinch)
{
    m_pinch = std::move(pinch);
    if (!m_input)
        return;
    QPointer<GridCoordinator> self(this);
    GridSession *session = m_input->session;
    // The signal is queued so listeners do not run inside the caller. The value is read at
    // delivery, so several quick changes all report the latest target, and none if the pinch is
    // over or the session changed. `session` is only compared, never dereferenced.
    QMetaObject::invokeMethod(
        this,
        [self, session] {
            if (!self)
                return;
            std::optional<double> value;
            if (self->m_input && self->m_input->session == session && self->m_pinch)
                value = self->m_pinch->target;
            Q_EMIT self->provisionalZoomChanged(value);
        },
        Qt::QueuedConnection);
}

bool GridCoordinator::magnifyGrid(double delta, PinchPhases phase, QPointF point, const std::optional<PointerTile> &tile)
{
    if (!std::isfinite(delta) || !std::isfinite(point.x()) || !std::isfinite(point.y()))
        return false;
    if (!m_attached || !ownsCollection() || !m_input || !m_input->visible || !m_input->interactionEnabled)
        return false;
    GridSession &session = *m_input->session;
    if (session.previewID() || !m_layouts.current() || !m_publishedKey)
        return false;

    const bool ends = phase.testAnyFlags(PinchPhase::ended | PinchPhase::cancelled);
    // An update without a preceding begin also starts a pinch, but a lone end or cancel does not.
    if (phase.testFlag(PinchPhase::began) || (!m_pinch && !ends)) {
        const model::LibrarySnapshot &snapshot = session.snapshot();
        // The anchor is measured in the published layout, so that layout must belong to the
        // current snapshot.
        if (m_publishedKey->revision != snapshot.geometryRevision() || !m_publishedDestination
            || *m_publishedDestination != snapshot.destination())
            return false;
        const QRectF viewport = m_host->unobscuredViewport();
        std::optional<GridGeometry::ZoomAnchor> anchor =
            m_layouts.current()->zoomAnchor(point, viewport.top(), viewport.height(), session.focusedID());
        if (!anchor)
            return false;
        // Anchors to the given tile as fractions of its size. `point.y` counts from the viewport
        // top: with the viewport at 900, the point at 150 and a tile 200 high at 1000, the
        // fraction is (900 + 150 - 1000) / 200 = 0.25.
        if (tile && tile->rect.width() > 0 && tile->rect.height() > 0) {
            const QRectF &r = tile->rect;
            anchor = GridGeometry::ZoomAnchor{
                tile->id,
                QPointF(std::clamp((point.x() - r.left()) / r.width(), 0.0, 1.0),
                        std::clamp((viewport.top() + point.y() - r.top()) / r.height(), 0.0, 1.0)),
                point};
        }
        // Running motion, a resize anchor and a pending restore are dropped so that only the pinch
        // decides the scroll position.
        m_motion.stopReflow(false);
        m_motion.clearDataMotion();
        m_resizeAnchor.reset();
        m_pendingRestore.reset();
        if (model::LibraryMotionContext *context = m_input->motionContext)
            context->stamp(model::LibraryMotionContext::Reason::gridPinch);
        const double zoom = m_input->settings.zoom;
        setPinch(Pinch{zoom, zoom, *anchor, m_publishedKey->revision, snapshot.destination(), false, false});
    }
    if (!m_pinch)
        return false;

    Pinch next = *m_pinch;
    if (phase.testFlag(PinchPhase::cancelled)) {
        // A cancel returns to the starting zoom and commits nothing.
        next.target = next.base;
        next.ending = true;
        next.cancelled = true;
    } else {
        // Steps multiply: two deltas of 0.1 take zoom 1 to 1.21, if the limits allow. The floor of
        // 0.01 keeps a delta of -1 or less from making the factor zero or negative.
        next.target = std::min(std::max(next.target * std::max(1 + delta, 0.01), minimumZoom), maximumZoom);
        if (phase.testFlag(PinchPhase::ended)) {
            next.ending = true;
            if (m_input->settings.zoom != next.target)
                Q_EMIT zoomCommitted(next.target);
        }
    }
    setPinch(next);
    scheduleUpdate();
    return true;
}

void GridCoordinator::finishPinch()
{
    if (!m_pinch || !m_host || !m_layouts.current() || !m_publishedKey)
        return;
    // Returns with the pinch intact until a layout with the target zoom, current width and same
    // content is published, so a later call can finish the work.
    if (m_publishedKey->zoom != m_pinch->target || m_publishedKey->width != layoutWidth()
        || m_publishedKey->revision != m_pinch->revision || !m_publishedDestination
        || *m_publishedDestination != m_pinch->destination)
        return;
    const std::optional<double> offset =
        m_layouts.current()->offset(m_pinch->anchor, m_host->unobscuredViewport().height());
    if (!offset) {
        setPinch(std::nullopt);
        m_motion.stopReflow(false);
        return;
    }
    // Puts the anchored spot back under the pointer. While the gesture goes on the pinch stays, so
    // the next step uses the same anchor and error does not build up.
    setOffset(*offset, QStringLiteral("pinch-anchor"));
    if (m_pinch->ending) {
        setPinch(std::nullopt);
        boundsChanged();
    }
}

} // namespace grid
