#pragma once

// A helper service started on demand: one helper process per request. The client
// starts the helper executable by its absolute path, with no shell and no
// arguments, handing it only one end of a socket pair as its standard input;
// standard output is /dev/null and standard error is inherited. Over the
// socket go exactly one request and one reply, each a 4-byte little-endian
// length followed by that many bytes of a JSON object. The helper exits when
// its input closes.

#include <nlohmann/json.hpp>

#include <QString>

#include <qcoro/qcorotask.h>

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace platform {

class Bundle;

// Largest request or reply body accepted.
inline constexpr std::size_t serviceMessageLimit = 65536;

class ServiceConnection
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{10000};

    enum class Failure {
        couldNotStart, // the executable could not be started
        interrupted,   // the helper closed the connection or died before replying
        unavailable,   // the reply was not one length-prefixed JSON object
        timedOut,      // no reply in time; the helper was killed and reaped
    };

    // A reply, or why there is none.
    struct Outcome
    {
        std::optional<nlohmann::json> reply;
        Failure failure = Failure::unavailable;
    };

    // Blocking: starts `executable`, sends `request`, waits at most `timeout`
    // for the reply and reaps the helper. Never leaves a child behind.
    static Outcome exchange(const QString &executable, const nlohmann::json &request,
                            std::chrono::milliseconds timeout = defaultTimeout);

    // The same on a thread of its own; the awaiting coroutine resumes on the
    // thread that awaited (the main thread for the application).
    static QCoro::Task<Outcome> request(QString executable, nlohmann::json request,
                                        std::chrono::milliseconds timeout = defaultTimeout);
};

// The helper's end of a connection: the descriptor it was started with.
class ServiceEndpoint
{
public:
    explicit ServiceEndpoint(int fd = 0) : m_fd(fd) {}

    // Whether the process that made the socket pair runs as this process's
    // user and is the bundle's executable for the requirement's identifier.
    bool callerIs(const std::string &requirementText, const Bundle &bundle) const;

    // The one request: nothing at end of input or for anything but one
    // length-prefixed JSON object.
    std::optional<nlohmann::json> receive() const;
    bool reply(const nlohmann::json &reply) const;
    // Blocks until the client closes its end.
    void waitUntilClosed() const;

private:
    int m_fd;
};

} // namespace platform
