#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace platform {

// The application bundle: a directory "Quillmote.app" holding
//   Contents/Info.json        the information keys
//   Contents/MacOS/<name>     the executables
//   Contents/Resources/<name> the resources
//   Contents/PlugIns/<name>   plug-ins, each a bundle of the same shape
//                             (the Safari extension's "….appex")
// This class is the only code that knows that shape.
class Bundle
{
public:
    // The bundle of the running executable (found through /proc/self/exe),
    // or nothing when the executable does not live in a bundle.
    static const std::optional<Bundle> &main();
    // The bundle whose Contents/MacOS folder holds the given executable.
    static std::optional<Bundle> containingExecutable(const QString &executablePath);
    // The bundle rooted at the given "….app" directory; nothing when it has no
    // Contents folder.
    static std::optional<Bundle> at(const QString &bundlePath);

    const QString &bundlePath() const { return m_path; }
    QString contentsPath() const;
    QString executablesDirectory() const;
    QString resourcesDirectory() const;

    // Contents/PlugIns/<name>, whether or not it exists.
    QString plugInPath(const QString &name) const;
    // The plug-in bundle Contents/PlugIns/<name>; nothing when it has no
    // Contents folder or the name is not a single path component.
    std::optional<Bundle> plugIn(const QString &name) const;
    // For a plug-in bundle: the "….app" bundle whose Contents/PlugIns folder
    // holds it. Nothing for a bundle that is not inside an application's
    // PlugIns folder.
    std::optional<Bundle> containingApplication() const;

    // Contents/MacOS/<name>, whether or not it exists.
    QString executablePath(const QString &name) const;
    // The executable named by "CFBundleExecutable".
    QString mainExecutablePath() const;
    // The path of resource "<name>.<extension>" (or "<name>" without an
    // extension) when that file exists.
    std::optional<QString> resourcePath(const QString &name, const QString &extension = {}) const;

    // The information keys of Info.json; an empty object when the file is
    // missing or not a JSON object.
    const nlohmann::json &info() const { return m_info; }
    std::optional<QString> infoString(const char *key) const;
    QString identifier() const;
    QString shortVersion() const;
    QString version() const;

    // Where `cmake --install` placed this bundle, as it recorded in Info.json
    // ("QuillmoteInstalledLocation"); nothing for a bundle in a build tree.
    std::optional<QString> installedLocation() const;
    // Whether this bundle is the installed one: its path as given and its
    // path with every link resolved both equal the installed location.
    bool isAtInstalledLocation() const;

private:
    explicit Bundle(QString path);

    QString m_path;
    nlohmann::json m_info;
};

} // namespace platform
