#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

namespace window {

// Shows files selected in the desktop's file manager: one call of
// org.freedesktop.FileManager1.ShowItems with every file URI, in the order
// given. When no file manager answers, the first file's parent folder is
// opened instead. Never a command line.
class FileManagerReveal : public QObject
{
    Q_OBJECT

public:
    using FolderOpener = std::function<bool(const QUrl &)>;

    // The default opener hands the folder to the desktop's URL handler.
    explicit FileManagerReveal(QDBusConnection bus = QDBusConnection::sessionBus(), FolderOpener openFolder = {},
                               QObject *parent = nullptr);

    // Returns at once; finished() reports whether the file manager took it.
    void reveal(const QList<QUrl> &files);

    // The URIs exactly as they are sent: file URLs, fully encoded.
    static QStringList uris(const QList<QUrl> &files);

Q_SIGNALS:
    void finished(bool shownByFileManager);

private:
    QDBusConnection m_bus;
    FolderOpener m_openFolder;
};

} // namespace window
