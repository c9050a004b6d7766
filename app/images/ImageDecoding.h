#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace images {

// Decoding of image files into thumbnails and of stored thumbnails, without
// ever allocating what a hostile header declares.
namespace ImageDecoding {

// Frames with more pixels than this give no image.
inline constexpr std::uint64_t maximumPixels = 134'217'728;

// A thumbnail of a JPEG or PNG file whose longer side is at most maxPixelSize
// (never enlarged), upright by the file's EXIF orientation. JPEGs are decoded
// at the smallest DCT scale that still covers the size; PNG rows are reduced as
// they arrive. Other formats, damage, a refused size or a stop give nothing.
std::optional<QImage> thumbnail(const QString &path, std::int64_t maxPixelSize, std::stop_token token = {});

// The whole of a stored PNG rendition; nothing unless every chunk's CRC checks
// and the file reaches its end chunk.
std::optional<QImage> storedRendition(const QString &path);

// The image as PNG bytes; empty on failure.
QByteArray encodePNG(const QImage &image);

// Applies an EXIF orientation (1 to 8; others leave the image as it is).
QImage oriented(const QImage &image, int orientation);

// The orientation recorded in an EXIF block (TIFF header first); 1 when none.
int exifOrientation(const QByteArray &tiff);

// The size that fits within maxPixelSize on the longer side, never larger than the source.
QSize fittedSize(QSize source, std::int64_t maxPixelSize);

} // namespace ImageDecoding
} // namespace images
