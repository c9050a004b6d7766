#pragma once

#include "platform/Json.h"

#include <QByteArray>

namespace platform::cloud {

// The JSON object of one of our archives (system fields, change tokens):
// throws ArchiveError for bytes over the size, not an object, or of another
// format.
json::Json openArchiveObject(const QByteArray &bytes, qsizetype maximumSize, const char *format);

} // namespace platform::cloud
