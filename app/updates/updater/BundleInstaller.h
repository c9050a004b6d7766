#pragma once

// The installer of the Linux bundle. An update archive is a `.tar.xz` whose
// entries all lie in one top folder "Quillmote.app/" (for example
// "Quillmote.app/Contents/Info.json"), holding only directories and regular
// files. Its headers are read through once before anything is written, so that
// a refused archive writes nothing; it is then unpacked into a fresh folder
// beside the installed bundle,
// "<parent>/.Quillmote.app.<build>.<random>", which one renameat2 exchange
// then swaps with the installed bundle, so that the bundle's path always
// holds one complete bundle, old or new.

#include "app/updates/updater/UpdateFramework.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace updater {

class BundleInstaller : public UpdateInstaller
{
public:
    // The points install() passes, in this order.
    enum class InstallStep { markerWritten, exchanged, oldTreeRemoved };

    struct Options
    {
        // The installed bundle, "…/Quillmote.app". Empty: the running bundle.
        QString bundlePath;
        // The identifier a staged bundle must name. Empty: the bundle's own.
        QString identifier;
        // The file in Contents/MacOS that the launcher starts.
        QString executableName = QStringLiteral("Quillmote");
        // The installation marker. Empty:
        // $XDG_STATE_HOME/Quillmote/Updates/installed.json.
        QString markerPath;
        // Limits on what an archive may unpack to.
        std::int64_t maximumUnpackedBytes = std::int64_t(2) << 30;
        std::int64_t maximumEntries = 100000;
        // Ends the application (through its quit guard) once a relaunch is
        // requested. Empty: QCoreApplication::quit, queued.
        std::function<void()> quit;
        // Told of each step install() has finished (a test stops the process
        // there).
        std::function<void(InstallStep)> stepFinished;
    };

    BundleInstaller();
    explicit BundleInstaller(Options options);

    std::optional<QString> checkInstallable() const override;
    std::variant<Staged, QString> stage(const QString &archivePath, std::int64_t build,
                                        const std::function<void(double)> &progress,
                                        const std::function<bool()> &canceled) override;
    std::optional<QString> install(const Staged &staged, std::int64_t fromBuild) override;
    void discard(const Staged &staged) override;
    void requestRelaunch() override;
    void removeLeftovers() override;
    std::optional<Installed> takeInstalledMarker(std::int64_t runningBuild) override;

    const Options &options() const { return m_options; }

private:
    void stepFinished(InstallStep step) const;
    QString parentPath() const;
    QString bundleName() const;
    // The staging folder's name when `path` is one beside this bundle.
    std::optional<QString> stagingName(const QString &path) const;

    Options m_options;
};

} // namespace updater
