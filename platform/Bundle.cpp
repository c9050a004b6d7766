/*
 * Finds bundles on disk and answers questions about their paths and information keys. Lookups from
 * an executable, a plug-in name or an enclosing application all end in at(), which requires a
 * Contents folder before it builds a Bundle. The constructor reads Info.json once, and later key
 * lookups use that copy. Most path methods only join strings, while resourcePath() and
 * isAtInstalledLocation() consult the disk on each call.
 */
#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {
namespace {

constexpr auto kContents = "Contents";
constexpr auto kExecutables = "MacOS";
constexpr auto kResources = "Resources";
constexpr auto kPlugIns = "PlugIns";
constexpr auto kApplicationSuffix = ".app";
constexpr auto kInfo = "Info.json";

nlohmann::json readInfo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nlohmann::json::object();
    const QByteArray bytes = file.readAll();
    // With exceptions off, malformed text gives a discarded value, which is not an object, so the
    // check below covers both bad JSON and valid JSON of another type.
    auto info = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!info.is_object())
        return nlohmann::json::object();
    return info;
}

} // namespace

// contentsPath() reads m_path, so m_path must be initialised before m_info. The order of
// declaration in the class decides that, not the order here.
Bundle::Bundle(QString path)
    : m_path(std::move(path))
    , m_info(readInfo(contentsPath() + QLatin1Char('/') + QLatin1String(kInfo)))
{
}

const std::optional<Bundle> &Bundle::main()
{
    // Worked out on the first call and kept until the process exits, so the returned reference
    // stays valid and later edits to Info.json are not seen.
    static const std::optional<Bundle> bundle =
        containingExecutable(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    return bundle;
}

std::optional<Bundle> Bundle::containingExecutable(const QString &executablePath)
{
    if (executablePath.isEmpty())
        return std::nullopt;
    QDir directory = QFileInfo(executablePath).absoluteDir();
    // Each name is checked before stepping up: /opt/Quillmote.app/Contents/MacOS/Quillmote passes
    // MacOS, then Contents, and ends at /opt/Quillmote.app. The root's own name is not checked.
    if (directory.dirName() != QLatin1String(kExecutables) || !directory.cdUp()
        || directory.dirName() != QLatin1String(kContents) || !directory.cdUp())
        return std::nullopt;
    return at(directory.absolutePath());
}

std::optional<Bundle> Bundle::at(const QString &bundlePath)
{
    // Makes the path absolute but leaves links unresolved, which isAtInstalledLocation() relies on
    // to tell the given path from the resolved one.
    const QString path = QDir(bundlePath).absolutePath();
    if (!QFileInfo(path + QLatin1Char('/') + QLatin1String(kContents)).isDir())
        return std::nullopt;
    return Bundle(path);
}

QString Bundle::contentsPath() const
{
    return m_path + QLatin1Char('/') + QLatin1String(kContents);
}

QString Bundle::executablesDirectory() const
{
    return contentsPath() + QLatin1Char('/') + QLatin1String(kExecutables);
}

QString Bundle::resourcesDirectory() const
{
    return contentsPath() + QLatin1Char('/') + QLatin1String(kResources);
}

QString Bundle::plugInPath(const QString &name) const
{
    return contentsPath() + QLatin1Char('/') + QLatin1String(kPlugIns) + QLatin1Char('/') + name;
}

std::optional<Bundle> Bundle::plugIn(const QString &name) const
{
    // Without this, ".." would name Contents, and an empty name or "." the PlugIns folder itself.
    // plugInPath() does no such check.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return at(plugInPath(name));
}

std::optional<Bundle> Bundle::containingApplication() const
{
    // <application>.app/Contents/PlugIns/<plug-in>: three levels up, and the
    // two between must be exactly those.
    QDir directory(m_path);
    // From /opt/Quillmote.app/Contents/PlugIns/X.appex this climbs through PlugIns and Contents to
    // Quillmote.app. A folder called just ".app" would pass the suffix test, so it is refused
    // separately.
    if (!directory.cdUp() || directory.dirName() != QLatin1String(kPlugIns) || !directory.cdUp()
        || directory.dirName() != QLatin1String(kContents) || !directory.cdUp()
        || !directory.dirName().endsWith(QLatin1String(kApplicationSuffix))
        || directory.dirName() == QLatin1String(kApplicationSuffix))
        return std::nullopt;
    return at(directory.absolutePath());
}

QString Bundle::executablePath(const QString &name) const
{
    return executablesDirectory() + QLatin1Char('/') + name;
}

QString Bundle::mainExecutablePath() const
{
    return executablePath(infoString("CFBundleExecutable").value_or(QStringLiteral("Quillmote")));
}

std::optional<QString> Bundle::resourcePath(const QString &name, const QString &extension) const
{
    // Refusing slashes in both parts keeps the joined path directly inside Resources.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || extension.contains(QLatin1Char('/')))
        return std::nullopt;
    QString path = resourcesDirectory() + QLatin1Char('/') + name;
    if (!extension.isEmpty())
        path += QLatin1Char('.') + extension;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

std::optional<QString> Bundle::infoString(const char *key) const
{
    // readInfo() guarantees an object here. A value of another type counts as absent: a version
    // written as the number 12 gives nothing, not "12".
    const auto found = m_info.find(key);
    if (found == m_info.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

QString Bundle::identifier() const
{
    // A missing key and an empty string look the same here; infoString() tells them apart.
    return infoString("CFBundleIdentifier").value_or(QString());
}

QString Bundle::shortVersion() const
{
    return infoString("CFBundleShortVersionString").value_or(QString());
}

QString Bundle::version() const
{
    return infoString("CFBundleVersion").value_or(QString());
}

std::optional<QString> Bundle::installedLocation() const
{
    const auto location = infoString("QuillmoteInstalledLocation");
    // A relative path is treated as no location at all. The text is returned as recorded, without
    // cleaning.
    if (!location || !location->startsWith(QLatin1Char('/')))
        return std::nullopt;
    return location;
}

bool Bundle::isAtInstalledLocation() const
{
    const auto location = installedLocation();
    if (!location)
        return false;
    const QString given = QDir::cleanPath(m_path);
    // Empty when the path no longer exists, which cannot equal a location starting with a slash.
    const QString resolved = QFileInfo(m_path).canonicalFilePath();
    // With /opt/Quillmote.app recorded, a bundle reached through a link elsewhere fails the first
    // test. If /opt/Quillmote.app is itself a link to a build folder, the first passes and the
    // second fails.
    return given == *location && resolved == *location;
}

} // namespace platform
