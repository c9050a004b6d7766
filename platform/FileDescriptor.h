/*
 * Move-only ownership of a descriptor: a negative number means nothing is owned, and a move leaves
 * -1 in the source.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

// Owns a file descriptor and closes it once.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        // Without this check a self-move would close the descriptor and then keep its stale
        // number.
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Ownership passes to the caller, and the destructor then finds -1.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace platform
