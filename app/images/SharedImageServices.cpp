/*
 * Ends the shared image services, the pipeline before the favicon store, when the application
 * quits.
 */
#include "app/images/SharedImageServices.h"

#include "app/images/FaviconStore.h"
#include "app/images/ImagePipeline.h"

#include <QCoreApplication>
#include <QPointer>

#include <mutex>

namespace images {

void shutDownSharedServices()
{
    ImagePipeline::shutDownShared();
    FaviconStore::shutDownShared();
}

void shutDownSharedServicesAtQuit()
{
    static std::mutex mutex;
    // Clears itself when the application is destroyed, so a later one at the same address is still
    // connected.
    static QPointer<QCoreApplication> connected;
    std::lock_guard lock(mutex);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || connected == app)
        return;
    connected = app;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, &shutDownSharedServices, Qt::DirectConnection);
}

} // namespace images
