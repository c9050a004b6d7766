/*
 * Exercises the framing that carries BridgeMessage over sockets and pipes: a four-byte
 * little-endian length, that many bytes of JSON, then an optional raw payload whose size the JSON
 * announces. Reading tests feed prepared bytes into one end of a SocketPair and sort the result
 * into a WireOutcome; writing tests inspect what arrives at the other end. Frames too big for the
 * socket's buffer need a second thread, because a writer blocks until somebody reads. Further
 * tests cover signals, timeouts, vanished peers, the size constants and socket addresses.
 */
#include "bridge/BridgeWire.h"

#include "bridge/tests/StreamHelpers.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using bridge::BridgeMessage;
using bridge::CaptureError;
using bridge::ChromeCaptureError;
namespace wire = bridge::BridgeWire;
using bridgetest::Feeder;
using bridgetest::frame;
using bridgetest::lengthPrefix;
using bridgetest::SocketPair;

// A message of the given type whose JSON is exactly `length` bytes.
QByteArray jsonOfLength(std::size_t length, const std::string &type = "status")
{
    // The base ends in an empty detail string, and inserting two characters before the end puts
    // the filler between its quotes. With type status the base is 41 bytes, so a length of 262,144
    // inserts 262,103 letters. The length must not be smaller than the base, or the unsigned
    // subtraction wraps round.
    const std::string base = R"({"version":2,"type":")" + type + R"(","detail":""})";
    std::string json = base;
    json.insert(json.size() - 2, std::string(length - base.size(), 'x'));
    return QByteArray::fromStdString(json);
}

QByteArray payloadJson(std::int64_t bytes, const char *type = "frame")
{
    // The announced size is independent of the bytes that follow, so a case can claim a size that
    // is negative, too large or never delivered.
    return QByteArray(R"({"version":2,"type":")") + type + R"(","payloadBytes":)" + QByteArray::number(bytes) + "}";
}

// Nothing means that the stream ended before the first byte of a frame. An end anywhere inside a
// frame is disconnected.
enum class WireOutcome { message, nothing, invalid, disconnected, decodingError };

WireOutcome readOutcome(const QByteArray &bytes, wire::ReadOptions options, std::optional<BridgeMessage> *out = nullptr)
{
    // Declared before the feeder so that the sockets outlive it: locals are destroyed in reverse
    // order.
    SocketPair pair;
    Feeder feeder(pair, bytes);
    try {
        auto message = wire::read(pair.a, options);
        // Filled only when read() returns; after an exception the caller's optional keeps its old
        // value.
        if (out)
            *out = message;
        return message ? WireOutcome::message : WireOutcome::nothing;
    } catch (const CaptureError &error) {
        if (error.code() == ChromeCaptureError::invalid)
            return WireOutcome::invalid;
        if (error.code() == ChromeCaptureError::disconnected)
            return WireOutcome::disconnected;
        // The recorded failure fails the test by itself, so the value returned at the end of the
        // function does not matter.
        ADD_FAILURE() << "unexpected failure: " << error.what();
    } catch (const platform::json::DecodingError &) {
        return WireOutcome::decodingError;
    }
    return WireOutcome::message;
}

struct ReadCase
{
    const char *name;
    // A function rather than a byte array, so each frame is built when its case runs and not when
    // the table is.
    std::function<QByteArray()> bytes;
    wire::ReadOptions options;
    WireOutcome outcome;
};

class FrameReading : public testing::TestWithParam<ReadCase>
{
};

TEST_P(FrameReading, WireOutcome)
{
    const ReadCase &c = GetParam();
    EXPECT_EQ(readOutcome(c.bytes(), c.options), c.outcome);
}

// With default options the JSON may be up to 262,144 bytes and no payload is accepted.
const wire::ReadOptions normal{};
// Raises the limit on the JSON to 44,804,780 bytes, but only for messages of type frame: a status
// of 300,000 bytes is still invalid.
const wire::ReadOptions large{.largeFrames = true};
// Accepts raw bytes after the JSON, from 1 to 33,554,432 of them. A chunk message that announces a
// payload is refused even so.
const wire::ReadOptions payloads{.allowPayload = true};
const QByteArray hello = R"({"version":2,"type":"hello"})";

// A "passes the limit" case ends in `disconnected`: the stream stops inside
// the JSON that the reader went on to read. A refused length is `invalid`.
// Failure reports name the case instead of dumping its bytes.
void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << c.name;
}

// Several limits are probed as a pair, one value at the limit and one just above it. The length
// word 0xFFFFFFFF would be -1 as a signed 32-bit number and pass a plain upper bound, so it has to
// be judged unsigned. The payload cases split the same way: an announced 33,554,432 bytes with
// none delivered is disconnected, while one byte more is invalid at once.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameReading,
    testing::Values(
        ReadCase{"emptyStream", [] { return QByteArray(); }, normal, WireOutcome::nothing},
        ReadCase{"wholeFrame", [] { return frame(hello); }, normal, WireOutcome::message},
        ReadCase{"oneLengthByte", [] { return frame(hello).left(1); }, normal, WireOutcome::disconnected},
        ReadCase{"twoLengthBytes", [] { return frame(hello).left(2); }, normal, WireOutcome::disconnected},
        ReadCase{"threeLengthBytes", [] { return frame(hello).left(3); }, normal, WireOutcome::disconnected},
        ReadCase{"zeroLength", [] { return lengthPrefix(0) + hello; }, normal, WireOutcome::invalid},
        ReadCase{"zeroLengthLarge", [] { return lengthPrefix(0); }, large, WireOutcome::invalid},
        ReadCase{"insideJson", [] { return frame(hello).chopped(1); }, normal, WireOutcome::disconnected},
        ReadCase{"normalLimit", [] { return lengthPrefix(262'144); }, normal, WireOutcome::disconnected},
        ReadCase{"normalLimitPlusOne", [] { return lengthPrefix(262'145); }, normal, WireOutcome::invalid},
        ReadCase{"largeLimit", [] { return lengthPrefix(44'804'780); }, large, WireOutcome::disconnected},
        ReadCase{"largeLimitPlusOne", [] { return lengthPrefix(44'804'781); }, large, WireOutcome::invalid},
        ReadCase{"largeLimitOnNormalReader", [] { return lengthPrefix(44'804'780); }, normal, WireOutcome::invalid},
        ReadCase{"maxLengthWord", [] { return lengthPrefix(0xFFFFFFFFu); }, large, WireOutcome::invalid},
        ReadCase{"exactNormalLimitJson", [] { return frame(jsonOfLength(262'144)); }, normal, WireOutcome::message},
        ReadCase{"largeStatus", [] { return frame(jsonOfLength(300'000)); }, large, WireOutcome::invalid},
        ReadCase{"largeFrame", [] { return frame(jsonOfLength(300'000, "frame")); }, large, WireOutcome::message},
        ReadCase{"notJson", [] { return frame("{\"version\":"); }, normal, WireOutcome::decodingError},
        ReadCase{"numberOverflow", [] { return frame(R"({"version":2,"type":"t","x":1e999})"); }, normal,
                 WireOutcome::decodingError},
        ReadCase{"missingType", [] { return frame(R"({"version":2})"); }, normal, WireOutcome::decodingError},
        ReadCase{"payloadZero", [] { return frame(payloadJson(0)); }, payloads, WireOutcome::invalid},
        ReadCase{"payloadOverLimit", [] { return frame(payloadJson(33'554'433)); }, payloads, WireOutcome::invalid},
        ReadCase{"payloadNegative", [] { return frame(payloadJson(-1)); }, payloads, WireOutcome::invalid},
        ReadCase{"payloadAtLimit", [] { return frame(payloadJson(33'554'432)); }, payloads, WireOutcome::disconnected},
        ReadCase{"payloadNotAllowed", [] { return frame(payloadJson(3), "ABC"); }, normal, WireOutcome::invalid},
        ReadCase{"payloadOnChunk", [] { return frame(payloadJson(3, "chunk"), "ABC"); }, payloads,
                 WireOutcome::invalid},
        ReadCase{"payloadTruncated", [] { return frame(payloadJson(3), "AB"); }, payloads, WireOutcome::disconnected},
        ReadCase{"payloadWhole", [] { return frame(payloadJson(3), "ABC"); }, payloads, WireOutcome::message}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST(FrameReading, ReadsConsecutiveFramesThenNothing)
{
    SocketPair pair;
    // Each read must consume its frame exactly. If the payload xyz stayed in the stream, its bytes
    // would be taken for the next length.
    Feeder feeder(pair, frame(hello) + frame(payloadJson(3), "xyz") + frame(R"({"type":"end","version":2})"));
    EXPECT_EQ(wire::read(pair.a, payloads)->type, "hello");
    const auto withPayload = wire::read(pair.a, payloads);
    ASSERT_TRUE(withPayload);
    EXPECT_EQ(withPayload->payload, QByteArray("xyz"));
    EXPECT_EQ(withPayload->payloadBytes, 3);
    EXPECT_EQ(wire::read(pair.a, payloads)->type, "end");
    // The stream now ends on a frame boundary, which is an empty result and not an error.
    EXPECT_FALSE(wire::read(pair.a, payloads));
}

TEST(FrameReading, ContinuesAfterEINTR)
{
    // Without a handler SIGUSR1 would end the process.
    const bridgetest::ScopedSignalHandler interrupts(SIGUSR1, bridgetest::interrupt);

    SocketPair pair;
    std::atomic<bool> started{false};
    std::optional<BridgeMessage> received;
    std::thread reader([&] {
        started = true;
        received = wire::read(pair.a);
    });
    // Signals are sent only once the thread is running; the pause at the top of the loop then
    // gives it time to block in read().
    while (!started)
        std::this_thread::yield();
    const QByteArray bytes = frame(hello);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        // Deliver the frame a byte at a time between the interruptions.
        if (i < 4) {
            // The first four bytes are the length prefix, so these interruptions fall while it is
            // incomplete. The fifth signal comes after the prefix, when the reader is waiting for
            // JSON.
            ASSERT_EQ(::send(pair.b, bytes.constData() + i, 1, 0), 1);
        }
    }
    // The 28 bytes of JSON, sent in one piece.
    ASSERT_EQ(::send(pair.b, bytes.constData() + 4, static_cast<size_t>(bytes.size() - 4), 0), bytes.size() - 4);
    reader.join();
    ASSERT_TRUE(received);
    // Read only after join(), which makes the other thread's write visible here.
    EXPECT_EQ(received->type, "hello");
}

// Everything readable on fd without blocking.
QByteArray drain(int fd)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Covers both ways to stop: 0 at the end of the stream, and -1 when nothing is waiting.
        // Bytes still to be written by another thread would be missed, so call it after the write
        // has returned.
        if (n <= 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

TEST(FrameWriting, HelloIsTheExampleFrame)
{
    SocketPair pair;
    wire::write(BridgeMessage{.type = "hello"}, pair.a);
    const QByteArray bytes = drain(pair.b);
    // 0x1c is 28, the size of the hello JSON, with the lowest byte first.
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("1c000000"));
    EXPECT_EQ(bytes.mid(4), hello);
}

TEST(FrameWriting, PayloadBytesComesFromThePayload)
{
    // The field's own value is never sent. Without a payload the key disappears; with the three
    // bytes PNG the 99 becomes 3.
    BridgeMessage stray{.type = "frame", .payloadBytes = 99};
    EXPECT_EQ(wire::frameBytes(stray).mid(4), R"({"version":2,"type":"frame"})");
    BridgeMessage withPayload{.type = "frame", .payload = QByteArray("PNG"), .payloadBytes = 99};
    EXPECT_EQ(wire::frameBytes(withPayload).mid(4), R"({"version":2,"type":"frame","payloadBytes":3}PNG)");
}

struct RefusalCase
{
    const char *name;
    std::function<BridgeMessage()> message;
};

class FrameWritingRefusal : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(FrameWritingRefusal, TooLargeAndNothingWritten)
{
    SocketPair pair;
    // Sizes have to be checked before the first byte goes out, since part of a frame would leave
    // the peer waiting for the rest.
    EXPECT_EQ(bridgetest::failureOf([&] { wire::write(GetParam().message(), pair.a); }),
              ChromeCaptureError::tooLarge);
    EXPECT_TRUE(drain(pair.b).isEmpty());
}

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const RefusalCase &c, std::ostream *out)
{
    *out << c.name;
}

// The JSON case is one byte over its limit; decode() itself accepts that length, and only the
// writer refuses it. An empty payload differs from an absent one: the optional holds a value of
// zero bytes, and this is refused with the same tooLarge code.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameWritingRefusal,
    testing::Values(RefusalCase{"jsonOverLimit",
                                [] { return BridgeMessage::decode(jsonOfLength(262'145).toStdString()); }},
                    RefusalCase{"emptyPayload", [] { return BridgeMessage{.type = "frame", .payload = QByteArray()}; }},
                    RefusalCase{"payloadOverLimit",
                                [] {
                                    return BridgeMessage{.type = "frame", .payload = QByteArray(33'554'433, 'p')};
                                }}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST(FrameWriting, LimitsRoundTrip)
{
    // The largest JSON and the largest payload both go through.
    SocketPair pair;
    const BridgeMessage big = BridgeMessage::decode(jsonOfLength(262'144).toStdString());
    BridgeMessage frameMessage{.type = "frame", .id = "x", .payload = QByteArray(33'554'432, 'p')};
    // Writing 32 MiB on the reading thread would block for ever once the socket's buffer was full.
    // The shutdown after the second frame lets the last read see the end of the stream.
    std::thread writer([&] {
        wire::write(big, pair.b);
        wire::write(frameMessage, pair.b);
        ::shutdown(pair.b, SHUT_WR);
    });
    EXPECT_EQ(wire::read(pair.a, payloads)->detail, big.detail);
    const auto received = wire::read(pair.a, payloads);
    writer.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->payload, frameMessage.payload);
    EXPECT_FALSE(wire::read(pair.a, payloads));
}

TEST(FrameWriting, WorksOnPipes)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // A pipe rejects send() and recv() with ENOTSOCK, so the writer and the reader must also work
    // with calls meant for plain descriptors. The message is short enough to wait in the pipe's
    // buffer until it is read.
    wire::write(BridgeMessage{.type = "status", .state = "disconnected"}, fds[1]);
    ::close(fds[1]);
    EXPECT_EQ(wire::read(fds[0])->state, "disconnected");
    // Returns empty because the write end is closed; while it was open this read would block.
    EXPECT_FALSE(wire::read(fds[0]));
    ::close(fds[0]);
}

TEST(FrameWriting, PeerGoneIsDisconnectedWithoutASignal)
{
    // Default SIGPIPE disposition: a signal would end this test process.
    const bridgetest::ScopedSignalHandler defaultSigpipe(SIGPIPE, SIG_DFL);
    SocketPair pair;
    pair.closeB();
    EXPECT_EQ(bridgetest::failureOf([&] { wire::write(BridgeMessage{.type = "hello"}, pair.a); }),
              ChromeCaptureError::disconnected);
}

TEST(FrameWriting, ContinuesAfterEINTR)
{
    const bridgetest::ScopedSignalHandler interrupts(SIGUSR1, bridgetest::interrupt);

    SocketPair pair;
    wire::configure(pair.a);
    // 4,194,304 bytes: within the payload limit, yet more than the socket is expected to buffer,
    // so write() cannot finish before the reader starts.
    const BridgeMessage message{.type = "frame", .id = "x", .payload = QByteArray(4 << 20, 'p')};
    std::atomic<bool> done{false};
    std::optional<ChromeCaptureError> failure;
    std::thread writer([&] {
        failure = bridgetest::failureIfAny([&] { wire::write(message, pair.a); });
        done = true;
    });
    // The writer blocks on the full socket; interrupt it a few times.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::pthread_kill(writer.native_handle(), SIGUSR1);
    }
    // Shows that the signals reached a write still in progress. Had it finished early, the test
    // would say nothing about interruption.
    EXPECT_FALSE(done);
    const auto received = wire::read(pair.b, payloads);
    writer.join();
    EXPECT_FALSE(failure);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->payload, message.payload);
}

TEST(FrameWriting, SendTimeoutCountsFromTheLastByteWritten)
{
    // A reader that keeps taking bytes, each pause far shorter than the send
    // timeout but all of them together longer, receives the whole frame.
    SocketPair pair;
    // One second for a send that makes no progress.
    timeval timeout{1, 0};
    ASSERT_EQ(::setsockopt(pair.a, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout), 0);
    const BridgeMessage message{.type = "frame", .payload = QByteArray(2 << 20, 'p')};
    const QByteArray expected = wire::frameBytes(message);
    std::optional<ChromeCaptureError> failure;
    // The shutdown after the write gives the loop below its end, as recv() then returns 0.
    std::thread writer([&] {
        failure = bridgetest::failureIfAny([&] { wire::write(message, pair.a); });
        ::shutdown(pair.a, SHUT_WR);
    });
    QByteArray received;
    const auto start = std::chrono::steady_clock::now();
    char buffer[64 * 1024];
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const ssize_t n = ::recv(pair.b, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, n);
    }
    writer.join();
    // The payload is 2,097,152 bytes and each pass takes at most 65,536 after a 100 ms pause, so
    // at least 33 passes and 3.3 seconds are needed. A timeout counted from the start of the write
    // would have expired after one second.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_FALSE(failure);
    EXPECT_EQ(received, expected);
}

TEST(FrameReading, ResetByPeerIsDisconnected)
{
    // A peer that closes with bytes it never read resets the connection:
    // ECONNRESET on the next read, EPIPE on the next write.
    const bridgetest::ScopedSignalHandler defaultSigpipe(SIGPIPE, SIG_DFL);
    // Leaves six unread bytes at the end that closes. Without them the other end would see an
    // ordinary end of stream.
    const auto resetPair = [](SocketPair &pair) {
        ASSERT_EQ(::send(pair.a, "unread", 6, 0), 6);
        pair.closeB();
    };
    // First confirms that the platform reports the reset as expected. It uses a pair of its own
    // because reading the pending error clears it.
    SocketPair probe;
    resetPair(probe);
    char byte;
    EXPECT_EQ(::recv(probe.a, &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, ECONNRESET);

    SocketPair pair;
    resetPair(pair);
    // An ordinary end at this point would give an empty result; the reset must be reported as an
    // error instead.
    EXPECT_EQ(bridgetest::failureOf([&] { wire::read(pair.a); }), ChromeCaptureError::disconnected);
    EXPECT_EQ(bridgetest::failureOf([&] { wire::write(BridgeMessage{.type = "hello"}, pair.a); }),
              ChromeCaptureError::disconnected);
}

TEST(WireConstants, Limits)
{
    EXPECT_EQ(wire::version, 2);
    EXPECT_EQ(wire::maxMessage, 262'144);
    EXPECT_EQ(wire::maxPNGBytes, 33'554'432);
    // The base64 text of the largest payload, and room for the metadata.
    EXPECT_EQ(wire::maxEncodedSize, 4 * ((wire::maxPNGBytes + 2) / 3));
    // Adding 2 before dividing rounds up to whole groups of three bytes: 33,554,434 / 3 gives
    // 11,184,811 groups of four characters each.
    EXPECT_EQ(wire::maxEncodedSize, 44'739'244);
    // Leaves 65,536 bytes beyond the base64 text for everything else in the message.
    EXPECT_EQ(wire::maxFrameMessage, 44'804'780);
    EXPECT_EQ(wire::chunkSize, 196'608);
    EXPECT_EQ(wire::chunkSize % 4, 0) << "chunks split the base64 text on whole quanta";
    EXPECT_STREQ(wire::wholeFrameCapability, "capture-whole-v1");
    // Checks the formula against Qt's encoder, padding included: the last group holds two bytes
    // and so ends in one equals sign.
    EXPECT_EQ(QByteArray(wire::maxPNGBytes, '\xff').toBase64().size(), wire::maxEncodedSize);
}

TEST(FrameReading, LargestInlineFramePassesALargeFrameReader)
{
    // The Chrome extension's largest "frame": the base64 text of a 32 MiB PNG
    // inline, with metadata.
    const QByteArray prefix = R"({"version":2,"type":"frame","id":"6B1E0C57-9A0F-4C41-9D53-2B0E3F1A7C11",)"
                              R"("frame":{"width":3840,"height":2160,"title":"Clip"},"text":")";
    // The filler is as long as the base64 text of the largest PNG but is not a picture; read()
    // hands the text over undecoded.
    const QByteArray json = prefix + QByteArray(wire::maxEncodedSize, 'A') + "\"}";
    ASSERT_LE(json.size(), wire::maxFrameMessage);
    std::optional<BridgeMessage> received;
    EXPECT_EQ(readOutcome(frame(json), large, &received), WireOutcome::message);
    ASSERT_TRUE(received && received->text);
    EXPECT_EQ(received->text->size(), static_cast<std::size_t>(wire::maxEncodedSize));
    // A normal reader refuses its length before reading any JSON.
    EXPECT_EQ(readOutcome(lengthPrefix(static_cast<std::uint32_t>(json.size())), normal), WireOutcome::invalid);
}

TEST(SocketAddress, PathLimit)
{
    const std::string base = "/tmp/";
    // The base is 5 bytes, so 98 letters make a path of 103, the longest accepted. One more letter
    // makes 104 and is refused, although sun_path on Linux has room for 108.
    EXPECT_NO_THROW(wire::address(base + std::string(103 - base.size(), 'a')));
    EXPECT_THROW(wire::address(base + std::string(104 - base.size(), 'a')), CaptureError);
    EXPECT_THROW(wire::address(std::string()), CaptureError);
    // The explicit length of 8 keeps the zero byte and the b after it. Without it the string would
    // stop at /tmp/a, an acceptable path.
    EXPECT_THROW(wire::address(std::string("/tmp/a\0b", 8)), CaptureError);
    // The limit counts bytes, not characters.
    EXPECT_THROW(wire::address(QString(52, QChar(0x00E9))), CaptureError);
    const auto address = wire::address(std::string("/run/x/capture.sock"));
    EXPECT_EQ(address.storage.sun_family, AF_UNIX);
    EXPECT_STREQ(address.storage.sun_path, "/run/x/capture.sock");
    // The path has 19 bytes, and its terminating zero is counted too.
    EXPECT_EQ(address.length, offsetof(sockaddr_un, sun_path) + 20);
}

} // namespace
