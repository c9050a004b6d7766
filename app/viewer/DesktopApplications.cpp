/*
 * Finds the installed desktop applications, decides which of them open a MIME type, and turns an
 * Exec line into programs with arguments. The constructor fixes the folders and association files,
 * whose order is their precedence. Lookups are lazy: the first one scans the entries and sets up
 * file watches, then associations() merges the association files with the types the entries
 * declare and caches the answer per type. A change on a watched path just drops these caches, and
 * the next lookup reads again. launches() needs no scan; it splits the Exec line, fills in the
 * files and returns what to start.
 */
#include "app/viewer/DesktopApplications.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

namespace viewer {

namespace {

QStringList pathList(const char *variable, const QString &fallback)
{
    // An unset or empty variable gives the fallback. One that holds nothing but relative paths
    // gives an empty list, since those are dropped.
    QStringList folders;
    const QString value = qEnvironmentVariable(variable);
    for (const QString &folder : (value.isEmpty() ? fallback : value).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            folders.append(QDir::cleanPath(folder));
    return folders;
}

QString homeFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // Unset, empty and relative values all lead to the fallback, which has to begin with "/"
    // because it is appended directly to the home path.
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QDir::homePath() + fallback;
}

// The string escapes of desktop files: \s \n \t \r \\.
QString unescapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        // An unknown escape keeps its backslash, so that a later reader such as splitExec() still
        // sees it.
        default: out += QLatin1Char('\\'); out += next; break;
        }
    }
    return out;
}

// A list value: items end at an unescaped ";".
QStringList listValue(const QString &value)
{
    QStringList items;
    QString item;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // Only "\;" is resolved here; other escapes wait for unescapeValue(), once the items are
        // apart. "a\;b;c" gives "a;b" and "c".
        if (c == QLatin1Char('\\') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char(';')) {
            item += QLatin1Char(';');
            ++i;
        } else if (c == QLatin1Char(';')) {
            items.append(unescapeValue(item));
            item.clear();
        } else {
            item += c;
        }
    }
    // The last item counts without a closing ";", and the empty items left by ";;" are removed
    // below.
    if (!item.isEmpty())
        items.append(unescapeValue(item));
    items.removeAll(QString());
    return items;
}

// The groups of an ini-style file: group -> key -> raw value. Keys keep their
// locale suffix; the first occurrence of a key wins.
QHash<QString, QHash<QString, QString>> readGroups(const QString &path)
{
    QHash<QString, QHash<QString, QString>> groups;
    QFile file(path);
    // A file above 1 MiB is treated like one that cannot be opened: no groups, which callers see
    // as an entry or association file without content.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return groups;
    QString group;
    for (const QByteArray &rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines without "=", with an empty key, or ahead of the first group header. The
        // first "=" splits, so "Exec=env A=1 app" keeps "env A=1 app" as its value.
        if (equals <= 0 || group.isEmpty())
            continue;
        const QString key = line.left(equals).trimmed();
        QHash<QString, QString> &values = groups[group];
        if (!values.contains(key))
            values.insert(key, line.mid(equals + 1).trimmed());
    }
    return groups;
}

bool isExecutable(const QString &program)
{
    // An absolute path is checked directly; a bare name is looked up in the executable search
    // path.
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

DesktopApplications::DesktopApplications(QObject *parent) : QObject(parent)
{
    const QString dataHome = homeFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
    const QString configHome = homeFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
    // The user's own data folder goes first, so its entries hide system entries of the same id in
    // scan().
    m_dataFolders = QStringList{dataHome} + pathList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    QStringList desktops;
    // The names become part of a file name, so one containing "/" is left out; it would point into
    // another folder.
    for (const QString &name :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (!name.contains(QLatin1Char('/')))
            desktops.append(name);
    // Desktop-specific files go ahead of the general one. With "X:Y" as the desktop, a folder
    // gives x-mimeapps.list, y-mimeapps.list and then mimeapps.list.
    auto addFiles = [&](const QString &folder) {
        for (const QString &desktop : std::as_const(desktops))
            m_associationFiles.append(folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list"));
        m_associationFiles.append(folder + QStringLiteral("/mimeapps.list"));
    };
    // This order is the precedence used by associations(): the user's configuration, the system
    // configuration, then the applications folders of the data folders.
    addFiles(configHome);
    for (const QString &folder : pathList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")))
        addFiles(folder);
    for (const QString &folder : std::as_const(m_dataFolders))
        addFiles(folder + QStringLiteral("/applications"));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &DesktopApplications::reload);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &DesktopApplications::reload);
}

void DesktopApplications::reload()
{
    // Nothing is read here, so a burst of changes costs one scan at the next lookup. The answers
    // per type are built from the entries and have to go with them.
    m_scanned = false;
    m_applications.clear();
    m_order.clear();
    m_byType.clear();
}

void DesktopApplications::watch()
{
    QStringList paths;
    for (const QString &folder : std::as_const(m_dataFolders)) {
        const QString applications = folder + QStringLiteral("/applications");
        if (QFileInfo(applications).isDir()) {
            paths.append(applications);
            // Watching a folder does not cover what lies in its subfolders, so they are added one
            // by one.
            QDirIterator it(applications, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext())
                paths.append(it.next());
        }
    }
    for (const QString &file : std::as_const(m_associationFiles)) {
        // A missing file cannot be watched, so its folder is watched instead to notice when the
        // file appears.
        if (QFileInfo::exists(file))
            paths.append(file);
        else if (QFileInfo(QFileInfo(file).path()).isDir())
            paths.append(QFileInfo(file).path());
    }
    paths.removeDuplicates();
    // Runs after each scan and adds just what is not watched yet. This also picks up a file again
    // that was replaced, since the watcher lets go of a file once it is removed.
    const QStringList watched = m_watcher.directories() + m_watcher.files();
    QStringList added;
    for (const QString &path : std::as_const(paths))
        if (!watched.contains(path))
            added.append(path);
    if (!added.isEmpty())
        m_watcher.addPaths(added);
}

void DesktopApplications::scan()
{
    if (m_scanned)
        return;
    m_scanned = true;
    // An id found in a folder of higher precedence hides the same id below,
    // also when that entry is hidden or unusable.
    QSet<QString> seen;
    for (const QString &folder : std::as_const(m_dataFolders)) {
        const QString root = folder + QStringLiteral("/applications");
        QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files.append(it.next());
        // Directory iteration has no fixed order. Sorting keeps the order of the applications
        // stable and settles which of two files with the same id wins: "a-b.desktop" comes before
        // "a/b.desktop".
        files.sort();
        for (const QString &path : std::as_const(files)) {
            // The id is the path below the applications folder with "/" turned into "-":
            // "tools/view.desktop" becomes "tools-view.desktop".
            const QString id = QDir(root).relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            // Recorded before the entry is read, so that an entry readEntry() turns down still
            // hides those below it.
            seen.insert(id);
            if (auto entry = readEntry(path, id)) {
                m_applications.insert(id, *entry);
                m_order.append(id);
            }
        }
    }
    watch();
}

std::optional<DesktopApplication> DesktopApplications::readEntry(const QString &path, const QString &id)
{
    const auto groups = readGroups(path);
    const auto group = groups.constFind(QStringLiteral("Desktop Entry"));
    // Also the way out for a file that could not be read, as readGroups() then returns nothing.
    if (group == groups.cend())
        return std::nullopt;
    const QHash<QString, QString> &values = *group;
    if (values.value(QStringLiteral("Type")) != QLatin1String("Application") ||
        values.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return std::nullopt;
    DesktopApplication application;
    application.id = id;
    application.path = path;
    // The plain key is read, so translated names such as "Name[de]" are not used.
    application.name = unescapeValue(values.value(QStringLiteral("Name")));
    application.icon = unescapeValue(values.value(QStringLiteral("Icon")));
    // The line passes two layers of escapes: the string escapes here, the quoting later in
    // splitExec(). In the file "\\$5" inside quotes becomes "\$5" here and "$5" there.
    application.exec = unescapeValue(values.value(QStringLiteral("Exec")));
    application.workingDirectory = unescapeValue(values.value(QStringLiteral("Path")));
    application.mimeTypes = listValue(values.value(QStringLiteral("MimeType")));
    if (application.name.isEmpty() || application.exec.isEmpty())
        return std::nullopt;
    // Without TryExec the entry is kept; with it, the named program has to exist and be
    // executable.
    const QString tryExec = unescapeValue(values.value(QStringLiteral("TryExec")));
    if (!tryExec.isEmpty() && !isExecutable(tryExec))
        return std::nullopt;
    return application;
}

const DesktopApplications::Associations &DesktopApplications::associations(const QString &mimeType)
{
    // Has to come before the cache lookup and the merge: after a reload() both the cache and the
    // entries are empty. The returned reference points into the cache and may not outlive the next
    // insert or reload, so the public lookups copy from it at once.
    scan();
    if (const auto found = m_byType.constFind(mimeType); found != m_byType.cend())
        return *found;
    Associations result;
    QStringList ids;
    QSet<QString> removed;
    std::optional<QString> defaultID;
    // Each file in precedence order: its removals hold for the files below
    // it; its additions come before the applications that only name the type.
    for (const QString &file : std::as_const(m_associationFiles)) {
        const auto groups = readGroups(file);
        // The first file that names a usable application settles the default. Ids that are not
        // installed, or were removed by an earlier file, are passed over.
        if (!defaultID)
            for (const QString &id : listValue(groups.value(QStringLiteral("Default Applications")).value(mimeType)))
                if (m_applications.contains(id) && !removed.contains(id)) {
                    defaultID = id;
                    break;
                }
        for (const QString &id : listValue(groups.value(QStringLiteral("Added Associations")).value(mimeType)))
            if (m_applications.contains(id) && !removed.contains(id) && !ids.contains(id))
                ids.append(id);
        // Read last, so a file's removals do not touch its own default and additions, nor those of
        // the files before it. If the first file removes an id and the second adds it, the id
        // stays out.
        for (const QString &id : listValue(groups.value(QStringLiteral("Removed Associations")).value(mimeType)))
            removed.insert(id);
    }
    // Applications that declare the type themselves come after the explicit additions, in scan
    // order.
    for (const QString &id : std::as_const(m_order))
        if (!removed.contains(id) && !ids.contains(id) && m_applications.value(id).mimeTypes.contains(mimeType))
            ids.append(id);
    if (defaultID) {
        // The default may be listed already or not at all; removing it first avoids a duplicate.
        // [a, b] with default b becomes [b, a].
        ids.removeAll(*defaultID);
        ids.prepend(*defaultID);
        result.defaultApplication = m_applications.value(*defaultID);
    } else if (!ids.isEmpty()) {
        // With no default named, the first candidate stands in; with no candidates the default
        // stays empty.
        result.defaultApplication = m_applications.value(ids.first());
    }
    for (const QString &id : std::as_const(ids))
        result.applications.append(m_applications.value(id));
    return *m_byType.insert(mimeType, result);
}

QList<DesktopApplication> DesktopApplications::applicationsFor(const QString &mimeType)
{
    return associations(mimeType).applications;
}

std::optional<DesktopApplication> DesktopApplications::defaultFor(const QString &mimeType)
{
    return associations(mimeType).defaultApplication;
}

std::optional<DesktopApplication> DesktopApplications::application(const QString &id)
{
    // Covers entries that readEntry() accepted; hidden or unusable ones are reported as not found.
    scan();
    const auto found = m_applications.constFind(id);
    if (found == m_applications.cend())
        return std::nullopt;
    return *found;
}

std::optional<QStringList> DesktopApplications::splitExec(const QString &exec)
{
    QStringList arguments;
    QString current;
    // Kept apart from the text so that a quoted empty argument survives: app "" x gives three
    // arguments, the second one empty.
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            // Inside quotes a backslash escapes just these four characters and otherwise stays in
            // the text. Outside quotes it is an ordinary character.
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                const QChar next = exec.at(i + 1);
                if (next == QLatin1Char('"') || next == QLatin1Char('`') || next == QLatin1Char('$') ||
                    next == QLatin1Char('\\')) {
                    current += next;
                    ++i;
                    continue;
                }
            }
            if (c == QLatin1Char('"'))
                quoted = false;
            else
                current += c;
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            // A quote may open in the middle of a word without ending it: a"b c"d is the single
            // argument "ab cd".
            quoted = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An unclosed quote rejects the whole line, because where the last argument ends is unknown.
    if (quoted)
        return std::nullopt;
    if (inArgument)
        arguments.append(current);
    if (arguments.isEmpty())
        return std::nullopt;
    return arguments;
}

std::optional<QList<DesktopLaunch>> DesktopApplications::launches(const DesktopApplication &application,
                                                                  const QStringList &files)
{
    const auto words = splitExec(application.exec);
    if (!words)
        return std::nullopt;
    // Which form of files the line takes: a list, one at a time, or none.
    bool takesList = false;
    bool takesOne = false;
    for (const QString &word : *words) {
        // The list codes count only as a word of their own, matching the way expand() treats them.
        if (word == QLatin1String("%F") || word == QLatin1String("%U"))
            takesList = true;
        for (qsizetype i = 0; i + 1 < word.size(); ++i)
            if (word.at(i) == QLatin1Char('%')) {
                const QChar code = word.at(i + 1);
                if (code == QLatin1Char('f') || code == QLatin1Char('u'))
                    takesOne = true;
                // Steps over the code as well, so that "%%f" is read as a literal percent sign
                // followed by "f" and not as a file code.
                ++i;
            }
    }
    // Codes are filled in after the line was split, so a file name with spaces or quotes stays one
    // argument and needs no escaping.
    auto expand = [&](const QStringList &chosen) {
        QStringList arguments;
        for (const QString &word : *words) {
            if (word == QLatin1String("%F")) {
                arguments += chosen;
                continue;
            }
            if (word == QLatin1String("%U")) {
                // The URL forms pass percent-encoded file URLs in place of plain paths.
                for (const QString &file : chosen)
                    arguments.append(QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded()));
                continue;
            }
            if (word == QLatin1String("%i")) {
                // Becomes two arguments, or none when the entry has no icon.
                if (!application.icon.isEmpty())
                    arguments << QStringLiteral("--icon") << application.icon;
                continue;
            }
            QString out;
            bool dropped = false;
            for (qsizetype i = 0; i < word.size(); ++i) {
                const QChar c = word.at(i);
                // A "%" at the end of the word has no code after it and is kept as text.
                if (c != QLatin1Char('%') || i + 1 == word.size()) {
                    out += c;
                    continue;
                }
                const QChar code = word.at(++i);
                switch (code.unicode()) {
                case '%': out += QLatin1Char('%'); break;
                case 'f': out += chosen.value(0); break;
                case 'u':
                    if (!chosen.isEmpty())
                        out += QString::fromUtf8(QUrl::fromLocalFile(chosen.first()).toEncoded());
                    break;
                case 'c': out += application.name; break;
                case 'k': out += application.path; break;
                // List codes inside a word, %i inside a word and the
                // deprecated codes expand to nothing.
                default: dropped = true; break;
                }
            }
            // A word vanishes if a dropped code leaves it empty: "%d" goes, while "--x=%d" stays
            // as "--x=". An empty quoted argument had no code dropped and is kept.
            if (!out.isEmpty() || !dropped)
                arguments.append(out);
        }
        return arguments;
    };
    QList<QStringList> groups;
    // For files a and b, "view %F" gives one launch with both, "view %f" gives two launches with
    // one each, and "view" gives one launch without files. A line with both kinds of code counts
    // as taking a list.
    if (takesList || !takesOne || files.isEmpty())
        groups.append(takesList || takesOne ? files : QStringList{});
    else
        for (const QString &file : files)
            groups.append({file});
    QList<DesktopLaunch> result;
    for (const QStringList &group : std::as_const(groups)) {
        QStringList arguments = expand(group);
        // The first argument is the program. If it is missing or empty in one group, the whole
        // call fails and the launches built so far are discarded.
        if (arguments.isEmpty() || arguments.first().isEmpty())
            return std::nullopt;
        const QString program = arguments.takeFirst();
        result.append({program, arguments, application.workingDirectory});
    }
    return result;
}

} // namespace viewer
