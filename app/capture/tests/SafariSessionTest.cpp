/*
 * Tests the bridge's side of a Safari extension session against a real client process. The fixture
 * copies the client program into the test bundle, and Session drives it with one JSON line out and
 * one back. What the bridge sends to Safari does not come back over that socket but through the
 * fake port, which records it. Time moves only when a test advances the timers, so limits of 3, 15
 * and 75 seconds are checked without waiting for them. Bridge state is read inside runAndWait().
 */
#include "app/capture/tests/BridgeTestFixture.h"

#include "platform/safari/SafariPort.h"

#include <QProcess>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace capturetest;
using nlohmann::json;

// The two sessions have different ids so that one can replace the other. The bridge files a Safari
// peer under "safari:", the native profile and the session id, as the peerNow() lookups below
// show.
constexpr const char *sessionA = "5A5A5A5A-0000-4000-8000-00000000000A";
constexpr const char *sessionB = "5B5B5B5B-0000-4000-8000-00000000000B";
// A native profile other than "default", for sessions that must count as a different Safari
// profile.
constexpr const char *safariProfile = "C0C0C0C0-0000-4000-8000-0000000000C0";

// Safari as the bridge sees it: every dispatched message is kept; a delivery
// can be made to fail later, as Safari reports it.
class SessionFakeSafari final : public platform::safari::SafariPort
{
public:
    struct Dispatch
    {
        std::string name;
        json userInfo;
        // Kept instead of called, so a delivery stays open until failLast() reports a failure for
        // it. Success is never reported.
        std::function<void(std::optional<platform::safari::SafariError>)> completion;
    };

    bool installed() const override { return true; }
    std::optional<QString> version() const override { return u"18.4"_s; }
    bool running() const override { return m_running; }
    QCoro::Task<bool> extensionEnabled(const std::string &) override { co_return true; }
    void showSettings(const std::string &, std::function<void(std::optional<platform::safari::SafariError>)>) override {}
    void dispatchMessage(const std::string &name, const std::string &extension, const json &userInfo,
                         std::function<void(std::optional<platform::safari::SafariError>)> completion) override
    {
        EXPECT_EQ(extension, "com.quillmote.ui-preview.SafariExtension");
        // The bridge may dispatch on another thread than the one the test reads from, so each use
        // of the list takes the lock.
        std::lock_guard lock(m_mutex);
        m_dispatched.push_back(Dispatch{name, userInfo, std::move(completion)});
    }

    // Returns copies in the order of dispatch, so the caller can look at them without the lock
    // while more messages arrive.
    std::vector<json> messages(const std::string &type)
    {
        std::lock_guard lock(m_mutex);
        std::vector<json> found;
        for (const auto &dispatch : m_dispatched)
            if (dispatch.userInfo.value("type", "") == type)
                found.push_back(dispatch.userInfo);
        return found;
    }
    // Reports a failure of the last delivery of this type.
    void failLast(const std::string &type)
    {
        // The completion is copied out under the lock but called after it is released. If it made
        // the bridge dispatch another message, dispatchMessage() would wait for a mutex this
        // thread already holds.
        std::function<void(std::optional<platform::safari::SafariError>)> completion;
        {
            std::lock_guard lock(m_mutex);
            // Searches from the back, so with two status messages recorded the second one fails.
            for (auto it = m_dispatched.rbegin(); it != m_dispatched.rend(); ++it)
                if (it->userInfo.value("type", "") == type) {
                    completion = it->completion;
                    break;
                }
        }
        // Stops here if nothing of this type was dispatched, as calling an empty std::function
        // would throw. It only leaves failLast(); the test itself goes on.
        ASSERT_TRUE(completion);
        completion(platform::safari::SafariError{"SFErrorDomain", 3});
    }

    // Atomic because a test changes it while the bridge may be reading it.
    std::atomic<bool> m_running = true;

private:
    std::mutex m_mutex;
    std::vector<Dispatch> m_dispatched;
};

// One session of the extension, from the QuillmoteSafariExtension of the bundle's plug-in.
class Session
{
public:
    Session(const QString &program, const QString &socket)
    {
        m_process.start(program, {socket});
        EXPECT_TRUE(m_process.waitForStarted(30000));
    }
    ~Session()
    {
        // Closing its input ends the program's read loop, so it normally leaves by itself. It is
        // killed only if it is still there after 30 seconds.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }

    // send() waits for the bridge's reply, raw() only learns whether the bytes were written, and
    // read() waits for the next message or the end of the connection.
    json send(const BridgeMessage &message) { return command({{"send", json(message.toJson())}}); }
    json raw(const QByteArray &bytes) { return command({{"raw", bytes.toBase64().toStdString()}}); }
    json read() { return command({{"read", true}}); }

private:
    // Works strictly in turn: the program prints one line for each line it gets, so the next line
    // read is the answer to this command.
    json command(const json &line)
    {
        m_process.write(QByteArray::fromStdString(line.dump() + "\n"));
        // Output can arrive in pieces, so it keeps waiting until a whole line is there.
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(30000)) {
                ADD_FAILURE() << "the session program did not answer";
                // "lost" differs from the "closed" a test may be expecting, so a program that
                // hangs cannot pass for a connection that was ended.
                return {{"type", "lost"}};
            }
        return json::parse(m_process.readLine().toStdString());
    }

    QProcess m_process;
};

class SafariFixture : public RoutingFixture
{
protected:
    ExtensionCaptureBridge::Options options() const override
    {
        auto options = RoutingFixture::options();
        // The cast is needed because options() is const while the port is used through a non-const
        // pointer. The fake itself is not a const object, so changing it through that pointer is
        // allowed.
        options.safari = const_cast<SessionFakeSafari *>(&m_safari);
        return options;
    }

    void SetUp() override
    {
        // The extension program must be started from inside the bundle.
        BridgeFixture::SetUp();
        const QString plugIn = contents() + u"/PlugIns/QuillmoteSafariExtension.appex/Contents"_s;
        ASSERT_TRUE(QDir().mkpath(plugIn + u"/MacOS"_s));
        m_program = plugIn + u"/MacOS/QuillmoteSafariExtension"_s;
        // QFile::copy() does not overwrite, so this also fails if a program is already at that
        // place.
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLMOTE_SAFARI_CLIENT), m_program));
        RoutingFixture::startAfterSetUp();
    }

    // Each call starts a process of its own with its own connection, so a test can hold several
    // sessions at once.
    std::unique_ptr<Session> session() { return std::make_unique<Session>(m_program, socketPath()); }

    static BridgeMessage safari(std::string type, const char *session = sessionA, std::string nativeProfile = "default",
                                const char *profile = profileA)
    {
        // A new id for each message lets accepted() tie a receipt to the message it answers.
        return BridgeMessage{.type = std::move(type), .id = "m-" + std::to_string(++s_counter), .profileID = profile,
                             .sessionID = session, .nativeProfileID = std::move(nativeProfile)};
    }
    static BridgeMessage hello(std::vector<std::string> capabilities = {"focus-v1"}, const char *session = sessionA,
                               std::string nativeProfile = "default", const char *profile = profileA)
    {
        auto message = safari("hello", session, std::move(nativeProfile), profile);
        message.profileName = "Personal";
        message.capabilities = std::move(capabilities);
        return message;
    }
    // A refusal is a receipt too, but carries a state and an error. Looking at the type alone
    // would therefore take a refusal for success.
    static bool accepted(const json &receipt, const BridgeMessage &sent)
    {
        return receipt.value("type", "") == "receipt" && receipt.value("id", "") == sent.id.value_or("")
               && !receipt.contains("state") && !receipt.contains("error");
    }

    SessionFakeSafari m_safari;
    QString m_program;
    // Shared by all tests in the process, so ids do not repeat between sessions or tests.
    static inline int s_counter = 0;
};

TEST_F(SafariFixture, EveryMessageGetsAReceiptAndASilentSessionEndsAfterThreeSeconds)
{
    auto s = session();
    const auto greeting = hello();
    EXPECT_TRUE(accepted(s->send(greeting), greeting));
    const auto progress = safari("captureProgress");
    EXPECT_TRUE(accepted(s->send(progress), progress));
    // Only the result of the comparison leaves the bridge's turn, not the peer pointer, which
    // could go stale afterwards.
    const auto peer = bridge().runAndWait([&] { return bridge().peerNow(std::string("safari:default:") + sessionA) != nullptr; });
    EXPECT_TRUE(peer);
    EXPECT_TRUE(bridge().runAndWait([&] { return bridge().statusNow().safariConnected; }));
    // The status reaches Safari through the port and not as a reply on the socket, so the test has
    // to wait for it separately.
    ASSERT_TRUE(eventually([&] { return !m_safari.messages("status").empty(); }));
    const auto status = m_safari.messages("status").front();
    EXPECT_EQ(status["profileID"], profileA) << "deliveries name the session they are for";
    EXPECT_EQ(status["sessionID"], sessionA);

    // Together the steps make exactly 3 seconds of silence since the last message, after which the
    // client finds its connection closed.
    m_timers.advance(2'999ms);
    m_timers.advance(1ms);
    EXPECT_EQ(s->read()["type"], "closed");
}

TEST_F(SafariFixture, ASessionEndsAfter231MessagesOrFifteenSeconds)
{
    auto s = session();
    const auto greeting = hello();
    EXPECT_TRUE(accepted(s->send(greeting), greeting));
    // Starts at 1 because the hello counts: with a limit of 231 the loop sends 230 more messages,
    // and the one after it gets no receipt.
    for (int i = 1; i < ExtensionCaptureBridge::safariSessionMessages; ++i) {
        const auto message = safari("captureProgress");
        ASSERT_TRUE(accepted(s->send(message), message)) << "message " << i + 1;
    }
    EXPECT_EQ(s->send(safari("captureProgress"))["type"], "closed") << "no 232nd receipt";

    auto timed = session();
    const auto first = hello();
    EXPECT_TRUE(accepted(timed->send(first), first));
    // Five steps of 2.9 s make 14.5 s, and no gap reaches the 3 s of silence that would end the
    // session. The last 0.6 s brings it to 15.1 s, so only the limit on the whole session can be
    // what closes it.
    for (int i = 0; i < 5; ++i) {
        m_timers.advance(2'900ms);
        const auto message = safari("captureProgress");
        ASSERT_TRUE(accepted(timed->send(message), message)) << "at " << (i + 1) * 2.9 << " s";
    }
    m_timers.advance(600ms);
    EXPECT_EQ(timed->send(safari("captureProgress"))["type"], "closed") << "15 s are up";
}

TEST_F(SafariFixture, APeerThatSendsOneByteAtATimeCannotOutliveTheSession)
{
    auto s = session();
    const auto greeting = hello();
    EXPECT_TRUE(accepted(s->send(greeting), greeting));
    const QByteArray frame = bridge::BridgeWire::frameBytes(safari("captureProgress"));
    std::string last;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        // A write fails once the bridge has hung up, which ends the loop early. Both ways out are
        // fine, as the read after the loop decides.
        last = s->raw(frame.mid(i, 1))["type"];
        if (last != "written")
            break;
        // Each byte comes within 3 s of the one before, but the bytes of one
        // message arrive over more than the session's 15 s.
        m_timers.advance(2'900ms);
        // Ten bytes are enough: after six of them 17.4 s have passed. The frame is still
        // incomplete then, so no receipt can be what the client reads.
        if (i > 8)
            break;
    }
    EXPECT_EQ(s->read()["type"], "closed");
}

TEST_F(SafariFixture, MessagesThatAreRefused)
{
    struct Case
    {
        const char *name;
        BridgeMessage message;
    };
    // Each message has one thing wrong with it, and the other fields are as in an accepted one.
    // The second shows that the case of "default" matters; the last is a normal message sent
    // before any hello.
    const Case cases[] = {
        {"another version", [] { auto m = SafariFixture::hello(); m.version = 1; return m; }()},
        {"native profile spelled Default", hello({"focus-v1"}, sessionA, "Default")},
        {"session id not a UUID", hello({"focus-v1"}, "session-1")},
        {"no hello first", safari("captureProgress", sessionB)},
    };
    for (const auto &c : cases) {
        // A refusal ends the connection, so each case needs a new session.
        auto s = session();
        const auto receipt = s->send(c.message);
        EXPECT_EQ(receipt["type"], "receipt") << c.name;
        EXPECT_EQ(receipt.value("state", ""), "disconnected") << c.name;
        EXPECT_EQ(receipt.value("error", ""), "disconnected") << c.name << ": the extension reads the refusal here";
        EXPECT_EQ(s->read()["type"], "closed") << c.name;
    }
    // A profile id other than the one the session greeted with.
    auto s = session();
    const auto greeting = hello({"focus-v1"}, sessionA, safariProfile);
    EXPECT_TRUE(accepted(s->send(greeting), greeting));
    // Same session and native profile as the greeting but profileB instead of profileA. The
    // profile is fixed by the hello, so this is refused although a hello came first.
    const auto other = safari("captureProgress", sessionA, safariProfile, profileB);
    const auto refused = s->send(other);
    EXPECT_EQ(refused.value("state", ""), "disconnected");
    EXPECT_EQ(refused.value("error", ""), "disconnected");
}

TEST_F(SafariFixture, ANewSessionOfTheSameSafariProfileReplacesTheOldOneEvenAtEightPeers)
{
    // Two greeted hosts, five connections that never greet and one Safari session make eight
    // peers. The vectors keep the connections open to the end of the test.
    std::vector<Host> hosts;
    const char *profiles[] = {profileB, profileC};
    for (int i = 0; i < 2; ++i)
        hosts.push_back(greet(profiles[i]));
    std::vector<std::shared_ptr<BridgeConnection>> quiet;
    for (int i = 0; i < 5; ++i)
        quiet.push_back(connectHost());
    auto s = session();
    const auto first = hello();
    EXPECT_TRUE(accepted(s->send(first), first));
    ASSERT_TRUE(eventually([&] { return m_observed.peers() == 8; }));

    auto next = session();
    // The same native profile with a new session id takes the place of the old session, so the
    // count stays at eight and there is room for it.
    const auto replacement = hello({"focus-v1"}, sessionB);
    EXPECT_TRUE(accepted(next->send(replacement), replacement));
    EXPECT_FALSE(bridge().runAndWait([&] { return bridge().peerNow(std::string("safari:default:") + sessionA) != nullptr; }));
    EXPECT_TRUE(bridge().runAndWait([&] { return bridge().peerNow(std::string("safari:default:") + sessionB) != nullptr; }));

    // Another Safari profile while eight peers exist is refused.
    auto third = session();
    // A different native profile has no old session to replace and would be the ninth peer.
    EXPECT_EQ(third->send(hello({"focus-v1"}, sessionA, safariProfile)).value("state", ""), "disconnected");
}

TEST_F(SafariFixture, AFailedDeliveryForgetsThePeerUnlessANewerMessageArrived)
{
    auto s = session();
    const auto greeting = hello();
    EXPECT_TRUE(accepted(s->send(greeting), greeting));
    ASSERT_TRUE(eventually([&] { return m_safari.messages("status").size() == 1; }));
    // A newer message overtakes the failed delivery.
    const auto newer = safari("captureProgress");
    // This message arrives after the status was dispatched, so it is newer proof that the session
    // is alive than the failure reported next.
    EXPECT_TRUE(accepted(s->send(newer), newer));
    m_safari.failLast("status");
    // Lets the bridge deal with the failure first; otherwise the count could be read before a
    // wrong removal had happened.
    flush();
    EXPECT_EQ(m_observed.peers(), 1u);

    // Changing the shortcut makes the bridge send a second status. No message from the session
    // follows it, so this time the failure does remove the peer.
    bridge().runAndWait([&] { bridge().updateCaptureShortcutNow("Ctrl+Shift+S"); });
    ASSERT_EQ(m_safari.messages("status").size(), 2u);
    m_safari.failLast("status");
    EXPECT_TRUE(eventually([&] { return m_observed.peers() == 0; }));
}

TEST_F(SafariFixture, ASafariPeerIsPresentForSeventyFiveSeconds)
{
    auto s = session();
    const auto greeting = hello();
    EXPECT_TRUE(accepted(s->send(greeting), greeting));
    // The connection itself ends after 3 seconds of silence, but the peer still counts as
    // connected until 75 s after its last message: yes at 74,999 ms, no at 75,000 ms.
    m_timers.advance(74'999ms);
    EXPECT_TRUE(bridge().runAndWait([&] { return bridge().statusNow().safariConnected; }));
    m_timers.advance(1ms);
    const auto status = bridge().runAndWait([&] { return bridge().statusNow(); });
    EXPECT_FALSE(status.safariConnected);
    EXPECT_EQ(status.state, "Not Connected");
    EXPECT_EQ(m_observed.peers(), 1u) << "nothing removes it on a timer";
}

TEST_F(SafariFixture, FocusQueriesProbesAndDirectCaptures)
{
    auto s = session();
    // Announces every capability this test relies on, among them the one to cancel a capture,
    // which is checked after the deadline.
    const auto greeting = hello({"focus-v1", "capture-active-v1", "capture-cancel-v1", "safari-fallback-v1"});
    EXPECT_TRUE(accepted(s->send(greeting), greeting));
    // The second activation finds Safari already in front and must not cause another query.
    bridge().runAndWait([&] {
        bridge().applicationActivatedNow(std::string(safariApp));
        bridge().applicationActivatedNow(std::string(safariApp));
    });
    EXPECT_EQ(m_safari.messages("focusQuery").size(), 1u) << "only when Safari comes to the front";

    // Safari in front with one extension that captures its active tab: no probe.
    setFront(std::string(safariApp));
    const auto run = capture();
    flush();
    const auto requests = m_safari.messages("capture");
    ASSERT_EQ(requests.size(), 1u);
    // The request names no window or tab, which leaves the choice of the active tab to the
    // extension.
    EXPECT_FALSE(requests.front().contains("windowID"));
    EXPECT_FALSE(requests.front().contains("tabID"));
    EXPECT_EQ(m_safari.messages("focusQuery").size(), 1u);
    // The deadline passes: a Safari extension that can cancel is told to.
    advance(15s);
    EXPECT_EQ(run.error(), ChromeCaptureError::timedOut);
    const auto cancels = m_safari.messages("cancelCapture");
    ASSERT_EQ(cancels.size(), 1u);
    // The cancel message carries the id of the capture request, so the extension can tell which
    // capture to stop.
    EXPECT_EQ(cancels.front()["id"], requests.front()["id"]);

    bridge().runAndWait([&] { bridge().probeSafariNow(); });
    // Compares the whole message: unlike a status, a probe names no profile or session.
    EXPECT_EQ(m_safari.messages("probe"), (std::vector<json>{{{"version", 2}, {"type", "probe"}}}));
    m_safari.m_running = false;
    bridge().runAndWait([&] { bridge().probeSafariNow(); });
    EXPECT_EQ(m_safari.messages("probe").size(), 1u) << "nothing while Safari is not running";
}

} // namespace
