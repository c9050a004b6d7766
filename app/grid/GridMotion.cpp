/*
 * Turns the difference between two published layouts into motion, in two stages. While a publish
 * is applied, the recording methods store where tiles and headers were, which frames are new and
 * what deleted tiles looked like. `finishReflow` then consumes that record: a quick reflow opens a
 * short window with one shared start time, any other sends each recorded tile off on its own.
 * During the window, cells that appear late can look up their stored origin and join the glide
 * partway. Rectangles are in document coordinates, so each use of an old one first corrects for
 * scrolling since it was recorded.
 */
#include "app/grid/GridMotion.h"

#include "app/grid/GridCoordinator.h"

#include "platform/Clock.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace grid {

using namespace std::chrono_literals;
using motion::AnimationGroup;
using motion::BasicAnimation;
using motion::Property;
using motion::TimingCurve;

const QString GridMotion::removalKey = QStringLiteral("gridRemoval");

namespace {

// Counts whole scan lines with their padding, so it reflects the memory held rather than the
// visible pixels. A null image costs 0.
qsizetype bitmapBytes(const QImage &image)
{
    return qsizetype(image.bytesPerLine()) * image.height();
}

// Two absent revisions count as equal, while an absent and a present one differ.
bool sameRevision(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a == b;
}

} // namespace

GridMotion::GridMotion(GridCoordinator &coordinator, platform::Clock &clock, QObject *parent)
    : QObject(parent), m_coordinator(coordinator), m_clock(clock), m_engine(clock)
{
}

// Ends the wait of a `releaseRemovalsLater` that may still be asleep. Its own guard pointer covers
// a wake-up after destruction.
GridMotion::~GridMotion()
{
    if (m_removalRelease)
        m_removalRelease->request_stop();
}

double GridMotion::viewportTop() const
{
    GridViewHost *host = m_coordinator.host();
    return host ? host->unobscuredViewport().top() : 0;
}

// Recording, called by the publish.

void GridMotion::dropInsertionsOutside(const GridGeometry &geometry, const QRectF &viewport)
{
    // Drops entrances for frames that the new geometry lacks or places off screen. `erase` already
    // returns the next entry, so only the other branch advances.
    for (auto it = m_pendingInsertions.begin(); it != m_pendingInsertions.end();) {
        const std::optional<QRectF> rect = geometry.rect(it.key());
        if (!rect || !rect->intersects(viewport))
            it = m_pendingInsertions.erase(it);
        else
            ++it;
    }
}

// Groups and header rectangles are paired by index, up to the shorter list. The laid-out places go
// in first, then visible headers overwrite theirs with the frame drawn now, so a header caught in
// mid-motion continues from where it is seen.
void GridMotion::captureHeaderOrigins(const GridGeometry &previous, const QList<model::SourceGroup> &previousGroups)
{
    const std::vector<QRectF> &headers = previous.headers();
    for (qsizetype i = 0; i < previousGroups.size() && i < qsizetype(headers.size()); ++i)
        m_paneHeaderOrigins.insert(previousGroups.at(i).id, headers[std::size_t(i)]);
    if (GridViewHost *host = m_coordinator.host())
        for (const GridVisibleHeader &visible : host->movingHeaders())
            if (visible.header)
                m_paneHeaderOrigins.insert(visible.groupID, visible.header->drawnFrame());
}

void GridMotion::recordReflow(const std::optional<GridGeometry> &previous, const GridGeometry &geometry,
                              double offset, bool data, bool quick)
{
    // The change start: where the first row whose composition changed begins,
    // in the old and in the new layout.
    std::optional<std::pair<double, double>> changeStart;
    if (previous) {
        // With row endings c, f, i before and c, g, i after, the first difference is at index 1,
        // so the change starts at the top of f in the old layout and of g in the new. If one list
        // is merely longer, the shorter side uses its total height. Equal lists leave
        // `changeStart` empty.
        const QStringList before = previous->rowEndingIDs();
        const QStringList after = geometry.rowEndingIDs();
        qsizetype n = 0;
        while (n < before.size() && n < after.size() && before.at(n) == after.at(n))
            ++n;
        if (n < before.size() || n < after.size()) {
            std::optional<QRectF> old = n < before.size() ? previous->rect(before.at(n)) : std::nullopt;
            std::optional<QRectF> now = n < after.size() ? geometry.rect(after.at(n)) : std::nullopt;
            changeStart = std::pair(old ? old->top() : previous->height(), now ? now->top() : geometry.height());
        }
    }
    // Without a previous layout the new geometry stands in for it, so later lookups of old places
    // need no special case.
    PendingReflow reflow{{}, offset, data, quick, previous ? *previous : geometry};
    GridViewHost *host = m_coordinator.host();
    if (host) {
        // A tile absent from one layout gets minus infinity there, so absence alone never marks it
        // as affected.
        constexpr double below = -std::numeric_limits<double>::infinity();
        const bool paneToggle = m_coordinator.animatesInspectorToggle();
        for (const GridVisibleItem &item : host->movingItems()) {
            // If two cells show the same frame, the first one recorded stands for it.
            if (!item.tile || reflow.tiles.contains(item.frameID))
                continue;
            bool affected = false;
            if (changeStart) {
                const std::optional<QRectF> old = previous->rect(item.frameID);
                const std::optional<QRectF> now = geometry.rect(item.frameID);
                affected = (old ? old->top() : below) >= changeStart->first
                    || (now ? now->top() : below) >= changeStart->second;
            }
            // Data changes and pane toggles record unaffected tiles as well. A tile already moving
            // is also recorded, since its current place differs from its laid-out one.
            if (!affected && !data && !paneToggle && !item.tile->isMoving())
                continue;
            const std::optional<QRectF> rect = item.tile->reflowFrame();
            if (!rect)
                continue;
            reflow.tiles.insert(item.frameID, ReflowTile{item.tile, *rect, item.requestRevision});
        }
    }
    m_pendingReflow = std::move(reflow);
}

// Stops the cells only. The recorded reflow, origins and insertions stay as they are.
void GridMotion::stopVisibleTiles()
{
    if (GridViewHost *host = m_coordinator.host())
        for (const GridVisibleItem &item : host->movingItems())
            if (item.tile)
                item.tile->stopReflow(false);
}

void GridMotion::recordInsertions(const GridGeometry &previous, const GridHitIndex &hitIndex,
                                  const GridGeometry &geometry, const model::LibrarySnapshot &snapshot,
                                  bool sameDestination)
{
    GridViewHost *host = m_coordinator.host();
    if (!host)
        return;
    // Relies on `recordReflow` having run first: the tiles it recorded are the ones that were on
    // screen.
    QSet<QString> seen;
    if (m_pendingReflow)
        for (auto it = m_pendingReflow->tiles.begin(); it != m_pendingReflow->tiles.end(); ++it)
            seen.insert(it.key());
    const double now = m_coordinator.uptime();
    const GridFrames &frames = *geometry.frames();
    for (const qsizetype position : hitIndex.hits(host->unobscuredViewport())) {
        const QString &id = frames.id(position);
        // Within one destination a frame is new if the previous layout lacked it. After a switch
        // it is new if no recorded tile showed it, even if the old layout had it off screen.
        if (sameDestination ? previous.rect(id).has_value() : seen.contains(id))
            continue;
        if (!snapshot.byID(id))
            continue;
        // The deadline is in coordinator uptime: recorded at 10.0, the entrance lapses at 10.65,
        // so an image arriving later appears without one. Same-view entries have no deadline and
        // get their start in `finishReflow`.
        m_pendingInsertions.insert(id, sameDestination
                                           ? PendingInsertion{sameViewEntranceScale, std::nullopt, std::nullopt}
                                           : PendingInsertion{otherViewEntranceScale,
                                                              now + otherViewEntranceDeadline, std::nullopt});
    }
}

// Running the recorded motion.

void GridMotion::finishReflow()
{
    GridViewHost *host = m_coordinator.host();
    if (m_pendingReflow && host) {
        // The record is moved out and cleared before anything is animated, because
        // `animatePaneReveal` and `animateInsertion` do nothing while a reflow is pending.
        const PendingReflow reflow = std::move(*m_pendingReflow);
        m_pendingReflow.reset();
        const QRectF viewport = host->unobscuredViewport();
        // Keeps old places fixed relative to the screen. If the offset went from 300 to 500, a
        // tile at 350 was drawn 50 below the top; moved by 200 to 550, it still is.
        const double delta = viewport.top() - reflow.offset;
        m_paneReflowOrigins.clear();
        if (reflow.quick) {
            // One start time serves removals, tiles, headers and same-view entrances, which keeps
            // them in step.
            m_paneReflowStart = m_engine.now();
            animateRemovals(delta, m_paneReflowStart);
            m_paneReflowOffset = reflow.offset;
            for (PendingInsertion &insertion : m_pendingInsertions)
                if (insertion.scale != otherViewEntranceScale && !insertion.start)
                    insertion.start = m_paneReflowStart;

            const NativeJustifiedLayout &layout = m_coordinator.layout();
            const std::optional<GridGeometry> &geometry = layout.geometry();
            if (geometry) {
                // Covers one viewport height above and one below the visible part, so tiles
                // scrolled into view during the glide have an origin as well.
                const QRectF near(viewport.left(), viewport.top() - viewport.height(), layout.width(),
                                  viewport.height() * 3);
                const GridFrames &frames = *geometry->frames();
                std::vector<std::pair<double, qsizetype>> candidates;
                for (const qsizetype position : layout.hitIndex().hits(near)) {
                    const QRectF *rect = geometry->rectAt(position);
                    candidates.emplace_back(std::abs((rect ? rect->center().y() : 0) - viewport.center().y()),
                                            position);
                }
                // Sorting by vertical distance from the viewport's centre makes the limit cut off
                // the farthest tiles.
                std::stable_sort(candidates.begin(), candidates.end(),
                                 [](const auto &a, const auto &b) { return a.first < b.first; });
                if (candidates.size() > std::size_t(originLimit))
                    candidates.resize(std::size_t(originLimit));
                const GridSession *session = m_coordinator.session();
                for (const auto &[distance, position] : candidates) {
                    const QString &id = frames.id(position);
                    std::optional<QRectF> rect;
                    // The recorded place is preferred because it was taken from the tile itself.
                    // Frames that had no cell fall back to the previous layout, and frames new to
                    // both get no origin.
                    if (const auto found = reflow.tiles.find(id); found != reflow.tiles.end())
                        rect = found->rect;
                    else
                        rect = reflow.previousGeometry.rect(id);
                    if (!rect || !session)
                        continue;
                    if (const model::FrameItem *frame = session->snapshot().byID(id))
                        m_paneReflowOrigins.insert(id, PaneOrigin{*rect, frame->imageRevision});
                }
            }
            for (const GridVisibleItem &item : host->movingItems())
                animatePaneReveal(item, true);
        } else {
            for (const GridVisibleItem &item : host->movingItems()) {
                const auto found = reflow.tiles.find(item.frameID);
                // A cell may hold a request for another image revision by now; moving it would
                // show the new picture gliding from the old one's place.
                if (!item.tile || found == reflow.tiles.end() || !sameRevision(found->revision, item.requestRevision))
                    continue;
                item.tile->animateReflow(found->rect.translated(0, delta), std::nullopt, found->tile == item.tile,
                                         std::nullopt, std::nullopt);
            }
        }
    }

    // Also runs when no reflow was pending, so a call within the 0.14 s window sends the headers
    // on again with the current scroll position. The start time is initially minus infinity, which
    // keeps this closed until the first quick reflow.
    if (host && !m_coordinator.applying() && !m_pendingReflow && m_coordinator.permitsMotion()
        && m_engine.now() < m_paneReflowStart + paneDuration) {
        const double shift = host->unobscuredViewport().top() - m_paneReflowOffset;
        for (const GridVisibleHeader &visible : host->movingHeaders()) {
            const auto origin = m_paneHeaderOrigins.constFind(visible.groupID);
            if (visible.header && origin != m_paneHeaderOrigins.constEnd())
                visible.header->animateReflow(origin->translated(0, shift), m_paneReflowStart);
        }
    }
    // Comes last because entrances depend on the start times set above.
    if (host)
        for (const GridVisibleItem &item : host->movingItems())
            animateInsertion(item);
    Q_EMIT tilesMoved();
}

// True when no publish is being applied, no record waits for `finishReflow` and motion is
// permitted. Outside that state the stored origins may not match the layout on screen.
bool GridMotion::recordsNothing() const
{
    return !m_coordinator.applying() && !m_pendingReflow && m_coordinator.permitsMotion();
}

void GridMotion::animatePaneReveal(const GridVisibleItem &item, bool retarget)
{
    if (!recordsNothing() || !item.tile)
        return;
    // The first caller after the window closes discards the origins, so no timer is needed for
    // them.
    if (!(m_engine.now() < m_paneReflowStart + paneDuration)) {
        m_paneReflowOrigins.clear();
        return;
    }
    // Without `retarget` a moving tile keeps its course; `finishReflow` passes true to redirect it
    // to the new layout.
    if (!retarget && item.tile->isMoving())
        return;
    const auto origin = m_paneReflowOrigins.constFind(item.frameID);
    if (origin == m_paneReflowOrigins.constEnd() || !item.requestRevision || origin->revision != *item.requestRevision)
        return;
    // The shared start lies in the past for a late cell: revealed 0.10 s into the window, it joins
    // with 0.04 s left and lands with the others.
    item.tile->animateReflow(origin->rect.translated(0, viewportTop() - m_paneReflowOffset), std::nullopt, false,
                             paneDuration, m_paneReflowStart);
}

// The header counterpart of `animatePaneReveal`. Headers carry no image, so there is no revision
// to compare.
void GridMotion::animatePaneHeader(GridHeaderMotion &header, const QString &id)
{
    if (!recordsNothing() || !(m_engine.now() < m_paneReflowStart + paneDuration) || !m_coordinator.host())
        return;
    const auto origin = m_paneHeaderOrigins.constFind(id);
    if (origin == m_paneHeaderOrigins.constEnd())
        return;
    header.animateReflow(origin->translated(0, viewportTop() - m_paneReflowOffset), m_paneReflowStart);
}

// Each early return leaves the entry in place, so a later call can still start the entrance, for
// example once the image has arrived. Only an animation that really started removes it.
void GridMotion::animateInsertion(const GridVisibleItem &item)
{
    if (m_coordinator.applying() || m_pendingReflow || !item.tile)
        return;
    const auto entry = m_pendingInsertions.constFind(item.frameID);
    if (entry == m_pendingInsertions.constEnd())
        return;
    std::optional<QString> current;
    if (const GridSession *session = m_coordinator.session())
        if (const model::FrameItem *frame = session->snapshot().byID(item.frameID))
            current = frame->imageRevision;
    if (!sameRevision(current, item.requestRevision))
        return;
    if (item.tile->image.isNull())
        return;
    if (entry->deadline && !(m_coordinator.uptime() < *entry->deadline))
        return;
    GridViewHost *host = m_coordinator.host();
    if (!m_coordinator.permitsMotion() || m_coordinator.pinch() || !host)
        return;
    const std::optional<QRectF> rect = m_coordinator.layout().fullRect(item.frameID);
    if (!rect || !rect->intersects(host->unobscuredViewport()))
        return;
    // A start of 5.00 is used at 5.10, so the entrance joins the glide, but at 5.20 the window is
    // over and the entrance gets no preset start.
    std::optional<double> beginTime;
    if (entry->start && *entry->start + paneDuration > m_engine.now())
        beginTime = entry->start;
    if (item.tile->animateAppearance(false, entry->scale, beginTime))
        m_pendingInsertions.remove(item.frameID);
}

// Removal snapshots.

void GridMotion::prepareRemovals(const QSet<QString> &ids)
{
    // Earlier snapshots go first, so the limits below apply to one batch. This must run while the
    // deleted frames still have cells, since the snapshots come from those tiles.
    clearRemovals();
    GridViewHost *host = m_coordinator.host();
    if (!host)
        return;
    qsizetype taken = 0;
    for (const GridVisibleItem &item : host->movingItems()) {
        if (!item.tile || !ids.contains(item.frameID) || item.tile->image.isNull())
            continue;
        // The count limit ends the loop, while the byte limit skips one tile and lets a smaller
        // one follow. With 60,000,000 bytes taken, 7,108,864 remain: an 8,000,000-byte image is
        // passed over and a 4,000,000-byte one fits. `taken` never exceeds the limit, so the
        // subtraction cannot go negative.
        if (m_removalLayers.size() >= std::size_t(removalLimit))
            break;
        const qsizetype cost = bitmapBytes(item.tile->image);
        if (cost > removalByteLimit - taken)
            continue;
        if (std::shared_ptr<motion::Layer> layer = item.tile->removalLayer()) {
            layer->model.zPosition = removalDepth;
            m_removalLayers.push_back(std::move(layer));
            taken += cost;
        }
    }
    m_removalPending = !m_removalLayers.empty();
}

void GridMotion::animateRemovals(double offset, double start)
{
    if (!m_removalPending)
        return;
    // Clearing the flag makes this run once per batch; a second call cannot restart the fade.
    m_removalPending = false;
    for (const std::shared_ptr<motion::Layer> &layer : m_removalLayers) {
        layer->model.frame.translate(0, offset);
        auto group = std::make_unique<AnimationGroup>(paneDuration, TimingCurve::named(TimingCurve::Name::easeInEaseOut));
        group->add(std::make_unique<BasicAnimation>(Property::opacity, 1, 0, paneDuration));
        group->add(std::make_unique<BasicAnimation>(Property::scale, 1, removalEndScale, paneDuration));
        group->beginTime = start;
        // The model holds the final value while the animation plays over it. Without this the
        // layer would reappear between the end of the fade and its release.
        layer->model.opacity = 0;
        m_engine.addAnimation(layer, removalKey, std::move(group));
    }
    // Stops the previous timer, which would otherwise clear this batch too early.
    if (m_removalRelease)
        m_removalRelease->request_stop();
    m_removalRelease = std::make_shared<std::stop_source>();
    releaseRemovalsLater(m_removalRelease);
}

// The wait is 20 ms longer than the animation, so the fade can finish first. `stop` is passed by
// value to keep the source alive while the coroutine is suspended, and `self` covers destruction
// in that time.
QCoro::Task<void> GridMotion::releaseRemovalsLater(std::shared_ptr<std::stop_source> stop)
{
    QPointer<GridMotion> self(this);
    QCoro::Task<bool> sleeping = m_clock.sleep(160ms, stop->get_token());
    const bool elapsed = co_await std::move(sleeping);
    if (!elapsed || stop->stop_requested() || !self)
        co_return;
    self->clearRemovals();
}

void GridMotion::clearRemovals()
{
    if (m_removalRelease)
        m_removalRelease->request_stop();
    m_removalRelease.reset();
    // The layers are shared and may outlive this list, so their animations are removed before the
    // references go.
    for (const std::shared_ptr<motion::Layer> &layer : m_removalLayers)
        layer->removeAllAnimations();
    m_removalLayers.clear();
    m_removalPending = false;
}

// Stopping.

void GridMotion::clearDataMotion()
{
    // Ends entrances and removals but leaves reflows running. `stopReflow` is the other half, and
    // a caller that wants everything still needs both.
    clearRemovals();
    m_coordinator.retention().clearTransition();
    m_pendingInsertions.clear();
}

void GridMotion::stopReflow(bool preservingAppearance)
{
    // The stored state is cleared before the host check, so it goes even without a host. With the
    // origins gone, a cell appearing later cannot resume the stopped glide.
    m_pendingReflow.reset();
    m_paneHeaderOrigins.clear();
    m_paneReflowOrigins.clear();
    GridViewHost *host = m_coordinator.host();
    if (!host)
        return;
    for (const GridVisibleHeader &visible : host->movingHeaders())
        if (visible.header)
            visible.header->stop();
    for (const GridVisibleItem &item : host->movingItems())
        if (item.tile)
            item.tile->stopReflow(preservingAppearance);
}

} // namespace grid
