/*
 * Runs the update cycle as a state machine held in m_step: fetch the feed and its signature,
 * verify them and choose a build, download and hash the archive, have the installer unpack it,
 * then swap it in and quit. Progress is driven by callbacks, and m_generation, raised by
 * beginCycle() and finish(), makes those left over from an earlier cycle do nothing. Disk work
 * goes to the thread pool and its results come back queued to the application's thread, where the
 * state is changed. A cycle ends in finish(), except after a successful install, which ends with
 * the application. A staged update lives in m_pending and outlasts its cycle, so a later check or
 * the quit can still install it.
 */
#include "app/updates/updater/FeedUpdater.h"

#include "app/analytics/UsageEnvelope.h"
#include "app/updates/ReleaseHistoryStore.h"
#include "app/updates/updater/FeedTransfer.h"

#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QThreadPool>
#include <QTimer>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {
namespace {

// The timer is single-shot, so the schedule goes on only because armSchedule() arms it again.
// Arming replaces whatever was armed before.
class SystemUpdaterClock final : public UpdaterClock
{
public:
    SystemUpdaterClock() { m_timer.setSingleShot(true); }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    void arm(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        // Each connect adds a receiver, so without dropping the old one a second arm() would run
        // both callbacks on one timeout.
        QObject::disconnect(&m_timer, nullptr, nullptr, nullptr);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fire));
        m_timer.start(delay);
    }
    void disarm() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

struct UpdaterMdCtxFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

QString updaterSavingFailed()
{
    return QStringLiteral("The update could not be saved on this computer.");
}

} // namespace

// The archive as it streams in: its file, its running digest, the progress
// not yet reported.
struct FeedUpdater::Download
{
    QString path;
    // -1 means there is no open descriptor; whoever closes it early must set this back, or the
    // destructor closes the number a second time.
    int fd = -1;
    std::unique_ptr<EVP_MD_CTX, UpdaterMdCtxFree> digest;
    std::int64_t received = 0;
    // Bytes since the last report, not the total: the driver is given increments.
    std::uint64_t unreported = 0;
    std::optional<std::chrono::steady_clock::time_point> lastReport;

    // Closes the descriptor but leaves the file on disk. stage() relies on that when it resets
    // m_download after renaming the archive; dropDownload() is the way to remove the file as well.
    ~Download()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::shared_ptr<UpdaterClock> UpdaterClock::system()
{
    return std::make_shared<SystemUpdaterClock>();
}

// Options left empty fall back to the system's own: standard defaults, real clock, os-release
// version, caches folder. The three options asserted below have no fallback.
FeedUpdater::FeedUpdater(Options options)
    : m_options(std::move(options))
    , m_defaults(m_options.defaults ? m_options.defaults : &platform::UserDefaults::standard())
    , m_clock(m_options.clock ? m_options.clock : UpdaterClock::system())
    , m_systemVersion(m_options.systemVersion ? *m_options.systemVersion : systemVersionFromOsRelease())
    , m_downloadFolder(m_options.downloadFolder ? *m_options.downloadFolder : defaultDownloadFolder())
    , m_authorities(m_options.authorities
                        ? *m_options.authorities
                        : updates::ReleaseHistoryStore::testAuthorities(updates::thisUpdateBuildKind()))
    , m_context(std::make_unique<QObject>())
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_alive(std::make_shared<int>(0))
{
    Q_ASSERT(m_options.userDriver && m_options.delegate && m_options.installer);
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!m_options.quitApplication)
        m_options.quitApplication = [] { QCoreApplication::quit(); };
}

FeedUpdater::~FeedUpdater()
{
    // The clock is held by shared pointer and may outlive this object, so it must not keep a
    // callback armed.
    m_clock->disarm();
    // From here on, guarded callbacks and the follow-ups of offMainThread() see an expired pointer
    // and return before they touch this object.
    m_alive.reset();
    // Ends the observations and deletes retired transfers while the network is there.
    m_context.reset();
    // A staging job may still be running in the pool. It holds its own reference to the flag and
    // can read it after this object is gone.
    if (m_stageCanceled)
        m_stageCanceled->store(true);
    m_feedTransfer.reset();
    m_signatureTransfer.reset();
    m_archiveTransfer.reset();
    dropDownload();
}

QString FeedUpdater::systemVersionFromOsRelease()
{
    // The second path is tried only when the first cannot be opened, not when its content is of no
    // use. Reading stops at 65536 bytes, and with neither file the version is 0.0.0.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            return QString::fromStdString(analytics::UsageContext::osVersionFromOsRelease(file.read(64 * 1024)));
    }
    return QStringLiteral("0.0.0");
}

QString FeedUpdater::defaultDownloadFolder()
{
    return platform::Paths::cachesDirectory() + QStringLiteral("/Quillmote/Updates");
}

QString FeedUpdater::canceledSentence()
{
    return QStringLiteral("The update was canceled.");
}

QString FeedUpdater::upToDateSentence()
{
    return QStringLiteral("Quillmote is up to date.");
}

// Wraps a callback so that it runs only while this object lives and the cycle that made it is
// current. Made at generation 7, it goes quiet once finish() has raised the count to 8. The alive
// check must come first, since reading m_generation needs the object. The return type is deduced,
// so this definition has to stay above its first use.
template<typename F>
auto FeedUpdater::forThisCycle(F f)
{
    return [this, generation = m_generation, alive = std::weak_ptr<int>(m_alive), f = std::move(f)](auto &&...args) {
        if (alive.expired() || generation != m_generation)
            return;
        f(std::forward<decltype(args)>(args)...);
    };
}

// `work` runs on a pool thread even if the updater is destroyed meanwhile, so it must own all it
// uses and not touch `this`. `then` is queued to the application object's thread and dropped if
// the updater is gone; it is not tied to a cycle unless the caller wraps it in forThisCycle().
void FeedUpdater::offMainThread(std::function<void()> work, std::function<void()> then)
{
    QThreadPool::globalInstance()->start([work = std::move(work), then = std::move(then),
                                          alive = std::weak_ptr<int>(m_alive)]() mutable {
        work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [then = std::move(then), alive] {
                if (!alive.expired())
                    then();
            },
            Qt::QueuedConnection);
    });
}

// Preferences.

bool FeedUpdater::automaticallyChecksForUpdates() const
{
    // A value never stored reads as false, so no scheduled check runs before the user has agreed.
    return m_defaults->boolValue(QString::fromLatin1(automaticChecksKey)).value_or(false);
}

void FeedUpdater::setAutomaticallyChecksForUpdates(bool checks)
{
    // Stored first, because armSchedule() reads the preference back to decide between arming and
    // disarming.
    m_defaults->setValue(QString::fromLatin1(automaticChecksKey), checks);
    armSchedule();
}

bool FeedUpdater::automaticallyDownloadsUpdates() const
{
    return m_defaults->boolValue(QString::fromLatin1(automaticDownloadsKey)).value_or(false);
}

void FeedUpdater::setAutomaticallyDownloadsUpdates(bool downloads)
{
    m_defaults->setValue(QString::fromLatin1(automaticDownloadsKey), downloads);
}

void FeedUpdater::setSendsSystemProfile(bool sends)
{
    m_defaults->setValue(QString::fromLatin1(sendsSystemProfileKey), sends);
}

// The connection lives as long as the returned observer or m_context, whichever goes first. Only a
// change of the effective value is reported: storing false where nothing was stored reports
// nothing.
Updater::Observation FeedUpdater::observeAutomaticDownloads(std::function<void(bool)> changed)
{
    struct Observer
    {
        QMetaObject::Connection connection;
        ~Observer() { QObject::disconnect(connection); }
    };
    auto observer = std::make_shared<Observer>();
    const QString key = QString::fromLatin1(automaticDownloadsKey);
    observer->connection = QObject::connect(
        m_defaults, &platform::UserDefaults::valueChanged, m_context.get(),
        [defaults = m_defaults, key, changed = std::move(changed),
         last = m_defaults->boolValue(key).value_or(false)](const QString &which) mutable {
            if (which != key)
                return;
            const bool value = defaults->boolValue(key).value_or(false);
            if (value == last)
                return;
            // Updated before the call, so that a change made inside the callback is compared with
            // the new value.
            last = value;
            changed(value);
        },
        Qt::DirectConnection);
    return observer;
}

// Start and schedule.

std::optional<UpdaterError> FeedUpdater::start()
{
    if (m_options.installedBuild < 1)
        return UpdaterError::failure(QStringLiteral("The running copy of Quillmote has no build number."));
    if (m_started)
        return std::nullopt;
    // Must be set before armSchedule() below, which arms nothing until it is true.
    m_started = true;

    const std::shared_ptr<UpdateInstaller> installer = m_options.installer;
    const auto installed = installer->takeInstalledMarker(m_options.installedBuild);
    // Staging waits for this, so that it never removes a folder of this run.
    auto leftoversRemoved = std::make_shared<std::promise<void>>();
    // A shared future, because each staging job takes its own copy and waits on it from a pool
    // thread.
    m_leftoversRemoved = leftoversRemoved->get_future().share();
    offMainThread(
        [installer, leftoversRemoved] {
            installer->removeLeftovers();
            leftoversRemoved->set_value();
        },
        [] {});
    if (installed) {
        m_options.userDriver->showInstalledAndRelaunched(true, [this, alive = std::weak_ptr<int>(m_alive)] {
            // By the time the user answers, a cycle may be showing its own progress, which this
            // must not dismiss; hence the check for idle.
            if (!alive.expired() && m_step == Step::idle)
                m_options.userDriver->dismissInstallation();
        });
    }
    // Asked while no answer is stored, so a prompt left unanswered comes again at the next launch.
    if (!m_defaults->hasStoredValue(QString::fromLatin1(automaticChecksKey))) {
        m_options.userDriver->showPermissionRequest(
            [this, alive = std::weak_ptr<int>(m_alive)](PermissionResponse response) {
                if (alive.expired())
                    return;
                // Automatic downloads are stored as true only together with automatic checks. The
                // checks preference goes last, because its setter arms the schedule.
                setAutomaticallyDownloadsUpdates(response.automaticChecks && response.automaticDownloads);
                setSendsSystemProfile(response.sendSystemProfile);
                setAutomaticallyChecksForUpdates(response.automaticChecks);
            });
    }
    armSchedule();
    return std::nullopt;
}

// Arms the timer for the next check, or disarms it when checks are off or start() has not run. It
// works from stored state alone, so it can be called again at any time.
void FeedUpdater::armSchedule()
{
    if (!m_started || !automaticallyChecksForUpdates()) {
        m_clock->disarm();
        return;
    }
    const QDateTime now = m_clock->now();
    std::chrono::milliseconds delay = firstCheckDelay;
    const auto stored = m_defaults->stringValue(QString::fromLatin1(lastCheckTimeKey));
    const QDateTime last = stored ? QDateTime::fromString(*stored, Qt::ISODateWithMs) : QDateTime();
    // A last check in the future (the clock went back) counts as old.
    if (last.isValid() && last <= now)
        delay = std::max(delay, std::chrono::milliseconds(now.msecsTo(last.addMSecs(checkInterval.count()))));
    m_clock->arm(delay, [this, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.expired())
            scheduledCheck();
    });
}

void FeedUpdater::scheduledCheck()
{
    // beginCycle() disarms the timer, but a preference changed during a cycle arms it again, so it
    // can fire while a cycle runs. Arming once more keeps the schedule alive, or disarms it if
    // checks were turned off.
    if (m_step != Step::idle || !automaticallyChecksForUpdates()) {
        armSchedule();
        return;
    }
    beginCycle(CheckKind::scheduled);
}

void FeedUpdater::checkForUpdates()
{
    if (m_step == Step::idle)
        return beginCycle(CheckKind::userInitiated);
    if (m_shown && !m_silent)
        return m_options.userDriver->showUpdateInFocus();
    // A background cycle runs: the user's check follows it (and finds what it staged).
    m_userCheckQueued = true;
}

// The cycle.

void FeedUpdater::beginCycle(CheckKind kind)
{
    ++m_generation;
    m_kind = kind;
    m_step = Step::checking;
    m_shown = kind == CheckKind::userInitiated;
    m_silent = false;
    m_offer.reset();
    m_feedData.clear();
    m_signatureData.clear();
    m_feedFailure.reset();
    // The feed and its signature, fetched side by side; feedPartDone() counts them down.
    m_feedPartsLeft = 2;
    // Stored at the start, so a check that fails or is canceled also counts and the next scheduled
    // one waits a full interval.
    m_defaults->setValue(QString::fromLatin1(lastCheckTimeKey), m_clock->now().toUTC().toString(Qt::ISODateWithMs));
    m_clock->disarm();

    if (m_shown)
        m_options.userDriver->showUserInitiatedCheck(forThisCycle([this] { cancelCycle(); }));
    if (m_step != Step::checking)
        return; // canceled at once

    const QUrl feedURL = m_options.configuration.feedURL;
    // Builds the callbacks for one half. The chunk callback writes straight into a member buffer,
    // which is why a transfer must be canceled or destroyed before that buffer is used for another
    // cycle; finish() sees to it through retire().
    const auto part = [this](QByteArray *into) {
        return std::make_pair(
            FeedTransfer::Chunk([into](const QByteArray &chunk) -> std::optional<QString> {
                into->append(chunk);
                return std::nullopt;
            }),
            FeedTransfer::Done(forThisCycle([this](const std::optional<FeedTransfer::Failure> &failure) {
                feedPartDone(failure ? std::optional<QString>(failure->sentence) : std::nullopt);
            })));
    };
    auto [feedChunk, feedDone] = part(&m_feedData);
    m_feedTransfer = std::make_unique<FeedTransfer>(*m_network, feedURL, "application/json", m_authorities,
                                                    Feed::documentLimit, FeedError::unsupported(),
                                                    std::move(feedChunk), std::move(feedDone));
    auto [signatureChunk, signatureDone] = part(&m_signatureData);
    m_signatureTransfer = std::make_unique<FeedTransfer>(
        *m_network, updates::ReleaseHistoryStore::signatureURL(feedURL), "text/plain", m_authorities,
        Feed::signatureLimit, FeedError::notVerified(), std::move(signatureChunk), std::move(signatureDone));
}

// Called once for each half, in either order. If the feed fails first, the count goes from 2 to 1,
// its sentence is kept and the transfers are canceled; the signature's report then brings the
// count to 0 and the feed's sentence is shown. Keeping the first failure stops the cancellation
// from hiding the real cause.
void FeedUpdater::feedPartDone(const std::optional<QString> &failure)
{
    if (m_step != Step::checking)
        return;
    if (failure && !m_feedFailure)
        m_feedFailure = failure;
    if (--m_feedPartsLeft > 0) {
        if (m_feedFailure) {
            // No reason to wait for the other half.
            if (m_feedTransfer)
                m_feedTransfer->cancel();
            if (m_signatureTransfer)
                m_signatureTransfer->cancel();
        }
        return;
    }
    if (m_feedFailure)
        return fail(*m_feedFailure);

    std::optional<FeedEntry> chosen;
    try {
        // Throws FeedError when the feed is not accepted, so no entry is looked at before the
        // signature has been checked over the complete bytes of both halves.
        const Feed feed = Feed::verified(m_feedData, m_signatureData, m_options.configuration.publicKey);
        OfferRules rules;
        rules.installedBuild = m_options.installedBuild;
        rules.allowedChannels = m_options.delegate->allowedChannels();
        rules.systemVersion = m_systemVersion;
        // Only a background check passes on the skipped build; a user who asks is offered it
        // again.
        if (m_kind != CheckKind::userInitiated)
            rules.skippedBuild = m_defaults->integerValue(QString::fromLatin1(skippedBuildKey));
        chosen = chooseOffer(feed, rules);
    } catch (const FeedError &error) {
        return fail(error.sentence());
    }
    if (!chosen) {
        // Having no update travels as an error with its own code, so the delegate can tell it from
        // a failure. A background cycle ends at once; a visible one waits until the user has
        // acknowledged it.
        const UpdaterError upToDate = UpdaterError::withCode(noUpdateError, upToDateSentence());
        if (!m_shown)
            return finish(upToDate);
        m_step = Step::acknowledging;
        m_options.userDriver->showNoUpdateFound(upToDate, forThisCycle([this, upToDate] { finish(upToDate); }));
        return;
    }
    offer(*chosen);
}

// Chooses between silent and visible handling. Silent needs a scheduled check, an entry that can
// be installed and both preferences on; otherwise even a scheduled check becomes visible here.
void FeedUpdater::offer(const FeedEntry &entry)
{
    m_offer = entry;
    // Compared by build number: with 120 staged, an offer of 120 skips the download, while 121
    // goes through startDownload(), which discards 120.
    const bool alreadyStaged = m_pending && m_pendingEntry && m_pendingEntry->build == entry.build;
    if (m_kind == CheckKind::scheduled && !entry.item.informationOnly && automaticallyChecksForUpdates()
        && automaticallyDownloadsUpdates()) {
        m_silent = true;
        // Nothing left to do: the staged build stays in m_pending for the quit or the next user
        // check.
        if (alreadyStaged)
            return finish(std::nullopt);
        return startDownload();
    }
    m_shown = true;
    m_step = Step::offered;
    UpdateState state;
    state.userInitiated = m_kind == CheckKind::userInitiated;
    state.stage = alreadyStaged ? UpdateStage::downloaded : UpdateStage::notDownloaded;
    // The entry is captured by value, and the step is checked again so that a second answer to the
    // same offer has no effect.
    m_options.userDriver->showUpdateFound(entry.item, state, forThisCycle([this, entry](UserChoice choice) {
                                              if (m_step == Step::offered)
                                                  answerOffer(entry, choice);
                                          }));
}

void FeedUpdater::answerOffer(const FeedEntry &entry, UserChoice choice)
{
    switch (choice) {
    case UserChoice::skip:
        // Read back by feedPartDone() in later background checks.
        m_defaults->setValue(QString::fromLatin1(skippedBuildKey), qint64(entry.build));
        return finish(std::nullopt);
    case UserChoice::dismiss:
        return finish(std::nullopt);
    case UserChoice::install:
        if (entry.item.informationOnly)
            return finish(std::nullopt);
        if (m_pending && m_pendingEntry && m_pendingEntry->build == entry.build)
            return showReady();
        return startDownload();
    }
}

void FeedUpdater::startDownload()
{
    // Asked before anything is changed, so a refusal leaves an update staged earlier in place.
    if (const auto refused = m_options.installer->checkInstallable())
        return fail(*refused);
    discardPending();

    const FeedEntry &entry = *m_offer;
    auto download = std::make_unique<Download>();
    // Build 120 is saved as 120.download in the download folder.
    download->path = m_downloadFolder + QStringLiteral("/%1.download").arg(entry.build);
    const QByteArray folder = QFile::encodeName(m_downloadFolder);
    const QByteArray path = QFile::encodeName(download->path);
    // Each level as the user's own; an existing folder is taken as it is.
    for (qsizetype slash = folder.indexOf('/', 1); ; slash = folder.indexOf('/', slash + 1)) {
        // For the folder /a/b the search starts behind the leading slash and yields /a, then finds
        // no further slash and takes /a/b whole, which ends the loop.
        const QByteArray level = slash < 0 ? folder : folder.left(slash);
        if (::mkdir(level.constData(), 0700) != 0 && errno != EEXIST)
            return fail(updaterSavingFailed());
        if (slash < 0)
            break;
    }
    // A file left by an earlier run would make the exclusive create below fail. Its absence is the
    // normal case and no error.
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return fail(updaterSavingFailed());
    download->fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    download->digest.reset(EVP_MD_CTX_new());
    if (download->fd < 0 || !download->digest
        || EVP_DigestInit_ex(download->digest.get(), EVP_sha256(), nullptr) != 1) {
        // m_download is not set yet, so dropDownload() would not find this file; it is removed
        // here, and the destructor of Download closes the descriptor.
        if (download->fd >= 0)
            ::unlink(path.constData());
        return fail(updaterSavingFailed());
    }
    m_download = std::move(download);
    m_step = Step::downloading;

    if (!m_silent) {
        m_options.userDriver->showDownloadInitiated(forThisCycle([this] { cancelCycle(); }));
        if (m_step != Step::downloading)
            return;
        m_options.userDriver->showExpectedContentLength(std::uint64_t(entry.item.archive.length));
        if (m_step != Step::downloading)
            return;
    }
    // The limit is the exact length the feed gives, so a longer body ends the transfer on the way;
    // a shorter one is caught in downloadDone().
    m_archiveTransfer = std::make_unique<FeedTransfer>(
        *m_network, entry.item.archive.url, "application/octet-stream", m_authorities, entry.item.archive.length,
        QStringLiteral("The downloaded update is larger than expected."),
        [this](const QByteArray &chunk) -> std::optional<QString> {
            if (!appendDownload(chunk))
                return updaterSavingFailed();
            return std::nullopt;
        },
        forThisCycle([this](const std::optional<FeedTransfer::Failure> &failure) {
            downloadDone(failure ? std::optional<QString>(failure->sentence) : std::nullopt,
                         failure && failure->canceled);
        }));
}

// Hashes and writes the same bytes in arrival order, so the archive need not be read again for its
// digest. False ends the transfer.
bool FeedUpdater::appendDownload(const QByteArray &chunk)
{
    Download &download = *m_download;
    if (EVP_DigestUpdate(download.digest.get(), chunk.constData(), std::size_t(chunk.size())) != 1)
        return false;
    // write() may take only part: if it takes 4096 of 10000 bytes, the next round starts at offset
    // 4096 with 5904 left. An interrupted call is repeated, and a result of 0 counts as failure so
    // that the loop cannot spin.
    for (qsizetype written = 0; written < chunk.size();) {
        const ssize_t count = ::write(download.fd, chunk.constData() + written, std::size_t(chunk.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    download.received += chunk.size();
    download.unreported += std::uint64_t(chunk.size());
    // Keep this last: the driver may end the cycle inside the call, which frees the download that
    // the reference above points to.
    reportReceived(false);
    return true;
}

// Bundles small chunks. The first is reported at once; if 20 and 30 KB then arrive within
// progressInterval, they are held back and go out as part of one later increment. `force` skips
// the wait but still reports nothing when nothing is due.
void FeedUpdater::reportReceived(bool force)
{
    Download &download = *m_download;
    if (m_silent || download.unreported == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && download.lastReport && now - *download.lastReport < progressInterval)
        return;
    download.lastReport = now;
    const std::uint64_t length = download.unreported;
    // Reset before the driver is called, since the download may no longer exist after it.
    download.unreported = 0;
    m_options.userDriver->showDataReceived(length);
}

void FeedUpdater::downloadDone(const std::optional<QString> &failure, bool canceled)
{
    if (m_step != Step::downloading)
        return;
    if (canceled) {
        dropDownload();
        return finish(UpdaterError::withCode(installationCanceledError, canceledSentence()));
    }
    // Hands over what the interval held back, so that the increments add up to the whole archive.
    if (!failure)
        reportReceived(true);
    // The report just made may have let the driver end the cycle, and then m_download is gone.
    if (m_step != Step::downloading)
        return;
    if (failure) {
        dropDownload();
        return fail(*failure);
    }
    const FeedArchive &archive = m_offer->item.archive;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Finishing the digest gives the 32 raw bytes of SHA-256, which are compared with
    // archive.sha256 as bytes, not as hex text.
    const bool hashed = EVP_DigestFinal_ex(m_download->digest.get(), digest, &digestLength) == 1;
    if (m_download->received != archive.length) {
        dropDownload();
        return fail(QStringLiteral("The downloaded update does not have the expected size."));
    }
    if (!hashed || QByteArray(reinterpret_cast<const char *>(digest), int(digestLength)) != archive.sha256) {
        dropDownload();
        return fail(QStringLiteral("The downloaded update is damaged."));
    }
    // Write errors may surface only in fsync() or close(), so both count. The close stands first
    // in its expression and therefore runs even when the fsync failed.
    bool saved = ::fsync(m_download->fd) == 0;
    saved = ::close(m_download->fd) == 0 && saved;
    // Set even after a failed close, so that neither dropDownload() nor the destructor closes the
    // descriptor again.
    m_download->fd = -1;
    if (!saved) {
        dropDownload();
        return fail(updaterSavingFailed());
    }
    stage();
}

void FeedUpdater::stage()
{
    m_step = Step::extracting;
    // Set up first: a cancel may come as soon as the driver hears of it.
    auto canceled = std::make_shared<std::atomic<bool>>(false);
    // Shared with the worker, which polls it from its own thread and may outlive both the cycle
    // and the updater.
    m_stageCanceled = canceled;
    if (!m_silent) {
        m_options.userDriver->showExtractionStarted();
        // True when the driver ended the whole cycle. A mere cancel leaves the step at extracting
        // and sets the flag, which the worker then sees.
        if (m_step != Step::extracting) {
            dropDownload();
            return;
        }
    }
    // The worker fills this and the follow-up reads it after being queued, so the two never touch
    // it at the same time.
    auto result = std::make_shared<std::variant<UpdateInstaller::Staged, QString>>(QString());
    const std::shared_ptr<UpdateInstaller> installer = m_options.installer;
    // Unpacked under a name of this cycle's own, so that the removal after
    // staging cannot meet a later cycle's download of the same build.
    const QString archivePath = m_download->path + QStringLiteral(".%1").arg(m_generation);
    if (::rename(QFile::encodeName(m_download->path).constData(), QFile::encodeName(archivePath).constData()) != 0) {
        dropDownload();
        return fail(updaterSavingFailed());
    }
    m_download.reset(); // the file itself goes once staging ends
    const std::int64_t build = m_offer->build;
    std::function<void(double)> progress = [](double) {};
    if (!m_silent) {
        // Called on the pool thread, so it only queues. The object and the cycle are checked
        // later, on the application's thread, just before the driver is called.
        progress = [alive = std::weak_ptr<int>(m_alive), this, generation = m_generation](double fraction) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive, this, generation, fraction] {
                    if (!alive.expired() && generation == m_generation && m_step == Step::extracting)
                        m_options.userDriver->showExtractionProgress(fraction);
                },
                Qt::QueuedConnection);
        };
    }
    offMainThread(
        [installer, archivePath, build, progress, canceled, result, leftoversRemoved = m_leftoversRemoved] {
            // The future is not valid when start() never ran; then there is no cleanup to wait
            // for.
            if (leftoversRemoved.valid())
                leftoversRemoved.wait();
            *result = installer->stage(archivePath, build, progress, [canceled] { return canceled->load(); });
            // Removed whatever the result was, since the archive is not needed after unpacking.
            QFile::remove(archivePath);
        },
        [this, generation = m_generation, installer, result, canceled] {
            // forThisCycle() does not fit here: it would drop a late result silently, and the
            // unpacked folder would stay behind.
            if (generation == m_generation)
                return staged(std::move(*result), canceled->load());
            // The cycle ended meanwhile: nothing of it is kept.
            if (const auto *folder = std::get_if<UpdateInstaller::Staged>(result.get()))
                offMainThread([installer, folder = *folder] { installer->discard(folder); }, [] {});
        });
}

void FeedUpdater::staged(std::variant<UpdateInstaller::Staged, QString> result, bool canceled)
{
    m_stageCanceled.reset();
    if (m_step != Step::extracting)
        return;
    if (const auto *folder = std::get_if<UpdateInstaller::Staged>(&result)) {
        // Recorded before the cancel is looked at, because discardPending() works on m_pending.
        // This covers a cancel that came too late to stop the unpacking.
        m_pending = *folder;
        m_pendingEntry = m_offer;
        if (canceled) {
            discardPending();
            return finish(UpdaterError::withCode(installationCanceledError, canceledSentence()));
        }
        // Ends without a word to the user; installPendingOnQuit() or a later check picks the
        // update up.
        if (m_silent)
            return finish(std::nullopt);
        return showReady();
    }
    // A canceled job may also bring back an error text; the cancellation is reported in its place.
    if (canceled)
        return finish(UpdaterError::withCode(installationCanceledError, canceledSentence()));
    fail(std::get<QString>(result));
}

// Reached from staged() and, for a build staged by an earlier cycle, straight from answerOffer().
// Setting the step first lets the driver answer inside the call.
void FeedUpdater::showReady()
{
    m_step = Step::ready;
    m_options.userDriver->showReadyToInstall(forThisCycle([this](UserChoice choice) {
        if (m_step == Step::ready)
            answerReady(choice);
    }));
}

void FeedUpdater::answerReady(UserChoice choice)
{
    // Skip removes the staged folder, while dismiss leaves m_pending set.
    switch (choice) {
    case UserChoice::install:
        return install();
    case UserChoice::skip:
        discardPending();
        return finish(std::nullopt);
    case UserChoice::dismiss:
        // Installed when the application quits.
        return finish(std::nullopt);
    }
}

void FeedUpdater::install()
{
    m_step = Step::installing;
    const auto quit = m_options.quitApplication;
    // Trying the quit again helps only once the swap is done; before that a
    // quit would end without either. A refused quit dropped the relaunch,
    // so the retry asks for it again.
    auto swapped = std::make_shared<bool>(false);
    // Not bound to the cycle: it captures copies of all it needs instead of `this`, so it can be
    // called at any later time.
    m_options.userDriver->showInstalling(false, [quit, swapped, installer = m_options.installer] {
        if (!*swapped)
            return;
        installer->requestRelaunch();
        quit();
    });
    if (m_step != Step::installing)
        return;
    auto error = std::make_shared<std::optional<QString>>();
    const std::shared_ptr<UpdateInstaller> installer = m_options.installer;
    // The worker and the follow-up use this copy, as the follow-up clears m_pending.
    const UpdateInstaller::Staged staged = *m_pending;
    const std::int64_t from = m_options.installedBuild;
    offMainThread([installer, staged, from, error] { *error = installer->install(staged, from); },
                  forThisCycle([this, error, staged, swapped] {
                      // Cleared on success and failure alike, so that installPendingOnQuit() does
                      // not try the same folder again.
                      m_pending.reset();
                      m_pendingEntry.reset();
                      if (*error) {
                          const std::shared_ptr<UpdateInstaller> installer = m_options.installer;
                          offMainThread([installer, staged] { installer->discard(staged); }, [] {});
                          return fail(**error);
                      }
                      // The cycle ends with the application: the launcher
                      // starts the new executable once it has returned.
                      *swapped = true;
                      // The relaunch is requested before the quit, which may end the event loop.
                      // The step stays at installing, so resetUpdateCycle() leaves this state
                      // alone while the application closes.
                      m_options.installer->requestRelaunch();
                      m_options.quitApplication();
                  }));
}

// Installs on the caller's thread, so the result is known when it returns. During installing the
// worker already has the folder, and during extracting there is none yet. m_pending is cleared
// first, so a second call finds nothing to do.
std::optional<QString> FeedUpdater::installPendingOnQuit()
{
    if (!m_pending || m_step == Step::installing || m_step == Step::extracting)
        return std::nullopt;
    const UpdateInstaller::Staged staged = *m_pending;
    m_pending.reset();
    m_pendingEntry.reset();
    auto error = m_options.installer->install(staged, m_options.installedBuild);
    if (error)
        m_options.installer->discard(staged);
    return error;
}

// What a cancel does depends on the step. A check ends right here and without an error, whereas
// extraction is only asked to stop and ends later with the canceled error. Steps that wait for an
// answer, and installing, ignore it.
void FeedUpdater::cancelCycle()
{
    switch (m_step) {
    case Step::checking:
        return finish(std::nullopt);
    case Step::downloading:
        // downloadDone() ends the cycle.
        m_archiveTransfer->cancel();
        return;
    case Step::extracting:
        // The installer notices between entries; staged() ends the cycle.
        if (m_stageCanceled)
            m_stageCanceled->store(true);
        return;
    default:
        return;
    }
}

// Ends the cycle at once instead of waiting for work to notice. A staging job still running then
// finds a newer generation and its folder is discarded. Installing is left to complete, and an
// update already staged stays in m_pending.
void FeedUpdater::resetUpdateCycle()
{
    if (m_step == Step::idle || m_step == Step::installing)
        return;
    if (m_step == Step::extracting) {
        if (m_stageCanceled)
            m_stageCanceled->store(true);
        // Whatever staging brings back is of no use now.
        return finish(UpdaterError::withCode(installationCanceledError, canceledSentence()));
    }
    finish(UpdaterError::withCode(installationCanceledError, canceledSentence()));
}

// A visible cycle stays in acknowledging until the user has seen the error; a background one goes
// straight to finish(), where only the delegate hears of it.
void FeedUpdater::fail(const QString &sentence)
{
    const UpdaterError error = UpdaterError::failure(sentence);
    if (!m_shown || m_silent)
        return finish(error);
    m_step = Step::acknowledging;
    m_options.userDriver->showUpdaterError(error, forThisCycle([this, error] { finish(error); }));
}

// The common end of a cycle. State is reset before the driver and the delegate are called, so the
// delegate may start a new check from its callback. m_pending is left alone on purpose of the
// later install.
void FeedUpdater::finish(const std::optional<UpdaterError> &error)
{
    // Both are read before the reset below, which would otherwise wipe what the last calls need.
    const bool shown = m_shown && !m_silent;
    const CheckKind kind = m_kind;
    ++m_generation; // answers of this cycle are void from here on
    m_step = Step::idle;
    m_shown = false;
    m_silent = false;
    retire(m_feedTransfer);
    retire(m_signatureTransfer);
    retire(m_archiveTransfer);
    dropDownload();
    if (m_stageCanceled) {
        // Tells a worker still unpacking to stop; its result no longer belongs to a current cycle.
        m_stageCanceled->store(true);
        m_stageCanceled.reset();
    }
    if (shown)
        m_options.userDriver->dismissInstallation();
    m_options.delegate->updateCycleFinished(kind, error);
    armSchedule();
    // Cleared as it is read, so one request gives one check. It is queued to run after the present
    // call stack has unwound, and skipped if another cycle has begun by then.
    if (std::exchange(m_userCheckQueued, false))
        QMetaObject::invokeMethod(
            m_context.get(),
            [this] {
                if (m_step == Step::idle)
                    beginCycle(CheckKind::userInitiated);
            },
            Qt::QueuedConnection);
}

void FeedUpdater::retire(std::unique_ptr<FeedTransfer> &transfer)
{
    if (!transfer)
        return;
    // Its signals may be on the stack: it stops taking data now and goes later.
    transfer->cancel();
    // The empty lambda exists to own the transfer, which is destroyed with it once the event has
    // run, or earlier when m_context is deleted. The caller's pointer is null afterwards.
    QMetaObject::invokeMethod(
        m_context.get(), [retired = std::shared_ptr<FeedTransfer>(std::move(transfer))] {}, Qt::QueuedConnection);
}

// Closes and removes the partial file; calling it again does nothing. Once stage() has reset
// m_download it no longer reaches the renamed archive, which the worker removes.
void FeedUpdater::dropDownload()
{
    if (!m_download)
        return;
    if (m_download->fd >= 0) {
        ::close(m_download->fd);
        m_download->fd = -1;
    }
    QFile::remove(m_download->path);
    m_download.reset();
}

// The members are cleared at once, before the folder is removed in the background, so nothing can
// install a folder that is being deleted.
void FeedUpdater::discardPending()
{
    if (!m_pending)
        return;
    const std::shared_ptr<UpdateInstaller> installer = m_options.installer;
    const UpdateInstaller::Staged staged = *m_pending;
    m_pending.reset();
    m_pendingEntry.reset();
    offMainThread([installer, staged] { installer->discard(staged); }, [] {});
}

} // namespace updater
