// The container half of the JPEG codec: walking markers, finding, removing,
// inserting and encoding XMP segments, and the metadata-free content digest.
#include "app/model/JPEGProvenanceCodec.h"

#include "app/model/CodecIO.h"
#include "app/model/PNGChunks.h"

#include <algorithm>
#include <cstring>

namespace model::JPEGProvenanceCodec {

using namespace codecio;

namespace {

std::uint8_t byteAt(QByteArrayView data, qsizetype offset)
{
    return std::uint8_t(data[offset]);
}

// Most significant byte first, as PNGChunks::number() is used to read it back: 65,458 becomes 00
// 00 FF B2.
void appendNumber(QByteArray &bytes, std::uint32_t value)
{
    bytes.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

} // namespace

const QByteArray &standardIdentifier()
{
    // The explicit length keeps the closing zero byte as part of the identifier; without it the
    // constructor would stop in front of that byte.
    static const QByteArray identifier("http://ns.adobe.com/xap/1.0/\0", 29);
    return identifier;
}

const QByteArray &extendedIdentifier()
{
    static const QByteArray identifier("http://ns.adobe.com/xmp/extension/\0", 35);
    return identifier;
}

std::optional<std::vector<Segment>> scan(QByteArrayView data)
{
    // Each round of the loop below handles one marker. The loop ends at EOI or by throwing, so a
    // file cut off before EOI is damaged, and bytes after EOI are not looked at.
    const qsizetype size = data.size();
    if (size < 2 || byteAt(data, 0) != 0xFF || byteAt(data, 1) != 0xD8)
        return std::nullopt;

    std::vector<Segment> segments;
    qsizetype offset = 2;
    int segmentCount = 0;
    bool entropy = false;
    for (;;) {
        if (offset >= size)
            throwDamaged();
        if (entropy) {
            // Skip entropy-coded data up to the next real marker.
            for (;;) {
                if (offset >= size)
                    throwDamaged();
                const std::uint8_t current = byteAt(data, offset);
                if (current != 0xFF) {
                    // memchr finds the next FF in bulk.
                    const void *next = std::memchr(data.data() + offset, 0xFF, std::size_t(size - offset));
                    if (!next)
                        throwDamaged();
                    offset = static_cast<const char *>(next) - data.data();
                    continue;
                }
                if (offset + 1 >= size)
                    throwDamaged();
                const std::uint8_t following = byteAt(data, offset + 1);
                // FF 00 is a stuffed data byte and FF D0 to FF D7 are restart markers, both part
                // of the scan. After FF FF only one byte is skipped, because the second FF may
                // begin a marker.
                if (following == 0x00 || (following >= 0xD0 && following <= 0xD7))
                    offset += 2;
                else if (following == 0xFF)
                    offset += 1;
                else
                    break;
            }
        }
        if (byteAt(data, offset) != 0xFF)
            throwDamaged();
        // A marker may be preceded by any number of FF fill bytes; the code is the first byte that
        // differs.
        const qsizetype markerStart = offset;
        while (offset < size && byteAt(data, offset) == 0xFF)
            ++offset;
        if (offset >= size)
            throwDamaged();
        const qsizetype codeOffset = offset;
        const std::uint8_t code = byteAt(data, codeOffset);
        // None of these can open a segment here: 00 marks stuffing, D8 would be a second SOI, and
        // restart markers belong inside scan data.
        if (code == 0x00 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7))
            throwDamaged();
        if (code == 0xD9)
            return segments;
        // The TEM marker stands alone, without a length field, so the next marker follows at once.
        if (code == 0x01) {
            offset = codeOffset + 1;
            entropy = false;
            continue;
        }
        if (size - codeOffset - 1 < 2)
            throwDamaged();
        // The length counts its own two bytes but not the marker. For FF E1 00 04 and two payload
        // bytes at offset 0, codeOffset is 1, the length 4, the end 6, and the payload is the two
        // bytes from offset 4.
        const qsizetype length = (qsizetype(byteAt(data, codeOffset + 1)) << 8) | byteAt(data, codeOffset + 2);
        if (length < 2 || length > size - codeOffset - 1)
            throwDamaged();
        const qsizetype end = codeOffset + 1 + length;
        if (code == 0xE1) {
            const QByteArrayView payload = data.sliced(codeOffset + 3, length - 2);
            const QByteArray &standard = standardIdentifier();
            const QByteArray &extended = extendedIdentifier();
            std::optional<Segment> found;
            if (payload.startsWith(standard))
                found = Segment{markerStart, end, payload.sliced(standard.size()).toByteArray(), false};
            else if (payload.startsWith(extended))
                found = Segment{markerStart, end, payload.sliced(extended.size()).toByteArray(), true};
            if (found) {
                segments.push_back(std::move(*found));
                // Tested after the append: sixteen XMP segments pass and the seventeenth throws.
                if (segments.size() > std::size_t(maximumXMPSegmentCount))
                    throwDamaged();
            }
        }
        if (segmentCount == maximumSegmentCount)
            throwDamaged();
        ++segmentCount;
        // Set anew for every segment, as a progressive JPEG has several scans with tables between
        // them.
        entropy = code == 0xDA;
        offset = end;
    }
}

// Collects the pieces, sorts them by offset and joins them, and throws unless they fill the
// announced length exactly and hash to the GUID.
QByteArray assembleExtended(const QString &expectedGUID, const std::vector<Segment> &extended)
{
    struct Piece
    {
        std::uint32_t offset;
        QByteArrayView bytes;
    };
    const QString wanted = expectedGUID.toUpper();
    std::vector<Piece> pieces;
    std::optional<std::uint32_t> fullLength;
    for (const Segment &segment : extended) {
        const QByteArrayView payload(segment.payload);
        // A piece is 32 bytes of GUID, 4 of full length, 4 of offset, and then data. With 40 bytes
        // or fewer there is no data in it.
        if (payload.size() <= 40)
            throwDamaged();
        const QByteArrayView guidBytes = payload.first(32);
        if (std::any_of(guidBytes.begin(), guidBytes.end(), [](char c) { return std::uint8_t(c) > 0x7F; }))
            throwDamaged();
        if (QString::fromLatin1(guidBytes).toUpper() != wanted)
            throwDamaged();
        const std::uint32_t length = PNGChunks::number(payload.sliced(32, 4));
        const std::uint32_t offset = PNGChunks::number(payload.sliced(36, 4));
        // All pieces must announce the same full length. The limit is tested before that number
        // sizes a buffer below.
        if (length > maximumExtendedLength || (fullLength && *fullLength != length))
            throwDamaged();
        fullLength = length;
        const QByteArrayView piece = payload.sliced(40);
        // The offset is compared first because the subtraction is unsigned: with length 100 and
        // offset 120 it would wrap to a huge number.
        if (offset > length || qsizetype(length - offset) < piece.size())
            throwDamaged();
        // The piece is a view into the segment's payload, which the caller's vector keeps alive.
        pieces.push_back({offset, piece});
    }
    // Reached without a length only when there were no pieces at all.
    if (!fullLength)
        throwDamaged();
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece &a, const Piece &b) { return a.offset < b.offset; });
    QByteArray assembled;
    assembled.reserve(*fullLength);
    for (const Piece &piece : pieces) {
        // Every piece must start where the one before ended, which rules out gaps, overlaps and
        // repeats. After a first piece of 65,458 bytes, the next offset has to be 65,458; a second
        // copy with offset 0 throws.
        if (qsizetype(piece.offset) != assembled.size())
            throwDamaged();
        assembled.append(piece.bytes);
    }
    if (assembled.size() != qsizetype(*fullLength) || guid(assembled) != wanted)
        throwDamaged();
    return assembled;
}

QByteArray removing(const std::vector<Segment> &segments, QByteArrayView data)
{
    QByteArray result;
    result.reserve(data.size());
    qsizetype position = 0;
    // Relies on segments in ascending order without overlap, as scan() lists them. With one
    // segment from 20 to 90, bytes 0 to 19 are copied and then everything from 90 on.
    for (const Segment &segment : segments) {
        result.append(data.sliced(position, segment.begin - position));
        position = segment.end;
    }
    result.append(data.sliced(position));
    return result;
}

qsizetype insertionOffset(QByteArrayView data)
{
    // Takes for granted that the data begins with the two SOI bytes. If an APP0 segment of length
    // 16 follows, the result is 2 + 2 + 16 = 20.
    qsizetype offset = 2;
    while (data.size() - offset >= 4 && byteAt(data, offset) == 0xFF && byteAt(data, offset + 1) >= 0xE0
           && byteAt(data, offset + 1) <= 0xEF) {
        const qsizetype length = (qsizetype(byteAt(data, offset + 2)) << 8) | byteAt(data, offset + 3);
        if (length < 2 || length > data.size() - offset - 2)
            throwDamaged();
        offset += 2 + length;
    }
    return offset;
}

QByteArray app1(QByteArrayView payload)
{
    QByteArray segment;
    segment.reserve(payload.size() + 4);
    // The field counts itself, so 65,533 payload bytes give 65,535, the most that 16 bits hold. A
    // larger payload would wrap in the cast.
    const auto length = std::uint16_t(payload.size() + 2);
    segment.append(char(0xFF)).append(char(0xE1)).append(char(length >> 8)).append(char(length & 0xFF));
    segment.append(payload);
    return segment;
}

QString guid(QByteArrayView data)
{
    return md5UpperHex(data);
}

QByteArray encoded(QByteArrayView packet)
{
    const QByteArray &standard = standardIdentifier();
    // With the 29 identifier bytes, a packet of up to 65,504 bytes fits into one segment.
    if (standard.size() + packet.size() <= maximumAPP1Payload)
        return app1(standard + packet.toByteArray());

    // The same digest goes into the stub and into each piece, and assembleExtended() compares both
    // with the joined bytes.
    const QByteArray id = guid(packet).toLatin1();
    const QByteArray stub = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                            "<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\""
                            " xmpNote:HasExtendedXMP=\""
        + id + "\"/></rdf:RDF></x:xmpmeta>";
    QByteArray result = app1(standard + stub);
    // Identifier, GUID, length and offset take 35 + 32 + 4 + 4 = 75 bytes, so a full piece fills
    // the 65,533 byte payload exactly. A packet of 100,000 bytes is split into 65,458 and 34,542.
    for (qsizetype offset = 0; offset < packet.size(); offset += extendedPieceSize) {
        QByteArray payload = extendedIdentifier() + id;
        appendNumber(payload, std::uint32_t(packet.size()));
        appendNumber(payload, std::uint32_t(offset));
        payload.append(packet.sliced(offset, std::min(extendedPieceSize, packet.size() - offset)));
        result.append(app1(payload));
    }
    return result;
}

QString contentDigest(const QString &path)
{
    const QByteArray data = readWholeFile(path, maximumFileSize);
    const std::optional<std::vector<Segment>> segments = scan(data);
    // Data that is not a JPEG is an error here, where the readers would report absent provenance.
    if (!segments)
        throwDamaged();
    return sha256Hex(removing(*segments, data));
}

} // namespace model::JPEGProvenanceCodec
