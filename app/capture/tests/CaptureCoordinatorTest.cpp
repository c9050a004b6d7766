#include "CoordinatorFixture.h"

#include "app/capture/BrowserConnectionPresentation.h"
#include "app/capture/CaptureFailureText.h"
#include "app/capture/SafariPortWatch.h"
#include "app/preferences/SettingValues.h"

#include "app/model/CodecIO.h"
#include "app/storage/ExclusiveFiles.h"
#include "app/storage/LocalCache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace coordinatortest {
namespace {

using analytics::UsageCaptureTrigger;
using preferences::ScreenshotFallbackMode;

// While it lives, the file operations' publishing rename fails with `error`,
// as a file system with no room, no quota or no permission refuses it.
class RefusedRenames
{
public:
    explicit RefusedRenames(int error)
    {
        storage::ExclusiveFiles::setBeforeRename(
            [error](const QString &) { throw std::system_error(error, std::generic_category()); });
    }
    ~RefusedRenames() { storage::ExclusiveFiles::setBeforeRename({}); }
    RefusedRenames(const RefusedRenames &) = delete;
    RefusedRenames &operator=(const RefusedRenames &) = delete;
};

const QString pendingSaveSentence = u"\nA pending save, if any, will be checked when its folder reconnects."_s;
// The sentence of a full capture folder; %1 is its path.
constexpr const char *fullFolderSentence = "The capture folder \u201cUnsorted\u201d (%1) is full. Free some space or "
                                           "choose another capture folder in Settings \u2192 Capture.";

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// --- connection state ---------------------------------------------------------

TEST(CaptureCoordinatorStatus, StatusMapsOntoConnectionStateBeforeStart)
{
    struct Case
    {
        const char *name;
        capture::CaptureBridgeStatus status;
        const char *access;
        bool safari;
        bool chrome;
    } cases[] = {
        {"ready without flags counts as Chrome", {.state = "Ready"}, "Ready", false, true},
        {"ready with Safari is not Chrome", {.state = "Ready", .safariConnected = true}, "Ready", true, false},
        {"not connected stays so", {.state = "Not Connected"}, "Not Connected", false, false},
        {"setup required keeps its detail", {.state = "Setup Required", .detail = "Folder missing."},
         "Setup Required", false, false},
    };
    for (const auto &c : cases) {
        World world;
        world.coordinator->receiveBridgeStatus(c.status);
        EXPECT_EQ(world.coordinator->access(), QString::fromLatin1(c.access)) << c.name;
        EXPECT_EQ(world.coordinator->safariConnected(), c.safari) << c.name;
        EXPECT_EQ(world.coordinator->chromeConnected(), c.chrome) << c.name;
        EXPECT_EQ(world.coordinator->connectionRevision(), 1) << c.name;
    }
}

TEST(CaptureCoordinatorStatus, ProfilesKeepOnlyChromeAndNotifyOnlyOnChange)
{
    World world;
    int notified = 0;
    QObject::connect(world.coordinator.get(), &CaptureCoordinator::accessChanged, [&] { ++notified; });
    capture::CaptureBridgeStatus status{.state = "Ready",
                                        .profiles = {{"a", "Work", "chrome"}, {"b", "Mac", "safari"}},
                                        .selectedProfileID = "a",
                                        .chromeConnected = true};
    world.coordinator->receiveBridgeStatus(status);
    world.coordinator->receiveBridgeStatus(status);
    EXPECT_EQ(notified, 1);
    ASSERT_EQ(world.coordinator->chromeProfiles().size(), 1u);
    EXPECT_EQ(world.coordinator->chromeProfiles().front().id, "a");
    EXPECT_EQ(world.coordinator->selectedChromeProfileID(), u"a"_s);
}

TEST(CaptureCoordinatorStatus, BrowserQuitLeavesNotConnectedOnlyWhenNoneRemains)
{
    World world;
    world.coordinator->receiveBridgeStatus({.state = "Ready", .chromeConnected = true, .safariConnected = true});
    world.coordinator->browserTerminated(std::string(CaptureCoordinator::safariBundleID));
    EXPECT_FALSE(world.coordinator->safariConnected());
    EXPECT_EQ(world.coordinator->access(), u"Ready"_s);
    world.coordinator->browserTerminated(std::string(CaptureCoordinator::chromeBundleID));
    EXPECT_EQ(world.coordinator->access(), u"Not Connected"_s);
    EXPECT_EQ(world.coordinator->connectionRevision(), 3);
}

TEST(CaptureCoordinatorStatus, WorkspaceEventsAfterStartReachTheConnectionState)
{
    World world;
    const QString chrome = QString::fromLatin1(CaptureCoordinator::chromeBundleID);
    Q_EMIT world.workspace.applicationTerminated(chrome);
    EXPECT_EQ(world.coordinator->connectionRevision(), 0) << "nothing is observed before start";

    world.coordinator->start();
    testsupport::waitFor(world.coordinator->idle());
    world.coordinator->receiveBridgeStatus({.state = "Ready", .chromeConnected = true, .captureHandlerReady = true});
    const auto revision = world.coordinator->connectionRevision();
    const QString access = world.coordinator->access();
    int polls = world.polls;

    struct Case
    {
        const char *name;
        bool activation;
        QString identifier;
        bool checks;
    } cases[] = {
        {"another application ends", false, u"org.mozilla.firefox"_s, false},
        {"another application comes forward", true, u"org.mozilla.firefox"_s, false},
        {"no application in front", true, QString(), false},
        {"Chrome comes forward", true, chrome, true},
    };
    for (const auto &c : cases) {
        if (c.activation)
            Q_EMIT world.workspace.applicationActivated(c.identifier);
        else
            Q_EMIT world.workspace.applicationTerminated(c.identifier);
        testsupport::waitFor(world.coordinator->idle());
        EXPECT_EQ(world.polls, polls + (c.checks ? 1 : 0)) << c.name;
        EXPECT_EQ(world.coordinator->access(), access) << c.name;
        EXPECT_EQ(world.coordinator->connectionRevision(), revision) << c.name;
        polls = world.polls;
    }

    world.polled = {.state = "Not Connected"};
    Q_EMIT world.workspace.applicationTerminated(chrome);
    EXPECT_EQ(world.coordinator->connectionRevision(), revision + 1) << "at once, before the check";
    testsupport::waitFor(world.coordinator->idle());
    EXPECT_EQ(world.polls, polls + 1) << "then the connection is checked";
    EXPECT_EQ(world.coordinator->access(), u"Not Connected"_s);

    world.coordinator.reset();
    Q_EMIT world.workspace.applicationTerminated(chrome);
}

TEST(CaptureCoordinatorStatus, ConnectionChecksRunOnceAndDropStalePolls)
{
    World world;
    world.polled = {.state = "Setup Required"};
    world.slowPolls = true;
    int checking = 0;
    QObject::connect(world.coordinator.get(), &CaptureCoordinator::checkingConnectionChanged, [&] { ++checking; });
    auto first = world.coordinator->refreshAccess();
    auto second = world.coordinator->refreshAccess();
    testsupport::waitFor(std::move(first));
    testsupport::waitFor(std::move(second));
    EXPECT_EQ(world.polls, 1);
    EXPECT_EQ(checking, 2) << "true once, false once";
    EXPECT_EQ(world.coordinator->connectionCheckFailure(),
              u"The browser connection could not start. Open Extensions settings."_s);

    // A pushed status while the check waits: the poll is dropped.
    world.polled = {.state = "Ready", .chromeConnected = true, .captureHandlerReady = true};
    auto stale = [](World &w) -> QCoro::Task<void> {
        auto check = w.coordinator->refreshAccess();
        w.coordinator->receiveBridgeStatus({.state = "Not Connected"});
        co_await check;
    }(world);
    testsupport::waitFor(std::move(stale));
    EXPECT_EQ(world.coordinator->access(), u"Not Connected"_s);
    EXPECT_FALSE(world.coordinator->checkingConnection());
}

TEST(CaptureCoordinatorStatus, ChromeRowFollowsInstallationConnectionAndChecks)
{
    using State = capture::BrowserConnectionPresentation::State;
    using Kind = capture::BrowserConnectionPresentation::Action::Kind;
    World world;
    auto row = capture::chromePresentation(*world.coordinator);
    EXPECT_EQ(row.state, State::notInstalled);
    EXPECT_EQ(row.status, u"Chrome or Chromium not installed"_s);
    EXPECT_EQ(row.action->kind, Kind::getChrome);

    world.chromeInstalled = true;
    row = capture::chromePresentation(*world.coordinator);
    EXPECT_EQ(row.status, u"Chrome is closed"_s);
    EXPECT_EQ(row.action->kind, Kind::openChrome) << "no store link in this build";

    world.chromeRunning = true;
    row = capture::chromePresentation(*world.coordinator);
    EXPECT_EQ(row.status, u"Waiting for connection"_s);
    EXPECT_FALSE(row.action) << "Chrome runs and there is no store link";
    EXPECT_EQ(row.detail,
              u"The extension store link is unavailable in this build. Install a current Quillmote release."_s);

    world.coordinator->receiveBridgeStatus({.state = "Setup Required", .detail = "Another Quillmote is running.",
                                            .setupIssue = capture::ChromeConnectionIssue::anotherInstance});
    row = capture::chromePresentation(*world.coordinator);
    EXPECT_EQ(row.status, u"Setup needs attention"_s);
    EXPECT_EQ(row.detail, u"Another Quillmote is running."_s);
    EXPECT_FALSE(row.recovery);

    world.coordinator->receiveBridgeStatus({.state = "Ready", .chromeConnected = true});
    row = capture::chromePresentation(*world.coordinator);
    EXPECT_EQ(row.state, State::connected);
    EXPECT_EQ(row.action->kind, Kind::chromeSettings);

    const capture::BrowserConnectionPresentation a{State::needsAttention, u"x"_s, {}, {},
                                                   capture::BrowserConnectionPresentation::Action{
                                                       Kind::download, QUrl(u"https://a.example.org/"_s)}};
    auto b = a;
    b.recovery->url = QUrl(u"https://b.example.org/"_s);
    EXPECT_NE(a, b) << "download recoveries differ by their URL";
}

TEST(CaptureCoordinatorStatus, SafariRowWithoutSafariOffersNothing)
{
    World world;
    const auto row = capture::safariPresentation(*world.coordinator);
    EXPECT_EQ(row.status, u"Safari not installed"_s);
    EXPECT_FALSE(row.action);
    world.coordinator->receiveBridgeStatus({.state = "Ready", .safariConnected = true});
    EXPECT_EQ(capture::safariPresentation(*world.coordinator).status, u"Connected"_s)
        << "a connection reported by the bridge outranks the local state";
}

// --- the bundled extension -----------------------------------------------------

// A bundle in a folder of its own, with the unpacked extension inside it when asked.
struct ExtensionBundle
{
    explicit ExtensionBundle(bool withExtension)
    {
        QDir().mkpath(app + u"/Contents/Resources"_s);
        if (!withExtension)
            return;
        QDir().mkpath(extension);
        QFile manifest(extension + u"/manifest.json"_s);
        if (manifest.open(QIODevice::WriteOnly))
            manifest.write(R"({"manifest_version":3,"name":"Quillmote"})");
    }

    testsupport::TemporaryDirectory folder;
    QString app = folder.filePath(u"Quillmote.app"_s);
    QString extension = app + u"/Contents/Resources/DevelopmentExtension"_s;
};

// What the bridge configuration of a build offers the Chrome row.
enum class Build { noStoreLink, storeLink, development };

const QUrl storePage(u"https://chromewebstore.google.com/detail/quillmote/abc"_s);

bridge::BridgeConfiguration configurationOf(Build build, const QString &developmentFolder)
{
    bridge::BridgeConfiguration configuration{.hostName = "com.quillmote.capture", .extensionID = "abc",
                                              .appGroup = "QUILLTEST1.com.quillmote"};
    if (build == Build::storeLink)
        configuration.storeURL = storePage.toString().toStdString();
    if (build == Build::development) {
        configuration.hostName = "com.quillmote.capture.dev";
        configuration.developmentDirectory = developmentFolder.toStdString();
    }
    return configuration;
}

QString loadUnpackedSentence(const QString &folder, bool closed = false)
{
    if (closed)
        return u"Open Chrome, then in chrome://extensions turn on Developer mode, choose Load unpacked and select the "
               "extension’s folder: "_s
            + folder;
    return u"Install opens the extension’s folder. In chrome://extensions, turn on Developer mode, choose Load "
           "unpacked and select that folder: "_s
        + folder;
}

TEST(CaptureCoordinatorStatus, ChromeRowOfferingTheBundledExtensionWithoutAStoreLink)
{
    using State = capture::BrowserConnectionPresentation::State;
    using Kind = capture::BrowserConnectionPresentation::Action::Kind;
    const QString storeMissing =
        u"The extension store link is unavailable in this build. Install a current Quillmote release."_s;
    const QString development =
        u"In chrome://extensions, enable Developer mode and choose Load unpacked with the extension folder."_s;
    struct Case
    {
        const char *name;
        Build build;
        bool folder;
        bool running;
        State state;
        QString status;
        // The sentence on loading the bundled folder when empty and `instructions`.
        std::optional<QString> detail;
        bool instructions;
        std::optional<Kind> action;
    } cases[] = {
        {"no store link, Chrome runs", Build::noStoreLink, true, true, State::waiting, u"Waiting for connection"_s,
         std::nullopt, true, Kind::getExtension},
        {"no store link, Chrome closed", Build::noStoreLink, true, false, State::closed, u"Chrome is closed"_s,
         std::nullopt, true, Kind::openChrome},
        {"no store link, no folder, Chrome runs", Build::noStoreLink, false, true, State::waiting,
         u"Waiting for connection"_s, storeMissing, false, std::nullopt},
        {"no store link, no folder, Chrome closed", Build::noStoreLink, false, false, State::closed,
         u"Chrome is closed"_s, std::nullopt, false, Kind::openChrome},
        {"a store link outranks the folder, Chrome runs", Build::storeLink, true, true, State::waiting,
         u"Waiting for connection"_s,
         u"Add or enable Quillmote in Chrome. The connection updates automatically."_s, false, Kind::getExtension},
        {"a store link, Chrome closed", Build::storeLink, true, false, State::closed, u"Chrome is closed"_s,
         std::nullopt, false, Kind::getExtension},
        {"a development build keeps its own words", Build::development, true, true, State::waiting,
         u"Waiting for connection"_s, development, false, std::nullopt},
        {"a development build, Chrome closed", Build::development, true, false, State::closed,
         u"Chrome is closed"_s, std::nullopt, false, Kind::openChrome},
    };
    for (const auto &c : cases) {
        ExtensionBundle bundle(c.folder);
        World world([&](CaptureCoordinator::Options &options) {
            options.bundle = platform::Bundle::at(bundle.app);
            options.bridgeConfiguration = configurationOf(c.build, bundle.folder.path());
        });
        world.chromeInstalled = true;
        world.chromeRunning = c.running;
        const bool offered = c.build == Build::noStoreLink && c.folder;
        EXPECT_EQ(world.coordinator->bundledExtensionInstall(),
                  offered ? std::optional(bundle.extension) : std::nullopt)
            << c.name;
        const auto row = capture::chromePresentation(*world.coordinator);
        EXPECT_EQ(row.state, c.state) << c.name;
        EXPECT_EQ(row.status, c.status) << c.name;
        EXPECT_EQ(row.detail, c.instructions ? std::optional(loadUnpackedSentence(bundle.extension, !c.running))
                                             : c.detail)
            << c.name;
        EXPECT_EQ(row.action ? std::optional(row.action->kind) : std::nullopt, c.action) << c.name;
        EXPECT_FALSE(row.recovery) << c.name;
    }
}

TEST(CaptureCoordinatorActions, InstallWithoutAStoreLinkOpensTheBundledFolder)
{
    using State = capture::BrowserConnectionPresentation::State;
    using Kind = capture::BrowserConnectionPresentation::Action::Kind;
    // What accessDetail holds afterwards.
    enum class Sentence { none, unopened, missing, development };
    struct Case
    {
        const char *name;
        Build build;
        bool folder;
        bool opens; // what the file manager answers
        bool opened;
        Sentence sentence;
        bool shown; // the row shows the sentence
        std::optional<Kind> action;
    } cases[] = {
        {"the folder opens", Build::noStoreLink, true, true, true, Sentence::none, false, Kind::getExtension},
        {"the file manager fails", Build::noStoreLink, true, false, true, Sentence::unopened, true,
         Kind::getExtension},
        {"no folder in this copy", Build::noStoreLink, false, true, false, Sentence::missing, true, std::nullopt},
        {"a development build without a folder", Build::development, false, true, false, Sentence::development,
         false, std::nullopt},
        {"a development build with a folder", Build::development, true, true, true, Sentence::none, false,
         std::nullopt},
        {"a store link", Build::storeLink, true, true, false, Sentence::none, false, Kind::getExtension},
    };
    for (const auto &c : cases) {
        ExtensionBundle bundle(c.folder);
        QStringList opened;
        std::vector<std::pair<QUrl, std::string>> openedWith;
        World world([&](CaptureCoordinator::Options &options) {
            options.bundle = platform::Bundle::at(bundle.app);
            options.bridgeConfiguration = configurationOf(c.build, bundle.folder.path());
            options.desktop.openFolder = [&, opens = c.opens](const QString &path) {
                opened.append(path);
                return opens;
            };
            options.desktop.openWith = [&](const QUrl &url, const std::string &application) {
                openedWith.emplace_back(url, application);
                return true;
            };
        });
        world.chromeInstalled = true;
        world.chromeRunning = true;
        world.coordinator->requestAccess();

        EXPECT_EQ(opened, c.opened ? QStringList{bundle.extension} : QStringList()) << c.name;
        std::optional<QString> sentence;
        switch (c.sentence) {
        case Sentence::none:
            break;
        case Sentence::unopened:
            sentence = u"The extension folder could not be opened. Open it in the file manager: "_s + bundle.extension;
            break;
        case Sentence::missing:
            sentence = u"The extension files are missing from this copy of Quillmote. Reinstall Quillmote."_s;
            break;
        case Sentence::development:
            sentence = u"Development build: load the generated extension folder in Chrome and keep Quillmote "
                       "running."_s;
            break;
        }
        EXPECT_EQ(world.coordinator->accessDetail(), sentence) << c.name;
        EXPECT_EQ(world.coordinator->extensionFolderProblem(), c.shown ? sentence : std::nullopt) << c.name;
        const auto row = capture::chromePresentation(*world.coordinator);
        if (c.shown) {
            EXPECT_EQ(row.state, State::needsAttention) << c.name;
            EXPECT_EQ(row.detail, sentence) << c.name;
        } else {
            EXPECT_EQ(row.state, State::waiting) << c.name;
        }
        EXPECT_EQ(row.action ? std::optional(row.action->kind) : std::nullopt, c.action) << c.name;
        if (c.build == Build::storeLink) {
            ASSERT_EQ(openedWith.size(), 1u) << c.name;
            EXPECT_EQ(openedWith[0].first, storePage) << c.name;
            EXPECT_EQ(openedWith[0].second, CaptureCoordinator::chromeBundleID) << c.name;
        } else {
            EXPECT_TRUE(openedWith.empty()) << c.name;
        }
    }
}

TEST(CaptureCoordinatorActions, AFolderThatWouldNotOpenStaysShownUntilItOpensOrChromeConnects)
{
    using State = capture::BrowserConnectionPresentation::State;
    ExtensionBundle bundle(true);
    bool opens = false;
    World world([&](CaptureCoordinator::Options &options) {
        options.bundle = platform::Bundle::at(bundle.app);
        options.bridgeConfiguration = configurationOf(Build::noStoreLink, {});
        options.desktop.openFolder = [&](const QString &) { return opens; };
    });
    world.chromeInstalled = true;
    world.chromeRunning = true;
    int problems = 0;
    QObject::connect(world.coordinator.get(), &CaptureCoordinator::extensionFolderProblemChanged,
                     [&] { ++problems; });
    const QString unopened = u"The extension folder could not be opened. Open it in the file manager: "_s
        + bundle.extension;

    world.coordinator->requestAccess();
    world.coordinator->requestAccess();
    EXPECT_EQ(problems, 1) << "the same sentence again notifies no one";
    // The bridge's next status replaces accessDetail, not the row's sentence.
    world.coordinator->receiveBridgeStatus({.state = "Not Connected", .detail = "Enable Quillmote in Chrome."});
    EXPECT_EQ(world.coordinator->accessDetail(), u"Enable Quillmote in Chrome."_s);
    EXPECT_EQ(capture::chromePresentation(*world.coordinator).detail, unopened);

    opens = true;
    world.coordinator->requestAccess();
    EXPECT_FALSE(world.coordinator->extensionFolderProblem());
    EXPECT_EQ(capture::chromePresentation(*world.coordinator).state, State::waiting);

    opens = false;
    world.coordinator->requestAccess();
    ASSERT_EQ(world.coordinator->extensionFolderProblem(), unopened);
    world.coordinator->receiveBridgeStatus({.state = "Ready", .chromeConnected = true});
    EXPECT_FALSE(world.coordinator->extensionFolderProblem()) << "Chrome connected: the extension is loaded";
    world.coordinator->receiveBridgeStatus({.state = "Not Connected"});
    EXPECT_EQ(capture::chromePresentation(*world.coordinator).state, State::waiting);
}

TEST(CaptureCoordinatorActions, ADevelopmentBuildWithoutItsFolderSaysSoOnce)
{
    World world([](CaptureCoordinator::Options &options) {
        options.bridgeConfiguration = configurationOf(Build::development, u"/tmp"_s);
    });
    int notified = 0;
    QObject::connect(world.coordinator.get(), &CaptureCoordinator::accessDetailChanged, [&] { ++notified; });
    world.coordinator->requestAccess();
    world.coordinator->requestAccess();
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(world.coordinator->extensionFolderProblem());
}

// A Safari port that announces its changes, as the simulator's does.
class AnnouncingSafari final : public platform::safari::SafariPort
{
public:
    bool installed() const override { return isInstalled; }
    std::optional<QString> version() const override { return isInstalled ? std::optional(u"26.1"_s) : std::nullopt; }
    bool running() const override { return isRunning; }
    QCoro::Task<bool> extensionEnabled(const std::string &) override { co_return true; }
    void showSettings(const std::string &, std::function<void(std::optional<platform::safari::SafariError>)>) override {}
    void dispatchMessage(const std::string &, const std::string &, const nlohmann::json &,
                         std::function<void(std::optional<platform::safari::SafariError>)>) override
    {
    }
    std::shared_ptr<void> observeChanges(std::function<void()> changed) override
    {
        auto observer = std::make_shared<std::function<void()>>(std::move(changed));
        m_observer = observer;
        return observer;
    }

    // Changes the state and tells the observer from another thread.
    void announce(bool installed, bool running)
    {
        isInstalled = installed;
        isRunning = running;
        if (const auto observer = m_observer.lock())
            std::thread([observer] { (*observer)(); }).join();
    }

    bool isInstalled = false;
    bool isRunning = false;

private:
    std::weak_ptr<std::function<void()>> m_observer;
};

// A coordinator whose Safari is the announcing port's, polled as ready.
struct SafariPortWorld
{
    SafariPortWorld()
    {
        world.safariAvailability = capture::safariPortAvailability(port, [] { return true; });
        following = capture::followSafariPort(port, *world.coordinator);
        world.polled = safariReady;
    }

    AnnouncingSafari port;
    World world;
    std::shared_ptr<void> following;
    const capture::CaptureBridgeStatus safariReady{.state = "Ready", .safariConnected = true,
                                                   .captureHandlerReady = true};
};

TEST(CaptureCoordinatorStatus, SafariRunsAndConnectsAsThePortAnnounces)
{
    SafariPortWorld safariWorld;
    AnnouncingSafari &port = safariWorld.port;
    World &world = safariWorld.world;
    const capture::CaptureBridgeStatus &safariReady = safariWorld.safariReady;
    world.coordinator->start();
    testsupport::waitFor(world.coordinator->idle());
    world.coordinator->receiveBridgeStatus(safariReady);
    EXPECT_FALSE(world.coordinator->safariConnected()) << "a session while the port has no Safari";
    EXPECT_EQ(world.coordinator->access(), u"Not Connected"_s);
    EXPECT_EQ(capture::safariPresentation(*world.coordinator).status, u"Safari not installed"_s);

    struct Step
    {
        const char *name;
        bool installed;
        bool running;
        bool connected;
        const char *access;
    } steps[] = {
        {"the simulator starts", true, true, true, "Ready"},
        {"Safari quits", true, false, false, "Not Connected"},
        {"Safari runs again", true, true, true, "Ready"},
        {"the simulator goes", false, false, false, "Not Connected"},
    };
    int availabilityNews = 0;
    QObject::connect(&world.safari, &capture::SafariConnection::availabilityChanged, [&] { ++availabilityNews; });
    for (const auto &step : steps) {
        const int polls = world.polls;
        const int news = availabilityNews;
        port.announce(step.installed, step.running);
        ASSERT_TRUE(QTest::qWaitFor([&] { return world.polls > polls; })) << step.name << ": access is checked";
        EXPECT_EQ(availabilityNews, news + 1) << step.name << ": the Safari connection passes the news on";
        EXPECT_EQ(world.safari.installed(), step.installed) << step.name;
        // A check that an earlier announcement started may answer first.
        const bool settled = QTest::qWaitFor([&] {
            return world.coordinator->safariConnected() == step.connected
                && world.coordinator->access() == QString::fromLatin1(step.access);
        });
        EXPECT_TRUE(settled) << step.name << ": connected " << world.coordinator->safariConnected() << ", access "
                             << world.coordinator->access().toStdString();
        if (step.connected) {
            world.coordinator->receiveBridgeStatus(safariReady);
            EXPECT_EQ(world.safari.enablement(), capture::SafariConnection::Enablement::enabled) << step.name;
            EXPECT_EQ(capture::safariPresentation(*world.coordinator).status, u"Connected"_s) << step.name;
        }
    }
}

TEST(CaptureCoordinatorStatus, SafariNewsDuringARunningCheckIsCheckedAgain)
{
    // Safari quits and runs again while the check the quit started still
    // waits for its answer (having read that Safari was not running).
    SafariPortWorld safariWorld;
    AnnouncingSafari &port = safariWorld.port;
    World &world = safariWorld.world;
    port.announce(true, true);
    world.coordinator->start();
    testsupport::waitFor(world.coordinator->idle());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return world.coordinator->safariConnected() && !world.coordinator->checkingConnection();
    }));

    world.holdPolls = true;
    const int polls = world.polls;
    port.announce(true, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.polls > polls; })) << "the quit's check asks";
    ASSERT_TRUE(world.coordinator->checkingConnection());
    port.announce(true, true);
    // The news is posted to this thread before announce returns: handled
    // here, while the check still waits for its answer.
    QCoreApplication::processEvents();
    world.holdPolls = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return world.polls >= polls + 2; })) << "the running check, then one more";
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return world.coordinator->safariConnected() && world.coordinator->access() == u"Ready"_s
            && !world.coordinator->checkingConnection();
    })) << "connected " << world.coordinator->safariConnected() << ", access "
        << world.coordinator->access().toStdString();
}

// --- capture entry -----------------------------------------------------------

TEST(CaptureCoordinatorEntry, GatesRefuseInOrderWithThreeSecondToasts)
{
    struct Case
    {
        const char *name;
        bool busyOutside;
        bool restoring;
        const char *message;
    } cases[] = {
        {"file operation", true, false, "A file operation is finishing. Try again shortly."},
        {"restoring outranks a file operation", true, true, "Preparing your capture folder. Try again shortly."},
    };
    for (const auto &c : cases) {
        World world;
        world.library.busyOutside = c.busyOutside;
        world.library.restoring = c.restoring;
        world.captureNow();
        ASSERT_EQ(world.toasts.shown.size(), 1u) << c.name;
        EXPECT_EQ(world.toasts.shown.front().message, QString::fromUtf8(c.message)) << c.name;
        EXPECT_FALSE(world.coordinator->busy()) << c.name;
        EXPECT_EQ(world.frameCalls, 0) << c.name;
        world.clock.advance(std::chrono::milliseconds(2999));
        EXPECT_TRUE(world.toasts.current) << c.name;
        world.clock.advance(std::chrono::milliseconds(1));
        EXPECT_FALSE(world.toasts.current) << c.name;
    }
}

TEST(CaptureCoordinatorEntry, ASecondCaptureWhileOneRunsIsRefused)
{
    World world;
    world.frames.push_back(frameOf());
    world.coordinator->capture(std::nullopt, std::nullopt, UsageCaptureTrigger::appCommand);
    EXPECT_TRUE(world.coordinator->busy());
    world.coordinator->capture(std::nullopt, std::nullopt, UsageCaptureTrigger::globalShortcut);
    ASSERT_FALSE(world.toasts.shown.empty());
    EXPECT_EQ(world.toasts.shown.back().message, u"A capture is already in progress."_s);
    testsupport::waitFor(world.coordinator->idle());
    EXPECT_FALSE(world.coordinator->busy());
    EXPECT_EQ(world.savedFiles().size(), 1);
}

TEST(CaptureCoordinatorEntry, ReadinessNamesTheFirstMissingCondition)
{
    World world;
    EXPECT_EQ(world.coordinator->captureReadinessMessage(), u"Preparing capture…"_s);
    world.coordinator->receiveBridgeStatus({.state = "Not Connected", .captureHandlerReady = true});
    EXPECT_EQ(world.coordinator->captureReadinessMessage(), u"Connect Chrome or Chromium to capture."_s);
    world.coordinator->receiveBridgeStatus({.state = "Ready", .chromeConnected = true, .captureHandlerReady = true});
    world.library.restoring = true;
    world.library.busyOutside = true;
    EXPECT_EQ(world.coordinator->captureReadinessMessage(), u"Preparing your capture folder…"_s);
    world.library.restoring = false;
    EXPECT_EQ(world.coordinator->captureReadinessMessage(), u"A file operation is finishing. Try again shortly."_s);
    world.library.busyOutside = false;
    EXPECT_EQ(world.coordinator->captureReadinessMessage(), std::nullopt);
    world.library.candidates.first().status = model::FolderStatus::failed(u"Gone."_s);
    EXPECT_EQ(world.coordinator->captureReadinessMessage(), u"Choose a folder to save your captures."_s);
}

// A failure's toast sends the user to the settings page that helps: the
// Extensions page, which the settings window has.
TEST(CaptureCoordinatorEntry, FailureToastsNameTheExtensionsPage)
{
    ASSERT_TRUE(preferences::settingsPageAvailable(preferences::SettingsDestination::extensions));
    for (const ChromeCaptureError code :
         {ChromeCaptureError::disconnected, ChromeCaptureError::targetUnavailable, ChromeCaptureError::unpaired}) {
        World world;
        world.frames.push_back(std::make_exception_ptr(bridge::CaptureError(code)));
        world.captureNow();
        ASSERT_TRUE(world.toasts.current);
        const QString text = world.toasts.current->message;
        EXPECT_TRUE(text.contains(QStringLiteral("Settings \u2192 Extensions"))) << text.toStdString();
    }
}

TEST(CaptureCoordinatorEntry, DestinationFlagAndSaveDifferOnFailedFolders)
{
    World world;
    const auto folder = world.library.candidates.first();
    struct Case
    {
        const char *name;
        model::LibraryFolder candidate;
        bool destination;
    } cases[] = {
        {"warning counts", {folder.id, folder.name, folder.url, false, model::FolderStatus::warning(u"w"_s)}, true},
        {"failed does not", {folder.id, folder.name, folder.url, false, model::FolderStatus::failed(u"f"_s)}, false},
        {"sample does not", {folder.id, folder.name, folder.url, true, model::FolderStatus::ready()}, false},
        {"no URL does not", {folder.id, folder.name, std::nullopt, false, model::FolderStatus::ready()}, false},
    };
    for (const auto &c : cases) {
        world.library.candidates = {c.candidate};
        EXPECT_EQ(world.coordinator->hasCaptureDestination(), c.destination) << c.name;
    }
    // The save itself still takes a failed folder that is writable.
    world.library.candidates = {cases[1].candidate};
    world.frames.push_back(frameOf());
    world.captureNow();
    EXPECT_EQ(world.savedFiles().size(), 1);
}

// --- the save ----------------------------------------------------------------

TEST(CaptureCoordinatorSave, SavesOnePNGWithProvenanceThatExiftoolReads)
{
    World world;
    world.frames.push_back(frameOf(64, 36));
    world.captureNow();
    ASSERT_EQ(world.savedFiles().size(), 1);
    const QString path = world.folder() + u'/' + world.savedFiles().first();
    EXPECT_TRUE(path.endsWith(u".png"_s));
    EXPECT_EQ(QImageReader(path).size(), QSize(64, 36));

    ASSERT_TRUE(world.coordinator->lastSavedFrame());
    const model::FrameItem &item = *world.coordinator->lastSavedFrame();
    EXPECT_EQ(item.title, u"Morning Tide"_s);
    EXPECT_EQ(item.timecode, u"1:05"_s);
    EXPECT_EQ(item.url.toLocalFile(), path);
    EXPECT_EQ(item.imageRevision, storage::LocalCache::imageRevision(path).value_or(QString()))
        << "the indexer's revision, file identifier included";
    EXPECT_FALSE(item.imageRevision.endsWith(u':')) << "the identifier part is filled";
    ASSERT_EQ(world.library.merged.size(), 1);
    EXPECT_EQ(world.library.refreshed, QList<QSet<QString>>{QSet<QString>{model::unsortedFolderID}});
    EXPECT_FALSE(world.coordinator->busy());
    EXPECT_FALSE(world.library.barrierHeld);

    const QString exiftool = QStandardPaths::findExecutable(u"exiftool"_s);
    if (exiftool.isEmpty())
        GTEST_SKIP() << "exiftool is not installed";
    const auto tags = QJsonDocument::fromJson(
                          run(exiftool, {u"-json"_s, u"-XMP:all"_s, u"-n"_s, path}).toUtf8())
                          .array()
                          .at(0)
                          .toObject();
    EXPECT_EQ(tags.value(u"Title"_s).toString(), u"Morning Tide"_s) << QJsonDocument(tags).toJson().constData();
    EXPECT_EQ(tags.value(u"CreatorTool"_s).toString(), u"Quillmote"_s);
}

TEST(CaptureCoordinatorSave, SourceFieldsFollowTheSettingsAndWebSchemes)
{
    struct Case
    {
        const char *name;
        std::optional<std::string> url;
        std::optional<std::string> favicon;
        bool saveURL;
        bool keepsURL;
        bool keepsFavicon;
    } cases[] = {
        {"https page and icon", "https://v.example.org/a", "https://v.example.org/i.png", true, true, true},
        {"capital scheme is refused", "HTTPS://v.example.org/a", "http://v.example.org/i.png", true, false, true},
        {"file page is refused", "file:///etc/passwd", "javascript:alert(1)", true, false, false},
        {"setting off keeps neither", "https://v.example.org/a", "https://v.example.org/i.png", false, false, false},
    };
    for (const auto &c : cases) {
        World world;
        world.preferences.setSaveSourceURL(c.saveURL);
        ChromeFrame frame = frameOf();
        frame.url = c.url;
        frame.favicon = c.favicon;
        world.frames.push_back(frame);
        world.frames.push_back(frame);
        world.captureNow();
        world.captureNow();
        ASSERT_EQ(world.library.merged.size(), 2) << c.name;
        const auto &first = world.library.merged[0];
        const auto &second = world.library.merged[1];
        EXPECT_EQ(first.sourceURL.has_value(), c.keepsURL) << c.name;
        EXPECT_EQ(first.faviconURL.has_value(), c.keepsFavicon) << c.name;
        EXPECT_EQ(first.sourceID == second.sourceID, c.keepsURL) << c.name << ": one group per video only with a URL";
        EXPECT_TRUE(first.sourceID.startsWith(u"chrome-"_s)) << c.name;
        EXPECT_EQ(first.sourceID.size(), 7 + 64) << c.name;
    }
}

TEST(CaptureCoordinatorSave, CredentialsInThePageAddressAreDroppedBeforeTheFrameIsSaved)
{
    World world;
    ChromeFrame withCredentials = frameOf();
    withCredentials.url = "https://viewer:s3cret@video.example.org/watch?v=tide";
    withCredentials.favicon = "https://viewer:s3cret@video.example.org/icon.png";
    ChromeFrame plain = frameOf();
    world.frames.push_back(withCredentials);
    world.frames.push_back(plain);
    world.captureNow();
    world.captureNow();

    ASSERT_EQ(world.savedFiles().size(), 2);
    EXPECT_TRUE(world.alerts.empty());
    ASSERT_EQ(world.library.merged.size(), 2);
    const model::FrameItem &item = world.library.merged[0];
    ASSERT_TRUE(item.sourceURL);
    EXPECT_EQ(item.sourceURL->text(), u"https://video.example.org/watch?v=tide"_s);
    ASSERT_TRUE(item.faviconURL);
    EXPECT_EQ(item.faviconURL->text(), u"https://video.example.org/icon.png"_s);
    EXPECT_EQ(item.sourceID, world.library.merged[1].sourceID) << "grouped with the same page without credentials";
    for (const QString &name : world.savedFiles()) {
        QFile file(world.folder() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_FALSE(bytes.contains("s3cret")) << name.toStdString();
        EXPECT_FALSE(bytes.contains("viewer")) << name.toStdString();
    }
}

TEST(CaptureCoordinatorSave, SavedFramesGetTheModeOfANewFileUnderTheUmask)
{
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(002), mode_t(077)}) {
        const mode_t previous = ::umask(mask);
        World world;
        for (const auto format : {model::CaptureImageFormat::png, model::CaptureImageFormat::jpg}) {
            world.preferences.setCaptureImageFormat(format);
            world.frames.push_back(frameOf());
            world.captureNow();
        }
        ::umask(previous);
        ASSERT_EQ(world.savedFiles().size(), 2) << std::oct << mask;
        for (const QString &name : world.savedFiles()) {
            struct stat info{};
            ASSERT_EQ(::stat(QFile::encodeName(world.folder() + u'/' + name).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << std::oct << mask << " " << name.toStdString();
        }
    }
}

TEST(CaptureCoordinatorSave, VideoSecondsAreCheckedAndCapped)
{
    struct Case
    {
        const char *name;
        double seconds;
        std::optional<double> stored;
    } cases[] = {
        {"negative", -1, std::nullopt},
        {"not a number", std::nan(""), std::nullopt},
        {"infinite", INFINITY, std::nullopt},
        {"past ten years", 400'000'000, 315'360'000},
        {"ordinary", 12.5, 12.5},
    };
    for (const auto &c : cases) {
        World world;
        ChromeFrame frame = frameOf();
        frame.seconds = c.seconds;
        world.frames.push_back(frame);
        world.captureNow();
        ASSERT_EQ(world.library.merged.size(), 1) << c.name;
        EXPECT_EQ(world.library.merged[0].provenance->videoTimeSeconds, c.stored) << c.name;
    }
}

TEST(CaptureCoordinatorSave, BadImagesFailAsInvalidWithAnEightSecondToast)
{
    const QByteArray png = pngOf(10, 6);
    struct Case
    {
        const char *name;
        std::function<void(ChromeFrame &)> change;
    } cases[] = {
        {"no bytes and no text", [](ChromeFrame &f) { f.pngData.reset(); }},
        {"text one pixel wider than the frame",
         [&](ChromeFrame &f) {
             f.pngData.reset();
             f.png = png.toBase64().toStdString();
             f.width = 9;
             f.height = 6;
         }},
        {"text with a line break",
         [&](ChromeFrame &f) {
             f.pngData.reset();
             const std::string text = png.toBase64().toStdString();
             f.png = text.substr(0, 8) + "\n" + text.substr(8);
             f.width = 10;
             f.height = 6;
         }},
        {"no width", [](ChromeFrame &f) { f.width.reset(); }},
        {"no height", [](ChromeFrame &f) { f.height.reset(); }},
        // A valid header over data that does not decode: the write refuses it.
        {"image data cut short",
         [&](ChromeFrame &f) {
             f.pngData = png.left(png.size() - 20);
             f.width = 10;
             f.height = 6;
         }},
        {"text chunk whose length runs past the end",
         [&](ChromeFrame &f) {
             QByteArray chunk("\x00\x10\x00\x00tEXtComment\0hi", 19);
             f.pngData = png.left(33) + chunk + png.mid(33);
             f.width = 10;
             f.height = 6;
         }},
    };
    const auto sentence = bridge::errorDescription(ChromeCaptureError::invalid);
    const QString invalid = QString::fromUtf8(sentence.data(), qsizetype(sentence.size()));
    for (const auto &c : cases) {
        World world;
        ChromeFrame frame = frameOf();
        c.change(frame);
        world.frames.push_back(frame);
        world.captureNow();
        EXPECT_TRUE(world.savedFiles().isEmpty()) << c.name;
        ASSERT_TRUE(world.toasts.current) << c.name;
        EXPECT_EQ(world.toasts.current->message, invalid) << c.name;
        EXPECT_EQ(world.coordinator->captureOperationMessage(), invalid) << c.name;
        EXPECT_TRUE(world.alerts.empty()) << c.name << ": a bad frame is no question of the destination";
        EXPECT_EQ(world.folderChoosers, 0) << c.name;
        EXPECT_FALSE(world.library.barrierHeld) << c.name;
        EXPECT_FALSE(world.coordinator->busy()) << c.name;
        world.clock.advance(std::chrono::seconds(8));
        EXPECT_FALSE(world.toasts.current) << c.name;
    }
    // Well-formed text of the right size saves.
    World world;
    ChromeFrame frame = frameOf();
    frame.pngData.reset();
    frame.png = png.toBase64().toStdString();
    frame.width = 10;
    frame.height = 6;
    world.frames.push_back(frame);
    world.captureNow();
    EXPECT_EQ(world.savedFiles().size(), 1);
}

TEST(CaptureCoordinatorSave, RefusedBarrierAndFailedWriteAlertWithoutAFile)
{
    World world;
    world.library.refuseBarrier = true;
    world.frames.push_back(frameOf());
    world.captureNow();
    ASSERT_EQ(world.alerts.size(), 1u);
    EXPECT_EQ(world.alerts[0], u"Frame could not be saved | Another file operation started. Try Capture again.\n"
                               "A pending save, if any, will be checked when its folder reconnects."_s);
    EXPECT_EQ(world.library.fullRefreshes, 0) << "a refused barrier is not released";

    world.library.refuseBarrier = false;
    world.library.failWrite = true;
    world.frames.push_back(frameOf());
    world.captureNow();
    ASSERT_EQ(world.alerts.size(), 2u);
    EXPECT_TRUE(world.alerts[1].startsWith(u"Frame could not be saved | The disk is full."_s));
    EXPECT_EQ(world.library.fullRefreshes, 1) << "a failed write releases the barrier";
    EXPECT_FALSE(world.library.barrierHeld);
    EXPECT_TRUE(world.savedFiles().isEmpty());
    EXPECT_FALSE(world.coordinator->busy());
}

// The journaled write meets a file system that refuses it: the extension
// and the alert hear the cause, the folder and what to do; any other cause
// keeps the general sentence for the extension and its own in the alert.
TEST(CaptureCoordinatorSave, ARefusedWriteNamesItsCauseTheFolderAndWhatToDo)
{
    const char *notAllowed = "Quillmote is not allowed to write to the capture folder \u201cUnsorted\u201d (%1). "
                             "Change the folder\u2019s permissions or choose another capture folder in Settings "
                             "\u2192 Capture.";
    struct Case
    {
        const char *name;
        int error;
        const char *sentence;
    } cases[] = {
        {"no space left", ENOSPC, fullFolderSentence},
        {"no quota left", EDQUOT,
         "Your disk quota for the capture folder \u201cUnsorted\u201d (%1) is used up. Free some space or choose "
         "another capture folder in Settings \u2192 Capture."},
        {"read-only file system", EROFS,
         "The capture folder \u201cUnsorted\u201d (%1) is on a read-only file system. Choose another capture "
         "folder in Settings \u2192 Capture."},
        {"permission denied", EACCES, notAllowed},
        {"operation not permitted", EPERM, notAllowed},
        {"any other cause", EIO, nullptr},
    };
    for (const auto &c : cases) {
        World world;
        const RefusedRenames refusing(c.error);
        world.frames.push_back(frameOf());
        world.captureNow();
        ASSERT_EQ(world.replies.size(), 1u) << c.name;
        EXPECT_EQ(world.replies[0].error, ChromeCaptureError::saveFailed) << c.name;
        ASSERT_EQ(world.alerts.size(), 1u) << c.name;
        if (c.sentence) {
            const QString sentence = QString::fromUtf8(c.sentence).arg(world.folder());
            EXPECT_EQ(world.replies[0].detail, sentence.toStdString()) << c.name;
            EXPECT_EQ(world.alerts[0], u"Frame could not be saved | "_s + sentence + pendingSaveSentence) << c.name;
        } else {
            EXPECT_EQ(world.replies[0].detail, std::nullopt) << c.name << ": the bridge says the general sentence";
            const QString description =
                QString::fromStdString(std::error_code(c.error, std::generic_category()).message());
            EXPECT_EQ(world.alerts[0], u"Frame could not be saved | "_s + description + pendingSaveSentence) << c.name;
        }
        EXPECT_TRUE(world.savedFiles().isEmpty()) << c.name;
        EXPECT_FALSE(world.coordinator->busy()) << c.name;
    }
}

// A failure of the save's journal happens in Quillmote's own data folder,
// where another capture folder would not help; failures that are no refusal
// of the file system get no sentence of their own.
TEST(CaptureCoordinatorSave, SaveFailureTextNamesTheFolderTheFailureHappenedIn)
{
    const QString data = u"/home/ann/.local/share/Quillmote/FileOperations-v2"_s;
    const auto inFolder = [](int error, const QString &path) {
        return std::make_exception_ptr(std::filesystem::filesystem_error(
            "write", std::filesystem::path(QFile::encodeName(path).toStdString()),
            std::error_code(error, std::generic_category())));
    };
    struct Case
    {
        const char *name;
        std::exception_ptr failure;
        std::optional<QString> sentence;
    } cases[] = {
        {"journal without space", inFolder(ENOSPC, data),
         u"The disk that holds Quillmote\u2019s data folder (%1) is full. Free some space on it, then capture again."_s
             .arg(data)},
        {"journal without quota", inFolder(EDQUOT, data),
         u"Your disk quota for Quillmote\u2019s data folder (%1) is used up. Free some space on that disk, then "
         "capture again."_s.arg(data)},
        {"journal on a read-only file system", inFolder(EROFS, data),
         u"Quillmote\u2019s data folder (%1) is on a read-only file system. Make it writable, then capture again."_s
             .arg(data)},
        {"journal without permission", inFolder(EACCES, data),
         u"Quillmote is not allowed to write to its data folder (%1). Change the folder\u2019s permissions, then "
         "capture again."_s.arg(data)},
        {"inside the capture folder", inFolder(ENOSPC, u"/srv/frames/.quillmote-staging"_s),
         QString::fromUtf8(fullFolderSentence).arg(u"/srv/frames"_s)},
        {"beside the capture folder, with a name that starts alike", inFolder(ENOSPC, u"/srv/frames-data"_s),
         u"The disk that holds Quillmote\u2019s data folder (/srv/frames-data) is full. Free some space on it, then "
         "capture again."_s},
        {"no folder named", std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category())),
         QString::fromUtf8(fullFolderSentence).arg(u"/srv/frames"_s)},
        {"another errno", inFolder(EIO, u"/srv/frames"_s), std::nullopt},
        {"not an errno", std::make_exception_ptr(std::system_error(std::make_error_code(std::future_errc::no_state))),
         std::nullopt},
        {"not a system error", std::make_exception_ptr(std::runtime_error("The disk is full.")), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(capture::saveFailureText(c.failure, u"Unsorted"_s, u"/srv/frames"_s), c.sentence) << c.name;

    // The kernel's own "no space" (/dev/full takes no bytes), as the codecs'
    // writer reports it, reads as a full capture folder.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full";
    std::exception_ptr written;
    try {
        model::codecio::writeBytes(full, QByteArray(4096, 'x'));
    } catch (...) {
        written = std::current_exception();
    }
    ::close(full);
    ASSERT_TRUE(written);
    EXPECT_EQ(capture::saveFailureText(written, u"Unsorted"_s, u"/srv/frames"_s),
              QString::fromUtf8(fullFolderSentence).arg(u"/srv/frames"_s));
}

// The alert of a refused write waits for its answer without holding the
// capture: a capture asked for while it is up runs, and its answer is what
// is true then (still full, then saved).
TEST(CaptureCoordinatorSave, CapturesWhileTheSaveAlertIsUpAreAnsweredWithWhatIsTrue)
{
    World world;
    for (int i = 0; i < 3; ++i)
        world.frames.push_back(frameOf());
    std::optional<RefusedRenames> full(std::in_place, ENOSPC);
    const QString sentence = QString::fromUtf8(fullFolderSentence).arg(world.folder());
    world.captureNow();
    ASSERT_EQ(world.alerts.size(), 1u);
    ASSERT_TRUE(world.answerAlert) << "the alert is still up";
    EXPECT_FALSE(world.coordinator->busy());

    world.coordinator->capture(std::nullopt, std::nullopt, UsageCaptureTrigger::globalShortcut);
    testsupport::waitFor(world.coordinator->idle());
    EXPECT_EQ(world.frameCalls, 2);
    ASSERT_EQ(world.replies.size(), 2u);
    EXPECT_EQ(world.replies[1].detail, sentence.toStdString());
    ASSERT_EQ(world.alerts.size(), 2u) << "the new alert replaces the first";
    EXPECT_EQ(world.alertsClosed, 1);

    full.reset();
    world.coordinator->capture(std::nullopt, std::nullopt, UsageCaptureTrigger::globalShortcut);
    testsupport::waitFor(world.coordinator->idle());
    ASSERT_EQ(world.replies.size(), 3u);
    EXPECT_EQ(world.replies[2].error, std::nullopt);
    EXPECT_EQ(world.savedFiles().size(), 1);
    for (const auto &toast : world.toasts.shown)
        EXPECT_NE(toast.message, u"A capture is already in progress."_s);

    // The alert still answers: Choose Folder… opens the folder chooser.
    ASSERT_TRUE(world.answerAlert);
    world.answerAlert(0);
    EXPECT_EQ(world.folderChoosers, 1);
}

TEST(CaptureCoordinatorEntry, ACopyNoBrowserCanReachPointsToTheInstalledOne)
{
    const QString unavailable = capture::captureFailureText(ChromeCaptureError::targetUnavailable);
    struct Case
    {
        const char *name;
        bool buildFolder;
        bool installed;
    } cases[] = {
        {"started from the build folder", true, false},
        {"a copy elsewhere", false, false},
        {"the installed copy", false, true},
    };
    for (const auto &c : cases) {
        testsupport::TemporaryDirectory build;
        const QString app = build.filePath(u"Quillmote.app"_s);
        QDir().mkpath(app + u"/Contents/Resources"_s);
        nlohmann::json info{{"CFBundleIdentifier", "com.quillmote.ui-preview"}};
        if (c.installed)
            info["QuillmoteInstalledLocation"] = QFileInfo(app).absoluteFilePath().toStdString();
        const auto write = [](const QString &path, const QByteArray &bytes) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        write(app + u"/Contents/Info.json"_s, QByteArray::fromStdString(info.dump()));
        write(app + u"/Contents/Resources/BridgeConfiguration.json"_s,
              R"({"hostName":"com.quillmote.capture","extensionID":"kpgmlaihcbhdnoepfaahcgmkhmgjfbld","appGroup":"QMTDEVTEAM.com.quillmote"})");
        if (c.buildFolder)
            write(build.filePath(u"CMakeCache.txt"_s), "CMAKE_BUILD_TYPE:STRING=Release\n");

        World world([&](CaptureCoordinator::Options &options) { options.bundle = platform::Bundle::at(app); });
        world.frames.push_back(std::make_exception_ptr(bridge::CaptureError(ChromeCaptureError::targetUnavailable)));
        world.captureNow();
        ASSERT_TRUE(world.toasts.current) << c.name;
        const QString shown = world.toasts.current->message;
        if (c.buildFolder) {
            EXPECT_EQ(shown, u"Browsers connect only to an installed Quillmote, and this copy runs from the folder "
                             "it was built in. Quit it and start Quillmote from your applications menu."_s)
                << c.name;
            EXPECT_FALSE(shown.contains(build.path())) << c.name << ": no folder is named";
        } else if (!c.installed) {
            EXPECT_EQ(shown, u"Install Quillmote, then open the installed copy."_s) << c.name;
        } else {
            EXPECT_EQ(shown, unavailable) << c.name;
        }
        EXPECT_EQ(world.coordinator->captureOperationMessage(), shown) << c.name;
    }
}

TEST(CaptureCoordinatorEntry, AChosenDestinationBecomesTheDefaultOnceTheLibraryConnectedIt)
{
    struct Case
    {
        const char *name;
        std::optional<QString> chosen; // relative to the world's folder
        bool refused;
        bool becomesDefault;
        QStringList usage;
    } cases[] = {
        {"a new folder", u"Clips"_s, false, true, {}},
        {"a refused folder", u"Clips"_s, true, false, {}},
        {"cancelled", std::nullopt, false, false, {u"cancelled/none"_s}},
        {"no folder", u""_s, false, false, {u"cancelled/none"_s}},
    };
    for (const auto &c : cases) {
        World world;
        world.coordinator->chooseDestination();
        ASSERT_TRUE(world.folderChosen) << c.name;
        EXPECT_TRUE(world.library.pickerInFlight) << c.name;
        std::optional<QString> chosen;
        if (c.chosen)
            chosen = c.chosen->isEmpty() ? QString() : world.temp.filePath(*c.chosen);
        if (c.refused)
            world.library.refused.append(*chosen);
        world.folderChosen(chosen);
        EXPECT_TRUE(world.library.defaultFolderID.isEmpty())
            << c.name << ": nothing before the library has connected the folder";
        testsupport::waitFor(world.coordinator->idle());
        EXPECT_EQ(world.library.folderUsage, c.usage) << c.name;
        if (c.becomesDefault) {
            ASSERT_EQ(world.library.allFolders.size(), 1) << c.name;
            const QString id = world.library.allFolders.first().id;
            EXPECT_EQ(world.preferences.defaultCaptureFolderID(), id) << c.name;
            EXPECT_EQ(world.library.defaultFolderID, id) << c.name;
        } else {
            EXPECT_NE(world.preferences.defaultCaptureFolderID(), u"folder-1"_s) << c.name;
            EXPECT_TRUE(world.library.defaultFolderID.isEmpty()) << c.name;
        }
    }
}

TEST(CaptureCoordinatorSave, NoWritableDestinationOpensTheChooserSilently)
{
    World world;
    auto folder = world.library.candidates.first();
    QFile::setPermissions(folder.url->toLocalFile(), QFile::ReadOwner | QFile::ExeOwner);
    auto sample = folder;
    sample.isSample = true;
    auto unavailable = folder;
    unavailable.status = model::FolderStatus::unavailable();
    world.library.candidates = {sample, unavailable, folder};
    world.frames.push_back(frameOf());
    world.captureNow();
    QFile::setPermissions(folder.url->toLocalFile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    EXPECT_EQ(world.folderChoosers, 1);
    EXPECT_TRUE(world.toasts.shown.empty());
    EXPECT_EQ(world.frameCalls, 0);
    EXPECT_FALSE(world.coordinator->busy());
}

// --- screenshot fallback -----------------------------------------------------

TEST(CaptureCoordinatorFallback, ModesPerBrowserDecideBetweenScreenshotOfferAndToast)
{
    struct Case
    {
        const char *name;
        ScreenshotFallbackMode chrome;
        ScreenshotFallbackMode safari;
        const char *browser;
        const char *expected; // "screenshot", "offer" or "toast"
    } cases[] = {
        {"chrome automatic", ScreenshotFallbackMode::automatic, ScreenshotFallbackMode::never, "chrome", "screenshot"},
        {"chrome never", ScreenshotFallbackMode::never, ScreenshotFallbackMode::ask, "chrome", "toast"},
        {"safari ask under chrome never", ScreenshotFallbackMode::never, ScreenshotFallbackMode::ask, "safari",
         "offer"},
        {"no browser follows safari", ScreenshotFallbackMode::automatic, ScreenshotFallbackMode::ask, nullptr,
         "offer"},
        {"chrome ask", ScreenshotFallbackMode::ask, ScreenshotFallbackMode::automatic, "chrome", "offer"},
    };
    for (const auto &c : cases) {
        World world;
        world.preferences.setChromeScreenshotFallback(c.chrome);
        world.preferences.setScreenshotFallback(c.safari);
        world.frames.push_back(recoverable(ChromeCaptureError::pixelExportBlocked, "h1", c.browser));
        ChromeFrame shot = frameOf();
        shot.captureMethod = "screenshot";
        world.fallbacks.push_back(shot);
        world.captureNow();
        const std::string expected = c.expected;
        EXPECT_EQ(world.fallbackCalls.size(), expected == "screenshot" ? 1u : 0u) << c.name;
        EXPECT_EQ(world.savedFiles().size(), expected == "screenshot" ? 1 : 0) << c.name;
        const bool offer = world.toasts.current && world.toasts.current->kind == ToastRequest::Kind::offer;
        EXPECT_EQ(offer, expected == "offer") << c.name;
        EXPECT_EQ(world.coordinator->fallbackUsage().count("h1"), expected == "offer" ? 1u : 0u) << c.name;
        const bool toast = world.toasts.current && world.toasts.current->kind == ToastRequest::Kind::text;
        EXPECT_EQ(toast, expected == "toast") << c.name;
        EXPECT_FALSE(world.coordinator->busy()) << c.name;
    }
}

TEST(CaptureCoordinatorFallback, TheAutomaticScreenshotIsTriedOnceThenOffered)
{
    World world;
    world.preferences.setChromeScreenshotFallback(ScreenshotFallbackMode::automatic);
    world.frames.push_back(recoverable(ChromeCaptureError::pixelExportBlocked, "h1", "chrome"));
    world.fallbacks.push_back(recoverable(ChromeCaptureError::screenshotBlocked, "h2", "chrome"));
    world.captureNow();
    EXPECT_EQ(world.fallbackCalls.size(), 1u);
    ASSERT_TRUE(world.toasts.current);
    EXPECT_EQ(world.toasts.current->kind, ToastRequest::Kind::offer);
    EXPECT_EQ(world.coordinator->fallbackUsage().count("h2"), 1u);
}

TEST(CaptureCoordinatorFallback, OfferAnswersActOnceAndLateOnesAreIgnored)
{
    struct Case
    {
        const char *name;
        capture::ScreenshotOffer::Action action;
        bool remember;
        std::optional<ScreenshotFallbackMode> chromeMode; // stored afterwards; nothing: unchanged "ask"
        bool screenshot;
    } cases[] = {
        {"capture", capture::ScreenshotOffer::Action::capture, false, std::nullopt, true},
        {"capture remembered", capture::ScreenshotOffer::Action::capture, true, ScreenshotFallbackMode::automatic,
         true},
        {"cancel remembered", capture::ScreenshotOffer::Action::cancel, true, ScreenshotFallbackMode::never, false},
        {"escape ignores remember", capture::ScreenshotOffer::Action::dismiss, true, std::nullopt, false},
    };
    for (const auto &c : cases) {
        World world;
        world.frames.push_back(recoverable(ChromeCaptureError::pixelExportBlocked, "h1", "chrome"));
        ChromeFrame shot = frameOf();
        shot.captureMethod = "screenshot";
        world.fallbacks.push_back(shot);
        world.captureNow();
        ASSERT_TRUE(world.toasts.current) << c.name;
        const auto answer = world.toasts.current->answer;
        answer(c.action, c.remember);
        testsupport::waitFor(world.coordinator->idle());
        EXPECT_EQ(world.preferences.chromeScreenshotFallback(), c.chromeMode.value_or(ScreenshotFallbackMode::ask))
            << c.name;
        EXPECT_EQ(world.preferences.screenshotFallback(), ScreenshotFallbackMode::ask) << c.name;
        EXPECT_EQ(world.fallbackCalls.size(), c.screenshot ? 1u : 0u) << c.name;
        EXPECT_EQ(world.savedFiles().size(), c.screenshot ? 1 : 0) << c.name;
        if (c.screenshot) {
            EXPECT_EQ(world.fallbackCalls[0].second, "h1") << c.name;
            EXPECT_TRUE(world.coordinator->fallbackUsage().empty()) << c.name;
        }
        // A second answer from the same card does nothing.
        answer(capture::ScreenshotOffer::Action::capture, false);
        testsupport::waitFor(world.coordinator->idle());
        EXPECT_EQ(world.fallbackCalls.size(), c.screenshot ? 1u : 0u) << c.name;
    }
}

TEST(CaptureCoordinatorFallback, AnOfferExpiresAfterSixtySecondsAndLateAnswersDismiss)
{
    World world;
    world.frames.push_back(recoverable(ChromeCaptureError::pixelExportBlocked, "h1", "safari"));
    world.captureNow();
    ASSERT_TRUE(world.toasts.current);
    const auto answer = world.toasts.current->answer;
    world.clock.advance(std::chrono::milliseconds(59'999));
    EXPECT_TRUE(world.toasts.current);
    world.clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(world.toasts.current);
    answer(capture::ScreenshotOffer::Action::capture, true);
    EXPECT_TRUE(world.fallbackCalls.empty());
    EXPECT_EQ(world.preferences.screenshotFallback(), ScreenshotFallbackMode::ask);
    EXPECT_EQ(world.coordinator->fallbackUsage().count("h1"), 1u) << "the bridge's report finishes it";
}

TEST(CaptureCoordinatorFallback, ANewToastReplacesTheOfferAndItsCardGoesQuiet)
{
    World world;
    world.frames.push_back(recoverable(ChromeCaptureError::pixelExportBlocked, "h1", "chrome"));
    world.captureNow();
    ASSERT_TRUE(world.toasts.current);
    const auto answer = world.toasts.current->answer;
    world.coordinator->showToast(u"Something else."_s, 3);
    answer(capture::ScreenshotOffer::Action::capture, false);
    testsupport::waitFor(world.coordinator->idle());
    EXPECT_TRUE(world.fallbackCalls.empty());
    EXPECT_EQ(world.toasts.current->message, u"Something else."_s);
}

// --- toasts ------------------------------------------------------------------

TEST(CaptureCoordinatorToasts, TimersOfReplacedToastsDoNothing)
{
    World world;
    world.coordinator->showToast(u"one"_s, 3);
    world.clock.advance(std::chrono::seconds(2));
    world.coordinator->showToast(u"two"_s, 3);
    world.clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(world.toasts.current);
    EXPECT_EQ(world.toasts.current->message, u"two"_s);
    world.clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(world.toasts.current);

    world.coordinator->showSavedBadge(1920, 1080, capture::CaptureBadgeKind::frame, {});
    const auto finished = world.toasts.current->badgeFinished;
    EXPECT_TRUE(world.toasts.current->ignoresMouseEvents);
    world.coordinator->showToast(u"three"_s, 3);
    finished();
    EXPECT_EQ(world.toasts.current->message, u"three"_s) << "a replaced badge's completion does nothing";
}

TEST(CaptureCoordinatorToasts, TheBadgeTakesItsColourAndMotionFromPreferences)
{
    World world;
    world.preferences.setCaptureBadgeTint(preferences::CaptureBadgeTint::yellow);
    world.preferences.setReducedMotion(true);
    world.coordinator->showSavedBadge(3840, 2160, capture::CaptureBadgeKind::screenshot, {});
    ASSERT_TRUE(world.toasts.current);
    EXPECT_EQ(world.toasts.current->badgeTint, preferences::CaptureBadgeTint::yellow);
    EXPECT_TRUE(world.toasts.current->reducedMotion);
    EXPECT_EQ(world.toasts.current->badgeKind, capture::CaptureBadgeKind::screenshot);
    EXPECT_EQ(world.toasts.current->topInset, 0);
}

TEST(CaptureCoordinatorToasts, ResizesRoundUpAndIgnoreEmptySizes)
{
    World world;
    world.frames.push_back(recoverable(ChromeCaptureError::pixelExportBlocked, "h1", "chrome"));
    world.captureNow();
    const auto resized = world.toasts.current->resized;
    ASSERT_TRUE(resized);
    resized(QSizeF(400, 180.2));
    resized(QSizeF(400, 181));
    resized(QSizeF(0, 30));
    EXPECT_EQ(world.toasts.sizes, std::vector<QSize>{QSize(400, 181)});
}

// --- storage and diagnostics --------------------------------------------------

TEST(CaptureCoordinatorStorage, OneOperationAtATimeAndErrorsAreKept)
{
    World world;
    bool secondRan = false;
    world.coordinator->performStorageOperation(u"Clearing thumbnails…"_s, []() -> QCoro::Task<QString> {
        auto waiting = platform::Clock::system().sleep(std::chrono::milliseconds(1));
        co_await waiting;
        if (waiting.isReady())
            throw std::runtime_error("The cache is locked.");
        co_return u"unreachable"_s;
    });
    EXPECT_EQ(world.coordinator->storageOperation(), u"Clearing thumbnails…"_s);
    world.coordinator->performStorageOperation(u"Other"_s, [&]() -> QCoro::Task<QString> {
        secondRan = true;
        co_return u"done"_s;
    });
    testsupport::waitFor(world.coordinator->idle());
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(world.coordinator->storageError(), u"The cache is locked."_s);
    EXPECT_EQ(world.coordinator->storageCompletion(), std::nullopt);
    EXPECT_EQ(world.coordinator->storageOperation(), std::nullopt);
}

TEST(CaptureCoordinatorStorage, DiagnosticsHoldTenSortedKeys)
{
    World world;
    const QString path = world.temp.filePath(u"Quillmote Diagnostics.json"_s);
    // Through the save panel's answer.
    world.coordinator.reset();
    CaptureCoordinator::Options options;
    options.bridge = &world.bridge;
    options.systemHotKey = false;
    options.analytics = &world.usageAnalytics;
    options.desktop.chooseSaveFile = [&](const QString &name, std::function<void(std::optional<QString>)> done) {
        EXPECT_EQ(name, u"Quillmote Diagnostics.json"_s);
        done(path);
    };
    CaptureCoordinator coordinator(world.preferences, world.library, world.safari, std::move(options));
    coordinator.exportDiagnostics();
    EXPECT_EQ(coordinator.diagnosticsMessage(), u"Diagnostics exported."_s);
    const QString jq = QStandardPaths::findExecutable(u"jq"_s);
    if (jq.isEmpty())
        GTEST_SKIP() << "jq is not installed";
    EXPECT_EQ(run(jq, {u"-c"_s, u"keys_unsorted"_s, path}),
              u"[\"build\",\"captureBusy\",\"chromeConnection\",\"fileOperationBusy\",\"folders\",\"frames\","
              "\"indexingFolders\",\"os\",\"shortcutUnavailable\",\"version\"]"_s);
    EXPECT_EQ(run(jq, {u"-c"_s, u"[.frames,.folders,.indexingFolders,.captureBusy,.fileOperationBusy]"_s, path}),
              u"[0,0,0,false,false]"_s);
}

} // namespace
} // namespace coordinatortest
