/*
 * Accepts local connections from browser helpers, works out who is calling and keeps a table of
 * peers and their profiles. One thread accepts; an admitted connection then gets a worker thread
 * that classifies it and serves it. Shared state is handled in the methods whose names end in Now:
 * workers reach them through runAndWait(), timers through after(), which posts to m_executor. A
 * lost connection goes through disconnectedNow(), which settles whatever waited on that peer
 * before a new status is published. The destructor stops the sources of work first and clears the
 * state last.
 */
#include "app/capture/ExtensionCaptureBridge.h"

#include "app/capture/BridgeListener.h"
#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "bridge/FrameReader.h"
#include "platform/CodeIdentity.h"
#include "platform/Log.h"
#include "platform/Uuid.h"
#include "platform/Workspace.h"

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
    "Enable Quillmote in Chrome or Chromium. Older extensions need an update for capture routing.";
constexpr std::uint64_t safariPresenceNs = 75'000'000'000ULL;
// Pause after the process or system ran out of descriptors or memory.
constexpr int acceptBackOffMs = 100;

const QLoggingCategory &logCategory() { return platform::log::category("bridge"); }

} // namespace

ExtensionCaptureBridge::ExtensionCaptureBridge()
    : ExtensionCaptureBridge(Options{})
{
}

ExtensionCaptureBridge::ExtensionCaptureBridge(Options options)
    : m_options(std::move(options))
    , m_selectedProfileID(m_options.selectedProfileID.value_or(std::string()))
{
    if (!m_options.timers)
        m_ownTimers = std::make_unique<SystemBridgeTimers>();
}

ExtensionCaptureBridge::~ExtensionCaptureBridge()
{
    {
        // Timers and late replies post nothing from now on.
        std::lock_guard lock(m_lifetime->mutex);
        m_lifetime->alive = false;
    }
    // Accepting ends first, so no worker can be added after the list is taken below.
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
    // Ended workers and earlier timers may have left jobs queued. They run while the members still
    // exist, and the final cleanup comes after them.
    m_executor.waitForIdle();
    runAndWait([this] {
        // Whoever still waits hears that the bridge went away.
        failNow(bridge::ChromeCaptureError::disconnected);
        // The maps are moved out before the continuations run, so a continuation that reaches back
        // into the bridge cannot disturb the loop.
        auto probes = std::move(m_probes);
        for (auto &[id, probe] : probes)
            probe.continuation(std::move(probe.replies));
        auto requests = std::move(m_settingsRequests);
        for (auto &[id, request] : requests)
            request.continuation(settingsError("Chrome disconnected. Reopen Chrome and try again."));
        m_peers.clear();
    });
    m_ownTimers.reset();
}

BridgeTimers &ExtensionCaptureBridge::timers() const
{
    return m_options.timers ? *m_options.timers : *m_ownTimers;
}

std::uint64_t ExtensionCaptureBridge::monotonicNow() const
{
    return m_options.monotonicNow ? m_options.monotonicNow() : timers().monotonicNow();
}

// The post happens under the mutex that the destructor takes to clear alive, so a job is either
// queued before shutdown drains the executor or dropped.
void ExtensionCaptureBridge::postWhileAlive(std::function<void()> job)
{
    std::lock_guard lock(m_lifetime->mutex);
    if (m_lifetime->alive)
        m_executor.post(std::move(job));
}

// The timer callback holds its own reference to the lifetime record. When it fires after the
// bridge is gone, it can still lock and read alive, and it touches this only if that is true. The
// job itself runs on the executor, not on the timer's thread.
BridgeTimers::Id ExtensionCaptureBridge::after(std::chrono::milliseconds delay, std::function<void()> job)
{
    return timers().schedule(delay, [this, lifetime = m_lifetime, job = std::move(job)]() mutable {
        std::lock_guard lock(lifetime->mutex);
        if (lifetime->alive)
            m_executor.post(std::move(job));
    });
}

ExtensionCaptureBridge &ExtensionCaptureBridge::shared()
{
    static ExtensionCaptureBridge bridge([] {
        Options options;
        options.frontmostApplication = &platform::Workspace::frontmostApplication;
        return options;
    }());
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
    // A failed start leaves m_listening false, so a later call tries again from the beginning.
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
    // The listener is already open here, so its descriptor and its socket file both have to be
    // undone.
    if (m_wakeFd < 0) {
        ::close(listener.fd);
        ::unlink(listener.socketPath.toStdString().c_str());
        return fail(ChromeConnectionIssue::installation);
    }
    m_listenFd = listener.fd;
    // The thread gets the descriptors by value because stopAccepting() resets the members while
    // the loop is still running.
    m_acceptThread = std::thread([this, fd = listener.fd, wakeFd = m_wakeFd] { acceptLoop(fd, wakeFd); });
    m_listening = true;
    m_socketPath = listener.socketPath;
    m_statusDetail.reset();
    m_setupIssue.reset();
    publishNow();
}

// Takes the thread and both descriptors out of the members in one step, so a second call finds
// nothing to join and returns. The descriptors are closed after the join; closed earlier, their
// numbers could be reused while the loop still polls them.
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
    // Nothing reads the counter back, so the descriptor stays readable and is noticed by either
    // poll in acceptLoop(), whichever comes next.
    [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    acceptThread.join();
    ::close(listenFd);
    ::close(wakeFd);
}

// Sleeps until a connection or the wake-up arrives, then accepts until none is left. That inner
// loop relies on a non-blocking listener: with nothing waiting, accept4 has to fail with EAGAIN to
// reach the break.
void ExtensionCaptureBridge::acceptLoop(int listenFd, int wakeFd)
{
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
                // The connection that could not be accepted keeps the listener readable, so
                // including it here would end the pause at once.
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
    // The limit covers connections still being identified, not established ones. Only the accept
    // thread raises the count, so testing here and adding below cannot overshoot.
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
    // Counted before the thread starts, because the worker takes it off again and may do so
    // immediately.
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
    // The Safari identity is tried outside development only; a development build recognises just
    // the native host.
    if (!config->isDevelopment() && verify(bridge::BridgeWire::safariExtensionIdentifier))
        return PeerKind::safariSession;
    if (verify(bridge::BridgeWire::nativeHostIdentifier))
        return PeerKind::nativeHost;
    return std::nullopt;
}

void ExtensionCaptureBridge::serveConnection(std::shared_ptr<bridge::BridgeConnection> connection)
{
    const auto kind = classify(connection->fd());
    // The slot is given back as soon as the caller is identified, so a long-lived connection does
    // not use up the limit.
    --m_classifying;
    if (kind == PeerKind::nativeHost) {
        const bool attached = runAndWait([&] { return attachNativeHostNow(connection); });
        if (attached)
            readNativeHost(connection);
        return;
    }
    if (kind == PeerKind::safariSession)
        return serveSafari(connection);
    shutDown(*connection);
}

bool ExtensionCaptureBridge::attachNativeHostNow(const std::shared_ptr<bridge::BridgeConnection> &connection)
{
    if (!makeRoomNow()) {
        shutDown(*connection);
        return false;
    }
    auto peer = std::make_unique<BrowserBridgePeer>();
    peer->id = connection->id();
    peer->connection = connection;
    peer->writer = std::make_unique<ConnectionWriter>(connection);
    peer->browser = "chrome";
    peer->lastSeen = monotonicNow();
    peer->serial = m_nextLiveness++;
    const std::string id = peer->id;
    m_peers[id] = std::move(peer);
    // The timer carries the id, not a pointer, and is not cancelled after a greeting:
    // expireHandshakeNow() looks the peer up again and does nothing once it has a profile.
    after(greetingTime, [this, id] { expireHandshakeNow(id); });
    return true;
}

bool ExtensionCaptureBridge::makeRoomNow()
{
    if (m_peers.size() < maxPeers)
        return true;
    const std::uint64_t now = monotonicNow();
    const auto idleNs = std::uint64_t(std::chrono::nanoseconds(peerIdleTime).count());
    const BrowserBridgePeer *oldest = nullptr;
    for (const auto &[id, peer] : m_peers) {
        // The first test protects the unsigned subtraction: with lastSeen 500 and now 400 it would
        // wrap to an enormous idle time and pick a peer that was just seen.
        if (peer->lastSeen > now || now - peer->lastSeen < idleNs)
            continue;
        // A peer with a capture or a save in progress keeps its place however long it has been
        // silent.
        if ((m_pending && m_pending->peer == id) || (m_saveOwner && m_saveOwner->peer == id))
            continue;
        if (!oldest || peer->lastSeen < oldest->lastSeen)
            oldest = peer.get();
    }
    if (!oldest)
        return false;
    const std::string id = oldest->id;
    qCInfo(logCategory()) << "Replacing an idle browser connection";
    disconnectedNow(id);
    return m_peers.size() < maxPeers;
}

void ExtensionCaptureBridge::expireHandshakeNow(const std::string &peerID)
{
    if (m_profiles.contains(peerID))
        return;
    // Shutting down is enough: the reading thread sees the end and removes the peer itself through
    // disconnectedNow().
    if (const auto found = m_peers.find(peerID); found != m_peers.end() && found->second->connection)
        shutDown(*found->second->connection);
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
        // Waiting here keeps a peer's messages in order and puts off reading the next frame until
        // this one is handled.
        runAndWait([&] { receiveNow(incoming->message, peerID); });
    }
    shutDown(*connection);
    runAndWait([&] { disconnectedNow(peerID); });
}

// --- peers and status ---

void ExtensionCaptureBridge::disconnectedNow(const std::string &peerID)
{
    // The ids are collected first because expiring a request may remove it from the map being
    // walked.
    std::vector<std::string> requests;
    for (const auto &[id, request] : m_settingsRequests)
        if (request.peer == peerID)
            requests.push_back(id);
    for (const auto &id : requests)
        expireSettingsNow(id);

    std::vector<std::string> handles;
    for (const auto &[handle, fallback] : m_fallbackTargets)
        if (fallback.target.peer == peerID)
            handles.push_back(handle);
    for (const auto &handle : handles)
        retireFallbackNow(handle, false);

    const auto lost = m_peers.find(peerID);
    if (m_pending && m_pending->peer == peerID) {
        if (lost != m_peers.end() && lost->second->connection)
            failNow(std::make_exception_ptr(HostLostError()));
        else
            failNow(bridge::ChromeCaptureError::disconnected);
    }
    if (m_saveOwner && m_saveOwner->peer == peerID) {
        // The extension still waits for its answer; a new connection of the
        // same profile gets it.
        if (const auto profile = m_profiles.find(peerID); profile != m_profiles.end()) {
            // An entry needs the profile, since nothing else here could match a new connection to
            // it. It lasts at most until triggerReplyTime has passed.
            const std::string id = m_saveOwner->id;
            auto &unanswered = m_unansweredTriggers[id];
            unanswered.profileID = profile->second.id;
            unanswered.browser = profile->second.browser;
            unanswered.expiry = after(triggerReplyTime, [this, id] { m_unansweredTriggers.erase(id); });
        }
        m_saveOwner.reset();
    }

    // Looked up again, since the failures reported above may have changed m_peers.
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

    // A lost peer can no longer reply. A probe waiting for A and B goes on with B when A is lost,
    // and finishes with the replies it has when B goes too. The ids are looked up afresh because
    // finishing one probe may remove another.
    std::vector<std::string> probeIDs;
    for (const auto &[id, probe] : m_probes)
        probeIDs.push_back(id);
    for (const auto &id : probeIDs) {
        const auto probe = m_probes.find(id);
        if (probe == m_probes.end())
            continue;
        probe->second.remaining.erase(peerID);
        if (probe->second.remaining.empty())
            finishProbeNow(id);
    }
    publishNow();
}

CaptureBridgeStatus ExtensionCaptureBridge::statusNow() const
{
    const std::uint64_t now = monotonicNow();
    // Ready takes a profile and the focus-v1 capability; Safari must also have been seen recently.
    // Last seen 74 seconds ago it counts, at exactly 75 it no longer does.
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
    // A stored detail wins even when a peer is ready; the hint to enable the extension is the
    // fallback.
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
        // Optional fields go out only to peers that have the matching capability, so an extension
        // with none of them receives the plain status.
        if (peer->can("focus-v1"))
            message.captureShortcut = m_captureShortcut;
        if (peer->browser == "safari" && peer->can("safari-fallback-v1"))
            message.safariFallbackMode = m_safariFallbackMode;
        if (peer->browser == "chrome" && peer->can("chrome-fallback-v1"))
            message.chromeFallbackMode = m_chromeFallbackMode;
        peer->trySend(message);
    }
}

void ExtensionCaptureBridge::updateCaptureShortcutNow(const std::optional<std::string> &shortcut)
{
    // An unchanged shortcut sends nothing. A missing one is a value too, so clearing it is
    // published.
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
    // An unknown mode is ignored and the previous one stays in force. Unlike the shortcut, a
    // repeated valid mode is published again.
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
    // Nothing is called here; a new observer gets its first status at the next publish.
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
    // Matches classify(), which accepts no Safari session in a development build, so a probe would
    // lead nowhere.
    const auto config = configuration();
    if (!config || config->isDevelopment())
        return;
    if (!safari().running())
        return;
    safari().dispatchMessage("quillmote", bridge::BridgeWire::safariExtensionIdentifier,
                           nlohmann::json{{"version", bridge::BridgeWire::version}, {"type", "probe"}}, {});
}

std::vector<std::string> ExtensionCaptureBridge::peerIDsNow() const
{
    std::vector<std::string> ids;
    for (const auto &[id, peer] : m_peers)
        ids.push_back(id);
    return ids;
}

// The pointer is borrowed and dangles once the peer is disconnected, so use it within the same job
// and do not store it.
const BrowserBridgePeer *ExtensionCaptureBridge::peerNow(const std::string &peerID) const
{
    const auto found = m_peers.find(peerID);
    return found == m_peers.end() ? nullptr : found->second.get();
}

} // namespace capture
