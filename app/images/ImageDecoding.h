#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace images {

// Decoding of image files into thumbnails and of stored thumbnails, without
// ever allocating what a hostile header declares.
namespace ImageDecoding {

// Frames with more pixels than this give no image.
inline constexpr std::uint64_t maximumPixels = 134'217'728;

// A decode that would need more working memory than this (the target, the
// row sums, a progressive JPEG's coefficients) gives no image; decodes above
// largeDecodeBytes run one at a time across all threads.
inline constexpr std::uint64_t decodeMemoryBudget = std::uint64_t(256) << 20;
inline constexpr std::uint64_t largeDecodeBytes = std::uint64_t(64) << 20;

// The working memory of one decode, reserved before it starts: refused over
// decodeMemoryBudget; above largeDecodeBytes it waits for the one large
// decode at a time and holds it until destroyed. Plain data, so that decoders
// leaving by longjmp release it from their job's destructor.
struct DecodeReservation
{
    bool held = false;

    DecodeReservation() = default;
    DecodeReservation(const DecodeReservation &) = delete;
    DecodeReservation &operator=(const DecodeReservation &) = delete;
    ~DecodeReservation();

    // False when over budget or stopped while waiting.
    bool reserve(std::uint64_t bytes, const std::stop_token &token);
};

// A thumbnail of a JPEG or PNG file whose longer side is at most maxPixelSize
// (never enlarged), upright by the file's EXIF orientation. JPEGs are decoded
// at the smallest DCT scale that still covers the size; PNG rows (of every
// pass, for interlaced files) are reduced as they arrive. Other formats,
// damage, a refused size, a decode over the memory budget or a stop give
// nothing.
std::optional<QImage> thumbnail(const QString &path, std::int64_t maxPixelSize, std::stop_token token = {});

// A thumbnail of 8-bit RGB or RGBA (not premultiplied) rows that arrive top
// to bottom, reduced as they come, so the source image is never held: its
// longer side at most maxPixelSize, never enlarged.
class RowThumbnail
{
public:
    RowThumbnail(QSize source, std::int64_t maxPixelSize, int channels);
    ~RowThumbnail();
    RowThumbnail(const RowThumbnail &) = delete;
    RowThumbnail &operator=(const RowThumbnail &) = delete;

    // False when the size or channels are refused or no memory could be had.
    bool valid() const;
    void addRow(int y, const uchar *pixels);
    // The thumbnail once every row came; a null image before that.
    QImage take();

private:
    class Reducer;
    std::unique_ptr<Reducer> m_reducer;
    QSize m_source;
    QSize m_fitted;
    int m_channels;
    int m_rows = 0;
    std::vector<uchar> m_rgba;
};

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
