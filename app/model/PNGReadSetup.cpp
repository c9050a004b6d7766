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

} // namespace model
