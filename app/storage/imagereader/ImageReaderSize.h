#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace storage {

// The pixel size of an image file of any format Qt reads, from its header
// alone (orientations 5 to 8 swap the sides); nothing when it cannot tell.
// A folder catalog's measure of the formats it does not read itself.
std::optional<std::pair<double, double>> imageReaderSize(const QString &path);

} // namespace storage
