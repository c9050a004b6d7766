/*
 * Builds a complete capture coordinator whose surroundings a test can script and inspect.
 * Constructing the world makes a folder, fills in the options with callbacks that point back into
 * the world, lets the test adjust them, and only then creates the coordinator. During a capture,
 * frames come from the queues, the image goes through the real file operations into the folder,
 * and the reply is recorded before it goes on to the bridge. The test steers this through public
 * fields, which the callbacks read each time they are called, so most settings can be changed in
 * the middle of a test.
 */
#pragma once

// A coordinator over a temporary library: the real journaled write into a
// folder of a temporary directory, a bridge with no peers, a panel that only
// records, and frames the test scripts.

#include "app/analytics/UsageAnalytics.h"
#include "app/capture/CaptureCoordinator.h"
#include "app/capture/ExtensionCaptureBridge.h"
#include "app/capture/SafariConnection.h"
#include "app/preferences/Preferences.h"
#include "app/storage/FileOperations.h"
#include "app/storage/PersonalStateStore.h"
#include "bridge/CaptureError.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/WorkspaceEvents.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <deque>
#include <variant>

namespace coordinatortest {

using namespace Qt::StringLiterals;
using bridge::ChromeCaptureError;
using bridge::ChromeFrame;
using capture::CaptureCoordinator;
using capture::ToastRequest;

// The library as the coordinator sees it, over the real file operations.
class TestLibrary final : public capture::CaptureLibrary
{
public:
    // The file operations are built with the store, so the store must stay declared before them.
    explicit TestLibrary(const QString &root)
        : store(std::nullopt, true, false)
        , operations(root + u"/ops"_s, store)
    {
    }

    QList<model::LibraryFolder> captureDestinationCandidates(bool, const QString &) override { return candidates; }
    // Busy either through a barrier the coordinator took itself or because the test says that
    // something else is at work.
    bool fileOperationBusy() const override { return barrierHeld || busyOutside; }
    bool restoringConnections() const override { return restoring; }
    // Only one barrier can be held: a second begin before the matching end is refused. Work from
    // outside does not refuse it here; a test that wants that sets refuseBarrier.
    bool beginFileChanges() override
    {
        if (refuseBarrier || barrierHeld || restoring)
            return false;
        barrierHeld = true;
        return true;
    }
    // Nothing else runs in this library, so there is nothing to wait for.
    QCoro::Task<void> fileBarrier() override { co_return; }
    // Ending without a set of folders counts as a full refresh, while the overload below records
    // which folders were named. A test can tell from the two which way a capture ended.
    void endFileChanges() override
    {
        barrierHeld = false;
        ++fullRefreshes;
    }
    void endFileChanges(const QSet<QString> &refreshing) override
    {
        barrierHeld = false;
        refreshed.append(refreshing);
    }
    // The arguments are taken by value because a coroutine may outlive the call that started it.
    QCoro::Task<QString> writeCapture(QByteArray png, model::FrameProvenance provenance, QString root,
                                      QString folderID, QString occurrenceID, model::CaptureImageFormat format,
                                      model::CaptureJPGQuality quality,
                                      std::shared_ptr<model::CaptureImageEncoder::RowSink> rows) override
    {
        // Thrown inside the coroutine, so the failure reaches whoever awaits the write, as an
        // error from the disk would, and nothing is written.
        if (failWrite)
            throw std::runtime_error("The disk is full.");
        co_return co_await operations.capture(std::move(png), std::move(provenance), std::move(root), folderID,
                                              occurrenceID, format, quality, std::move(rows));
    }
    void mergeIndexedFrames(const QList<model::FrameItem> &frames) override { merged += frames; }
    // Keeps the id and drops the image; it is enough to know which frames got a thumbnail.
    void storeThumbnail(const QString &id, const QImage &) override { thumbnails.append(id); }
    void saveBrowsingState() override { ++browsingSaves; }
    QList<model::LibraryFolder> folders() const override { return allFolders; }
    void setDefaultCaptureFolderID(const QString &id) override { defaultFolderID = id; }
    void beginFolderConnection() override { pickerInFlight = true; }
    // Connects the folder after an event-loop turn, as the session does after
    // its checks off the main thread; paths in `refused` it refuses.
    QCoro::Task<std::optional<QString>> openFolder(QString path, bool) override
    {
        // Noted before the decision, so refused paths appear here too.
        opened.append(path);
        // Uses the system clock on purpose: on the manual clock this would sleep until the test
        // moved the time.
        auto turn = platform::Clock::system().sleep(std::chrono::milliseconds(1));
        co_await turn;
        if (refused.contains(path))
            co_return std::nullopt;
        // Numbered by the folders connected so far: the first becomes folder-1, the next folder-2.
        // A refused path uses up no number.
        const QString id = u"folder-"_s + QString::number(allFolders.size() + 1);
        allFolders.append(model::LibraryFolder{id, QDir(path).dirName(), model::Url::fromLocalFile(path), false,
                                               model::FolderStatus::ready()});
        co_return id;
    }
    bool folderPickerInFlight() const override { return pickerInFlight; }
    // Ends what beginFolderConnection started. The picker counts as in flight between the two, and
    // the entry reads outcome/reason.
    void finishFolderUsage(const QString &outcome, const QString &reason) override
    {
        pickerInFlight = false;
        folderUsage.append(outcome + u'/' + reason);
    }
    qsizetype frameCount() const override { return merged.size(); }
    qsizetype indexingFolderCount() const override { return 0; }

    storage::PersonalStateStore store;
    storage::FileOperations operations;
    QList<model::LibraryFolder> candidates;
    QList<model::LibraryFolder> allFolders;
    bool busyOutside = false;
    bool restoring = false;
    bool refuseBarrier = false;
    bool barrierHeld = false;
    bool failWrite = false;
    bool pickerInFlight = false;
    QStringList refused;
    int fullRefreshes = 0;
    int browsingSaves = 0;
    QList<QSet<QString>> refreshed;
    QList<model::FrameItem> merged;
    QStringList thumbnails;
    QStringList opened;
    QStringList folderUsage;
    QString defaultFolderID;
};

// Records what the panel was asked to show.
class RecordingToasts final : public capture::ToastPresenter
{
public:
    // The history keeps every request, while current holds just the latest one until the panel is
    // closed.
    void present(const ToastRequest &request) override
    {
        shown.push_back(request);
        current = request;
    }
    void close() override
    {
        ++closes;
        current.reset();
    }
    void resize(QSize size) override { sizes.push_back(size); }
    // Before the first resize this is an invalid QSize, not a size of zero by zero.
    QSize contentSize() const override { return sizes.empty() ? QSize() : sizes.back(); }

    std::vector<ToastRequest> shown;
    std::optional<ToastRequest> current;
    std::vector<QSize> sizes;
    int closes = 0;
};

// A red image with a green top left quarter; at 64 by 36 the quarter is 32 by 18. The corner makes
// a flipped or wrongly cropped picture visible. The first fill covers the whole image, which
// QImage leaves uninitialised, and the painter must end before the image is saved.
inline QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(200, 40, 40));
    painter.fillRect(QRect(0, 0, width / 2, height / 2), QColor(20, 180, 60));
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// The declared width and height are those of the encoded image, so the two agree whatever size a
// test asks for.
inline ChromeFrame frameOf(int width = 64, int height = 36)
{
    ChromeFrame frame;
    frame.pngData = pngOf(width, height);
    frame.width = width;
    frame.height = height;
    frame.title = "(3) Morning Tide";
    frame.url = "https://video.example.org/watch?v=tide";
    frame.seconds = 65.25;
    frame.captureMethod = "direct";
    frame.timestampAccuracy = "frame";
    frame.resolvedBrowser = "chrome";
    return frame;
}

// One scripted answer of the bridge: a frame or a failure.
using Answer = std::variant<ChromeFrame, std::exception_ptr>;

// Members are destroyed in reverse order, and later ones refer to earlier ones: preferences to the
// defaults, Safari to the bridge, the coordinator to nearly all of them. Keep that order when
// adding a field.
struct World
{
    testsupport::TemporaryDirectory temp;
    platform::UserDefaults defaults{temp.filePath(u"defaults.json"_s)};
    preferences::Preferences preferences{defaults};
    TestLibrary library{temp.path()};
    capture::ExtensionCaptureBridge bridge{capture::ExtensionCaptureBridge::Options{
        .configuration = bridge::BridgeConfiguration{.hostName = "com.quillmote.capture", .extensionID = "abc",
                                                     .appGroup = "QUILLTEST1.com.quillmote"}}};
    // What the Safari connection state is told of Safari; none by default.
    std::function<std::optional<capture::SafariConnection::Availability>()> safariAvailability = [] {
        return std::optional(capture::SafariConnection::Availability{});
    };
    // The lambda looks the function up at each call, so a test may replace safariAvailability
    // after the world has been made.
    capture::SafariConnection safari{capture::SafariConnection::Dependencies{
        .bridge = &bridge, .availability = [this] { return safariAvailability(); },
        .configured = [] { return false; }}};
    analytics::UsageAnalytics usageAnalytics{std::nullopt, true};
    // Stands still until a test advances it, so nothing that waits on the coordinator's clock
    // fires by itself.
    platform::ManualClock clock;
    RecordingToasts toasts;
    std::deque<Answer> frames;     // answers of captureFrame
    std::deque<Answer> fallbacks;  // answers of captureFallback
    // The request id and the handle of each fallback call, in the order they were made.
    std::vector<std::pair<std::optional<std::string>, std::string>> fallbackCalls;
    int frameCalls = 0;
    int folderChoosers = 0;
    // The open folder chooser's completion.
    std::function<void(std::optional<QString>)> folderChosen;
    // "message | informative" of every alert shown; the answer of the one
    // still up (it stays up until the test answers it or it is closed).
    std::vector<QString> alerts;
    std::function<void(int)> answerAlert;
    int alertsClosed = 0;
    // What the extension was told of each capture.
    struct Reply
    {
        std::optional<ChromeCaptureError> error;
        std::optional<std::string> detail;
    };
    std::vector<Reply> replies;
    // What a poll reports. A test may change it at any time, and the next poll to answer picks it
    // up.
    capture::CaptureBridgeStatus polled{.state = "Ready", .chromeConnected = true, .captureHandlerReady = true};
    int polls = 0;
    bool chromeInstalled = false;
    bool chromeRunning = false;
    bool slowPolls = false;
    bool holdPolls = false; // a poll does not answer while this holds
    // Leaves the browsers already running on the machine alone.
    platform::WorkspaceEvents workspace{false};
    std::unique_ptr<CaptureCoordinator> coordinator;

    // `adjust` changes the coordinator's options before it is made.
    explicit World(const std::function<void(CaptureCoordinator::Options &)> &adjust = {})
    {
        const QString folder = temp.filePath(u"Library/Unsorted"_s);
        // The folder must exist on disk before the coordinator can write into it.
        QDir().mkpath(folder);
        library.candidates = {model::LibraryFolder{model::unsortedFolderID, u"Unsorted"_s,
                                                   model::Url::fromLocalFile(folder), false,
                                                   model::FolderStatus::ready()}};
        preferences.setCaptureConfirmation(false);
        CaptureCoordinator::Options options;
        options.bridge = &bridge;
        options.toasts = &toasts;
        options.clock = &clock;
        options.analytics = &usageAnalytics;
        options.systemHotKey = false;
        options.workspace = &workspace;
        options.arguments = QStringList{u"Quillmote"_s};
        options.checkConnection = [this]() -> QCoro::Task<capture::CaptureBridgeStatus> {
            // Counted at the start, so a poll that is slow or held back is already included.
            ++polls;
            if (slowPolls) {
                // Both waits use the system clock, as the manual one would leave the poll asleep.
                auto waiting = platform::Clock::system().sleep(std::chrono::milliseconds(1));
                co_await waiting;
            }
            // Looks again every 5 ms until the test lets go. The status is read only afterwards,
            // so a change made during the hold is part of the answer.
            while (holdPolls) {
                auto waiting = platform::Clock::system().sleep(std::chrono::milliseconds(5));
                co_await waiting;
            }
            // A copy: co_return of a member would move it out (GCC 12).
            const capture::CaptureBridgeStatus status = polled;
            co_return status;
        };
        options.captureFrame = [this]() -> QCoro::Task<ChromeFrame> {
            ++frameCalls;
            // A scripted failure is thrown inside the coroutine and so arrives where the frame is
            // awaited.
            co_return next(frames);
        };
        options.captureFallback = [this](std::optional<std::string> requestID,
                                         std::string handle) -> QCoro::Task<ChromeFrame> {
            fallbackCalls.emplace_back(requestID, handle);
            co_return next(fallbacks);
        };
        options.desktop.chooseFolder = [this](const QString &, const QString &, const QString &,
                                              std::function<void(std::optional<QString>)> completion) {
            // The chooser stays open, so to speak, until the test calls folderChosen with a path
            // or with nothing.
            ++folderChoosers;
            folderChosen = std::move(completion);
        };
        options.desktop.installed = [this](const std::string &id) {
            // Any other browser id is answered with no, whatever the flag says.
            return id == CaptureCoordinator::chromeBundleID && chromeInstalled;
        };
        options.desktop.running = [this](const std::string &id) {
            return id == CaptureCoordinator::chromeBundleID && chromeRunning;
        };
        options.desktop.alert = [this](const QString &message, const QString &informative, const QStringList &,
                                       std::function<void(int)> chosen) {
            alerts.push_back(message + u" | "_s + informative);
            answerAlert = std::move(chosen);
            // The function handed back closes the alert. It drops the pending answer too, so a
            // closed alert can no longer be answered.
            return std::function<void()>([this] {
                ++alertsClosed;
                answerAlert = nullptr;
            });
        };
        options.completeSave = [this](std::optional<std::string> requestID, std::optional<ChromeCaptureError> error,
                                      std::optional<std::string> fallbackHandle,
                                      std::optional<std::string> detail) -> QCoro::Task<void> {
            // Recorded before the bridge is told, so the reply is there even if that step has to
            // wait.
            replies.push_back(Reply{error, detail});
            // On to the bridge, as without this record.
            auto step = bridge.executor().run(
                [&] { bridge.completeSaveNow(requestID, error, fallbackHandle, detail); });
            co_await step;
        };
        // Runs after the defaults are set, so the test has the last word; it can also empty a
        // callback to leave that step to the coordinator.
        if (adjust)
            adjust(options);
        coordinator = std::make_unique<CaptureCoordinator>(preferences, library, safari, std::move(options));
    }

    // The coordinator goes first, while everything it refers to still exists. Advancing the clock
    // by an hour then wakes the remaining sleepers before the clock itself is destroyed.
    ~World()
    {
        // Timers still asleep on the manual clock end once it passes them.
        coordinator.reset();
        clock.advance(std::chrono::hours(1));
    }

    // Takes answers in order and removes each one before using it. With a failure and then a frame
    // queued, the first call throws and the second returns the frame. An empty queue gives a
    // timeout error rather than a wait without end.
    static ChromeFrame next(std::deque<Answer> &answers)
    {
        if (answers.empty())
            throw bridge::CaptureError(ChromeCaptureError::timedOut);
        Answer answer = std::move(answers.front());
        answers.pop_front();
        if (auto *failure = std::get_if<std::exception_ptr>(&answer))
            std::rethrow_exception(*failure);
        return std::get<ChromeFrame>(std::move(answer));
    }

    // Always the first candidate, so a test that replaces the candidates must leave at least one
    // with a URL.
    QString folder() const { return library.candidates.first().url->toLocalFile(); }
    QStringList savedFiles() const
    {
        // Lists plain files only; subfolders do not add to the count.
        return QDir(folder()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    // One capture from the menu, run to its end.
    void captureNow(std::optional<std::string> handle = std::nullopt)
    {
        // Waiting for idle matters: the capture goes on after this call returns, and checks made
        // earlier would see it half done.
        coordinator->capture(std::nullopt, std::move(handle), analytics::UsageCaptureTrigger::appCommand);
        testsupport::waitFor(coordinator->idle());
    }
};

// Packs the failure so that it can be queued like any other answer. A null browser becomes no
// browser, while the handle is expected to be a real string.
inline std::exception_ptr recoverable(ChromeCaptureError reason, const char *handle, const char *browser)
{
    return std::make_exception_ptr(bridge::RecoverableCaptureFailure(
        reason, handle, browser ? std::optional<std::string>(browser) : std::nullopt));
}

} // namespace coordinatortest
