#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>

namespace storage {

// The header of a JPEG file, read up to its first scan and no further.
namespace JPEGHeader {

// The pixel size the file shows: its frame's width and height, swapped when
// the Exif orientation (5 to 8) turns the picture a quarter. Nothing when the
// file is not a JPEG or its header cannot be read up to the first scan.
std::optional<std::pair<double, double>> pixelSize(const QString &path);

// The orientation (1 to 8) an APP1 payload ("Exif", two zero bytes, then a
// TIFF header) holds in its first image directory; 0 when there is none.
int exifOrientation(QByteArrayView payload);

} // namespace JPEGHeader
} // namespace storage
