#pragma once

#include "app/model/CaptureSettings.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace model::CaptureImageEncoder {

// The bytes to save for a captured PNG: the PNG itself, or a JPEG at the
// chosen quality (libjpeg 90, 75 or 55). JPEG encoding converts any PNG
// (palette, grey, 16-bit, alpha) to 8-bit RGB with alpha composited over
// black, leaves colour profiles and all metadata out, and streams rows from
// the decoder into the encoder so a large frame never needs a full buffer
// (except interlaced PNGs, which are decoded whole first, up to 384 MiB of
// pixels). A PNG larger than 32,768 px a side or 134,217,728 px is refused as
// damaged. Throws ProvenanceError.
QByteArray encode(const QByteArray &png, CaptureImageFormat format, CaptureJPGQuality quality);

// Receives the rows of a capture as they are decoded, top to bottom, 8-bit
// RGB (3 channels) or RGBA (4, not premultiplied). Called on the encoding
// thread; must not throw.
class RowSink
{
public:
    virtual ~RowSink() = default;
    // Before the first row; false declines the rows.
    virtual bool start(std::uint32_t width, std::uint32_t height, int channels) noexcept = 0;
    virtual void row(std::uint32_t y, const unsigned char *pixels) noexcept = 0;
};

// encode() and the check that the PNG is complete in one decode: every
// chunk's CRC, every row and the stream through IEND. Nothing when the PNG
// does not decode (or is too large to encode as JPEG); encoder failures throw
// as encode() does. `rows`, when given, sees every decoded row, except for
// interlaced PNGs saved as PNG, which are checked one row at a time.
std::optional<QByteArray> encodeComplete(const QByteArray &png, CaptureImageFormat format, CaptureJPGQuality quality,
                                         RowSink *rows = nullptr);

// The libjpeg quality for a setting.
int jpegQuality(CaptureJPGQuality quality);

} // namespace model::CaptureImageEncoder
