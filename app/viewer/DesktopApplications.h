#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace viewer {

// One application of the desktop-entry database.
struct DesktopApplication
{
    // The desktop-file id ("org.example.Viewer.desktop"): the identity.
    QString id;
    // The desktop file that defines it.
    QString path;
    QString name;
    QString icon;
    QString exec;
    QString workingDirectory;
    QStringList mimeTypes;

    friend bool operator==(const DesktopApplication &, const DesktopApplication &) = default;
};

// A program and its arguments, started directly, never through a shell.
struct DesktopLaunch
{
    QString program;
    QStringList arguments;
    QString workingDirectory;

    friend bool operator==(const DesktopLaunch &, const DesktopLaunch &) = default;
};

// The installed applications as the desktop's .desktop files and mimeapps.list
// files describe them: applications/ under the data folders, defaults and
// associations in the usual order of precedence. The applications of a MIME
// type are looked up once and kept until one of the folders changes.
// Main thread.
class DesktopApplications : public QObject
{
    Q_OBJECT

public:
    // The folders come from the XDG variables at construction.
    explicit DesktopApplications(QObject *parent = nullptr);

    // The applications that open the type, most preferred first.
    QList<DesktopApplication> applicationsFor(const QString &mimeType);
    // The desktop's default for the type, when it has one.
    std::optional<DesktopApplication> defaultFor(const QString &mimeType);
    std::optional<DesktopApplication> application(const QString &id);
    // Drops every cached answer.
    void reload();

    // The data folders (applications/ is below each) and the mimeapps.list
    // files, highest precedence first.
    const QStringList &dataFolders() const { return m_dataFolders; }
    const QStringList &associationFiles() const { return m_associationFiles; }

    // Reads one desktop file: nothing when it is no usable application.
    static std::optional<DesktopApplication> readEntry(const QString &path, const QString &id);
    // Expands the Exec line of an application for these files into the
    // launches that open them: one for a list code (%F, %U), one a file for a
    // single-file code (%f, %u). Nothing when the line cannot be parsed.
    static std::optional<QList<DesktopLaunch>> launches(const DesktopApplication &application,
                                                        const QStringList &files);
    // Splits an Exec value (its string escapes already undone) into
    // arguments, honouring double quotes and their backslash escapes.
    static std::optional<QStringList> splitExec(const QString &exec);

private:
    struct Associations
    {
        QList<DesktopApplication> applications;
        std::optional<DesktopApplication> defaultApplication;
    };
    const Associations &associations(const QString &mimeType);
    void scan();
    void watch();

    QStringList m_dataFolders;
    QStringList m_associationFiles;
    bool m_scanned = false;
    // Every installed application by id, and the ids in precedence order.
    QHash<QString, DesktopApplication> m_applications;
    QStringList m_order;
    QHash<QString, Associations> m_byType;
    QFileSystemWatcher m_watcher;
};

} // namespace viewer
