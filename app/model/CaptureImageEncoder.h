#pragma once

#include "app/model/CaptureSettings.h"

#include <QByteArray>

namespace model::CaptureImageEncoder {

// The bytes to save for a captured PNG: the PNG itself, or a JPEG at the
// chosen quality (libjpeg 90, 75 or 55). JPEG encoding converts any PNG
// (palette, grey, 16-bit, alpha) to 8-bit RGB with alpha composited over
// black, leaves colour profiles and all metadata out, and streams rows from
// the decoder into the encoder so a large frame never needs a full buffer
// (except interlaced PNGs, which are decoded whole first). A PNG larger than
// 32,768 px a side or 134,217,728 px is refused as damaged. Throws
// ProvenanceError.
QByteArray encode(const QByteArray &png, CaptureImageFormat format, CaptureJPGQuality quality);

// The libjpeg quality for a setting.
int jpegQuality(CaptureJPGQuality quality);

} // namespace model::CaptureImageEncoder
