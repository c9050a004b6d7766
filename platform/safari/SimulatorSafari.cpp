/*
 * Runs one worker thread that connects to the simulator's socket, caches the state it reports and
 * carries requests to it. A caller queues a framed request under the mutex of Shared and signals
 * an eventfd, which wakes the worker from poll; the worker sends the frame, finds the waiting
 * request by the reply's serial number and calls its completion. Requests that pass their deadline
 * or lose their connection get an error instead. Queries such as installed() read only the cached
 * state. Completions and observers are called with the mutex released, because they may call back
 * into the port.
 */
#include "platform/safari/SimulatorSafari.h"

#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/Log.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::safari {
namespace {

using Completion = std::function<void(std::optional<SafariError>)>;
using Observer = std::function<void()>;

const QLoggingCategory &simulatorPortLog()
{
    return platform::log::category("safari");
}

SafariError simulatorPortError(PortError code)
{
    return SafariError{portErrorDomain, long(code)};
}

// The default value also stands for "no connection": nothing installed, nothing running. Comparing
// whole states tells whether observers have anything to hear about.
struct SimulatorPortState
{
    bool installed = false;
    bool running = false;
    bool frontmost = false;
    std::optional<QString> version;
    std::map<std::string, bool> enabled;

    bool operator==(const SimulatorPortState &) const = default;
};

// The cached state of a "state" event; fields of the wrong type read as absent.
SimulatorPortState simulatorPortDecodeState(const nlohmann::json &event)
{
    // Decoding starts from the defaults, not from the previous state, so each event replaces
    // everything. An event with only "running": true therefore leaves installed false and the
    // version unknown.
    SimulatorPortState state;
    if (const auto it = event.find("installed"); it != event.end() && it->is_boolean())
        state.installed = it->get<bool>();
    if (const auto it = event.find("running"); it != event.end() && it->is_boolean())
        state.running = it->get<bool>();
    if (const auto it = event.find("frontmost"); it != event.end() && it->is_boolean())
        state.frontmost = it->get<bool>();
    if (const auto it = event.find("version"); it != event.end() && it->is_string())
        state.version = QString::fromStdString(it->get<std::string>());
    // An extension without a boolean "enabled" gets no entry, and extensionEnabled() answers false
    // for it.
    if (const auto it = event.find("extensions"); it != event.end() && it->is_object())
        for (const auto &[identifier, extension] : it->items())
            if (extension.is_object())
                if (const auto enabled = extension.find("enabled"); enabled != extension.end() && enabled->is_boolean())
                    state.enabled[identifier] = enabled->get<bool>();
    return state;
}

// Why the folder or socket at hand may not be trusted; empty when it may, or
// when there is nothing there yet.
std::string simulatorPortCheckPath(const std::string &path, bool folder, bool &absent)
{
    // lstat does not follow a symbolic link, so a link to a proper folder or socket is judged as a
    // link and refused.
    struct stat status = {};
    if (::lstat(path.c_str(), &status) != 0) {
        // Only a missing path counts as "nothing there yet". Another failure, such as a denied
        // search permission, becomes a reason. The flag is written only when lstat fails, so the
        // caller must set it to false beforehand.
        absent = errno == ENOENT || errno == ENOTDIR;
        return absent ? std::string() : path + ": " + std::strerror(errno);
    }
    if (status.st_uid != ::getuid())
        return path + " belongs to another user";
    if (folder) {
        if (!S_ISDIR(status.st_mode))
            return path + " is not a folder";
        // The mask also covers the set-id and sticky bits, so 02700 is refused just as 0750 is.
        if ((status.st_mode & 07777) != 0700)
            return path + " is not private to its owner (mode 0700)";
    } else if (!S_ISSOCK(status.st_mode)) {
        return path + " is not a socket";
    }
    return {};
}

QByteArray simulatorPortFrame(const nlohmann::json &message)
{
    // The replace handler substitutes invalid UTF-8; the default one would throw from within a
    // request.
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    QByteArray frame(4, '\0');
    // The length goes out lowest byte first: 300 is 0x012c, so the header is 2c 01 00 00.
    const auto size = std::uint32_t(text.size());
    for (int i = 0; i < 4; ++i)
        frame[i] = char((size >> (8 * i)) & 0xff);
    frame.append(text.data(), qsizetype(text.size()));
    return frame;
}

} // namespace

// Everything the port's methods and the worker have in common. The options are constant and the
// eventfd is used without the lock; the members declared after the mutex are read and written only
// while holding it.
struct SimulatorSafari::Shared
{
    struct Pending
    {
        Completion completion;
        Clock::MonotonicTime deadline;
    };

    // The eventfd is non-blocking so that drainWake() returns at once when nobody has signalled.
    explicit Shared(Options options)
        : options(std::move(options))
        , wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    const Options options;
    FileDescriptor wake;

    mutable std::mutex mutex;
    QString folder;
    bool started = false;
    bool stopping = false;
    // True from an accepted connection until disconnected(); request() queues nothing outside that
    // span.
    bool isConnected = false;
    SimulatorPortState state;
    // Requests awaiting a reply, by serial number. An entry is taken out under the lock before its
    // completion is called, so a reply and a deadline cannot both answer the same request.
    std::map<std::int64_t, Pending> pending;
    // Whole frames not yet begun; serve() takes them one at a time.
    std::deque<QByteArray> outgoing;
    std::int64_t nextSerial = 1;
    // Weak, so that the handle given to the caller alone decides how long an observer lives.
    std::vector<std::weak_ptr<Observer>> observers;
    std::string lastRefusal;
    std::thread worker;

    // The eventfd adds up its writes: three signals before the worker wakes are read back as one
    // value of 3. That is enough, because the worker looks at the queue itself and not at the
    // count.
    void signal() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof one);
    }

    void drainWake() const
    {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto read = ::read(wake.get(), &value, sizeof value);
    }

    bool shouldStop() const
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // The strong pointers keep each callback alive while it runs, even if its handle is dropped
    // meanwhile. An observer may therefore still be called once just after its handle is gone.
    void notify()
    {
        std::vector<std::shared_ptr<Observer>> live;
        {
            std::lock_guard lock(mutex);
            std::erase_if(observers, [](const auto &observer) { return observer.expired(); });
            for (const auto &observer : observers)
                if (auto strong = observer.lock())
                    live.push_back(std::move(strong));
        }
        for (const auto &observer : live)
            (*observer)();
    }

    // Logs a refusal once, until the reason changes or a peer is trusted.
    void refuse(const std::string &reason)
    {
        {
            std::lock_guard lock(mutex);
            if (reason == lastRefusal)
                return;
            lastRefusal = reason;
        }
        qCWarning(simulatorPortLog()).noquote()
            << QStringLiteral("Safari simulator refused: %1").arg(QString::fromStdString(reason));
    }

    // A trusted connection to the socket, or an invalid descriptor.
    FileDescriptor connect(const QString &folderPath)
    {
        const std::string folderName = QFile::encodeName(folderPath).toStdString();
        const std::string socketPath = folderName + "/" + simulatorSocketName;
        bool absent = false;
        // The folder comes before the socket, since its mode decides who can put a socket there. A
        // missing folder or socket is passed over without a log entry: the simulator may not have
        // started yet, and run() tries again.
        if (auto reason = simulatorPortCheckPath(folderName, true, absent); !reason.empty() || absent) {
            if (!absent)
                refuse(reason);
            return FileDescriptor();
        }
        if (auto reason = simulatorPortCheckPath(socketPath, false, absent); !reason.empty() || absent) {
            if (!absent)
                refuse(reason);
            return FileDescriptor();
        }
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The terminating zero must fit too, hence ">=": with the 108 bytes Linux gives sun_path,
        // 107 characters pass and 108 are refused.
        if (socketPath.size() >= sizeof address.sun_path) {
            refuse(socketPath + ": path too long");
            return FileDescriptor();
        }
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.isValid())
            return FileDescriptor();
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return FileDescriptor(); // a socket left behind by a simulator that is gone
        // The kernel supplies the peer's user id, so this check does not depend on anything the
        // peer says about itself.
        ucred credentials = {};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
            || credentials.uid != ::getuid()) {
            refuse(socketPath + ": the peer runs as another user");
            return FileDescriptor();
        }
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
        {
            std::lock_guard lock(mutex);
            lastRefusal.clear();
        }
        return fd;
    }

    // Waits for the wake-up or the duration; false when stopping.
    bool pause(std::chrono::milliseconds duration)
    {
        // A signal that arrives during the wait, or was left undrained before it, ends the wait
        // early; the caller then simply retries sooner.
        pollfd fds[1] = {{wake.get(), POLLIN, 0}};
        ::poll(fds, 1, int(duration.count()));
        // Without this the eventfd would stay readable and the next poll would return at once.
        drainWake();
        return !shouldStop();
    }

    // Sorts one message into a state event or a reply and ignores anything else. Completions are
    // collected in `due` and state changes noted in `changed`, so that serve() can act on them
    // outside the mutex.
    void handle(const nlohmann::json &message, std::vector<std::pair<Completion, std::optional<SafariError>>> &due,
                bool &changed)
    {
        if (const auto event = message.find("event"); event != message.end()) {
            if (*event != "state")
                return;
            const auto decoded = simulatorPortDecodeState(message);
            std::lock_guard lock(mutex);
            // A repeated, identical state does not disturb the observers, and several changes read
            // in one pass lead to a single notification.
            if (decoded != state) {
                state = decoded;
                changed = true;
            }
            return;
        }
        const auto serial = message.find("serial");
        if (serial == message.end() || !serial->is_number_integer())
            return;
        Completion completion;
        {
            std::lock_guard lock(mutex);
            const auto it = pending.find(serial->get<std::int64_t>());
            if (it == pending.end())
                return; // already timed out
            completion = std::move(it->second.completion);
            pending.erase(it);
        }
        std::optional<SafariError> error;
        // A missing or null "error" means success; any other value means failure, even if it is
        // not an object. Domain and code are replaced separately, so {"code": 3} gives
        // "SFErrorDomain" with code 3.
        if (const auto given = message.find("error"); given != message.end() && !given->is_null()) {
            error = SafariError{"SFErrorDomain", 0};
            if (given->is_object()) {
                if (const auto domain = given->find("domain"); domain != given->end() && domain->is_string())
                    error->domain = domain->get<std::string>();
                if (const auto code = given->find("code"); code != given->end() && code->is_number_integer())
                    error->code = code->get<long>();
            }
        }
        due.emplace_back(std::move(completion), std::move(error));
    }

    // Serves one trusted connection until it ends, the socket goes or the port stops.
    void serve(int fd, const std::string &socketPath)
    {
        // Both buffers live as long as the connection: input holds a message that has arrived only
        // in part, output the unsent rest of a frame. A new connection thus starts on a frame
        // boundary.
        QByteArray input;
        QByteArray output;
        auto nextCheck = Clock::system().now() + options.retryInterval;
        for (;;) {
            std::vector<std::pair<Completion, std::optional<SafariError>>> due;
            bool changed = false;
            Clock::MonotonicTime earliest = nextCheck;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                // The next frame is taken only when the previous one has gone out completely;
                // otherwise their bytes would mix.
                if (output.isEmpty() && !outgoing.empty()) {
                    output = std::move(outgoing.front());
                    outgoing.pop_front();
                }
                const auto now = Clock::system().now();
                // Expired requests are collected here and answered after unlocking. Their frames
                // may still be sent, and a late reply then finds no entry in handle().
                for (auto it = pending.begin(); it != pending.end();) {
                    if (it->second.deadline <= now) {
                        due.emplace_back(std::move(it->second.completion), simulatorPortError(PortError::timedOut));
                        it = pending.erase(it);
                    } else {
                        earliest = std::min(earliest, it->second.deadline);
                        ++it;
                    }
                }
            }
            for (auto &[completion, error] : due)
                completion(error);
            // The list is used again for the replies of this pass; uncleared, the timed-out
            // completions would be called a second time.
            due.clear();

            // The clock is read again because the completions above may have taken a while.
            const auto now = Clock::system().now();
            if (now >= nextCheck) {
                // An open connection outlives the removal of its socket file, so the file is
                // looked up once per retry interval.
                struct stat status = {};
                if (::lstat(socketPath.c_str(), &status) != 0)
                    return; // the socket went away
                nextCheck = now + options.retryInterval;
                earliest = std::min(earliest, nextCheck);
            }
            // The cast cuts off fractions, so one is added to avoid waking just before a deadline:
            // 2.4 ms left gives 3. A time 5 ms past gives -4, which is raised to 0 below, since
            // poll takes a negative timeout as "wait forever".
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - now).count() + 1;
            // Writability is asked for only while something is unsent; an idle socket is nearly
            // always writable and would keep the loop spinning.
            pollfd fds[2] = {{fd, short(POLLIN | (output.isEmpty() ? 0 : POLLOUT)), 0}, {wake.get(), POLLIN, 0}};
            if (::poll(fds, 2, int(std::max<long long>(wait, 0))) < 0 && errno != EINTR)
                return;
            // Draining before the loop returns to the queue loses nothing, because request()
            // queues its frame first and signals afterwards.
            if (fds[1].revents & POLLIN)
                drainWake();
            if (fds[0].revents & POLLOUT && !output.isEmpty()) {
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
                // that could end the process. The socket may accept only part of the frame; the
                // rest waits for the next pass.
                const auto written = ::send(fd, output.constData(), std::size_t(output.size()), MSG_NOSIGNAL);
                if (written < 0 && errno != EAGAIN && errno != EINTR)
                    return;
                if (written > 0)
                    output.remove(0, qsizetype(written));
            }
            // Hang-ups and errors also go through recv, so bytes sent before the peer closed are
            // still read; a result of 0 then marks the end.
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[65536];
                const auto read = ::recv(fd, buffer, sizeof buffer, 0);
                if (read == 0 || (read < 0 && errno != EAGAIN && errno != EINTR))
                    return;
                if (read > 0)
                    input.append(buffer, qsizetype(read));
            }
            // One read may bring several messages or a fragment of one. Whole messages are handled
            // now, and the remainder stays in input until more bytes arrive.
            while (input.size() >= 4) {
                std::uint32_t size = 0;
                // The cast to an unsigned byte matters where char is signed: 0x90 would otherwise
                // widen to 0xffffff90 and spoil the length.
                for (int i = 0; i < 4; ++i)
                    size |= std::uint32_t(std::uint8_t(input[i])) << (8 * i);
                // The announced length is checked before the body is awaited, so input does not
                // grow towards an excessive size.
                if (size > maximumMessage) {
                    qCWarning(simulatorPortLog()).noquote()
                        << QStringLiteral("Safari simulator sent %1 bytes; disconnecting").arg(size);
                    return;
                }
                if (std::size_t(input.size()) < 4 + std::size_t(size))
                    break;
                // With exceptions turned off, malformed text gives a discarded value, which is not
                // an object and so ends the connection below.
                const auto message = nlohmann::json::parse(input.constData() + 4, input.constData() + 4 + size,
                                                           nullptr, false);
                input.remove(0, qsizetype(4 + size));
                if (!message.is_object()) {
                    qCWarning(simulatorPortLog()).noquote()
                        << QStringLiteral("Safari simulator sent a message that is not a JSON object; disconnecting");
                    return;
                }
                handle(message, due, changed);
            }
            for (auto &[completion, error] : due)
                completion(error);
            if (changed)
                notify();
        }
    }

    // The worker's whole life: connect, serve, forget, wait, and again. It leaves only when
    // pause() reports that the port is stopping. The folder is copied once, as useFolder() sets it
    // just once.
    void run()
    {
        QString folderPath;
        {
            std::lock_guard lock(mutex);
            folderPath = folder;
        }
        const std::string socketPath = QFile::encodeName(folderPath).toStdString() + "/" + simulatorSocketName;
        for (;;) {
            FileDescriptor fd = connect(folderPath);
            if (!fd.isValid()) {
                if (!pause(options.retryInterval))
                    return;
                continue;
            }
            {
                // Requests are accepted from here on, though the cached state stays at its
                // defaults until the first state event. In between, extensionEnabled() answers
                // false instead of throwing.
                std::lock_guard lock(mutex);
                isConnected = true;
            }
            serve(fd.get(), socketPath);
            // Closes the old connection before the completions and observers run, as they may take
            // time.
            fd = FileDescriptor();
            disconnected();
            // A peer that accepts and hangs up at once is not retried in a tight loop.
            if (!pause(options.retryInterval))
                return;
        }
    }

    // Forgets the simulator's state and fails what waits for it.
    void disconnected()
    {
        std::map<std::int64_t, Pending> failed;
        bool changed = false;
        {
            std::lock_guard lock(mutex);
            isConnected = false;
            failed = std::exchange(pending, {});
            // These frames belong to requests that fail here, so they must not reach the next
            // peer.
            outgoing.clear();
            // A connection that ended before reporting any state changes nothing for the
            // observers.
            changed = state != SimulatorPortState{};
            state = {};
        }
        for (auto &[serial, waiting] : failed)
            waiting.completion(simulatorPortError(PortError::disconnected));
        if (changed)
            notify();
    }
};

SimulatorSafari::SimulatorSafari(Options options)
    : m_shared(std::make_shared<Shared>(std::move(options)))
{
    if (!m_shared->options.folder.isEmpty())
        useFolder(m_shared->options.folder);
}

// Stops the worker and waits for it, so the port must not be destroyed from a completion or
// observer running on that thread: the join would wait for itself.
SimulatorSafari::~SimulatorSafari()
{
    std::thread worker;
    {
        // The thread is moved out under the lock but joined after it, since the worker needs the
        // same mutex to finish. Once stopping is set, useFolder() starts no new worker.
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        worker = std::move(m_shared->worker);
    }
    m_shared->signal();
    if (worker.joinable())
        worker.join();
    std::map<std::int64_t, Shared::Pending> failed;
    {
        std::lock_guard lock(m_shared->mutex);
        failed = std::exchange(m_shared->pending, {});
    }
    for (auto &[serial, waiting] : failed)
        waiting.completion(simulatorPortError(PortError::disconnected));
}

// Starts the worker for the first folder that is not empty; an empty one is ignored and does not
// use up that first call.
void SimulatorSafari::useFolder(const QString &folder)
{
    if (folder.isEmpty())
        return;
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->started || m_shared->stopping)
        return;
    m_shared->started = true;
    m_shared->folder = folder;
    // The worker gets a plain pointer, which stays valid because the destructor joins the thread
    // before m_shared is released.
    m_shared->worker = std::thread([shared = m_shared.get()] { shared->run(); });
}

bool SimulatorSafari::connected() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->isConnected;
}

bool SimulatorSafari::installed() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->state.installed;
}

std::optional<QString> SimulatorSafari::version() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->state.version;
}

bool SimulatorSafari::running() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->state.running;
}

bool SimulatorSafari::frontmost() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->state.frontmost;
}

// Answers from the cache without asking the simulator. An extension it did not report counts as
// turned off; a missing connection is an error, which reaches the caller when the task is awaited.
QCoro::Task<bool> SimulatorSafari::extensionEnabled(const std::string &extensionIdentifier)
{
    bool enabled = false;
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->isConnected)
            throw simulatorPortError(PortError::notInstalled);
        const auto it = m_shared->state.enabled.find(extensionIdentifier);
        enabled = it != m_shared->state.enabled.end() && it->second;
    }
    co_return enabled;
}

void SimulatorSafari::showSettings(const std::string &extensionIdentifier, Completion completion)
{
    request({{"request", "showSettings"}, {"extension", extensionIdentifier}}, std::move(completion));
}

void SimulatorSafari::dispatchMessage(const std::string &name, const std::string &extensionIdentifier,
                                      const nlohmann::json &userInfo, Completion completion)
{
    request({{"request", "dispatch"}, {"name", name}, {"extension", extensionIdentifier}, {"userInfo", userInfo}},
            std::move(completion));
}

// Numbers, frames and queues a request, then wakes the worker. A request that cannot be queued is
// answered on the caller's thread before this returns; replies and timeouts arrive on the worker's
// thread.
void SimulatorSafari::request(nlohmann::json message, Completion completion)
{
    // Calling an empty std::function would throw, so a caller without interest in the result gets
    // one that does nothing.
    if (!completion)
        completion = [](std::optional<SafariError>) {};
    std::optional<SafariError> failure;
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->isConnected) {
            failure = simulatorPortError(PortError::notInstalled);
        } else {
            // The count goes on across reconnections, so a number is not used again for a later
            // request.
            const std::int64_t serial = m_shared->nextSerial++;
            message["serial"] = serial;
            QByteArray frame = simulatorPortFrame(message);
            // The 4 header bytes do not count: a body of exactly maximumMessage bytes is still
            // accepted.
            if (std::size_t(frame.size()) - 4 > maximumMessage) {
                failure = simulatorPortError(PortError::tooLarge);
            } else {
                // The entry and its frame are added under one lock, so a reply cannot come before
                // its entry exists. The deadline runs from this moment, not from the sending.
                m_shared->pending.emplace(serial, Shared::Pending{std::move(completion),
                                                                  Clock::system().now()
                                                                      + m_shared->options.requestTimeout});
                m_shared->outgoing.push_back(std::move(frame));
            }
        }
    }
    // The completion is moved away only when the request was queued, so it is still usable
    // whenever there is a failure.
    if (failure)
        completion(failure);
    else
        m_shared->signal();
}

// The returned handle is the only strong reference; a caller that discards it ends the observation
// at once. The callback is not called for the present state, only for later changes.
std::shared_ptr<void> SimulatorSafari::observeChanges(std::function<void()> changed)
{
    auto observer = std::make_shared<Observer>(std::move(changed));
    std::lock_guard lock(m_shared->mutex);
    m_shared->observers.push_back(observer);
    return observer;
}

} // namespace platform::safari
