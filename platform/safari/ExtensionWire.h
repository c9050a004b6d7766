#pragma once

// The wire between the browser and the extension's process: one connected
// Unix-domain stream socket (a socket pair inherited by the process). Each
// message is a 4-byte little-endian length and that many bytes of a UTF-8
// JSON object; a message with "imageBytes": n is followed by n bytes of a PNG
// image. A message and its image together stay within maxMessageBytes; a peer
// that sends more, anything but a JSON object, or nesting deeper than
// maxNestingDepth, is dropped.
//
// Browser objects cross as integer handles that the browser side interns, so
// that one object keeps one number for the life of the connection.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <mutex>
#include <optional>

namespace platform::safari::wire {

inline constexpr std::size_t maxMessageBytes = 64u * 1024 * 1024;
inline constexpr int maxNestingDepth = 128;
// Bytes asked of the socket per read.
inline constexpr std::size_t readChunkBytes = 256 * 1024;

struct Message
{
    nlohmann::json body;
    std::optional<QByteArray> image; // the PNG bytes after the JSON
};

// PNG bytes of an image (empty for a null image) and back (absent when the
// bytes are not a PNG image).
QByteArray encodePng(const QImage &image);

// A field of a peer's message read with its type checked: the fallback when
// it is missing or of another type (never throws).
bool boolField(const nlohmann::json &body, const char *key, bool fallback = false);
std::string stringField(const nlohmann::json &body, const char *key);
std::optional<QImage> decodePng(const QByteArray &bytes);

// The sending half: whole messages, one at a time, from any thread.
class Writer
{
public:
    explicit Writer(int fd) : m_fd(fd) {}
    // False when the message is too large or the socket failed; a failed
    // socket is shut down.
    bool send(const nlohmann::json &body, const QByteArray *image = nullptr);

private:
    std::mutex m_mutex;
    int m_fd;
};

// The receiving half: reads the socket in bulk and splits it into messages.
// Used by one thread.
class Reader
{
public:
    enum class Outcome { message, closed, violation };

    explicit Reader(int fd) : m_fd(fd) {}
    // Blocks until a whole message has arrived, the peer closed the
    // connection or broke the framing.
    Outcome next(Message &message);

private:
    bool fill(std::size_t needed);

    int m_fd;
    QByteArray m_buffer;
    qsizetype m_start = 0;
    bool m_closed = false;
};

} // namespace platform::safari::wire
