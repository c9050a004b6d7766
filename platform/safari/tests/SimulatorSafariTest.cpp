/*
 * Drives SimulatorSafari over a real Unix socket against a fake simulator in a temporary folder.
 * The port looks for the socket at intervals, connects, and receives a full state that it caches
 * and reports to its observers. Requests go out under a serial and are completed by the matching
 * reply, by a timeout or by the end of the connection. FakeSimulator serves its end on its own
 * thread and Outcome collects completions, so the tests mostly wait with eventually(). What the
 * fake is to answer has to be set before the port is made, since requests may follow at once.
 */
#include "platform/safari/SimulatorSafari.h"

#include "platform/FileDescriptor.h"
#include "platform/Workspace.h"
#include "platform/WorkspaceEvents.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::FileDescriptor;
using platform::safari::PortError;
using platform::safari::SafariError;
using platform::safari::SimulatorSafari;

constexpr const char *extensionID = "com.quillmote.ui-preview.SafariExtension";

// Each event carries the whole state, not a difference: stateEvent(true, false) still says that
// Safari is installed and running, and lists the one extension as {"enabled": false}. Not being in
// front is the default.
json stateEvent(bool running = true, bool enabled = true, bool frontmost = false)
{
    return {{"event", "state"},
            {"installed", true},
            {"running", running},
            {"version", "26.1"},
            {"extensions", {{extensionID, {{"enabled", enabled}}}}},
            {"frontmost", frontmost}};
}

// Four bytes of length, lowest first, and then the text. For 300 bytes, 0x12c, the header is 2c 01
// 00 00.
QByteArray frameOf(const std::string &text)
{
    QByteArray frame(4, '\0');
    const auto size = std::uint32_t(text.size());
    for (int i = 0; i < 4; ++i)
        frame[i] = char((size >> (8 * i)) & 0xff);
    return frame + QByteArray::fromStdString(text);
}

// One send() may take only part of the bytes, so the rest is sent again from where it stopped.
// MSG_NOSIGNAL turns a peer that has left into an error instead of a SIGPIPE that would end the
// test program. Any failure, also that of descriptor -1, ends the write silently.
void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const auto written = ::send(fd, bytes.constData() + done, std::size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (written <= 0)
            return;
        done += written;
    }
}

// The simulator's end of "safari.sock": greets each connection with its
// state and answers each request as `answer` says (nothing: no reply).
class FakeSimulator
{
public:
    // The socket listens before the constructor returns, so a port made afterwards can connect
    // without a further wait. The folder may exist already, in which case mkdir() changes nothing,
    // its mode included; a socket left at the path has to go first, since bind() refuses an
    // existing name.
    explicit FakeSimulator(const QString &folder)
        : m_path(QFile::encodeName(folder).toStdString() + "/safari.sock")
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
        ::unlink(m_path.c_str());
        FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(listener.get(), 4) != 0)
            ADD_FAILURE() << "cannot listen on " << m_path << ": " << std::strerror(errno);
        ::chmod(m_path.c_str(), 0600);
        m_listener = std::move(listener);
        // Started last: run() reads m_listener without the lock and relies on it being set
        // already.
        m_thread = std::thread([this] { run(); });
    }

    ~FakeSimulator() { vanish(); }

    // Called on the serving thread with m_mutex held, so it must not call send() or requests(),
    // which would wait for the same mutex for good. As set here, it echoes the serial without an
    // error, which the port takes as success.
    std::function<std::optional<json>(const json &)> answer = [](const json &request) {
        return std::optional(json{{"serial", request["serial"]}});
    };
    json greeting = stateEvent();

    // Closes the connection and the listener and removes the socket.
    void vanish()
    {
        // A later call, such as the destructor's, must do nothing. When a test assigns a new
        // simulator to its pointer, the old one is destroyed after the new one has bound the same
        // path, and removing the path then would take away the new socket.
        if (!m_thread.joinable())
            return;
        const std::uint64_t one = 1;
        // poll() in run() has no time limit; this makes the eventfd readable and so ends it.
        [[maybe_unused]] auto written = ::write(m_wake.get(), &one, sizeof one);
        // Joined before the mutex is taken, because run() may need the mutex to finish its round.
        m_thread.join();
        std::lock_guard lock(m_mutex);
        ::unlink(m_path.c_str());
        m_listener = FileDescriptor();
        m_connection = FileDescriptor();
    }

    // Sends the bytes as they are, so a test can break the framing. The lock keeps them from
    // mixing with a reply or a greeting. Without a connection nothing is sent.
    void send(const QByteArray &bytes)
    {
        std::lock_guard lock(m_mutex);
        writeAll(m_connection.get(), bytes);
    }
    void send(const json &message) { send(frameOf(message.dump())); }

    std::vector<json> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    int connections() const { return m_connections; }
    const std::string &path() const { return m_path; }

private:
    // Serves one connection at a time; a new one takes the place of the old. Bytes collect in
    // input until a request is complete, since a read may end in the middle of one or hold
    // several.
    void run()
    {
        QByteArray input;
        for (;;) {
            int connection;
            {
                std::lock_guard lock(m_mutex);
                // Copied under the lock and then polled without it, so that send() and requests()
                // are not held up while the thread waits.
                connection = m_connection.get();
            }
            pollfd fds[3] = {{m_wake.get(), POLLIN, 0}, {m_listener.get(), POLLIN, 0}, {connection, POLLIN, 0}};
            ::poll(fds, connection >= 0 ? 3 : 2, -1);
            if (fds[0].revents)
                return;
            if (fds[1].revents & POLLIN) {
                FileDescriptor accepted(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                std::lock_guard lock(m_mutex);
                m_connection = std::move(accepted);
                // Half a request from the old connection must not become the start of the new
                // one's first.
                input.clear();
                ++m_connections;
                // Written under the lock that publishes the connection, so nothing from send() can
                // come before the greeting.
                writeAll(m_connection.get(), frameOf(greeting.dump()));
                // The copied descriptor and its poll result belong to the connection just
                // replaced, so poll afresh.
                continue;
            }
            if (connection >= 0 && fds[2].revents) {
                char buffer[4096];
                const auto read = ::recv(connection, buffer, sizeof buffer, 0);
                // Zero means the port has closed its end, a negative value an error. Both drop
                // only the connection; the listener stays, so the port can come back.
                if (read <= 0) {
                    std::lock_guard lock(m_mutex);
                    m_connection = FileDescriptor();
                    continue;
                }
                input.append(buffer, read);
                while (input.size() >= 4) {
                    std::uint32_t size = 0;
                    for (int i = 0; i < 4; ++i)
                        size |= std::uint32_t(std::uint8_t(input[i])) << (8 * i);
                    // A request of 20 bytes needs 24 here; with fewer, they are kept for the next
                    // read.
                    if (input.size() < 4 + qsizetype(size))
                        break;
                    const auto request = json::parse(input.mid(4, size).toStdString());
                    input.remove(0, 4 + size);
                    std::lock_guard lock(m_mutex);
                    // Recorded before the reply goes out, so a test that has seen its completion
                    // finds the request in requests().
                    m_requests.push_back(request);
                    if (const auto reply = answer(request))
                        writeAll(connection, frameOf(reply->dump()));
                }
            }
        }
    }

    std::string m_path;
    FileDescriptor m_wake;
    FileDescriptor m_listener;
    FileDescriptor m_connection;
    mutable std::mutex m_mutex;
    std::vector<json> m_requests;
    std::atomic<int> m_connections = 0;
    std::thread m_thread;
};

// The condition is looked at once before any waiting and then about every 5 ms. No Qt events run
// meanwhile, so it suits what other threads bring about; running out of time is reported as false
// and left to the caller.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// What a completion was given, and how often.
struct Outcome
{
    std::mutex mutex;
    std::vector<std::optional<SafariError>> calls;

    // The function holds a pointer to this object, which must therefore live until the port can no
    // longer call it.
    std::function<void(std::optional<SafariError>)> completion()
    {
        return [this](std::optional<SafariError> error) {
            std::lock_guard lock(mutex);
            calls.push_back(std::move(error));
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    // Returns empty for a success as well as for no call at all; in the second case the
    // expectation has failed, so the two are told apart in the report.
    std::optional<SafariError> only()
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? std::nullopt : calls.front();
    }
};

class SimulatorSafariTest : public ::testing::Test
{
protected:
    QString folder() const { return m_root.path() + QStringLiteral("/QUILLTEST1.com.quillmote"); }

    std::unique_ptr<SimulatorSafari> port(std::chrono::milliseconds requestTimeout = 5s)
    {
        return std::make_unique<SimulatorSafari>(
            SimulatorSafari::Options{.folder = folder(), .requestTimeout = requestTimeout, .retryInterval = 50ms});
    }

    static std::optional<bool> enabled(SimulatorSafari &port, const std::string &identifier)
    {
        try {
            return testsupport::waitFor(port.extensionEnabled(identifier));
        } catch (const SafariError &) {
            return std::nullopt;
        }
    }

    QTemporaryDir m_root;
};

TEST_F(SimulatorSafariTest, StateEventsFillTheCacheAndTellTheObservers)
{
    FakeSimulator simulator(folder());
    auto safari = port();
    std::atomic<int> changes = 0;
    const auto observation = safari->observeChanges([&] { ++changes; });
    ASSERT_TRUE(eventually([&] { return safari->installed(); }));
    EXPECT_TRUE(safari->running());
    EXPECT_FALSE(safari->frontmost());
    EXPECT_EQ(safari->version(), QStringLiteral("26.1"));
    EXPECT_EQ(enabled(*safari, extensionID), true);
    EXPECT_EQ(enabled(*safari, "com.example.other"), false) << "an extension the simulator does not list is off";
    EXPECT_TRUE(eventually([&] { return changes == 1; }));

    simulator.send(stateEvent(true, false));
    ASSERT_TRUE(eventually([&] { return enabled(*safari, extensionID) == false; }));
    simulator.send(stateEvent(true, false));
    // Messages keep their order on the stream, so once this one is seen, the repeat before it has
    // been handled. The count goes 1 for the greeting, 2 for the extension turned off, none for
    // the repeat, 3 for coming to the front.
    simulator.send(stateEvent(true, false, true));
    ASSERT_TRUE(eventually([&] { return safari->frontmost(); }));
    EXPECT_TRUE(eventually([&] { return changes == 3; })) << "coming to the front is news";
    simulator.send(stateEvent(false, false));
    ASSERT_TRUE(eventually([&] { return !safari->running(); }));
    EXPECT_FALSE(safari->frontmost());
    EXPECT_TRUE(safari->installed());
    EXPECT_EQ(changes, 4) << "an event that changes nothing is not news";
}

TEST_F(SimulatorSafariTest, RequestsGetTheirRepliesBySerial)
{
    FakeSimulator simulator(folder());
    // The outcome follows from the request: another extension gets code 2, a userInfo with refuse
    // set gets code 1, the rest succeed.
    simulator.answer = [](const json &request) -> std::optional<json> {
        json reply{{"serial", request["serial"]}};
        if (request.value("extension", "") != extensionID)
            reply["error"] = {{"domain", "SFErrorDomain"}, {"code", 2}};
        else if (request.value("userInfo", json::object()).value("refuse", false))
            reply["error"] = {{"domain", "SFErrorDomain"}, {"code", 1}};
        // An answer to a serial nobody waits for comes first and is ignored.
        return reply;
    };
    auto safari = port();
    ASSERT_TRUE(eventually([&] { return safari->connected(); }));

    struct Case
    {
        const char *name;
        std::function<void(SimulatorSafari &, std::function<void(std::optional<SafariError>)>)> call;
        std::optional<long> code;
        json request;
    };
    const json probe = {{"type", "probe"}, {"version", 2}};
    const Case cases[] = {
        {"dispatch",
         [&](auto &s, auto done) { s.dispatchMessage("quillmote", extensionID, probe, done); },
         std::nullopt,
         {{"request", "dispatch"}, {"name", "quillmote"}, {"extension", extensionID}, {"userInfo", probe}}},
        {"dispatch refused",
         [](auto &s, auto done) { s.dispatchMessage("quillmote", extensionID, {{"refuse", true}}, done); },
         1,
         {{"request", "dispatch"}, {"name", "quillmote"}, {"extension", extensionID}, {"userInfo", {{"refuse", true}}}}},
        {"dispatch to an unknown extension",
         [](auto &s, auto done) { s.dispatchMessage("quillmote", "com.example.other", json::object(), done); },
         2,
         {{"request", "dispatch"}, {"name", "quillmote"}, {"extension", "com.example.other"}, {"userInfo", json::object()}}},
        {"settings",
         [](auto &s, auto done) { s.showSettings(extensionID, done); },
         std::nullopt,
         {{"request", "showSettings"}, {"extension", extensionID}}},
        {"settings of an unknown extension",
         [](auto &s, auto done) { s.showSettings("com.example.other", done); },
         2,
         {{"request", "showSettings"}, {"extension", "com.example.other"}}},
    };
    std::set<std::int64_t> serials;
    for (const auto &c : cases) {
        Outcome outcome;
        const auto before = simulator.requests().size();
        c.call(*safari, outcome.completion());
        ASSERT_TRUE(eventually([&] { return outcome.count() > 0; })) << c.name;
        const auto error = outcome.only();
        EXPECT_EQ(error.has_value(), c.code.has_value()) << c.name;
        if (error && c.code) {
            EXPECT_EQ(error->domain, "SFErrorDomain") << c.name;
            EXPECT_EQ(error->code, *c.code) << c.name;
        }
        const auto requests = simulator.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        auto sent = requests.back();
        ASSERT_TRUE(sent["serial"].is_number_integer()) << c.name;
        EXPECT_TRUE(serials.insert(sent["serial"].get<std::int64_t>()).second) << c.name << ": serials are not reused";
        // The serial's value is the port's choice and cannot be foretold; it was checked for type
        // and uniqueness and is taken out so that the rest can be compared whole.
        sent.erase("serial");
        EXPECT_EQ(sent, c.request) << c.name;
    }
}

TEST_F(SimulatorSafariTest, ARequestNobodyAnswersFailsOnceAfterItsTime)
{
    FakeSimulator simulator(folder());
    // Two ways of going without an answer: no reply at all, and a reply to serial 1007 for a
    // request with serial 7.
    simulator.answer = [](const json &request) -> std::optional<json> {
        if (request.value("extension", "") == "silent")
            return std::nullopt;
        // A reply to another serial does not complete the waiting request.
        return json{{"serial", request["serial"].get<std::int64_t>() + 1000}};
    };
    auto safari = port(300ms);
    ASSERT_TRUE(eventually([&] { return safari->connected(); }));
    Outcome silent;
    Outcome misaddressed;
    safari->showSettings("silent", silent.completion());
    safari->showSettings(extensionID, misaddressed.completion());
    ASSERT_TRUE(eventually([&] { return silent.count() > 0 && misaddressed.count() > 0; }));
    // Longer than the 300 ms limit, so that a second completion would have come by now and only()
    // would count it.
    std::this_thread::sleep_for(400ms);
    for (auto *outcome : {&silent, &misaddressed}) {
        const auto error = outcome->only();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "Quillmote.Safari");
        EXPECT_EQ(error->code, long(PortError::timedOut));
    }
    EXPECT_TRUE(safari->connected()) << "a late reply does not end the connection";
}

TEST_F(SimulatorSafariTest, WithoutTheSocketThereIsNoSafariUntilASimulatorStarts)
{
    auto safari = port();
    std::atomic<int> changes = 0;
    const auto observation = safari->observeChanges([&] { ++changes; });
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(safari->installed());
    EXPECT_FALSE(safari->running());
    EXPECT_FALSE(safari->version());
    EXPECT_EQ(enabled(*safari, extensionID), std::nullopt) << "the enablement query fails";
    Outcome dispatched;
    Outcome settings;
    safari->dispatchMessage("quillmote", extensionID, json::object(), dispatched.completion());
    safari->showSettings(extensionID, settings.completion());
    for (auto *outcome : {&dispatched, &settings}) {
        const auto error = outcome->only(); // at once, on the calling thread
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, long(PortError::notInstalled));
    }

    FakeSimulator simulator(folder());
    ASSERT_TRUE(eventually([&] { return safari->installed(); })) << "a simulator started later is found";
    EXPECT_EQ(enabled(*safari, extensionID), true);
    EXPECT_GE(changes, 1);
}

TEST_F(SimulatorSafariTest, WhenTheSimulatorGoesWaitingRequestsFailOnceAndSafariIsGone)
{
    auto simulator = std::make_unique<FakeSimulator>(folder());
    // Without replies both requests are still waiting when the connection ends, and with the usual
    // limit of 5 s they fail for that reason, not for lack of time.
    simulator->answer = [](const json &) { return std::optional<json>(); };
    auto safari = port();
    std::atomic<int> changes = 0;
    const auto observation = safari->observeChanges([&] { ++changes; });
    ASSERT_TRUE(eventually([&] { return safari->installed(); }));
    Outcome first;
    Outcome second;
    safari->dispatchMessage("quillmote", extensionID, json::object(), first.completion());
    safari->showSettings(extensionID, second.completion());
    ASSERT_TRUE(eventually([&] { return simulator->requests().size() == 2; }));
    simulator->send(stateEvent(true, true, true));
    ASSERT_TRUE(eventually([&] { return safari->frontmost(); }));

    simulator->vanish();
    ASSERT_TRUE(eventually([&] { return first.count() > 0 && second.count() > 0; }));
    for (auto *outcome : {&first, &second}) {
        const auto error = outcome->only();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, long(PortError::disconnected));
    }
    EXPECT_FALSE(safari->installed());
    EXPECT_FALSE(safari->running());
    EXPECT_FALSE(safari->frontmost()) << "a browser that is gone is not in front";
    EXPECT_FALSE(safari->version());
    EXPECT_EQ(enabled(*safari, extensionID), std::nullopt);
    // One change for the greeting, one for coming to the front and one for the loss, although the
    // loss alters several values at once.
    EXPECT_TRUE(eventually([&] { return changes == 3; }));

    // The next simulator is found again.
    simulator = std::make_unique<FakeSimulator>(folder());
    ASSERT_TRUE(eventually([&] { return safari->installed(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 1u);
}

TEST_F(SimulatorSafariTest, AMalformedOrOversizedMessageEndsTheConnection)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    QByteArray oversized(4, '\0');
    // One more than allowed, and only the header is sent: the port has to refuse by the length,
    // without waiting for the text.
    const std::uint32_t size = SimulatorSafari::maximumMessage + 1;
    for (int i = 0; i < 4; ++i)
        oversized[i] = char((size >> (8 * i)) & 0xff);
    const Case cases[] = {
        {"invalid JSON", frameOf("{\"serial\":")},
        {"not an object", frameOf("[1,2]")},
        {"over the size limit", oversized},
    };
    for (const auto &c : cases) {
        FakeSimulator simulator(folder());
        simulator.answer = [](const json &) { return std::optional<json>(); };
        auto safari = port();
        ASSERT_TRUE(eventually([&] { return safari->installed(); })) << c.name;
        // The waiting request is the sign to look for: it fails as disconnected when the port
        // gives up the connection.
        Outcome waiting;
        safari->dispatchMessage("quillmote", extensionID, json::object(), waiting.completion());
        ASSERT_TRUE(eventually([&] { return simulator.requests().size() == 1; })) << c.name;
        simulator.send(c.bytes);
        ASSERT_TRUE(eventually([&] { return waiting.count() > 0; })) << c.name;
        const auto error = waiting.only();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code, long(PortError::disconnected)) << c.name;
    }
}

TEST_F(SimulatorSafariTest, TheSystemPortLooksInTheFolderItIsFirstTold)
{
    auto &system = platform::safari::SafariPort::system();
    // The system port is one object for the whole process, so this holds only as long as no other
    // test has told it a folder before.
    EXPECT_FALSE(system.installed()) << "no folder yet";
    platform::safari::SafariPort::useSystemFolder(folder());
    const QString other = m_root.path() + QStringLiteral("/other");
    platform::safari::SafariPort::useSystemFolder(other);
    // Both folders have a simulator, so a port that had switched to the second would find one
    // there and be noticed.
    FakeSimulator ignored(other);
    FakeSimulator simulator(folder());
    ASSERT_TRUE(eventually([&] { return system.installed(); }));
    EXPECT_EQ(simulator.connections(), 1);
    EXPECT_EQ(ignored.connections(), 0) << "the first folder stays";
    EXPECT_NE(platform::Workspace::frontmostApplication(), "com.apple.Safari");

    // The workspace's application in front is Safari while the system port says so.
    simulator.send(stateEvent(true, true, true));
    ASSERT_TRUE(eventually([&] { return system.frontmost(); }));
    EXPECT_EQ(platform::Workspace::frontmostApplication(), "com.apple.Safari");
    simulator.vanish();
    EXPECT_TRUE(eventually([&] { return !system.installed(); }));
    EXPECT_NE(platform::Workspace::frontmostApplication(), "com.apple.Safari");
}

// Safari coming to the front and leaving it are activations; the X server's
// own (none without one) is announced again when Safari leaves.
TEST_F(SimulatorSafariTest, WorkspaceEventsAnnounceSafariInFrontAndItsLeaving)
{
    // Without an X display no application is reported in front, which makes the expected
    // activation on leaving an empty string. The old value is put back at the end.
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    auto simulator = std::make_unique<FakeSimulator>(folder());
    auto safari = port();
    ASSERT_TRUE(eventually([&] { return safari->installed(); }));

    std::vector<QString> activations;
    {
        platform::WorkspaceEvents events(false);
        events.useSafariPort(*safari);
        QObject::connect(&events, &platform::WorkspaceEvents::applicationActivated,
                         [&](const QString &identifier) { activations.push_back(identifier); });
        events.start();
        // Waits until count activations are there, at most 5 s, while Qt events run, and returns
        // the complete list since the start. A shortfall shows in the comparison, as does a
        // surplus from the further rounds.
        const auto settle = [&](std::size_t count) {
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (activations.size() < count && std::chrono::steady_clock::now() < end)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Late extras would show here.
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return activations;
        };

        simulator->send(stateEvent(true, true, true));
        EXPECT_EQ(settle(1), std::vector<QString>{QStringLiteral("com.apple.Safari")});
        // Stays in front and only turns the extension off, so this adds no activation; the next
        // event adds the empty one.
        simulator->send(stateEvent(true, false, true));
        simulator->send(stateEvent(true, true, false));
        EXPECT_EQ(settle(2), (std::vector<QString>{QStringLiteral("com.apple.Safari"), QString()}))
            << "other changes are no activations; leaving announces what X shows";
        simulator->send(stateEvent(true, true, true));
        ASSERT_EQ(settle(3).size(), 3u);
        simulator->vanish();
        EXPECT_EQ(settle(4), (std::vector<QString>{QStringLiteral("com.apple.Safari"), QString(),
                                                   QStringLiteral("com.apple.Safari"), QString()}))
            << "a simulator that goes takes Safari out of the front";

        simulator = std::make_unique<FakeSimulator>(folder());
    }
    // The port's changes after the events object ended reach nobody.
    ASSERT_TRUE(eventually([&] { return safari->installed(); }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(activations.size(), 4u);
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
}

// The refusals log once, however often the port looks again.
std::atomic<int> simulatorRefusalLogs = 0;
// At file scope because a Qt message handler is a plain function and cannot capture anything.
QtMessageHandler simulatorPreviousHandler = nullptr;

// Counts the refusals and keeps them from the output; other messages go on to the handler that was
// installed before.
void simulatorCountRefusals(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.contains(QLatin1String("Safari simulator refused")))
        ++simulatorRefusalLogs;
    else if (simulatorPreviousHandler)
        simulatorPreviousHandler(type, context, text);
}

TEST_F(SimulatorSafariTest, AnUntrustedFolderOrSocketCountsAsNoSafari)
{
    struct Case
    {
        const char *name;
        std::function<bool(FakeSimulator &)> spoil; // false: cannot be arranged here
    };
    const std::string folderName = QFile::encodeName(folder()).toStdString();
    const Case cases[] = {
        {"folder mode 0750", [&](FakeSimulator &) { return ::chmod(folderName.c_str(), 0750) == 0; }},
        {"folder mode 0701", [&](FakeSimulator &) { return ::chmod(folderName.c_str(), 0701) == 0; }},
        {"socket replaced by a link to it",
         [&](FakeSimulator &simulator) {
             // The moved socket still listens and the link leads to it, so a connection would
             // succeed; the link itself is what must be refused.
             const std::string moved = folderName + "/real.sock";
             return ::rename(simulator.path().c_str(), moved.c_str()) == 0
                    && ::symlink(moved.c_str(), simulator.path().c_str()) == 0;
         }},
        {"folder of another user",
         [&](FakeSimulator &) { return ::getuid() == 0 && ::chown(folderName.c_str(), 65534, 65534) == 0; }},
        {"socket of another user",
         [&](FakeSimulator &simulator) {
             return ::getuid() == 0 && ::chown(simulator.path().c_str(), 65534, 65534) == 0;
         }},
    };
    simulatorPreviousHandler = qInstallMessageHandler(simulatorCountRefusals);
    for (const auto &c : cases) {
        // The case before may have left a changed mode or owner and a moved socket, and the
        // constructor does not mend an existing folder.
        QDir(folder()).removeRecursively();
        FakeSimulator simulator(folder());
        if (!c.spoil(simulator)) {
            std::cout << "[ SKIPPED  ] " << c.name << ": needs root to arrange\n";
            continue;
        }
        simulatorRefusalLogs = 0;
        auto safari = port();
        // About six looks at 50 ms each; the refusal is still to be logged once.
        std::this_thread::sleep_for(300ms); // several looks
        EXPECT_EQ(simulator.connections(), 0) << c.name;
        EXPECT_FALSE(safari->installed()) << c.name;
        Outcome outcome;
        safari->dispatchMessage("quillmote", extensionID, json::object(), outcome.completion());
        const auto error = outcome.only();
        EXPECT_TRUE(error && error->code == long(PortError::notInstalled)) << c.name;
        EXPECT_EQ(simulatorRefusalLogs, 1) << c.name;
    }
    qInstallMessageHandler(simulatorPreviousHandler);

    // The same folder put right is trusted.
    QDir(folder()).removeRecursively();
    FakeSimulator simulator(folder());
    auto safari = port();
    EXPECT_TRUE(eventually([&] { return safari->installed(); }));
}

} // namespace
