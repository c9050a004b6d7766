/*
 * Holds three sets of images keyed by frame id, which retainedImage() searches in turn.
 * beginResize() pins a copy of the resident and visible images, and a restartable timer drops that
 * copy later; finishResize() trims the resident set to the frames it is given. The transition set
 * has limits and a timer of its own. Both timers are coroutines that sleep on the clock and are
 * cancelled through a stop source, which is replaced at each restart.
 */
#include "app/grid/GridImageRetention.h"

#include "platform/Clock.h"

#include <QPointer>

#include <algorithm>
#include <chrono>

namespace grid {

using namespace std::chrono_literals;

namespace {

void merge(KeptImages &into, const KeptImages &added)
{
    // For a frame present in both sets the added image replaces the older one.
    for (auto it = added.begin(); it != added.end(); ++it)
        into.insert(it.key(), it.value());
}

qsizetype bytes(const QImage &image)
{
    // Counts whole rows with their padding: 400 bytes per line and 50 rows make 20,000 bytes.
    return qsizetype(image.bytesPerLine()) * image.height();
}

} // namespace

GridImageRetention::GridImageRetention(platform::Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

GridImageRetention::~GridImageRetention()
{
    if (m_release)
        m_release->request_stop();
    if (m_transitionRelease)
        m_transitionRelease->request_stop();
}

void GridImageRetention::beginResize(const KeptImages &visible, bool rebase)
{
    // Further calls during the same resize keep the first pinned set and only push the release
    // back, unless a rebase is asked for.
    if (!m_pinning || rebase) {
        m_outgoing = m_resident;
        merge(m_outgoing, visible);
        m_pinning = true;
    }
    scheduleRelease();
}

void GridImageRetention::scheduleRelease()
{
    if (!m_pinning)
        return;
    // The new number also retires a coroutine whose sleep has already elapsed but which has not
    // resumed yet; a stop request alone would come too late for it.
    const int generation = ++m_generation;
    if (m_release)
        m_release->request_stop();
    m_release = std::make_shared<std::stop_source>();
    releaseLater(m_release, generation);
}

QCoro::Task<void> GridImageRetention::releaseLater(std::shared_ptr<std::stop_source> stop, int generation)
{
    // The object may be destroyed during the sleep, so members are reached only through this
    // pointer after the wait.
    QPointer<GridImageRetention> self(this);
    QCoro::Task<bool> sleeping = m_clock.sleep(120ms, stop->get_token());
    const bool elapsed = co_await std::move(sleeping);
    if (!elapsed || !self || self->m_generation != generation)
        co_return;
    // Reset before the check, so that after notSettled no release counts as pending and the next
    // finishResize() can schedule one.
    self->m_release.reset();
    const ReleaseCheck check = self->m_releaseCheck ? self->m_releaseCheck() : ReleaseCheck::release;
    if (check == ReleaseCheck::stillResizing) {
        self->scheduleRelease();
        co_return;
    }
    if (check == ReleaseCheck::notSettled)
        co_return;
    // Pinning ends before the settle callback, so a finishResize() made from it does not start the
    // timer again. The pinned images are cleared after it, so that pass can still move them into
    // the resident set.
    self->m_pinning = false;
    if (self->m_settle)
        self->m_settle();
    self->m_outgoing.clear();
}

void GridImageRetention::finishResize(const QSet<QString> &resident, const KeptImages &visible,
                                      const model::LibrarySnapshot *snapshot)
{
    m_residentIDs = resident;
    // Pinned images only fill gaps in the resident set; the visible images merged next override
    // both.
    for (auto it = m_outgoing.begin(); it != m_outgoing.end(); ++it)
        if (resident.contains(it.key()) && !m_resident.contains(it.key()))
            m_resident.insert(it.key(), it.value());
    merge(m_resident, visible);
    for (auto it = m_resident.begin(); it != m_resident.end();) {
        // Without a snapshot no frame is found, so every resident image is dropped.
        const model::FrameItem *frame = snapshot ? snapshot->byID(it.key()) : nullptr;
        if (!resident.contains(it.key()) || !frame || frame->imageRevision != it->revision)
            it = m_resident.erase(it);
        else
            ++it;
    }
    if (m_pinning && !m_release)
        scheduleRelease();
}

void GridImageRetention::clear()
{
    ++m_generation;
    if (m_release)
        m_release->request_stop();
    m_release.reset();
    m_resident.clear();
    m_residentIDs.clear();
    m_outgoing.clear();
    m_pinning = false;
}

void GridImageRetention::retainAssigned(const QString &frameID, const KeptImage &image)
{
    if (image.image.isNull())
        return;
    // Only frames named by the last finishResize() enter the resident set. The pinned set gains no
    // frames here; it just takes a newer picture of the same revision.
    if (m_residentIDs.contains(frameID))
        m_resident.insert(frameID, image);
    const auto outgoing = m_outgoing.find(frameID);
    if (outgoing != m_outgoing.end() && outgoing->revision == image.revision)
        *outgoing = image;
}

void GridImageRetention::mergeResident(const KeptImages &visible)
{
    merge(m_resident, visible);
}

std::optional<QImage> GridImageRetention::retainedImage(const model::FrameItem &frame) const
{
    for (const KeptImages *set : {&m_resident, &m_outgoing, &m_transition}) {
        const auto found = set->find(frame.id);
        // An entry of another revision does not end the search, since a later set may hold the
        // right one.
        if (found != set->end() && found->revision == frame.imageRevision)
            return found->image;
    }
    return std::nullopt;
}

void GridImageRetention::retainTransition(const KeptImages &visible)
{
    KeptImages candidates = m_transition;
    merge(candidates, visible);
    m_transition.clear();
    QStringList ids = candidates.keys();
    // Visible images come first, so the limits cut the ones left from an earlier transition; the
    // id makes the order repeatable.
    std::sort(ids.begin(), ids.end(), [&](const QString &a, const QString &b) {
        const bool aVisible = visible.contains(a);
        const bool bVisible = visible.contains(b);
        if (aVisible != bVisible)
            return aVisible;
        return a < b;
    });
    qsizetype total = 0;
    for (const QString &id : std::as_const(ids)) {
        const KeptImage &candidate = candidates[id];
        const qsizetype size = bytes(candidate.image);
        // An image that does not fit is skipped without ending the loop: at 60,000,000 bytes, one
        // of 10,000,000 is passed over and a following one of 5,000,000 is still kept.
        if (m_transition.size() < transitionLimit && total + size <= transitionByteLimit) {
            m_transition.insert(id, candidate);
            total += size;
        }
    }
    if (m_transitionRelease)
        m_transitionRelease->request_stop();
    m_transitionRelease = std::make_shared<std::stop_source>();
    releaseTransitionLater(m_transitionRelease);
}

QCoro::Task<void> GridImageRetention::releaseTransitionLater(std::shared_ptr<std::stop_source> stop)
{
    QPointer<GridImageRetention> self(this);
    QCoro::Task<bool> sleeping = m_clock.sleep(850ms, stop->get_token());
    const bool elapsed = co_await std::move(sleeping);
    // The token is checked again because a restart can come after the sleep has elapsed; it does
    // the work of the generation number in releaseLater().
    if (!elapsed || stop->stop_requested() || !self)
        co_return;
    self->m_transition.clear();
    self->m_transitionRelease.reset();
}

void GridImageRetention::clearTransition()
{
    if (m_transitionRelease)
        m_transitionRelease->request_stop();
    m_transitionRelease.reset();
    m_transition.clear();
}

} // namespace grid
