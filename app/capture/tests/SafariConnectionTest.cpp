/*
 * Checks how SafariConnection turns what a Safari port reports into its enablement, error and
 * checking state, with a fake port whose answers are plain fields. The refresh tests set those
 * fields, run refresh() to its end with waitFor and then read the connection. The bridge sends
 * through the same fake port, so a probe it makes shows up in the recorded messages. A hook inside
 * the fake query lets a test change the connection while refresh() is still waiting for its
 * answer.
 */
#include "app/capture/SafariConnection.h"

#include "app/capture/ExtensionCaptureBridge.h"
#include "app/capture/SafariPortWatch.h"
#include "bridge/BridgeConfiguration.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using capture::ExtensionCaptureBridge;
using capture::SafariConnection;
using platform::safari::SafariError;

// Safari as a test wants it; records what it was asked.
class FakeSafari final : public platform::safari::SafariPort
{
public:
    // The defaults describe a Safari that can be used: installed, at 18.4, running and with the
    // extension on. A test then changes just the fields it is about.
    bool isInstalled = true;
    std::optional<QString> shortVersion = u"18.4"_s;
    bool isRunning = true;
    std::optional<bool> enabled = true; // nothing: the query fails
    // Runs inside extensionEnabled(), before the answer is given, so a test can note that the
    // query was made or act on the connection in the middle of it.
    std::function<void()> duringQuery;
    std::vector<nlohmann::json> dispatched;
    bool settingsFail = false;

    bool installed() const override { return isInstalled; }
    std::optional<QString> version() const override { return shortVersion; }
    bool running() const override { return isRunning; }
    QCoro::Task<bool> extensionEnabled(const std::string &) override
    {
        // The hook comes before `enabled` is read, so whatever it does happens before the query
        // has a result.
        if (duringQuery)
            duringQuery();
        // An exception thrown in the coroutine is kept in the task and rethrown where the task is
        // awaited, so the caller meets it as a failed query.
        if (!enabled)
            throw SafariError{"SFErrorDomain", 1};
        co_return *enabled;
    }
    void showSettings(const std::string &, std::function<void(std::optional<SafariError>)> completion) override
    {
        // The completion is called before showSettings() returns, not later from an event loop.
        completion(settingsFail ? std::optional(SafariError{"SFErrorDomain", 2}) : std::nullopt);
    }
    void dispatchMessage(const std::string &name, const std::string &, const nlohmann::json &userInfo,
                         std::function<void(std::optional<SafariError>)>) override
    {
        // The completion is dropped, so in these tests the bridge never hears whether a delivery
        // worked. Only the name and the user info are kept to compare.
        dispatched.push_back({{"name", name}, {"userInfo", userInfo}});
    }
};

bridge::BridgeConfiguration configuration()
{
    return bridge::BridgeConfiguration{.hostName = "com.quillmote.capture", .extensionID = "abc",
                                       .appGroup = "QUILLTEST1.com.quillmote"};
}

// The port comes first because the bridge and the connection keep its address: members are built
// in this order and destroyed in reverse. Since they point at each other, a SafariWorld must stay
// where it was built.
struct SafariWorld
{
    FakeSafari safari;
    ExtensionCaptureBridge bridge{ExtensionCaptureBridge::Options{.configuration = configuration(), .safari = &safari}};
    SafariConnection connection{SafariConnection::Dependencies{.port = &safari, .bridge = &bridge,
                                                               .configured = [] { return true; }}};
};

TEST(SafariConnection, VersionsCompareAsNumbers)
{
    struct Case
    {
        const char *version;
        bool supported;
    };
    // "18.10" passes because 10 is more than 4; compared as text it would come before "18.4". "19"
    // is decided by its first number, the extra part of "18.4.1" does no harm, and an empty
    // version counts as too old.
    for (const Case c : {Case{"18.4", true}, Case{"18.10", true}, Case{"18.3", false}, Case{"19", true},
                         Case{"18.4.1", true}, Case{"17.9.9", false}, Case{"", false}})
        EXPECT_EQ(SafariConnection::versionAtLeast(QString::fromLatin1(c.version), u"18.4"_s), c.supported) << c.version;
}

// Each case runs twice, once with the connection of SafariWorld and once with one whose
// availability comes from safariPortAvailability(). Both must give the same answers.
TEST(SafariConnection, RefreshAnswersTellTheBridge)
{
    struct Case
    {
        const char *name;
        std::optional<bool> enabled;
        bool running;
        SafariConnection::Enablement enablement;
        bool error;
        // How many messages the bridge must have sent: one if the extension is on and Safari runs,
        // otherwise none.
        std::size_t probes;
    };
    for (const Case c : {
             Case{"on and running: probe", true, true, SafariConnection::Enablement::enabled, false, 1},
             Case{"on, Safari closed: nothing", true, false, SafariConnection::Enablement::enabled, false, 0},
             Case{"off: Safari peers dropped", false, true, SafariConnection::Enablement::disabled, false, 0},
             Case{"query fails", std::nullopt, true, SafariConnection::Enablement::unknown, true, 0},
         }) {
        // The same answers when the availability is read from the port itself.
        for (const bool fromPort : {false, true}) {
            // A new world for each run keeps the recorded messages and the enablement of one case
            // out of the next.
            SafariWorld setup;
            setup.safari.enabled = c.enabled;
            setup.safari.isRunning = c.running;
            // Declared after the world it points into, so it is destroyed first. It stays empty in
            // the run that uses the connection of SafariWorld.
            std::optional<SafariConnection> portBacked;
            if (fromPort)
                portBacked.emplace(SafariConnection::Dependencies{
                    .port = &setup.safari, .bridge = &setup.bridge,
                    .availability = capture::safariPortAvailability(setup.safari, [] { return true; }),
                    .availabilityFromSystem = true});
            SafariConnection &connection = fromPort ? *portBacked : setup.connection;
            const std::string name = std::string(c.name) + (fromPort ? " (port availability)" : "");
            testsupport::waitFor(connection.refresh());
            EXPECT_EQ(connection.enablement(), c.enablement) << name;
            EXPECT_EQ(connection.error().has_value(), c.error) << name;
            // Checking must be over after a failed query too, not just after an answer.
            EXPECT_FALSE(connection.checking()) << name;
            // This has to be an ASSERT, because the next check reads the first message and there
            // must be one.
            ASSERT_EQ(setup.safari.dispatched.size(), c.probes) << name;
            if (c.probes) {
                EXPECT_EQ(setup.safari.dispatched[0],
                          (nlohmann::json{{"name", "quillmote"}, {"userInfo", {{"version", 2}, {"type", "probe"}}}}));
            }
            if (c.error) {
                EXPECT_EQ(*connection.error(), u"Could not check Safari. Open its Extensions settings."_s);
            }
        }
    }
}

TEST(SafariConnection, NoQueryWithoutAUsableSafari)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeSafari &)> change;
    };
    // Three ways for Safari to be unusable: absent, just below the 18.4 minimum, or without a
    // version to compare.
    for (const Case &c : std::vector<Case>{{"not installed", [](FakeSafari &s) { s.isInstalled = false; }},
                                           {"18.3", [](FakeSafari &s) { s.shortVersion = u"18.3"_s; }},
                                           {"no version", [](FakeSafari &s) { s.shortVersion.reset(); }}}) {
        SafariWorld setup;
        c.change(setup.safari);
        bool asked = false;
        // The flag is needed because an enablement of unknown does not prove that no query was
        // made; a failed query ends there as well.
        setup.safari.duringQuery = [&] { asked = true; };
        testsupport::waitFor(setup.connection.refresh());
        EXPECT_FALSE(asked) << c.name;
        EXPECT_EQ(setup.connection.enablement(), SafariConnection::Enablement::unknown) << c.name;
    }
}

TEST(SafariConnection, AVerifiedSessionDuringTheQueryWins)
{
    SafariWorld setup;
    setup.safari.enabled = false;
    // The query is going to answer "off", but a session is observed before it does. The
    // observation is newer than the question, so the answer must not overwrite it.
    setup.safari.duringQuery = [&] { setup.connection.authenticatedConnectionObserved(); };
    testsupport::waitFor(setup.connection.refresh());
    EXPECT_EQ(setup.connection.enablement(), SafariConnection::Enablement::enabled);
    EXPECT_FALSE(setup.connection.checking());

    // A failure straddled by Safari quitting is dropped as well.
    setup.safari.enabled.reset();
    // Here the query throws after the revision has moved on. The enabled state left by the first
    // half must stay, and no error may appear for an outdated question.
    setup.safari.duringQuery = [&] { setup.connection.advanceRevision(); };
    testsupport::waitFor(setup.connection.refresh());
    EXPECT_EQ(setup.connection.enablement(), SafariConnection::Enablement::enabled);
    EXPECT_FALSE(setup.connection.error());
}

TEST(SafariConnection, AvailabilityReplacementNeverCallsTheBridge)
{
    FakeSafari safari;
    ExtensionCaptureBridge bridge{ExtensionCaptureBridge::Options{.configuration = configuration(), .safari = &safari}};
    // The version only labels a failure. What differs between the runs is the flag handed to the
    // availability callback, while the fake port stays at 18.4 in both.
    for (const auto &[version, supported] : {std::pair{"18.10", true}, std::pair{"18.3", false}}) {
        SafariConnection connection{SafariConnection::Dependencies{
            .port = &safari, .bridge = &bridge, .availability = [supported] {
                return std::optional(SafariConnection::Availability{true, supported, true, true});
            }}};
        testsupport::waitFor(connection.refresh());
        EXPECT_EQ(connection.enablement(),
                  supported ? SafariConnection::Enablement::enabled : SafariConnection::Enablement::unknown) << version;
    }
    // Checked after both runs, as they share one port. Even the run that ends enabled with Safari
    // running sends no probe when a callback supplies the availability.
    EXPECT_TRUE(safari.dispatched.empty());
}

TEST(SafariConnection, TheSystemPortHasNoSafari)
{
    auto &system = platform::safari::SafariPort::system();
    EXPECT_FALSE(system.installed());
    EXPECT_FALSE(system.running());
    std::optional<SafariError> failure;
    // The lambda writes to a local variable that is checked on the next line, so the system port
    // has to report its failure before the call returns.
    system.dispatchMessage("quillmote", "x", nlohmann::json::object(), [&](auto error) { failure = error; });
    EXPECT_TRUE(failure.has_value());
    // Neither a port nor a bridge is given, so refresh() must cope without both. Having no Safari
    // leaves the enablement unknown and is not an error.
    SafariConnection connection{SafariConnection::Dependencies{.configured = [] { return true; }}};
    EXPECT_FALSE(connection.installed());
    testsupport::waitFor(connection.refresh());
    EXPECT_EQ(connection.enablement(), SafariConnection::Enablement::unknown);
    EXPECT_FALSE(connection.error());
}

} // namespace
