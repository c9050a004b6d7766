/*
 * A worker thread takes jobs from a queue under the mutex and runs them with it released, so a job
 * may itself call post(). One condition wakes the worker, the other tells waitForIdle() that the
 * queue has drained.
 */
#include "platform/SerialExecutor.h"

#include <pthread.h>

namespace platform {

SerialExecutor::SerialExecutor(QString name)
    : m_name(std::move(name))
    , m_thread([this] { loop(); })
{
}

SerialExecutor::~SerialExecutor()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialExecutor::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialExecutor::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_running; });
}

bool SerialExecutor::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialExecutor::loop()
{
    // Thread names are limited to 15 bytes.
    ::pthread_setname_np(::pthread_self(), m_name.left(15).toUtf8().constData());
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        // Empty here means stopping; jobs still queued at destruction run first.
        if (m_jobs.empty())
            return;
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        lock.unlock();
        job();
        // Captures are destroyed before the executor counts as idle, and outside the lock, since
        // their destructors may post.
        job = nullptr;
        lock.lock();
        m_running = false;
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}

} // namespace platform
