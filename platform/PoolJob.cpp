/*
 * Wraps callables as runnables for Qt thread pools. ThreadSanitizer builds pair marks on two
 * addresses: the runnable for the way to the worker, the pool for the way back to waitForPool().
 */
#include "platform/PoolJob.h"

#include <QThread>

#include <QRunnable>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace {

class PoolJob final : public QRunnable
{
public:
    PoolJob(QThreadPool &pool, std::function<void()> job) : m_pool(pool), m_job(std::move(job)) { setAutoDelete(true); }

    void run() override
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
        // Holding the callable in a local lets its captures be destroyed before the release below;
        // left in the member, they would last until the runnable is deleted.
        auto job = std::move(m_job);
        job();
        job = nullptr;
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&m_pool);
#endif
    }

private:
    QThreadPool &m_pool;
    std::function<void()> m_job;
};

} // namespace

void startOnPool(QThreadPool &pool, std::function<void()> job)
{
    auto *runnable = new PoolJob(pool, std::move(job));
#if defined(__SANITIZE_THREAD__)
    // Must come before start(), after which the worker may already have deleted the runnable.
    __tsan_release(runnable);
#endif
    pool.start(runnable);
}

QThreadPool &longJobPool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setObjectName(QStringLiteral("LongJobs"));
        made->setMaxThreadCount(QThread::idealThreadCount());
        return made;
    }();
    return *pool;
}

void waitForPool(QThreadPool &pool)
{
    pool.waitForDone();
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&pool);
#endif
}

} // namespace platform
