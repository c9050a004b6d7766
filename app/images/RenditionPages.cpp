/*
 * Gives an image's pixels an anonymous mapping of their own. The mapping's length sits in a header
 * before the pixels, since the cleanup function QImage calls gets a single pointer. mapPixels
 * writes that header, and unmapPixels reads it back when the last QImage sharing the pixels goes.
 */
#include "app/images/RenditionPages.h"

#include <cstring>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

namespace images {
namespace {

// Holds the mapping's length in front of the pixels.
constexpr std::size_t mappingHeader = 64;

void unmapPixels(void *mapping)
{
    std::size_t length = 0;
    // Copied out first, because the header disappears with the mapping.
    std::memcpy(&length, mapping, sizeof length);
    ::munmap(mapping, length);
}

std::int64_t pageSize()
{
    static const std::int64_t size = [] {
        const long value = ::sysconf(_SC_PAGESIZE);
        return value > 0 ? std::int64_t(value) : std::int64_t(4096);
    }();
    return size;
}

// `bytes` of pixels in a mapping of their own; nothing when it cannot be
// mapped.
uchar *mapPixels(std::size_t bytes, void *&mapping)
{
    const std::size_t length = mappingHeader + bytes;
    mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    std::memcpy(mapping, &length, sizeof length);
    return static_cast<uchar *>(mapping) + mappingHeader;
}

} // namespace

QImage inOwnPages(const QImage &image)
{
    if (image.isNull())
        return image;
    const std::size_t bytes = std::size_t(image.sizeInBytes());
    void *mapping = nullptr;
    uchar *pixels = mapPixels(bytes, mapping);
    if (!pixels)
        return image;
    // The source's row stride is passed on below, so the whole buffer can be copied at once,
    // padding included.
    std::memcpy(pixels, image.constBits(), bytes);
    return QImage(pixels, image.width(), image.height(), image.bytesPerLine(), image.format(), unmapPixels, mapping);
}

QImage imageInOwnPages(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0 || format == QImage::Format_Invalid)
        return {};
    // Rows aligned to 32 bits, as QImage lays them out.
    const qint64 depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Three pixels of 24 bits are 72 bits, which round up to three 32-bit words, or 12 bytes.
    const qint64 bytesPerLine = ((qint64(width) * depth + 31) / 32) * 4;
    if (bytesPerLine > std::numeric_limits<int>::max())
        return {};
    void *mapping = nullptr;
    uchar *pixels = mapPixels(std::size_t(bytesPerLine * height), mapping);
    if (!pixels)
        return {};
    return QImage(pixels, width, height, qsizetype(bytesPerLine), format, unmapPixels, mapping);
}

std::int64_t pagedSize(const QImage &image)
{
    const std::int64_t bytes = std::int64_t(image.bytesPerLine()) * image.height() + std::int64_t(mappingHeader);
    const std::int64_t page = pageSize();
    // A 100 x 100 image of 32 bits takes 40000 + 64 bytes, so ten pages of 4096, or 40960.
    return (bytes + page - 1) / page * page;
}

} // namespace images
