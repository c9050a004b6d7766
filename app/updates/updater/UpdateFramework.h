#pragma once

// The updater's surface: the updater itself, the user-interface driver it
// reports every step to, and the delegates it consults. The application's
// adapter (UpdateFrameworkEngine) sits on all of these; FeedUpdater is the
// real updater, StandardUserDriver (app/updates/ui) its dialogs. Everything
// here runs on the main thread unless a comment says otherwise.

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace updater {

inline constexpr const char errorDomain[] = "com.quillmote.updater";

enum ErrorCode : int {
    noUpdateError = 1001,
    installationCanceledError = 4007,
    installationAuthorizationLaterError = 4008,
    // Every other failure of the updater; its description is one sentence.
    updaterFailure = 1,
};

struct UpdaterError
{
    QString domain = QString::fromLatin1(errorDomain);
    int code = updaterFailure;
    QString description;

    bool isUpdaterCode(int which) const { return domain == QLatin1String(errorDomain) && code == which; }
    static UpdaterError failure(const QString &sentence);
    static UpdaterError withCode(int code, const QString &sentence);
};

// The user's answer to an offer or to a ready installation.
enum class UserChoice : int { skip = 0, install = 1, dismiss = 2 };

enum class UpdateStage : int { notDownloaded = 0, downloaded = 1, installing = 2 };

struct UpdateState
{
    UpdateStage stage = UpdateStage::notDownloaded;
    bool userInitiated = false;
};

struct FeedArchive
{
    QUrl url;
    std::int64_t length = 0;
    QByteArray sha256; // 32 raw bytes
};

// One release offered by the signed feed.
struct FeedItem
{
    QString versionString;        // the build, as the feed gives it ("412")
    QString displayVersionString; // "2.4"
    std::optional<QDateTime> date;
    QString channel; // empty for the default channel, "beta"
    QString minimumSystemVersion;
    bool informationOnly = false;
    std::optional<QUrl> informationURL; // https only
    QString notes;                      // plain text; may be empty
    FeedArchive archive;
};

enum class CheckKind { scheduled, userInitiated, background };

// The answer to the updater's first question whether it may check by itself.
struct PermissionResponse
{
    bool automaticChecks = false;
    bool automaticDownloads = false;
    bool sendSystemProfile = false;
};

using Reply = std::function<void(UserChoice)>;
using Action = std::function<void()>;

// Everything the updater shows. Each call is a request to show that step;
// the actions and replies given may be called once, later.
class UserDriver
{
public:
    virtual ~UserDriver() = default;
    virtual void showPermissionRequest(std::function<void(PermissionResponse)> reply) = 0;
    virtual void showUserInitiatedCheck(Action cancellation) = 0;
    virtual void showUpdateFound(const FeedItem &item, const UpdateState &state, Reply reply) = 0;
    virtual void showReleaseNotes(const QString &notes) = 0;
    virtual void showReleaseNotesFailed(const UpdaterError &error) = 0;
    virtual void showNoUpdateFound(const UpdaterError &error, Action acknowledgement) = 0;
    virtual void showUpdaterError(const UpdaterError &error, Action acknowledgement) = 0;
    virtual void showDownloadInitiated(Action cancellation) = 0;
    virtual void showExpectedContentLength(std::uint64_t length) = 0;
    virtual void showDataReceived(std::uint64_t length) = 0;
    virtual void showExtractionStarted() = 0;
    virtual void showExtractionProgress(double fraction) = 0;
    virtual void showReadyToInstall(Reply reply) = 0;
    virtual void showInstalling(bool applicationTerminated, Action retryTerminatingApplication) = 0;
    virtual void showInstalledAndRelaunched(bool relaunched, Action acknowledgement) = 0;
    virtual void dismissInstallation() = 0;
    virtual void showUpdateInFocus() = 0;
    virtual bool supportsGentleScheduledUpdateReminders() const { return false; }
};

class UpdaterDelegate
{
public:
    virtual ~UpdaterDelegate() = default;
    // Channels besides the default one that may be offered.
    virtual QSet<QString> allowedChannels() = 0;
    virtual void updateCycleFinished(CheckKind kind, const std::optional<UpdaterError> &error) = 0;
};

// What the standard driver asks before it shows a scheduled update itself.
class StandardUserDriverDelegate
{
public:
    virtual ~StandardUserDriverDelegate() = default;
    virtual bool shouldHandleScheduledUpdate(const FeedItem &item, bool immediateFocus) = 0;
    virtual void willHandleScheduledUpdate(bool handleShowingUpdate, const FeedItem &item,
                                           const UpdateState &state) = 0;
    virtual bool shouldShowVersionHistory(const FeedItem &item) = 0;
};

// The standard driver: the updater's own windows.
class StandardUserDriver : public UserDriver
{
public:
    virtual bool canShowUpdateInFocus() const = 0;
};

// The updater. Created for the bundle to update; start() begins its
// schedule. Preferences live in the user defaults.
class Updater
{
public:
    virtual ~Updater() = default;
    // The error when the updater cannot start.
    virtual std::optional<UpdaterError> start() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool checks) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool downloads) = 0;
    virtual void setSendsSystemProfile(bool sends) = 0;
    virtual void checkForUpdates() = 0;
    virtual void resetUpdateCycle() = 0;
    // Reports each new value of the automatic-download preference, also one
    // stored from outside the updater. May be called on any thread. The
    // observation ends when the returned token is destroyed.
    using Observation = std::shared_ptr<void>;
    virtual Observation observeAutomaticDownloads(std::function<void(bool)> changed) = 0;
};

// Replaces the installed bundle with a verified archive. Its blocking calls
// run off the main thread; each returns one sentence on failure.
class UpdateInstaller
{
public:
    virtual ~UpdateInstaller() = default;
    // Why this copy cannot be replaced (its folder is not the user's own, or
    // others may write to it); nothing when it can. Checked before a download.
    virtual std::optional<QString> checkInstallable() const = 0;
    // Unpacks the verified archive into a fresh staging folder beside the
    // bundle and checks it names our identifier and `build`. Progress 0...1.
    // Blocking; `canceled` is polled between entries.
    struct Staged
    {
        QString stagingPath;
        std::int64_t build = 0;
    };
    virtual std::variant<Staged, QString> stage(const QString &archivePath, std::int64_t build,
                                                const std::function<void(double)> &progress,
                                                const std::function<bool()> &canceled) = 0;
    // Swaps the staged bundle in, records the marker and removes the old tree.
    virtual std::optional<QString> install(const Staged &staged, std::int64_t fromBuild) = 0;
    // Removes a staged folder that will not be installed.
    virtual void discard(const Staged &staged) = 0;
    // Asks the launcher to start the new executable once the application has
    // returned. Main thread.
    virtual void requestRelaunch() = 0;
    // At start: removes leftover staging folders; the marker of an
    // installation that finished into `runningBuild`, which is then deleted.
    virtual void removeLeftovers() = 0;
    struct Installed
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
    };
    virtual std::optional<Installed> takeInstalledMarker(std::int64_t runningBuild) = 0;
};

} // namespace updater
