#pragma once

#include <QByteArrayView>

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace model {

// The set-up every libpng reader of the project uses, for a PNG held in
// memory or read from a file. apply() gives a fresh read struct:
// - a reading function over the bytes that ends the read with png_error as
//   soon as libpng reaches a chunk whose declared length is more than what
//   remains of the input, before libpng sees its header;
// - libpng looks at IHDR, PLTE, tRNS, IDAT and IEND only: every other chunk
//   (text, eXIf, colour profiles, unknown ones) is skipped unread, never
//   allocated;
// - a cap of maximumChunkAllocation on what libpng allocates for one chunk.
// The object must outlive the read struct and must not move once applied.
// It holds plain data only, as libpng leaves by longjmp.
class PNGReadSetup
{
public:
    static constexpr png_alloc_size_t maximumChunkAllocation = png_alloc_size_t(1) << 20;

    explicit PNGReadSetup(QByteArrayView png = {}) : m_input(png) {}
    // Reads the file from its start, where it must be positioned; `size` is
    // its length in bytes.
    PNGReadSetup(std::FILE *file, std::uint64_t size) : m_file(file), m_fileSize(size) {}

    void apply(png_structp png);

    // Asks libpng for 8-bit RGB rows, with alpha when the image has any
    // (palette, grey, low and 16-bit depths and tRNS expanded). Call after
    // png_read_info.
    static void expandToEightBitRGB(png_structp png, png_infop info);

private:
    static void read(png_structp png, png_bytep data, std::size_t length);
    static void readFile(png_structp png, png_bytep data, std::size_t length);
    // Checks the header of every chunk that the bytes up to `end` reach into;
    // `header` gives the eight bytes of the chunk header at an offset.
    template <typename Header>
    void checkChunks(png_structp png, std::uint64_t size, std::uint64_t end, Header header);

    QByteArrayView m_input;
    std::FILE *m_file = nullptr;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_position = 0;
    // Offset of the next chunk whose header has not been checked yet.
    std::uint64_t m_nextChunk = 8;
    bool m_reachedEnd = false;
};

} // namespace model
