/*
 * Runs requested work through one coroutine worker at a time. request() adds to the pending set
 * and starts a worker if there is none; the worker waits out the delay, takes the whole set,
 * performs it, and repeats until the set is empty. Each worker carries the generation it started
 * with, and reset() replaces the generation, so an abandoned worker stops at its next check
 * without touching newer state. Callers waiting for idleness are released by the signal that
 * finish() emits.
 */
#include "app/sync/FavoriteSyncRequestScheduler.h"

#include "platform/Clock.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QPointer>

#include <chrono>

namespace favoritesync {

FavoriteSyncRequestScheduler::Delay FavoriteSyncRequestScheduler::defaultDelay(platform::Clock &clock)
{
    QPointer<platform::Clock> guardedClock(&clock);
    return [guardedClock](std::stop_token stop) -> QCoro::Task<void> {
        if (guardedClock)
            co_await guardedClock->sleep(std::chrono::milliseconds(300), stop);
    };
}

FavoriteSyncRequestScheduler::FavoriteSyncRequestScheduler(Delay delay, RunningChanged runningChanged, Perform perform,
                                                           QObject *parent)
    : QObject(parent)
    , m_delay(std::move(delay))
    , m_runningChanged(std::move(runningChanged))
    , m_perform(std::move(perform))
{
}

FavoriteSyncRequestScheduler::~FavoriteSyncRequestScheduler()
{
    if (m_delayTask)
        m_delayTask->request_stop();
    if (m_worker)
        m_worker->cancelled = true;
}

void FavoriteSyncRequestScheduler::request(Work work, bool immediate)
{
    // A send (1) followed by a fetch (2) before the run gives 3, and both go out in one perform.
    m_pending = m_pending | work;
    if (immediate) {
        m_needsDelay = false;
        if (m_delayTask)
            m_delayTask->request_stop();
    }
    if (m_worker)
        return;
    const QUuid token = m_generation;
    m_worker = std::make_shared<Worker>();
    m_runningChanged(true);
    auto task = runWorker(QPointer(this), token, m_worker);
    Q_UNUSED(task);
}

QCoro::Task<void> FavoriteSyncRequestScheduler::runWorker(QPointer<FavoriteSyncRequestScheduler> scheduler,
                                                          QUuid token, std::shared_ptr<Worker> worker)
{
    // Start on the next turn of the event loop, as a new task would.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (scheduler && !worker->cancelled) {
        if (token != scheduler->m_generation || scheduler->m_pending.isEmpty()) {
            if (token == scheduler->m_generation) {
                // The worker is cleared before finish(), so a callback or waiter that calls
                // request() again starts a new one.
                scheduler->m_worker.reset();
                scheduler->finish();
            }
            co_return;
        }
        if (scheduler->m_needsDelay) {
            const bool goOn = co_await scheduler->waitForDelay(token, worker);
            if (!goOn || !scheduler)
                co_return;
        }
        if (token != scheduler->m_generation || worker->cancelled)
            co_return;
        const Work work = scheduler->m_pending;
        // Emptied before the run: requests that arrive during it collect for the next pass of the
        // loop.
        scheduler->m_pending = {};
        scheduler->m_needsDelay = true;
        // The copy keeps the callable alive if the scheduler is destroyed while it runs.
        const Perform perform = scheduler->m_perform;
        co_await perform(work);
    }
}

QCoro::Task<bool> FavoriteSyncRequestScheduler::waitForDelay(QUuid token, std::shared_ptr<Worker> worker)
{
    QPointer<FavoriteSyncRequestScheduler> self(this);
    auto stop = std::make_shared<std::stop_source>();
    m_delayTask = stop;
    const Delay delay = m_delay;
    try {
        co_await delay(stop->get_token());
    } catch (...) {
        // A delay that ends in an error only ends the wait.
    }
    if (!self || token != self->m_generation || worker->cancelled)
        co_return false;
    if (self->m_delayTask == stop)
        self->m_delayTask.reset();
    co_return true;
}

QCoro::Task<void> FavoriteSyncRequestScheduler::waitUntilIdle()
{
    if (!m_worker)
        co_return;
    co_await qCoro(this, &FavoriteSyncRequestScheduler::finished);
}

void FavoriteSyncRequestScheduler::reset()
{
    // The old worker finds itself cancelled or its token outdated and returns without calling
    // finish(), so the call below is the one that reports for it.
    m_generation = QUuid::createUuid();
    m_pending = {};
    m_needsDelay = true;
    if (m_delayTask) {
        m_delayTask->request_stop();
        m_delayTask.reset();
    }
    if (m_worker) {
        m_worker->cancelled = true;
        m_worker.reset();
    }
    finish();
}

void FavoriteSyncRequestScheduler::finish()
{
    m_runningChanged(false);
    Q_EMIT finished();
}

} // namespace favoritesync
