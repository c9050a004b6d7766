/*
 * Works out the user's base folders from the environment, falling back to places under the home
 * directory. Each call reads the variables again, and no folder is created here, so a returned
 * path may not exist yet.
 */
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace platform::Paths {
namespace {

QString absoluteVariable(const char *name)
{
    const QByteArray value = qgetenv(name);
    // A relative value counts as unset, since it would change meaning with the working directory.
    if (value.isEmpty() || value.front() != '/')
        return {};
    return QFile::decodeName(value);
}

QString homeRelative(const char *variable, const char *fallback)
{
    const QString value = absoluteVariable(variable);
    if (!value.isEmpty())
        return value;
    // With XDG_CACHE_HOME unset and HOME=/home/user, the caches directory is /home/user/.cache.
    return homeDirectory() + QLatin1Char('/') + QLatin1String(fallback);
}

} // namespace

QString homeDirectory()
{
    const QString home = absoluteVariable("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return QFile::decodeName(entry->pw_dir);
    // Reached only without a usable HOME and without a home directory in the password database.
    return QStringLiteral("/");
}

QString folderPickerDirectory()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Qt can name a Pictures folder that was never created, hence the check on disk.
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return homeDirectory();
}

QString applicationSupportDirectory()
{
    return homeRelative("XDG_DATA_HOME", ".local/share");
}

QString cachesDirectory()
{
    return homeRelative("XDG_CACHE_HOME", ".cache");
}

QString configDirectory()
{
    return homeRelative("XDG_CONFIG_HOME", ".config");
}

QString stateDirectory()
{
    return homeRelative("XDG_STATE_HOME", ".local/state");
}

std::optional<QString> runtimeDirectory()
{
    const QString value = absoluteVariable("XDG_RUNTIME_DIR");
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

std::optional<QString> groupContainerDirectory(const QString &appGroup)
{
    // The group must stay one path component: a slash would add levels, "." would name the runtime
    // directory itself and ".." its parent.
    if (appGroup.isEmpty() || appGroup.contains(QLatin1Char('/')) || appGroup == QLatin1String(".")
        || appGroup == QLatin1String(".."))
        return std::nullopt;
    const auto runtime = runtimeDirectory();
    if (!runtime)
        return std::nullopt;
    return *runtime + QLatin1Char('/') + appGroup;
}

} // namespace platform::Paths
