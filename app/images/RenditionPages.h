#pragma once

#include <QImage>

#include <cstdint>

namespace images {

// A copy of the image in pages of its own that go back to the system with
// its last reference. Thousands of renditions pass through the memory cache;
// freed into the allocator's per-thread arenas they would stay resident.
// A null image, or one that cannot be mapped, comes back as it is.
QImage inOwnPages(const QImage &image);

// A new image of that size and format in pages of its own, for decoders to
// write into, so a decoded rendition is not copied once more; a null image
// when it cannot be mapped.
QImage imageInOwnPages(int width, int height, QImage::Format format);

// The memory a rendition takes in pages of its own: its bytes per row times
// its height with the mapping's header, rounded up to whole pages.
std::int64_t pagedSize(const QImage &image);

} // namespace images
