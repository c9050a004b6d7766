#include "app/images/RenditionPages.h"

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace images {
namespace {

// Holds the mapping's length in front of the pixels.
constexpr std::size_t mappingHeader = 64;

void unmapPixels(void *mapping)
{
    std::size_t length = 0;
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

} // namespace

QImage inOwnPages(const QImage &image)
{
    if (image.isNull())
        return image;
    const std::size_t bytes = std::size_t(image.sizeInBytes());
    const std::size_t length = mappingHeader + bytes;
    void *mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return image;
    std::memcpy(mapping, &length, sizeof length);
    uchar *pixels = static_cast<uchar *>(mapping) + mappingHeader;
    std::memcpy(pixels, image.constBits(), bytes);
    return QImage(pixels, image.width(), image.height(), image.bytesPerLine(), image.format(), unmapPixels, mapping);
}

std::int64_t pagedSize(const QImage &image)
{
    const std::int64_t bytes = std::int64_t(image.bytesPerLine()) * image.height() + std::int64_t(mappingHeader);
    const std::int64_t page = pageSize();
    return (bytes + page - 1) / page * page;
}

} // namespace images
