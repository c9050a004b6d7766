// Whole-program timings of the application shell under a private Xvfb:
//   shell_launch   exec to "WindowContentReady" and to the first painted
//                  library window (first launch, empty library), beside a bare
//                  QApplication + QWidget 1200×800 window started the same way;
//   shell_launch_frames
//                  exec to the first painted grid with thumbnails (the Grid
//                  signpost "FirstGridContent") with 10,000 and 100,000
//                  generated frames, beside the same bare window (goal: at
//                  most 500 ms and 2x the bare window with 100,000; 1.5x with
//                  10,000);
//   shell_handover a second start handing over to the running one through
//                  instance.sock until it exits, beside socat sending the same
//                  line to the same socket.
// Usage: quillmote_shell_bench [rounds] [launch|frames|handover]
#include "BenchTiming.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Every child still running, ended when the benchmark gives up.
std::vector<pid_t> liveChildren;

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "quillmote_shell_bench: %s\n", message.c_str());
    for (const pid_t pid : liveChildren)
        ::kill(pid, SIGKILL);
    std::exit(1);
}

struct Child
{
    pid_t pid = -1;
    int output = -1; // the child's stderr, non-blocking; -1 when not captured
    int input = -1;  // the child's stdin; -1 when not given
};

// Starts `argv` with exactly `environment`; stderr (and stdin) through pipes when asked.
Child spawn(const std::vector<std::string> &argv, const std::map<std::string, std::string> &environment,
            bool captureStderr, bool giveStdin = false)
{
    int err[2] = {-1, -1};
    int in[2] = {-1, -1};
    if (captureStderr && ::pipe2(err, O_CLOEXEC) != 0)
        fail("pipe");
    if (giveStdin && ::pipe2(in, O_CLOEXEC) != 0)
        fail("pipe");
    std::vector<std::string> envText;
    for (const auto &[key, value] : environment)
        envText.push_back(key + "=" + value);
    std::vector<char *> args, env;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (auto &e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(giveStdin ? in[0] : devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(captureStderr ? err[1] : devNull, STDERR_FILENO);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    liveChildren.push_back(pid);
    Child child{pid, -1, -1};
    if (captureStderr) {
        ::close(err[1]);
        child.output = err[0];
        ::fcntl(child.output, F_SETFL, O_NONBLOCK);
    }
    if (giveStdin) {
        ::close(in[0]);
        child.input = in[1];
    }
    return child;
}

int waitExit(Child &child)
{
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::erase(liveChildren, child.pid);
    if (child.output >= 0)
        ::close(child.output);
    if (child.input >= 0)
        ::close(child.input);
    child = {};
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stop(Child &child)
{
    if (child.pid > 0) {
        ::kill(child.pid, SIGTERM);
        waitExit(child);
    }
}

// A private Xvfb with a black root, so that a window nobody painted yet reads black.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            fail("pipe");
        const std::string fd = std::to_string(fds[1]);
        m_server = spawn({"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-br", "-nolisten", "tcp"},
                         {{"PATH", "/usr/bin:/bin"}}, false);
        // displayfd must survive exec: the pipe was made without O_CLOEXEC.
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            fail("Xvfb did not start");
        name = ":" + number;
        m_connection = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection))
            fail("cannot connect to " + name);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~VirtualDisplay()
    {
        xcb_disconnect(m_connection);
        stop(m_server);
    }

    // Forgets the windows mapped so far.
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
        m_mapped.clear();
    }

    // Whether a top-level window of at least 100×100 was mapped and painted:
    // two of four points spread over it (away from the menu bar's text) no
    // longer read black.
    bool painted()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (!map->override_redirect)
                    m_mapped.push_back(map->window);
            }
            std::free(event);
        }
        for (const xcb_window_t window : m_mapped)
            if (windowPainted(window))
                return true;
        return false;
    }

    std::size_t mappedCount() const { return m_mapped.size(); }

    std::string name;

private:
    Child m_server;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::vector<xcb_window_t> m_mapped;

    bool windowPainted(xcb_window_t window)
    {
        auto *geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!geometry)
            return false;
        const int width = geometry->width, height = geometry->height;
        std::free(geometry);
        if (width < 100 || height < 100)
            return false;
        int nonBlack = 0;
        for (const auto &[x, y] : {std::pair{width - 10, height - 10}, std::pair{width / 4, height * 3 / 4},
                                   std::pair{width * 3 / 4, height / 4}, std::pair{width / 2, height / 2}}) {
            auto *image = xcb_get_image_reply(
                m_connection,
                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y), 1, 1, ~0u),
                nullptr);
            if (!image)
                return false;
            const uint8_t *data = xcb_get_image_data(image);
            const bool black = xcb_get_image_data_length(image) >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 0;
            std::free(image);
            nonBlack += !black;
        }
        return nonBlack >= 2;
    }
};

// A fresh home with its own XDG folders: every launch is a first launch with
// an empty library and no running instance.
struct Home
{
    QTemporaryDir root;

    std::map<std::string, std::string> environment(const std::string &display) const
    {
        const std::string base = root.path().toStdString();
        for (const char *folder : {"config", "data", "cache", "state", "runtime"})
            QDir().mkpath(root.filePath(QString::fromLatin1(folder)));
        QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", base},
                {"DISPLAY", display},
                {"XDG_CONFIG_HOME", base + "/config"},
                {"XDG_DATA_HOME", base + "/data"},
                {"XDG_CACHE_HOME", base + "/cache"},
                {"XDG_STATE_HOME", base + "/state"},
                {"XDG_RUNTIME_DIR", base + "/runtime"},
                {"QT_QPA_PLATFORM", "xcb"},
                {"QT_LOGGING_RULES", "*.Startup.debug=true;*.Grid.debug=true"},
                {"LANG", "C.UTF-8"}};
    }
};

struct Launch
{
    double contentReady = 0; // 0 when the program logs no such event
    double firstPaint = 0;
};

// Starts a program and waits for its first painted window (and, when it logs
// one, its `marker`), then leaves it running in `child`.
Launch launch(VirtualDisplay &display, const std::vector<std::string> &argv,
              const std::map<std::string, std::string> &environment, Child &child,
              const char *marker = "WindowContentReady")
{
    display.drain();
    const auto start = Clock::now();
    child = spawn(argv, environment, true);
    Launch result;
    std::string log;
    const auto deadline = start + 60s;
    while (result.firstPaint == 0 || (result.contentReady == 0 && argv[0].ends_with("Quillmote"))) {
        if (Clock::now() > deadline)
            fail("no painted window within 60 s from " + argv[0] + " (" + std::to_string(display.mappedCount())
                 + " mapped)\n" + log);
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(child.output, buffer, sizeof buffer)) > 0) {
            log.append(buffer, std::size_t(count));
            if (result.contentReady == 0 && log.find(marker) != std::string::npos)
                result.contentReady = msSince(start);
        }
        if (result.firstPaint == 0 && display.painted())
            result.firstPaint = msSince(start);
        int status = 0;
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid)
            fail(argv[0] + " ended before its window was painted\n" + log);
        std::this_thread::sleep_for(200us);
    }
    return result;
}

std::string fixed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const std::string only = argc > 2 ? argv[2] : "";
    const auto wanted = [&only](const char *name) { return only.empty() || only == name; };
    const std::string application = QUILLMOTE_APP_EXECUTABLE;
    const std::string bare = QUILLMOTE_BARE_WINDOW_EXECUTABLE;
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    std::signal(SIGPIPE, SIG_IGN);

    VirtualDisplay display;

    // Launches, alternating with the floor so that both see the same load.
    std::vector<double> floorPaint, appReady, appPaint;
    for (int round = 0; wanted("launch") && round < rounds + 1; ++round) {
        Home floorHome, appHome;
        Child child;
        const Launch floor = launch(display, {bare}, floorHome.environment(display.name), child);
        stop(child);
        const Launch app = launch(display, {application}, appHome.environment(display.name), child);
        stop(child);
        if (round == 0)
            continue; // warms the page cache and the shared caches
        floorPaint.push_back(floor.firstPaint);
        appReady.push_back(app.contentReady);
        appPaint.push_back(app.firstPaint);
    }
    if (wanted("launch")) {
        const double floorMs = bench::median(floorPaint);
        const double paintMs = bench::median(appPaint);
        std::printf("shell_launch rounds=%d app_content_ready_ms=%s app_first_paint_ms=%s "
                    "bare_qwidget_first_paint_ms=%s paint_ratio=%s\n",
                    rounds, fixed(bench::median(appReady)).c_str(), fixed(paintMs).c_str(), fixed(floorMs).c_str(),
                    fixed(paintMs / floorMs).c_str());
        std::fflush(stdout);
    }

    // The generated libraries, each launch beside a bare window's.
    for (const int frames : {10'000, 100'000}) {
        if (!wanted("frames"))
            break;
        std::vector<double> bareFrames, appGrid;
        for (int round = 0; round < rounds + 1; ++round) {
            Home floorHome, appHome;
            Child child;
            const Launch floor = launch(display, {bare}, floorHome.environment(display.name), child);
            stop(child);
            const Launch app = launch(display, {application, "--performance-frames", std::to_string(frames)},
                                      appHome.environment(display.name), child, "FirstGridContent");
            stop(child);
            if (round == 0)
                continue;
            bareFrames.push_back(floor.firstPaint);
            appGrid.push_back(app.contentReady);
        }
        const double floorMs = bench::median(bareFrames), gridMs = bench::median(appGrid);
        std::printf("shell_launch_frames frames=%d rounds=%d app_first_grid_ms=%s bare_qwidget_first_paint_ms=%s "
                    "ratio=%s goal_ratio=%s%s load=%.1f\n",
                    frames, rounds, fixed(gridMs).c_str(), fixed(floorMs).c_str(), fixed(gridMs / floorMs).c_str(),
                    frames == 10'000 ? "1.5" : "2", frames == 10'000 ? "" : " goal_ms=500", bench::loadAverage());
        std::fflush(stdout);
    }
    if (!wanted("handover"))
        return 0;

    // Hand-over: one running instance; each second start must exit 0.
    Home home;
    const auto environment = home.environment(display.name);
    Child primary;
    launch(display, {application}, environment, primary);
    const std::string socket = home.root.filePath(QStringLiteral("runtime/Quillmote/instance.sock")).toStdString();
    const std::string line = "{\"activate\":true,\"token\":\"\"}\n";
    std::vector<double> secondStart, viaSocat;
    for (int round = 0; round < rounds + 1; ++round) {
        auto start = Clock::now();
        Child second = spawn({application}, environment, false);
        if (const int status = waitExit(second); status != 0)
            fail("a second start exited with " + std::to_string(status));
        const double secondMs = msSince(start);
        double socatMs = 0;
        if (!socat.isEmpty()) {
            start = Clock::now();
            Child client = spawn({socat.toStdString(), "-", "UNIX-CONNECT:" + socket}, environment, false, true);
            if (::write(client.input, line.data(), line.size()) != ssize_t(line.size()))
                fail("socat took no input");
            ::close(client.input);
            client.input = -1;
            if (const int status = waitExit(client); status != 0)
                fail("socat exited with " + std::to_string(status));
            socatMs = msSince(start);
        }
        if (round == 0)
            continue;
        secondStart.push_back(secondMs);
        viaSocat.push_back(socatMs);
    }
    stop(primary);
    if (socat.isEmpty()) {
        std::printf("shell_handover rounds=%d second_start_ms=%s socat_ms=unavailable\n", rounds,
                    fixed(bench::median(secondStart)).c_str());
    } else {
        const double handover = bench::median(secondStart), floor = bench::median(viaSocat);
        std::printf("shell_handover rounds=%d second_start_ms=%s socat_same_line_ms=%s ratio=%s\n", rounds,
                    fixed(handover).c_str(), fixed(floor).c_str(), fixed(handover / floor).c_str());
    }
    return 0;
}
