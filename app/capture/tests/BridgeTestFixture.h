/*
 * Runs a real ExtensionCaptureBridge inside the test process and plays the browser side over its
 * socket. BridgeFixture lays out the files and environment that the bridge starts from, and
 * startBridge() records the statuses it publishes. RoutingFixture builds on that with hand-driven
 * timers and a settable front application: greet() connects a Host, capture() starts a CaptureRun,
 * and the test answers through the Host until the run ends. Bridge state is read through
 * runAndWait(), while values recorded by callbacks sit behind a mutex in shared ownership, because
 * test and bridge may touch them from different threads.
 */
#pragma once

// A bridge under test: a test bundle whose native host is this very test
// program, a private runtime folder, and helpers to connect and greet.

#include "app/capture/BridgeTimers.h"
#include "app/capture/ExtensionCaptureBridge.h"
#include "bridge/CaptureError.h"

#include "bridge/BridgeConnection.h"
#include "bridge/BridgeWire.h"
#include "platform/Bundle.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace capturetest {

using namespace Qt::StringLiterals;
using bridge::BridgeConnection;
using bridge::BridgeMessage;
using capture::CaptureBridgeStatus;
using capture::ExtensionCaptureBridge;
using namespace std::chrono_literals;
using bridge::ChromeCaptureError;
using bridge::ChromeFrame;
using capture::CaptureFallbackLifecycle;
using capture::ManualBridgeTimers;

inline constexpr const char *profileA = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
inline constexpr const char *profileB = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";

// Polls a condition that other threads make true; the work behind it is bounded.
template<typename F>
inline bool eventually(F condition)
{
    // 2000 rounds of 5 ms give the condition at least 10 seconds, and a condition that is already
    // true returns without sleeping.
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, since the condition may have come true during the final sleep.
    return condition();
}

// A test bundle whose native host is this very test program (a hard link, so
// the peer check sees the same file), and a private runtime folder.
class BridgeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The bundle goes beside the executable because a hard link cannot cross file systems, and
        // /tmp may well be another one.
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        // mkdtemp() writes the chosen name over the six X characters, so the template has to be a
        // writable array.
        char bundleTemplate[4096];
        std::snprintf(bundleTemplate, sizeof bundleTemplate, "%s/bundle-XXXXXX", self.parent_path().c_str());
        ASSERT_NE(::mkdtemp(bundleTemplate), nullptr);
        m_bundleRoot = QString::fromLocal8Bit(bundleTemplate);
        const QString contents = m_bundleRoot + u"/Quillmote.app/Contents"_s;
        ASSERT_TRUE(QDir().mkpath(contents + u"/MacOS"_s));
        ASSERT_TRUE(QDir().mkpath(contents + u"/Resources"_s));
        writeFile(contents + u"/Info.json"_s,
                  R"({"CFBundleIdentifier": "com.quillmote.ui-preview", "CFBundleExecutable": "Quillmote"})");
        // appGroup is also the directory name that folder() expects under the runtime folder, so
        // the two strings have to change together.
        writeFile(contents + u"/Resources/BridgeConfiguration.json"_s,
                  R"({"hostName": "com.quillmote.capture.test", "extensionID": "abc", "appGroup": "QUILLTEST1.com.quillmote"})");
        ASSERT_EQ(::link(self.c_str(), QFile::encodeName(contents + u"/MacOS/QuillmoteNativeHost"_s).constData()), 0)
            << "the bundle must live on the test program's file system";

        // The path is kept short because Linux limits a Unix socket address to 108 bytes. With
        // this template socketPath() comes to 52 characters; a folder beside the test program
        // could be far longer.
        char runtimeTemplate[] = "/tmp/qcbXXXXXX";
        ASSERT_NE(::mkdtemp(runtimeTemplate), nullptr);
        m_runtime = QString::fromLocal8Bit(runtimeTemplate);
        // The variable is process-wide, so the old value is kept for TearDown(), and the new one
        // is in place before a test creates its bridge.
        m_previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.toLocal8Bit());
    }

    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", m_previousRuntime);
        QDir(m_bundleRoot).removeRecursively();
        QDir(m_runtime).removeRecursively();
    }

    // ASSERT_TRUE returns from the function it stands in, which therefore must return void. A
    // failure here is recorded but does not by itself end SetUp().
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // startBridge() reaches this through the virtual call, so a derived fixture can add options
    // without repeating the start sequence.
    virtual ExtensionCaptureBridge::Options options() const
    {
        return {.bundle = platform::Bundle::at(m_bundleRoot + u"/Quillmote.app"_s)};
    }

    QString contents() const { return m_bundleRoot + u"/Quillmote.app/Contents"_s; }
    QString folder() const { return m_runtime + u"/QUILLTEST1.com.quillmote"_s; }
    QString socketPath() const { return folder() + u"/capture.sock"_s; }

    // A bridge whose published statuses are recorded.
    struct Observed
    {
        std::unique_ptr<ExtensionCaptureBridge> bridge;
        // Shared with the callback that startBridge() installs, so the record stays valid when
        // Observed is moved and for as long as the bridge keeps that callback.
        std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
        std::shared_ptr<std::vector<CaptureBridgeStatus>> published = std::make_shared<std::vector<CaptureBridgeStatus>>();

        std::size_t count() const
        {
            std::lock_guard lock(*mutex);
            return published->size();
        }
        // The job may hold a raw pointer because runAndWait() does not return before the job has
        // run.
        CaptureBridgeStatus status() { return bridge->runAndWait([b = bridge.get()] { return b->statusNow(); }); }
        std::size_t peers() { return bridge->runAndWait([b = bridge.get()] { return b->peerIDsNow().size(); }); }
    };

    Observed startBridge()
    {
        Observed observed;
        observed.bridge = std::make_unique<ExtensionCaptureBridge>(options());
        observed.bridge->runAndWait([&, b = observed.bridge.get(), m = observed.mutex, p = observed.published] {
            // Installed before startNow(), so that statuses published while starting are recorded
            // too. It copies the shared pointers instead of referring to the local Observed, which
            // ends with this function.
            b->setOnChangeNow([m, p](const CaptureBridgeStatus &status) {
                std::lock_guard lock(*m);
                p->push_back(status);
            });
            b->startNow();
        });
        return observed;
    }

    // Connects from this process, which the bundle names as its native host.
    std::shared_ptr<BridgeConnection> connectHost()
    {
        // The predicate accepts whatever it is asked about, so this side never turns the bridge
        // away.
        return BridgeConnection::connect(socketPath(), [](int) { return true; });
    }

    // Whether the connection ends, after at most a few "status" messages.
    static bool endsAfterStatuses(BridgeConnection &connection)
    {
        // Two statuses followed by an empty receive() give true on the third round. A fourth
        // status, or a message of another type, gives false.
        for (int i = 0; i < 4; ++i) {
            const auto message = connection.receive();
            if (!message)
                return true;
            if (message->type != "status")
                return false;
        }
        return false;
    }

    static BridgeMessage hello(const char *profile, std::vector<std::string> capabilities = {"focus-v1"})
    {
        return BridgeMessage{.type = "hello", .profileID = profile, .profileName = "Work",
                             .capabilities = std::move(capabilities)};
    }

    QString m_bundleRoot;
    QString m_runtime;
    QByteArray m_previousRuntime;
};

inline constexpr const char *profileC = "A1B2C3D4-0000-4000-8000-000000000003";
inline constexpr const char *chromeApp = "com.google.Chrome";
inline constexpr const char *safariApp = "com.apple.Safari";
inline constexpr const char *otherApp = "org.example.Editor";

inline QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding is only recorded: ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

// One capture started on the bridge, and how it ended.
struct CaptureRun
{
    struct State
    {
        std::mutex mutex;
        // Empty until the bridge calls back, then either the frame or the exception that ended the
        // capture.
        std::optional<ExtensionCaptureBridge::CaptureOutcome> outcome;
    };
    // Shared with the completion callback from RoutingFixture::capture(), so a run can be returned
    // and copied while its capture is still going.
    std::shared_ptr<State> state = std::make_shared<State>();

    bool ended() const
    {
        std::lock_guard lock(state->mutex);
        return state->outcome.has_value();
    }
    // The frame, or nothing when it failed.
    std::optional<ChromeFrame> frame() const
    {
        // The wait has to come before the lock: ended() takes the same mutex, which is not
        // recursive.
        EXPECT_TRUE(eventually([&] { return ended(); }));
        std::lock_guard lock(state->mutex);
        if (auto *frame = std::get_if<ChromeFrame>(&*state->outcome))
            return *frame;
        return std::nullopt;
    }
    // The failure's case, looking through the transport wrapper.
    std::optional<ChromeCaptureError> error() const
    {
        EXPECT_TRUE(eventually([&] { return ended(); }));
        std::lock_guard lock(state->mutex);
        // Nothing is returned for a delivered frame, but also for an exception of neither type
        // below, so an empty result alone does not prove success.
        const auto *error = std::get_if<std::exception_ptr>(&*state->outcome);
        if (!error)
            return std::nullopt;
        try {
            // Rethrowing is the standard way to learn the type behind an exception_ptr.
            std::rethrow_exception(*error);
        } catch (const bridge::CaptureTransportFailure &failure) {
            return failure.underlyingCode();
        } catch (const bridge::RecoverableCaptureFailure &failure) {
            return failure.reason();
        } catch (...) {
        }
        return std::nullopt;
    }
    // What the failure says to the user.
    std::string description() const
    {
        EXPECT_TRUE(eventually([&] { return ended(); }));
        std::lock_guard lock(state->mutex);
        // A delivered frame gives an empty description.
        const auto *error = std::get_if<std::exception_ptr>(&*state->outcome);
        if (!error)
            return {};
        try {
            std::rethrow_exception(*error);
        } catch (const std::exception &failure) {
            return failure.what();
        }
    }
    // Decided by the exception's type alone; a delivered frame gives false.
    bool recoverable() const
    {
        EXPECT_TRUE(eventually([&] { return ended(); }));
        std::lock_guard lock(state->mutex);
        const auto *error = std::get_if<std::exception_ptr>(&*state->outcome);
        if (!error)
            return false;
        try {
            std::rethrow_exception(*error);
        } catch (const bridge::RecoverableCaptureFailure &) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

// A greeted native host as the test drives it.
struct Host
{
    std::shared_ptr<BridgeConnection> connection;
    std::string peerID;

    // The next message of the type, skipping statuses and other notices.
    BridgeMessage next(const std::string &type)
    {
        // Messages of other types are dropped for good, so wait for messages in the order they
        // arrive. If a "status" comes before a "focusQuery", asking for the query first loses the
        // status.
        for (;;) {
            auto message = connection->receive();
            if (!message)
                ADD_FAILURE() << "the bridge closed the connection while " << type << " was awaited";
            // A closed connection yields a message of type "closed" after the failure is recorded,
            // so a caller that loops over next() must stop on that type, as answerProbe() does.
            if (!message || message->type == type)
                return message.value_or(BridgeMessage{.type = "closed"});
        }
    }
    void send(const BridgeMessage &message) { connection->send(message); }
};

// Starts one bridge for each test in SetUp(), where BridgeFixture leaves the start to the test.
class RoutingFixture : public BridgeFixture
{
protected:
    ExtensionCaptureBridge::Options options() const override
    {
        auto options = BridgeFixture::options();
        // options() is const but the bridge has to change the timers. The cast is valid because
        // m_timers itself is not a const object.
        options.timers = const_cast<ManualBridgeTimers *>(&m_timers);
        // Holds its own share of the state, so the callback does not depend on the fixture's
        // address.
        options.frontmostApplication = [front = m_front] {
            std::lock_guard lock(front->mutex);
            return front->bundleIdentifier;
        };
        return options;
    }

    void SetUp() override
    {
        BridgeFixture::SetUp();
        startAfterSetUp();
    }

    void startAfterSetUp()
    {
        m_observed = startBridge();
        // Both callbacks are installed in one job, before the test has connected a host that could
        // cause a trigger.
        bridge().runAndWait([&] {
            bridge().setOnTriggerNow([triggers = m_triggers](const std::string &id) {
                std::lock_guard lock(triggers->mutex);
                triggers->ids.push_back(id);
            });
            bridge().setFallbackLifecycleNow([events = m_lifecycle](const CaptureFallbackLifecycle &event) {
                std::lock_guard lock(events->mutex);
                events->events.push_back(event);
            });
        });
    }

    void TearDown() override
    {
        // The bridge goes first, while its runtime folder, bundle and environment variable still
        // exist.
        m_observed.bridge.reset();
        BridgeFixture::TearDown();
    }

    ExtensionCaptureBridge &bridge() { return *m_observed.bridge; }
    // An empty job that is waited for: with jobs run in order, those queued earlier are done when
    // it returns.
    void flush() { bridge().runAndWait([] {}); }
    void advance(std::chrono::milliseconds duration)
    {
        // Lets pending work arm its timers before time moves; the second flush lets work queued by
        // fired timers finish before the test looks.
        flush();
        m_timers.advance(duration);
        flush();
    }

    void setFront(std::optional<std::string> bundleIdentifier)
    {
        // Only changes what the next question about the front application returns; nothing is sent
        // to the bridge.
        std::lock_guard lock(m_front->mutex);
        m_front->bundleIdentifier = std::move(bundleIdentifier);
    }

    Host greet(const char *profile, std::vector<std::string> capabilities = {"focus-v1"})
    {
        Host host{connectHost(), {}};
        host.connection->setReceiveTimeout(30s);
        host.send(BridgeMessage{.type = "hello", .profileID = profile, .profileName = "Work",
                                .capabilities = std::move(capabilities)});
        // The "status" answer shows that the bridge has handled the hello, so the peer can be
        // looked up now.
        host.next("status");
        host.peerID = bridge().runAndWait([&] {
            // The first peer with this profile wins. An empty string means none was found and
            // fails the expectation below.
            for (const auto &id : bridge().peerIDsNow())
                if (bridge().peerNow(id)->profileID == profile)
                    return id;
            return std::string();
        });
        EXPECT_FALSE(host.peerID.empty());
        return host;
    }

    CaptureRun capture(std::optional<std::string> requestID = std::nullopt,
                       std::optional<std::string> fallbackHandle = std::nullopt)
    {
        CaptureRun run;
        // Returns once the capture has been started, not when it ends; the callback fills the
        // shared state that CaptureRun waits on.
        bridge().runAndWait([&, state = run.state] {
            bridge().captureReportedNow(requestID, fallbackHandle, [state](ExtensionCaptureBridge::CaptureOutcome outcome) {
                std::lock_guard lock(state->mutex);
                state->outcome = std::move(outcome);
            });
        });
        return run;
    }

    // Answers the host's next focus probe.
    static void answerProbe(Host &host, bool focused, std::optional<std::int64_t> window, std::optional<std::int64_t> tab,
                            std::int64_t revision = 1)
    {
        BridgeMessage query;
        do
            query = host.next("focusQuery"); // skips the queries of a browser coming to the front
        while (!query.id && query.type != "closed");
        // Repeats the query's id, which ties the answer to that one probe.
        host.send(BridgeMessage{.type = "focus", .id = query.id, .windowID = window, .tabID = tab, .focused = focused,
                                .focusRevision = revision});
    }

    std::vector<CaptureFallbackLifecycle> lifecycle()
    {
        // Flushed before the lock is taken, since a callback still running on the bridge needs the
        // same mutex.
        flush();
        std::lock_guard lock(m_lifecycle->mutex);
        return m_lifecycle->events;
    }
    std::vector<std::string> triggers()
    {
        flush();
        std::lock_guard lock(m_triggers->mutex);
        return m_triggers->ids;
    }

    // Sends a PNG whole behind one "frame", then "end".
    static void deliverWhole(Host &host, const std::string &id, int width = 64, int height = 36)
    {
        // The announced size and the PNG's real size come from the same arguments, so they agree.
        host.send(BridgeMessage{.type = "frame", .id = id,
                                .frame = ChromeFrame{.width = width, .height = height, .title = "Clip"},
                                .payload = png(width, height)});
        host.send(BridgeMessage{.type = "end", .id = id});
    }

    ManualBridgeTimers m_timers;
    struct Front
    {
        std::mutex mutex;
        std::optional<std::string> bundleIdentifier;
    };
    std::shared_ptr<Front> m_front = std::make_shared<Front>();
    struct Triggers
    {
        std::mutex mutex;
        std::vector<std::string> ids;
    };
    std::shared_ptr<Triggers> m_triggers = std::make_shared<Triggers>();
    struct Lifecycle
    {
        std::mutex mutex;
        std::vector<CaptureFallbackLifecycle> events;
    };
    std::shared_ptr<Lifecycle> m_lifecycle = std::make_shared<Lifecycle>();
    // Declared after m_timers, to which the bridge keeps a raw pointer: members are destroyed in
    // reverse order, so the bridge would still go first.
    Observed m_observed;
};

} // namespace capturetest
