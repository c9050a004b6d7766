#pragma once

// The bridge's clocks and deadlines. Jobs run on the timers' own thread (or,
// for the manual timers, inside advance()); the bridge only posts from them
// onto its executor, where every timer re-checks that what it guards is still
// current.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace capture {

class BridgeTimers
{
public:
    using Id = std::uint64_t;

    virtual ~BridgeTimers() = default;

    // Nanoseconds of CLOCK_MONOTONIC (stops while the machine sleeps).
    virtual std::uint64_t monotonicNow() const = 0;
    // Nanoseconds of CLOCK_BOOTTIME (runs on while the machine sleeps).
    virtual std::uint64_t bootNow() const = 0;
    // Runs the job once the delay has passed, unless cancelled first.
    virtual Id schedule(std::chrono::milliseconds delay, std::function<void()> job) = 0;
    // A cancelled or finished timer is ignored.
    virtual void cancel(Id id) = 0;
    // How long a blocking wait for outside events may last before the
    // monotonic clock is read again; at most `left`.
    virtual std::chrono::milliseconds waitSlice(std::chrono::milliseconds left) const { return left; }
};

// Real time, with one thread for all deadlines.
class SystemBridgeTimers final : public BridgeTimers
{
public:
    SystemBridgeTimers();
    // Drops every timer that has not fired and joins the thread.
    ~SystemBridgeTimers() override;

    std::uint64_t monotonicNow() const override;
    std::uint64_t bootNow() const override;
    Id schedule(std::chrono::milliseconds delay, std::function<void()> job) override;
    void cancel(Id id) override;

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::pair<Id, std::function<void()>>> m_due;
    Id m_next = 1;
    bool m_stopping = false;
    std::thread m_thread;
};

// Time that moves only when a test says so.
class ManualBridgeTimers final : public BridgeTimers
{
public:
    std::uint64_t monotonicNow() const override;
    std::uint64_t bootNow() const override;
    Id schedule(std::chrono::milliseconds delay, std::function<void()> job) override;
    void cancel(Id id) override;
    // Short real waits, so that socket deadlines follow this clock.
    std::chrono::milliseconds waitSlice(std::chrono::milliseconds left) const override
    {
        return std::min(left, std::chrono::milliseconds(20));
    }

    // Moves both clocks forward and runs, in deadline order, every job due.
    void advance(std::chrono::milliseconds duration);
    // Moves only the boot clock, as a machine that slept does.
    void sleepMachine(std::chrono::milliseconds duration);
    // Timers not yet fired or cancelled.
    std::size_t pending() const;

private:
    mutable std::mutex m_mutex;
    std::uint64_t m_monotonic = 3'600'000'000'000ULL;
    std::uint64_t m_boot = 3'600'000'000'000ULL;
    std::multimap<std::uint64_t, std::pair<Id, std::function<void()>>> m_due;
    Id m_next = 1;
};

} // namespace capture
