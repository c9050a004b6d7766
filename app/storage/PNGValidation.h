#pragma once

#include <QByteArray>

namespace storage {

// Accepts only a complete PNG: the signature, then every row decoded one at a
// time and every chunk read through IEND with its CRC checked, so memory
// stays bounded by one row. Throws FileOperationError.
void validatePNG(const QByteArray &data);

} // namespace storage
