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
    const std::string base = R"({"version":2,"type":")" + type + R"(","detail":""})";
    std::string json = base;
    json.insert(json.size() - 2, std::string(length - base.size(), 'x'));
    return QByteArray::fromStdString(json);
}

QByteArray payloadJson(std::int64_t bytes, const char *type = "frame")
{
    return QByteArray(R"({"version":2,"type":")") + type + R"(","payloadBytes":)" + QByteArray::number(bytes) + "}";
}

enum class Outcome { message, nothing, invalid, disconnected, decodingError };

Outcome readOutcome(const QByteArray &bytes, wire::ReadOptions options, std::optional<BridgeMessage> *out = nullptr)
{
    SocketPair pair;
    Feeder feeder(pair, bytes);
    try {
        auto message = wire::read(pair.a, options);
        if (out)
            *out = message;
        return message ? Outcome::message : Outcome::nothing;
    } catch (const CaptureError &error) {
        if (error.code() == ChromeCaptureError::invalid)
            return Outcome::invalid;
        if (error.code() == ChromeCaptureError::disconnected)
            return Outcome::disconnected;
        ADD_FAILURE() << "unexpected failure: " << error.what();
    } catch (const platform::json::DecodingError &) {
        return Outcome::decodingError;
    }
    return Outcome::message;
}

struct ReadCase
{
    const char *name;
    std::function<QByteArray()> bytes;
    wire::ReadOptions options;
    Outcome outcome;
};

class FrameReading : public testing::TestWithParam<ReadCase>
{
};

TEST_P(FrameReading, Outcome)
{
    const ReadCase &c = GetParam();
    EXPECT_EQ(readOutcome(c.bytes(), c.options), c.outcome);
}

const wire::ReadOptions normal{};
const wire::ReadOptions large{.largeFrames = true};
const wire::ReadOptions payloads{.allowPayload = true};
const QByteArray hello = R"({"version":2,"type":"hello"})";

// A "passes the limit" case ends in `disconnected`: the stream stops inside
// the JSON that the reader went on to read. A refused length is `invalid`.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameReading,
    testing::Values(
        ReadCase{"emptyStream", [] { return QByteArray(); }, normal, Outcome::nothing},
        ReadCase{"wholeFrame", [] { return frame(hello); }, normal, Outcome::message},
        ReadCase{"oneLengthByte", [] { return frame(hello).left(1); }, normal, Outcome::disconnected},
        ReadCase{"twoLengthBytes", [] { return frame(hello).left(2); }, normal, Outcome::disconnected},
        ReadCase{"threeLengthBytes", [] { return frame(hello).left(3); }, normal, Outcome::disconnected},
        ReadCase{"zeroLength", [] { return lengthPrefix(0) + hello; }, normal, Outcome::invalid},
        ReadCase{"zeroLengthLarge", [] { return lengthPrefix(0); }, large, Outcome::invalid},
        ReadCase{"insideJson", [] { return frame(hello).chopped(1); }, normal, Outcome::disconnected},
        ReadCase{"normalLimit", [] { return lengthPrefix(262'144); }, normal, Outcome::disconnected},
        ReadCase{"normalLimitPlusOne", [] { return lengthPrefix(262'145); }, normal, Outcome::invalid},
        ReadCase{"largeLimit", [] { return lengthPrefix(44'804'780); }, large, Outcome::disconnected},
        ReadCase{"largeLimitPlusOne", [] { return lengthPrefix(44'804'781); }, large, Outcome::invalid},
        ReadCase{"largeLimitOnNormalReader", [] { return lengthPrefix(44'804'780); }, normal, Outcome::invalid},
        ReadCase{"maxLengthWord", [] { return lengthPrefix(0xFFFFFFFFu); }, large, Outcome::invalid},
        ReadCase{"exactNormalLimitJson", [] { return frame(jsonOfLength(262'144)); }, normal, Outcome::message},
        ReadCase{"largeStatus", [] { return frame(jsonOfLength(300'000)); }, large, Outcome::invalid},
        ReadCase{"largeFrame", [] { return frame(jsonOfLength(300'000, "frame")); }, large, Outcome::message},
        ReadCase{"notJson", [] { return frame("{\"version\":"); }, normal, Outcome::decodingError},
        ReadCase{"numberOverflow", [] { return frame(R"({"version":2,"type":"t","x":1e999})"); }, normal,
                 Outcome::decodingError},
        ReadCase{"missingType", [] { return frame(R"({"version":2})"); }, normal, Outcome::decodingError},
        ReadCase{"payloadZero", [] { return frame(payloadJson(0)); }, payloads, Outcome::invalid},
        ReadCase{"payloadOverLimit", [] { return frame(payloadJson(33'554'433)); }, payloads, Outcome::invalid},
        ReadCase{"payloadNegative", [] { return frame(payloadJson(-1)); }, payloads, Outcome::invalid},
        ReadCase{"payloadAtLimit", [] { return frame(payloadJson(33'554'432)); }, payloads, Outcome::disconnected},
        ReadCase{"payloadNotAllowed", [] { return frame(payloadJson(3), "ABC"); }, normal, Outcome::invalid},
        ReadCase{"payloadOnChunk", [] { return frame(payloadJson(3, "chunk"), "ABC"); }, payloads,
                 Outcome::invalid},
        ReadCase{"payloadTruncated", [] { return frame(payloadJson(3), "AB"); }, payloads, Outcome::disconnected},
        ReadCase{"payloadWhole", [] { return frame(payloadJson(3), "ABC"); }, payloads, Outcome::message}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST(FrameReading, ReadsConsecutiveFramesThenNothing)
{
    SocketPair pair;
    Feeder feeder(pair, frame(hello) + frame(payloadJson(3), "xyz") + frame(R"({"type":"end","version":2})"));
    EXPECT_EQ(wire::read(pair.a, payloads)->type, "hello");
    const auto withPayload = wire::read(pair.a, payloads);
    ASSERT_TRUE(withPayload);
    EXPECT_EQ(withPayload->payload, QByteArray("xyz"));
    EXPECT_EQ(withPayload->payloadBytes, 3);
    EXPECT_EQ(wire::read(pair.a, payloads)->type, "end");
    EXPECT_FALSE(wire::read(pair.a, payloads));
}

void onSignal(int) {}

TEST(FrameReading, ContinuesAfterEINTR)
{
    struct sigaction action{};
    struct sigaction previous{};
    action.sa_handler = onSignal; // no SA_RESTART: the blocked read returns EINTR
    ::sigaction(SIGUSR1, &action, &previous);

    SocketPair pair;
    std::atomic<bool> started{false};
    std::optional<BridgeMessage> received;
    std::thread reader([&] {
        started = true;
        received = wire::read(pair.a);
    });
    while (!started)
        std::this_thread::yield();
    const QByteArray bytes = frame(hello);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        // Deliver the frame a byte at a time between the interruptions.
        if (i < 4) {
            ASSERT_EQ(::send(pair.b, bytes.constData() + i, 1, 0), 1);
        }
    }
    ASSERT_EQ(::send(pair.b, bytes.constData() + 4, static_cast<size_t>(bytes.size() - 4), 0), bytes.size() - 4);
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->type, "hello");
}

// Everything readable on fd without blocking.
QByteArray drain(int fd)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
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
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("1c000000"));
    EXPECT_EQ(bytes.mid(4), hello);
}

TEST(FrameWriting, PayloadBytesComesFromThePayload)
{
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
    try {
        wire::write(GetParam().message(), pair.a);
        ADD_FAILURE() << "written";
    } catch (const CaptureError &error) {
        EXPECT_EQ(error.code(), ChromeCaptureError::tooLarge);
    }
    EXPECT_TRUE(drain(pair.b).isEmpty());
}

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
    wire::write(BridgeMessage{.type = "status", .state = "disconnected"}, fds[1]);
    ::close(fds[1]);
    EXPECT_EQ(wire::read(fds[0])->state, "disconnected");
    EXPECT_FALSE(wire::read(fds[0]));
    ::close(fds[0]);
}

TEST(FrameWriting, PeerGoneIsDisconnectedWithoutASignal)
{
    // Default SIGPIPE disposition: a signal would end this test process.
    struct sigaction dfl{};
    struct sigaction previous{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, &previous);
    SocketPair pair;
    pair.closeB();
    try {
        wire::write(BridgeMessage{.type = "hello"}, pair.a);
        ADD_FAILURE() << "written";
    } catch (const CaptureError &error) {
        EXPECT_EQ(error.code(), ChromeCaptureError::disconnected);
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(SocketAddress, PathLimit)
{
    const std::string base = "/tmp/";
    EXPECT_NO_THROW(wire::address(base + std::string(103 - base.size(), 'a')));
    EXPECT_THROW(wire::address(base + std::string(104 - base.size(), 'a')), CaptureError);
    EXPECT_THROW(wire::address(std::string()), CaptureError);
    EXPECT_THROW(wire::address(std::string("/tmp/a\0b", 8)), CaptureError);
    // The limit counts bytes, not characters.
    EXPECT_THROW(wire::address(QString(52, QChar(0x00E9))), CaptureError);
    const auto address = wire::address(std::string("/run/x/capture.sock"));
    EXPECT_EQ(address.storage.sun_family, AF_UNIX);
    EXPECT_STREQ(address.storage.sun_path, "/run/x/capture.sock");
    EXPECT_EQ(address.length, offsetof(sockaddr_un, sun_path) + 20);
}

} // namespace
