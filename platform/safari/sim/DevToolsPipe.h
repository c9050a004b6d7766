#pragma once

// One headless Chromium spoken to over the DevTools protocol on
// --remote-debugging-pipe (descriptors 3 and 4 of the child; no TCP port is
// ever opened). Messages are JSON texts ended by a NUL byte. Everything runs
// on the thread that created the pipe, driven by its event loop.

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QSocketNotifier;

namespace platform::safari::sim {

class DevToolsPipe final : public QObject
{
    Q_OBJECT
public:
    using Reply = std::function<void(const nlohmann::json &result, const std::optional<std::string> &error)>;
    using EventHandler = std::function<void(const std::string &method, const nlohmann::json &params,
                                            const std::string &sessionId)>;

    ~DevToolsPipe() override;

    // Starts the browser with its own arguments besides the pipe's; the error
    // text tells why it could not be started.
    static std::unique_ptr<DevToolsPipe> start(const QString &program, const QStringList &arguments,
                                               const QString &logFile, QString *error);

    void onEvent(EventHandler handler) { m_events = std::move(handler); }
    // Sends one command; the reply (or the browser's error message) comes
    // later through the callback, or never when the browser is gone.
    void send(const std::string &method, const nlohmann::json &params, const std::string &sessionId = {},
              Reply reply = {});
    // Sends one command and runs the event loop until its answer, for at most
    // timeoutMs. Absent on an error, a timeout or a closed pipe.
    std::optional<nlohmann::json> call(const std::string &method, const nlohmann::json &params,
                                       const std::string &sessionId = {}, int timeoutMs = 10000,
                                       std::string *error = nullptr);
    bool isOpen() const { return m_readFd >= 0; }
    qint64 processId() const { return m_pid; }

private:
    DevToolsPipe() = default;
    void readAvailable();
    void closePipe();
    void dispatch(const char *text, std::size_t length);

    int m_writeFd = -1;
    int m_readFd = -1;
    qint64 m_pid = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::string m_buffer;
    std::size_t m_scanned = 0; // bytes of m_buffer known to hold no NUL
    long long m_nextId = 1;
    std::map<long long, Reply> m_pending;
    EventHandler m_events;
};

} // namespace platform::safari::sim
