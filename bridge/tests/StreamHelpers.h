#pragma once

// Socket pairs, byte feeders and failure capture for the bridge tests.

#include "bridge/CaptureError.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace bridgetest {

// A connected pair of Unix stream sockets, closed with the object.
struct SocketPair
{
    int a = -1;
    int b = -1;

    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            a = fds[0];
            b = fds[1];
        }
    }
    ~SocketPair()
    {
        closeA();
        closeB();
    }
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;

    void closeA()
    {
        if (a >= 0)
            ::close(std::exchange(a, -1));
    }
    void closeB()
    {
        if (b >= 0)
            ::close(std::exchange(b, -1));
    }
};

// Writes `bytes` into a socket on its own thread and then closes that end, so
// that the reader sees them followed by end of stream. Joined with the object.
class Feeder
{
public:
    Feeder(SocketPair &pair, QByteArray bytes)
        : m_thread([&pair, bytes = std::move(bytes)] {
              qsizetype done = 0;
              while (done < bytes.size()) {
                  const ssize_t n = ::send(pair.b, bytes.constData() + done,
                                           static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
                  if (n <= 0)
                      break;
                  done += n;
              }
              ::shutdown(pair.b, SHUT_WR);
          })
    {
    }
    ~Feeder() { m_thread.join(); }

private:
    std::thread m_thread;
};

inline QByteArray lengthPrefix(std::uint32_t length)
{
    return QByteArray(reinterpret_cast<const char *>(&length), sizeof length);
}

inline QByteArray frame(const QByteArray &json, const QByteArray &payload = {})
{
    return lengthPrefix(static_cast<std::uint32_t>(json.size())) + json + payload;
}

// Sets a signal's handler for the life of the object, then restores the
// previous one. Without SA_RESTART: a blocked system call returns EINTR.
class ScopedSignalHandler
{
public:
    ScopedSignalHandler(int signal, void (*handler)(int)) : m_signal(signal)
    {
        struct sigaction action{};
        action.sa_handler = handler;
        ::sigaction(signal, &action, &m_previous);
    }
    ~ScopedSignalHandler() { ::sigaction(m_signal, &m_previous, nullptr); }
    ScopedSignalHandler(const ScopedSignalHandler &) = delete;
    ScopedSignalHandler &operator=(const ScopedSignalHandler &) = delete;

private:
    int m_signal;
    struct sigaction m_previous{};
};

// A handler whose only effect is to interrupt a blocked system call.
inline void interrupt(int) {}

// The failure code that `action` throws, or nothing when it succeeds.
inline std::optional<bridge::ChromeCaptureError> failureIfAny(const std::function<void()> &action)
{
    try {
        action();
    } catch (const bridge::CaptureError &error) {
        return error.code();
    }
    return std::nullopt;
}

// The failure code that `action` throws; a test failure when it throws none.
inline bridge::ChromeCaptureError failureOf(const std::function<void()> &action)
{
    if (const auto failure = failureIfAny(action))
        return *failure;
    ADD_FAILURE() << "no failure";
    return bridge::ChromeCaptureError::notRunning;
}

} // namespace bridgetest
