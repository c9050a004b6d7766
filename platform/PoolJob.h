#pragma once

#include <QThreadPool>

#include <functional>

namespace platform {

// Starts a job on a Qt thread pool. The pool hands the job to its worker
// inside the Qt libraries, which a ThreadSanitizer build cannot see into, so
// the job marks the hand-over itself: everything the starting thread did
// before the call happens before the job runs.
void startOnPool(QThreadPool &pool, std::function<void()> job);

// Waits until every job of the pool has ended; the ends of the jobs started
// through startOnPool, their captures destroyed, happen before the return.
void waitForPool(QThreadPool &pool);

// A pool for long jobs (reading large files, decoding media), apart from
// Qt's global pool: Qt's raster painting splits some work over the global
// pool and waits for it, so long jobs there stall the windows' painting.
QThreadPool &longJobPool();

} // namespace platform
