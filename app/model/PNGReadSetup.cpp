/*
 * Feeds libpng from memory or a file and checks the chunk structure ahead of it. apply installs
 * one of two read callbacks; each bounds the request, walks the chunk headers it reaches through
 * checkChunks and moves m_position on. The callbacks get the object back through libpng's io
 * pointer, so its state carries over from call to call.
 */
#include "app/model/PNGReadSetup.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace model {

namespace {

std::uint32_t bigEndian(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

} // namespace

void PNGReadSetup::apply(png_structp png)
{
    png_set_read_fn(png, this, m_file ? readFile : read);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png, maximumChunkAllocation);
}

template <typename Header>
void PNGReadSetup::checkChunks(png_structp png, std::uint64_t size, std::uint64_t end, Header header)
{
    // The first chunk starts at 8, after the signature; a 13-byte IHDR there puts the next at 8 +
    // 12 + 13 = 33, the 12 being length, type and CRC. A chunk that passes ends within size, so
    // the subtractions cannot wrap. After IEND the walk stops.
    while (!m_reachedEnd && m_nextChunk < end) {
        const std::uint64_t at = m_nextChunk;
        if (size - at < 12)
            png_error(png, "truncated chunk");
        unsigned char bytes[8];
        header(at, bytes);
        const std::uint32_t chunkLength = bigEndian(bytes);
        if (chunkLength > PNG_UINT_31_MAX || chunkLength > size - at - 12)
            png_error(png, "chunk longer than the input");
        m_reachedEnd = std::memcmp(bytes + 4, "IEND", 4) == 0;
        m_nextChunk = at + 12 + chunkLength;
    }
}

void PNGReadSetup::read(png_structp png, png_bytep data, std::size_t length)
{
    auto *self = static_cast<PNGReadSetup *>(png_get_io_ptr(png));
    const auto *input = reinterpret_cast<const unsigned char *>(self->m_input.data());
    const auto size = std::uint64_t(self->m_input.size());
    if (length > size - self->m_position)
        png_error(png, "truncated");
    const std::uint64_t end = self->m_position + length;
    // Every chunk this read reaches into must fit in what remains.
    self->checkChunks(png, size, end, [input](std::uint64_t at, unsigned char *bytes) {
        std::memcpy(bytes, input + at, 8);
    });
    std::memcpy(data, input + self->m_position, length);
    self->m_position = end;
}

void PNGReadSetup::readFile(png_structp png, png_bytep data, std::size_t length)
{
    auto *self = static_cast<PNGReadSetup *>(png_get_io_ptr(png));
    const std::uint64_t size = self->m_fileSize;
    if (length > size - self->m_position || std::fread(data, 1, length, self->m_file) != length)
        png_error(png, "truncated");
    const std::uint64_t start = self->m_position;
    const std::uint64_t end = start + length;
    // The bytes are read but libpng has not seen them yet.
    self->checkChunks(png, size, end, [png, self, data, start, end](std::uint64_t at, unsigned char *bytes) {
        // at is not before start, since earlier calls walked past every header that began there. A
        // header that begins in this read but ends beyond it comes from pread, which leaves the
        // file position for the next fread alone.
        if (at + 8 <= end)
            std::memcpy(bytes, data + (at - start), 8);
        else if (::pread(fileno(self->m_file), bytes, 8, off_t(at)) != 8)
            png_error(png, "truncated chunk");
    });
    self->m_position = end;
}

void PNGReadSetup::expandToEightBitRGB(png_structp png, png_infop info)
{
    // The tests use the stored colour type and depth, as the calls below only register
    // transformations: a 4-bit grey image takes both the 8-bit expansion and the RGB one.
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
