#include "platform/safari/sim/DevToolsPipe.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform::safari::sim {

namespace {

bool devtoolsWaitForExit(pid_t pid, int milliseconds)
{
    for (int waited = 0; waited <= milliseconds; waited += 20) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        ::usleep(20 * 1000);
    }
    return false;
}

} // namespace

std::unique_ptr<DevToolsPipe> DevToolsPipe::start(const QString &program, const QStringList &arguments,
                                                  const QString &logFile, QString *error)
{
    int toBrowser[2] = {-1, -1};
    int fromBrowser[2] = {-1, -1};
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
        if (error)
            *error = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        for (int fd : {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1]})
            if (fd >= 0)
                ::close(fd);
        return nullptr;
    }

    std::vector<std::string> storage;
    storage.push_back(program.toStdString());
    for (const QString &argument : arguments)
        storage.push_back(argument.toStdString());
    storage.emplace_back("--remote-debugging-pipe");
    std::vector<char *> argv;
    for (std::string &text : storage)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies that the child keeps.
    posix_spawn_file_actions_adddup2(&actions, toBrowser[0], 3);
    posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], 4);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = logFile.isEmpty() ? std::string("/dev/null") : logFile.toStdString();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that its helpers end with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    if (spawned != 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(std::strerror(spawned)));
        ::close(toBrowser[1]);
        ::close(fromBrowser[0]);
        return nullptr;
    }

    std::unique_ptr<DevToolsPipe> pipe(new DevToolsPipe);
    pipe->m_pid = pid;
    pipe->m_writeFd = toBrowser[1];
    pipe->m_readFd = fromBrowser[0];
    ::fcntl(pipe->m_readFd, F_SETFL, ::fcntl(pipe->m_readFd, F_GETFL) | O_NONBLOCK);
    pipe->m_notifier = new QSocketNotifier(pipe->m_readFd, QSocketNotifier::Read, pipe.get());
    connect(pipe->m_notifier, &QSocketNotifier::activated, pipe.get(), [p = pipe.get()] { p->readAvailable(); });
    return pipe;
}

DevToolsPipe::~DevToolsPipe()
{
    if (m_writeFd >= 0 && m_readFd >= 0) {
        // A polite end first: the browser flushes its profile and exits.
        send("Browser.close", nlohmann::json::object());
    }
    closePipe();
    if (m_writeFd >= 0) {
        ::close(m_writeFd);
        m_writeFd = -1;
    }
    if (m_pid > 0) {
        const pid_t pid = pid_t(m_pid);
        if (!devtoolsWaitForExit(pid, 3000)) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            devtoolsWaitForExit(pid, 3000);
        } else {
            ::kill(-pid, SIGKILL); // helpers left behind by the browser
        }
    }
}

void DevToolsPipe::closePipe()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_readFd >= 0) {
        ::close(m_readFd);
        m_readFd = -1;
    }
    // Commands still waiting will never be answered.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto &[id, reply] : pending)
        if (reply)
            reply(nlohmann::json(), std::string("the browser closed its pipe"));
}

void DevToolsPipe::send(const std::string &method, const nlohmann::json &params, const std::string &sessionId,
                        Reply reply)
{
    if (m_writeFd < 0) {
        if (reply)
            reply(nlohmann::json(), std::string("the browser is not running"));
        return;
    }
    const long long id = m_nextId++;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!sessionId.empty())
        message["sessionId"] = sessionId;
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\0');
    if (reply)
        m_pending.emplace(id, std::move(reply));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(m_writeFd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(m_writeFd);
            m_writeFd = -1;
            closePipe();
            return;
        }
        written += std::size_t(n);
    }
}

std::optional<nlohmann::json> DevToolsPipe::call(const std::string &method, const nlohmann::json &params,
                                                 const std::string &sessionId, int timeoutMs, std::string *error)
{
    QEventLoop loop;
    std::optional<nlohmann::json> answer;
    bool done = false;
    auto state = std::make_shared<bool>(true); // outlives the loop when the reply comes late
    send(method, params, sessionId,
         [&, state](const nlohmann::json &result, const std::optional<std::string> &failure) {
             if (!*state)
                 return;
             done = true;
             if (failure) {
                 if (error)
                     *error = *failure;
             } else {
                 answer = result;
             }
             loop.quit();
         });
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, [&] {
            if (error)
                *error = "no answer to " + method;
            loop.quit();
        });
        loop.exec();
    }
    *state = false;
    return answer;
}

void DevToolsPipe::readAvailable()
{
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(m_readFd, chunk, sizeof chunk);
        if (n > 0) {
            m_buffer.append(chunk, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        closePipe(); // end of stream or a read error: the browser is gone
        break;
    }
    // Messages end at a NUL byte; the part already searched is not searched again.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = m_buffer.find('\0', std::max(start, m_scanned));
        if (end == std::string::npos)
            break;
        dispatch(m_buffer.data() + start, end - start);
        start = end + 1;
    }
    m_buffer.erase(0, start);
    m_scanned = m_buffer.size();
}

void DevToolsPipe::dispatch(const char *text, std::size_t length)
{
    nlohmann::json message = nlohmann::json::parse(text, text + length, nullptr, false);
    if (!message.is_object())
        return;
    if (message.contains("id")) {
        const auto found = m_pending.find(message.value("id", -1LL));
        if (found == m_pending.end())
            return;
        Reply reply = std::move(found->second);
        m_pending.erase(found);
        if (!reply)
            return;
        if (message.contains("error"))
            reply(nlohmann::json(), message["error"].value("message", std::string("error")));
        else
            reply(message.value("result", nlohmann::json::object()), std::nullopt);
        return;
    }
    if (!m_events || !message.contains("method"))
        return;
    static const nlohmann::json noParams = nlohmann::json::object();
    const auto params = message.find("params");
    m_events(message.value("method", std::string()), params != message.end() ? *params : noParams,
             message.value("sessionId", std::string()));
}

} // namespace platform::safari::sim
