#pragma once

#include "app/model/FrameProvenance.h"
#include "app/model/PNGChunks.h"

#include <QSet>
#include <QString>

namespace model::PNGProvenanceCodec {

// Provenance of PNG frames: the XMP packet in an uncompressed iTXt chunk keyed
// "XML:com.adobe.xmp", with plain iTXt "Title" and "Description" chunks beside
// it, all right after IHDR. Works on the chunk list only, never on pixels.

inline constexpr const char *xmpKeyword = "XML:com.adobe.xmp";
// The older stored form that only a maintenance tool converts.
inline constexpr const char *legacyKeyword = "Quillmote";
inline constexpr const char *migrationWarning =
    "This frame needs the Quillmote Lanternfold before its old library state can be adopted.";

// The text chunks a write replaces: "XML:com.adobe.xmp", "Title", "Description".
const QSet<QString> &displayKeywords();

// The file's provenance. Metadata faults become the damaged-metadata warning;
// only file-system errors (std::system_error) are thrown.
ProvenanceRead read(const QString &path);
// The same from an open descriptor.
ProvenanceRead readOpenFile(int fd);
// The same from chunks the caller has already listed (all of them, or those
// before the first IDAT), of the file open as `fd`.
ProvenanceRead readEntries(const std::vector<PNGChunks::Entry> &entries, int fd);

// Creates `destination` exclusively (mode 0600, synced, removed on failure) as
// a copy of `source` with the provenance merged into its XMP. An existing
// packet that read() would call damaged is refused, and the new file must
// read back as exactly `provenance` before write returns. Throws
// ProvenanceError (damaged metadata or a conflict) or std::system_error.
void write(const QString &source, const QString &destination, const FrameProvenance &provenance);

} // namespace model::PNGProvenanceCodec
