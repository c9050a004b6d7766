/*
 * Checks how a Qt platform is picked before any window opens, and the sentence given when none
 * works. The fixture clears the display variables and supplies a private runtime folder, and the
 * tests then set variables, arguments, plugin folders or fake Wayland sockets and look at the
 * answer. In a result either the platform or the problem is filled in, the other staying empty.
 * The environment belongs to the whole process, so the fixture puts the old values back after each
 * test.
 */
#include "app/shell/ui/DisplayAvailability.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstring>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Lets the case tables below hold plain literals while the calls get Qt strings.
QStringList strings(const std::vector<const char *> &texts)
{
    QStringList list;
    for (const char *text : texts)
        list.push_back(QString::fromUtf8(text));
    return list;
}

// Saved, cleared and restored around each test. A test that sets a variable missing from this list
// would leak it into the tests after it.
const char *const kVariables[] = {"DISPLAY",         "WAYLAND_DISPLAY",       "WAYLAND_SOCKET", "XDG_SESSION_TYPE",
                                  "QT_QPA_PLATFORM", "QT_QPA_PLATFORM_PLUGIN_PATH", "XDG_RUNTIME_DIR"};

// Each case starts from an environment without any display, and with a
// runtime folder of its own, where Wayland sockets are looked for.
class DisplayCheckTest : public ::testing::Test
{
protected:
    DisplayCheckTest()
    {
        for (const char *name : kVariables) {
            // Only variables that exist are remembered, so one set to an empty value is told apart
            // from one that was not set.
            if (qEnvironmentVariableIsSet(name))
                m_saved[name] = qgetenv(name);
            qunsetenv(name);
        }
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }
    ~DisplayCheckTest() override
    {
        for (const char *name : kVariables) {
            // Cleared first, so a variable that a test set but that was absent before ends up
            // absent again.
            qunsetenv(name);
            if (const auto saved = m_saved.find(name); saved != m_saved.end())
                qputenv(name, saved->second);
        }
    }

    static void set(const std::map<std::string, std::string> &variables)
    {
        // An empty value still sets the variable, which the "empty request" case relies on.
        for (const auto &[name, value] : variables)
            qputenv(name.c_str(), QByteArray::fromStdString(value));
    }

    // A listening socket in the runtime folder, named like a Wayland display.
    int listen(const QString &name)
    {
        // The caller owns the returned descriptor: it closes it, and removes the socket file
        // before the name is used again.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = runtime.filePath(name).toLocal8Bit();
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // The backlog lets a client connect although nobody calls accept, which the silent case
        // below depends on.
        EXPECT_EQ(::listen(fd, 4), 0);
        return fd;
    }

    // A member, so it exists before the constructor's body points XDG_RUNTIME_DIR at it and is
    // still there while the destructor's body runs.
    testsupport::TemporaryDirectory runtime;

private:
    std::map<std::string, QByteArray> m_saved;
};

// An explicit request replaces the guesses drawn from the session, and the command line beats the
// environment. A list is split at its semicolons with the options kept: "wayland-egl;xcb:nograb"
// gives "wayland-egl" and "xcb:nograb".
TEST_F(DisplayCheckTest, CandidatesFollowQtsOrder)
{
    const struct
    {
        const char *name;
        std::map<std::string, std::string> environment;
        std::vector<const char *> arguments;
        std::vector<const char *> candidates;
    } cases[] = {
        {"nothing set", {}, {}, {"xcb"}},
        {"X11 only", {{"DISPLAY", ":0"}}, {}, {"xcb"}},
        {"Wayland display", {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}, {}, {"wayland", "xcb"}},
        {"Wayland session", {{"XDG_SESSION_TYPE", "wayland"}}, {}, {"wayland", "xcb"}},
        {"asked for", {{"QT_QPA_PLATFORM", "offscreen"}, {"WAYLAND_DISPLAY", "w"}}, {}, {"offscreen"}},
        {"a list asked for", {{"QT_QPA_PLATFORM", "wayland-egl;xcb:nograb"}}, {}, {"wayland-egl", "xcb:nograb"}},
        {"empty request", {{"QT_QPA_PLATFORM", ""}}, {}, {"xcb"}},
        {"command line first", {{"QT_QPA_PLATFORM", "wayland"}}, {"Quillmote", "-platform", "vnc"}, {"vnc"}},
        {"double dash", {}, {"Quillmote", "--platform", "offscreen"}, {"offscreen"}},
    };
    for (const auto &c : cases) {
        // Clears what the previous row set, but keeps the fixture's runtime folder.
        for (const char *name : kVariables)
            if (qstrcmp(name, "XDG_RUNTIME_DIR") != 0)
                qunsetenv(name);
        set(c.environment);
        EXPECT_EQ(shell::platformCandidates(strings(c.arguments)), strings(c.candidates)) << c.name;
    }
}

TEST_F(DisplayCheckTest, EveryWayToFailIsOneSentence)
{
    // The rows below need an X display that does not exist, so the test stops if this machine
    // happens to have number 4711.
    ASSERT_FALSE(QFile::exists(QStringLiteral("/tmp/.X11-unix/X4711")));
    const QString plugins = QStringLiteral(QUILLMOTE_TEST_PLATFORM_PLUGINS);
    const QString empty = runtime.filePath(QStringLiteral("no-plugins"));
    // An existing folder without plugins, so the search runs and finds nothing.
    QDir().mkpath(empty);
    // The sentence column holds just the reason; the common opening and the full stop are added in
    // the comparison. When several platforms were tried, their reasons are joined: WAYLAND_DISPLAY
    // set to "nowhere" also tries X11 and names both, while an explicit request for "wayland"
    // names Wayland alone.
    const struct
    {
        const char *name;
        std::map<std::string, std::string> environment;
        std::vector<const char *> arguments;
        QStringList pluginDirectories;
        const char *sentence;
    } cases[] = {
        {"no display at all", {}, {}, {},
         "no graphical display is available (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {"an X display that cannot be opened", {{"DISPLAY", ":4711"}}, {}, {},
         "the X11 display \":4711\" cannot be opened"},
        {"an X display named on the command line", {}, {"Quillmote", "-display", ":4711"}, {},
         "the X11 display \":4711\" cannot be opened"},
        {"a Wayland socket name pointing nowhere", {{"WAYLAND_DISPLAY", "nowhere"}}, {}, {},
         "the Wayland display \"nowhere\" cannot be reached, and no X11 display is set (DISPLAY is not set)"},
        {"Wayland asked for without a compositor", {{"QT_QPA_PLATFORM", "wayland"}}, {}, {},
         "the Wayland display \"wayland-0\" cannot be reached"},
        {"both displays unreachable", {{"WAYLAND_DISPLAY", "nowhere"}, {"DISPLAY", ":4711"}}, {}, {},
         "the Wayland display \"nowhere\" cannot be reached, and the X11 display \":4711\" cannot be opened"},
        {"a Wayland socket without the plugin", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, {empty},
         "Qt's Wayland platform plugin is not installed (on Debian, the package qt6-wayland), and Qt's platform "
         "plugin \"xcb\" is not installed"},
        {"a plugin nobody has", {{"QT_QPA_PLATFORM", "quillmote-nosuch"}}, {}, {},
         "Qt's platform plugin \"quillmote-nosuch\" is not installed"},
    };
    for (const auto &c : cases) {
        for (const char *name : kVariables)
            if (qstrcmp(name, "XDG_RUNTIME_DIR") != 0)
                qunsetenv(name);
        set(c.environment);
        const auto choice = shell::chooseDisplay({strings(c.arguments), c.pluginDirectories, 5s});
        EXPECT_EQ(choice.platform, QString()) << c.name;
        EXPECT_EQ(choice.problem, QStringLiteral("Quillmote cannot open its window because ")
                                      + QString::fromUtf8(c.sentence) + QLatin1Char('.'))
            << c.name;
    }

    // The loader's own message sits inside the parentheses. Its wording is not fixed here, so the
    // start, the missing symbol's name and the end are checked separately.
    qputenv("QT_QPA_PLATFORM", "quillmote-broken");
    const auto broken = shell::chooseDisplay({{}, {plugins}, 5s});
    EXPECT_TRUE(broken.problem.startsWith(QStringLiteral(
        "Quillmote cannot open its window because Qt's platform plugin \"quillmote-broken\" cannot be loaded (")))
        << broken.problem.toStdString();
    EXPECT_TRUE(broken.problem.contains(QStringLiteral("quillmote_symbol_nobody_defines")))
        << broken.problem.toStdString();
    EXPECT_TRUE(broken.problem.endsWith(QStringLiteral(").")));
}

// A plugin file named the way Qt names its own is asked first, but its
// metadata decides: here the usual name of "quillmote-broken" holds the inert
// plugin, and the broken one under another name is still the one found.
TEST_F(DisplayCheckTest, APluginIsKnownByItsMetadataNotItsFileName)
{
    const QString plugins = QStringLiteral(QUILLMOTE_TEST_PLATFORM_PLUGINS);
    const QString folder = runtime.filePath(QStringLiteral("renamed-plugins"));
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::copy(plugins + QStringLiteral("/libquillmote_test_platform_Inert.so"),
                            folder + QStringLiteral("/libqquillmote-broken.so")));
    ASSERT_TRUE(QFile::copy(plugins + QStringLiteral("/libquillmote_test_platform_Broken.so"),
                            folder + QStringLiteral("/libzz.so")));
    qputenv("QT_QPA_PLATFORM", "quillmote-broken");
    const auto broken = shell::chooseDisplay({{}, {folder}, 5s});
    EXPECT_TRUE(broken.problem.contains(QStringLiteral("quillmote_symbol_nobody_defines"))) << broken.problem.toStdString();
    // The reverse check: this plugin's file carries the other plugin's name, and it is found all
    // the same.
    qputenv("QT_QPA_PLATFORM", "quillmote-inert");
    EXPECT_EQ(shell::chooseDisplay({{}, {folder}, 5s}).platform, QStringLiteral("quillmote-inert"));
}

// Three peers take turns behind the same socket name: one that stays silent, one that hangs up and
// one that answers. The file is removed between them because bind fails on a path that exists.
TEST_F(DisplayCheckTest, AWaylandSocketIsAskedForAnAnswer)
{
    qputenv("WAYLAND_DISPLAY", "fake-0");
    // Leaves Wayland as the sole candidate, so no fallback to X11 can change the sentence.
    qputenv("QT_QPA_PLATFORM", "wayland");
    const auto problem = [](std::chrono::milliseconds timeout) {
        return shell::chooseDisplay({{}, {}, timeout}).problem;
    };

    // Connected, but nobody reads: the round trip never ends.
    const int silent = listen(QStringLiteral("fake-0"));
    // The timeout is short because this case has to sit through all of it. The peers below get 30
    // seconds, so that a slow machine is not mistaken for a silent one.
    EXPECT_EQ(problem(200ms),
              QStringLiteral("Quillmote cannot open its window because the Wayland display \"fake-0\" does not answer."));
    ::close(silent);
    QFile::remove(runtime.filePath(QStringLiteral("fake-0")));

    // Not a compositor: it hangs up at once.
    const int rude = listen(QStringLiteral("fake-0"));
    // Runs on its own thread, since the check blocks this one while it waits for the peer.
    std::thread hangUp([rude] { ::close(::accept(rude, nullptr, nullptr)); });
    EXPECT_EQ(problem(30s),
              QStringLiteral("Quillmote cannot open its window because the Wayland display \"fake-0\" cannot be reached."));
    hangUp.join();
    ::close(rude);
    QFile::remove(runtime.filePath(QStringLiteral("fake-0")));

    // A compositor that answers the round trip: wl_display.sync (object 1,
    // opcode 0, new callback 2) is answered with wl_callback.done.
    const int answering = listen(QStringLiteral("fake-0"));
    std::thread answer([answering] {
        const int peer = ::accept(answering, nullptr, nullptr);
        std::uint32_t request[3] = {};
        // Waits for all twelve bytes of the request: the object, then the size in the upper half
        // of a word with the opcode in the lower, then the new callback's id.
        if (::recv(peer, request, sizeof request, MSG_WAITALL) == sizeof request && request[0] == 1
            && request[1] == ((12u << 16) | 0u)) {
            // Addressed to the id the client just chose, with the same size of 12 and opcode 0;
            // the last word is the callback's data.
            const std::uint32_t done[3] = {request[2], (12u << 16) | 0u, 1};
            [[maybe_unused]] const auto sent = ::send(peer, done, sizeof done, MSG_NOSIGNAL);
        }
        char rest;
        // Keeps the connection open, so the client never sees a hang-up in place of the answer.
        [[maybe_unused]] const auto read = ::recv(peer, &rest, 1, 0); // until the client hangs up
        ::close(peer);
    });
    const auto choice = shell::chooseDisplay({{}, {}, 30s});
    EXPECT_EQ(choice.platform, QStringLiteral("wayland"));
    EXPECT_EQ(choice.problem, QString());
    // Returns once the client has closed its end, so a connection left open by the check would
    // show up as a hang here.
    answer.join();
    ::close(answering);
}

TEST_F(DisplayCheckTest, TheFirstPlatformThatWorksIsChosen)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EXPECT_EQ(shell::chooseDisplay().platform, QStringLiteral("offscreen"));
    // The unknown plugin is passed over, and the next entry is returned together with its options.
    qputenv("QT_QPA_PLATFORM", "quillmote-nosuch;minimal:enable_fonts");
    EXPECT_EQ(shell::chooseDisplay().platform, QStringLiteral("minimal:enable_fonts"));
    // The variable still holds the list from above, so this also shows the command line winning
    // over it.
    EXPECT_EQ(shell::chooseDisplay({strings({"Quillmote", "-platform", "offscreen"}), {}, 5s}).platform,
              QStringLiteral("offscreen"));
}

} // namespace
