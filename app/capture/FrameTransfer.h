#pragma once

// Receiving one capture's frame from an extension: streamed ("begin",
// "chunk"…, "end") or whole ("frame" with the PNG as raw payload, "end"),
// with every size limit checked before memory is spent.

#include "bridge/BridgeMessage.h"
#include "bridge/ChromeFrame.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <variant>

namespace capture {

// Metadata a frame may announce: no image or error inside, known method and
// accuracy, and a size within 32,768 px a side and 134,217,728 px in all.
bool validMetadata(const bridge::ChromeFrame &frame);

// Whether the bytes are a PNG of the frame's size. Reads only the signature
// and the IHDR chunk; never decodes the image.
bool validPNG(const QByteArray &data, const bridge::ChromeFrame &frame);

class FrameTransfer
{
public:
    static constexpr std::int64_t maxEncoded = 44'739'244;
    static constexpr std::int64_t maxChunk = 196'608;

    struct Continue
    {
        // The index to acknowledge, for a chunk.
        std::optional<std::int64_t> acknowledge;
    };
    struct Completed
    {
        bridge::ChromeFrame frame; // pngData set
    };
    struct Invalid
    {
    };
    using Outcome = std::variant<Continue, Completed, Invalid>;

    // One message of the capture's peer and id of type "begin", "frame",
    // "chunk" or "end". After Completed or Invalid the transfer is over.
    Outcome receive(const bridge::BridgeMessage &message);

    bool started() const { return m_frame.has_value(); }

private:
    Outcome begin(const bridge::BridgeMessage &message);
    Outcome chunk(const bridge::BridgeMessage &message);
    Outcome end();

    std::optional<bridge::ChromeFrame> m_frame;
    bool m_wholeFrame = false;
    std::int64_t m_expectedCount = 0;
    std::int64_t m_nextIndex = 0;
    QByteArray m_encoded;
};

} // namespace capture
