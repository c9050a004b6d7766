/*
 * Checks a captured image as it arrives in messages and hands it over once it is complete. The
 * announced metadata is checked first and held in m_frame, which also marks a transfer as under
 * way. The PNG then comes either whole with the opening message or as base64 pieces gathered in
 * m_encoded. Both ways finish in end(), and both must pass validPNG, so the image's own header has
 * to agree with the announced size.
 */
#include "app/capture/FrameTransfer.h"

#include "bridge/BridgeWire.h"
#include "bridge/FrameReader.h"

#include <string_view>

namespace capture {
namespace {

constexpr std::int64_t maxSide = 32'768;
constexpr std::int64_t maxArea = 134'217'728;

std::uint32_t bigEndian32(const char *bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    // The bytes are read as unsigned so that values above 127 are not sign-extended into the
    // higher bits. For example, 00 00 05 00 gives 1280.
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

} // namespace

bool validMetadata(const bridge::ChromeFrame &frame)
{
    if (frame.png || frame.pngData || frame.error)
        return false;
    if (frame.captureMethod && *frame.captureMethod != "direct" && *frame.captureMethod != "screenshot")
        return false;
    if (frame.timestampAccuracy && *frame.timestampAccuracy != "frame" && *frame.timestampAccuracy != "approximate")
        return false;
    // A screenshot with no accuracy at all is refused too, because an empty optional differs from
    // "approximate".
    if (frame.captureMethod == "screenshot" && frame.timestampAccuracy != "approximate")
        return false;
    if (!frame.width || *frame.width < 1 || *frame.width > maxSide)
        return false;
    if (!frame.height || *frame.height < 1 || *frame.height > maxSide)
        return false;
    // Both sides are at most 32,768 by now, so the product stays within 1,073,741,824 and cannot
    // overflow. 16,384 by 8,192 is exactly the limit and passes.
    return *frame.width * *frame.height <= maxArea;
}

bool validPNG(const QByteArray &data, const bridge::ChromeFrame &frame)
{
    static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    // Signature, then the first chunk: length 13, "IHDR", width, height, …
    if (data.size() < 8 + 8 + 13 || data.size() > bridge::BridgeWire::maxPNGBytes)
        return false;
    const char *bytes = data.constData();
    // The 29-byte minimum above keeps these fixed offsets in range: length at 8, type at 12, width
    // at 16 and height at 20.
    if (std::string_view(bytes, 8) != signature || bigEndian32(bytes + 8) != 13
        || std::string_view(bytes + 12, 4) != "IHDR")
        return false;
    return frame.width && frame.height && bigEndian32(bytes + 16) == std::uint64_t(*frame.width)
           && bigEndian32(bytes + 20) == std::uint64_t(*frame.height);
}

FrameTransfer::Outcome FrameTransfer::receive(const bridge::BridgeMessage &message)
{
    if (message.type == "begin" || message.type == "frame")
        return begin(message);
    if (message.type == "chunk")
        return chunk(message);
    if (message.type == "end")
        return end();
    return Invalid{};
}

FrameTransfer::Outcome FrameTransfer::begin(const bridge::BridgeMessage &message)
{
    // A held frame means a transfer is already open, so a second opening message is refused rather
    // than replacing it.
    if (m_frame || !message.frame || !validMetadata(*message.frame))
        return Invalid{};
    if (message.type == "frame") {
        if (!message.payload || !validPNG(*message.payload, *message.frame))
            return Invalid{};
        m_frame = message.frame;
        m_frame->pngData = message.payload;
        m_wholeFrame = true;
        return Continue{};
    }
    if (!message.count || *message.count < 1 || *message.count > maxEncoded)
        return Invalid{};
    m_frame = message.frame;
    m_expectedCount = *message.count;
    return Continue{};
}

FrameTransfer::Outcome FrameTransfer::chunk(const bridge::BridgeMessage &message)
{
    if (!m_frame || m_wholeFrame)
        return Invalid{};
    if (!message.index || *message.index != m_nextIndex)
        return Invalid{};
    if (!message.text || message.text->empty() || std::int64_t(message.text->size()) > maxChunk)
        return Invalid{};
    // The total is checked before appending, so the buffer never grows past the announced count,
    // which begin() has capped at maxEncoded.
    if (m_encoded.size() + std::int64_t(message.text->size()) > m_expectedCount)
        return Invalid{};
    if (m_encoded.isEmpty())
        m_encoded.reserve(qsizetype(m_expectedCount));
    m_encoded.append(message.text->data(), qsizetype(message.text->size()));
    // Acknowledges the index just stored and then moves on, so a repeated or skipped chunk fails
    // the index check above.
    return Continue{m_nextIndex++};
}

FrameTransfer::Outcome FrameTransfer::end()
{
    if (!m_frame)
        return Invalid{};
    if (!m_wholeFrame) {
        if (m_encoded.size() != m_expectedCount)
            return Invalid{};
        auto decoded = bridge::decodeStrictBase64(std::string_view(m_encoded.constData(), std::size_t(m_encoded.size())));
        // Releases the base64 text as soon as it is decoded, so that it does not stay in memory
        // beside the image.
        m_encoded = QByteArray();
        if (!decoded || !validPNG(*decoded, *m_frame))
            return Invalid{};
        m_frame->pngData = std::move(*decoded);
    }
    Completed completed{std::move(*m_frame)};
    // Moving the frame out leaves the optional engaged, so it needs an explicit reset before
    // started() reports false.
    m_frame.reset();
    return completed;
}

} // namespace capture
