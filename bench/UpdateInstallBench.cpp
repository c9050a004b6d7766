// One update taken by the updater as the app takes it: the signed feed, the
// archive streamed and hashed, the bundle staged beside the installed copy and
// swapped in. Prints the seconds from the check to the relaunch request.
// update-install.py runs it against a loopback server beside a shell floor.
//
// usage: quillmote_update_install_bench FEED_URL PUBLIC_KEY BUNDLE BUILD DOWNLOAD_FOLDER
// (QUILLMOTE_TEST_CA_FILE names the server's authority.)

#include "app/updates/UpdateConfiguration.h"
#include "app/updates/updater/BundleInstaller.h"
#include "app/updates/updater/FeedUpdater.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

// Stands in for the person at the updater's prompts, so that a run needs no one at the screen.
// Both questions that take a choice get install, at once and from inside the callback; the
// progress callbacks are empty, and the two error callbacks end the run through fail.
class BenchDriver : public updater::UserDriver
{
public:
    void showPermissionRequest(std::function<void(updater::PermissionResponse)> reply) override
    {
        reply(updater::PermissionResponse{});
    }
    void showUserInitiatedCheck(updater::Action) override {}
    void showUpdateFound(const updater::FeedItem &, const updater::UpdateState &, updater::Reply reply) override
    {
        reply(updater::UserChoice::install);
    }
    void showReleaseNotes(const QString &) override {}
    void showReleaseNotesFailed(const updater::UpdaterError &) override {}
    // Finding no update is a failure here, since a run that installs nothing has no time to print.
    void showNoUpdateFound(const updater::UpdaterError &error, updater::Action) override { fail(error); }
    void showUpdaterError(const updater::UpdaterError &error, updater::Action) override { fail(error); }
    void showDownloadInitiated(updater::Action) override {}
    void showExpectedContentLength(std::uint64_t) override {}
    void showDataReceived(std::uint64_t) override {}
    void showExtractionStarted() override {}
    void showExtractionProgress(double) override {}
    void showReadyToInstall(updater::Reply reply) override { reply(updater::UserChoice::install); }
    void showInstalling(bool, updater::Action) override {}
    void showInstalledAndRelaunched(bool, updater::Action) override {}
    void dismissInstallation() override {}
    void showUpdateInFocus() override {}

private:
    static void fail(const updater::UpdaterError &error)
    {
        std::fprintf(stderr, "update failed: %s\n", qUtf8Printable(error.description));
        // exit acts only on a running event loop, and makes app.exec() in main return 1. That is
        // one reason main queues the check instead of calling it before exec.
        QCoreApplication::exit(1);
    }
};

class BenchDelegate : public updater::UpdaterDelegate
{
public:
    QSet<QString> allowedChannels() override { return {}; }
    void updateCycleFinished(updater::CheckKind, const std::optional<updater::UpdaterError> &) override {}
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s FEED_URL PUBLIC_KEY BUNDLE BUILD DOWNLOAD_FOLDER\n", argv[0]);
        return 2;
    }
    // The one URL argument fills both the feed and the release history entry. A refused
    // configuration returns 2, like wrong usage, while a run that fails later returns 1.
    const auto configuration = updates::UpdateConfiguration::fromInfo(
        {{"QuillmoteUpdateFeedURL", argv[1]}, {"QuillmoteReleaseHistoryURL", argv[1]},
         {"QuillmoteUpdatePublicKey", argv[2]}});
    if (!configuration) {
        std::fprintf(stderr, "not a feed URL and key\n");
        return 2;
    }

    BenchDriver driver;
    BenchDelegate delegate;
    updater::BundleInstaller::Options installing;
    installing.bundlePath = QString::fromLocal8Bit(argv[3]);
    // The installer's own quit does nothing, so a successful run ends through quitApplication
    // below, which first takes the time.
    installing.quit = [] {};
    updater::FeedUpdater::Options options;
    options.configuration = *configuration;
    options.installedBuild = QByteArray(argv[4]).toLongLong();
    // The updater gets plain pointers to the driver and delegate. Both are declared before it and
    // so are destroyed after it.
    options.userDriver = &driver;
    options.delegate = &delegate;
    options.installer = std::make_shared<updater::BundleInstaller>(std::move(installing));
    options.downloadFolder = QString::fromLocal8Bit(argv[5]);
    options.defaults = &platform::UserDefaults::standard();
    QElapsedTimer timer;
    // Negative means the relaunch request was never reached; the test after exec relies on that.
    double seconds = -1;
    options.quitApplication = [&] {
        seconds = double(timer.nsecsElapsed()) / 1e9;
        QCoreApplication::quit();
    };
    updater::FeedUpdater updater(std::move(options));
    if (const auto error = updater.start()) {
        std::fprintf(stderr, "the updater did not start: %s\n", qUtf8Printable(error->description));
        return 1;
    }
    // Runs once the event loop has started. The clock starts right before the check, so building
    // and starting the updater is not counted.
    QTimer::singleShot(0, &app, [&] {
        timer.start();
        updater.checkForUpdates();
    });
    const int status = app.exec();
    // A loop that ended with 0 but left seconds at -1 still returns 1, so a zero status comes only
    // with a printed time.
    if (status != 0 || seconds < 0)
        return status ? status : 1;
    std::printf("%.6f\n", seconds);
    return 0;
}
