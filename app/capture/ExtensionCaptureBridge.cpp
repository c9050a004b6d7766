#include "app/capture/ExtensionCaptureBridge.h"

#include "app/capture/BridgeListener.h"
#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "bridge/FrameReader.h"
#include "platform/CodeIdentity.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace capture {
namespace {

using bridge::BridgeMessage;

constexpr const char *anotherInstanceDetail =
    "The browser connection is already in use or could not be reached. Quit other copies of Quillmote, then check again.";
constexpr const char *installationDetail =
    "The browser connection helper could not start. Check the Quillmote installation and try again.";
constexpr const char *notReadyDetail =
    "Enable Quillmote in Safari or Chrome. Older extensions need an update for capture routing.";
constexpr std::uint64_t safariPresenceNs = 75'000'000'000ULL;
// Pause after the process or system ran out of descriptors or memory.
constexpr int acceptBackOffMs = 100;

const QLoggingCategory &logCategory() { return platform::log::category("bridge"); }

std::uint64_t systemMonotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000ULL + std::uint64_t(now.tv_nsec);
}

qsizetype graphemeCount(const std::string &text)
{
    const QString string = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

void sendIgnoringFailure(BrowserBridgePeer &peer, const BridgeMessage &message)
{
    try {
        peer.send(message);
    } catch (const std::exception &) {
    }
}

} // namespace

ExtensionCaptureBridge::ExtensionCaptureBridge()
    : ExtensionCaptureBridge(Options{})
{
}

ExtensionCaptureBridge::ExtensionCaptureBridge(Options options)
    : m_options(std::move(options))
    , m_selectedProfileID(m_options.selectedProfileID.value_or(std::string()))
{
}

ExtensionCaptureBridge::~ExtensionCaptureBridge()
{
    stopAccepting();
    // Shut every connection down so that its thread sees the end and returns.
    std::list<Worker> workers;
    {
        std::lock_guard lock(m_threadsMutex);
        m_stopping = true;
        workers.swap(m_workers);
    }
    for (Worker &worker : workers)
        if (auto connection = worker.connection.lock())
            shutDown(*connection);
    for (Worker &worker : workers)
        worker.thread.join();
    m_executor.waitForIdle();
    runAndWait([this] { m_peers.clear(); });
}

ExtensionCaptureBridge &ExtensionCaptureBridge::shared()
{
    static ExtensionCaptureBridge bridge;
    return bridge;
}

std::optional<bridge::BridgeConfiguration> ExtensionCaptureBridge::configuration() const
{
    if (m_options.configuration)
        return m_options.configuration;
    try {
        if (m_options.bundle)
            return bridge::BridgeConfiguration::load(*m_options.bundle);
        return bridge::BridgeConfiguration::load();
    } catch (const std::exception &error) {
        qCWarning(logCategory()) << "No bridge configuration:" << error.what();
        return std::nullopt;
    }
}

// --- listener ---

void ExtensionCaptureBridge::startNow()
{
    if (m_listening)
        return;
    const auto fail = [this](ChromeConnectionIssue issue) {
        m_setupIssue = issue;
        m_statusDetail = issue == ChromeConnectionIssue::anotherInstance ? anotherInstanceDetail : installationDetail;
        publishNow();
    };
    const auto config = configuration();
    if (!config)
        return fail(ChromeConnectionIssue::installation);
    QString directory;
    try {
        directory = config->directory();
    } catch (const std::exception &) {
        return fail(ChromeConnectionIssue::installation);
    }
    auto opened = openListener(directory);
    if (auto *failure = std::get_if<ListenerFailure>(&opened))
        return fail(failure->issue);
    const auto listener = std::get<OpenedListener>(opened);

    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        ::close(listener.fd);
        ::unlink(listener.socketPath.toStdString().c_str());
        return fail(ChromeConnectionIssue::installation);
    }
    m_listenFd = listener.fd;
    m_acceptThread = std::thread([this, fd = listener.fd] { acceptLoop(fd); });
    m_listening = true;
    m_socketPath = listener.socketPath;
    m_statusDetail.reset();
    m_setupIssue.reset();
    publishNow();
}

void ExtensionCaptureBridge::stopAccepting()
{
    std::thread acceptThread;
    int listenFd = -1;
    int wakeFd = -1;
    runAndWait([&] {
        acceptThread = std::move(m_acceptThread);
        listenFd = std::exchange(m_listenFd, -1);
        wakeFd = std::exchange(m_wakeFd, -1);
    });
    if (!acceptThread.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    acceptThread.join();
    ::close(listenFd);
    ::close(wakeFd);
}

void ExtensionCaptureBridge::acceptLoop(int listenFd)
{
    int wakeFd = -1;
    runAndWait([&] { wakeFd = m_wakeFd; });
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int timeout = -1;
    for (;;) {
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        timeout = -1;
        // Drain every waiting connection.
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                acceptOne(fd);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                qCWarning(logCategory()) << "Accepting paused:" << strerror(errno);
                timeout = acceptBackOffMs;
                // Listen only for the wake-up until the pause is over.
                pollfd wake{wakeFd, POLLIN, 0};
                if (::poll(&wake, 1, acceptBackOffMs) > 0)
                    return;
                timeout = 0;
            }
            break;
        }
    }
}

void ExtensionCaptureBridge::acceptOne(int fd)
{
    auto connection = std::make_shared<bridge::BridgeConnection>(fd);
    if (m_classifying.load() >= maxClassifying) {
        shutDown(*connection);
        return;
    }
    std::lock_guard lock(m_threadsMutex);
    // Join the threads of connections that have ended.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    if (m_stopping) {
        shutDown(*connection);
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    ++m_classifying;
    m_workers.push_back(Worker{std::thread([this, connection, done] {
                                   serveConnection(connection);
                                   done->store(true);
                               }),
                               done, connection});
}

// --- connections ---

std::optional<ExtensionCaptureBridge::PeerKind> ExtensionCaptureBridge::classify(int fd) const
{
    const auto config = configuration();
    if (!config)
        return std::nullopt;
    const auto credentials = platform::peerCredentials(fd);
    if (!credentials || credentials->uid != ::geteuid())
        return std::nullopt;
    const auto verify = [&](const char *identifier) {
        if (m_options.bundle)
            return bridge::BridgeWire::verifyPeer(fd, *config, identifier, *m_options.bundle, ::geteuid());
        return bridge::BridgeWire::verifyPeer(fd, *config, identifier);
    };
    if (!config->isDevelopment() && verify(bridge::BridgeWire::safariExtensionIdentifier))
        return PeerKind::safariSession;
    if (verify(bridge::BridgeWire::nativeHostIdentifier))
        return PeerKind::nativeHost;
    return std::nullopt;
}

void ExtensionCaptureBridge::serveConnection(std::shared_ptr<bridge::BridgeConnection> connection)
{
    const auto kind = classify(connection->fd());
    --m_classifying;
    if (kind == PeerKind::nativeHost) {
        const bool attached = runAndWait([&] { return attachNativeHostNow(connection); });
        if (attached)
            readNativeHost(connection);
        return;
    }
    // Safari sessions are not served yet: refused like any other peer.
    shutDown(*connection);
}

bool ExtensionCaptureBridge::attachNativeHostNow(const std::shared_ptr<bridge::BridgeConnection> &connection)
{
    if (m_peers.size() >= maxPeers) {
        shutDown(*connection);
        return false;
    }
    auto peer = std::make_unique<BrowserBridgePeer>();
    peer->id = connection->id();
    peer->connection = connection;
    peer->writer = std::make_unique<ConnectionWriter>(connection);
    peer->browser = "chrome";
    peer->lastSeen = m_options.monotonicNow ? m_options.monotonicNow() : systemMonotonicNow();
    m_peers[peer->id] = std::move(peer);
    return true;
}

void ExtensionCaptureBridge::readNativeHost(const std::shared_ptr<bridge::BridgeConnection> &connection)
{
    bridge::FrameReader::Options options;
    options.allowPayload = true;
    const std::string peerID = connection->id();
    for (;;) {
        std::optional<bridge::IncomingMessage> incoming;
        try {
            incoming = bridge::FrameReader::read(connection->fd(), options);
        } catch (const std::exception &error) {
            qCInfo(logCategory()) << "Closing a host connection:" << error.what();
        }
        if (!incoming)
            break;
        runAndWait([&] { receiveNow(incoming->message, peerID); });
    }
    shutDown(*connection);
    runAndWait([&] { disconnectedNow(peerID); });
}

// --- peers and status ---

void ExtensionCaptureBridge::disconnectedNow(const std::string &peerID)
{
    const auto found = m_peers.find(peerID);
    if (found != m_peers.end()) {
        auto peer = std::move(found->second);
        m_peers.erase(found);
        if (peer->connection)
            shutDown(*peer->connection);
        // The writer's thread is joined here; its connection is shut down, so
        // no send is in progress for long.
        peer.reset();
    }
    m_profiles.erase(peerID);
    publishNow();
}

CaptureBridgeStatus ExtensionCaptureBridge::statusNow() const
{
    const std::uint64_t now = m_options.monotonicNow ? m_options.monotonicNow() : systemMonotonicNow();
    const auto ready = [&](const BrowserBridgePeer &peer) {
        if (!m_profiles.contains(peer.id) || !peer.can("focus-v1"))
            return false;
        return peer.browser != "safari" || now - peer.lastSeen < safariPresenceNs;
    };
    CaptureBridgeStatus status;
    bool anyReady = false;
    for (const auto &[id, peer] : m_peers) {
        if (!ready(*peer))
            continue;
        anyReady = true;
        if (peer->browser == "chrome")
            status.chromeConnected = true;
        if (peer->browser == "safari")
            status.safariConnected = true;
    }
    status.state = anyReady ? "Ready" : m_listening ? "Not Connected" : "Setup Required";
    if (m_statusDetail)
        status.detail = m_statusDetail;
    else if (!anyReady)
        status.detail = notReadyDetail;
    for (const auto &[id, profile] : m_profiles)
        status.profiles.push_back(profile);
    std::stable_sort(status.profiles.begin(), status.profiles.end(),
                     [](const ChromeProfile &a, const ChromeProfile &b) { return a.name < b.name; });
    status.setupIssue = m_setupIssue;
    status.captureHandlerReady = bool(m_onTrigger);
    return status;
}

void ExtensionCaptureBridge::publishNow()
{
    if (m_onChange)
        m_onChange(statusNow());
    for (auto &[id, peer] : m_peers) {
        if (!m_profiles.contains(id))
            continue;
        BridgeMessage message{.type = "status", .state = "ready", .detail = "Connected to Quillmote"};
        if (peer->can("focus-v1"))
            message.captureShortcut = m_captureShortcut;
        if (peer->browser == "safari" && peer->can("safari-fallback-v1"))
            message.safariFallbackMode = m_safariFallbackMode;
        if (peer->browser == "chrome" && peer->can("chrome-fallback-v1"))
            message.chromeFallbackMode = m_chromeFallbackMode;
        sendIgnoringFailure(*peer, message);
    }
}

void ExtensionCaptureBridge::updateCaptureShortcutNow(const std::optional<std::string> &shortcut)
{
    if (shortcut == m_captureShortcut)
        return;
    m_captureShortcut = shortcut;
    publishNow();
}

namespace {
bool isFallbackMode(const std::string &mode) { return mode == "ask" || mode == "automatic" || mode == "never"; }
}

void ExtensionCaptureBridge::updateChromeFallbackModeNow(const std::string &mode)
{
    if (!isFallbackMode(mode))
        return;
    m_chromeFallbackMode = mode;
    publishNow();
}

void ExtensionCaptureBridge::updateSafariFallbackModeNow(const std::string &mode)
{
    if (!isFallbackMode(mode))
        return;
    m_safariFallbackMode = mode;
    publishNow();
}

void ExtensionCaptureBridge::setOnChangeNow(std::function<void(const CaptureBridgeStatus &)> onChange)
{
    m_onChange = std::move(onChange);
}

void ExtensionCaptureBridge::setOnTriggerNow(std::function<void(const std::string &)> onTrigger)
{
    m_onTrigger = std::move(onTrigger);
}

void ExtensionCaptureBridge::disconnectSafariNow()
{
    std::vector<std::string> safariPeers;
    for (const auto &[id, peer] : m_peers)
        if (peer->browser == "safari")
            safariPeers.push_back(id);
    for (const auto &id : safariPeers)
        disconnectedNow(id);
}

void ExtensionCaptureBridge::probeSafariNow()
{
    const auto config = configuration();
    if (!config || config->isDevelopment())
        return;
    auto &safari = m_options.safari ? *m_options.safari : platform::safari::SafariPort::system();
    if (!safari.running())
        return;
    safari.dispatchMessage("quillmote", bridge::BridgeWire::safariExtensionIdentifier,
                           nlohmann::json{{"version", bridge::BridgeWire::version}, {"type", "probe"}}, {});
}

std::vector<std::string> ExtensionCaptureBridge::peerIDsNow() const
{
    std::vector<std::string> ids;
    for (const auto &[id, peer] : m_peers)
        ids.push_back(id);
    return ids;
}

const BrowserBridgePeer *ExtensionCaptureBridge::peerNow(const std::string &peerID) const
{
    const auto found = m_peers.find(peerID);
    return found == m_peers.end() ? nullptr : found->second.get();
}

// --- dispatch ---

std::optional<std::string> ExtensionCaptureBridge::validVersion(const std::optional<std::string> &text)
{
    // One to four dot-separated runs of digits, and nothing else: no trailing
    // newline slips through.
    if (!text || text->empty() || text->size() > 32)
        return std::nullopt;
    int parts = 1;
    bool digitBefore = false;
    for (const char c : *text) {
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if (c == '.' && digitBefore && parts < 4) {
            ++parts;
            digitBefore = false;
        } else {
            return std::nullopt;
        }
    }
    return digitBefore ? text : std::nullopt;
}

void ExtensionCaptureBridge::receiveNow(const BridgeMessage &message, const std::string &peerID)
{
    const auto found = m_peers.find(peerID);
    if (found == m_peers.end())
        return;
    BrowserBridgePeer &peer = *found->second;
    if (message.version != bridge::BridgeWire::version) {
        const bridge::CaptureError incompatible(bridge::ChromeCaptureError::incompatible);
        sendIgnoringFailure(peer, BridgeMessage{.type = "status", .state = "incompatible", .detail = incompatible.what()});
        peer.close();
        return;
    }
    if (message.type == "hello")
        return greetNow(message, peer);
}

void ExtensionCaptureBridge::greetNow(const BridgeMessage &message, BrowserBridgePeer &peer)
{
    const bool validProfile = message.profileID && platform::parseUuid(*message.profileID);
    const bool validName = message.profileName && !message.profileName->empty()
                           && graphemeCount(*message.profileName) <= 60;
    const auto existing = m_profiles.find(peer.id);
    if (!validProfile || !validName || (existing != m_profiles.end() && existing->second.id != *message.profileID)) {
        peer.close();
        return;
    }
    const std::string senderID = peer.id;
    const std::string browser = peer.browser;
    const auto profiles = m_profiles;
    for (const auto &[otherID, profile] : profiles)
        if (otherID != senderID && profile.id == *message.profileID && profile.browser == browser)
            disconnectedNow(otherID);
    // The removals above never remove the sender.
    BrowserBridgePeer &sender = *m_peers.at(senderID);
    m_profiles[senderID] = ChromeProfile{*message.profileID, *message.profileName, browser};
    sender.profileID = message.profileID;
    sender.capabilities = message.capabilities.value_or(std::vector<std::string>{});
    sender.sessionID = message.sessionID;
    sender.extensionVersion = validVersion(message.extensionVersion);
    sender.extensionBuild = validVersion(message.extensionBuild);
    sender.browserMajor = message.browserMajor && *message.browserMajor >= 1 && *message.browserMajor <= 9999
                              ? message.browserMajor
                              : std::nullopt;
    publishNow();
}

} // namespace capture
