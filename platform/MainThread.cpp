#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace platform {

bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMainThread(std::function<void()> function)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Once the application is gone no event loop will run it: late work
    // from other threads at exit is dropped.
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(function), Qt::QueuedConnection);
}

void assertMainThread(const char *where)
{
    if (!isMainThread())
        qFatal("%s must run on the main thread", where);
}

} // namespace platform
