#include "platform/PoolJob.h"

#include <QRunnable>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace {

class PoolJob final : public QRunnable
{
public:
    explicit PoolJob(std::function<void()> job) : m_job(std::move(job)) { setAutoDelete(true); }

    void run() override
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
        m_job();
    }

private:
    std::function<void()> m_job;
};

} // namespace

void startOnPool(QThreadPool &pool, std::function<void()> job)
{
    auto *runnable = new PoolJob(std::move(job));
#if defined(__SANITIZE_THREAD__)
    __tsan_release(runnable);
#endif
    pool.start(runnable);
}

} // namespace platform
