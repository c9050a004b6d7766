#pragma once

#include "app/model/FrameProvenance.h"

#include <QString>

// Picks the JPEG or the PNG provenance codec from a file's first two bytes
// (FF D8 is JPEG, anything else goes to the PNG codec), never from its name.
namespace model::ImageProvenanceCodec {

// Throws std::system_error when the file cannot be opened or read.
bool isJPEG(const QString &path);

ProvenanceRead read(const QString &path);
// The choice is made on the source.
void write(const QString &source, const QString &destination, const FrameProvenance &provenance);
// A digest of the image that does not change when only its metadata changes.
QString contentDigest(const QString &path);

} // namespace model::ImageProvenanceCodec
