#pragma once

// Time-limited browser queries. The browser answers its queries (active
// window, tab, page, page properties, visible-area screenshot) through a
// completion callback that may run on any thread, late, twice or never.
// SafariAPI::value() turns one such query into an awaitable that ends exactly
// once: with the first answer, with `timedOut` when none came in time, or with
// SafariCancelled when the caller's stop token fired. A SafariCallbackGate
// decides which comes first; it is touched on the main thread only, so it
// needs no lock: the callback and the stop request only post to it.

#include "bridge/CaptureError.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

namespace safariextension {

// The waiting caller's stop token fired before an answer came.
class SafariCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "The browser query was cancelled."; }
};

// What the completion callback delivered; the browser's answer may itself be
// absent (no window, no page, no image), which is a result, not a failure.
template<typename T>
struct SafariCallbackValue
{
    std::optional<T> value;
};

template<typename T>
class SafariCallbackGate
{
public:
    using Outcome = std::variant<SafariCallbackValue<T>, std::exception_ptr>;

    bool waiting() const { return bool(m_continuation); }

    // The first call while waiting resumes the caller with the outcome and
    // stops the timer; any other call does nothing. Main thread only.
    void finish(Outcome outcome)
    {
        if (!m_continuation)
            return;
        const std::coroutine_handle<> continuation = std::exchange(m_continuation, {});
        if (m_timer) {
            m_timer->request_stop();
            m_timer.reset();
        }
        m_outcome.emplace(std::move(outcome));
        continuation.resume();
    }

    // Created → waiting: used by SafariAPI::value() only.
    void beginWaiting(std::coroutine_handle<> continuation, std::stop_source timer)
    {
        m_continuation = continuation;
        m_timer = std::move(timer);
    }

    // Back to created when the query could not be issued.
    void abandon(std::exception_ptr error)
    {
        m_continuation = {};
        if (m_timer) {
            m_timer->request_stop();
            m_timer.reset();
        }
        // Constructed in place: GCC 12 at -O1 warns falsely about a moved temporary.
        m_outcome.emplace(std::move(error));
    }

    std::optional<T> takeResult()
    {
        Outcome outcome = std::move(*m_outcome);
        m_outcome.reset();
        if (auto *error = std::get_if<std::exception_ptr>(&outcome))
            std::rethrow_exception(*error);
        return std::move(std::get<SafariCallbackValue<T>>(outcome).value);
    }

private:
    std::coroutine_handle<> m_continuation;
    std::optional<std::stop_source> m_timer; // stops the running timeout task
    std::optional<Outcome> m_outcome;
};

namespace SafariAPI {

// Issues one browser query: receives the completion callback and passes it to
// the browser as the query's completion handler.
template<typename T>
using Starter = std::function<void(std::function<void(std::optional<T>)>)>;

namespace detail {

template<typename T>
QCoro::Task<void> timeoutTask(std::shared_ptr<SafariCallbackGate<T>> gate, platform::Clock &clock,
                              platform::Clock::BootTime deadline, std::stop_token stop)
{
    // Boot time: a suspend of the computer counts against the timeout.
    const bool elapsed = co_await clock.sleepUntil(deadline, stop);
    // Posted like every finisher, also when the deadline had already passed
    // and the caller is still suspending.
    if (elapsed)
        platform::runOnMainThread([gate] {
            gate->finish(std::make_exception_ptr(bridge::CaptureError(bridge::ChromeCaptureError::timedOut)));
        });
}

template<typename T>
struct GateAwaiter
{
    std::shared_ptr<SafariCallbackGate<T>> gate;
    platform::Clock &clock;
    std::chrono::milliseconds timeout;
    const Starter<T> &start;

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> continuation)
    {
        std::stop_source timer;
        gate->beginWaiting(continuation, timer);
        // Dropped at once: the task runs on and frees itself when it ends.
        timeoutTask<T>(gate, clock, clock.bootNow() + timeout, timer.get_token());
        try {
            start([gate = gate](std::optional<T> value) {
                platform::runOnMainThread([gate, value = std::move(value)]() mutable {
                    gate->finish(SafariCallbackValue<T>{std::move(value)});
                });
            });
        } catch (...) {
            gate->abandon(std::current_exception());
            return false;
        }
        return true;
    }

    std::optional<T> await_resume() { return gate->takeResult(); }
};

} // namespace detail

// The first answer of the query that `start` issues, within `timeout` of boot
// time on `clock`. Throws bridge::CaptureError timedOut or SafariCancelled
// (a token already stopped issues no query). Main thread only.
template<typename T>
QCoro::Task<std::optional<T>> value(std::chrono::milliseconds timeout, Starter<T> start, std::stop_token token = {},
                                    platform::Clock &clock = platform::Clock::system())
{
    platform::assertMainThread("SafariAPI::value");
    if (token.stop_requested())
        throw SafariCancelled();
    auto gate = std::make_shared<SafariCallbackGate<T>>();
    std::optional<std::stop_callback<std::function<void()>>> onCancel;
    if (token.stop_possible())
        onCancel.emplace(token, std::function<void()>([gate] {
            platform::runOnMainThread([gate] { gate->finish(std::make_exception_ptr(SafariCancelled())); });
        }));
    detail::GateAwaiter<T> awaiter{gate, clock, timeout, start};
    std::optional<T> result = co_await awaiter;
    onCancel.reset();
    co_return result;
}

} // namespace SafariAPI
} // namespace safariextension
