#pragma once

#include <QByteArrayView>
#include <QSize>

#include <cstdint>
#include <map>
#include <optional>

namespace feedback {

// What decoding a HEIF file's images can cost, read from its boxes before a
// decoder sees them. The sizes an image declares for itself ('ispe') need not
// be those its HEVC parameter sets give the decoder, so the scan reads every
// sequence parameter set the decoder would be handed (the decoder
// configurations and the items' own data) and every grid's output size.
struct FeedbackHeifScan
{
    // The largest coded picture of any item, in pixels, and the most bytes per
    // four pixels any picture's planes take (by chroma format and bit depth).
    std::uint64_t largestPicturePixels = 0;
    std::uint64_t planeBytesPerFourPixels = 0;
    // The output size of each grid item in pixels, by item ID.
    std::map<std::uint32_t, std::uint64_t> gridPixels;

    // Nothing when a box or parameter set cannot be read, an item's data lies
    // outside the file, the items' data add up to more than the file, an item
    // holds more than one picture, nothing holds a picture, or an item is of a kind whose cost the scan cannot tell
    // (overlays, derived images, codecs other than HEVC).
    static std::optional<FeedbackHeifScan> read(QByteArrayView file);

    // An upper bound of the memory that decoding the item `id`, shown at
    // `size`, into 8-bit interleaved RGB (RGBA with `alpha`) holds at once: the
    // decoder's picture, the decoded planes, a transformed copy and the
    // interleaved result. The largest value for sizes beyond any decode.
    std::uint64_t decodeBytes(std::uint32_t id, QSize size, bool alpha) const;
};

} // namespace feedback
