/*
 * Broadcasts through one Qt signal: post() emits it, and each connection made by observe()
 * compares the name before calling its observer.
 */
#include "platform/NotificationCenter.h"

namespace platform {

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter *center = [] {
        // A queued delivery to another thread copies the argument through the meta-type system, so
        // the type is registered before the first connection.
        qRegisterMetaType<Notification>();
        // Never deleted, so posts during static destruction still find it.
        return new NotificationCenter;
    }();
    return *center;
}

void NotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    Q_EMIT posted(Notification{name, userInfo});
}

QMetaObject::Connection NotificationCenter::observe(const QString &name, const QObject *context,
                                                    std::function<void(const Notification &)> observer)
{
    return connect(this, &NotificationCenter::posted, context,
                   [name, observer = std::move(observer)](const Notification &notification) {
                       if (notification.name == name)
                           observer(notification);
                   });
}

} // namespace platform
