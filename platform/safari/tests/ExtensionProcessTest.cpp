// The extension's process (QuillmoteSafariExtension) with a probe plug-in,
// started from extension bundles assembled under the build folder: the
// browser's calls reach the plug-in off the main thread, browser objects keep
// their identity across the socket, images cross intact, a broken or closed
// socket ends the process, and the process refuses to start anywhere but in
// its own bundle with its own plug-in.

#include "platform/Bundle.h"
#include "platform/safari/ExtensionProcess.h"
#include "platform/safari/ScriptedSafari.h"

#include "platform/LittleEndian.h"
#include "tests/support/SpinUntil.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using namespace platform::safari;
using nlohmann::json;

// An upper bound of 30 seconds for a slow machine; waits end as soon as their condition holds.
constexpr int processPatienceMs = 30000;

// The result tells whether the condition came true in time, so callers must check it.
bool processSpinUntil(const std::function<bool()> &done, int milliseconds = processPatienceMs)
{
    return testsupport::spinUntil(done, milliseconds);
}

bool processCopy(const QString &from, const QString &to)
{
    // QFile::copy refuses to overwrite, so an older copy goes first. The chain stops at the first
    // step that fails, and the permissions are carried over because the copied executable has to
    // be startable.
    QFile::remove(to);
    return QDir().mkpath(QFileInfo(to).absolutePath()) && QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::permissions(from));
}

// An application bundle holding the extension bundle, laid out as the build
// lays out the real one, with the probe as the plug-in.
struct ProbeBundle
{
    QString root;
    QString appex;

    // With empty `info` the build's own Info.json is copied; otherwise the bytes are written as
    // given, which lets a test declare another identifier. A constructor cannot use ASSERT, so a
    // failed step is recorded and the rest still runs.
    explicit ProbeBundle(const QString &root, const QByteArray &info = {}) : root(root)
    {
        // Set before anything else, since executable() and plugIn() build their paths from it.
        appex = root + QStringLiteral("/Quillmote.app/Contents/PlugIns/QuillmoteSafariExtension.appex");
        EXPECT_TRUE(QDir().mkpath(root + QStringLiteral("/Quillmote.app/Contents/MacOS")));
        EXPECT_TRUE(processCopy(QStringLiteral(QUILLMOTE_TEST_EXTENSION_EXECUTABLE), executable()));
        EXPECT_TRUE(processCopy(QStringLiteral(QUILLMOTE_TEST_PROBE_PLUGIN), plugIn()));
        if (info.isEmpty()) {
            EXPECT_TRUE(processCopy(QStringLiteral(QUILLMOTE_TEST_EXTENSION_INFO),
                                    appex + QStringLiteral("/Contents/Info.json")));
        } else {
            // The Contents folder exists by now, made by the copies above; the file is flushed
            // when it goes out of scope.
            QFile file(appex + QStringLiteral("/Contents/Info.json"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(info);
        }
    }
    QString executable() const { return appex + QStringLiteral("/Contents/MacOS/QuillmoteSafariExtension"); }
    QString plugIn() const { return appex + QStringLiteral("/Contents/Frameworks/QuillmoteSafariExtension.so"); }
    platform::Bundle bundle() const { return *platform::Bundle::at(appex); }
};

// Keeps the order in which the page got the messages, which is what lets awaitReport pick a report
// by its count. An empty `entry` selects the reports of all entry points.
std::vector<json> processReports(const ScriptedPage &page, const std::string &entry = {})
{
    std::vector<json> reports;
    for (const auto &message : page.messages())
        if (message.name == "probe-report" && (entry.empty() || message.userInfo.value("entry", "") == entry))
            reports.push_back(message.userInfo);
    return reports;
}

class ExtensionProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so tests may use m_process
        // without checking it.
        ASSERT_TRUE(m_folder.isValid());
        m_probe = std::make_unique<ProbeBundle>(m_folder.path());
        QString error;
        m_process = ExtensionProcess::start(m_probe->bundle(), &error);
        ASSERT_TRUE(m_process) << error.toStdString();
        // Only a pointer is handed over, so the browser has to outlive the process object.
        m_process->setBrowser(&m_browser);
        ExtensionProcess::Events events;
        // Both events are merely collected, so a test can check how often they came as well as
        // what they said.
        events.popover = [this](bool shown) { m_popovers.push_back(shown); };
        events.finished = [this](int status) { m_finished.push_back(status); };
        m_process->setEvents(events);
    }

    // Waits for the page's count of reports of the entry to reach `count`; the last one.
    json awaitReport(const ScriptedPage &page, const std::string &entry, std::size_t count = 1)
    {
        // The count runs over all reports of this entry since the page was opened, not since the
        // last wait: after two "hello" messages an "identity" report is number 3. On a timeout the
        // failure is recorded and a null value returned, since ASSERT cannot be used in a function
        // with a result.
        EXPECT_TRUE(processSpinUntil([&] { return processReports(page, entry).size() >= count; })) << entry;
        const auto reports = processReports(page, entry);
        return reports.size() >= count ? reports[count - 1] : json();
    }

    QTemporaryDir m_folder{QStringLiteral(QUILLMOTE_TEST_WORK_DIR) + QStringLiteral("/process-XXXXXX")};
    std::unique_ptr<ProbeBundle> m_probe;
    // Declared before m_process and therefore destroyed after it, as the process object holds a
    // pointer to it.
    ScriptedBrowser m_browser;
    std::unique_ptr<ExtensionProcess> m_process;
    std::vector<bool> m_popovers;
    std::vector<int> m_finished;
};

// Goes through the six entry points one at a time, waiting for the probe's report before the next
// call. Three of them are given no page, or only a window, and a fourth is told nothing at all;
// their reports travel to the active window's active page, so the test opens a single window and
// watches its page.
TEST_F(ExtensionProcessTest, EveryEntryPointReachesThePlugInOffTheMainThread)
{
    const auto opened = m_browser.openWindow(QUrl(QStringLiteral("https://example.com/a")));
    const ScriptedPage &page = *opened.tab->page;
    std::vector<std::pair<bool, QString>> validations;
    const struct
    {
        const char *entry;
        std::function<void()> call;
    } cases[] = {
        {"messageReceived", [&] { m_process->messageReceived("hello", opened.pageHandle(), json{{"k", 1}}); }},
        {"messageReceivedFromContainingApp",
         [&] { m_process->messageReceivedFromContainingApp("quillmote", json{{"type", "probe"}}); }},
        {"validateToolbarItem",
         [&] {
             m_process->validateToolbarItem(opened.windowHandle(), [&](bool enabled, const QString &badge) {
                 // The plug-in answers off its main thread, but the answer must come out on the
                 // main thread of the browser's side.
                 EXPECT_TRUE(QThread::currentThread() == qApp->thread());
                 validations.emplace_back(enabled, badge);
             });
         }},
        {"popoverWillShow", [&] { m_process->popoverWillShow(opened.windowHandle()); }},
        {"popoverViewController", [&] { EXPECT_EQ(m_process->popoverViewController(), nullptr); }},
        {"pageWillNavigate",
         [&] { m_process->pageWillNavigate(opened.pageHandle(), QUrl(QStringLiteral("https://example.com/b"))); }},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.entry);
        each.call();
        const json report = awaitReport(page, each.entry);
        // The default is the wrong answer, so a report without the key fails too. The same holds
        // for most of the defaults below.
        EXPECT_EQ(report.value("mainThread", true), false);
    }
    EXPECT_EQ(processReports(page, "messageReceived").at(0).value("userInfo", json()), json({{"k", 1}}));
    const json fromApp = processReports(page, "messageReceivedFromContainingApp").at(0);
    EXPECT_EQ(fromApp.value("name", ""), "quillmote");
    EXPECT_EQ(fromApp.value("userInfo", json()), json({{"type", "probe"}}));
    EXPECT_EQ(processReports(page, "pageWillNavigate").at(0).value("url", ""), "https://example.com/b");
    // The validation and the popover event come back apart from the reports, so having all reports
    // does not mean these have arrived.
    ASSERT_TRUE(processSpinUntil([&] { return !validations.empty() && !m_popovers.empty(); }));
    // Comparing whole lists also catches an answer given twice.
    EXPECT_EQ(validations, (std::vector<std::pair<bool, QString>>{{true, QStringLiteral("probe")}}));
    EXPECT_EQ(m_popovers, std::vector<bool>{true});
    EXPECT_TRUE(m_process->isRunning());
}

// Handles are compared inside the plug-in's process, where the probe remembers the first page and
// window it saw. Equal objects must stay equal there over several messages, and different ones
// different.
TEST_F(ExtensionProcessTest, BrowserObjectsKeepTheirIdentityAcrossTheSocket)
{
    const auto first = m_browser.openWindow(QUrl(QStringLiteral("https://example.com/first")));
    const auto second = m_browser.openWindow(QUrl(QStringLiteral("https://example.com/second")));
    // Set explicitly, because two windows are open and both the "identity" lookups and the toolbar
    // reports depend on which one is active.
    m_browser.activeWindow.set(first.windowHandle());
    // Answers that come later and from another thread take the same road.
    first.window->activeTab.setDelivery(ScriptedDelivery::otherThread);
    first.tab->activePage.setDelivery(ScriptedDelivery::later);

    // The first message fixes the probe's first page, the second must match it, and the third,
    // from the other window, must not.
    m_process->messageReceived("hello", first.pageHandle(), std::nullopt);
    EXPECT_EQ(awaitReport(*first.tab->page, "messageReceived", 1).value("sameAsFirstPage", false), true);
    m_process->messageReceived("hello", first.pageHandle(), std::nullopt);
    EXPECT_EQ(awaitReport(*first.tab->page, "messageReceived", 2).value("sameAsFirstPage", false), true);
    m_process->messageReceived("hello", second.pageHandle(), std::nullopt);
    EXPECT_EQ(awaitReport(*second.tab->page, "messageReceived", 1).value("sameAsFirstPage", true), false);

    // The active window asked twice is one window; its active page is the
    // sender's page exactly when the sender is in it.
    m_process->messageReceived("identity", first.pageHandle(), std::nullopt);
    // Number 3 on this page: the two "hello" reports above count under the same entry.
    json identity = awaitReport(*first.tab->page, "messageReceived", 3);
    EXPECT_EQ(identity.value("windowsEqual", false), true);
    EXPECT_EQ(identity.value("activePageIsSender", false), true);
    m_process->messageReceived("identity", second.pageHandle(), std::nullopt);
    // Number 2 here, as the second page has had only one "hello".
    identity = awaitReport(*second.tab->page, "messageReceived", 2);
    EXPECT_EQ(identity.value("windowsEqual", false), true);
    // The sender is in the second window while the active page is still in the first.
    EXPECT_EQ(identity.value("activePageIsSender", true), false);

    // The first window goes twice and the second once, yet the three reports all land on the first
    // window's page, because that window is the active one.
    for (const auto *window : {&first, &first, &second})
        m_process->validateToolbarItem(window->windowHandle(), [](bool, const QString &) {});
    std::vector<bool> same;
    for (std::size_t i = 1; i <= 3; ++i)
        same.push_back(awaitReport(*first.tab->page, "validateToolbarItem", i).value("sameAsFirstWindow", false));
    // Each report travels through its own chain of browser calls, so they may
    // arrive in any order: two name the first window, one the other.
    std::sort(same.begin(), same.end());
    // False sorts before true, so the order of arrival no longer matters.
    EXPECT_EQ(same, (std::vector<bool>{false, true, true}));
}

// The image travels to the plug-in as a screenshot and back as the toolbar item's image, so one
// comparison at the end covers both directions.
TEST_F(ExtensionProcessTest, AScreenshotCrossesBothWaysPixelForPixel)
{
    const auto opened = m_browser.openWindow(QUrl(QStringLiteral("https://example.com/shot")));
    // Unequal sides would reveal swapped dimensions. At 4 bytes a pixel this is 333 × 211 × 4 =
    // 281052 bytes, well under the 64 MiB used as the cap further down.
    QImage image(333, 211, QImage::Format_ARGB32);
    // Random values fill all 32 bits, alpha included, so a lossy format or one that premultiplies
    // alpha would show.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, QRandomGenerator::global()->generate());
    opened.tab->page->screenshot.set(image, ScriptedDelivery::otherThread);

    m_process->messageReceived("screenshot", opened.pageHandle(), std::nullopt);
    // The probe sends this report only after the screenshot, the active page and the toolbar item
    // have all answered.
    const json report = awaitReport(*opened.tab->page, "messageReceived");
    EXPECT_EQ(report.value("width", 0), 333);
    EXPECT_EQ(report.value("completionOnMainThread", true), false);
    EXPECT_EQ(report.value("toolbarItem", false), true);
    // The image reaches the toolbar item by a call of its own, so it is awaited separately from
    // the report.
    ASSERT_TRUE(processSpinUntil([&] { return opened.window->toolbarItem->image().has_value(); }));
    // Converted first, so that only the pixels count and not the format in which the image
    // arrived.
    EXPECT_EQ(opened.window->toolbarItem->image()->convertToFormat(QImage::Format_ARGB32), image);

    // No screenshot: the completion hears of its absence; an answer that
    // never comes holds nothing else up.
    opened.tab->page->screenshot.set(std::nullopt);
    m_process->messageReceived("screenshot", opened.pageHandle(), std::nullopt);
    // The probe turns the missing image into -1; the default of 0 would betray a report without a
    // width.
    EXPECT_EQ(awaitReport(*opened.tab->page, "messageReceived", 2).value("width", 0), -1);
    // The probe reports "properties" only from the completion, so with no answer that report never
    // comes.
    opened.tab->page->properties.setDelivery(ScriptedDelivery::never);
    m_process->messageReceived("properties", opened.pageHandle(), std::nullopt);
    m_process->messageReceived("hello", opened.pageHandle(), std::nullopt);
    // Report 3 being "hello" shows that the later message was handled while the earlier one still
    // waited.
    EXPECT_EQ(awaitReport(*opened.tab->page, "messageReceived", 3).value("name", ""), "hello");
}

// The query in the URL and the non-ASCII letter in the title would show damage from escaping or a
// wrong text encoding on the way.
TEST_F(ExtensionProcessTest, PagePropertiesCrossTheSocket)
{
    const auto opened = m_browser.openWindow(QUrl(QStringLiteral("https://example.com/p?q=1")));
    PageProperties properties;
    properties.url = QUrl(QStringLiteral("https://example.com/p?q=1"));
    properties.title = QStringLiteral("Tïtle");
    properties.usesPrivateBrowsing = true;
    properties.active = true;
    // The scripted answer is set before the message, because the probe asks for the properties as
    // soon as it arrives.
    opened.tab->page->properties.set(properties);
    m_process->messageReceived("properties", opened.pageHandle(), std::nullopt);
    const json report = awaitReport(*opened.tab->page, "messageReceived");
    EXPECT_EQ(report.value("url", ""), "https://example.com/p?q=1");
    EXPECT_EQ(report.value("title", ""), "Tïtle");
    EXPECT_EQ(report.value("private", false), true);
    EXPECT_EQ(report.value("active", false), true);
}

// Ends the process from outside with a signal and checks that the finished event comes once, with
// later calls adding no second one.
TEST_F(ExtensionProcessTest, TheEndOfTheProcessIsReportedOnce)
{
    const auto opened = m_browser.openWindow(QUrl(QStringLiteral("https://example.com/")));
    m_process->messageReceived("hello", opened.pageHandle(), std::nullopt);
    // Waiting for a report first makes sure the signal meets a process that is up and serving
    // calls.
    awaitReport(*opened.tab->page, "messageReceived");
    ASSERT_EQ(::kill(m_process->pid(), SIGTERM), 0);
    ASSERT_TRUE(processSpinUntil([&] { return !m_finished.empty(); }));
    // The event carries the status as waitpid gives it, so the wait macros apply and the signal
    // can be told from an exit.
    EXPECT_TRUE(WIFSIGNALED(m_finished.front()));
    EXPECT_FALSE(m_process->isRunning());
    // Calls after the end go nowhere and harm nothing.
    m_process->messageReceived("hello", opened.pageHandle(), std::nullopt);
    m_process->validateToolbarItem(opened.windowHandle(), [](bool, const QString &) {});
    // The condition is never true, so this just lets 200 ms pass, time for a second finished event
    // to turn up if there were one.
    processSpinUntil([] { return false; }, 200);
    EXPECT_EQ(m_finished.size(), 1u);
}

// The process started by hand, with a socket of the test's own.
struct RawProcess
{
    // -1 means not started or already waited for; the destructor then leaves it alone.
    pid_t pid = -1;
    int socket = -1;
    QString errors;

    // Owns the socket and the child, so a test that stops early at a failed ASSERT leaves neither
    // behind.
    ~RawProcess()
    {
        if (socket >= 0)
            ::close(socket);
        // The check matters: kill() with -1 would signal every process the user may signal. The
        // waitpid after it reaps the child, so no zombie stays.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // The exit status, or nothing when the process still runs after the wait.
    std::optional<int> wait(int milliseconds = processPatienceMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            int status = 0;
            // With WNOHANG this returns 0 at once while the child still runs, so the loop can keep
            // its time limit.
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                // Once reaped, the number may be given to another process, so the destructor must
                // not signal it.
                pid = -1;
                // The raw wait status, not the exit code: callers take it apart with WIFEXITED and
                // WEXITSTATUS.
                return status;
            }
            if (timer.elapsed() > milliseconds)
                return std::nullopt;
            QThread::msleep(10);
        }
    }
};

// Starts the executable with `arguments` (the socket is descriptor 3 unless
// `pipeInstead`) and extra environment entries; its standard error goes to `log`.
std::unique_ptr<RawProcess> startRaw(const QString &executable, const QStringList &arguments,
                                     const QStringList &environment, const QString &log, bool pipeInstead = false)
{
    auto process = std::make_unique<RawProcess>();
    // Both ends are made close-on-exec, whichever kind is used. Otherwise the child would inherit
    // the test's end too, and closing it in the test would not look like a closed socket to the
    // child.
    int ours[2];
    if (pipeInstead)
        EXPECT_EQ(::pipe2(ours, O_CLOEXEC), 0);
    else
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ours), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate at descriptor 3 does not carry the close-on-exec flag, so it is the one that
    // survives into the child. For a pipe the child gets the reading end and the test keeps the
    // writing end.
    posix_spawn_file_actions_adddup2(&actions, pipeInstead ? ours[0] : ours[1], 3);
    const QByteArray logPath = QFile::encodeName(log);
    // Truncated at each start, so the log holds the output of the latest process only.
    posix_spawn_file_actions_addopen(&actions, 2, logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The strings must stay alive and unchanged until posix_spawn has run, because argv holds bare
    // pointers into them; so all are stored first and only then pointed to.
    std::vector<QByteArray> storage{QFile::encodeName(executable)};
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &text : storage)
        argv.push_back(text.data());
    // posix_spawn finds the end of both lists by a null pointer.
    argv.push_back(nullptr);
    // The child gets the test's whole environment with the extra entries after it.
    std::vector<QByteArray> environmentStorage;
    for (char **entry = environ; *entry; ++entry)
        environmentStorage.emplace_back(*entry);
    for (const QString &entry : environment)
        environmentStorage.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &text : environmentStorage)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    // argv[0] is both the path to start and the first argument; no search through PATH takes
    // place.
    EXPECT_EQ(::posix_spawn(&process->pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeInstead ? ours[0] : ours[1]);
    // From here the RawProcess closes it. The child's end was closed in the test just above, so
    // the test reads an end of stream once the child's own copy is gone.
    process->socket = pipeInstead ? ours[1] : ours[0];
    return process;
}

// A frame is a length of 4 bytes, low byte first, and then the text. The length is passed
// separately so that it can disagree with the text: 64 MiB + 1 is 67108865, or 0x04000001, and
// gives the bytes 01 00 00 04 with nothing after them.
QByteArray processFrame(const QByteArray &text, std::uint64_t declaredLength)
{
    QByteArray bytes;
    platform::appendLittleEndian(bytes, declaredLength, 4);
    return bytes + text;
}

// Starts a fresh process for each case and expects an orderly exit with status 0, both when the
// test closes the socket and when it sends something that breaks the framing.
TEST(ExtensionProcessSocketTest, TheProcessEndsWhenItsSocketClosesOrBreaks)
{
    QTemporaryDir folder(QStringLiteral(QUILLMOTE_TEST_WORK_DIR) + QStringLiteral("/socket-XXXXXX"));
    const ProbeBundle probe(folder.path());
    const QString probeLog = folder.filePath(QStringLiteral("probe.log"));
    // The oversized frame consists of its length alone, so it must be refused without waiting for
    // a body. The broken text has its true length, 8, so only the parsing can fail. The last
    // message announces an image of exactly 64 MiB, 67108864 bytes, which passes the cap only
    // together with the 23 bytes of the message itself.
    const struct
    {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"closed", {}},
        {"a frame over the size cap", processFrame({}, 64ull * 1024 * 1024 + 1)},
        {"text that is not JSON", processFrame("{\"call\":", 8)},
        {"an image that with its message exceeds the cap", processFrame(R"({"imageBytes":67108864})", 23)},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.what);
        // A log left by the previous case would end the wait below before this process is up.
        QFile::remove(probeLog);
        auto process = startRaw(probe.executable(), {QStringLiteral("--socket-fd"), QStringLiteral("3")},
                                {QStringLiteral("QUILLMOTE_PROBE_LOG=") + probeLog},
                                folder.filePath(QStringLiteral("stderr.log")));
        // The process is up with its plug-in loaded before the test speaks.
        ASSERT_TRUE(processSpinUntil([&] { return QFile::exists(probeLog); }));
        // Empty bytes mark the case where the test closes its end; the -1 after it keeps the
        // destructor from closing the descriptor again.
        if (each.bytes.isEmpty()) {
            ::close(process->socket);
            process->socket = -1;
        } else {
            ASSERT_EQ(::write(process->socket, each.bytes.constData(), std::size_t(each.bytes.size())),
                      each.bytes.size());
        }
        const auto status = process->wait();
        ASSERT_TRUE(status) << "still running";
        // A crash or a signal would fail here, as would an error status.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        if (process->socket >= 0) {
            char byte;
            // A result of 0 is the end of the stream; a byte here would mean the process had
            // written something before it went.
            EXPECT_EQ(::read(process->socket, &byte, 1), 0) << "the socket is closed";
        }
    }
}

// An extension process that breaks the framing is dropped by the browser's
// side: a stand-in executable sends the frame of QUILLMOTE_FAKE_FRAME (hex),
// then exits 7 when anything comes back and 0 when the socket closes.
TEST(ExtensionProcessSocketTest, TheBrowserDropsAnExtensionThatBreaksTheFraming)
{
    QTemporaryDir folder(QStringLiteral(QUILLMOTE_TEST_WORK_DIR) + QStringLiteral("/fake-XXXXXX"));
    const QString contents = folder.path() + QStringLiteral("/Fake.appex/Contents");
    ASSERT_TRUE(QDir().mkpath(contents + QStringLiteral("/MacOS")));
    QFile info(contents + QStringLiteral("/Info.json"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    // The bundle needs only an identifier and the name of its executable, the script written
    // below.
    info.write(R"({"CFBundleIdentifier":"com.example.Fake","CFBundleExecutable":"fake"})");
    // Closed so that the contents are on disk before the bundle is read; the script below is
    // closed for the same reason before it is run.
    info.close();
    QFile script(contents + QStringLiteral("/MacOS/fake"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/usr/bin/env python3\n"
                 "import os, socket, sys\n"
                 "s = socket.socket(fileno=int(sys.argv[2]))\n"
                 "s.sendall(bytes.fromhex(os.environ['QUILLMOTE_FAKE_FRAME']))\n"
                 "sys.exit(7 if s.recv(1) else 0)\n");
    script.close();
    // The script is started directly through its first line, which takes the execute permission.
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // 40 bytes long, so its frame starts with 28 00 00 00.
    const QByteArray request = R"({"request":"getActiveWindow","serial":1})";
    // The exit code tells the outcomes apart: 7 when the browser's side sent something back, 0
    // when it closed the socket without a word. The first case is the control, showing that the
    // script does see an answer when the frame is good.
    const struct
    {
        const char *what;
        QByteArray frame;
        int exitCode;
    } cases[] = {
        {"a well-formed request is answered", processFrame(request, std::uint64_t(request.size())), 7},
        {"a frame over the size cap", processFrame({}, 64ull * 1024 * 1024 + 1), 0},
        {"text that is not JSON", processFrame("{\"request\":", 11), 0},
        {"an image that with its message exceeds the cap", processFrame(R"({"imageBytes":67108864})", 23), 0},
    };
    // No window is opened in it, so for the well-formed request the absence of an active window is
    // itself an answer that must be sent.
    ScriptedBrowser browser;
    for (const auto &each : cases) {
        SCOPED_TRACE(each.what);
        // In hex because an environment entry cannot hold zero bytes, and the length of a frame
        // usually has some.
        qputenv("QUILLMOTE_FAKE_FRAME", each.frame.toHex());
        QString error;
        auto process = ExtensionProcess::start(*platform::Bundle::at(folder.path() + QStringLiteral("/Fake.appex")),
                                               &error);
        // Needed only while the child starts and inherits it; removed so that processes started
        // later do not.
        qunsetenv("QUILLMOTE_FAKE_FRAME");
        ASSERT_TRUE(process) << error.toStdString();
        process->setBrowser(&browser);
        std::vector<int> finished;
        process->setEvents({{}, [&finished](int status) { finished.push_back(status); }});
        ASSERT_TRUE(processSpinUntil([&] { return !finished.empty(); }));
        // The script's own exit code comes through the finished event as a wait status.
        EXPECT_TRUE(WIFEXITED(finished.front()) && WEXITSTATUS(finished.front()) == each.exitCode)
            << finished.front();
        EXPECT_FALSE(process->isRunning());
    }
}

// Every refusal has to show three things: an exit with an error, no trace of a loaded plug-in, and
// a message from the process itself on standard error.
TEST(ExtensionProcessSocketTest, TheProcessRefusesToStartOutsideItsBundleOrWithAnotherPlugIn)
{
    QTemporaryDir folder(QStringLiteral(QUILLMOTE_TEST_WORK_DIR) + QStringLiteral("/refuse-XXXXXX"));
    const QString root = folder.path();
    const QString probeLog = root + QStringLiteral("/probe.log");
    const QStringList socketArguments{QStringLiteral("--socket-fd"), QStringLiteral("3")};

    // A plug-in folder outside every bundle, as a library path would name it.
    const QString loose = root + QStringLiteral("/loose");
    const QString loosePlugIn = loose + QStringLiteral("/QuillmoteSafariExtension.so");
    ASSERT_TRUE(processCopy(QStringLiteral(QUILLMOTE_TEST_PROBE_PLUGIN), loosePlugIn));

    // Complete and laid out correctly, with executable and plug-in in place; only the identifier
    // differs.
    const ProbeBundle otherIdentifier(
        root + QStringLiteral("/other"),
        R"({"CFBundleIdentifier":"com.example.Other","CFBundleExecutable":"QuillmoteSafariExtension"})");
    // Its plug-in is removed, while a library path leads to a working one of the same file name,
    // which must not be picked up instead.
    const ProbeBundle withoutPlugIn(root + QStringLiteral("/without"));
    QFile::remove(withoutPlugIn.plugIn());
    // The file name is where it should be, but it is a link that leads out of the bundle.
    const ProbeBundle linked(root + QStringLiteral("/linked"));
    QFile::remove(linked.plugIn());
    ASSERT_TRUE(QFile::link(loosePlugIn, linked.plugIn()));
    const ProbeBundle good(root + QStringLiteral("/good"));
    // The same executable in a plain folder, with no bundle around it.
    const QString outside = root + QStringLiteral("/bin/QuillmoteSafariExtension");
    ASSERT_TRUE(processCopy(QStringLiteral(QUILLMOTE_TEST_EXTENSION_EXECUTABLE), outside));
    // An .appex folder without the Contents/MacOS shape around the executable.
    const QString flat = root + QStringLiteral("/Flat.appex/QuillmoteSafariExtension");
    ASSERT_TRUE(processCopy(QStringLiteral(QUILLMOTE_TEST_EXTENSION_EXECUTABLE), flat));

    // Each case departs from the good start in its place, its bundle, its arguments or its
    // descriptor, so a refusal points to that one rule.
    const struct
    {
        const char *what;
        QString executable;
        QStringList arguments;
        QStringList environment;
        bool pipeInstead;
    } cases[] = {
        {"outside any bundle", outside, socketArguments, {}, false},
        {"not in the Contents/MacOS of an extension bundle", flat, socketArguments, {}, false},
        {"in a bundle of another identifier", otherIdentifier.executable(), socketArguments, {}, false},
        {"without its plug-in, a library path naming one", withoutPlugIn.executable(), socketArguments,
         {QStringLiteral("LD_LIBRARY_PATH=") + loose}, false},
        {"its plug-in a link to one outside the bundle", linked.executable(), socketArguments, {}, false},
        {"a plug-in path among the arguments", good.executable(),
         socketArguments + QStringList{QStringLiteral("--plugin"), loosePlugIn},
         {}, false},
        {"no socket descriptor", good.executable(), {}, {}, false},
        {"a pipe for a socket", good.executable(), socketArguments, {}, true},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.what);
        // Cleared before each start, since the check below relies on the file being absent.
        QFile::remove(probeLog);
        const QString errors = root + QStringLiteral("/stderr.log");
        auto process = startRaw(each.executable, each.arguments,
                                each.environment + QStringList{QStringLiteral("QUILLMOTE_PROBE_LOG=") + probeLog},
                                errors, each.pipeInstead);
        const auto status = process->wait();
        ASSERT_TRUE(status) << "still running";
        // A process killed by a signal does not pass: the refusal must be an exit of its own with
        // an error status.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
        // The probe writes its log while it is being loaded, so a missing file shows the refusal
        // came before the loading and not just before the first call.
        EXPECT_FALSE(QFile::exists(probeLog)) << "a plug-in was loaded";
        QFile log(errors);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        // The prefix shows that the process explained its refusal itself. Only the start of the
        // log is compared, so the wording may change.
        EXPECT_TRUE(log.readAll().startsWith("QuillmoteSafariExtension: "));
    }

    // The same environment and arguments, in its own bundle: it starts and loads the probe.
    QFile::remove(probeLog);
    // The control for the cases above: the same copied executable and plug-in do start when
    // nothing is amiss, so the refusals are not due to a broken setup. The process is still
    // running at the end of the test, and the RawProcess destructor ends it.
    auto process = startRaw(good.executable(), socketArguments, {QStringLiteral("QUILLMOTE_PROBE_LOG=") + probeLog},
                            root + QStringLiteral("/stderr.log"));
    EXPECT_TRUE(processSpinUntil([&] { return QFile::exists(probeLog); }));
}

} // namespace
