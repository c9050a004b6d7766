#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace model {

struct FrameProvenance;
struct ProvenanceRead;

// Provenance of JPEG frames: an XMP packet in APP1 segments, as one standard
// XMP segment or, for packets that do not fit, a stub main packet pointing at
// extended XMP pieces. Only the XMP segments are ever touched; every other
// byte of the file is kept.
namespace JPEGProvenanceCodec {

// One XMP segment of a file.
struct Segment
{
    qsizetype begin = 0; // the first FF of the marker, fill bytes included
    qsizetype end = 0;   // just past the payload
    QByteArray payload;  // after the identifier
    bool isExtended = false;

    bool operator==(const Segment &) const = default;
};

inline constexpr int maximumSegmentCount = 100'000;
inline constexpr int maximumXMPSegmentCount = 16;
inline constexpr qsizetype maximumAPP1Payload = 65'533;
inline constexpr qsizetype extendedPieceSize = 65'458;
inline constexpr std::uint32_t maximumExtendedLength = 0x40000;
// Files are read whole into memory; a larger file is refused.
inline constexpr qint64 maximumFileSize = qint64(512) << 20;

// "http://ns.adobe.com/xap/1.0/" and a zero byte (29 bytes).
const QByteArray &standardIdentifier();
// "http://ns.adobe.com/xmp/extension/" and a zero byte (35 bytes).
const QByteArray &extendedIdentifier();

// The file's provenance; metadata faults become the damaged-metadata warning.
// Throws only for files that cannot be read.
ProvenanceRead read(const QString &path);
// The same from a descriptor open at the start of the file.
ProvenanceRead readOpenFile(int fd);
// The provenance that a file's XMP segments carry (as scan() lists them);
// metadata faults become the damaged-metadata warning.
ProvenanceRead readSegments(const std::vector<Segment> &segments);

// Creates `destination` (exclusively, mode 0600, synced; removed on failure)
// as a copy of `source` carrying `provenance` merged into its XMP. The new
// file must parse as a JPEG up to its first scan and read back as exactly
// `provenance` before write returns; else it is removed and the
// damaged-metadata error thrown.
void write(const QString &source, const QString &destination, const FrameProvenance &provenance);

// SHA-256 of the file without its XMP segments.
QString contentDigest(const QString &path);

// The XMP segments from SOI to EOI, or nullopt when the data does not start
// with FF D8. Structural faults throw the damaged-metadata error.
std::optional<std::vector<Segment>> scan(QByteArrayView data);

// The packet the segments carry, or nullopt when there are none.
std::optional<QByteArray> packet(const std::vector<Segment> &segments);

// The full extended packet from its pieces (any order), checked against the
// GUID of the main packet.
QByteArray assembleExtended(const QString &guid, const std::vector<Segment> &extended);

// `data` without the segments' byte ranges.
QByteArray removing(const std::vector<Segment> &segments, QByteArrayView data);

// Where new XMP goes: after SOI and the APPn segments that directly follow it.
qsizetype insertionOffset(QByteArrayView data);

// The APP1 segment or segments that store `packet`.
QByteArray encoded(QByteArrayView packet);

// One APP1 segment around a payload of at most 65,533 bytes.
QByteArray app1(QByteArrayView payload);

// MD5 of the data as 32 uppercase hexadecimal digits.
QString guid(QByteArrayView data);

} // namespace JPEGProvenanceCodec
} // namespace model
