/*
 * Takes one length-prefixed message off a descriptor and follows its JSON with a small state
 * machine that looks for a top-level "text" string. read() checks the length, then loads the JSON
 * whole or passes chunks through feed() to scan(). scan() copies the JSON around the text into
 * m_json, while scanText() decodes the text itself into m_payload. When the pass meets something
 * it does not handle, fallBack() puts the text back into m_json and the rest is copied unread.
 * finish() must follow the last byte, and payloadBytes() must follow finish(), which sets it.
 */
#include "bridge/FrameReader.h"

#include "bridge/CaptureError.h"
#include "platform/Json.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace bridge {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(ChromeCaptureError error)
{
    throw CaptureError(error);
}

// Base64 values run from 0 to 63, so bit 7 is free to mark a bad character, and it survives an OR
// of several values.
constexpr std::uint8_t notInAlphabet = 0x80;

// The value of each standard base64 character; notInAlphabet for the rest ("=" too).
constexpr std::array<std::uint8_t, 256> base64Values = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(notInAlphabet);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = i;
    return values;
}();

std::uint8_t valueOf(char c)
{
    return base64Values[static_cast<unsigned char>(c)];
}

// Decodes whole quads of alphabet characters from `in` into `out` and stops
// before the first quad with any other character. Returns the characters used.
std::size_t decodeQuads(const char *in, std::size_t size, unsigned char *out)
{
    std::size_t used = 0;
    while (size - used >= 4) {
        const std::uint32_t a = valueOf(in[used]);
        const std::uint32_t b = valueOf(in[used + 1]);
        const std::uint32_t c = valueOf(in[used + 2]);
        const std::uint32_t d = valueOf(in[used + 3]);
        if ((a | b | c | d) & notInAlphabet)
            break;
        // Four 6-bit values make 24 bits: "QUJD" is 16, 20, 9 and 3, which gives 0x414243, the
        // bytes of "ABC".
        const std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
        out[0] = static_cast<unsigned char>(bits >> 16);
        out[1] = static_cast<unsigned char>(bits >> 8);
        out[2] = static_cast<unsigned char>(bits);
        out += 3;
        used += 4;
    }
    return used;
}

// The bytes of a last quad "xx==" or "xxx=" (1 or 2); 0 when it is not one.
int decodePaddedQuad(const char *quad, unsigned char *out)
{
    const std::uint32_t a = valueOf(quad[0]);
    const std::uint32_t b = valueOf(quad[1]);
    if ((a | b) & notInAlphabet || quad[3] != '=')
        return 0;
    // "QQ==" gives 0x410000 and so the single byte 0x41; the low 4 bits of the second character
    // are dropped.
    if (quad[2] == '=') {
        out[0] = static_cast<unsigned char>((a << 18 | b << 12) >> 16);
        return 1;
    }
    const std::uint32_t c = valueOf(quad[2]);
    if (c & notInAlphabet)
        return 0;
    const std::uint32_t bits = a << 18 | b << 12 | c << 6;
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    return 2;
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads exactly `count` bytes into `buffer`. False when `allowEOF` and the
// stream ended before the first byte.
bool readExactly(int fd, char *buffer, std::size_t count, bool allowEOF)
{
    std::size_t total = 0;
    while (total < count) {
        const ssize_t n = ::read(fd, buffer + total, count - total);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // An end before any byte is a clean close between two messages; after the first byte
            // it cuts a message short and counts as a disconnect.
            if (total == 0 && allowEOF)
                return false;
            fail(ChromeCaptureError::disconnected);
        } else if (errno != EINTR) {
            fail(ChromeCaptureError::disconnected);
        }
    }
    return true;
}

constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;

// An uninitialised buffer for a payload. A large one starts on a 2 MB
// boundary and its whole 2 MB blocks are asked to be backed by 2 MB pages
// where the kernel allows it: one page fault per 2 MB instead of one per
// 4 KB while it fills. The room before the boundary is never touched.
QByteArray payloadBuffer(qsizetype size)
{
    if (std::uintptr_t(size) < hugePage)
        return QByteArray(size, Qt::Uninitialized);
    // The extra 2 MB guarantees that a boundary lies inside the allocation with at least `size`
    // bytes after it.
    QByteArray buffer(size + qsizetype(hugePage), Qt::Uninitialized);
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    // Rounds up to the next boundary. With a start at 5 MB and a size of 5 MB, `first` is 6 MB and
    // `last` is 10 MB, so the two whole blocks between them are advised and the 1 MB tail is not.
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (first + std::uintptr_t(size)) & ~(hugePage - 1);
    ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
    // Dropping bytes at the front only moves the start: nothing is copied.
    buffer.remove(0, qsizetype(first - start));
    buffer.truncate(size);
    return buffer;
}

bool usableSize(qsizetype bytes)
{
    // The lower bound matters because both decoding paths treat an empty text as valid base64 of
    // no bytes.
    return bytes >= 1 && bytes <= BridgeWire::maxPNGBytes;
}

} // namespace

std::optional<QByteArray> decodeStrictBase64(std::string_view text)
{
    if (text.size() % 4 != 0 || text.size() > std::size_t(std::numeric_limits<int>::max()))
        return std::nullopt;
    // Room for a text without padding; a padded last quad yields one or two bytes fewer, and the
    // buffer is cut to fit below.
    QByteArray bytes(static_cast<qsizetype>(text.size() / 4 * 3), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(bytes.data());
    const std::size_t used = decodeQuads(text.data(), text.size(), out);
    if (used == text.size())
        return bytes;
    // Only the last quad may hold padding.
    if (text.size() - used != 4)
        return std::nullopt;
    const int last = decodePaddedQuad(text.data() + used, out + used / 4 * 3);
    if (last == 0)
        return std::nullopt;
    bytes.truncate(static_cast<qsizetype>(used / 4 * 3) + last);
    return bytes;
}

FrameReader::FrameReader(std::uint32_t length, const Options &options) : m_length(length), m_options(options)
{
    // When decoding, the base64 text normally stays out of m_json, so at most 64 KB is reserved;
    // otherwise the whole JSON lands there.
    m_json.reserve(options.decodeText ? std::min<std::size_t>(length, 65'536) : length);
}

std::optional<IncomingMessage> FrameReader::read(int fd, const Options &options)
{
    std::uint32_t length = 0;
    if (!readExactly(fd, reinterpret_cast<char *>(&length), sizeof length, true))
        return std::nullopt;
    const std::int64_t limit = options.largeFrames ? BridgeWire::maxFrameMessage : BridgeWire::maxMessage;
    // Checked before the reader is built, because its constructor reserves memory by this length.
    // With largeFrames the limit is provisional: finish() still refuses a message over maxMessage
    // whose type is not "frame".
    if (length == 0 || length > limit)
        fail(ChromeCaptureError::invalid);

    FrameReader reader(length, options);
    if (!options.decodeText) {
        // The bytes go straight into m_json without passing through feed(), so m_fed has to be set
        // by hand.
        reader.m_json.resize(length);
        readExactly(fd, reader.m_json.data(), length, false);
        reader.m_fed = length;
    } else {
        // At least 1: a read of 0 bytes would return 0 and be taken for a disconnect.
        const std::size_t chunk = std::max<std::size_t>(1, std::min<std::size_t>(length, options.chunkSize));
        // Kept for the thread's next messages: its pages are in place already.
        thread_local std::vector<char> buffer;
        if (buffer.size() < chunk)
            buffer.resize(chunk);
        std::size_t left = length;
        while (left > 0) {
            // Asking for no more than `left` keeps a following message or payload in the
            // descriptor.
            const ssize_t n = ::read(fd, buffer.data(), std::min(left, chunk));
            if (n > 0) {
                reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                left -= static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                fail(ChromeCaptureError::disconnected);
            }
        }
    }

    IncomingMessage incoming = reader.finish();
    // The payload size is known only after finish() has decoded and range-checked it, so the raw
    // bytes are read last.
    if (const std::int64_t bytes = reader.payloadBytes()) {
        QByteArray payload = payloadBuffer(static_cast<qsizetype>(bytes));
        readExactly(fd, payload.data(), static_cast<std::size_t>(bytes), false);
        incoming.message.payload = std::move(payload);
    }
    return incoming;
}

void FrameReader::feed(std::string_view bytes)
{
    const Clock::time_point start = Clock::now();
    if (m_options.decodeText)
        scan(bytes);
    else
        m_json.append(bytes);
    // Advanced only after scan(), which needs the count of the earlier pieces to work out how much
    // of the message remains.
    m_fed += bytes.size();
    m_decodeTime += Clock::now() - start;
}

// While a text is streamed, m_json is the message with an empty string in its place. The state
// lives in members, so a piece may end anywhere, even between a backslash and the character it
// escapes.
void FrameReader::scan(std::string_view bytes)
{
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    while (at < end) {
        switch (m_scan) {
        case Scan::verbatim:
            m_json.append(at, static_cast<std::size_t>(end - at));
            return;
        case Scan::textContent:
            scanText(at, end);
            break;
        case Scan::stringEscape:
            m_json.push_back(*at++);
            m_scan = Scan::string;
            break;
        case Scan::string: {
            const char *stop = at;
            while (stop < end && *stop != '"' && *stop != '\\')
                ++stop;
            m_json.append(at, static_cast<std::size_t>(stop - at));
            at = stop;
            if (at == end)
                break;
            const char c = *at++;
            m_json.push_back(c);
            if (c == '\\') {
                m_scan = Scan::stringEscape;
                break;
            }
            m_scan = Scan::value;
            if (!m_stringIsKey)
                break;
            // m_keyStart is the index just after the opening quote, and the - 1 leaves out the
            // closing quote already appended. A second "text" after a streamed one falls back, so
            // that the decoder sees both.
            const std::string_view key(m_json.data() + m_keyStart, m_json.size() - 1 - m_keyStart);
            // A key written with escapes may spell "text" too: read such a message the ordinary way.
            if (key.find('\\') != std::string_view::npos)
                fallBack();
            else if (key == "text")
                m_textStreamed ? fallBack() : void(m_afterTextKey = AfterKey::colon);
            break;
        }
        case Scan::value: {
            const char c = *at++;
            m_json.push_back(c);
            if (isJsonSpace(c))
                break;
            if (!m_started) {
                m_started = true;
                if (c != '{') {
                    m_scan = Scan::verbatim;
                    break;
                }
                m_depth = 1;
                m_keyExpected = true;
                break;
            }
            if (m_topLevelDone) {
                m_scan = Scan::verbatim;
                break;
            }
            // Two steps follow the key: a colon, then an opening quote. For {"text":null} the
            // second step finds 'n' instead, and the value is copied like any other.
            if (m_depth == 1 && m_afterTextKey != AfterKey::none) {
                const AfterKey after = m_afterTextKey;
                m_afterTextKey = AfterKey::none;
                if (after == AfterKey::colon && c == ':') {
                    m_afterTextKey = AfterKey::value;
                    break;
                }
                if (after == AfterKey::value && c == '"') {
                    // m_fed does not yet include this piece, so the offset inside it is added.
                    // With a length of 1000 and 20 characters consumed, 980 remain.
                    const std::size_t consumed = m_fed + static_cast<std::size_t>(at - bytes.data());
                    beginText(m_length - consumed);
                    break;
                }
            }
            switch (c) {
            case '"':
                m_scan = Scan::string;
                // In {"a":{"text":"x"}} the inner key sits at depth 2, so it is copied as plain
                // data and never starts a streamed text.
                m_stringIsKey = m_depth == 1 && m_keyExpected;
                m_keyExpected = false;
                m_keyStart = m_json.size();
                break;
            case '{':
            case '[':
                ++m_depth;
                break;
            case '}':
            case ']':
                if (--m_depth <= 0)
                    m_topLevelDone = true;
                break;
            case ',':
                m_keyExpected = m_depth == 1;
                break;
            default:
                break;
            }
            break;
        }
        }
    }
}

// The opening quote is already in m_json, so m_textOffset is the place between the two quotes. For
// 980 remaining characters the buffer gets 980 / 4 * 3 + 3 = 738 bytes; the + 3 makes up for the
// division rounding down.
void FrameReader::beginText(std::size_t remaining)
{
    m_textStreamed = true;
    m_textOffset = m_json.size();
    m_scan = Scan::textContent;
    // The text is shorter than what is left of the message.
    m_payload = payloadBuffer(static_cast<qsizetype>(remaining / 4 * 3 + 3));
}

void FrameReader::scanText(const char *&at, const char *end)
{
    auto *const out = reinterpret_cast<unsigned char *>(m_payload.data());
    while (at < end) {
        // Bulk decoding works only from a quad boundary. If one piece ends in "QUJ", those three
        // wait in m_pending until the "D" of the next piece completes them.
        if (m_pendingCount == 0 && !m_padded) {
            const std::size_t used = decodeQuads(at, static_cast<std::size_t>(end - at), out + m_decoded);
            m_decoded += static_cast<qsizetype>(used / 4 * 3);
            at += used;
            if (at == end)
                return;
        }
        const char c = *at;
        if (c == '"') {
            ++at;
            m_json.push_back(c);
            endText();
            return;
        }
        const bool padding = c == '=';
        const bool afterPadding = m_pendingCount > 0 && m_pending[m_pendingCount - 1] == '=';
        // Stops at anything after a padded quad, at a character outside the alphabet, and at a
        // letter after "=" as in "QQ=x". A backslash ends up here too, since an escape such as \/
        // may still spell valid base64. `at` stays on the character, so the verbatim state copies
        // it.
        if (m_padded || (!padding && (valueOf(c) & notInAlphabet)) || (afterPadding && !padding)) {
            // Not plain base64: the ordinary decoder reads this text.
            fallBack();
            return;
        }
        // This cannot overrun m_pending: a full quad is emptied, causes a fall back, or sets
        // m_padded, after which the test above admits nothing more.
        m_pending[m_pendingCount++] = c;
        ++at;
        if (m_pendingCount == 4)
            takeQuad();
        if (m_scan != Scan::textContent)
            return;
    }
}

void FrameReader::takeQuad()
{
    auto *const out = reinterpret_cast<unsigned char *>(m_payload.data()) + m_decoded;
    // m_decoded counts whole quads only and so stays a multiple of 3, which lets textSoFar()
    // encode them back without adding padding. The bytes of a padded quad are therefore written by
    // endText(), and `last` below is only scratch space.
    if (decodeQuads(m_pending, 4, out) == 4) {
        m_decoded += 3;
        m_pendingCount = 0;
    } else if (unsigned char last[2]; decodePaddedQuad(m_pending, last) > 0) {
        // Kept until the text ends: only the last quad may be padded.
        m_padded = true;
    } else {
        fallBack();
    }
}

void FrameReader::endText()
{
    m_scan = Scan::value;
    m_textComplete = true;
    if (m_padded) {
        const int last = decodePaddedQuad(m_pending, reinterpret_cast<unsigned char *>(m_payload.data()) + m_decoded);
        m_payload.truncate(m_decoded + last);
        m_textValid = true;
    } else {
        m_payload.truncate(m_decoded);
        // Characters still pending mean that the length of the text was not a multiple of 4.
        m_textValid = m_pendingCount == 0;
    }
}

QByteArray FrameReader::textSoFar() const
{
    // Whole quads of plain alphabet characters encode back to exactly what came.
    QByteArray text = QByteArray::fromRawData(m_payload.constData(), m_decoded).toBase64();
    // Added as they came, not encoded again: "QR==" decodes to the same byte as "QQ==" and would
    // come back changed.
    text.append(m_pending, m_pendingCount);
    return text;
}

std::string FrameReader::reconstructed() const
{
    std::string json = m_json;
    const QByteArray text = textSoFar();
    json.insert(m_textOffset, text.constData(), static_cast<std::size_t>(text.size()));
    return json;
}

void FrameReader::fallBack()
{
    if (m_textStreamed) {
        const QByteArray text = textSoFar();
        // Once the text has ended, its closing quote and perhaps later fields follow m_textOffset,
        // so the text must be inserted there. Before that, m_json ends at the offset and appending
        // is enough.
        if (m_textComplete)
            m_json.insert(m_textOffset, text.constData(), static_cast<std::size_t>(text.size()));
        else
            m_json.append(text.constData(), static_cast<std::size_t>(text.size()));
        m_textStreamed = false;
        m_payload = QByteArray();
    }
    m_scan = Scan::verbatim;
}

IncomingMessage FrameReader::finish()
{
    const Clock::time_point start = Clock::now();
    if (m_scan == Scan::textContent)
        fallBack(); // the JSON ended inside the text

    IncomingMessage incoming;
    BridgeMessage &message = incoming.message;
    if (m_textStreamed) {
        try {
            // m_json has an empty "text" at this point, so the other fields are decoded without
            // the large string.
            message = BridgeMessage::decode(m_json);
        } catch (const std::exception &) {
            // The whole text gives the ordinary decoder's own error.
            message = BridgeMessage::decode(reconstructed());
            m_textStreamed = false;
        }
    } else {
        message = BridgeMessage::decode(m_json);
    }

    if (m_length > BridgeWire::maxMessage && message.type != "frame")
        fail(ChromeCaptureError::invalid);
    if (message.payloadBytes) {
        const std::int64_t bytes = *message.payloadBytes;
        if (!m_options.allowPayload || message.type != "frame" || bytes < 1 || bytes > BridgeWire::maxPNGBytes)
            fail(ChromeCaptureError::invalid);
        m_payloadBytes = bytes;
    }

    const bool frame = m_options.decodeText && message.type == "frame";
    // "type" may come after "text", so streaming starts before the kind of message is known. A
    // message of another type gets its text back as characters.
    if (m_textStreamed && !frame) {
        const QByteArray text = textSoFar();
        message.text = std::string(text.constData(), static_cast<std::size_t>(text.size()));
    } else if (m_textStreamed) {
        message.text.reset();
        if (m_textValid && usableSize(m_payload.size())) {
            incoming.frameText = IncomingMessage::FrameText::usable;
            message.payload = std::move(m_payload);
        } else {
            incoming.frameText = IncomingMessage::FrameText::unusable;
        }
    } else if (frame) {
        // Reached when no text was streamed or when the pass fell back, in which case message.text
        // holds the full base64.
        if (!message.text) {
            incoming.frameText = IncomingMessage::FrameText::absent;
        } else {
            std::optional<QByteArray> bytes = decodeStrictBase64(*message.text);
            message.text.reset();
            if (bytes && usableSize(bytes->size())) {
                incoming.frameText = IncomingMessage::FrameText::usable;
                message.payload = std::move(*bytes);
            } else {
                incoming.frameText = IncomingMessage::FrameText::unusable;
            }
        }
    }
    m_decodeTime += Clock::now() - start;
    incoming.decodeTime = m_decodeTime;
    return incoming;
}

} // namespace bridge
