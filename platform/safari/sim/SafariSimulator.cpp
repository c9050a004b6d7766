// quillmote-safari-sim: plays the browser for the Safari extension and for the
// application. It starts headless Chromium with the extension bundle's page
// scripts (ChromiumSafari), the bundle's extension process, and serves the
// application's socket $XDG_RUNTIME_DIR/<appGroup>/safari.sock (the app group
// of the extension bundle's BridgeConfiguration.json). Commands come one per
// line on standard input; every happening is one line on standard output.

#include "platform/Bundle.h"
#include "platform/LittleEndian.h"
#include "platform/Paths.h"
#include "platform/UnixSignals.h"
#include "platform/safari/ExtensionProcess.h"
#include "platform/safari/ExtensionWire.h"
#include "platform/safari/sim/ChromiumSafari.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using platform::safari::ExtensionProcess;
using platform::safari::Page;
using platform::safari::Tab;
using platform::safari::Window;
using platform::safari::sim::ChromiumSafari;
using platform::safari::sim::ChromiumSafariOptions;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char *simHelp = R"(usage: quillmote-safari-sim --bundle <path to Quillmote.app> [options]

Plays Safari for the Quillmote Safari extension: headless Chromium with the
extension's page scripts, the bundle's extension process, and the socket
$XDG_RUNTIME_DIR/<appGroup>/safari.sock for the application.

options:
  --bundle <path>          the application bundle (Quillmote.app) whose extension runs
  --chromium <path>        the Chromium executable (default: $CHROMIUM, else /usr/bin/chromium)
  --allowed-domains a,b    the sites whose pages run the page scripts (default: the extension's Info.json)
  --log <file>             Chromium's own output (default: discarded)
  --help                   this text

commands, one per line on standard input:
  open <url>               a new window showing the address; it becomes the active window
  private <url>            the same as a private window
  activate <window index>  makes an open window the active one (windows count from 0)
  navigate <url>           loads the address in the active window's tab
  resize <w>x<h>           the viewport of every tab, in points
  scale <factor>           the device scale of every tab
  toolbar-click            clicks the extension's toolbar item in the active window (shows the popover)
  background               another application comes to the front (open, private, activate and
                           toolbar-click bring the browser back to the front)
  quit                     ends the simulator (also at the end of standard input)

events, one per line on standard output:
  ready <socket path>      the browser, the extension process and the socket are up
  window <index>           a window was opened
  loaded <index>           the window's page finished loading
  navigating <index>       the window's page is about to load another address
  active <index>           the window became the active one
  resized <w>x<h>          scale <factor>
  validated <index> <enabled|disabled> <badge>
                           the extension answered a toolbar validation
  popover shown            the extension showed its popover (or: popover not shown)
  app connected            app disconnected
  dispatch <name> [<type>] a message of the application went to the extension (its
                           "type" when it has one)
  settings <extension id>  the application asked for the extension's settings
  extension exited <code>  the extension's process ended (or: extension exited signal <n>)
  error <text>             a command or a start-up step failed
)";

void simPrint(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One connection of the application.
struct SimClient
{
    int fd = -1;
    QByteArray buffer;
    std::unique_ptr<QSocketNotifier> notifier;
    ~SimClient()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

class Simulator
{
public:
    static constexpr std::size_t maxRequestBytes = 1048576;

    bool start(const QStringList &arguments);
    void stop();

private:
    bool prepareSocket(const QString &folder);
    void accept();
    void readClient(int fd);
    void dropClient(int fd);
    bool send(int fd, const ordered_json &message);
    ordered_json state() const;
    void broadcastState();
    void setFrontmost(bool frontmost);
    void handleRequest(int fd, const json &request);

    void readCommands();
    void command(const QString &line);
    int indexOf(const Window &window) const;
    void validate(const Window &window);
    void watchLoad(const Window &window);

    QString m_extensionID;
    QString m_socketPath;
    int m_listener = -1;
    std::unique_ptr<QSocketNotifier> m_acceptNotifier;
    std::map<int, std::unique_ptr<SimClient>> m_clients;
    bool m_running = true;
    bool m_frontmost = false;

    std::unique_ptr<ExtensionProcess> m_process;
    std::unique_ptr<ChromiumSafari> m_browser;
    std::vector<Window> m_windows;
    QSize m_viewport{1280, 720};
    double m_scale = 1.0;

    std::unique_ptr<QSocketNotifier> m_stdin;
    QByteArray m_input;
    bool m_stopped = false;
};

QString simStatus(int status)
{
    if (WIFEXITED(status))
        return QString::number(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return QStringLiteral("signal %1").arg(WTERMSIG(status));
    return QString::number(status);
}

bool Simulator::start(const QStringList &arguments)
{
    QString bundlePath;
    ChromiumSafariOptions options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("--bundle") && hasValue)
            bundlePath = arguments[++i];
        else if (argument == QLatin1String("--chromium") && hasValue)
            options.chromium = arguments[++i];
        else if (argument == QLatin1String("--allowed-domains") && hasValue)
            options.allowedDomains = arguments[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (argument == QLatin1String("--log") && hasValue)
            options.logFile = arguments[++i];
        else {
            simPrint(QStringLiteral("error unknown argument %1 (see --help)").arg(argument));
            return false;
        }
    }
    const auto bundle = bundlePath.isEmpty() ? std::nullopt : platform::Bundle::at(bundlePath);
    const auto extension = bundle ? bundle->plugIn(QStringLiteral("QuillmoteSafariExtension.appex")) : std::nullopt;
    if (!extension) {
        simPrint(QStringLiteral("error no Safari extension in the bundle %1").arg(bundlePath));
        return false;
    }
    m_extensionID = extension->identifier();
    const auto configurationPath =
        extension->resourcePath(QStringLiteral("BridgeConfiguration"), QStringLiteral("json"));
    QFile configurationFile(configurationPath.value_or(QString()));
    const json configuration = configurationFile.open(QIODevice::ReadOnly)
                                   ? json::parse(configurationFile.readAll().toStdString(), nullptr, false)
                                   : json();
    const std::string appGroup =
        configuration.is_object() ? platform::safari::wire::stringField(configuration, "appGroup") : std::string();
    const auto folder = platform::Paths::groupContainerDirectory(QString::fromStdString(appGroup));
    if (!folder) {
        simPrint(QStringLiteral("error no app group folder (appGroup \"%1\", XDG_RUNTIME_DIR)")
                     .arg(QString::fromStdString(appGroup)));
        return false;
    }

    QString error;
    m_process = ExtensionProcess::start(*extension, &error);
    if (!m_process) {
        simPrint(QStringLiteral("error extension process: %1").arg(error));
        return false;
    }
    ExtensionProcess::Events events;
    events.popover = [](bool shown) {
        simPrint(shown ? QStringLiteral("popover shown") : QStringLiteral("popover not shown"));
    };
    events.finished = [](int status) { simPrint(QStringLiteral("extension exited %1").arg(simStatus(status))); };
    m_process->setEvents(events);

    options.extensionBundle = extension->bundlePath();
    m_browser = ChromiumSafari::start(options, m_process.get(), &error);
    if (!m_browser) {
        simPrint(QStringLiteral("error browser: %1").arg(error));
        return false;
    }
    m_process->setBrowser(m_browser.get());

    if (!prepareSocket(*folder))
        return false;

    m_stdin = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(m_stdin.get(), &QSocketNotifier::activated, [this] { readCommands(); });
    simPrint(QStringLiteral("ready %1").arg(m_socketPath));
    return true;
}

bool Simulator::prepareSocket(const QString &folder)
{
    const QByteArray folderPath = QFile::encodeName(folder);
    struct stat info{};
    if ((::mkdir(folderPath.constData(), 0700) != 0 && errno != EEXIST) || ::lstat(folderPath.constData(), &info) != 0
        || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        simPrint(QStringLiteral("error the folder %1 is not a private folder of this user").arg(folder));
        return false;
    }
    m_socketPath = folder + QStringLiteral("/safari.sock");
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof(address.sun_path)) {
        simPrint(QStringLiteral("error the socket path %1 is too long").arg(m_socketPath));
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    // A socket left behind is replaced; one that answers belongs to another simulator.
    if (::lstat(path.constData(), &info) == 0) {
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live || !S_ISSOCK(info.st_mode) || ::unlink(path.constData()) != 0) {
            simPrint(QStringLiteral("error %1 is in use").arg(m_socketPath));
            return false;
        }
    }
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const mode_t previous = ::umask(0177);
    const bool bound =
        m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::umask(previous);
    if (!bound || ::chmod(path.constData(), 0600) != 0 || ::listen(m_listener, 8) != 0) {
        simPrint(QStringLiteral("error cannot listen on %1: %2")
                     .arg(m_socketPath, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_acceptNotifier = std::make_unique<QSocketNotifier>(m_listener, QSocketNotifier::Read);
    QObject::connect(m_acceptNotifier.get(), &QSocketNotifier::activated, [this] { accept(); });
    return true;
}

ordered_json Simulator::state() const
{
    ordered_json extensions = ordered_json::object();
    extensions[m_extensionID.toStdString()] = {{"enabled", true}};
    return {{"event", "state"}, {"installed", true}, {"running", m_running}, {"version", "26.1"},
            {"extensions", extensions}, {"frontmost", m_frontmost}};
}

bool Simulator::send(int fd, const ordered_json &message)
{
    const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    QByteArray bytes;
    platform::appendLittleEndian(bytes, text.size(), 4);
    bytes.append(text.data(), qsizetype(text.size()));
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

void Simulator::broadcastState()
{
    for (const auto &[fd, client] : m_clients)
        send(fd, state());
}

void Simulator::setFrontmost(bool frontmost)
{
    if (m_frontmost == frontmost)
        return;
    m_frontmost = frontmost;
    broadcastState();
}

void Simulator::accept()
{
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        // An application that stops reading is dropped rather than stalling the browser.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        auto client = std::make_unique<SimClient>();
        client->fd = fd;
        client->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(client->notifier.get(), &QSocketNotifier::activated, [this, fd] { readClient(fd); });
        m_clients[fd] = std::move(client);
        simPrint(QStringLiteral("app connected"));
        if (!send(fd, state()))
            dropClient(fd);
    }
}

void Simulator::dropClient(int fd)
{
    if (m_clients.erase(fd))
        simPrint(QStringLiteral("app disconnected"));
}

void Simulator::readClient(int fd)
{
    const auto found = m_clients.find(fd);
    if (found == m_clients.end())
        return;
    SimClient &client = *found->second;
    char chunk[65536];
    const ssize_t got = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got <= 0) {
        dropClient(fd);
        return;
    }
    client.buffer.append(chunk, got);
    while (client.buffer.size() >= 4) {
        const std::size_t length = std::size_t(platform::readLittleEndian(client.buffer, 0, 4));
        if (length > maxRequestBytes) {
            dropClient(fd);
            return;
        }
        if (std::size_t(client.buffer.size()) < 4 + length)
            return;
        const char *text = client.buffer.constData() + 4;
        const json request = json::parse(text, text + length, nullptr, false);
        client.buffer.remove(0, qsizetype(4 + length));
        if (!request.is_object() || !request.contains("serial") || !request["serial"].is_number_integer()) {
            dropClient(fd);
            return;
        }
        handleRequest(fd, request);
        if (!m_clients.count(fd))
            return;
    }
}

void Simulator::handleRequest(int fd, const json &request)
{
    const ordered_json serial = request["serial"];
    auto failure = [&](int code) {
        return ordered_json{{"serial", serial}, {"error", {{"domain", "SFErrorDomain"}, {"code", code}}}};
    };
    const std::string kind = platform::safari::wire::stringField(request, "request");
    ordered_json reply;
    if (kind != "dispatch" && kind != "showSettings") {
        reply = failure(3);
    } else if (!request.contains("extension") || !request["extension"].is_string() ||
               request["extension"].get<std::string>() != m_extensionID.toStdString()) {
        reply = failure(2);
    } else if (kind == "showSettings") {
        simPrint(QStringLiteral("settings %1").arg(m_extensionID));
        reply = {{"serial", serial}};
    } else if (!m_process || !m_process->isRunning()) {
        reply = failure(1);
    } else {
        const auto name = request.find("name");
        const auto userInfo = request.find("userInfo");
        if (name == request.end() || !name->is_string() ||
            (userInfo != request.end() && !userInfo->is_object() && !userInfo->is_null())) {
            reply = failure(3);
        } else {
            std::optional<json> info;
            if (userInfo != request.end() && userInfo->is_object())
                info = *userInfo;
            // The message's type too: a probe goes out at any time, a status answers a verified greeting.
            QString line = QStringLiteral("dispatch ") + QString::fromStdString(name->get<std::string>());
            if (info)
                if (const auto type = info->find("type"); type != info->end() && type->is_string())
                    line += QLatin1Char(' ') + QString::fromStdString(type->get<std::string>());
            simPrint(line);
            m_process->messageReceivedFromContainingApp(name->get<std::string>(), info);
            reply = {{"serial", serial}};
        }
    }
    if (!send(fd, reply))
        dropClient(fd);
}

int Simulator::indexOf(const Window &window) const
{
    for (std::size_t i = 0; i < m_windows.size(); ++i)
        if (m_windows[i] == window)
            return int(i);
    return -1;
}

void Simulator::validate(const Window &window)
{
    const int index = indexOf(window);
    m_process->validateToolbarItem(window, [index](bool enabled, const QString &badge) {
        simPrint(QStringLiteral("validated %1 %2 %3")
                     .arg(index)
                     .arg(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"), badge)
                     .trimmed());
    });
}

// Reports the load of the window's active tab and validates its toolbar item then.
void Simulator::watchLoad(const Window &window)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [this, timer, window, waited] {
        const Tab tab = m_browser ? m_browser->activeTab(window) : Tab();
        *waited += 20;
        if (!tab || m_browser->isLoaded(tab)) {
            if (tab) {
                simPrint(QStringLiteral("loaded %1").arg(indexOf(window)));
                validate(window);
            }
            timer->deleteLater();
        } else if (*waited > 60000) {
            simPrint(QStringLiteral("error window %1 did not finish loading").arg(indexOf(window)));
            timer->deleteLater();
        }
    });
    timer->start();
}

void Simulator::readCommands()
{
    char chunk[4096];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR)
        return;
    if (got <= 0) {
        m_stdin->setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    m_input.append(chunk, got);
    for (qsizetype end; (end = m_input.indexOf('\n')) >= 0;) {
        const QString line = QString::fromUtf8(m_input.left(end)).trimmed();
        m_input.remove(0, end + 1);
        if (!line.isEmpty())
            command(line);
    }
}

void Simulator::command(const QString &line)
{
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    const QString verb = space < 0 ? line : line.left(space);
    const QString argument = space < 0 ? QString() : line.mid(space + 1).trimmed();
    Window active;
    m_browser->getActiveWindow([&active](std::optional<Window> window) { active = window.value_or(Window()); });

    if (verb == QLatin1String("open") || verb == QLatin1String("private")) {
        const QUrl url(argument);
        if (!url.isValid() || argument.isEmpty()) {
            simPrint(QStringLiteral("error not an address: %1").arg(argument));
            return;
        }
        const Window window = m_browser->openWindow(url, verb == QLatin1String("private"));
        if (!window) {
            simPrint(QStringLiteral("error the browser opened no window"));
            return;
        }
        m_windows.push_back(window);
        setFrontmost(true);
        simPrint(QStringLiteral("window %1").arg(m_windows.size() - 1));
        watchLoad(window);
    } else if (verb == QLatin1String("activate")) {
        bool ok = false;
        const int index = argument.toInt(&ok);
        if (!ok || index < 0 || std::size_t(index) >= m_windows.size()) {
            simPrint(QStringLiteral("error no window %1").arg(argument));
            return;
        }
        m_browser->activateWindow(m_windows[std::size_t(index)]);
        setFrontmost(true);
        simPrint(QStringLiteral("active %1").arg(index));
        validate(m_windows[std::size_t(index)]);
    } else if (verb == QLatin1String("navigate")) {
        const QUrl url(argument);
        const Tab tab = active ? m_browser->activeTab(active) : Tab();
        if (!tab || !url.isValid() || argument.isEmpty()) {
            simPrint(tab ? QStringLiteral("error not an address: %1").arg(argument)
                         : QStringLiteral("error no active window"));
            return;
        }
        simPrint(QStringLiteral("navigating %1").arg(indexOf(active)));
        m_browser->navigate(tab, url);
        watchLoad(active);
    } else if (verb == QLatin1String("resize")) {
        const QStringList parts = argument.split(QLatin1Char('x'));
        bool okWidth = false;
        bool okHeight = false;
        const int width = parts.size() == 2 ? parts[0].toInt(&okWidth) : 0;
        const int height = parts.size() == 2 ? parts[1].toInt(&okHeight) : 0;
        if (!okWidth || !okHeight || width <= 0 || height <= 0 || width > 16384 || height > 16384) {
            simPrint(QStringLiteral("error not a size: %1").arg(argument));
            return;
        }
        m_viewport = QSize(width, height);
        m_browser->setViewport(m_viewport, m_scale);
        simPrint(QStringLiteral("resized %1x%2").arg(width).arg(height));
    } else if (verb == QLatin1String("scale")) {
        bool ok = false;
        const double scale = argument.toDouble(&ok);
        if (!ok || !(scale > 0 && scale <= 8)) {
            simPrint(QStringLiteral("error not a scale: %1").arg(argument));
            return;
        }
        m_scale = scale;
        m_browser->setViewport(m_viewport, m_scale);
        simPrint(QStringLiteral("scale %1").arg(scale));
    } else if (verb == QLatin1String("toolbar-click")) {
        if (!active) {
            simPrint(QStringLiteral("error no active window"));
            return;
        }
        setFrontmost(true);
        // As the browser does for an item with a popover: validate, then show it.
        validate(active);
        m_process->popoverWillShow(active);
        m_process->popoverViewController();
    } else if (verb == QLatin1String("background")) {
        setFrontmost(false);
    } else if (verb == QLatin1String("quit")) {
        QCoreApplication::quit();
    } else {
        simPrint(QStringLiteral("error unknown command %1 (see --help)").arg(verb));
    }
}

void Simulator::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_running = false;
    m_frontmost = false;
    broadcastState();
    m_clients.clear();
    m_acceptNotifier.reset();
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    m_stdin.reset();
    // The browser calls the process's handler: it goes first.
    m_browser.reset();
    m_process.reset();
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(simHelp, stdout);
            return 0;
        }
    QCoreApplication application(argc, argv);
    platform::quitOnTerminationSignals();
    Simulator simulator;
    if (!simulator.start(QCoreApplication::arguments())) {
        simulator.stop();
        return 1;
    }
    const int status = QCoreApplication::exec();
    simulator.stop();
    return status;
}
