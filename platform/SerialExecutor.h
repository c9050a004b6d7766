#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>

namespace platform {

// Runs jobs one at a time, in submission order, on a thread of its own: the
// stand-in for an actor or a serial dispatch queue. Destruction runs the jobs
// already submitted, then joins the thread.
class SerialExecutor
{
public:
    explicit SerialExecutor(QString name);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    const QString &name() const { return m_name; }

    void post(std::function<void()> job);

    // The outcome of a job: its value, or the exception it threw.
    template<typename R>
    struct Outcome
    {
        std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
        std::exception_ptr error;
    };

    // Runs the callable on this executor; the future finishes with its outcome.
    template<typename F>
    auto submit(F function) -> QFuture<Outcome<std::invoke_result_t<F &>>>
    {
        using Result = std::invoke_result_t<F &>;
        auto promise = std::make_shared<QPromise<Outcome<Result>>>();
        QFuture<Outcome<Result>> future = promise->future();
        promise->start();
        post([promise, function = std::move(function)]() mutable {
            Outcome<Result> outcome;
            try {
                if constexpr (std::is_void_v<Result>) {
                    function();
                    outcome.value.emplace();
                } else {
                    outcome.value.emplace(function());
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            promise->addResult(std::move(outcome));
            promise->finish();
        });
        return future;
    }

    // Runs the callable on this executor and resumes the awaiting coroutine on
    // its own thread with the result, or rethrows what the callable threw.
    template<typename F>
    auto run(F function) -> QCoro::Task<std::invoke_result_t<F &>>
    {
        auto outcome = co_await submit(std::move(function));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<std::invoke_result_t<F &>>)
            co_return std::move(*outcome.value);
    }

    // Blocks until every job submitted before the call has run.
    void waitForIdle();
    // Whether the calling thread is this executor's thread.
    bool isCurrent() const;

private:
    void loop();

    QString m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace platform
