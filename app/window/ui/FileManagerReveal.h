#pragma once

#include <QList>
#include <QUrl>

namespace window::ui {

// Shows files or folders in the desktop's file manager: one D-Bus call to
// org.freedesktop.FileManager1.ShowItems with all URIs in the given order;
// without a file manager service, the first item's parent folder is opened.
// Never a command line. Returns false when neither worked.
bool revealInFileManager(const QList<QUrl> &urls);

} // namespace window::ui
