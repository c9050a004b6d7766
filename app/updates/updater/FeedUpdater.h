#pragma once

// The updater: checks the signed feed on a schedule or when asked, offers the
// newest allowed build, downloads and verifies its archive, hands it to the
// installer to stage, and installs it when the user says so (or at quit, for
// automatic downloads). Every step is reported to the user-interface driver.
// Main thread.

#include "app/updates/UpdateConfiguration.h"
#include "app/updates/updater/Feed.h"
#include "app/updates/updater/UpdateFramework.h"

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class QObject;

namespace platform {
class UserDefaults;
}

namespace updater {

class FeedTransfer;

// The time and the one timer of the schedule.
class UpdaterClock
{
public:
    virtual ~UpdaterClock() = default;
    virtual QDateTime now() const = 0;
    // Calls `fire` once after `delay`, replacing an earlier arming.
    virtual void arm(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void disarm() = 0;

    // The system clock and a QTimer.
    static std::shared_ptr<UpdaterClock> system();
};

class FeedUpdater final : public Updater
{
public:
    // Keys in the user defaults. The first two are shared with the controller.
    static constexpr const char *automaticChecksKey = "updates.automaticChecks";
    static constexpr const char *automaticDownloadsKey = "updates.automaticDownloads";
    static constexpr const char *skippedBuildKey = "updates.skippedBuild";
    static constexpr const char *lastCheckTimeKey = "updates.lastCheckTime";
    static constexpr const char *sendsSystemProfileKey = "updates.sendsSystemProfile";

    static constexpr std::chrono::milliseconds firstCheckDelay{60'000};
    static constexpr std::chrono::milliseconds checkInterval{24 * 3600 * 1000};
    // Data-received reports at most this often.
    static constexpr std::chrono::milliseconds progressInterval{100};

    struct Options
    {
        updates::UpdateConfiguration configuration;
        // CFBundleVersion of the running bundle.
        std::int64_t installedBuild = 0;
        // Not owned; both outlive the updater.
        UserDriver *userDriver = nullptr;
        UpdaterDelegate *delegate = nullptr;
        std::shared_ptr<UpdateInstaller> installer;
        // UserDefaults::standard() when null.
        platform::UserDefaults *defaults = nullptr;
        // UpdaterClock::system() when null.
        std::shared_ptr<UpdaterClock> clock;
        // The running system's version ("12.4.0"); from os-release when absent.
        std::optional<QString> systemVersion;
        // Where archives download; $XDG_CACHE_HOME/Quillmote/Updates when absent.
        std::optional<QString> downloadFolder;
        // Ends the application after an installation; QCoreApplication::quit when empty.
        std::function<void()> quitApplication;
        // Trusted besides the system's authorities; this build's test
        // authorities (QUILLMOTE_TEST_CA_FILE, never in release builds) when absent.
        std::optional<QList<QSslCertificate>> authorities;
    };

    explicit FeedUpdater(Options options);
    ~FeedUpdater() override;
    FeedUpdater(const FeedUpdater &) = delete;
    FeedUpdater &operator=(const FeedUpdater &) = delete;

    // Reports a finished installation, asks for permission while it was never
    // given, and starts the schedule. An error when the running build has no
    // build number.
    std::optional<UpdaterError> start() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool checks) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool downloads) override;
    // Stored only: requests never carry a profile, cookies or identifiers.
    void setSendsSystemProfile(bool sends) override;
    void checkForUpdates() override;
    // Ends the running cycle as canceled.
    void resetUpdateCycle() override;
    Observation observeAutomaticDownloads(std::function<void(bool)> changed) override;

    // The application's quit calls this: a staged update that waits is
    // swapped in now, without a relaunch. Blocking. The installer's sentence
    // when it fails.
    std::optional<QString> installPendingOnQuit();

    // The running system's version from the text of os-release.
    static QString systemVersionFromOsRelease();
    static QString defaultDownloadFolder();
    static QString canceledSentence();
    static QString upToDateSentence();

private:
    enum class Step { idle, checking, offered, downloading, extracting, ready, installing, acknowledging };
    struct Download;

    void armSchedule();
    void scheduledCheck();
    void beginCycle(CheckKind kind);
    void feedPartDone(const std::optional<QString> &failure);
    void offer(const FeedEntry &entry);
    void answerOffer(const FeedEntry &entry, UserChoice choice);
    void startDownload();
    bool appendDownload(const QByteArray &chunk);
    void reportReceived(bool force);
    void downloadDone(const std::optional<QString> &failure, bool canceled);
    void stage();
    void staged(std::variant<UpdateInstaller::Staged, QString> result, bool canceled);
    void showReady();
    void answerReady(UserChoice choice);
    void install();
    void cancelCycle();
    void fail(const QString &sentence);
    void finish(const std::optional<UpdaterError> &error);
    void retire(std::unique_ptr<FeedTransfer> &transfer);
    void dropDownload();
    void discardPending();
    // Runs `work` off the main thread and `then` back on it, unless the
    // updater is gone by then.
    void offMainThread(std::function<void()> work, std::function<void()> then);
    // A driver answer of the current cycle only.
    template<typename F>
    auto forThisCycle(F f);

    Options m_options;
    platform::UserDefaults *m_defaults;
    std::shared_ptr<UpdaterClock> m_clock;
    QString m_systemVersion;
    QString m_downloadFolder;
    QList<QSslCertificate> m_authorities;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<int> m_alive;

    bool m_started = false;
    Step m_step = Step::idle;
    CheckKind m_kind = CheckKind::scheduled;
    bool m_shown = false;
    bool m_silent = false;
    bool m_userCheckQueued = false;
    std::uint64_t m_generation = 0;
    std::unique_ptr<FeedTransfer> m_feedTransfer;
    std::unique_ptr<FeedTransfer> m_signatureTransfer;
    std::unique_ptr<FeedTransfer> m_archiveTransfer;
    QByteArray m_feedData;
    QByteArray m_signatureData;
    int m_feedPartsLeft = 0;
    std::optional<QString> m_feedFailure;
    std::optional<FeedEntry> m_offer;
    std::unique_ptr<Download> m_download;
    std::shared_ptr<std::atomic<bool>> m_stageCanceled;
    std::shared_future<void> m_leftoversRemoved;
    // Staged and waiting: for the ready prompt or the application's quit.
    std::optional<UpdateInstaller::Staged> m_pending;
    std::optional<FeedEntry> m_pendingEntry;
};

} // namespace updater
