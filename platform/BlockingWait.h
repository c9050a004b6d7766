#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

// Runs a task to its end in a nested event loop and returns its result or
// rethrows its exception (QCoro::waitFor alone never returns when the task
// throws). For command-line tools and benchmarks, never for the main thread
// of the application.
template<typename T>
T blockingWait(QCoro::Task<T> task)
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    // A struct, not a bare exception_ptr: a task's promise treats a returned
    // exception_ptr as a thrown exception.
    struct Outcome
    {
        std::optional<Value> value;
        std::exception_ptr error;
    };
    auto capture = [](QCoro::Task<T> inner) -> QCoro::Task<Outcome> {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                outcome.value.emplace();
            } else {
                outcome.value.emplace(co_await std::move(inner));
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        co_return outcome;
    };
    Outcome outcome = QCoro::waitFor(capture(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

} // namespace platform
