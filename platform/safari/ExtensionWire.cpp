/*
 * Puts JSON messages, with an optional image, on a stream socket and takes them off again. A
 * message is a 4-byte little-endian length, that many bytes of JSON text, and then the image,
 * whose size the text gives as imageBytes. Both directions hold text and image together to
 * maxMessageBytes. Threads may share the writer, while the reader keeps its buffer without a lock
 * and so belongs to one.
 */
#include "platform/safari/ExtensionWire.h"

#include "platform/LittleEndian.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform::safari::wire {

// A value of another type, such as 1 or "true", counts as absent.
bool boolField(const nlohmann::json &body, const char *key, bool fallback)
{
    const auto found = body.find(key);
    return found != body.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

std::string stringField(const nlohmann::json &body, const char *key)
{
    const auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

QByteArray encodePng(const QImage &image)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // The fastest real compression: the bytes only cross a local socket, but
    // a stored image of a large screen would not fit under the wire's cap.
    writer.setCompression(1);
    if (!writer.write(image))
        return {};
    return bytes;
}

std::optional<QImage> decodePng(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // Holds the reader to PNG instead of letting the content choose another decoder.
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

bool Writer::send(const nlohmann::json &body, const QByteArray *image)
{
    nlohmann::json copy;
    const nlohmann::json *message = &body;
    if (image) {
        copy = body;
        copy["imageBytes"] = image->size();
        message = &copy;
    }
    // Invalid UTF-8 is replaced, since dump() would otherwise throw.
    const std::string text = message->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::size_t imageBytes = image ? std::size_t(image->size()) : 0;
    // Refused before a byte is written, so the connection stays usable; replier() relies on this
    // to send again without the image.
    if (text.size() + imageBytes > maxMessageBytes)
        return false;
    QByteArray header;
    appendLittleEndian(header, text.size(), 4);

    // Held for the whole message, or parts of two messages could interleave.
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return false;
    iovec parts[3] = {{header.data(), std::size_t(header.size())},
                      {const_cast<char *>(text.data()), text.size()},
                      {image ? const_cast<char *>(image->constData()) : nullptr, imageBytes}};
    int first = 0;
    const int count = image ? 3 : 2;
    while (first < count) {
        msghdr header{};
        header.msg_iov = parts + first;
        header.msg_iovlen = std::size_t(count - first);
        const ssize_t written = ::sendmsg(m_fd, &header, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ::shutdown(m_fd, SHUT_RDWR);
            // Part of the message may be out already, so the stream cannot be resumed. Later sends
            // return false at once; the descriptor is left for its owner to close.
            m_fd = -1;
            return false;
        }
        // Steps over what was written. With parts of 4, 100 and 50 bytes and 60 written, the
        // header is done and the text continues 56 bytes in, with 44 left.
        std::size_t left = std::size_t(written);
        while (first < count && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (first < count) {
            parts[first].iov_base = static_cast<char *>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

// Makes at least needed bytes available from m_start on. It may move the buffer, so pointers into
// it do not survive a call.
bool Reader::fill(std::size_t needed)
{
    while (std::size_t(m_buffer.size() - m_start) < needed) {
        if (m_closed)
            return false;
        if (m_start > 0) {
            m_buffer.remove(0, m_start);
            m_start = 0;
        }
        const qsizetype had = m_buffer.size();
        const std::size_t want = std::max(readChunkBytes, needed - std::size_t(had));
        m_buffer.resize(had + qsizetype(want));
        ssize_t got;
        do
            got = ::read(m_fd, m_buffer.data() + had, want);
        while (got < 0 && errno == EINTR);
        // Cuts off the part that read() did not fill; an error counts as nothing read.
        m_buffer.resize(had + std::max<qsizetype>(got, 0));
        if (got <= 0) {
            m_closed = true;
            return false;
        }
    }
    return true;
}

Reader::Outcome Reader::next(Message &message)
{
    if (!fill(4))
        return Outcome::closed;
    const std::size_t length = std::size_t(readLittleEndian(m_buffer, m_start, 4));
    // Checked before fill(), so an excessive length does not make the buffer grow.
    if (length > maxMessageBytes)
        return Outcome::violation;
    if (!fill(4 + length))
        return Outcome::closed;
    const char *text = m_buffer.constData() + m_start + 4;
    // Nesting beyond any message of ours is a violation: the parser itself
    // does not recurse, but copying, walking and writing a value do.
    bool tooDeep = false;
    // The outermost object starts at depth 0, so maxNestingDepth levels are accepted and the next
    // one stops the parse.
    const nlohmann::json::parser_callback_t depthLimit = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                                                     nlohmann::json &) {
        if ((event == nlohmann::json::parse_event_t::object_start
             || event == nlohmann::json::parse_event_t::array_start)
            && depth >= maxNestingDepth)
            tooDeep = true;
        return !tooDeep;
    };
    // With exceptions off, malformed text gives a discarded value, which fails the object test.
    nlohmann::json body = nlohmann::json::parse(text, text + length, depthLimit, false);
    if (tooDeep || !body.is_object())
        return Outcome::violation;
    std::optional<QByteArray> image;
    const auto declared = body.find("imageBytes");
    if (declared != body.end()) {
        // The length is at most maxMessageBytes here, so the subtraction cannot wrap.
        if (!declared->is_number_unsigned() || declared->get<std::uint64_t>() > maxMessageBytes - length)
            return Outcome::violation;
        const std::size_t imageBytes = std::size_t(declared->get<std::uint64_t>());
        if (!fill(4 + length + imageBytes))
            return Outcome::closed;
        image = QByteArray(m_buffer.constData() + m_start + 4 + qsizetype(length), qsizetype(imageBytes));
        body.erase(declared);
        m_start += qsizetype(4 + length + imageBytes);
    } else {
        m_start += qsizetype(4 + length);
    }
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    message.body = std::move(body);
    message.image = std::move(image);
    return Outcome::message;
}

} // namespace platform::safari::wire
