/*
 * Runs whole update cycles of FeedUpdater against a local HTTPS server, with fakes for the clock,
 * the user, the delegate and the installer. A test publishes a signed feed and serves an archive
 * by rewriting the routes file, builds an updater over the fakes, starts a check by hand or by
 * firing the clock, and runs the event loop until the delegate has seen enough finished cycles. It
 * then compares what the driver showed, what the installer was asked to do and what the server
 * logged. The certificates, the signing key and the server are shared by the suite; the rest is
 * new for each test.
 */
#include "app/updates/updater/FeedTransfer.h"
#include "app/updates/updater/FeedUpdater.h"
#include "app/updates/updater/tests/FeedFixtures.h"
#include "app/updates/tests/HistorySigning.h"

#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <thread>

namespace updater {
namespace {

using Json = nlohmann::json;
using testing::feedDocument;
using testing::feedItem;

// A clock that stands still until a test moves it, with room for one timer: arming again replaces
// the earlier delay and callback. Tests read the armed delay directly instead of waiting for it.
class FakeClock final : public UpdaterClock
{
public:
    QDateTime now() const override { return current; }
    void arm(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        armed = delay;
        m_fire = std::move(fire);
    }
    void disarm() override
    {
        armed.reset();
        m_fire = nullptr;
    }
    // Moves the clock to the armed moment and fires.
    void fire()
    {
        // Firing an unarmed clock fails the test here, before an empty callback could be called.
        ASSERT_TRUE(armed);
        current = current.addMSecs(armed->count());
        armed.reset();
        // The delay is cleared and the callback moved out before the call, because the callback
        // may arm the clock again. Clearing afterwards would wipe out that new timer, which the
        // Schedule test expects to find.
        auto fire = std::move(m_fire);
        fire();
    }

    // A fixed moment, so delays computed from the last check come out the same on every run.
    QDateTime current = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
    std::optional<std::chrono::milliseconds> armed;

private:
    std::function<void()> m_fire;
};

// Records what the user would see, one line per step (runs of data received
// as one line), and answers at once.
class RecordingDriver final : public UserDriver
{
public:
    void showPermissionRequest(std::function<void(PermissionResponse)> reply) override
    {
        add("permission");
        // Kept and not answered, so a test can look at the unanswered state first. A second
        // request replaces the reply of the first.
        permissionReply = std::move(reply);
    }
    void showUserInitiatedCheck(Action cancellation) override
    {
        add("check");
        // Stored without being called; the download replaces it with its own cancellation.
        cancel = std::move(cancellation);
    }
    void showUpdateFound(const FeedItem &item, const UpdateState &state, Reply reply) override
    {
        // The event is recorded before the reply is given, since the reply can lead straight to
        // further events and the list would otherwise be out of order. The text also tells a
        // staged build from a new one and a user's check from a scheduled one.
        add("found " + item.versionString.toStdString() + (state.stage == UpdateStage::downloaded ? " downloaded" : "")
            + (state.userInitiated ? " user" : " scheduled"));
        // An empty choice leaves the offer open. The default is to install, so a test that wants
        // to stop at the offer has to set another answer.
        if (offerChoice)
            reply(*offerChoice);
    }
    void showReleaseNotes(const QString &) override { add("notes"); }
    void showReleaseNotesFailed(const UpdaterError &) override { add("notes failed"); }
    void showNoUpdateFound(const UpdaterError &error, Action acknowledgement) override
    {
        add("no update " + std::to_string(error.code) + ' ' + error.description.toStdString());
        // Acknowledged within the call, so a cycle that ends with a message needs no further
        // action from the test.
        acknowledgement();
    }
    void showUpdaterError(const UpdaterError &error, Action acknowledgement) override
    {
        add("error " + error.description.toStdString());
        acknowledgement();
    }
    void showDownloadInitiated(Action cancellation) override
    {
        add("download");
        cancel = std::move(cancellation);
    }
    void showExpectedContentLength(std::uint64_t length) override { add("length " + std::to_string(length)); }
    void showDataReceived(std::uint64_t length) override
    {
        // Joins a run of reports into one line, because how many there are depends on timing. The
        // byte total and the number of reports are counted separately below and are not reset with
        // the events.
        if (events.empty() || events.back() != "received")
            add("received");
        received += length;
        receivedReports += 1;
        // The stored action is emptied before it is called, so further data cannot cancel a second
        // time.
        if (cancelOnData && cancel)
            std::exchange(cancel, nullptr)();
    }
    void showExtractionStarted() override
    {
        add("extraction");
        // Extraction brings no cancellation of its own; the action received when the download
        // began is used here too.
        if (cancelOnExtraction && cancel)
            std::exchange(cancel, nullptr)();
    }
    void showExtractionProgress(double fraction) override { add("progress " + QString::number(fraction).toStdString()); }
    void showReadyToInstall(Reply reply) override
    {
        add("ready");
        // The second question of a cycle, asked once the build is staged. Dismiss keeps the staged
        // copy for later, skip has it discarded, and install goes on to the installation.
        if (readyChoice)
            reply(*readyChoice);
    }
    void showInstalling(bool terminated, Action retry) override
    {
        add(terminated ? "installing terminated" : "installing");
        // Kept so that a test can play the user who tries again after the application refused to
        // quit.
        retryTermination = std::move(retry);
    }
    void showInstalledAndRelaunched(bool relaunched, Action acknowledgement) override
    {
        add(relaunched ? "installed and relaunched" : "installed");
        acknowledgement();
    }
    void dismissInstallation() override { add("dismiss"); }
    void showUpdateInFocus() override { add("focus"); }

    void add(std::string event) { events.push_back(std::move(event)); }

    std::vector<std::string> events;
    std::optional<UserChoice> offerChoice = UserChoice::install;
    std::optional<UserChoice> readyChoice = UserChoice::install;
    bool cancelOnData = false;
    bool cancelOnExtraction = false;
    Action cancel;
    Action retryTermination;
    std::function<void(PermissionResponse)> permissionReply;
    std::uint64_t received = 0;
    int receivedReports = 0;
};

// The end of a cycle as the application sees it. The length of the finished list is what
// waitForCycles() watches, so a test must clear it or count on from the earlier cycles.
class RecordingDelegate final : public UpdaterDelegate
{
public:
    QSet<QString> allowedChannels() override { return channels; }
    void updateCycleFinished(CheckKind kind, const std::optional<UpdaterError> &error) override
    {
        // Cycles without an error are stored with code 0 and an empty sentence, including those
        // where the user dismissed or skipped the offer.
        finished.emplace_back(kind, error ? error->code : 0, error ? error->description.toStdString() : "");
    }

    QSet<QString> channels;
    // Kind, error code (0 for none) and sentence of each finished cycle.
    std::vector<std::tuple<CheckKind, int, std::string>> finished;
};

// Stages by reading the archive it is given; records every call.
class FakeInstaller final : public UpdateInstaller
{
public:
    std::optional<QString> checkInstallable() const override { return refusal; }
    std::variant<Staged, QString> stage(const QString &archivePath, std::int64_t build,
                                        const std::function<void(double)> &progress,
                                        const std::function<bool()> &canceled) override
    {
        // Lets a test hold the extraction open until the updater has passed on the cancellation.
        // The staged copy is still returned afterwards, which leaves the updater to discard it.
        while (holdUntilCanceled && !canceled())
            QThread::msleep(5);
        QFile file(archivePath);
        struct stat status {};
        // lstat looks at the path itself and does not follow a symbolic link, so the mode recorded
        // below belongs to the entry that was handed over.
        const bool opened = file.open(QIODevice::ReadOnly) && ::lstat(QFile::encodeName(archivePath), &status) == 0;
        {
            // Staging runs off the main thread while tests read the list of calls, so the
            // recording is done under the mutex. The progress reports follow after it is released,
            // so no callback runs with it held.
            const std::lock_guard lock(mutex);
            calls.push_back("stage " + std::to_string(build));
            stagedBytes = opened ? file.readAll() : QByteArray();
            // The mask drops the file type and keeps the permission bits, so a private file
            // compares equal to 0600.
            archiveMode = status.st_mode & 07777;
            archiveName = QFileInfo(archivePath).fileName();
        }
        progress(0.5);
        progress(1);
        return Staged{QStringLiteral("/staging/%1").arg(build), build};
    }
    std::optional<QString> install(const Staged &staged, std::int64_t fromBuild) override
    {
        const std::lock_guard lock(mutex);
        calls.push_back("install " + std::to_string(fromBuild) + " to " + std::to_string(staged.build));
        // An empty result means the installation succeeded; a text would be the reason it failed.
        return std::nullopt;
    }
    void discard(const Staged &staged) override
    {
        const std::lock_guard lock(mutex);
        calls.push_back("discard " + std::to_string(staged.build));
    }
    void requestRelaunch() override { record("relaunch"); }
    void removeLeftovers() override { record("leftovers"); }
    std::optional<Installed> takeInstalledMarker(std::int64_t runningBuild) override
    {
        record("marker " + std::to_string(runningBuild));
        // Hands the marker out once and leaves it empty, so a later start has nothing to report.
        return std::exchange(marker, std::nullopt);
    }

    void record(std::string call)
    {
        // The mutex is not recursive: this must not be called from code that already holds it.
        const std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // The calls besides the ones every start makes.
    std::vector<std::string> cycleCalls()
    {
        const std::lock_guard lock(mutex);
        std::vector<std::string> result;
        // The marker call ends in a build number, as in "marker 100", so it is recognized by its
        // beginning and not by the whole text.
        for (const auto &call : calls)
            if (call != "leftovers" && call.rfind("marker", 0) != 0)
                result.push_back(call);
        return result;
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::optional<QString> refusal;
    std::optional<Installed> marker;
    // Atomic because the test sets it on the main thread while the staging thread reads it in its
    // loop.
    std::atomic<bool> holdUntilCanceled = false;
    QByteArray stagedBytes;
    unsigned archiveMode = 0;
    QString archiveName;
};

// Holds the server side for the whole suite and a fresh set of fakes for each test. Helpers that
// change routes write them to disk at once, so a change counts from the next request on.
class FeedUpdaterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<testsupport::TemporaryDirectory>();
        const auto path = [](const char *name) { return folder->filePath(QLatin1String(name)); };
        signer = std::make_unique<updates::testing::HistorySigner>(folder->path(), QStringLiteral("feed"));

        // A throwaway authority and a certificate for 127.0.0.1 signed by it.
        QFile extensions(path("leaf.ext"));
        ASSERT_TRUE(extensions.open(QIODevice::WriteOnly));
        // A client that connects to a numeric address looks for that address among the alternative
        // names of the certificate; the common name alone would not do.
        extensions.write("subjectAltName=IP:127.0.0.1\n");
        extensions.close();
        // Shared by both key requests: a P-256 key, stored without a passphrase so that no tool
        // stops to ask for one.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        using updates::testing::runTool;
        // Three steps: the authority signs itself, the server's key comes with a signing request,
        // and the authority then signs that request together with the address from the extensions
        // file. Each step reads files written by the one before, so the order is fixed.
        runTool(QStringLiteral("openssl"),
                QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                    + QStringList{QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                                  QStringLiteral("/CN=Quillmote Test Authority"), QStringLiteral("-keyout"),
                                  path("ca.key"), QStringLiteral("-out"), path("ca.pem")});
        runTool(QStringLiteral("openssl"),
                QStringList{QStringLiteral("req")} + ec
                    + QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                                  path("leaf.key"), QStringLiteral("-out"), path("leaf.csr")});
        runTool(QStringLiteral("openssl"),
                {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("leaf.csr"),
                 QStringLiteral("-CA"), path("ca.pem"), QStringLiteral("-CAkey"), path("ca.key"),
                 QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("1"),
                 QStringLiteral("-extfile"), path("leaf.ext"), QStringLiteral("-out"), path("leaf.pem")});
        // Given to every updater through its options; with it the updater accepts the server's
        // certificate, which no system store knows.
        authorities = QSslCertificate::fromPath(path("ca.pem"));

        routesFile = path("routes.json");
        logFile = path("requests.jsonl");
        server = std::make_unique<QProcess>();
        // Errors of the server appear in the test output, while its standard output stays free for
        // the line that reports the port.
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server->start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                      {testsupport::sourceDirectory() + QStringLiteral("/app/updates/updater/tests/feed_server.py"),
                       QStringLiteral("--routes"), routesFile, QStringLiteral("--log"), logFile,
                       QStringLiteral("--cert"), path("leaf.pem"), QStringLiteral("--key"), path("leaf.key")});
        ASSERT_TRUE(server->waitForStarted(10'000));
        // A chunk of output may end in the middle of a line, so this waits until a whole line is
        // there. If the server stays silent for 20 s, the assertion ends the setup.
        while (!server->canReadLine())
            ASSERT_TRUE(server->waitForReadyRead(20'000)) << "the feed server did not report its port";
        // Drops the five characters in front of the number. Text that is not a number becomes 0,
        // which the next assertion catches.
        port = server->readLine().trimmed().mid(5).toInt();
        ASSERT_GT(port, 0);
    }

    static void TearDownTestSuite()
    {
        // The process is stopped and waited for before its object goes, and the folder goes last
        // because the server and the signer work with files in it.
        server->kill();
        server->waitForFinished(5'000);
        server.reset();
        signer.reset();
        folder.reset();
    }

    void SetUp() override
    {
        // The server runs on from test to test, so the log is removed to make targets() list only
        // the requests of this test.
        QFile::remove(logFile);
        routes = Json::object();
        writeRoutes();
        // Stored in the scratch folder of this test, so no setting carries over to the next one.
        defaults = std::make_unique<platform::UserDefaults>(scratch.filePath(QStringLiteral("defaults.json")));
        // Answered before: most tests are about the cycle, not the question.
        defaults->setValue(QString::fromLatin1(FeedUpdater::automaticChecksKey), false);
        clock = std::make_shared<FakeClock>();
        installer = std::make_shared<FakeInstaller>();
    }

    void TearDown() override
    {
        // The updater goes first because it holds plain pointers to the driver, the delegate and
        // the defaults.
        updater.reset();
        // Work still queued off the main thread finishes before the fakes go.
        QThreadPool::globalInstance()->waitForDone();
        // Delivers what the finished work has posted to the main thread, while the fakes can still
        // be reached.
        QCoreApplication::processEvents();
    }

    static std::string url(const std::string &target)
    {
        return "https://127.0.0.1:" + std::to_string(port) + target;
    }

    static QString writeFile(const QString &name, const QByteArray &bytes)
    {
        static int count = 0;
        // The running number gives every call a new file, so publishing again does not change the
        // bytes of a reply that may still be on its way.
        const QString path = folder->filePath(name + QString::number(++count));
        QFile file(path);
        // A short write counts as a failure. It throws because the fatal assertions of the test
        // library need a function that returns nothing, and this one returns the path.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write a fixture");
        return path;
    }

    void writeRoutes()
    {
        // Written under another name and then moved into place, so the server does not read a
        // half-written file. The old file is removed first because QFile::rename() refuses a
        // target that exists.
        const QString path = folder->filePath(QStringLiteral("routes.json.new"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(routes.dump()));
        file.close();
        QFile::remove(routesFile);
        QFile::rename(path, routesFile);
    }

    // The feed and its signature file at /feed.json and /feed.json.sig.
    void publish(const QByteArray &document, const QByteArray &signedBytes = {})
    {
        // Signs the document unless other bytes are given. With other bytes the server delivers a
        // feed whose signature is valid, but for a different document.
        const QByteArray signature = signer->sign(signedBytes.isEmpty() ? document : signedBytes).toBase64() + '\n';
        routes["/feed.json"] = Json{{"file", writeFile(QStringLiteral("feed"), document).toStdString()}};
        routes["/feed.json.sig"] = Json{{"file", writeFile(QStringLiteral("signature"), signature).toStdString()}};
        writeRoutes();
    }

    void serve(const std::string &target, Json reply)
    {
        // Replaces an earlier reply for the same target. This also works for the feed itself, so a
        // test can publish first and then override one of its two routes.
        routes[target] = std::move(reply);
        writeRoutes();
    }

    Json servedFile(const QByteArray &bytes) { return Json{{"file", writeFile(QStringLiteral("archive"), bytes).toStdString()}}; }

    FeedUpdater &makeUpdater(std::int64_t installedBuild = 100)
    {
        // The defaults fit most tests: build 100 installed on system 12.4.0, with a feed that
        // offers 101. The delegate, driver and defaults are passed as plain pointers to members of
        // the fixture.
        FeedUpdater::Options options;
        options.configuration.feedURL = QUrl(QString::fromStdString(url("/feed.json")));
        options.configuration.historyURL = QUrl(QString::fromStdString(url("/history.json")));
        options.configuration.publicKey = signer->publicKey();
        options.installedBuild = installedBuild;
        options.userDriver = &driver;
        options.delegate = &delegate;
        options.installer = installer;
        options.defaults = defaults.get();
        options.clock = clock;
        options.systemVersion = QStringLiteral("12.4.0");
        options.downloadFolder = downloads();
        // Counts the requests to quit instead of ending the test program.
        options.quitApplication = [this] { ++quits; };
        options.authorities = authorities;
        // The new updater is built before the assignment destroys the previous one, so for a
        // moment both exist and share the fakes.
        updater = std::make_unique<FeedUpdater>(std::move(options));
        return *updater;
    }

    QString downloads() const { return scratch.filePath(QStringLiteral("cache/Quillmote/Updates")); }

    // Runs the event loop until `done` or 20 s.
    static bool waitUntil(const std::function<bool()> &done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 20'000) {
            // Replies and timers reach the updater through this thread's event loop, so a plain
            // sleep would never let a cycle advance.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(1);
        }
        // Asks once more, so a condition that came true in the last round still counts as met.
        return done();
    }

    bool waitForCycles(std::size_t count)
    {
        // Counts all cycles since the list was last cleared, not just new ones: the second check
        // of a test waits for 2.
        return waitUntil([&] { return delegate.finished.size() >= count; });
    }

    static std::vector<std::string> targets()
    {
        std::vector<std::string> result;
        QFile file(logFile);
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty()) {
                const Json record = Json::parse(line.toStdString());
                // Records without a target are passed over.
                if (record.contains("target"))
                    result.push_back(record["target"]);
            }
        // Sorted because the feed and its signature may arrive in either order. Expected lists
        // have to be in sorted order as well, and repeated requests stay in as duplicates.
        std::sort(result.begin(), result.end());
        return result;
    }

    QStringList downloadFolderEntries() const
    {
        // Hidden entries are included, so a partial download under a dotted name would show up. A
        // folder that was never created also gives an empty list.
        return QDir(downloads()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static inline std::unique_ptr<testsupport::TemporaryDirectory> folder;
    static inline std::unique_ptr<updates::testing::HistorySigner> signer;
    static inline std::unique_ptr<QProcess> server;
    static inline QList<QSslCertificate> authorities;
    static inline QString routesFile, logFile;
    static inline int port = 0;

    // New for each test. It holds the defaults and the download folder, while the static folder
    // above holds what the server reads.
    testsupport::TemporaryDirectory scratch;
    Json routes;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<FakeInstaller> installer;
    RecordingDriver driver;
    RecordingDelegate delegate;
    std::unique_ptr<FeedUpdater> updater;
    int quits = 0;
};

// An archive of some size with bytes that are not all alike.
QByteArray updaterArchive(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7919) >> 3);
    return bytes;
}

TEST_F(FeedUpdaterTest, UserInitiatedCycleFromCheckToRelaunch)
{
    const QByteArray archive = updaterArchive(300'000);
    // The installed build is in the feed too, with an archive of its own; the list of requests
    // below shows that it is never fetched.
    publish(feedDocument({feedItem(100, "old", url("/old.tar.xz")), feedItem(101, archive, url("/101.tar.xz"))}));
    serve("/101.tar.xz", servedFile(archive));

    FeedUpdater &feed = makeUpdater();
    // start() returns an error or nothing, so a false result means the updater has started.
    ASSERT_FALSE(feed.start());
    feed.checkForUpdates();
    // Waits for the request to quit, since an accepted installation ends there and not with a
    // dismissed window.
    ASSERT_TRUE(waitUntil([&] { return quits > 0; }));

    EXPECT_EQ(driver.events, (std::vector<std::string>{"check", "found 101 user", "download", "length 300000", "received",
                                                        "extraction", "progress 0.5", "progress 1", "ready",
                                                        "installing"}));
    EXPECT_EQ(driver.received, 300'000u);
    // Each call names its builds: staging gets the new one, installation goes from the installed
    // 100 to 101, and the relaunch is requested besides.
    EXPECT_EQ(installer->cycleCalls(), (std::vector<std::string>{"stage 101", "install 100 to 101", "relaunch"}));
    EXPECT_EQ(installer->stagedBytes, archive);
    EXPECT_EQ(installer->archiveMode, 0600u);
    // Unpacked under the cycle's own name, so a later download of the same build is never removed with it.
    EXPECT_TRUE(installer->archiveName.startsWith(QStringLiteral("101.download."))) << installer->archiveName.toStdString();
    // The download has been removed by now, although its staged build is already on the way to
    // being installed.
    EXPECT_TRUE(downloadFolderEntries().isEmpty());
    EXPECT_EQ(targets(), (std::vector<std::string>{"/101.tar.xz", "/feed.json", "/feed.json.sig"}));
    EXPECT_EQ(quits, 1);
    // The retry of a blocked quit asks for the relaunch again (the refusal
    // dropped it) and quits again.
    ASSERT_TRUE(driver.retryTermination);
    // Stands for the user's second attempt. It repeats the relaunch request and the quit, but not
    // the installation.
    driver.retryTermination();
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(installer->cycleCalls(),
              (std::vector<std::string>{"stage 101", "install 100 to 101", "relaunch", "relaunch"}));
}

TEST_F(FeedUpdaterTest, WhatIsOffered)
{
    struct Case
    {
        const char *name;
        std::vector<Json> items;
        bool userInitiated;
        std::optional<std::int64_t> skipped;
        QSet<QString> channels;
        std::vector<std::string> events;
        int code;
    };
    const auto beta = [](std::int64_t build) {
        Json item = feedItem(build);
        item["channel"] = "beta";
        return item;
    };
    const auto requiring = [](std::int64_t build, const char *system) {
        Json item = feedItem(build);
        item["minimumSystemVersion"] = system;
        return item;
    };
    // The whole sequence of a user's check that finds nothing: progress, the message with its code
    // and sentence, and the end.
    const std::vector<std::string> upToDate{"check", "no update 1001 Quillmote is up to date.", "dismiss"};
    const std::vector<std::string> found101{"check", "found 101 user", "dismiss"};
    // A skipped build matters to scheduled checks only: with 101 skipped, a user's check still
    // offers it, while the scheduled one shows nothing at all and reports code 1001 to the
    // delegate alone.
    const Case cases[] = {
        {"the installed build", {feedItem(100)}, true, {}, {}, upToDate, 1001},
        {"the installed build and the one before", {feedItem(99), feedItem(100)}, true, {}, {}, upToDate, 1001},
        {"the next build", {feedItem(100), feedItem(101)}, true, {}, {}, found101, 0},
        {"beta, not allowed", {feedItem(101), beta(102)}, true, {}, {}, found101, 0},
        {"beta, allowed", {feedItem(101), beta(102)}, true, {}, {QStringLiteral("beta")},
         {"check", "found 102 user", "dismiss"}, 0},
        {"skipped, user-initiated", {feedItem(101)}, true, 101, {}, found101, 0},
        {"skipped, scheduled", {feedItem(101)}, false, 101, {}, {}, 1001},
        {"not skipped, scheduled", {feedItem(101)}, false, {}, {}, {"found 101 scheduled", "dismiss"}, 0},
        {"system too old", {requiring(101, "12.5")}, true, {}, {}, upToDate, 1001},
    };
    // Every case ends at the offer, so no archive has to be served.
    driver.offerChoice = UserChoice::dismiss;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        driver.events.clear();
        delegate.finished.clear();
        // The channels belong to the delegate and not to the updater's options; they are set
        // before the check that asks for them.
        delegate.channels = test.channels;
        if (test.skipped)
            defaults->setValue(QString::fromLatin1(FeedUpdater::skippedBuildKey), qint64(*test.skipped));
        else
            defaults->remove(QString::fromLatin1(FeedUpdater::skippedBuildKey));
        // A scheduled case needs automatic checks on, or start() would not arm the clock and
        // fire() would fail. The other cases keep them off, so the check by hand is the only one.
        defaults->setValue(QString::fromLatin1(FeedUpdater::automaticChecksKey), !test.userInitiated);
        publish(feedDocument(test.items));

        FeedUpdater &feed = makeUpdater();
        ASSERT_FALSE(feed.start());
        if (test.userInitiated)
            feed.checkForUpdates();
        else
            clock->fire();
        ASSERT_TRUE(waitForCycles(1));
        EXPECT_EQ(driver.events, test.events);
        EXPECT_EQ(std::get<0>(delegate.finished[0]), test.userInitiated ? CheckKind::userInitiated : CheckKind::scheduled);
        EXPECT_EQ(std::get<1>(delegate.finished[0]), test.code);
    }
    // The installer is the same for all cases, so this covers the whole table.
    EXPECT_TRUE(installer->cycleCalls().empty());
}

TEST_F(FeedUpdaterTest, OfferAnswers)
{
    const QByteArray archive = updaterArchive(1000);
    publish(feedDocument({feedItem(101, archive, url("/101.tar.xz"))}));
    serve("/101.tar.xz", servedFile(archive));
    const QString skippedKey = QString::fromLatin1(FeedUpdater::skippedBuildKey);

    // Skip remembers the build; dismiss does not.
    driver.offerChoice = UserChoice::dismiss;
    // The same updater is used for all three checks, so the numbers of finished cycles below add
    // up from 1 to 3.
    makeUpdater().checkForUpdates();
    ASSERT_TRUE(waitForCycles(1));
    EXPECT_FALSE(defaults->hasStoredValue(skippedKey));
    driver.offerChoice = UserChoice::skip;
    updater->checkForUpdates();
    ASSERT_TRUE(waitForCycles(2));
    // The build is stored as a number. The third check offers 101 all the same because the user
    // starts it.
    EXPECT_EQ(defaults->integerValue(skippedKey), 101);
    EXPECT_TRUE(installer->cycleCalls().empty());

    // Skip at the ready prompt throws the staged copy away.
    driver.events.clear();
    driver.offerChoice = UserChoice::install;
    driver.readyChoice = UserChoice::skip;
    updater->checkForUpdates();
    ASSERT_TRUE(waitForCycles(3));
    // The staged copy may be discarded after the cycle has been reported as finished, so this
    // needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return installer->cycleCalls().size() == 2; }));
    EXPECT_EQ(installer->cycleCalls(), (std::vector<std::string>{"stage 101", "discard 101"}));
    EXPECT_EQ(driver.events.back(), "dismiss");
    EXPECT_EQ(std::get<1>(delegate.finished.back()), 0);
    EXPECT_FALSE(updater->installPendingOnQuit());
    // installPendingOnQuit() also returns false when it does install, as the test of automatic
    // downloads shows. That the number of calls stays at 2 is what proves nothing was installed.
    EXPECT_EQ(installer->cycleCalls().size(), 2u);
    EXPECT_EQ(quits, 0);
}

TEST_F(FeedUpdaterTest, InformationOnlyReleaseIsNeverDownloaded)
{
    // The item keeps its archive, and the driver answers the offer with install by default. The
    // cycle ends at the offer anyway, and the log shows requests for the feed and its signature
    // only.
    Json item = feedItem(101, "x", url("/101.tar.xz"));
    item["informationOnly"] = true;
    item["informationURL"] = "https://quillmote.app/101";
    publish(feedDocument({item}));
    makeUpdater().checkForUpdates();
    ASSERT_TRUE(waitForCycles(1));
    EXPECT_EQ(driver.events, (std::vector<std::string>{"check", "found 101 user", "dismiss"}));
    EXPECT_EQ(targets(), (std::vector<std::string>{"/feed.json", "/feed.json.sig"}));
}

TEST_F(FeedUpdaterTest, RefusedFeedsRequestNoArchive)
{
    const QByteArray document = feedDocument({feedItem(101, "x", url("/101.tar.xz"))});
    QByteArray changed = document;
    // The last digit of 101 stands 11 characters into the match, so the served feed claims build
    // 102 while the signature covers 101.
    changed[changed.indexOf("\"build\": 101") + 11] = '2';
    struct Case
    {
        const char *name;
        std::function<void()> publishing;
        std::string sentence;
    };
    // The publishing steps are stored as functions and run inside the loop, because each one
    // changes the shared routes and would otherwise be overwritten by the next row.
    const Case cases[] = {
        {"one byte changed", [&] { publish(changed, document); }, FeedError::notVerified().toStdString()},
        {"no signature",
         [&] {
             publish(document);
             routes.erase("/feed.json.sig");
             writeRoutes();
         },
         "The update server answered with an error (HTTP 404). Try again later."},
        {"schema 2", [&] { publish(feedDocument({feedItem(101)}, 2)); }, FeedError::unsupported().toStdString()},
        {"feed over http",
         [&] {
             publish(document);
             // Overrides the feed's route only. The redirect leaves HTTPS and is refused with its
             // own sentence, so nothing has to listen at the plain address.
             serve("/feed.json", Json{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/feed.json"}}}});
         },
         FeedTransfer::insecureRedirect().toStdString()},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QFile::remove(logFile);
        // Starts each case without the routes of the one before; the log and the recorded events
        // are emptied for the same reason.
        routes = Json::object();
        driver.events.clear();
        delegate.finished.clear();
        test.publishing();
        makeUpdater().checkForUpdates();
        ASSERT_TRUE(waitForCycles(1));
        EXPECT_EQ(driver.events, (std::vector<std::string>{"check", "error " + test.sentence, "dismiss"}));
        // The delegate gets the same general code for all these refusals; only the sentence tells
        // them apart.
        EXPECT_EQ(std::get<1>(delegate.finished[0]), int(updaterFailure));
        for (const auto &target : targets())
            EXPECT_NE(target, "/101.tar.xz");
    }
}

TEST_F(FeedUpdaterTest, RefusedDownloadsReachNoInstaller)
{
    const QByteArray archive = updaterArchive(200'000);
    QByteArray damaged = archive;
    // Flips one bit and keeps the size, so the length check passes and the digest has to find the
    // damage.
    damaged[1000] = char(damaged[1000] ^ 1);
    struct Case
    {
        const char *name;
        std::int64_t signedLength;
        Json reply;
        std::string sentence;
    };
    const std::string wrongSize = "The downloaded update does not have the expected size.";
    const std::string tooLarge = "The downloaded update is larger than expected.";
    // The signed length is 200,000 give or take the number in the row. With 10 more, the transfer
    // ends too early; with 100 fewer, it is stopped as too large, whether the reply declares its
    // size beforehand or the surplus only shows while reading.
    const Case cases[] = {
        {"wrong digest", archive.size(), servedFile(damaged), "The downloaded update is damaged."},
        {"shorter than signed", archive.size() + 10, servedFile(archive), wrongSize},
        {"longer, as declared", archive.size() - 100, servedFile(archive), tooLarge},
        {"longer, unframed", archive.size() - 100, [&] { Json r = servedFile(archive); r["unframed"] = true; return r; }(), tooLarge},
        // HTTP framing keeps the bytes beyond the declared length out; the rest does not hash right.
        {"more sent than declared",
         archive.size() - 100,
         [&] { Json r = servedFile(archive); r["drip"] = {{"chunk", 16384}, {"interval", 0}}; r["length"] = archive.size() - 100; return r; }(),
         "The downloaded update is damaged."},
        {"redirect to http",
         archive.size(),
         Json{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:" + std::to_string(port) + "/plain"}}}},
         FeedTransfer::insecureRedirect().toStdString()},
        {"missing", archive.size(), Json{{"status", 404}}, "The update server answered with an error (HTTP 404). Try again later."},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        driver.events.clear();
        delegate.finished.clear();
        Json item = feedItem(101, archive, url("/101.tar.xz"));
        // Only the length is changed. The digest is still that of the whole archive, so a reply
        // cut to the signed 199,900 bytes passes the size check and fails on the hash.
        item["archive"]["length"] = test.signedLength;
        publish(feedDocument({item}));
        serve("/101.tar.xz", test.reply);

        makeUpdater().checkForUpdates();
        ASSERT_TRUE(waitForCycles(1));
        // The line before the last is read next. Asking for three events, the check, the offer and
        // the error at least, keeps that index in range.
        ASSERT_GE(driver.events.size(), 3u);
        // Counted from the end because the cases differ in how far the download gets, and so in
        // the events that come before the error.
        EXPECT_EQ(driver.events[driver.events.size() - 2], "error " + test.sentence);
        EXPECT_EQ(driver.events.back(), "dismiss");
        EXPECT_TRUE(installer->cycleCalls().empty());
        // A refused download leaves no file behind, not even the part that had arrived.
        EXPECT_TRUE(downloadFolderEntries().isEmpty()) << downloadFolderEntries().join(u' ').toStdString();
    }
}

// A redirect carries a body (here as large as the archive, as some servers
// send): it is decided from the head, so neither kind waits for the transfer
// time-out (30 s, beyond the 20 s a cycle is given here).
TEST_F(FeedUpdaterTest, RedirectsAreDecidedFromTheirHead)
{
    const QByteArray archive = updaterArchive(300'000);
    const std::string body = writeFile(QStringLiteral("redirect-body"), updaterArchive(3'000'000)).toStdString();
    // Builds a redirect that carries the large body along with its location, which may be absolute
    // or relative.
    const auto redirect = [&](int status, const std::string &location) {
        return Json{{"status", status}, {"file", body}, {"headers", {{"Location", location}}}};
    };
    // A followed redirect gets as far as the ready prompt, which is dismissed below, so this is
    // the last event but one.
    const std::string followed = "ready";
    struct Case
    {
        const char *name;
        std::map<std::string, Json> replies;
        std::string outcome; // the driver's last event before "dismiss"
        std::vector<std::string> requested;
    };
    // Relative locations resolve against the address that sent them: real.tar.xz, sent by /hop,
    // becomes /real.tar.xz. The name localhost counts as another server although it is the same
    // machine and port. In the loop, the archive is requested once at first and once more for
    // every redirect allowed.
    const Case cases[] = {
        {"same origin", {{"/101.tar.xz", redirect(302, url("/real.tar.xz"))}}, followed,
         {"/101.tar.xz", "/real.tar.xz"}},
        {"same origin, relative, twice",
         {{"/101.tar.xz", redirect(301, "/hop")}, {"/hop", redirect(307, "real.tar.xz")}}, followed,
         {"/101.tar.xz", "/hop", "/real.tar.xz"}},
        {"to http", {{"/101.tar.xz", redirect(302, "http://127.0.0.1:" + std::to_string(port) + "/real.tar.xz")}},
         "error " + FeedTransfer::insecureRedirect().toStdString(), {"/101.tar.xz"}},
        {"to another server",
         {{"/101.tar.xz", redirect(302, "https://localhost:" + std::to_string(port) + "/real.tar.xz")}},
         "error " + FeedTransfer::redirectElsewhere().toStdString(), {"/101.tar.xz"}},
        {"in a loop", {{"/101.tar.xz", redirect(302, url("/101.tar.xz"))}},
         "error " + FeedTransfer::tooManyRedirects().toStdString(),
         std::vector<std::string>(FeedTransfer::maximumRedirects + 1, "/101.tar.xz")},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        driver.events.clear();
        delegate.finished.clear();
        publish(feedDocument({feedItem(101, archive, url("/101.tar.xz"))}));
        for (const auto &[target, reply] : test.replies)
            serve(target, reply);
        serve("/real.tar.xz", servedFile(archive));
        driver.readyChoice = UserChoice::dismiss;
        // A new installer for each case, since some rows stage a build and others expect no calls.
        // It has to be in place before makeUpdater() passes it on.
        installer = std::make_shared<FakeInstaller>();
        QFile::remove(logFile);

        makeUpdater().checkForUpdates();
        ASSERT_TRUE(waitForCycles(1));
        ASSERT_GE(driver.events.size(), 2u);
        EXPECT_EQ(driver.events[driver.events.size() - 2], test.outcome);
        std::vector<std::string> requested = test.requested;
        // The rows list only the requests for archives. The two for the feed are added here, and
        // the list is sorted to match what targets() returns.
        requested.insert(requested.end(), {"/feed.json", "/feed.json.sig"});
        std::sort(requested.begin(), requested.end());
        EXPECT_EQ(targets(), requested);
        if (test.outcome == followed) {
            EXPECT_EQ(installer->stagedBytes, archive);
        } else {
            EXPECT_TRUE(installer->cycleCalls().empty());
        }
        // Removes the redirects of this case, so that a route such as /hop does not answer in the
        // next one.
        routes = Json::object();
        writeRoutes();
    }
}

TEST_F(FeedUpdaterTest, AnUninstallableCopyIsNotDownloaded)
{
    publish(feedDocument({feedItem(101, "x", url("/101.tar.xz"))}));
    // The installer is asked after the user has accepted the offer and before the transfer starts:
    // the refusal follows the offer in the events, and the archive is missing from the requests.
    installer->refusal = QStringLiteral("Quillmote cannot update itself in /opt: other users can change that folder.");
    makeUpdater().checkForUpdates();
    ASSERT_TRUE(waitForCycles(1));
    EXPECT_EQ(driver.events, (std::vector<std::string>{"check", "found 101 user", "error " + installer->refusal->toStdString(), "dismiss"}));
    EXPECT_EQ(targets(), (std::vector<std::string>{"/feed.json", "/feed.json.sig"}));
}

TEST_F(FeedUpdaterTest, DataReceivedIsThrottledAndAddsUp)
{
    const QByteArray archive = updaterArchive(400'000);
    publish(feedDocument({feedItem(101, archive, url("/101.tar.xz"))}));
    Json reply = servedFile(archive);
    // 400,000 bytes in pieces of 4,000 make 100 pieces; with 8 ms between them the transfer takes
    // about 0.8 s.
    reply["drip"] = {{"chunk", 4000}, {"interval", 0.008}};
    serve("/101.tar.xz", reply);
    driver.readyChoice = UserChoice::dismiss;

    QElapsedTimer elapsed;
    elapsed.start();
    makeUpdater().checkForUpdates();
    ASSERT_TRUE(waitForCycles(1));
    // The reports add up to the whole archive, so bytes held back by the throttle are still
    // reported at the end.
    EXPECT_EQ(driver.received, 400'000u);
    // A hundred chunks over most of a second: a handful of reports, not one each.
    EXPECT_GE(driver.receivedReports, 2);
    // Allows ten reports a second and two more for the edges. The limit follows the measured time,
    // so a slow machine gets a higher one: 900 ms allow 11.
    EXPECT_LE(driver.receivedReports, elapsed.elapsed() / 100 + 2);
}

TEST_F(FeedUpdaterTest, CancelingTheDownload)
{
    const QByteArray archive = updaterArchive(400'000);
    publish(feedDocument({feedItem(101, archive, url("/101.tar.xz"))}));
    Json reply = servedFile(archive);
    // 400 pieces with 50 ms between them take about 20 s, so the download is far from done when
    // the first data arrives and the driver cancels.
    reply["drip"] = {{"chunk", 1000}, {"interval", 0.05}};
    serve("/101.tar.xz", reply);
    driver.cancelOnData = true;

    makeUpdater().checkForUpdates();
    ASSERT_TRUE(waitForCycles(1));
    EXPECT_EQ(driver.events.back(), "dismiss");
    // The user sees only the window close; the cancellation is reported as a code to the delegate.
    EXPECT_EQ(std::get<1>(delegate.finished[0]), int(installationCanceledError));
    EXPECT_TRUE(installer->cycleCalls().empty());
    EXPECT_TRUE(downloadFolderEntries().isEmpty());
}

TEST_F(FeedUpdaterTest, CancelingTheExtractionDiscardsTheStagedCopy)
{
    const QByteArray archive = updaterArchive(5000);
    publish(feedDocument({feedItem(101, archive, url("/101.tar.xz"))}));
    serve("/101.tar.xz", servedFile(archive));
    // Without this, staging could finish before the cancellation arrives, and the test would cover
    // an ordinary cycle instead.
    installer->holdUntilCanceled = true;
    driver.cancelOnExtraction = true;

    makeUpdater().checkForUpdates();
    ASSERT_TRUE(waitForCycles(1));
    EXPECT_EQ(std::get<1>(delegate.finished[0]), int(installationCanceledError));
    // The cycle is over as soon as the user cancels, while the installer is still returning its
    // staged copy. The discard follows later and is waited for here.
    ASSERT_TRUE(waitUntil([&] { return installer->cycleCalls().size() == 2; }));
    EXPECT_EQ(installer->cycleCalls(), (std::vector<std::string>{"stage 101", "discard 101"}));
    EXPECT_EQ(driver.events.back(), "dismiss");
    EXPECT_FALSE(updater->installPendingOnQuit());
    EXPECT_TRUE(downloadFolderEntries().isEmpty());
}

TEST_F(FeedUpdaterTest, ResetEndsARunningCycle)
{
    const QByteArray archive = updaterArchive(400'000);
    publish(feedDocument({feedItem(101, archive, url("/101.tar.xz"))}));
    Json reply = servedFile(archive);
    reply["drip"] = {{"chunk", 1000}, {"interval", 0.05}};
    serve("/101.tar.xz", reply);

    FeedUpdater &feed = makeUpdater();
    feed.checkForUpdates();
    // Waits for the first data, so that the reset hits a cycle in the middle of its download.
    ASSERT_TRUE(waitUntil([&] { return driver.receivedReports > 0; }));
    feed.resetUpdateCycle();
    // Checked without running the event loop: the reset ends the cycle, tells the delegate and
    // removes the partial file before it returns.
    ASSERT_EQ(delegate.finished.size(), 1u);
    EXPECT_EQ(std::get<1>(delegate.finished[0]), int(installationCanceledError));
    EXPECT_EQ(driver.events.back(), "dismiss");
    EXPECT_TRUE(downloadFolderEntries().isEmpty());

    // The next check is a cycle of its own.
    driver.events.clear();
    driver.offerChoice = UserChoice::dismiss;
    feed.checkForUpdates();
    // Waits for 2 because the cycle that was reset is still in the list. Data still under way from
    // that cycle must not show up among the events.
    ASSERT_TRUE(waitForCycles(2));
    EXPECT_EQ(driver.events, (std::vector<std::string>{"check", "found 101 user", "dismiss"}));
}

TEST_F(FeedUpdaterTest, RequestsCarryNoCookies)
{
    publish(feedDocument({feedItem(100)}));
    // Takes the route that publish() made and adds a header, so the feed stays valid and the reply
    // tries to set a cookie as well.
    Json feedReply = routes["/feed.json"];
    feedReply["headers"] = {{"Set-Cookie", "visitor=1; Path=/; Secure"}};
    serve("/feed.json", feedReply);
    FeedUpdater &feed = makeUpdater();
    feed.checkForUpdates();
    ASSERT_TRUE(waitForCycles(1));
    feed.checkForUpdates();
    ASSERT_TRUE(waitForCycles(2));
    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    // Two checks with two requests each make four records. Without this count, an empty log would
    // also pass the search for cookies below.
    EXPECT_EQ(log.count("\"target\""), 4);
    EXPECT_FALSE(log.contains("\"cookie\""));
}

TEST_F(FeedUpdaterTest, AStaleDownloadFileIsReplaced)
{
    const QByteArray archive = updaterArchive(5000);
    publish(feedDocument({feedItem(101, archive, url("/101.tar.xz"))}));
    serve("/101.tar.xz", servedFile(archive));
    // The updater has not run yet in this test, so its download folder has to be made by hand.
    ASSERT_TRUE(QDir().mkpath(downloads()));
    QFile stale(downloads() + QStringLiteral("/101.download"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("left from a crash");
    stale.close();
    driver.readyChoice = UserChoice::dismiss;

    makeUpdater().checkForUpdates();
    ASSERT_TRUE(waitForCycles(1));
    EXPECT_EQ(installer->stagedBytes, archive);
    // The old file is gone as well, and the installer has been given the complete new archive and
    // not the leftover text.
    EXPECT_TRUE(downloadFolderEntries().isEmpty());
}

TEST_F(FeedUpdaterTest, AutomaticDownloadsStageSilentlyAndInstallAtQuit)
{
    const QByteArray archive = updaterArchive(5000);
    publish(feedDocument({feedItem(101, archive, url("/101.tar.xz"))}));
    serve("/101.tar.xz", servedFile(archive));
    defaults->setValue(QString::fromLatin1(FeedUpdater::automaticChecksKey), true);
    // Both settings are on: the first lets start() arm the clock, the second lets a scheduled
    // check download without asking.
    defaults->setValue(QString::fromLatin1(FeedUpdater::automaticDownloadsKey), true);

    FeedUpdater &feed = makeUpdater();
    ASSERT_FALSE(feed.start());
    clock->fire();
    ASSERT_TRUE(waitForCycles(1));
    // Nothing was shown to the user, although the feed was read, the archive fetched and the build
    // staged.
    EXPECT_TRUE(driver.events.empty());
    EXPECT_EQ(std::get<0>(delegate.finished[0]), CheckKind::scheduled);
    EXPECT_EQ(std::get<1>(delegate.finished[0]), 0);
    EXPECT_EQ(installer->cycleCalls(), (std::vector<std::string>{"stage 101"}));

    // A user's check now offers the staged copy without downloading it again.
    QFile::remove(logFile);
    driver.readyChoice = UserChoice::dismiss;
    feed.checkForUpdates();
    ASSERT_TRUE(waitForCycles(2));
    EXPECT_EQ(driver.events, (std::vector<std::string>{"check", "found 101 downloaded user", "ready", "dismiss"}));
    EXPECT_EQ(targets(), (std::vector<std::string>{"/feed.json", "/feed.json.sig"}));

    // Installs the staged build although it returns false, and requests neither a relaunch nor a
    // quit. Dismissing the ready prompt has kept the copy for this moment.
    EXPECT_FALSE(feed.installPendingOnQuit());
    EXPECT_EQ(installer->cycleCalls(), (std::vector<std::string>{"stage 101", "install 100 to 101"}));
    EXPECT_EQ(quits, 0);
    // Once only.
    EXPECT_FALSE(feed.installPendingOnQuit());
    EXPECT_EQ(installer->cycleCalls().size(), 2u);
}

TEST_F(FeedUpdaterTest, AUserCheckDuringABackgroundDownloadFollowsIt)
{
    const QByteArray archive = updaterArchive(20'000);
    publish(feedDocument({feedItem(101, archive, url("/101.tar.xz"))}));
    Json reply = servedFile(archive);
    // 20 pieces with 20 ms between them keep the scheduled download busy for about 0.4 s, so the
    // check by hand comes while it runs.
    reply["drip"] = {{"chunk", 1000}, {"interval", 0.02}};
    serve("/101.tar.xz", reply);
    defaults->setValue(QString::fromLatin1(FeedUpdater::automaticChecksKey), true);
    defaults->setValue(QString::fromLatin1(FeedUpdater::automaticDownloadsKey), true);
    driver.readyChoice = UserChoice::dismiss;

    FeedUpdater &feed = makeUpdater();
    ASSERT_FALSE(feed.start());
    clock->fire();
    feed.checkForUpdates();
    // The user's check shows nothing yet, because it waits for the cycle in the background to
    // finish.
    EXPECT_TRUE(driver.events.empty());
    // Two cycles finish from two requests: first the silent one, then the user's, which offers the
    // staged copy. The archive is staged only once.
    ASSERT_TRUE(waitForCycles(2));
    EXPECT_EQ(driver.events, (std::vector<std::string>{"check", "found 101 downloaded user", "ready", "dismiss"}));
    EXPECT_EQ(std::get<0>(delegate.finished[0]), CheckKind::scheduled);
    EXPECT_EQ(std::get<0>(delegate.finished[1]), CheckKind::userInitiated);
    EXPECT_EQ(installer->cycleCalls(), (std::vector<std::string>{"stage 101"}));
}

TEST_F(FeedUpdaterTest, Schedule)
{
    using namespace std::chrono_literals;
    const QString lastKey = QString::fromLatin1(FeedUpdater::lastCheckTimeKey);
    const QString checksKey = QString::fromLatin1(FeedUpdater::automaticChecksKey);
    struct Case
    {
        const char *name;
        bool checks;
        std::optional<qint64> lastCheckHoursAgo;
        std::optional<std::chrono::milliseconds> armed;
    };
    // Checks are a day apart. One made an hour ago leaves 23 h to wait. When none is stored, when
    // the last is more than a day old, or when its time lies in the future, the check is due and
    // runs 60 s after the start.
    const Case cases[] = {
        {"never checked", true, {}, 60s},
        {"checked 30 hours ago", true, 30, 60s},
        {"checked an hour ago", true, 1, 23h},
        {"checked a minute less than a day ago", true, 0, 24h},
        {"the last check in the future", true, -5, 60s},
        {"automatic checks off", false, {}, {}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        defaults->setValue(checksKey, test.checks);
        if (test.lastCheckHoursAgo)
            defaults->setValue(lastKey, clock->current.addSecs(-*test.lastCheckHoursAgo * 3600).toString(Qt::ISODateWithMs));
        else
            defaults->remove(lastKey);
        // Begins with an empty timer, so the check for an armed clock before start() sees only
        // what the new updater has done.
        clock->disarm();
        makeUpdater();
        EXPECT_FALSE(clock->armed) << "armed before start()";
        ASSERT_FALSE(updater->start());
        EXPECT_EQ(clock->armed, test.armed);
    }

    // A scheduled check runs when the timer fires, and the next one is a day later.
    publish(feedDocument({feedItem(100)}));
    defaults->setValue(checksKey, true);
    defaults->remove(lastKey);
    makeUpdater().start();
    clock->fire();
    ASSERT_TRUE(waitForCycles(1));
    EXPECT_EQ(targets(), (std::vector<std::string>{"/feed.json", "/feed.json.sig"}));
    // The stored time is that of the fake clock, which fire() has moved ahead by the 60 s.
    EXPECT_EQ(defaults->stringValue(lastKey), clock->current.toString(Qt::ISODateWithMs));
    EXPECT_EQ(clock->armed, std::chrono::milliseconds(24h));
    EXPECT_TRUE(driver.events.empty());

    // Turning checks off stops the schedule; on again starts it.
    updater->setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(clock->armed);
    // Three days later the last check is overdue, so turning checks on again arms the short delay
    // and not a full day.
    clock->current = clock->current.addDays(3);
    updater->setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(clock->armed, std::chrono::milliseconds(60s));
}

TEST_F(FeedUpdaterTest, PermissionIsAskedWhileUnanswered)
{
    const QString checksKey = QString::fromLatin1(FeedUpdater::automaticChecksKey);
    const QString downloadsKey = QString::fromLatin1(FeedUpdater::automaticDownloadsKey);
    // Takes away the answer that SetUp() stored, which makes the question open again.
    defaults->remove(checksKey);

    FeedUpdater &feed = makeUpdater();
    ASSERT_FALSE(feed.start());
    // A second start of the same updater does not ask again, and the clock stays unarmed as long
    // as there is no answer.
    ASSERT_FALSE(feed.start());
    EXPECT_EQ(driver.events, (std::vector<std::string>{"permission"}));
    EXPECT_FALSE(clock->armed);

    // Unanswered, the next start asks again.
    makeUpdater().start();
    EXPECT_EQ(driver.events, (std::vector<std::string>{"permission", "permission"}));
    PermissionResponse yes;
    yes.automaticChecks = true;
    yes.automaticDownloads = true;
    // Answers the second request, whose reply has replaced the first. The answer is stored and
    // arms the clock at once, without another start.
    driver.permissionReply(yes);
    EXPECT_EQ(defaults->boolValue(checksKey), true);
    EXPECT_EQ(defaults->boolValue(downloadsKey), true);
    EXPECT_TRUE(clock->armed);

    makeUpdater().start();
    // The count is still 2: with an answer stored, a new updater does not ask.
    EXPECT_EQ(driver.events.size(), 2u);

    // Downloads without checks are not stored as on.
    defaults->remove(checksKey);
    makeUpdater().start();
    PermissionResponse downloadsOnly;
    downloadsOnly.automaticDownloads = true;
    driver.permissionReply(downloadsOnly);
    EXPECT_EQ(defaults->boolValue(checksKey), false);
    // The earlier answer had stored downloads as on, so this also shows that the new answer
    // overwrites it.
    EXPECT_EQ(defaults->boolValue(downloadsKey), false);
    EXPECT_FALSE(clock->armed);
}

TEST_F(FeedUpdaterTest, AutomaticDownloadsAreObservedAlsoFromOutside)
{
    const QString key = QString::fromLatin1(FeedUpdater::automaticDownloadsKey);
    FeedUpdater &feed = makeUpdater();
    std::vector<bool> seen;
    auto token = feed.observeAutomaticDownloads([&](bool value) { seen.push_back(value); });

    // Five settings follow and three reports are expected. Setting the same value again and
    // changing another key report nothing; the updater's own setter reports just as a change made
    // directly in the defaults does.
    defaults->setValue(key, true);
    defaults->setValue(key, true);
    defaults->setValue(QStringLiteral("updates.beta"), true);
    feed.setAutomaticallyDownloadsUpdates(false);
    EXPECT_TRUE(feed.automaticallyDownloadsUpdates() == false);
    // From another thread too.
    std::thread([&] { defaults->setValue(key, true); }).join();
    // The change from the other thread may only arrive through the event loop, so it is waited for
    // even though the thread has been joined.
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));

    // Giving up the token ends the observation. Removing the key then changes the stored value
    // once more, and the events are run to show that no late report follows.
    token.reset();
    defaults->remove(key);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(FeedUpdaterTest, AFinishedInstallationIsReportedAtStart)
{
    // The marker of an update from 99 to 100, where 100 is the build that is running now.
    installer->marker = UpdateInstaller::Installed{99, 100};
    FeedUpdater &feed = makeUpdater();
    ASSERT_FALSE(feed.start());
    EXPECT_EQ(driver.events, (std::vector<std::string>{"installed and relaunched", "dismiss"}));
    // The message to the user is there as soon as start() returns, but the cleanup may still be
    // running elsewhere. The two calls can come in either order, so they are sorted before
    // comparing.
    ASSERT_TRUE(waitUntil([&] { return installer->calls.size() == 2; }));
    std::vector<std::string> calls = installer->calls;
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"leftovers", "marker 100"}));

    FeedUpdater::Options options;
    // With a build number of 0 and no feed configured, start() returns an error instead of
    // starting.
    options.installedBuild = 0;
    options.userDriver = &driver;
    options.delegate = &delegate;
    options.installer = installer;
    options.defaults = defaults.get();
    options.clock = clock;
    options.systemVersion = QStringLiteral("12.0.0");
    EXPECT_TRUE(FeedUpdater(std::move(options)).start());
}

} // namespace
} // namespace updater
