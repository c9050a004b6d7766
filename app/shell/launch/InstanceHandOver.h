#pragma once

// The single-instance check of a start, in plain POSIX and the C++ library
// only: it runs before the executable loads Qt or any other heavy library, so
// that a later start hands its activation over quickly.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace shell::instance {

// The folder of the instance lock and socket: $XDG_RUNTIME_DIR/Quillmote,
// else <cache folder>/Quillmote. Relative values of the variables are ignored.
std::string directory();

// The one Quillmote of a user holds an flock on "instance.lock"; the kernel
// drops it when the process ends, however it ends.
class Lock
{
public:
    enum class State { primary, secondary, unavailable };

    // Creates the folder (0700, ours, not a link) and tries the lock.
    static Lock acquire(const std::string &directory);

    Lock(Lock &&other) noexcept;
    Lock &operator=(Lock &&other) noexcept;
    ~Lock();

    State state() const { return m_state; }
    // Why the lock could not be tried (state unavailable), one sentence.
    const std::string &problem() const { return m_problem; }

private:
    Lock(State state, int fd, std::string problem) : m_state(state), m_fd(fd), m_problem(std::move(problem)) {}

    State m_state;
    int m_fd;
    std::string m_problem;
};

// The most one request (or reply) may hold, its line end included.
inline constexpr std::size_t maximumRequest = 4096;

// {"activate":true,"token":"…"} and a line end. Bytes of the token that are
// not UTF-8 become U+FFFD.
std::string activationRequest(std::string_view token);
// The desktop's activation token for this start: XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID, else "".
std::string tokenFromEnvironment();
// Sends the request and waits for the answer. True when the running Quillmote
// acknowledged within the timeout.
bool sendActivation(const std::string &socketPath, std::string_view token, std::chrono::milliseconds timeout);

// Another Quillmote of this user holds the lock: hands it this start's
// activation. Should that one end meanwhile, `lock` is taken again and this
// start becomes the one. Answers the exit status when this process is to
// leave (0 once handed over), or nothing when it goes on starting; problems
// are written to stderr.
std::optional<int> handOverToRunningInstance(Lock &lock, const std::string &directory);

} // namespace shell::instance
