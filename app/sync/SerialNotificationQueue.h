#pragma once

#include "platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>

namespace favoritesync {

// Observes one notification and hands each to an asynchronous handler, one
// at a time: the next is taken only when the handler has returned. Ends with
// its owner; notifications still queued then are dropped.
class SerialNotificationQueue final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<QCoro::Task<void>(platform::Notification)>;

    SerialNotificationQueue(const QString &name, Handler handler, QObject *parent);

private:
    static QCoro::Task<void> drain(QPointer<SerialNotificationQueue> queue);

    Handler m_handler;
    std::deque<platform::Notification> m_queue;
    bool m_draining = false;
};

} // namespace favoritesync
