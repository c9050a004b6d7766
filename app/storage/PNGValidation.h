#pragma once

#include "app/storage/CatalogError.h"

#include <QByteArray>

namespace storage {

// The bytes given as a PNG are not a complete one: the image is at fault,
// not the place it was to be saved.
class IncompletePNGError : public FileOperationError
{
public:
    using FileOperationError::FileOperationError;
};

// Accepts only a complete PNG: the signature, then every row decoded one at a
// time and every chunk read through IEND with its CRC checked, so memory
// stays bounded by one row. Throws IncompletePNGError.
void validatePNG(const QByteArray &data);

} // namespace storage
