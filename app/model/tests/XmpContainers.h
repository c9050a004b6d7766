#pragma once

// Test-only containers for XMP packets, independent of the application's
// codecs: a small greyscale image with the packet in a PNG iTXt chunk
// "XML:com.adobe.xmp" or in a JPEG APP1 segment.

#include <QByteArray>

namespace testxmp {

// An empty packet makes a PNG without XMP.
QByteArray pngWithXmp(const QByteArray &packet);
QByteArray jpegWithXmp(const QByteArray &packet);

} // namespace testxmp
