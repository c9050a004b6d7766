#include "app/window/FileManagerReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace window {

namespace {

bool openWithDesktop(const QUrl &folder)
{
    return QDesktopServices::openUrl(folder);
}

} // namespace

FileManagerReveal::FileManagerReveal(QDBusConnection bus, FolderOpener openFolder, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_openFolder(openFolder ? std::move(openFolder) : FolderOpener(openWithDesktop))
{
}

QStringList FileManagerReveal::uris(const QList<QUrl> &files)
{
    QStringList result;
    for (const QUrl &file : files)
        if (file.isLocalFile())
            result.append(QString::fromLatin1(file.toEncoded(QUrl::FullyEncoded)));
    return result;
}

void FileManagerReveal::reveal(const QList<QUrl> &files)
{
    const QStringList items = uris(files);
    if (items.isEmpty()) {
        Q_EMIT finished(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << items << QString();
    const QUrl first = QUrl::fromEncoded(items.first().toLatin1());
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, first] {
        watcher->deleteLater();
        const bool shown = !watcher->isError();
        if (!shown)
            m_openFolder(QUrl::fromLocalFile(QFileInfo(first.toLocalFile()).absolutePath()));
        Q_EMIT finished(shown);
    });
}

} // namespace window
