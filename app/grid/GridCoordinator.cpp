/*
 * Turns the grid's input into a published layout and keeps the scroll position steady while
 * layouts change. An update is stored and applied once on the next turn of the event loop;
 * applying it requests a layout, which is built at once or in the background and then published to
 * the host. Requested and published keys are compared throughout: while they differ, the scroll
 * position isn't recorded and a resize isn't finished. A pinch, a pending restore and a resize
 * anchor can each decide the offset, and a generation counter makes the last two give way once the
 * user scrolls.
 */
#include "app/grid/GridCoordinator.h"
#include "app/grid/GridSignposts.h"

#include "platform/Clock.h"
#include "platform/Signposter.h"

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace grid {

using namespace std::chrono_literals;

namespace {

// Only a failed or unavailable folder hides the grid. No status at all leaves it visible.
bool hiddenByFolder(const std::optional<model::FolderStatus> &status)
{
    return status
        && (status->kind == model::FolderStatus::Kind::failed || status->kind == model::FolderStatus::Kind::unavailable);
}

} // namespace

GridCoordinator::GridCoordinator(platform::Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_retention(clock), m_motion(*this, clock)
{
    m_retention.setReleaseCheck([this] { return resizeReleaseCheck(); });
    // Settling also forgets that the last resize came from a toggle, so the next direct resize
    // doesn't rebase its images on it.
    m_retention.setSettle([this] {
        finishResizeImages();
        m_resizeWasInspectorToggle = false;
    });
}

GridCoordinator::~GridCoordinator()
{
    stop();
}

void GridCoordinator::install(GridViewHost *host)
{
    m_host = host;
}

// Also runs from the destructor, so it has to bear a second call. Tasks are only asked to stop and
// check this when they resume. The host is let go last because its group animation is stopped
// through it.
void GridCoordinator::stop()
{
    if (m_pinch)
        setPinch(std::nullopt);
    m_motion.clearDataMotion();
    m_motion.stopReflow(false);
    clearResizeImages();
    // An update already in the event queue sees this flag and does nothing.
    m_attached = false;
    if (m_task)
        m_task->request_stop();
    if (m_scrollSave)
        m_scrollSave->request_stop();
    if (m_host)
        m_host->stopGroupAnimation();
    m_host = nullptr;
}

// Seconds on the injected clock. User scroll times are stored on this scale, so restore times
// compared with them must use it too.
double GridCoordinator::uptime() const
{
    return std::chrono::duration<double>(m_clock.now().time_since_epoch()).count();
}

std::shared_ptr<const GridFrames> GridCoordinator::framesFor(const model::LibrarySnapshot &snapshot)
{
    // Frames are rebuilt only when the geometry revision changes. They are shared, so a background
    // layout can go on using the old ones after they are replaced here.
    if (!m_frames || m_framesRevision != snapshot.geometryRevision()) {
        m_frames = GridFrames::fromSnapshot(snapshot);
        m_framesRevision = snapshot.geometryRevision();
    }
    return m_frames;
}

// Update cycle.

void GridCoordinator::update(const GridInput &input)
{
    const bool newSession = !m_input || m_input->session != input.session;
    if (newSession)
        m_motion.clearDataMotion();
    // Compared with the incoming input before m_input is overwritten below.
    if (m_pinch && pinchIsAbandonedBy(input)) {
        setPinch(std::nullopt);
        m_motion.stopReflow(false);
    }
    m_motion.engine().setReducesMotion(input.reducedMotion);
    // Nothing may move while the grid is out of sight, behind a preview or under reduced motion,
    // so running motion ends now instead of with the next layout.
    if (!input.visible || !input.session || input.session->previewID() || input.reducedMotion
        || input.settings.reducedMotion) {
        m_motion.clearDataMotion();
        m_motion.stopReflow(false);
    }
    if (input.session) {
        const std::int64_t revision = input.session->snapshot().geometryRevision();
        // Kept images belong to one session, destination and geometry revision. The newSession
        // test comes first because it also covers a missing m_input, which the second test reads.
        if (newSession || m_input->destination != input.destination || m_imageRetentionRevision != revision) {
            clearResizeImages();
            m_imageRetentionRevision = revision;
        }
    }
    m_input = input;
    scheduleUpdate();
}

// Several updates in one turn of the event loop lead to a single applyInput with the latest input.
void GridCoordinator::scheduleUpdate()
{
    if (!m_attached || m_updateScheduled)
        return;
    m_updateScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before applying, so an update requested from inside applyInput is queued
            // instead of lost.
            m_updateScheduled = false;
            if (m_attached && m_input)
                applyInput();
        },
        Qt::QueuedConnection);
}

void GridCoordinator::applyInput()
{
    IntervalScope interval(QStringLiteral("ViewportUpdate"));
    ++m_applyCount;
    GridSession &session = *m_input->session;

    const QUuid token = session.scrollRestoreToken();
    // Each token asks for a restore once. Applying the same session again keeps the present scroll
    // position.
    if (!m_restoreToken || *m_restoreToken != token) {
        m_resizeAnchor.reset();
        m_restoreToken = token;
        // A restore issued before the user's last scroll is out of date and dropped: issued at
        // 10.0 with a scroll at 12.5, the user's position stays.
        if (session.scrollRestoreIssuedAt() >= m_lastUserScroll)
            m_pendingRestore = PendingRestore{session.scrollRestoreOffset(), m_inputGeneration};
        else
            m_pendingRestore.reset();
    }

    m_gridHidden = hiddenByFolder(session.currentFolderStatus());
    if (m_host)
        m_host->setGridHidden(m_gridHidden);

    // The request may publish right away, so settling follows. For a background layout,
    // afterLayout settles again once it has been published.
    requestLayout();
    settleLayout();
}

void GridCoordinator::afterLayout()
{
    settleLayout();
}

// The resize anchor goes first because it can still scroll. Visible items and resident images are
// then taken from the final position.
void GridCoordinator::settleLayout()
{
    finishViewportResize();
    Q_EMIT visibleItemsChanged();
    finishResizeImages();
    m_motion.finishReflow();
    finishPinch();
}

// Layout requests.

double GridCoordinator::layoutWidth() const
{
    if (!m_host)
        return 0;
    // The host can give a pane width that differs from its content width, and then the layout
    // follows the pane.
    if (const std::optional<double> pane = m_host->gridLayoutWidth())
        return *pane;
    return m_host->contentWidth();
}

void GridCoordinator::requestLayout()
{
    // While a layout is being applied the host can call back in, and a request from there is
    // refused. The width test is written as a negation so that NaN is refused too.
    if (m_applying || !m_attached || !m_host || !m_input || !(m_host->contentWidth() > 0))
        return;
    GridSession &session = *m_input->session;
    const model::LibrarySnapshot &snapshot = session.snapshot();
    // The key holds what the geometry depends on. During a pinch its target zoom stands in for the
    // one in the settings.
    const GridLayoutCache::Key key{snapshot.geometryRevision(), session.collapsed(), layoutWidth(),
                                   m_pinch ? m_pinch->target : m_input->settings.zoom, m_input->settings.spacing,
                                   m_input->settings.showSubtitles};
    const std::optional<model::Destination> destination = snapshot.destination();

    // The same layout is already published or on its way, so only a waiting restore is tried
    // again. The destination is compared separately because the key doesn't hold it.
    if (m_requestedKey && *m_requestedKey == key && m_requestedDestination && *m_requestedDestination == destination) {
        applyRestore();
        return;
    }
    m_requestedKey = key;
    m_requestedDestination = destination;
    if (m_task)
        m_task->request_stop();
    // Lets finishRequest tell whether a later request has taken over since this one began.
    const std::uint64_t request = ++m_nextRequestID;
    m_layoutRequestID = request;
    const QList<model::SourceGroup> groups = snapshot.groups();
    const std::shared_ptr<const GridFrames> frames = framesFor(snapshot);
    // Taken now, so publish can see whether the user scrolled while the layout was being made.
    const int generation = m_inputGeneration;

    // A live resize or a pinch keeps everything but the width or the zoom:
    // lay out now, within this turn.
    if (m_publishedKey && m_publishedKey->revision == key.revision && m_publishedKey->collapsed == key.collapsed
        && m_publishedKey->gap == key.gap && m_publishedKey->subtitles == key.subtitles
        && (m_publishedKey->zoom == key.zoom || m_pinch)) {
        std::optional<GridGeometry> geometry;
        std::optional<GridHitIndex> index;
        {
            IntervalScope interval(QStringLiteral("ResizeGeometry"));
            geometry = m_layouts.layout(frames, key);
            index.emplace(*geometry);
        }
        publish(*geometry, *index, groups, key, generation);
        return;
    }

    auto stop = std::make_shared<std::stop_source>();
    m_task = stop;
    requestInBackground(request, stop, frames, groups, key, destination, generation);
}

// A background result counts only if it is still the one wanted and the session's snapshot still
// has the same destination and revision. Otherwise positions would be published for frames that
// have since changed.
bool GridCoordinator::requestIsCurrent(const GridLayoutCache::Key &key,
                                       const std::optional<model::Destination> &destination) const
{
    return m_requestedKey && *m_requestedKey == key && m_requestedDestination && *m_requestedDestination == destination
        && m_input && m_input->session->snapshot().destination() == destination
        && m_input->session->snapshot().geometryRevision() == key.revision && ownsCollection();
}

QCoro::Task<void> GridCoordinator::requestInBackground(std::uint64_t request, std::shared_ptr<std::stop_source> stop,
                                                       std::shared_ptr<const GridFrames> frames,
                                                       QList<model::SourceGroup> groups, GridLayoutCache::Key key,
                                                       std::optional<model::Destination> destination, int generation)
{
    // The coordinator can be destroyed while this coroutine waits, so self is tested after each
    // wait before a member is used.
    QPointer<GridCoordinator> self(this);
    const platform::SignpostInterval interval = signposter().beginInterval(QStringLiteral("Layout"));
    // Called on each way out, so the interval is ended even when the result is thrown away.
    auto finish = [&] {
        signposter().endInterval(interval);
        if (self)
            self->finishRequest(request, key, destination);
    };

    QCoro::Task<std::optional<GridGeometry>> preparing = m_layouts.prepare(frames, key, stop->get_token());
    std::optional<GridGeometry> geometry = co_await std::move(preparing);
    if (!self || !geometry || stop->stop_requested() || !self->m_attached || !self->requestIsCurrent(key, destination)) {
        finish();
        co_return;
    }
    // The index is built on a pool thread from its own copy of the geometry, which keeps this work
    // off the interface thread.
    QFuture<GridHitIndex> indexing = QtConcurrent::run([built = *geometry] { return GridHitIndex(built); });
    GridHitIndex index = co_await indexing;
    // Building the index took time as well, so the request is checked again before anything is
    // published.
    if (!self || stop->stop_requested() || !self->requestIsCurrent(key, destination)) {
        finish();
        co_return;
    }
    self->m_task.reset();
    self->publish(*geometry, index, groups, key, generation);
    self->afterLayout();
    finish();
}

void GridCoordinator::finishRequest(std::uint64_t request, const GridLayoutCache::Key &key,
                                    const std::optional<model::Destination> &destination)
{
    // A newer request owns the task and the id now, and its state must stay as it is.
    if (m_layoutRequestID != request)
        return;
    m_task.reset();
    m_layoutRequestID.reset();
    // The request ended without publishing its key. Forgetting the key lets the same layout be
    // requested again; otherwise requestLayout would take it as already under way.
    if (!(m_publishedKey && *m_publishedKey == key && m_publishedDestination && *m_publishedDestination == destination))
        m_requestedKey.reset();
}

// Publishing.

void GridCoordinator::publish(const GridGeometry &geometry, const GridHitIndex &hitIndex,
                              const QList<model::SourceGroup> &groups, const GridLayoutCache::Key &key, int generation)
{
    if (!m_host || !m_input)
        return;
    IntervalScope interval(QStringLiteral("PublishGeometry"));
    GridSession &session = *m_input->session;
    const model::LibrarySnapshot &snapshot = session.snapshot();
    // The old geometry and key are copied here because both are replaced further down, while the
    // motion and offset decisions still need them.
    const std::optional<GridGeometry> previous = m_layouts.current();
    const std::optional<GridLayoutCache::Key> P = m_publishedKey;
    const double oldTop = m_host->unobscuredViewport().top();

    PublishDecision d;
    // The outer optional says whether anything was published, the inner one whether there was a
    // destination. Before the first publish, only a snapshot without a destination counts as the
    // same.
    d.sameDestination = !m_publishedDestination ? !snapshot.destination().has_value()
                                                : *m_publishedDestination == snapshot.destination();
    d.dataChanged = P && (P->revision != key.revision || !m_publishedDestination
                          || *m_publishedDestination != snapshot.destination());
    d.sameFilters = m_publishedQuery && m_publishedFilters && m_publishedSort && *m_publishedQuery == session.query()
        && *m_publishedFilters == session.filters() && *m_publishedSort == session.sort();
    // Growth counts only under the same query, filters and sort. A total going from 40 to 42
    // because a filter was loosened isn't an insertion.
    d.grew = d.sameFilters && m_publishedTotalCount < snapshot.totalCount();
    d.deletion = m_publishedDeletionRevision != session.deletionRevision() && d.sameDestination && d.sameFilters;
    if (d.deletion && previous) {
        // A deletion counts as removed only if one of its frames had a place in the old layout and
        // has none in the new one.
        for (const QString &id : session.deletedFrameIDs())
            if (previous->rect(id) && !geometry.rect(id)) {
                d.removed = true;
                break;
            }
    }
    d.motionAllowed = permitsMotion() && !m_pinch;
    // After a deletion something must have left or been added. Otherwise a new destination or
    // growth is needed, so a changed filter in the same destination doesn't animate.
    d.dataMotion = d.motionAllowed && d.dataChanged
        && (d.deletion ? (d.grew || d.removed) : (!d.sameDestination || d.grew));
    // Without new data, tiles reflow only when a toggle changed the width and the revision and
    // collapsed groups stayed the same.
    d.reflow = d.motionAllowed
        && (d.dataMotion
            || (animatesInspectorToggle() && P && P->revision == key.revision && P->collapsed == key.collapsed
                && P->width != key.width));
    d.viewChanged = !(d.sameDestination && d.sameFilters);
    // Unlike dataChanged, this is also true for the first publish, where there is no earlier key.
    d.identitiesChanged = !P || P->revision != key.revision || !m_publishedDestination
        || *m_publishedDestination != snapshot.destination();
    // Groups animate only when the collapsed set is the single difference between the two keys.
    d.animateGroups = P && P->collapsed != key.collapsed && P->revision == key.revision && P->width == key.width
        && P->zoom == key.zoom && P->gap == key.gap && P->subtitles == key.subtitles
        && !m_input->settings.reducedMotion && !m_input->reducedMotion;

    // What should move, recorded before the new layout is applied.
    const QRectF viewportBefore = m_host->unobscuredViewport();
    const bool sameView = !d.viewChanged && permitsMotion();
    if (!sameView)
        m_motion.clearDataMotion();
    m_motion.dropInsertionsOutside(geometry, viewportBefore);
    if (d.dataMotion) {
        // What the cells show now, whether or not their frames stay.
        KeptImages shown;
        for (const GridVisibleItem &item : m_host->movingItems())
            if (item.tile && !item.tile->image.isNull() && item.requestRevision)
                shown.insert(item.frameID, KeptImage{*item.requestRevision, item.tile->image});
        m_retention.retainTransition(shown);
        // Frames deleted from the session but still placed in the new layout are left out, so they
        // don't fade away while they remain.
        if (d.removed) {
            QSet<QString> gone;
            for (const QString &id : session.deletedFrameIDs())
                if (!geometry.rect(id))
                    gone.insert(id);
            m_motion.prepareRemovals(gone);
        }
    }
    // False only for data motion caused by a change of destination. Growth and removal within one
    // destination are quick.
    const bool quick = !d.dataMotion || ((d.grew || d.removed) && d.sameDestination);
    m_motion.clearHeaderOrigins();
    // Uses the old geometry with the old groups, so it has to run before m_groups is replaced
    // below.
    if (d.reflow && quick && previous)
        m_motion.captureHeaderOrigins(*previous, m_groups);
    if (d.reflow)
        m_motion.recordReflow(previous, geometry, oldTop, d.dataMotion, quick);
    else
        m_motion.clearRecordedReflow();
    if (d.viewChanged)
        m_motion.stopVisibleTiles();
    if (!d.reflow)
        m_motion.stopReflow(sameView);
    // Collected while the tiles still show the old layout, before the host is told about the new
    // one.
    m_retention.mergeResident(visibleImages());

    // Host callbacks during this block would see half-updated state, so requestLayout and
    // boundsChanged return early while the flag is set.
    m_applying = true;
    m_groups = groups;
    m_host->stopGroupAnimation();
    m_layout.publish(geometry, hitIndex, key.width, d.identitiesChanged, d.animateGroups);
    // Reads the content height of the layout published one line above, so the order matters.
    updateDocumentFrame();
    m_host->layoutChanged();
    m_layouts.publish(geometry, key);

    m_publishedKey = key;
    m_publishedDestination = snapshot.destination();
    m_applying = false;
    m_publishedDeletionRevision = session.deletionRevision();
    m_publishedQuery = session.query();
    m_publishedFilters = session.filters();
    m_publishedSort = session.sort();
    m_publishedTotalCount = snapshot.totalCount();
    m_lastDecision = d;
    ++m_publishCount;

    const double viewportHeight = m_host->unobscuredViewport().height();
    // One source decides the offset. A pinch keeps its anchor in place, then a pending restore has
    // its turn, and only without either is the old position carried over.
    if (m_pinch) {
        if (const std::optional<double> kept = geometry.offset(m_pinch->anchor, viewportHeight))
            setOffset(*kept, QStringLiteral("pinch"));
    } else if (m_pendingRestore) {
        applyRestore();
    } else if (!m_resizeAnchor && !d.animateGroups && previous && P && generation == m_inputGeneration
               && !userIsScrolling()) {
        if (P->width == key.width && P->zoom == key.zoom) {
            // The tiles' size is unchanged, so the top stays unless the content became too short:
            // top 900 with height 1200 and viewport 500 becomes 700.
            setOffset(std::min(std::max(oldTop, 0.0), std::max(geometry.height() - viewportHeight, 0.0)),
                      QStringLiteral("clamp"));
        } else {
            // A new width or zoom moves the tiles, so the same number would show other frames. The
            // offset is worked out from the old geometry and the focused frame instead.
            setOffset(geometry.anchoredOffset(*previous, oldTop, viewportHeight, session.focusedID(), std::nullopt),
                      QStringLiteral("resize"));
        }
    }

    if (d.dataMotion && previous)
        m_motion.recordInsertions(*previous, hitIndex, geometry, snapshot, d.sameDestination);

    // Calls made while applying were refused, so the new position is recorded here.
    boundsChanged();

    if (d.animateGroups) {
        QPointer<GridCoordinator> self(this);
        // The callback holds its own copies of the geometry and index, and the pointer guards
        // against a coordinator that is gone by the time of a tick.
        m_host->startGroupAnimation([self, key, geometry, hitIndex](double progress) {
            if (self)
                self->groupAnimationTick(progress, key, geometry, hitIndex);
        });
    }
    if (!m_firstGrid && geometry.rectCount() > 0) {
        m_firstGrid = true;
        signposter().emitEvent(QStringLiteral("FirstGridLayout"));
    }
    Q_EMIT published();
}

void GridCoordinator::groupAnimationTick(double progress, const GridLayoutCache::Key &key,
                                         const GridGeometry &geometry, const GridHitIndex &hitIndex)
{
    // A tick of an animation whose layout has been replaced must not change the new one.
    if (!m_attached || !m_host || !m_publishedKey || !(*m_publishedKey == key))
        return;
    m_layout.setProgress(progress);
    // The height runs between the two layouts: from 1000 to 600, a layout progress of 0.25 gives
    // 900. Below, the document is kept at least as tall as the viewport.
    const double height = m_layout.startHeight() + (geometry.height() - m_layout.startHeight()) * m_layout.progress();
    const QSizeF size = m_host->documentSize();
    m_host->setDocumentSize(QSizeF(size.width(), std::max(m_host->unobscuredViewport().height(), height)));
    m_host->layoutChanged();
    if (progress >= 1) {
        // The last tick publishes the same layout without animation, then reports the final
        // visible items and bounds.
        m_layout.publish(geometry, hitIndex, key.width, false, false);
        m_host->layoutChanged();
        Q_EMIT visibleItemsChanged();
        boundsChanged();
    }
}

// Viewport.

bool GridCoordinator::updateDocumentFrame()
{
    if (!m_host)
        return false;
    // Short content still fills the viewport height. The result tells whether the size had to
    // change.
    const QSizeF wanted(layoutWidth(), std::max(m_host->unobscuredViewport().height(), m_layout.contentSize().height()));
    if (m_host->documentSize() == wanted)
        return false;
    m_host->setDocumentSize(wanted);
    return true;
}

// True only when the host's offset belongs to the published layout and nothing is waiting to move
// it. Recording at other times would save a passing position over the real one.
bool GridCoordinator::canRecordViewport() const
{
    if (!ownsCollection() || m_pendingRestore || m_resizeAnchor || !m_publishedKey || !m_requestedKey
        || !(*m_requestedKey == *m_publishedKey))
        return false;
    if (m_input) {
        if (!m_publishedDestination || *m_publishedDestination != m_input->session->snapshot().destination())
            return false;
        if (m_input->session->snapshot().geometryRevision() != m_publishedKey->revision)
            return false;
    } else if (m_publishedDestination && m_publishedDestination->has_value()) {
        return false;
    }
    return m_host->contentWidth() == m_publishedKey->width;
}

void GridCoordinator::beginViewportResize()
{
    if (!m_attached)
        return;
    if (m_pinch) {
        setPinch(std::nullopt);
        m_motion.stopReflow(false);
        // Forgetting the key makes the next request lay out again with the zoom from the settings.
        m_requestedKey.reset();
    }
    // An animated toggle keeps its running motion. A direct resize has to follow the pane at once,
    // so motion stops.
    const bool toggle = animatesInspectorToggle();
    if (!toggle) {
        m_motion.clearDataMotion();
        m_motion.stopReflow(false);
    }
    if (m_applying)
        return;
    // Rebases only when a direct resize follows a toggle.
    beginResizeImages(!toggle && m_resizeWasInspectorToggle);
    m_resizeWasInspectorToggle = toggle;
    // Taken once, at the start of a resize. Later steps are measured from this geometry and
    // offset, so small errors don't add up over many widths.
    if (!m_resizeAnchor && canRecordViewport() && m_layouts.current() && m_publishedKey && m_host)
        m_resizeAnchor = ResizeAnchor{*m_layouts.current(), m_host->unobscuredViewport().top(),
                                      m_publishedKey->revision, m_inputGeneration};
}

void GridCoordinator::finishViewportResize()
{
    if (!m_resizeAnchor)
        return;
    // The anchor is dropped when the user has scrolled or the data changed since it was taken, as
    // its position no longer means anything.
    if (!ownsCollection() || m_resizeAnchor->generation != m_inputGeneration || !m_input
        || m_input->session->snapshot().geometryRevision() != m_resizeAnchor->revision) {
        m_resizeAnchor.reset();
        return;
    }
    // The layout for the present width isn't published yet. The anchor is kept and tried again at
    // the next settling.
    if (!m_layouts.current() || !m_publishedKey || !m_requestedKey || !(*m_requestedKey == *m_publishedKey)
        || layoutWidth() != m_publishedKey->width)
        return;
    updateDocumentFrame();
    const double target = m_layouts.current()->anchoredOffset(m_resizeAnchor->geometry, m_resizeAnchor->offset,
                                                              m_host->unobscuredViewport().height(),
                                                              m_input->session->focusedID(), std::nullopt);
    // Cleared before scrolling, because an anchor makes canRecordViewport refuse the new position.
    m_resizeAnchor.reset();
    setOffset(target, QStringLiteral("viewport-resize"));
    boundsChanged();
}

void GridCoordinator::setOffset(double offset, const QString &reason)
{
    if (!m_host || !m_layouts.current())
        return;
    const double viewportHeight = m_host->unobscuredViewport().height();
    const double limit = m_layouts.current()->height() - viewportHeight;
    // With height 3000 and viewport 800 the limit is 2200, so 2500 becomes 2200. Content shorter
    // than the viewport gives 0, and so does NaN, which clamp would let through.
    const double target = limit > 0 ? std::clamp(std::isnan(offset) ? 0.0 : offset, 0.0, limit) : 0.0;
    // A difference of up to half a pixel isn't worth a scroll.
    if (std::abs(m_host->unobscuredViewport().top() - target) <= 0.5)
        return;
    signposter().emitEvent(QStringLiteral("ScrollAdjustment"), QStringLiteral("reason=%1").arg(reason));
    m_host->scrollTo(target);
}

void GridCoordinator::applyRestore()
{
    if (!m_pendingRestore || m_pendingRestore->generation != m_inputGeneration)
        return;
    // The restore stays pending until a layout for the host's present width is published.
    if (!m_publishedKey || !m_requestedKey || !(*m_requestedKey == *m_publishedKey) || !m_host
        || m_publishedKey->width != m_host->contentWidth())
        return;
    // A layout of a snapshot about to be replaced may be too short to scroll to the offset.
    if (m_input && m_input->session->snapshotPending())
        return;
    const double offset = m_pendingRestore->offset;
    // While folders are still loading, a layout too short for the offset would
    // clamp it: wait for one that reaches it, or for the loading to end.
    if (m_input && m_input->session->framesLoading() && m_layouts.current()
        && m_layouts.current()->height() - m_host->unobscuredViewport().height() < offset)
        return;
    // Cleared before scrolling, since a pending restore keeps the viewport from being recorded.
    m_pendingRestore.reset();
    setOffset(offset, QStringLiteral("restore"));
}

void GridCoordinator::boundsChanged()
{
    if (m_applying || !canRecordViewport() || !m_host)
        return;
    if (!m_retention.pinning())
        finishResizeImages();
    // The session learns the offset at once. Only the save waits, and each further change stops
    // the earlier wait, so a long scroll is saved after it comes to rest.
    if (m_input)
        m_input->session->setScrollOffset(m_host->unobscuredViewport().top());
    if (m_scrollSave)
        m_scrollSave->request_stop();
    m_scrollSave = std::make_shared<std::stop_source>();
    saveScrollLater(m_scrollSave);
    Q_EMIT viewportChanged();
}

QCoro::Task<void> GridCoordinator::saveScrollLater(std::shared_ptr<std::stop_source> stop)
{
    QPointer<GridCoordinator> self(this);
    QCoro::Task<bool> sleeping = m_clock.sleep(120ms, stop->get_token());
    // False when the wait was stopped by a newer change, which then does the saving.
    const bool elapsed = co_await std::move(sleeping);
    if (!elapsed || !self || !self->m_attached)
        co_return;
    // Checked again because a resize or a new layout may have begun during the 120 ms. The offset
    // is read afresh for the same reason.
    if (self->canRecordViewport() && self->m_input && self->m_host) {
        self->m_input->session->setScrollOffset(self->m_host->unobscuredViewport().top());
        self->m_input->session->scheduleSave();
    }
}

// Updates the session's offset alone, without scheduling a save or emitting viewportChanged.
void GridCoordinator::recordViewport()
{
    if (canRecordViewport() && m_host && m_input)
        m_input->session->setScrollOffset(m_host->unobscuredViewport().top());
}

// The user's scroll takes precedence: it ends a pinch and motion and discards the anchor and the
// restore. Raising the generation also keeps a layout already under way from moving the viewport
// when it is published.
void GridCoordinator::userScrolled()
{
    if (m_pinch) {
        setPinch(std::nullopt);
        m_requestedKey.reset();
        scheduleUpdate();
    }
    m_motion.stopReflow(false);
    m_motion.clearDataMotion();
    m_resizeAnchor.reset();
    ++m_inputGeneration;
    m_lastUserScroll = uptime();
    m_pendingRestore.reset();
}

// Stays true for a short quiet time after the last scroll event, so motion doesn't start between
// two events of one gesture.
bool GridCoordinator::userIsScrolling() const
{
    return (m_host && m_host->isUserTracking()) || uptime() - m_lastUserScroll < userScrollQuietTime;
}

bool GridCoordinator::permitsMotion() const
{
    if (!m_input || !m_input->visible || m_input->session->previewID() || m_input->reducedMotion
        || m_input->settings.reducedMotion)
        return false;
    if (userIsScrolling())
        return false;
    return !paneResizing();
}

bool GridCoordinator::paneResizing() const
{
    return m_host && (m_host->inLiveResize() || m_host->dividerDragging());
}

bool GridCoordinator::animatesInspectorToggle() const
{
    // Dragging by hand rules out the animation even if a toggle is still running. After that the
    // host's permission is enough, and the motion context is asked last.
    if (paneResizing())
        return false;
    if (m_host && m_host->gridResizeAnimationAllowed())
        return true;
    if (!m_input || !m_input->motionContext)
        return false;
    const model::LibraryMotionContext &context = *m_input->motionContext;
    using Reason = model::LibraryMotionContext::Reason;
    const double now = uptime();
    return context.runs(Reason::sidebarToggle, now) || context.runs(Reason::inspectorToggle, now);
}

void GridCoordinator::inspectorDirectResizeBegan()
{
    m_motion.clearDataMotion();
    if (m_pinch) {
        setPinch(std::nullopt);
        m_requestedKey.reset();
        scheduleUpdate();
    }
    // Always rebases, so a drag starts from the images shown now and not from those of an earlier
    // toggle.
    beginResizeImages(true);
    m_resizeWasInspectorToggle = false;
    m_motion.stopReflow(false);
}

// Image retention.

KeptImages GridCoordinator::visibleImages() const
{
    KeptImages images;
    if (!m_host || !m_input)
        return images;
    const model::LibrarySnapshot &snapshot = m_input->session->snapshot();
    for (const GridVisibleItem &item : m_host->movingItems()) {
        if (!item.tile || item.tile->image.isNull() || !item.requestRevision)
            continue;
        // An image counts only if it was loaded for the revision the snapshot still has. After an
        // edit the tile may show the old picture for a while, and that one must not be kept as
        // current.
        const model::FrameItem *frame = snapshot.byID(item.frameID);
        if (frame && frame->imageRevision == *item.requestRevision)
            images.insert(item.frameID, KeptImage{*item.requestRevision, item.tile->image});
    }
    return images;
}

void GridCoordinator::beginResizeImages(bool rebase)
{
    if (m_attached && ownsCollection())
        m_retention.beginResize(visibleImages(), rebase);
}

void GridCoordinator::finishResizeImages()
{
    // Waits until the group animation is over and the layout for the present width is published,
    // since the index would otherwise name the wrong tiles.
    if (!ownsCollection() || m_layout.progress() < 1 || !m_host || !m_requestedKey || !m_publishedKey
        || !(*m_requestedKey == *m_publishedKey) || m_publishedKey->width != layoutWidth())
        return;
    // The frames inside the viewport by the settled layout, including those whose tiles have no
    // image yet.
    QSet<QString> resident;
    if (const std::optional<GridGeometry> &geometry = m_layout.geometry())
        for (const qsizetype position : m_layout.hitIndex().hits(m_host->unobscuredViewport()))
            resident.insert(geometry->frames()->id(position));
    m_retention.finishResize(resident, visibleImages(), m_input ? &m_input->session->snapshot() : nullptr);
}

void GridCoordinator::clearResizeImages()
{
    m_retention.clear();
    m_resizeWasInspectorToggle = false;
}

// Tells the retention whether images held for a resize may go. Letting them go before the final
// layout is in place could leave tiles blank, so each unfinished step answers notSettled, and a
// live resize is reported separately.
GridImageRetention::ReleaseCheck GridCoordinator::resizeReleaseCheck() const
{
    using Check = GridImageRetention::ReleaseCheck;
    if (!m_attached)
        return Check::notSettled;
    if (m_host && m_host->inLiveResize())
        return Check::stillResizing;
    if (m_applying || m_resizeAnchor)
        return Check::notSettled;
    // Nothing was ever laid out or requested. Without a host nothing will be, so the images can
    // go.
    if (!m_requestedKey && !m_publishedKey)
        return m_host ? Check::notSettled : Check::release;
    if (!m_requestedKey || !m_publishedKey || !(*m_requestedKey == *m_publishedKey))
        return Check::notSettled;
    return m_host && m_publishedKey->width == m_host->contentWidth() ? Check::release : Check::notSettled;
}

// Keeps a tile's image only if it matches the frame's present revision, by the same rule as
// visibleImages.
void GridCoordinator::retainAssignedImage(const GridVisibleItem &item)
{
    if (!ownsCollection() || !m_input || !item.tile || item.tile->image.isNull() || !item.requestRevision)
        return;
    const model::FrameItem *frame = m_input->session->snapshot().byID(item.frameID);
    if (frame && frame->imageRevision == *item.requestRevision)
        m_retention.retainAssigned(item.frameID, KeptImage{*item.requestRevision, item.tile->image});
}

std::optional<QImage> GridCoordinator::retainedImage(const model::FrameItem &frame) const
{
    return m_retention.retainedImage(frame);
}

void GridCoordinator::imageAssigned(const GridVisibleItem &item)
{
    // The image is offered to the retention before the insertion starts to animate.
    retainAssignedImage(item);
    m_motion.animateInsertion(item);
}

void GridCoordinator::itemConfigured(const GridVisibleItem &item)
{
    // A tile may be configured while it still carries a reflow from before reduced motion was
    // turned on, so that is stopped first.
    if (item.tile && m_input && (m_input->reducedMotion || m_input->settings.reducedMotion))
        item.tile->stopReflow(false);
    m_motion.animatePaneReveal(item, false);
}

void GridCoordinator::headerConfigured(GridHeaderMotion &header, const QString &groupID)
{
    m_motion.animatePaneHeader(header, groupID);
}

} // namespace grid
