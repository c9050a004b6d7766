#pragma once

#include "app/viewer/DesktopApplications.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace viewer::FrameOpenWith {

// One application offered for a set of frame files.
struct Application
{
    // The desktop-file id: the identity.
    QString id;
    // Its desktop file, the tie-breaker of equal names.
    QString path;
    QString name;
    QString icon;
    // The desktop's default for every one of the files.
    bool isDefault = false;

    friend bool operator==(const Application &, const Application &) = default;
};

// Starts one launch; the sentence of the failure, or nothing when it started.
using Launcher = std::function<std::optional<QString>(const DesktopLaunch &)>;
// The launcher that starts the program detached (QProcess::startDetached).
std::optional<QString> startDetached(const DesktopLaunch &launch);

// The existing regular files of the URLs, with their symbolic links resolved,
// each once, in order of first occurrence; nothing when the list is empty or
// any entry is not a local file that exists.
std::optional<QStringList> availableFiles(const QList<QUrl> &urls);

// The applications that open every one of the files, in the order shown: the
// common default first, then by name, then by desktop-file path. Empty on
// any problem. Main thread.
QList<Application> applications(const QList<QUrl> &urls, DesktopApplications &database);

// Opens the files in the application, or hands onError one sentence (at once
// when the files or the application are gone; from the event loop when the
// launch fails). Main thread.
void open(const QList<QUrl> &urls, const Application &application, DesktopApplications &database,
          const std::function<void(const QString &)> &onError, const Launcher &launcher = startDetached);

} // namespace viewer::FrameOpenWith
