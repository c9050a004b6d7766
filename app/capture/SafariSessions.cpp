// Safari sessions: the extension opens a connection for each exchange, sends,
// waits for a receipt and closes. Its peer lives on between sessions, and the
// application reaches it through Safari's message dispatch.

#include "app/capture/ExtensionCaptureBridge.h"

#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "bridge/FrameReader.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <QByteArray>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace capture {
namespace {

using bridge::BridgeMessage;

// Unwinds from any depth of reading when a session can't go on. serveSafari catches it and closes
// the connection.
class SessionOver : public std::exception
{
};

struct SessionClock
{
    const BridgeTimers &timers;
    std::uint64_t deadline;     // monotonic nanoseconds
    std::uint64_t lastActivity; // the last byte read or receipt written
};

// Reads exactly `size` bytes under two limits of the bridge's clock: the
// session's deadline, and 3 s for each wait for more bytes. False on a clean
// end before the first byte when `endAllowed`; throws SessionOver for
// anything else.
bool readWithin(int fd, char *into, std::size_t size, bool endAllowed, SessionClock &clock)
{
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t now = clock.timers.monotonicNow();
        const std::uint64_t waitEnd = clock.lastActivity + std::uint64_t(ExtensionCaptureBridge::safariReadTime.count()) * 1'000'000ULL;
        // Whichever limit comes first applies. Each arrival of bytes moves the wait limit forward
        // but never the deadline, so a slow trickle cannot keep a session open forever.
        const std::uint64_t end = std::min(waitEnd, clock.deadline);
        if (now >= end)
            throw SessionOver();
        // Rounds up to whole milliseconds. With 1 ns left this gives 1 ms, where rounding down
        // would give 0 and make the loop spin without waiting.
        const auto left = std::chrono::milliseconds((end - now + 999'999) / 1'000'000);
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(clock.timers.waitSlice(left).count()));
        // An interrupted poll is not an error. It goes round the loop again, where the clock is
        // checked first.
        if (ready < 0 && errno != EINTR)
            throw SessionOver();
        if (ready <= 0)
            continue; // the clock decides whether the time is up
        const ssize_t n = ::read(fd, into + done, size - done);
        if (n > 0) {
            done += std::size_t(n);
            clock.lastActivity = clock.timers.monotonicNow();
        } else if (n == 0) {
            // Only an end before the first byte can be clean. An end after part of the data means
            // a cut-off message and ends the session as an error.
            if (done == 0 && endAllowed)
                return false;
            throw SessionOver();
        } else if (errno != EINTR && errno != EAGAIN) {
            throw SessionOver();
        }
    }
    return true;
}

// Reads one message: a four-byte length in the machine's byte order, that many bytes of JSON, and
// then the raw payload if the JSON announces one. Returns nothing if the peer closed between
// messages.
std::optional<BridgeMessage> readSessionMessage(int fd, SessionClock &clock)
{
    std::uint32_t length = 0;
    if (!readWithin(fd, reinterpret_cast<char *>(&length), sizeof length, true, clock))
        return std::nullopt;
    // Checked before the string is allocated, so a wrong length cannot claim more memory than the
    // largest allowed message.
    if (length == 0 || length > bridge::BridgeWire::maxMessage)
        throw SessionOver();
    std::string json(length, '\0');
    readWithin(fd, json.data(), length, false, clock);
    bridge::FrameReader::Options options;
    options.allowPayload = true;
    bridge::FrameReader reader(length, options);
    reader.feed(json);
    bridge::IncomingMessage incoming = reader.finish();
    if (const std::int64_t bytes = reader.payloadBytes()) {
        // The buffer can start uninitialized because readWithin either fills all of it or throws,
        // so unset bytes are never passed on.
        QByteArray payload(qsizetype(bytes), Qt::Uninitialized);
        readWithin(fd, payload.data(), std::size_t(bytes), false, clock);
        incoming.message.payload = std::move(payload);
    }
    return std::move(incoming.message);
}

// Accepts the literal "default" or a UUID. A missing value is refused, which lets the caller
// dereference it afterwards.
bool isNativeProfile(const std::optional<std::string> &text)
{
    return text && (*text == "default" || platform::parseUuid(*text));
}

} // namespace

platform::safari::SafariPort &ExtensionCaptureBridge::safari() const
{
    return m_options.safari ? *m_options.safari : platform::safari::SafariPort::system();
}

// Serves one connection from start to close, handling a limited number of messages in turn. Each
// is processed fully before its receipt is sent, so a receipt tells the extension the real
// outcome.
void ExtensionCaptureBridge::serveSafari(const std::shared_ptr<bridge::BridgeConnection> &connection)
{
    const std::uint64_t start = timers().monotonicNow();
    SessionClock clock{timers(), start + std::uint64_t(safariSessionTime.count()) * 1'000'000ULL, start};
    for (int handled = 0; handled < safariSessionMessages; ++handled) {
        std::optional<BridgeMessage> message;
        try {
            // A timeout, a broken read and unreadable JSON all leave the message empty, so they
            // end the session the same way as a clean close, without a receipt.
            message = readSessionMessage(connection->fd(), clock);
        } catch (const std::exception &) {
        }
        if (!message)
            break;
        const bool accepted = runAndWait([&] { return receiveSafariNow(*message); });
        // Time spent handling the message is not charged to the peer's next wait. The session
        // deadline still runs on.
        clock.lastActivity = timers().monotonicNow();
        // A refusal is named in `error`, the field the extension judges, and in `state`.
        const auto refusal = accepted ? std::nullopt : std::optional<std::string>("disconnected");
        try {
            connection->send(BridgeMessage{.type = "receipt", .id = message->id, .state = refusal, .error = refusal});
        } catch (const std::exception &) {
            break;
        }
        // The refusal has already been sent at this point, so the extension learns why the
        // connection closes.
        if (!accepted)
            break;
    }
    shutDown(*connection);
}

// Checks the identity of a message, finds or creates its peer and passes the message on. The
// result says whether the peer is still connected afterwards. Only "hello" can create a peer, so
// any other type from an unknown session is refused.
bool ExtensionCaptureBridge::receiveSafariNow(const BridgeMessage &message)
{
    if (message.version != bridge::BridgeWire::version)
        return false;
    if (!message.profileID || !platform::parseUuid(*message.profileID) || !message.sessionID
        || !platform::parseUuid(*message.sessionID) || !isNativeProfile(message.nativeProfileID))
        return false;
    // The ID joins native profile and session, so the same session keeps its peer across
    // connections while a new session gets another.
    const std::string peerID = "safari:" + *message.nativeProfileID + ":" + *message.sessionID;
    if (message.type == "hello") {
        std::vector<std::string> replaced;
        // A new session replaces older ones of the same native profile. Their IDs are collected
        // first, because disconnecting inside the loop could change the map while it is being
        // walked.
        for (const auto &[id, peer] : m_peers)
            if (peer->browser == "safari" && peer->nativeProfileID == message.nativeProfileID && id != peerID)
                replaced.push_back(id);
        for (const auto &id : replaced)
            disconnectedNow(id);
        // A repeated "hello" from a known session keeps the existing peer and only refreshes it
        // below.
        if (!m_peers.contains(peerID)) {
            if (!makeRoomNow())
                return false;
            auto peer = std::make_unique<BrowserBridgePeer>();
            peer->id = peerID;
            peer->browser = "safari";
            peer->profileID = message.profileID;
            peer->sessionID = message.sessionID;
            peer->nativeProfileID = message.nativeProfileID;
            peer->serial = m_nextLiveness++;
            // The raw pointer is valid inside deliver because the peer owns that function.
            // Capturing owning pointers there would make the peer keep itself alive.
            BrowserBridgePeer *self = peer.get();
            peer->deliver = [this, self](const BridgeMessage &outgoing) {
                BridgeMessage copy = outgoing;
                copy.profileID = self->profileID;
                copy.sessionID = self->sessionID;
                const std::string json = copy.encode();
                // Measured on the encoded copy, after the profile and session IDs are added, since
                // those count towards the size too.
                if (std::int64_t(json.size()) > bridge::BridgeWire::maxMessage)
                    throw bridge::CaptureError(bridge::ChromeCaptureError::invalid);
                const auto userInfo = nlohmann::json::parse(json);
                if (!userInfo.is_object())
                    throw bridge::CaptureError(bridge::ChromeCaptureError::invalid);
                safari().dispatchMessage(
                    "quillmote", bridge::BridgeWire::safariExtensionIdentifier, userInfo,
                    [this, lifetime = m_lifetime, peerID = self->id,
                     liveness = self->liveness](std::optional<platform::safari::SafariError> error) {
                        if (!error)
                            return;
                        qCWarning(platform::log::category("safari-bridge"), "Safari delivery failed: domain=%s code=%ld",
                                  error->domain.c_str(), error->code);
                        // The reply can arrive after the bridge is gone. The lock is held across
                        // both the test and the post, so that alive cannot change between them
                        // under the same mutex.
                        std::lock_guard lock(lifetime->mutex);
                        if (lifetime->alive)
                            m_executor.post([this, peerID, liveness] { safariDispatchFailedNow(peerID, liveness); });
                    });
            };
            m_peers[peerID] = std::move(peer);
        }
    }
    const auto found = m_peers.find(peerID);
    // Knowing the peer's ID is not enough: the profile must also match the one given when the peer
    // was created.
    if (found == m_peers.end() || found->second->profileID != message.profileID)
        return false;
    found->second->lastSeen = monotonicNow();
    // Every accepted message gives the peer a fresh number, which marks delivery failures from
    // before it as out of date.
    found->second->liveness = m_nextLiveness++;
    receiveNow(message, peerID);
    // Handling the message may itself have disconnected the peer. The caller then answers with a
    // refusal instead of a plain receipt.
    return m_peers.contains(peerID);
}

void ExtensionCaptureBridge::safariDispatchFailedNow(const std::string &peerID, std::uint64_t liveness)
{
    const auto found = m_peers.find(peerID);
    // A failure counts only if nothing was heard from the peer since the dispatch. If it was sent
    // at liveness 7 and a message has since raised that to 8, the peer is evidently alive and
    // stays.
    if (found != m_peers.end() && found->second->browser == "safari" && found->second->liveness == liveness)
        disconnectedNow(peerID);
}

} // namespace capture
