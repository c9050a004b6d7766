#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace platform {

namespace safari {
class SafariPort;
}

// The desktop's application activations and the ends of browser processes,
// on the main thread. Activations come from PropertyNotify of the root
// window's _NET_ACTIVE_WINDOW on an X connection of our own; process ends from
// a pidfd per watched process. Watched are the browsers' top processes found
// at start() and the owner of every browser window that becomes active.
// Safari, which has no window here, is in front while its port says so: that
// is an activation of "com.apple.Safari", and its end one of the application
// X shows in front.
class WorkspaceEvents final : public QObject
{
    Q_OBJECT

public:
    // Without watchRunning, start() leaves the browsers already running
    // alone (tests: other users of the machine start and end them).
    explicit WorkspaceEvents(bool watchRunning = true, QObject *parent = nullptr);
    ~WorkspaceEvents() override;

    // The Safari port followed from start() on (the system port unless told).
    void useSafariPort(safari::SafariPort &port) { m_safari = &port; }

    // Connects to the X server named by DISPLAY (nothing without one),
    // follows its active window and Safari's port, and watches every browser
    // running now. Later calls do nothing.
    void start();
    // Whether activations are observed (an X server answered).
    bool observesActivation() const { return m_connection != nullptr; }

    // Emits applicationTerminated(bundleIdentifier) once when the process
    // ends. False when it cannot be watched (gone, or no pidfd); a process
    // already watched stays watched once.
    bool watchProcess(long pid, const std::string &bundleIdentifier);
    std::size_t watchedProcesses() const { return m_watched.size(); }

    // The top processes of this user that run an executable standing for a
    // bundle identifier: those whose parent runs another executable.
    static std::map<long, std::string> runningApplications();

Q_SIGNALS:
    // The application whose window became active: its bundle identifier (this
    // process's own bundle's for its own windows), or an empty string for any
    // other application or none. Sent when that changes.
    void applicationActivated(const QString &bundleIdentifier);
    void applicationTerminated(const QString &bundleIdentifier);

private:
    struct Connection;
    struct Watch;

    void observeActivation();
    void readX();
    void activeWindowChanged(bool announce);
    void followSafari();
    void safariChanged();
    void processEnded(long pid);

    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<QSocketNotifier> m_xNotifier;
    std::map<long, std::unique_ptr<Watch>> m_watched;
    std::optional<std::optional<std::string>> m_lastActive;
    safari::SafariPort *m_safari = nullptr;
    std::shared_ptr<void> m_safariObservation;
    bool m_safariFrontmost = false;
    bool m_watchRunning;
    bool m_started = false;
};

} // namespace platform
