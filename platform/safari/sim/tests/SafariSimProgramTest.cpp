// quillmote-safari-sim as a program: its help, its commands and events on
// standard input and output, and the application's socket, with headless
// Chromium, the extension's process and a probe plug-in in a bundle assembled
// under the build folder.

#include "platform/LittleEndian.h"
#include "platform/safari/sim/LocalSite.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using nlohmann::json;

// Sixty seconds for each single wait, not for a whole test; awaitLine and the poll of the probe's
// log use it.
constexpr int simPatienceMs = 60000;
// Names the folder below XDG_RUNTIME_DIR that holds the socket. SetUp writes it into the bridge
// configuration and clears that folder, and the socket test expects to find the socket there.
constexpr const char *simAppGroup = "QUILLTEST1.com.quillmote";

// Runs a nested event loop, so Qt objects of the test process go on receiving events while a test
// waits. The site that serves the page lives in this process too.
void simProgramSpin(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// QFile::copy refuses to overwrite, so an existing target goes first; the result of that removal
// is ignored because the target is usually absent. The permissions are set explicitly so that a
// copied executable can still be run.
bool simProgramCopy(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QDir().mkpath(QFileInfo(to).absolutePath()) && QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::permissions(from));
}

// Reads the whole log afresh, so entries seen by an earlier call come back again. A file that
// cannot be opened gives an empty list, which lets callers poll before the probe has written
// anything.
std::vector<json> simProbeLog(const QString &path)
{
    std::vector<json> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // A log that ends in a newline splits into one empty last piece, as "a\n" gives "a" and "";
    // that piece is not an entry.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.push_back(json::parse(line.toStdString(), nullptr, false));
    return lines;
}

// One connection to the simulator's socket, as the application makes it.
class SimAppClient
{
public:
    explicit SimAppClient(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
        // A simulator that stays silent for 30 seconds makes recv fail instead of hanging the
        // test. To callers of receive, such a timeout before a header looks the same as a closed
        // connection.
        timeval timeout{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~SimAppClient() { ::close(m_fd); }

    bool connected() const { return m_connected; }
    // MSG_NOSIGNAL turns a write to a closed connection into a plain failure; otherwise SIGPIPE
    // would end the test program. A partial send counts as failure too.
    bool sendRaw(const QByteArray &bytes)
    {
        return ::send(m_fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // A frame is the byte length of the JSON text as four little-endian bytes, then the text
    // without a terminator: {} travels as 02 00 00 00 7b 7d.
    bool send(const json &message)
    {
        const std::string text = message.dump();
        QByteArray bytes;
        platform::appendLittleEndian(bytes, text.size(), 4);
        return sendRaw(bytes + QByteArray::fromStdString(text));
    }
    // The next message; absent when the simulator closed the connection.
    std::optional<json> receive()
    {
        QByteArray header = readExactly(4);
        if (header.size() < 4)
            return std::nullopt;
        const QByteArray body = readExactly(qsizetype(platform::readLittleEndian(header, 0, 4)));
        // With exceptions off, a malformed or shortened body gives a present optional that holds a
        // discarded value, not an absent one. It equals no expected reply, so comparisons fail on
        // it.
        return json::parse(body.toStdString(), nullptr, false);
    }
    // Takes whatever message comes next as the reply, without matching serials. Pending state
    // events must therefore be received first, or one of them is mistaken for the answer.
    std::optional<json> request(const json &message)
    {
        if (!send(message))
            return std::nullopt;
        return receive();
    }

private:
    // A stream socket may deliver a message in pieces, so this loops until count bytes are there.
    // A count of 5000 asks for at most 4096, then for no more than what is left, and so never
    // reads into the next message. A shorter result means end of stream, an error or the timeout.
    QByteArray readExactly(qsizetype count)
    {
        QByteArray bytes;
        while (bytes.size() < count) {
            char chunk[4096];
            const ssize_t got = ::recv(m_fd, chunk, std::size_t(std::min<qsizetype>(count - bytes.size(), 4096)), 0);
            if (got <= 0)
                break;
            bytes.append(chunk, got);
        }
        return bytes;
    }

    int m_fd = -1;
    bool m_connected = false;
};

// Gives each test its own bundle, local site and simulator process, and leaves the socket path in
// m_socket. The runtime folder comes from the environment instead, so tests that share one must
// not run at the same time: SetUp deletes the application group's folder there.
class SafariSimProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The bundle: the build's extension bundle with the probe for its plug-in.
        const QString appex =
            m_folder.path() + QStringLiteral("/Quillmote.app/Contents/PlugIns/QuillmoteSafariExtension.appex");
        const QString built = QStringLiteral(QUILLMOTE_TEST_SAFARI_EXTENSION);
        ASSERT_TRUE(QDir().mkpath(m_folder.path() + QStringLiteral("/Quillmote.app/Contents/MacOS")));
        // Only the files named here reach the assembled bundle; another file that the extension
        // comes to need at run time has to be added to this list.
        for (const QString &file : {QStringLiteral("Info.json"), QStringLiteral("MacOS/QuillmoteSafariExtension"),
                                    QStringLiteral("Resources/quillmote-video.js"),
                                    QStringLiteral("Resources/quillmote-page.js")})
            ASSERT_TRUE(simProgramCopy(built + QStringLiteral("/Contents/") + file,
                                       appex + QStringLiteral("/Contents/") + file))
                << file.toStdString();
        // The probe takes the plug-in's file name, so it is loaded in place of the real one, which
        // is not copied.
        ASSERT_TRUE(simProgramCopy(QStringLiteral(QUILLMOTE_TEST_PROBE_PLUGIN),
                                   appex + QStringLiteral("/Contents/Frameworks/QuillmoteSafariExtension.so")));
        QFile configuration(appex + QStringLiteral("/Contents/Resources/BridgeConfiguration.json"));
        ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
        const json values = {
            {"hostName", "com.quillmote.capture.test"}, {"extensionID", "abc"}, {"appGroup", simAppGroup}};
        configuration.write(values.dump().c_str());
        configuration.close();
        // An unset variable gives an empty path, for which mkpath fails, so the assertion stops
        // SetUp before the removal below can act on a wrong folder.
        m_runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        ASSERT_TRUE(QDir().mkpath(m_runtime));
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Removes what an earlier run may have left, so the socket and the folder modes that the
        // test checks come from this simulator.
        QDir(m_runtime + QLatin1Char('/') + QLatin1String(simAppGroup)).removeRecursively();

        QFile page(m_folder.path() + QStringLiteral("/page.html"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<!doctype html><title>Page</title><p>page");
        page.close();
        m_site = std::make_unique<platform::safari::sim::LocalSite>(m_folder.path());
        ASSERT_TRUE(m_site->listen({QHostAddress(QStringLiteral("127.0.0.1"))}));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The probe runs in the extension's process and not in this one, so the log path travels
        // through the simulator's environment.
        environment.insert(QStringLiteral("QUILLMOTE_PROBE_LOG"), probeLog());
        m_sim.setProcessEnvironment(environment);
        m_sim.setProcessChannelMode(QProcess::SeparateChannels);
        // Standard error goes to a file, which keeps diagnostics out of the lines that awaitLine
        // matches.
        m_sim.setStandardErrorFile(m_folder.path() + QStringLiteral("/sim-stderr.log"));
        m_sim.start(QStringLiteral(QUILLMOTE_TEST_SAFARI_SIM),
                    {QStringLiteral("--bundle"), m_folder.path() + QStringLiteral("/Quillmote.app"),
                     QStringLiteral("--allowed-domains"), QStringLiteral("127.0.0.1")});
        ASSERT_TRUE(m_sim.waitForStarted());
        const QString ready = awaitLine(QStringLiteral("ready "));
        ASSERT_FALSE(ready.isEmpty()) << "the simulator did not start (is chromium installed?): "
                                      << m_lines.join(QLatin1Char('|')).toStdString();
        // The line is "ready " followed by the socket's path; the prefix is six characters long.
        m_socket = ready.mid(6);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even after a failed assertion in SetUp, so the simulator may
        // never have started; a test may also have ended it already.
        if (m_sim.state() != QProcess::NotRunning) {
            m_sim.write("quit\n");
            if (!m_sim.waitForFinished(30000))
                m_sim.kill();
            // After a kill this collects the process, so that m_sim is not destroyed while it
            // still runs.
            m_sim.waitForFinished();
        }
    }

    QString probeLog() const { return m_folder.path() + QStringLiteral("/probe.log"); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_site->port()).arg(path);
    }
    // The identifier that the simulator reports in its state event and accepts in requests. It is
    // not the "abc" that SetUp writes into the bridge configuration.
    std::string extensionID() const { return "com.quillmote.ui-preview.SafariExtension"; }

    // Waits for the next output line that starts with the prefix (lines
    // before it are kept in m_lines); empty when none came.
    QString awaitLine(const QString &prefix, int milliseconds = simPatienceMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Lines are consumed as they are read, and a skipped line is not matched again by a
            // later call. Tests must therefore await lines in the order in which the simulator
            // prints them.
            while (m_sim.canReadLine()) {
                const QString line = QString::fromUtf8(m_sim.readLine()).trimmed();
                m_lines << line;
                if (line.startsWith(prefix))
                    return line;
            }
            // Checked only after the buffered lines have been read, so a last line printed just
            // before the exit is still found.
            if (timer.elapsed() > milliseconds || m_sim.state() == QProcess::NotRunning)
                return {};
            // Waiting on the process alone would not run the event loop, so each round also spins
            // it briefly.
            m_sim.waitForReadyRead(5);
            simProgramSpin(5);
        }
    }
    void command(const QString &line)
    {
        m_sim.write(line.toUtf8() + '\n');
        m_sim.waitForBytesWritten(5000);
    }

    // Declared first and so destroyed last, after the simulator and the site that use the folder.
    // QTemporaryDir does not create missing parents, so the work folder must exist already.
    QTemporaryDir m_folder{QStringLiteral(QUILLMOTE_TEST_WORK_DIR) + QStringLiteral("/sim-XXXXXX")};
    QString m_runtime;
    std::unique_ptr<platform::safari::sim::LocalSite> m_site;
    QProcess m_sim;
    QStringList m_lines;
    QString m_socket;
};

// Needs no bundle or browser, hence no fixture. It has a suite name of its own because GoogleTest
// does not allow TEST and TEST_F in one suite.
TEST(SafariSimProgramHelpTest, HelpListsEveryCommand)
{
    QProcess sim;
    sim.start(QStringLiteral(QUILLMOTE_TEST_SAFARI_SIM), {QStringLiteral("--help")});
    ASSERT_TRUE(sim.waitForFinished(30000));
    EXPECT_EQ(sim.exitCode(), 0);
    const QString help = QString::fromUtf8(sim.readAllStandardOutput());
    for (const char *command : {"open <url>", "private <url>", "activate <window index>", "navigate <url>",
                                "resize <w>x<h>", "scale <factor>", "toolbar-click", "background", "quit", "--bundle <path>",
                                "--chromium <path>", "--allowed-domains a,b"})
        EXPECT_TRUE(help.contains(QLatin1String(command))) << command;
}

TEST_F(SafariSimProgramTest, TheAppSocketAnswersAsTheContractSays)
{
    // lstat does not follow links, so a symbolic link in the socket's place would fail the check.
    struct stat info{};
    ASSERT_EQ(::lstat(QFile::encodeName(m_socket).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(m_socket).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(QFileInfo(m_socket).absolutePath(), m_runtime + QLatin1Char('/') + QLatin1String(simAppGroup));

    SimAppClient app(m_socket);
    ASSERT_TRUE(app.connected());
    // Compared as a whole, so an additional field fails the test as well. No window has been
    // opened yet, hence frontmost is false.
    const json state = {{"event", "state"}, {"installed", true}, {"running", true}, {"version", "26.1"},
                        {"extensions", {{extensionID(), {{"enabled", true}}}}}, {"frontmost", false}};
    EXPECT_EQ(app.receive(), state);

    // A dispatch reaches the plug-in's messageReceivedFromContainingApp.
    EXPECT_EQ(app.request({{"request", "dispatch"}, {"serial", 1}, {"name", "quillmote"}, {"extension", extensionID()},
                           {"userInfo", {{"version", 2}, {"type", "probe"}}}}),
              json({{"serial", 1}}));
    EXPECT_FALSE(awaitLine(QStringLiteral("dispatch quillmote probe")).isEmpty());
    // Another process writes the log, so the entry may appear some time after the reply to the
    // dispatch.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const json &line : simProbeLog(probeLog()))
                if (line.value("entry", "") == "messageReceivedFromContainingApp")
                    return true;
            return false;
        },
        simPatienceMs));
    for (const json &line : simProbeLog(probeLog()))
        if (line.value("entry", "") == "messageReceivedFromContainingApp") {
            EXPECT_EQ(line.value("name", ""), "quillmote");
            EXPECT_EQ(line.value("userInfo", json()), json({{"version", 2}, {"type", "probe"}}));
            // The default is the wrong answer on purpose: an entry without the field fails instead
            // of passing unnoticed.
            EXPECT_EQ(line.value("mainThread", true), false);
        }

    const json unknownExtension = {{"domain", "SFErrorDomain"}, {"code", 2}};
    // Replies are compared whole: a success carries the serial alone, a refusal adds the error's
    // domain and code.
    const struct
    {
        const char *what;
        json request;
        json reply;
    } cases[] = {
        {"dispatch to another extension",
         {{"request", "dispatch"}, {"serial", 2}, {"name", "quillmote"}, {"extension", "com.example.Other"}},
         {{"serial", 2}, {"error", unknownExtension}}},
        {"settings of another extension",
         {{"request", "showSettings"}, {"serial", 3}, {"extension", "com.example.Other"}},
         {{"serial", 3}, {"error", unknownExtension}}},
        {"an unknown request", {{"request", "launch"}, {"serial", 4}},
         {{"serial", 4}, {"error", {{"domain", "SFErrorDomain"}, {"code", 3}}}}},
        {"the extension's settings", {{"request", "showSettings"}, {"serial", 5}, {"extension", extensionID()}},
         {{"serial", 5}}},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(app.request(each.request), each.reply);
    }
    // Also shows that the refused request printed nothing: its line would have come first and
    // named the other extension.
    EXPECT_EQ(awaitLine(QStringLiteral("settings ")),
              QStringLiteral("settings ") + QString::fromStdString(extensionID()));

    // Peers that break the framing are dropped; the others stay.
    for (const QByteArray &bytes : {QByteArray("\x01\x00\x10\x00", 4), QByteArray("\x05\x00\x00\x00{nope", 9),
                                    QByteArray("\x02\x00\x00\x00{}", 6)}) {
        // The first peer announces 0x00100001 = 1048577 bytes, one more than 1 MiB, and sends no
        // body. The second sends five bytes that are not JSON, the third a valid object without a
        // request. The explicit sizes keep the zero bytes, at which a plain string would end.
        SimAppClient broken(m_socket);
        ASSERT_TRUE(broken.connected());
        // Every new peer is greeted with the state event; unless it is read here, the receive
        // below would return it and hide the disconnection.
        EXPECT_TRUE(broken.receive());
        ASSERT_TRUE(broken.sendRaw(bytes));
        EXPECT_FALSE(broken.receive()) << bytes.toHex().toStdString();
    }

    // Without the extension's process a dispatch fails with code 1.
    qint64 extensionPid = 0;
    for (const json &line : simProbeLog(probeLog()))
        if (line.value("loaded", false))
            extensionPid = line.value("pid", 0);
    // Must hold before the kill: a pid of 0 would send SIGKILL to the test's own process group.
    ASSERT_GT(extensionPid, 0);
    ASSERT_EQ(::kill(pid_t(extensionPid), SIGKILL), 0);
    // Waiting for this line makes sure that the simulator has noticed the exit before the next
    // dispatch is sent.
    EXPECT_EQ(awaitLine(QStringLiteral("extension exited")), QStringLiteral("extension exited signal 9"));
    EXPECT_EQ(app.request(
                  {{"request", "dispatch"}, {"serial", 6}, {"name", "quillmote"}, {"extension", extensionID()}}),
              json({{"serial", 6}, {"error", {{"domain", "SFErrorDomain"}, {"code", 1}}}}));

    // Quitting says so first, then removes the socket.
    command(QStringLiteral("quit"));
    // Only running changes; the extension stays listed as enabled although its process was killed.
    json last = state;
    last["running"] = false;
    EXPECT_EQ(app.receive(), last);
    ASSERT_TRUE(m_sim.waitForFinished(30000));
    EXPECT_EQ(m_sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(m_socket));
}

TEST_F(SafariSimProgramTest, CommandsDriveTheBrowserAndTheExtension)
{
    // The state event follows the browser in and out of the front, once per change.
    SimAppClient app(m_socket);
    ASSERT_TRUE(app.connected());
    // Consumes exactly one message per call, so a surplus or missing event shifts the later checks
    // and fails them. Anything but a state event with a boolean yields nullopt, which equals
    // neither true nor false.
    const auto frontmost = [&app]() -> std::optional<bool> {
        const std::optional<json> state = app.receive();
        if (!state || state->value("event", "") != "state")
            return std::nullopt;
        return state->value("frontmost", json()).is_boolean() ? std::optional(state->at("frontmost").get<bool>())
                                                               : std::nullopt;
    };
    EXPECT_EQ(frontmost(), false);

    command(QStringLiteral("open ") + url(QStringLiteral("page.html")));
    EXPECT_EQ(awaitLine(QStringLiteral("window ")), QStringLiteral("window 0"));
    EXPECT_EQ(awaitLine(QStringLiteral("loaded ")), QStringLiteral("loaded 0"));
    EXPECT_EQ(awaitLine(QStringLiteral("validated ")), QStringLiteral("validated 0 enabled probe"));
    EXPECT_EQ(frontmost(), true);

    command(QStringLiteral("toolbar-click"));
    EXPECT_EQ(awaitLine(QStringLiteral("popover ")), QStringLiteral("popover shown"));
    command(QStringLiteral("background"));
    EXPECT_EQ(frontmost(), false);
    // The browser is already in the background, so no event may follow. A surplus one would carry
    // false and be read by the next frontmost check, which expects true.
    command(QStringLiteral("background"));
    command(QStringLiteral("toolbar-click"));
    EXPECT_EQ(awaitLine(QStringLiteral("popover ")), QStringLiteral("popover shown"));
    EXPECT_EQ(frontmost(), true);
    command(QStringLiteral("background"));
    EXPECT_EQ(frontmost(), false);

    command(QStringLiteral("private ") + url(QStringLiteral("page.html?private")));
    EXPECT_EQ(awaitLine(QStringLiteral("window ")), QStringLiteral("window 1"));
    EXPECT_EQ(awaitLine(QStringLiteral("loaded ")), QStringLiteral("loaded 1"));
    EXPECT_EQ(frontmost(), true);
    command(QStringLiteral("background"));
    EXPECT_EQ(frontmost(), false);
    // Makes window 0 the target of the navigate command below, since the private window 1 was in
    // front last.
    command(QStringLiteral("activate 0"));
    EXPECT_EQ(awaitLine(QStringLiteral("active ")), QStringLiteral("active 0"));
    EXPECT_EQ(frontmost(), true);

    command(QStringLiteral("navigate ") + url(QStringLiteral("page.html?next")));
    EXPECT_EQ(awaitLine(QStringLiteral("navigating ")), QStringLiteral("navigating 0"));
    EXPECT_EQ(awaitLine(QStringLiteral("loaded ")), QStringLiteral("loaded 0"));
    bool heard = false;
    // Read once without polling: the entry must be in the log by the time "loaded 0" is printed.
    // The query string tells this navigation from the earlier loads of the same page.
    for (const json &line : simProbeLog(probeLog()))
        heard = heard || (line.value("entry", "") == "pageWillNavigate" &&
                          line.value("url", "") == url(QStringLiteral("page.html?next")).toStdString());
    EXPECT_TRUE(heard) << "the extension heard of the navigation";

    command(QStringLiteral("resize 800x600"));
    EXPECT_EQ(awaitLine(QStringLiteral("resized ")), QStringLiteral("resized 800x600"));
    command(QStringLiteral("scale 2"));
    EXPECT_EQ(awaitLine(QStringLiteral("scale ")), QStringLiteral("scale 2"));

    // In turn: a window that does not exist, as only 0 and 1 are open, a size without numbers, a
    // zero factor and an unknown command. The simulator must survive each to answer the next.
    for (const char *bad : {"activate 7", "resize wide", "scale 0", "fly away"}) {
        command(QString::fromLatin1(bad));
        EXPECT_TRUE(awaitLine(QStringLiteral("error ")).startsWith(QStringLiteral("error "))) << bad;
    }
    // The end of standard input ends the simulator, which leaves the front on its way out.
    m_sim.closeWriteChannel();
    // The browser was in front since "activate 0", so this one event has to change both running
    // and frontmost. The defaults of true make a missing field fail.
    const std::optional<json> last = app.receive();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->value("running", true), false);
    EXPECT_EQ(last->value("frontmost", true), false);
    ASSERT_TRUE(m_sim.waitForFinished(30000));
    EXPECT_EQ(m_sim.exitCode(), 0);
}

} // namespace
