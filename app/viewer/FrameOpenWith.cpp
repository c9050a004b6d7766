/*
 * Finds the desktop applications that can open a set of frame files and starts the chosen one. The
 * URLs become resolved paths, applications keeps what is offered for every file's MIME type, and
 * open hands the resulting launches to the launcher. open repeats the file and application lookup,
 * because either may have changed since the list was shown. One unavailable file refuses the whole
 * set.
 */
#include "app/viewer/FrameOpenWith.h"

#include <QCollator>
#include <QDir>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace viewer::FrameOpenWith {

namespace {

QString mimeTypeOf(const QString &path)
{
    // Static, so the MIME definitions are loaded once and not again for each file.
    static const QMimeDatabase database;
    return database.mimeTypeForFile(path).name();
}

} // namespace

std::optional<QStringList> availableFiles(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return std::nullopt;
    QStringList files;
    QSet<QString> taken;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            return std::nullopt;
        const QFileInfo info(url.toLocalFile());
        const QString path = info.canonicalFilePath();
        // canonicalFilePath is empty for a missing file and for a link whose target is gone; the
        // second test turns away directories.
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return std::nullopt;
        // A link and its target resolve to the same path, so the file is passed on once.
        if (taken.contains(path))
            continue;
        taken.insert(path);
        files.append(path);
    }
    return files;
}

QList<Application> applications(const QList<QUrl> &urls, DesktopApplications &database)
{
    const auto files = availableFiles(urls);
    if (!files || files->isEmpty())
        return {};
    QStringList types;
    for (const QString &file : *files)
        types.append(mimeTypeOf(file));
    // The ids that open every file.
    QSet<QString> common;
    const QList<DesktopApplication> first = database.applicationsFor(types.first());
    for (const DesktopApplication &application : first)
        common.insert(application.id);
    // Each further type narrows the set: {a, b} met by {b, c} leaves {b}. Once it is empty, no
    // later type can add to it, so the loop stops.
    for (qsizetype i = 1; i < types.size() && !common.isEmpty(); ++i) {
        QSet<QString> offered;
        for (const DesktopApplication &application : database.applicationsFor(types.at(i)))
            offered.insert(application.id);
        common.intersect(offered);
    }
    // The default, when every file has the same one (or none has any).
    std::optional<QString> defaultID;
    bool agreed = true;
    for (qsizetype i = 0; i < types.size(); ++i) {
        const auto application = database.defaultFor(types.at(i));
        const std::optional<QString> id = application ? std::optional(application->id) : std::nullopt;
        // The first type sets the value the others must match. Defaults a and a agree on a; a and
        // none disagree, which leaves no default.
        if (i == 0)
            defaultID = id;
        else if (id != defaultID)
            agreed = false;
    }
    if (!agreed)
        defaultID.reset();

    // The default goes in front, and its second appearance in first is skipped through taken. It
    // must still be in common, so a default that is not offered for every type does not get in.
    QList<DesktopApplication> candidates;
    if (defaultID)
        if (const auto application = database.application(*defaultID))
            candidates.append(*application);
    candidates += first;
    QList<Application> entries;
    QSet<QString> taken;
    for (const DesktopApplication &candidate : std::as_const(candidates)) {
        // This also drops an application whose desktop file no longer exists.
        if (!common.contains(candidate.id) || taken.contains(candidate.id) || !QFileInfo::exists(candidate.path))
            continue;
        taken.insert(candidate.id);
        entries.append({candidate.id, candidate.path, candidate.name, candidate.icon, candidate.id == defaultID});
    }
    // File-manager order: case-insensitive, numbers by value. The C locale
    // has no such collation, so it falls back to English rules.
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode puts "Viewer 2" before "Viewer 10". "Viewer" and "viewer" compare equal, so the
    // desktop-file path decides and the order stays the same between calls.
    std::ranges::stable_sort(entries, [&](const Application &a, const Application &b) {
        if (a.isDefault != b.isDefault)
            return a.isDefault;
        if (const int order = collator.compare(a.name, b.name); order != 0)
            return order < 0;
        return a.path < b.path;
    });
    return entries;
}

std::optional<QString> startDetached(const DesktopLaunch &launch)
{
    // A bare program name is searched for in the executable paths. An absolute path is taken as it
    // is, so a missing one shows up as a failed start and not as "not found".
    const QString program = QDir::isAbsolutePath(launch.program) ? launch.program
                                                                  : QStandardPaths::findExecutable(launch.program);
    if (program.isEmpty())
        return QStringLiteral("The program “") + launch.program + QStringLiteral("” was not found.");
    if (!QProcess::startDetached(program, launch.arguments, launch.workingDirectory))
        return QStringLiteral("The program “") + launch.program + QStringLiteral("” could not be started.");
    return std::nullopt;
}

void open(const QList<QUrl> &urls, const Application &application, DesktopApplications &database,
          const std::function<void(const QString &)> &onError, const Launcher &launcher)
{
    const auto files = availableFiles(urls);
    if (!files) {
        onError(QStringLiteral("One or more frames are no longer available. Reconnect their folder and try again."));
        return;
    }
    const QList<Application> offered = applications(urls, database);
    const auto chosen = std::ranges::find(offered, application.id, &Application::id);
    // The offered list carries only what is shown, so the full entry is fetched again by id. A
    // missing offer, entry or launch list all end in the same error.
    const auto entry = chosen == offered.cend() ? std::nullopt : database.application(application.id);
    const auto launches = entry ? DesktopApplications::launches(*entry, *files) : std::nullopt;
    if (!launches) {
        onError(application.name +
                QStringLiteral(" is no longer available to open these frames. Choose another application."));
        return;
    }
    // The first failure ends the loop; launches already started are left running.
    for (const DesktopLaunch &launch : *launches) {
        if (const auto failure = launcher(launch)) {
            const QString sentence =
                QStringLiteral("Could not open frames in ") + application.name + QStringLiteral(": ") + *failure;
            // Posted to the event loop, so onError runs after open has returned. The lambda copies
            // the callback and the sentence because both references would be gone by then.
            QTimer::singleShot(0, QCoreApplication::instance(), [onError, sentence] { onError(sentence); });
            return;
        }
    }
}

} // namespace viewer::FrameOpenWith
