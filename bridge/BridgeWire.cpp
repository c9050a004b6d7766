#include "bridge/BridgeWire.h"

#include "bridge/FrameReader.h"
#include "platform/Json.h"

#include <QFile>

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>

namespace bridge::BridgeWire {
namespace {

[[noreturn]] void fail(ChromeCaptureError error)
{
    throw CaptureError(error);
}

// The send timeout of a socket (zero: none), or nothing when fd is not a
// socket (or not open, which the write itself then reports).
std::optional<std::chrono::milliseconds> socketSendTimeout(int fd)
{
    timeval value{};
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, &length) != 0)
        return std::nullopt;
    return std::chrono::seconds(value.tv_sec)
           + std::chrono::ceil<std::chrono::milliseconds>(std::chrono::microseconds(value.tv_usec));
}

// Waits until a socket takes bytes again. False when `timeout` (zero: none)
// passes first, or when the wait itself fails.
bool waitWritable(int fd, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        int wait = -1;
        if (timeout.count() > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            wait = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
        }
        pollfd ready{fd, POLLOUT, 0};
        const int n = ::poll(&ready, 1, wait);
        if (n > 0)
            return true; // writable, or an error that the next send reports
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// Writes every byte of the buffers, in one system call when the kernel takes
// them all. Sockets get MSG_NOSIGNAL, and their send timeout counts from the
// last byte that went out: the kernel's own timeout would hand back a short
// count after one timeout and only fail after a second one. Other descriptors
// (pipes) are written with writev.
void writeAll(int fd, iovec *vectors, int count)
{
    const auto timeout = socketSendTimeout(fd);
    while (count > 0) {
        if (vectors[0].iov_len == 0) {
            ++vectors;
            --count;
            continue;
        }
        ssize_t n;
        if (timeout) {
            msghdr header{};
            header.msg_iov = vectors;
            header.msg_iovlen = static_cast<std::size_t>(count);
            n = ::sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitWritable(fd, *timeout))
                    fail(ChromeCaptureError::disconnected);
                continue;
            }
        } else {
            n = ::writev(fd, vectors, count);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(ChromeCaptureError::disconnected);
        }
        if (n == 0)
            fail(ChromeCaptureError::disconnected);
        auto written = static_cast<std::size_t>(n);
        while (count > 0 && written >= vectors[0].iov_len) {
            written -= vectors[0].iov_len;
            ++vectors;
            --count;
        }
        if (count > 0) {
            vectors[0].iov_base = static_cast<char *>(vectors[0].iov_base) + written;
            vectors[0].iov_len -= written;
        }
    }
}

struct EncodedFrame
{
    std::uint32_t length = 0;
    std::string json;
    const QByteArray *payload = nullptr;
};

// Everything a writer checks before the first byte goes out.
EncodedFrame encodeFrame(const BridgeMessage &message)
{
    EncodedFrame frame;
    if (message.payload) {
        const auto size = message.payload->size();
        if (size < 1 || size > maxPNGBytes)
            fail(ChromeCaptureError::tooLarge);
        frame.payload = &*message.payload;
    }
    nlohmann::ordered_json object = message.toJson();
    if (message.payload)
        object["payloadBytes"] = static_cast<std::int64_t>(message.payload->size());
    else
        object.erase("payloadBytes");
    frame.json = platform::json::encode(object);
    if (frame.json.size() > static_cast<std::size_t>(maxMessage))
        fail(ChromeCaptureError::tooLarge);
    frame.length = static_cast<std::uint32_t>(frame.json.size());
    return frame;
}

} // namespace

std::optional<BridgeMessage> read(int fd, ReadOptions options)
{
    auto incoming = FrameReader::read(fd, {.largeFrames = options.largeFrames, .allowPayload = options.allowPayload});
    if (!incoming)
        return std::nullopt;
    return std::move(incoming->message);
}

void write(const BridgeMessage &message, int fd)
{
    EncodedFrame frame = encodeFrame(message);
    iovec vectors[3] = {
        {&frame.length, sizeof frame.length},
        {frame.json.data(), frame.json.size()},
        {frame.payload ? const_cast<char *>(frame.payload->constData()) : nullptr,
         frame.payload ? static_cast<std::size_t>(frame.payload->size()) : 0},
    };
    writeAll(fd, vectors, 3);
}

QByteArray frameBytes(const BridgeMessage &message)
{
    const EncodedFrame frame = encodeFrame(message);
    QByteArray bytes(reinterpret_cast<const char *>(&frame.length), sizeof frame.length);
    bytes.append(frame.json.data(), static_cast<qsizetype>(frame.json.size()));
    if (frame.payload)
        bytes.append(*frame.payload);
    return bytes;
}

Address address(const std::string &path)
{
    if (path.empty() || path.size() > maxSocketPath || path.find('\0') != std::string::npos)
        fail(ChromeCaptureError::invalid);
    Address result;
    result.storage.sun_family = AF_UNIX;
    std::memcpy(result.storage.sun_path, path.data(), path.size());
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return result;
}

Address address(const QString &path)
{
    return address(QFile::encodeName(path).toStdString());
}

void configure(int fd)
{
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(sendTimeout.count());
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void ignoreSigpipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace bridge::BridgeWire
