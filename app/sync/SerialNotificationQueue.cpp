/*
 * Queues notifications and runs the handler on them one after another. The observer starts drain
 * only if none is running; a notification that arrives while the handler waits is picked up by
 * that same loop.
 */
#include "app/sync/SerialNotificationQueue.h"

namespace favoritesync {

SerialNotificationQueue::SerialNotificationQueue(const QString &name, Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    platform::NotificationCenter::defaultCenter().observe(name, this, [this](const platform::Notification &n) {
        m_queue.push_back(n);
        if (!m_draining) {
            auto task = drain(QPointer(this));
            Q_UNUSED(task);
        }
    });
}

QCoro::Task<void> SerialNotificationQueue::drain(QPointer<SerialNotificationQueue> queue)
{
    queue->m_draining = true;
    while (queue && !queue->m_queue.empty()) {
        platform::Notification next = std::move(queue->m_queue.front());
        queue->m_queue.pop_front();
        // A copy, because the queue and its m_handler can be destroyed while the handler is
        // suspended.
        const Handler handler = queue->m_handler;
        co_await handler(std::move(next));
    }
    if (queue)
        queue->m_draining = false;
}

} // namespace favoritesync
