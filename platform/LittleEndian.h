#pragma once

#include <QByteArray>

#include <cstdint>

namespace platform {

// The low `count` bytes of `value`, least significant first.
inline void appendLittleEndian(QByteArray &bytes, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// `count` bytes at `offset`, least significant first; the caller checks the bounds.
inline std::uint64_t readLittleEndian(const QByteArray &bytes, qsizetype offset, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= std::uint64_t(std::uint8_t(bytes[offset + i])) << (8 * i);
    return value;
}

} // namespace platform
