#pragma once

#include "platform/BlockingWait.h"

namespace testsupport {

// Runs a task to completion in a nested event loop and returns its result or
// rethrows its exception. (QCoro::waitFor never returns when the task throws.)
template <typename T>
T waitFor(QCoro::Task<T> task)
{
    return platform::blockingWait(std::move(task));
}

} // namespace testsupport
