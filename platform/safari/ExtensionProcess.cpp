/*
 * Runs an executable as a child process and talks to it over a socket pair. A reader thread parses
 * incoming messages and queues them to the starting thread, where handle() sorts them into
 * requests, validation answers and popover notices. Browser objects cross the socket as numbers
 * that intern() hands out and lookup() resolves. Callbacks hold the shared state weakly, so a late
 * one finds nothing instead of a destroyed object. The destructor must stop the reader before it
 * takes the state apart.
 */
#include "platform/safari/ExtensionProcess.h"

#include "platform/Bundle.h"
#include "platform/safari/ExtensionWire.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform::safari {

// The socket's descriptor number in the extension's process.
constexpr int extensionSocketFd = 3;

// Must be owned by a shared_ptr before readLoop() or replier() runs, because weak_from_this() is
// empty otherwise and messages and replies would be dropped. The mutex guards the number tables,
// the serials and the waiting validations.
class ExtensionProcessState : public std::enable_shared_from_this<ExtensionProcessState>
{
public:
    using Object = std::variant<Window, Tab, Page, ToolbarItem>;

    ExtensionProcessState(int fd) : fd(fd), writer(fd) {}
    ~ExtensionProcessState()
    {
        if (fd >= 0)
            ::close(fd);
        if (pidfd >= 0)
            ::close(pidfd);
    }

    // The number of a browser object, the same for the life of the connection.
    template<typename Handle>
    std::int64_t intern(const Handle &handle)
    {
        std::lock_guard lock(mutex);
        const std::size_t hash = handle.hash();
        const auto range = numbers.equal_range(hash);
        // Different objects may share a hash, so it just narrows the search. The type counts too:
        // a Window and a Tab with equal hashes keep separate numbers.
        for (auto it = range.first; it != range.second; ++it) {
            const Object &known = objects.at(it->second);
            if (const Handle *same = std::get_if<Handle>(&known); same && *same == handle)
                return it->second;
        }
        // Numbers start at 1 and are not reused. The table keeps its handle until the state is
        // destroyed, so a number the extension has stored goes on resolving.
        const std::int64_t number = ++lastNumber;
        objects.emplace(number, handle);
        numbers.emplace(hash, number);
        return number;
    }

    // Resolves a number sent by the extension. An unknown number, or one that belongs to another
    // kind of object, gives an empty handle, which serve() tests before use.
    template<typename Handle>
    Handle lookup(const nlohmann::json &value)
    {
        // A field missing from the message arrives here as JSON null, on which get() would throw.
        if (!value.is_number_integer())
            return {};
        std::lock_guard lock(mutex);
        const auto found = objects.find(value.get<std::int64_t>());
        if (found == objects.end())
            return {};
        if (const Handle *handle = std::get_if<Handle>(&found->second))
            return *handle;
        return {};
    }

    // Runs on the starting thread's event loop.
    void post(std::function<void()> work)
    {
        // The context object lives on the thread that created the state, so the queued call runs
        // there. Qt discards work still queued when the context is destroyed.
        QMetaObject::invokeMethod(context.get(), std::move(work), Qt::QueuedConnection);
    }

    void readLoop();
    void handle(const wire::Message &message);
    void serve(const nlohmann::json &serial, const std::string &request, const wire::Message &message);
    // Answers a request once, however often the browser calls back.
    std::function<void(nlohmann::json, const QByteArray *)> replier(const nlohmann::json &serial);
    void reap();

    int fd;
    wire::Writer writer;
    pid_t pid = -1;
    int pidfd = -1;
    std::atomic<bool> running{true};
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    // One of these two is set: the notifier when a pidfd could be opened, the timer otherwise.
    QSocketNotifier *exitNotifier = nullptr;
    QTimer *exitPoll = nullptr;
    std::thread reader;

    Browser *browser = nullptr;
    ExtensionProcess::Events events;

    std::mutex mutex;
    std::int64_t lastNumber = 0;
    std::map<std::int64_t, Object> objects;
    std::unordered_multimap<std::size_t, std::int64_t> numbers;
    std::int64_t lastSerial = 0;
    std::map<std::int64_t, std::function<void(bool, const QString &)>> validations;
};

// Body of the reader thread. It blocks in next() until the peer closes, breaks the framing, or
// reap() or the destructor shuts the socket down.
void ExtensionProcessState::readLoop()
{
    ::pthread_setname_np(::pthread_self(), "safari-browser");
    wire::Reader reader(fd);
    // Shared because std::function needs a copyable callable. Each round ends with a fresh
    // Message, or the next read would overwrite one still waiting in the event queue.
    auto message = std::make_shared<wire::Message>();
    while (reader.next(*message) == wire::Reader::Outcome::message) {
        std::weak_ptr<ExtensionProcessState> weak = weak_from_this();
        post([weak, message] {
            if (auto state = weak.lock())
                state->handle(*message);
        });
        message = std::make_shared<wire::Message>();
    }
    // A peer that broke the framing is dropped; so is one that closed.
    ::shutdown(fd, SHUT_RDWR);
    // The process may still exist here; reap() or the destructor collects its exit separately.
    running = false;
}

std::function<void(nlohmann::json, const QByteArray *)> ExtensionProcessState::replier(const nlohmann::json &serial)
{
    // Shared by the copies of the returned function, so an answer through one silences the others.
    // The atomic exchange lets one caller through even if two threads answer at once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<ExtensionProcessState> weak = weak_from_this();
    return [weak, serial, answered](nlohmann::json fields, const QByteArray *image) {
        auto state = weak.lock();
        if (!state || answered->exchange(true))
            return;
        fields["reply"] = serial;
        // An answer the wire refuses (an image over its cap) still goes, without the image.
        if (!state->writer.send(fields, image) && image)
            state->writer.send(fields, nullptr);
    };
}

void ExtensionProcessState::handle(const wire::Message &message)
{
    const nlohmann::json &body = message.body;
    if (const auto request = body.find("request"); request != body.end() && request->is_string()) {
        const nlohmann::json serial = body.value("serial", nlohmann::json());
        // Without an integer serial there is nothing to address a reply to, so the request is
        // dropped.
        if (serial.is_number_integer())
            serve(serial, request->get<std::string>(), message);
        return;
    }
    if (const auto serial = body.find("validated"); serial != body.end() && serial->is_number_integer()) {
        std::function<void(bool, const QString &)> validation;
        {
            std::lock_guard lock(mutex);
            const auto found = validations.find(serial->get<std::int64_t>());
            if (found == validations.end())
                return;
            // Taken out of the table first, so a repeated answer finds nothing. It is called
            // outside the lock, because a validation that calls validateToolbarItem() again would
            // otherwise block on a mutex its own thread holds.
            validation = std::move(found->second);
            validations.erase(found);
        }
        const auto badge = body.find("badge");
        validation(wire::boolField(body, "enabled"),
                   badge != body.end() && badge->is_string() ? QString::fromStdString(badge->get<std::string>())
                                                             : QString());
        return;
    }
    if (body.contains("popover") && events.popover)
        events.popover(wire::boolField(body, "shown"));
}

// Object numbers go through lookup(), the browser's result comes back through a callback, and
// reply sends it with the serial. A missing object or an unknown request is still answered,
// without a value, so the extension is not left waiting.
void ExtensionProcessState::serve(const nlohmann::json &serial, const std::string &request,
                                  const wire::Message &message)
{
    const nlohmann::json &body = message.body;
    auto reply = replier(serial);
    // Replies with one handle-valued field.
    auto handleReply = [this, reply](const char *key) {
        std::weak_ptr<ExtensionProcessState> weak = weak_from_this();
        // Sends the number of the object in the answer: with "tab" and an object numbered 4, the
        // reply holds tab 4 and the serial. The key is kept as a bare pointer, so it must outlive
        // the callback, as a string literal does.
        return [weak, reply, key](const auto &answer) {
            auto state = weak.lock();
            nlohmann::json fields = nlohmann::json::object();
            if (state && answer && *answer)
                fields[key] = state->intern(*answer);
            reply(fields, nullptr);
        };
    };

    if (request == "getActiveWindow") {
        if (browser)
            browser->getActiveWindow(handleReply("window"));
        else
            reply(nlohmann::json::object(), nullptr);
    } else if (request == "getActiveTab" || request == "getToolbarItem") {
        const Window window = lookup<Window>(body.value("window", nlohmann::json()));
        if (!window)
            reply(nlohmann::json::object(), nullptr);
        else if (request == "getActiveTab")
            window.getActiveTab(handleReply("tab"));
        else
            window.getToolbarItem(handleReply("toolbarItem"));
    } else if (request == "getActivePage") {
        const Tab tab = lookup<Tab>(body.value("tab", nlohmann::json()));
        if (tab)
            tab.getActivePage(handleReply("page"));
        else
            reply(nlohmann::json::object(), nullptr);
    } else if (request == "getProperties" || request == "getScreenshotOfVisibleArea" ||
               request == "dispatchMessageToScript") {
        const Page page = lookup<Page>(body.value("page", nlohmann::json()));
        if (!page) {
            reply(nlohmann::json::object(), nullptr);
        } else if (request == "getProperties") {
            page.getProperties([reply](const std::optional<PageProperties> &properties) {
                nlohmann::json fields = nlohmann::json::object();
                if (properties) {
                    nlohmann::json value = {{"usesPrivateBrowsing", properties->usesPrivateBrowsing},
                                            {"active", properties->active}};
                    if (properties->url)
                        value["url"] = properties->url->toString(QUrl::FullyEncoded).toStdString();
                    if (properties->title)
                        value["title"] = properties->title->toStdString();
                    fields["properties"] = std::move(value);
                }
                reply(fields, nullptr);
            });
        } else if (request == "getScreenshotOfVisibleArea") {
            page.getScreenshotOfVisibleArea([reply](const std::optional<QImage> &image) {
                // A local is enough, since reply writes the image to the socket before it returns.
                // A missing or unencodable image gives an empty array, and the reply goes without
                // one.
                const QByteArray png = image ? wire::encodePng(*image) : QByteArray();
                reply(nlohmann::json::object(), png.isEmpty() ? nullptr : &png);
            });
        } else {
            const auto name = body.find("name");
            if (name != body.end() && name->is_string())
                page.dispatchMessageToScript(name->get<std::string>(), body.value("userInfo", nlohmann::json()));
            reply(nlohmann::json::object(), nullptr);
        }
    } else if (request == "setImage") {
        const ToolbarItem item = lookup<ToolbarItem>(body.value("toolbarItem", nlohmann::json()));
        if (item)
            item.setImage(message.image ? wire::decodePng(*message.image).value_or(QImage()) : QImage());
        reply(nlohmann::json::object(), nullptr);
    } else {
        reply(nlohmann::json::object(), nullptr);
    }
}

void ExtensionProcessState::reap()
{
    // Once the child is collected pid is -1, and waitpid(-1) would take the status of an unrelated
    // child.
    if (pid <= 0)
        return;
    int status = 0;
    pid_t done;
    do
        done = ::waitpid(pid, &status, WNOHANG);
    while (done < 0 && errno == EINTR);
    if (done == 0)
        return;
    // Cleared before finished is called, so pid() already reports the end there, and the
    // destructor does not signal a number the system may have given to another process.
    pid = -1;
    running = false;
    ::shutdown(fd, SHUT_RDWR);
    // A pidfd stays readable once the process has ended, so an enabled notifier would fire again
    // and again.
    if (exitNotifier)
        exitNotifier->setEnabled(false);
    if (exitPoll)
        exitPoll->stop();
    // When waitpid() failed there is no status to report, so finished is not called.
    if (done > 0 && events.finished)
        events.finished(status);
}

namespace {

// Frees the spawn actions whichever way start() returns; a copy would free them twice.
struct ProcessSpawnActions
{
    posix_spawn_file_actions_t actions{};
    ProcessSpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~ProcessSpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    ProcessSpawnActions(const ProcessSpawnActions &) = delete;
    ProcessSpawnActions &operator=(const ProcessSpawnActions &) = delete;
};

} // namespace

std::unique_ptr<ExtensionProcess> ExtensionProcess::start(const Bundle &extension, QString *error,
                                                          const QString &logFile)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return nullptr;
    };
    const QString executable = extension.mainExecutablePath();
    const QByteArray path = QFile::encodeName(executable);
    // posix_spawn() does not search PATH, and a relative path would depend on the current
    // directory.
    if (!executable.startsWith(QLatin1Char('/')) || ::access(path.constData(), X_OK) != 0)
        return fail(QStringLiteral("%1 is not an executable").arg(executable));

    // Close-on-exec keeps both ends out of other programs this process starts; a copy held there
    // would keep the connection open after the extension has gone.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return fail(QStringLiteral("socketpair: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));

    // The actions run in the child in the order added: the socket must be copied to descriptor 3
    // before everything from 4 up is closed.
    ProcessSpawnActions spawn;
    // dup2 clears close-on-exec on the copy that the child keeps.
    posix_spawn_file_actions_adddup2(&spawn.actions, pair[1], extensionSocketFd);
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const QByteArray log = QFile::encodeName(logFile);
    if (logFile.isEmpty())
        posix_spawn_file_actions_adddup2(&spawn.actions, STDERR_FILENO, STDOUT_FILENO);
    else {
        posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, log.constData(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&spawn.actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, extensionSocketFd + 1);
    QByteArray fdText = QByteArray::number(extensionSocketFd);
    char *const arguments[] = {const_cast<char *>(path.constData()), const_cast<char *>("--socket-fd"),
                               fdText.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn() returns the error number instead of setting errno. Our copy of the child's end
    // is closed whatever the result; left open, it would keep the reader from seeing end of file
    // when the child exits.
    const int spawned = ::posix_spawn(&pid, path.constData(), &spawn.actions, nullptr, arguments, environ);
    ::close(pair[1]);
    if (spawned != 0) {
        ::close(pair[0]);
        return fail(QStringLiteral("%1: %2").arg(executable, QString::fromLocal8Bit(std::strerror(spawned))));
    }

    std::unique_ptr<ExtensionProcess> process(new ExtensionProcess);
    auto state = std::make_shared<ExtensionProcessState>(pair[0]);
    process->m_state = state;
    state->pid = pid;
    // Gives -1 on kernels without pidfd_open, which selects the polling timer below.
    state->pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    std::weak_ptr<ExtensionProcessState> weak = state;
    if (state->pidfd >= 0) {
        state->exitNotifier = new QSocketNotifier(state->pidfd, QSocketNotifier::Read, state->context.get());
        // Captured weakly because the state owns the context, which owns the notifier; a strong
        // pointer here would keep the state alive for good.
        QObject::connect(state->exitNotifier, &QSocketNotifier::activated, state->context.get(), [weak] {
            if (auto state = weak.lock())
                state->reap();
        });
    } else {
        state->exitPoll = new QTimer(state->context.get());
        QObject::connect(state->exitPoll, &QTimer::timeout, state->context.get(), [weak] {
            if (auto state = weak.lock())
                state->reap();
        });
        state->exitPoll->start(50);
    }
    // A plain pointer is enough, as the destructor joins the thread before giving up the state.
    // Messages read before the caller has set a browser and events are not lost: their handling
    // waits for the event loop.
    state->reader = std::thread([state = state.get()] { state->readLoop(); });
    return process;
}

// Blocks the calling thread while the child ends, and does not report finished. The shutdown makes
// the reader's read() return, so the join can complete.
ExtensionProcess::~ExtensionProcess()
{
    ExtensionProcessState &state = *m_state;
    ::shutdown(state.fd, SHUT_RDWR);
    if (state.reader.joinable())
        state.reader.join();
    if (state.pid > 0) {
        bool ended = false;
        for (int waited = 0; waited < 3000 && !ended; waited += 10) {
            int status = 0;
            const pid_t done = ::waitpid(state.pid, &status, WNOHANG);
            // An error other than EINTR means there is no child left to wait for.
            ended = done == state.pid || (done < 0 && errno != EINTR);
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(state.pid, SIGKILL);
            int status = 0;
            while (::waitpid(state.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        state.pid = -1;
    }
    state.running = false;
    // A browser callback may hold the state a little longer, so the events are emptied and cannot
    // reach their owner afterwards. The context goes after the join, because the reader posts to
    // it.
    state.events = {};
    state.context.reset();
}

void ExtensionProcess::setBrowser(Browser *browser)
{
    m_state->browser = browser;
}

void ExtensionProcess::setEvents(Events events)
{
    m_state->events = std::move(events);
}

// Turns false as soon as the connection ends, which can be before the process is collected and
// pid() becomes -1.
bool ExtensionProcess::isRunning() const
{
    return m_state->running;
}

pid_t ExtensionProcess::pid() const
{
    return m_state->pid;
}

namespace {

// Leaves the key out when there is no user info, which keeps that case distinct from a JSON null.
void processPutUserInfo(nlohmann::json &body, const std::optional<nlohmann::json> &userInfo)
{
    if (userInfo)
        body["userInfo"] = *userInfo;
}

} // namespace

void ExtensionProcess::messageReceived(const std::string &name, const Page &page,
                                       const std::optional<nlohmann::json> &userInfo)
{
    if (!page)
        return;
    nlohmann::json body = {{"call", "messageReceived"}, {"name", name}, {"page", m_state->intern(page)}};
    processPutUserInfo(body, userInfo);
    m_state->writer.send(body);
}

void ExtensionProcess::messageReceivedFromContainingApp(const std::string &name,
                                                        const std::optional<nlohmann::json> &userInfo)
{
    nlohmann::json body = {{"call", "messageReceivedFromContainingApp"}, {"name", name}};
    processPutUserInfo(body, userInfo);
    m_state->writer.send(body);
}

// Keeps the callback until handle() receives an answer with the same serial. With an empty window
// or a failed send it is dropped without being called.
void ExtensionProcess::validateToolbarItem(const Window &window,
                                           std::function<void(bool enabled, const QString &badgeText)> validation)
{
    if (!window)
        return;
    std::int64_t serial;
    {
        // Stored before sending, so the answer finds it. The lock ends with this block because
        // intern(), used below to build the message, takes the same mutex.
        std::lock_guard lock(m_state->mutex);
        serial = ++m_state->lastSerial;
        m_state->validations.emplace(serial, std::move(validation));
    }
    if (!m_state->writer.send(
            {{"call", "validateToolbarItem"}, {"window", m_state->intern(window)}, {"serial", serial}})) {
        std::lock_guard lock(m_state->mutex);
        m_state->validations.erase(serial);
    }
}

void ExtensionProcess::popoverWillShow(const Window &window)
{
    if (window)
        m_state->writer.send({{"call", "popoverWillShow"}, {"window", m_state->intern(window)}});
}

QObject *ExtensionProcess::popoverViewController()
{
    std::int64_t serial;
    {
        std::lock_guard lock(m_state->mutex);
        serial = ++m_state->lastSerial;
    }
    if (!m_state->writer.send({{"call", "popoverViewController"}, {"serial", serial}}) && m_state->events.popover) {
        // A failed send is reported as not shown, through the event loop, so the event does not
        // arrive while the caller is still inside this call. The events may be replaced meanwhile,
        // hence the second test.
        std::weak_ptr<ExtensionProcessState> weak = m_state;
        m_state->post([weak] {
            if (auto state = weak.lock(); state && state->events.popover)
                state->events.popover(false);
        });
    }
    return nullptr;
}

void ExtensionProcess::pageWillNavigate(const Page &page, const std::optional<QUrl> &url)
{
    if (!page)
        return;
    nlohmann::json body = {{"call", "pageWillNavigate"}, {"page", m_state->intern(page)}};
    if (url)
        body["url"] = url->toString(QUrl::FullyEncoded).toStdString();
    m_state->writer.send(body);
}

} // namespace platform::safari
