#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace platform {

struct Notification
{
    QString name;
    QVariantMap userInfo;
};

// The process-wide broadcast of named notifications. Posting is allowed from
// any thread; each observer runs on the thread of its context object.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    static NotificationCenter &defaultCenter();

    void post(const QString &name, const QVariantMap &userInfo = {});

    // Calls the observer for every notification with the name, until the
    // context object is destroyed or the connection is disconnected.
    QMetaObject::Connection observe(const QString &name, const QObject *context,
                                    std::function<void(const Notification &)> observer);

Q_SIGNALS:
    void posted(const platform::Notification &notification);
};

} // namespace platform

Q_DECLARE_METATYPE(platform::Notification)
