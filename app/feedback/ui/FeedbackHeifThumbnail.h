#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>
#include <stop_token>

namespace feedback::ui {

// HEIC thumbnails through libheif, which Qt has no reader for: the embedded
// thumbnail when it is at least as large as the one wanted and has the
// image's shape, else the primary image, decoded whole and reduced as its
// rows are read. Upright (the file's rotation and mirroring applied), at most
// `maxPixelSize` pixels on the longer side.
namespace FeedbackHeifThumbnail {

// The longest side libheif accepts for any image while it parses the file.
inline constexpr int maximumSide = 32768;

// Nothing for a file that is not HEIF, is damaged or truncated, declares more
// than `pixelLimit` pixels, would need more working memory than the image
// decoders' budget (counted from the file's own parameter sets, before
// anything is decoded), or when stopped.
std::optional<QImage> image(const QByteArray &bytes, int maxPixelSize, qint64 pixelLimit, const std::stop_token &stop);

} // namespace FeedbackHeifThumbnail
} // namespace feedback::ui
