#include "platform/WorkspaceEvents.h"

#include "platform/Bundle.h"
#include "platform/FileDescriptor.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "platform/XcbWindows.h"
#include "platform/safari/SafariPort.h"

#include <QPointer>
#include <QSocketNotifier>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform {

struct WorkspaceEvents::Connection
{
    xcbwindows::Connection connection;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
};

struct WorkspaceEvents::Watch
{
    FileDescriptor pidfd;
    std::string bundleIdentifier;
    std::unique_ptr<QSocketNotifier> notifier;
};

namespace {

std::optional<long> parentProcess(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return std::nullopt;
    // "pid (comm) state ppid …": the command may hold spaces and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(rest >> state >> parent))
        return std::nullopt;
    return parent;
}

int openPidfd(long pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

} // namespace

WorkspaceEvents::WorkspaceEvents(bool watchRunning, QObject *parent) : QObject(parent), m_watchRunning(watchRunning)
{
}

WorkspaceEvents::~WorkspaceEvents() = default;

void WorkspaceEvents::start()
{
    if (m_started)
        return;
    m_started = true;
    observeActivation();
    followSafari();
    if (m_watchRunning)
        for (const auto &[pid, identifier] : runningApplications())
            watchProcess(pid, identifier);
}

void WorkspaceEvents::observeActivation()
{
    int screenNumber = 0;
    xcbwindows::Connection connection(xcb_connect(nullptr, &screenNumber));
    if (connection && !xcb_connection_has_error(connection.get())) {
        if (const auto root = xcbwindows::defaultRoot(connection.get(), screenNumber)) {
            auto state = std::make_unique<Connection>();
            state->root = *root;
            static constexpr std::string_view name = "_NET_ACTIVE_WINDOW";
            const auto cookie =
                xcb_intern_atom(connection.get(), 0, static_cast<std::uint16_t>(name.size()), name.data());
            const xcbwindows::Reply<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(connection.get(), cookie, nullptr));
            state->activeWindow = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
            // Event masks are per client: ours leaves every other client's alone.
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(connection.get(), state->root, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(connection.get());
            state->connection = std::move(connection);
            m_connection = std::move(state);
            m_xNotifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection->connection.get()),
                                                            QSocketNotifier::Read);
            connect(m_xNotifier.get(), &QSocketNotifier::activated, this, &WorkspaceEvents::readX);
        }
    }

    // The application in front now is the starting point, not an activation.
    if (m_connection)
        activeWindowChanged(false);
}

void WorkspaceEvents::readX()
{
    xcb_connection_t *connection = m_connection->connection.get();
    // Reading the new active window's properties may queue further events
    // that the socket no longer announces: read until none is left.
    for (;;) {
        bool changed = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                if (notify->window == m_connection->root && notify->atom == m_connection->activeWindow)
                    changed = true;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection)) {
            // The X server went away: no more activations.
            m_xNotifier->setEnabled(false);
            m_xNotifier.release()->deleteLater();
            m_connection.reset();
            return;
        }
        if (!changed)
            return;
        activeWindowChanged(true);
    }
}

void WorkspaceEvents::activeWindowChanged(bool announce)
{
    const auto pid = xcbwindows::activeWindowProcess(m_connection->connection.get(), m_connection->root);
    std::optional<std::string> identifier;
    if (pid && *pid == ::getpid()) {
        if (const auto &bundle = Bundle::main())
            identifier = bundle->identifier().toStdString();
    } else if (pid) {
        if (const auto executable = Workspace::executableName(*pid))
            identifier = Workspace::bundleIdentifierForExecutable(*executable);
        if (identifier)
            watchProcess(*pid, *identifier);
    }
    if (m_lastActive && *m_lastActive == identifier)
        return;
    m_lastActive = identifier;
    // While Safari is in front it stays the application in front.
    if (announce && !m_safariFrontmost)
        Q_EMIT applicationActivated(identifier ? QString::fromStdString(*identifier) : QString());
}

void WorkspaceEvents::followSafari()
{
    if (!m_safari)
        m_safari = &safari::SafariPort::system();
    // The port calls from its own thread, perhaps while this object ends.
    m_safariObservation = m_safari->observeChanges([self = QPointer<WorkspaceEvents>(this)] {
        runOnMainThread([self] {
            if (self)
                self->safariChanged();
        });
    });
    m_safariFrontmost = m_safari->frontmost();
}

void WorkspaceEvents::safariChanged()
{
    const bool frontmost = m_safari->frontmost();
    if (frontmost == m_safariFrontmost)
        return;
    m_safariFrontmost = frontmost;
    if (frontmost) {
        Q_EMIT applicationActivated(QString::fromLatin1(safari::safariBundleIdentifier));
        return;
    }
    const std::optional<std::string> active = m_lastActive ? *m_lastActive : std::nullopt;
    Q_EMIT applicationActivated(active ? QString::fromStdString(*active) : QString());
}

bool WorkspaceEvents::watchProcess(long pid, const std::string &bundleIdentifier)
{
    if (pid <= 0)
        return false;
    if (m_watched.contains(pid))
        return true;
    auto watch = std::make_unique<Watch>();
    watch->pidfd = FileDescriptor(openPidfd(pid));
    if (!watch->pidfd.isValid())
        return false;
    watch->bundleIdentifier = bundleIdentifier;
    watch->notifier = std::make_unique<QSocketNotifier>(watch->pidfd.get(), QSocketNotifier::Read);
    connect(watch->notifier.get(), &QSocketNotifier::activated, this, [this, pid] { processEnded(pid); });
    m_watched.emplace(pid, std::move(watch));
    return true;
}

void WorkspaceEvents::processEnded(long pid)
{
    const auto found = m_watched.find(pid);
    if (found == m_watched.end())
        return;
    const QString identifier = QString::fromStdString(found->second->bundleIdentifier);
    found->second->notifier->setEnabled(false);
    // Deleted after this notifier's signal has returned.
    found->second->notifier.release()->deleteLater();
    m_watched.erase(found);
    Q_EMIT applicationTerminated(identifier);
}

std::map<long, std::string> WorkspaceEvents::runningApplications()
{
    std::map<long, std::string> found;
    const uid_t user = ::getuid();
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != user)
            continue;
        const long pid = std::stol(name);
        const auto executable = Workspace::executableName(pid);
        if (!executable)
            continue;
        const auto identifier = Workspace::bundleIdentifierForExecutable(*executable);
        if (!identifier)
            continue;
        // A browser's helpers run the browser's own executable under it.
        const auto parent = parentProcess(pid);
        if (parent && Workspace::executableName(*parent) == executable)
            continue;
        found.emplace(pid, *identifier);
    }
    return found;
}

} // namespace platform
