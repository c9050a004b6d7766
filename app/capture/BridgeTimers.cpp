/*
 * Reads the system clocks and runs delayed jobs, either in real time on a worker thread or on a
 * clock that moves only when told to. Both kinds of timer keep their jobs in a multimap sorted by
 * deadline, under a mutex, and number them from a counter. A job leaves the map before it runs and
 * runs with the mutex released, so it may itself call schedule() or cancel().
 */
#include "app/capture/BridgeTimers.h"

#include <ctime>

namespace capture {
namespace {

std::uint64_t nanoseconds(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000ULL + std::uint64_t(now.tv_nsec);
}

// Searches entry by entry, because the map is sorted by deadline and not by id; an id that is no
// longer there changes nothing.
template<typename Map>
void erase(Map &due, BridgeTimers::Id id)
{
    for (auto it = due.begin(); it != due.end(); ++it) {
        if (it->second.first == id) {
            due.erase(it);
            return;
        }
    }
}

} // namespace

SystemBridgeTimers::SystemBridgeTimers()
    : m_thread([this] { loop(); })
{
}

SystemBridgeTimers::~SystemBridgeTimers()
{
    {
        // Set under the mutex, so that loop() cannot miss the flag between testing it and starting
        // to wait. A job already running is finished before join() returns.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_due.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

std::uint64_t SystemBridgeTimers::monotonicNow() const
{
    return nanoseconds(CLOCK_MONOTONIC);
}

std::uint64_t SystemBridgeTimers::bootNow() const
{
    return nanoseconds(CLOCK_BOOTTIME);
}

BridgeTimers::Id SystemBridgeTimers::schedule(std::chrono::milliseconds delay, std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    const Id id = m_next++;
    m_due.emplace(std::chrono::steady_clock::now() + delay, std::pair(id, std::move(job)));
    // The new deadline may come before the one that loop() is waiting for.
    m_wake.notify_all();
    return id;
}

void SystemBridgeTimers::cancel(Id id)
{
    std::lock_guard lock(m_mutex);
    erase(m_due, id);
}

void SystemBridgeTimers::loop()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_due.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_due.begin();
        // A copy: the entry may go while this waits.
        const auto due = first->first;
        if (due > std::chrono::steady_clock::now()) {
            m_wake.wait_until(lock, due);
            continue;
        }
        auto job = std::move(first->second.second);
        m_due.erase(first);
        lock.unlock();
        job();
        lock.lock();
    }
}

std::uint64_t ManualBridgeTimers::monotonicNow() const
{
    std::lock_guard lock(m_mutex);
    return m_monotonic;
}

std::uint64_t ManualBridgeTimers::bootNow() const
{
    std::lock_guard lock(m_mutex);
    return m_boot;
}

BridgeTimers::Id ManualBridgeTimers::schedule(std::chrono::milliseconds delay, std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    const Id id = m_next++;
    m_due.emplace(m_monotonic + std::uint64_t(std::max<std::int64_t>(0, delay.count())) * 1'000'000ULL,
                  std::pair(id, std::move(job)));
    return id;
}

void ManualBridgeTimers::cancel(Id id)
{
    std::lock_guard lock(m_mutex);
    erase(m_due, id);
}

void ManualBridgeTimers::advance(std::chrono::milliseconds duration)
{
    std::uint64_t target = 0;
    {
        std::lock_guard lock(m_mutex);
        target = m_monotonic + std::uint64_t(duration.count()) * 1'000'000ULL;
    }
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            const auto first = m_due.begin();
            if (first == m_due.end() || first->first > target) {
                // Both clocks gain the same amount, so a lead that sleepMachine() gave the boot
                // clock remains.
                m_boot += target - m_monotonic;
                m_monotonic = target;
                return;
            }
            // Time stands at each deadline while its job runs.
            m_boot += first->first - m_monotonic;
            // A job may schedule another inside the same advance: in advance(100 ms), a job at 30
            // ms that asks for 50 ms more sees it run at 80 ms.
            m_monotonic = first->first;
            job = std::move(first->second.second);
            m_due.erase(first);
        }
        job();
    }
}

void ManualBridgeTimers::sleepMachine(std::chrono::milliseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_boot += std::uint64_t(duration.count()) * 1'000'000ULL;
}

std::size_t ManualBridgeTimers::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_due.size();
}

} // namespace capture
