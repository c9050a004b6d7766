/*
 * Tests the relay, the stdin reader, the connection loop and two text helpers over real pipes and
 * socket pairs, with no browser or application process. Browser holds the pipe that the relay
 * writes to, Application holds the far end of a bridge connection, and AttachedRelay joins both to
 * a relay whose hello has already been read. A test pushes messages in through forward(), emit()
 * or a Stdin pipe, then checks what came out at the two ends.
 */
#include "native-host/NativeHost.h"
#include "native-host/NativeRelay.h"

#include "bridge/BridgeConnection.h"
#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "tests/support/TemporaryDirectory.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QtGlobal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using bridge::BridgeMessage;
using nativehost::NativeRelay;
using namespace std::chrono_literals;
namespace wire = bridge::BridgeWire;

const std::string profile = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// Has to be a UUID, because openApp() ignores a request whose id does not parse as one.
const std::string requestID = "0B2E8F43-7C59-4E3A-9C1D-2A4B6C8D0E1F";

BridgeMessage helloMessage()
{
    return BridgeMessage{.type = "hello", .profileID = profile};
}

// The browser's side of the relay: a pipe the relay writes its frames into.
// drain() writes a marker after them and returns everything before it, so
// "nothing was written" can be asserted without waiting.
struct Browser
{
    // Both ends live in this process and nothing reads while the relay writes, so what a test
    // sends before drain() must fit in the pipe's buffer.
    int readEnd = -1;
    int writeEnd = -1;

    Browser()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Browser()
    {
        // A test may close the read end itself and set it to -1 to make the relay's writes fail.
        if (readEnd >= 0)
            ::close(readEnd);
        ::close(writeEnd);
    }

    std::vector<BridgeMessage> drain()
    {
        wire::write(BridgeMessage{.type = "marker"}, writeEnd);
        std::vector<BridgeMessage> messages;
        // The write end stays open here, so without the marker this read would block instead of
        // reaching end of stream.
        while (auto message = wire::read(readEnd)) {
            if (message->type == "marker")
                break;
            messages.push_back(std::move(*message));
        }
        return messages;
    }
};

// A connection whose other end plays the application.
struct Application
{
    std::shared_ptr<bridge::BridgeConnection> connection;
    int peer = -1;

    Application()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The connection is built on the first descriptor, which is why the destructor closes only
        // the peer.
        connection = std::make_shared<bridge::BridgeConnection>(fds[0]);
        peer = fds[1];
    }
    ~Application()
    {
        if (peer >= 0)
            ::close(peer);
    }
    // Payloads are allowed because frames reach the application with raw bytes after the JSON. At
    // end of stream value() throws, so a missing message fails the test.
    BridgeMessage receive() { return wire::read(peer, {.allowPayload = true}).value(); }
    void hangUp()
    {
        ::close(peer);
        // Keeps the destructor from closing the number again, when it might already belong to
        // another descriptor.
        peer = -1;
    }
};

// A bundle tree in a temporary folder with the given identifier.
QString makeBundle(const testsupport::TemporaryDirectory &directory, const QString &name, const char *identifier)
{
    const QString path = directory.filePath(name);
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    // The description is enough: no executable is created, since the tests' launcher only records
    // the path it is given.
    QFile info(path + QStringLiteral("/Contents/Info.json"));
    EXPECT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(QByteArray(R"({"CFBundleExecutable":"Quillmote","CFBundleIdentifier":")") + identifier + "\"}");
    return path;
}

// A relay between a browser pipe and an application, attached, with the
// stored hello already read off the application's side.
struct AttachedRelay
{
    // The relay is declared last because its constructor needs browser.writeEnd, and so it is
    // destroyed before the descriptors close.
    Browser browser;
    Application app;
    NativeRelay relay;

    explicit AttachedRelay(QString appPath = QString(), NativeRelay::Launcher launcher = NativeRelay::launchDetached)
        : relay(helloMessage(), std::move(appPath), browser.writeEnd, std::move(launcher))
    {
        // The hello waits in the socket's buffer, so one thread can send it and then read it.
        // Taking it off here makes the next receive() return the test's own message.
        relay.attach(app.connection);
        app.receive();
    }
};

// Records launch requests instead of starting anything. The launcher captures this object by
// pointer, so it must outlive the relay that holds the launcher.
struct Launches
{
    std::vector<QString> paths;
    bool succeed = true;

    NativeRelay::Launcher launcher()
    {
        return [this](const QString &path) {
            paths.push_back(path);
            return succeed;
        };
    }
};

// Accepted texts come in groups of four with padding only at the end: "QUJD" gives three bytes,
// "QUI=" two and "QQ==" one. QByteArray::fromBase64 with its default options would skip stray
// characters; this decoder must refuse them.
TEST(NativeHostText, StrictBase64)
{
    struct Case
    {
        const char *text;
        std::optional<QByteArray> decoded;
    };
    const Case cases[] = {
        {"QUJD", QByteArray("ABC")},
        {"QUI=", QByteArray("AB")},
        {"QQ==", QByteArray("A")},
        {"QUJ", std::nullopt},     // unpadded
        {"QQ", std::nullopt},      // unpadded
        {"QU=D", std::nullopt},    // padding inside
        {"QQ=A", std::nullopt},    // data after padding
        {"QUJD\n", std::nullopt},  // line break
        {"QU JD", std::nullopt},   // space
        {"QU*D", std::nullopt},    // outside the alphabet
        {"QU-_", std::nullopt},    // URL alphabet
        {"QQ==QUJD", std::nullopt}, // padding in the middle
        {"Q===", std::nullopt},     // three padding characters
        {"====", std::nullopt},
        {" QUJ", std::nullopt},     // leading space
        {"", QByteArray()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nativehost::decodeStrictBase64(c.text), c.decoded) << c.text;
}

// Each refused text differs from the accepted one in a single respect: its length, a letter past
// "p" or a capital.
TEST(NativeHostText, ExtensionIdentifier)
{
    EXPECT_TRUE(nativehost::isExtensionIdentifier("abcdefghijklmnopabcdefghijklmnop"));
    EXPECT_FALSE(nativehost::isExtensionIdentifier("abcdefghijklmnopabcdefghijklmno"));   // 31
    EXPECT_FALSE(nativehost::isExtensionIdentifier("abcdefghijklmnopabcdefghijklmnopa")); // 33
    EXPECT_FALSE(nativehost::isExtensionIdentifier("abcdefghijklmnopabcdefghijklmnoq"));  // q
    EXPECT_FALSE(nativehost::isExtensionIdentifier("Abcdefghijklmnopabcdefghijklmnop"));  // capital
}

TEST(NativeRelay, DisconnectedRepliesPerMessageType)
{
    Browser browser;
    // The relay is not attached to any connection, so forward() has to answer both messages
    // itself.
    NativeRelay relay(helloMessage(), QStringLiteral("/nowhere/Quillmote.app"), browser.writeEnd);

    relay.forward(BridgeMessage{.type = "trigger", .id = requestID});
    relay.forward(BridgeMessage{.type = "focus", .focused = true});
    const auto messages = browser.drain();

    ASSERT_EQ(messages.size(), 2u);
    // Comparing the dumped text pins the order of the keys and the absence of extra ones, as well
    // as the values.
    EXPECT_EQ(messages[0].toJson().dump(),
              R"({"version":2,"type":"failure","id":")" + requestID
                  + R"(","detail":"Open Quillmote before saving a frame."})");
    EXPECT_EQ(messages[1].toJson().dump(),
              R"({"version":2,"type":"status","state":"disconnected","detail":"Open Quillmote to connect."})");
    // Having no application is a normal state and must not end the host.
    EXPECT_TRUE(relay.running());
}

TEST(NativeRelay, AttachSendsTheStoredHelloAndForwardsWhileConnected)
{
    Browser browser;
    Application app;
    NativeRelay relay(helloMessage(), QString(), browser.writeEnd);

    relay.attach(app.connection);
    EXPECT_EQ(app.receive().toJson(), helloMessage().toJson());

    relay.forward(BridgeMessage{.type = "focus", .focused = false});
    EXPECT_EQ(app.receive().type, "focus");
    // A message that was passed on gets no reply from the relay itself.
    EXPECT_TRUE(browser.drain().empty());
}

TEST(NativeRelay, ALaterHelloIsForwardedAndStoredButKeepsTheFirstProfile)
{
    AttachedRelay r;
    Application &first = r.app;

    // This hello carries no profile, which is the case where the stored one must be kept.
    r.relay.forward(BridgeMessage{.type = "hello", .profileName = "Work", .extensionVersion = "2.1"});
    EXPECT_EQ(first.receive().extensionVersion, "2.1");

    // The stored hello shows only when it is sent again, so the test swaps the first connection
    // for a second one.
    r.relay.detach(first.connection);
    Application second;
    r.relay.attach(second.connection);
    const BridgeMessage resent = second.receive();
    EXPECT_EQ(resent.extensionVersion, "2.1");
    EXPECT_EQ(resent.profileName, "Work");
    EXPECT_EQ(resent.profileID, profile);
}

TEST(NativeRelay, AMessageTooLargeForTheSocketIsNotADisconnection)
{
    bridge::ChromeFrame bigFrame;
    // The excess size sits in the JSON part, while the payload is three bytes. send() then reports
    // tooLarge without having written anything.
    bigFrame.title = std::string(300'000, 't');
    struct Case
    {
        const char *name;
        BridgeMessage message;
        // True only for a frame with an id: the application needs the id to know which capture
        // failed, so other messages are dropped silently.
        bool failsTheCapture;
    };
    const Case cases[] = {
        {"frame with an id",
         BridgeMessage{.type = "frame", .id = requestID, .frame = bigFrame, .payload = QByteArray("png")}, true},
        {"frame without an id", BridgeMessage{.type = "frame", .frame = bigFrame, .payload = QByteArray("png")},
         false},
        {"begin", BridgeMessage{.type = "begin", .id = requestID, .count = 8, .frame = bigFrame}, false},
        {"focus", BridgeMessage{.type = "focus", .detail = std::string(300'000, 'd')}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AttachedRelay r;

        r.relay.forward(c.message);
        // A probe: had part of the large message been written, the application could not read this
        // one properly.
        r.relay.forward(BridgeMessage{.type = "focus", .focused = true});

        if (c.failsTheCapture) {
            // The error is sent while the large frame is being handled, so it arrives before the
            // probe.
            const BridgeMessage error = r.app.receive();
            EXPECT_EQ(error.toJson().dump(),
                      R"({"version":2,"type":"error","id":")" + requestID + R"(","error":"tooLarge"})");
        }
        // The connection still carries the next message, and the browser hears nothing.
        EXPECT_EQ(r.app.receive().type, "focus");
        EXPECT_TRUE(r.browser.drain().empty());
        EXPECT_TRUE(r.relay.running());
    }
}

TEST(NativeRelay, ASendOnALostConnectionTellsTheBrowser)
{
    AttachedRelay r;
    // The send now fails with something other than tooLarge, so control reaches the replies for a
    // missing connection: a status for the frame and a failure for the trigger.
    r.app.hangUp();

    r.relay.forward(BridgeMessage{.type = "frame", .id = requestID, .payload = QByteArray("png")});
    r.relay.forward(BridgeMessage{.type = "trigger", .id = requestID});

    const auto messages = r.browser.drain();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].state, "disconnected");
    EXPECT_EQ(messages[1].type, "failure");
    // Losing the application leaves the relay running, ready for the next attach().
    EXPECT_TRUE(r.relay.running());
}

TEST(NativeRelay, StopClosesTheConnectionAndRefusesNewOnes)
{
    AttachedRelay r;
    Application later;

    r.relay.stop();
    // The second call checks that stopping twice is harmless.
    r.relay.stop();

    EXPECT_FALSE(r.relay.running());
    EXPECT_EQ(wire::read(r.app.peer), std::nullopt) << "the application sees end of stream";
    try {
        r.relay.attach(later.connection);
        FAIL() << "attach after stop";
    } catch (const bridge::CaptureError &error) {
        EXPECT_EQ(error.code(), bridge::ChromeCaptureError::disconnected);
    }
    // If the stop were not noticed, the test would hang here for an hour instead of passing
    // slowly.
    r.relay.sleep(1h); // returns at once once stopped
}

TEST(NativeRelay, AFailedWriteToTheBrowserStopsTheRelay)
{
    Browser browser;
    ::close(browser.readEnd);
    browser.readEnd = -1;
    // Needed before the write below: with the read end closed, SIGPIPE would otherwise end the
    // test process before emit() could see an error.
    wire::ignoreSigpipe();
    NativeRelay relay(helloMessage(), QString(), browser.writeEnd);

    relay.emit(BridgeMessage{.type = "status", .state = "ready"});

    EXPECT_FALSE(relay.running());
}

TEST(NativeRelay, OpenApp)
{
    testsupport::TemporaryDirectory directory;
    const QString ours = makeBundle(directory, QStringLiteral("Quillmote.app"), wire::applicationIdentifier);
    const QString other = makeBundle(directory, QStringLiteral("Other.app"), "com.example.other");
    // Has the right identifier but no ".app" suffix, so only the suffix check can refuse it.
    const QString notBundle = makeBundle(directory, QStringLiteral("Quillmote"), wire::applicationIdentifier);
    const std::string launched = R"({"version":2,"type":"appOpened","id":")" + requestID
                                 + R"(","detail":"Opening Quillmote…"})";
    const std::string failed = R"({"version":2,"type":"appOpened","id":")" + requestID
                               + R"(","detail":"Could not open Quillmote. Open it from Applications and try again.","error":"launchFailed"})";

    struct Case
    {
        const char *name;
        QString bundle;
        std::optional<std::string> id;
        bool launcherSucceeds;
        std::optional<std::string> reply; // nothing: no output at all
        // Whether the launcher is called, not whether it succeeds: "start failed" calls it and
        // still gets the failure reply.
        bool launches;
    };
    const Case cases[] = {
        {"no id", ours, std::nullopt, true, std::nullopt, false},
        {"id not a UUID", ours, "launch-1", true, std::nullopt, false},
        {"our bundle", ours, requestID, true, launched, true},
        {"start failed", ours, requestID, false, failed, true},
        {"other identifier", other, requestID, true, failed, false},
        {"not an .app", notBundle, requestID, true, failed, false},
        {"missing bundle", directory.filePath(QStringLiteral("Gone.app")), requestID, true, failed, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the relay, whose launcher points back to it.
        Launches launches;
        launches.succeed = c.launcherSucceeds;
        AttachedRelay r(c.bundle, launches.launcher());

        r.relay.forward(BridgeMessage{.type = "openApp", .id = c.id});

        const auto messages = r.browser.drain();
        if (c.reply) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].toJson().dump(), *c.reply);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        if (c.launches)
            EXPECT_THAT(launches.paths, testing::ElementsAre(ours + QStringLiteral("/Contents/MacOS/Quillmote")));
        else
            EXPECT_TRUE(launches.paths.empty());
        // "openApp" never reaches the application.
        r.relay.forward(BridgeMessage{.type = "focus"});
        // If the request had been passed on, it would be read here first in place of "focus".
        EXPECT_EQ(r.app.receive().type, "focus");
    }
}

// A global, because a Qt message handler is a plain function pointer and cannot capture a local
// list.
QStringList capturedLines;
void captureMessages(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    // Matches the end of the category name, whatever prefix stands before the dot, and drops other
    // log output.
    if (QByteArray(context.category).endsWith(".capture-timing"))
        capturedLines.append(text);
}

TEST(NativeRelay, TimingLineMeasuresFromTheMatchingCapture)
{
    Browser browser;
    NativeRelay relay(helloMessage(), QString(), browser.writeEnd);
    capturedLines.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("*.capture-timing.info=true")); // info is off by default
    const auto previous = qInstallMessageHandler(captureMessages);

    // No capture has been emitted yet, so the browser time must be -1.
    relay.logFrame(requestID, 10, 0ms); // before any capture
    relay.emit(BridgeMessage{.type = "capture", .id = requestID, .capabilities = std::vector<std::string>{}});
    relay.logFrame(requestID, 1234, 2500us);
    // The start time is kept after the first frame, so a second one with the same id is still
    // measured from it.
    relay.logFrame(requestID, 5, 0ms);
    relay.logFrame(std::string("other"), 7, 0ms);
    relay.logFrame(std::nullopt, 8, 0ms);
    // Restored before the assertions, since a failing ASSERT returns at once and would leave the
    // handler installed for later tests.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules({});

    ASSERT_EQ(capturedLines.size(), 5);
    EXPECT_EQ(capturedLines[0], QStringLiteral("Chrome frame relayed: browser=-1 decode=0 bytes=10"));
    // The elapsed time varies from run to run, so the pattern accepts any number but not -1. The
    // decode time is fixed: 2500 microseconds become 2.
    EXPECT_THAT(capturedLines[1].toStdString(),
                testing::MatchesRegex("Chrome frame relayed: browser=[0-9]+ decode=2 bytes=1234"));
    EXPECT_THAT(capturedLines[2].toStdString(),
                testing::MatchesRegex("Chrome frame relayed: browser=[0-9]+ decode=0 bytes=5"));
    EXPECT_EQ(capturedLines[3], QStringLiteral("Chrome frame relayed: browser=-1 decode=0 bytes=7"));
    EXPECT_EQ(capturedLines[4], QStringLiteral("Chrome frame relayed: browser=-1 decode=0 bytes=8"));
    EXPECT_EQ(browser.drain().at(0).type, "capture");
}

// Feeds the stdin reader through a pipe from another thread.
struct Stdin
{
    int readEnd = -1;
    std::thread writer;

    explicit Stdin(std::vector<BridgeMessage> messages)
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        readEnd = fds[0];
        // Written from its own thread because a message larger than the pipe's buffer would block
        // the constructor before any reader had started. The thread owns the write end, and
        // closing it gives the reader its end of input.
        writer = std::thread([fd = fds[1], messages = std::move(messages)] {
            for (const auto &message : messages) {
                // Builds the browser's framing by hand: a four-byte length in the machine's byte
                // order, then that many bytes of JSON.
                const std::string json = message.encode();
                const auto length = static_cast<std::uint32_t>(json.size());
                if (::write(fd, &length, 4) != 4
                    || ::write(fd, json.data(), json.size()) != static_cast<ssize_t>(json.size()))
                    break;
            }
            ::close(fd);
        });
    }
    ~Stdin()
    {
        ::close(readEnd);
        // Joined only after the read end is closed. A reader that stopped early leaves the writer
        // blocked on a full pipe, and joining first would wait for it forever.
        writer.join();
    }
};

TEST(StdinReader, AFrameTravelsAsARawPayload)
{
    AttachedRelay r;
    // The eight signature bytes and 1000 more make 1008, including values that are not valid text,
    // so a payload mishandled as a string would not compare equal.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(1000, '\x7f');
    bridge::ChromeFrame frame;
    frame.width = 640;
    frame.title = "Clip";
    Stdin input({BridgeMessage{.type = "frame", .id = requestID, .profileID = profile, .text = png.toBase64().toStdString(), .frame = frame}});

    nativehost::readBrowserMessages(input.readEnd, profile, r.relay);

    // End of input stops the relay, which shuts the connection after the frame.
    EXPECT_FALSE(r.relay.running());
    // The frame was queued in the socket before the stop closed the connection, so it can still be
    // read.
    const BridgeMessage received = r.app.receive();
    EXPECT_EQ(received.type, "frame");
    // The base64 text must be gone once the payload carries the bytes.
    EXPECT_EQ(received.text, std::nullopt);
    EXPECT_EQ(received.payload, png);
    EXPECT_EQ(received.payloadBytes, png.size());
    ASSERT_TRUE(received.frame);
    EXPECT_EQ(received.frame->toJson(), frame.toJson());
}

TEST(StdinReader, StopsOnAMessageItMustNotRelay)
{
    // Longer than the limit but made of valid base64 letters, so that its size and not its
    // alphabet gets it refused.
    const std::string over(static_cast<std::size_t>(wire::maxEncodedSize + 4), 'A');
    struct Case
    {
        const char *name;
        BridgeMessage message;
    };
    const Case cases[] = {
        {"another version", BridgeMessage{.version = 1, .type = "focus"}},
        {"another profile", BridgeMessage{.type = "focus", .profileID = "00000000-0000-0000-0000-000000000001"}},
        {"frame without text", BridgeMessage{.type = "frame", .id = requestID}},
        {"frame with bad base64", BridgeMessage{.type = "frame", .id = requestID, .text = "iVBO!!=="}},
        {"frame with empty text", BridgeMessage{.type = "frame", .id = requestID, .text = ""}},
        {"frame over 33,554,432 bytes", BridgeMessage{.type = "frame", .id = requestID, .text = over}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AttachedRelay r;
        // The message after the bad one must never be relayed.
        Stdin input({c.message, BridgeMessage{.type = "focus"}});

        nativehost::readBrowserMessages(input.readEnd, profile, r.relay);

        EXPECT_FALSE(r.relay.running());
        // End of stream as the first thing read shows that neither the bad message nor the one
        // after it was relayed.
        EXPECT_EQ(wire::read(r.app.peer), std::nullopt);
        // The reader stops without telling the browser; the reason goes at most to the log.
        EXPECT_TRUE(r.browser.drain().empty());
    }
}

// Attempts 1 to 3 fail and give one status. Attempt 4 connects, relays "ready" and is lost, which
// gives a second status; attempt 5 connects and is lost, which gives a third. Attempts 6 to 8 fail
// silently, and attempt 9 stops the relay.
TEST(ConnectionLoop, ReportsOnceWhileUnreachableAndOncePerLostConnection)
{
    Browser browser;
    NativeRelay relay(helloMessage(), QString(), browser.writeEnd);
    Application first;
    Application second;
    std::atomic<int> attempts = 0;
    // Unreachable three times, then two connections, then unreachable until stopped.
    auto connect = [&]() -> std::shared_ptr<bridge::BridgeConnection> {
        const int attempt = ++attempts;
        if (attempt == 4)
            return first.connection;
        if (attempt == 5)
            return second.connection;
        // Stopping from inside the connector works because the loop holds no lock while it
        // connects. The throw that follows ends the pass as one more failed attempt.
        if (attempt > 8)
            relay.stop();
        throw bridge::CaptureError(bridge::ChromeCaptureError::disconnected);
    };
    std::thread loop([&] { nativehost::runConnectionLoop(relay, connect, 1ms); });

    // Blocks until the loop's fourth attempt attaches this connection, which keeps the two threads
    // in step without timed waits.
    EXPECT_EQ(first.receive().type, "hello");
    wire::write(BridgeMessage{.type = "status", .state = "ready", .detail = "Connected to Quillmote"}, first.peer);
    // The status written just before is already queued, so the loop relays it before it sees the
    // end of the stream.
    first.hangUp();
    EXPECT_EQ(second.receive().type, "hello");
    second.hangUp();
    // Joined before drain(), so that the marker is written after everything the loop sends.
    loop.join();

    std::vector<std::string> seen;
    for (const auto &message : browser.drain())
        seen.push_back(message.type + ":" + message.state.value_or(""));
    EXPECT_THAT(seen, testing::ElementsAre("status:disconnected", "status:ready", "status:disconnected",
                                           "status:disconnected"));
    EXPECT_EQ(attempts, 9);
}

} // namespace
