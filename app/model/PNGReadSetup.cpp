#include "app/model/PNGReadSetup.h"

#include <cstdint>
#include <cstring>

namespace model {

namespace {

std::uint32_t bigEndian(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

} // namespace

void PNGReadSetup::apply(png_structp png)
{
    png_set_read_fn(png, this, read);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png, maximumChunkAllocation);
}

void PNGReadSetup::read(png_structp png, png_bytep data, std::size_t length)
{
    auto *self = static_cast<PNGReadSetup *>(png_get_io_ptr(png));
    const auto *input = reinterpret_cast<const unsigned char *>(self->m_input.data());
    const auto size = std::size_t(self->m_input.size());
    if (length > size - self->m_position)
        png_error(png, "truncated");
    const std::size_t end = self->m_position + length;
    // Every chunk this read reaches into must fit in what remains.
    while (!self->m_reachedEnd && self->m_nextChunk < end) {
        const std::size_t header = self->m_nextChunk;
        if (size - header < 12)
            png_error(png, "truncated chunk");
        const std::uint32_t chunkLength = bigEndian(input + header);
        if (chunkLength > PNG_UINT_31_MAX || chunkLength > size - header - 12)
            png_error(png, "chunk longer than the input");
        self->m_reachedEnd = std::memcmp(input + header + 4, "IEND", 4) == 0;
        self->m_nextChunk = header + 12 + chunkLength;
    }
    std::memcpy(data, input + self->m_position, length);
    self->m_position = end;
}

void PNGReadSetup::expandToEightBitRGB(png_structp png, png_infop info)
{
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_scale_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
}

} // namespace model
