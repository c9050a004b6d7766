#pragma once

#include "app/model/LibraryRecords.h"

#include <QList>

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

namespace library {

// Reserves room for `count` frames in an empty list. A large library's list
// is asked for huge pages: faulting in 4 KiB pages costs more than copying
// the frames into it.
inline void reserveFrames(QList<model::FrameItem> &list, qsizetype count)
{
    list.reserve(count);
    constexpr std::uintptr_t huge = 2u << 20;
    const auto data = reinterpret_cast<std::uintptr_t>(list.data());
    const auto start = (data + huge - 1) & ~(huge - 1);
    const auto end = (data + std::size_t(list.capacity()) * sizeof(model::FrameItem)) & ~(huge - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

} // namespace library
