/*
 * Filters the given URLs down to local files, then tries the D-Bus file manager and falls back to
 * opening a folder through QDesktopServices.
 */
#include "app/window/ui/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace window::ui {

bool revealInFileManager(const QList<QUrl> &urls)
{
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            files.append(url);
    }
    if (files.isEmpty())
        return false;
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QStringList uris;
        for (const QUrl &url : files)
            uris.append(QString::fromUtf8(url.toEncoded()));
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        call << uris << QString();
        // The send does not wait for a reply, so true means the message was queued, not that a
        // window opened. A failed send goes on to the fallback.
        if (bus.send(call))
            return true;
    }
    const QString parent = QFileInfo(files.first().toLocalFile()).absolutePath();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(parent));
}

} // namespace window::ui
