/*
 * Builds small JPEG byte strings in memory and checks how XMP packets are found, split,
 * reassembled, removed and left out of a digest. The helpers at the top glue markers and length
 * fields together, so expected offsets can be computed from the sizes of the parts. Splitting and
 * joining are tested against each other: a packet goes through encoded, then scan, and its
 * extended pieces go to assembleExtended, which must give the same bytes back. Broken input has to
 * end in one fixed error text; input that is not a JPEG gives an empty result from scan.
 */
#include "app/model/JPEGProvenanceCodec.h"

#include "app/model/FrameProvenance.h"
#include "app/model/tests/CodecFixtures.h"
#include "tests/support/TemporaryDirectory.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace model;
using namespace codecfixtures;
namespace jpeg = model::JPEGProvenanceCodec;

const QString damagedText = QString::fromLatin1(ProvenanceError::damagedMessage);

QByteArray segment(std::uint8_t code, const QByteArray &payload)
{
    // The length field counts its own two bytes but not the marker, so a 14-byte payload stores 16
    // and takes 18 bytes in the file. Above 65,533 payload bytes the 16-bit value would wrap.
    const auto length = std::uint16_t(payload.size() + 2);
    return QByteArray(1, char(0xFF)) + char(code) + char(length >> 8) + char(length & 0xFF) + payload;
}

const QByteArray soi("\xFF\xD8", 2);
const QByteArray eoi("\xFF\xD9", 2);
const QByteArray app0 = segment(0xE0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
// The FF D9 inside the payload looks like an EOI marker. A scanner that searched for markers
// instead of jumping by the length would stop here.
const QByteArray exif = segment(0xE1, QByteArray("Exif\0\0", 6) + "MM\xFF\xD9 data");
const QByteArray dqt = segment(0xDB, QByteArray(65, '\1'));
const QByteArray sos = segment(0xDA, QByteArray("\1\1\0\0\x3f\0", 6));

QByteArray standardSegment(const QByteArray &packet)
{
    return segment(0xE1, jpeg::standardIdentifier() + packet);
}

// SOI, the header segments, a scan with `entropy`, EOI.
QByteArray jpegFile(const QByteArray &headers, const QByteArray &entropy = QByteArray("\x12\x34", 2))
{
    return soi + headers + sos + entropy + eoi;
}

// Repeats a to z up to exactly size bytes. A full extended piece holds 65,458 bytes, which is 16
// more than a multiple of 26, so the second piece starts at q and pieces put together in the wrong
// order give different bytes.
QByteArray packetOfSize(qsizetype size)
{
    QByteArray packet;
    packet.reserve(size);
    for (qsizetype i = 0; packet.size() < size; ++i)
        packet.append(char('a' + i % 26));
    return packet;
}

std::vector<jpeg::Segment> extendedOnly(const std::vector<jpeg::Segment> &segments)
{
    std::vector<jpeg::Segment> result;
    std::copy_if(segments.begin(), segments.end(), std::back_inserter(result),
                 [](const jpeg::Segment &segment) { return segment.isExtended; });
    return result;
}

TEST(JPEGSegments, NonJPEGScansAsAbsent)
{
    // Without a complete SOI the result is nullopt and nothing is thrown; once SOI is there, a
    // broken file throws instead, as ScanRejectsBrokenStructure shows.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("\xFF", 1), QByteArray("\x89PNG\r\n\x1a\n", 8)})
        EXPECT_EQ(jpeg::scan(bytes), std::nullopt);
}

TEST(JPEGSegments, ScanFindsXMPSegmentsWithFillBytes)
{
    const QByteArray standard = standardSegment("<x/>");
    const QByteArray extended = segment(0xE1, jpeg::extendedIdentifier() + "piece");
    // Two fill bytes before the extended segment's code belong to its range.
    const QByteArray headers = app0 + exif + standard + QByteArray(2, char(0xFF)) + extended + dqt;
    const QByteArray file = jpegFile(headers);
    const auto segments = jpeg::scan(file);
    ASSERT_TRUE(segments);
    ASSERT_EQ(segments->size(), 2u);
    // The Exif segment is APP1 too but must not be counted, because the identifier, not the marker
    // code, decides. With 18 bytes of JFIF and 19 of Exif the standard segment starts at 39.
    const qsizetype standardStart = 2 + app0.size() + exif.size();
    EXPECT_EQ(segments->at(0), (jpeg::Segment{standardStart, standardStart + standard.size(), "<x/>", false}));
    const qsizetype extendedStart = standardStart + standard.size();
    EXPECT_EQ(segments->at(1), (jpeg::Segment{extendedStart, extendedStart + 2 + extended.size(), "piece", true}));
    // Cutting by these ranges must take the fill bytes along, or two stray FF bytes would remain
    // before the DQT segment.
    EXPECT_EQ(jpeg::removing(*segments, file), jpegFile(app0 + exif + dqt));
}

TEST(JPEGSegments, EntropyCodedDataIsSkippedUpToTheNextMarker)
{
    // Scanning ends at EOI, so this XMP segment behind it must not raise the count to 2.
    const QByteArray afterEOI = standardSegment("<ignored/>");
    const struct
    {
        const char *name;
        QByteArray entropy;
    } cases[] = {
        {"stuffed zero", QByteArray("\x01\xFF\x00\x02", 4)},
        {"restart marker", QByteArray("\x01\xFF\xD3\x02", 4)},
        {"fill run before EOI", QByteArray("\x01\xFF\xFF", 3)},
    };
    for (const auto &testCase : cases) {
        const auto segments = jpeg::scan(jpegFile(standardSegment("<x/>"), testCase.entropy) + afterEOI);
        ASSERT_TRUE(segments) << testCase.name;
        EXPECT_EQ(segments->size(), 1u) << testCase.name;
    }
    // A second scan after a marker inside the entropy data is walked too.
    const QByteArray twoScans = soi + sos + "\x10\x20" + standardSegment("<x/>") + sos + "\x30" + eoi;
    // The XMP segment lies between the scans; a walk that gave up at the first SOS would report 0.
    EXPECT_EQ(jpeg::scan(twoScans)->size(), 1u);
}

TEST(JPEGSegments, ScanRejectsBrokenStructure)
{
    QByteArray manyXMP;
    for (int i = 0; i < 16; ++i)
        manyXMP += segment(0xE1, jpeg::extendedIdentifier() + "p");
    QByteArray manySegments;
    const QByteArray comment = segment(0xFE, {});
    for (int i = 0; i < jpeg::maximumSegmentCount; ++i)
        manySegments += comment;
    // A length of 1 cannot even cover the length field, and 01 00 announces 256 bytes although
    // only EOI follows. The 17th XMP segment is a standard one after 16 extended ones, so both
    // kinds share one limit.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"SOI only", soi},
        {"cut before EOI", jpegFile(app0).chopped(2)},
        {"FF at the end of entropy data", soi + sos + "\x01\xFF"},
        {"second SOI", soi + soi + eoi},
        {"restart marker outside a scan", soi + QByteArray("\xFF\xD0", 2) + eoi},
        {"byte where a marker belongs", soi + "x" + eoi},
        {"length below 2", soi + QByteArray("\xFF\xE0\x00\x01", 4) + eoi},
        {"length past the end", soi + QByteArray("\xFF\xE0\x01\x00", 4) + eoi},
        {"17 XMP segments", soi + manyXMP + segment(0xE1, jpeg::standardIdentifier() + "p") + eoi},
        {"100,001 segments", soi + manySegments + comment + eoi},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(provenanceErrorOf([&] { jpeg::scan(testCase.bytes); }), damagedText) << testCase.name;
    // Exactly the segment limits, and TEM without a length, are accepted.
    EXPECT_TRUE(jpeg::scan(soi + manySegments + eoi));
    EXPECT_EQ(jpeg::scan(soi + manyXMP + eoi)->size(), 16u);
    // Were the two bytes after FF 01 taken as a length, FF D9 would mean 65,497 and run past the
    // end.
    EXPECT_TRUE(jpeg::scan(soi + QByteArray("\xFF\x01", 2) + eoi));
}

TEST(JPEGSegments, EncodedSplitsAtTheSegmentBoundary)
{
    // At 65,504 bytes the packet and its 29-byte identifier fill the 65,533 payload bytes a
    // segment can hold; one byte more switches to the extended form. There 200,000 bytes give
    // three full pieces, 3 x 65,458 = 196,374, and a last one of 3,626.
    const struct
    {
        qsizetype packetSize;
        std::vector<std::pair<std::uint32_t, qsizetype>> pieces; // offset, size; empty = one standard segment
    } cases[] = {
        {65'504, {}},
        {65'505, {{0, 65'458}, {65'458, 47}}},
        {200'000, {{0, 65'458}, {65'458, 65'458}, {130'916, 65'458}, {196'374, 3'626}}},
        // The largest extended packet a reader accepts.
        {262'144, {{0, 65'458}, {65'458, 65'458}, {130'916, 65'458}, {196'374, 65'458}, {261'832, 312}}},
    };
    for (const auto &testCase : cases) {
        const QByteArray packet = packetOfSize(testCase.packetSize);
        const QByteArray file = soi + jpeg::encoded(packet) + eoi;
        const auto segments = jpeg::scan(file);
        ASSERT_TRUE(segments) << testCase.packetSize;
        if (testCase.pieces.empty()) {
            ASSERT_EQ(segments->size(), 1u);
            EXPECT_EQ(segments->at(0).payload, packet);
            EXPECT_EQ(segments->at(0).end - segments->at(0).begin, 4 + 65'533);
            continue;
        }
        // The extra segment is the standard one in front, which carries the GUID that ties the
        // pieces to it.
        ASSERT_EQ(segments->size(), testCase.pieces.size() + 1) << testCase.packetSize;
        const QString id = jpeg::guid(packet);
        EXPECT_EQ(id, QString::fromLatin1(QCryptographicHash::hash(packet, QCryptographicHash::Md5).toHex().toUpper()));
        EXPECT_FALSE(segments->at(0).isExtended);
        EXPECT_TRUE(segments->at(0).payload.contains("xmpNote:HasExtendedXMP=\"" + id.toLatin1() + '"'));
        for (std::size_t i = 0; i < testCase.pieces.size(); ++i) {
            const QByteArray &payload = segments->at(i + 1).payload;
            // A piece starts with a 40-byte header: 32 GUID characters, then the length of the
            // whole packet and the offset of this piece, both 32-bit big-endian.
            EXPECT_EQ(payload.left(32), id.toLatin1());
            EXPECT_EQ(payload.mid(32, 4), bigEndian32(std::uint32_t(packet.size())));
            EXPECT_EQ(payload.mid(36, 4), bigEndian32(testCase.pieces[i].first));
            EXPECT_EQ(payload.size() - 40, testCase.pieces[i].second);
        }
        EXPECT_EQ(jpeg::assembleExtended(id, extendedOnly(*segments)), packet);
    }
}

class ExtendedAssembly : public testing::Test
{
protected:
    void SetUp() override
    {
        packet = packetOfSize(200'000);
        id = jpeg::guid(packet);
        pieces = extendedOnly(*jpeg::scan(soi + jpeg::encoded(packet) + eoi));
        // The tests below index up to pieces[3]. A fatal failure in SetUp keeps Google Test from
        // running the test body, so they cannot reach past the end.
        ASSERT_EQ(pieces.size(), 4u);
    }
    QString assembleError(const std::vector<jpeg::Segment> &segments, const QString &guid)
    {
        return provenanceErrorOf([&] { jpeg::assembleExtended(guid, segments); });
    }

    QByteArray packet;
    QString id;
    std::vector<jpeg::Segment> pieces;
};

TEST_F(ExtendedAssembly, AcceptsAnyOrderAndLowercaseGUID)
{
    std::vector<jpeg::Segment> reversed(pieces.rbegin(), pieces.rend());
    EXPECT_EQ(jpeg::assembleExtended(id, reversed), packet);
    EXPECT_EQ(jpeg::assembleExtended(id.toLower(), pieces), packet);
    for (jpeg::Segment &segment : reversed)
        segment.payload.replace(0, 32, id.toLower().toLatin1());
    EXPECT_EQ(jpeg::assembleExtended(id, reversed), packet);
}

TEST_F(ExtendedAssembly, RejectsBrokenPieces)
{
    std::vector<jpeg::Segment> missing = pieces;
    missing.erase(missing.begin() + 1);
    std::vector<jpeg::Segment> duplicated = pieces;
    duplicated.insert(duplicated.begin() + 1, pieces[1]);
    std::vector<jpeg::Segment> tooLong = pieces;
    for (jpeg::Segment &segment : tooLong)
        segment.payload.replace(32, 4, bigEndian32(262'145));
    std::vector<jpeg::Segment> mixedLengths = pieces;
    mixedLengths[2].payload.replace(32, 4, bigEndian32(200'001));
    std::vector<jpeg::Segment> shortPayload = pieces;
    shortPayload[0].payload = shortPayload[0].payload.left(40);
    std::vector<jpeg::Segment> alteredByte = pieces;
    // Payload byte 100 lies behind the 40-byte header, and the packet holds only lowercase
    // letters, so Z is a real change that leaves lengths and offsets intact.
    alteredByte[3].payload[100] = 'Z';

    EXPECT_EQ(assembleError(missing, id), damagedText);
    EXPECT_EQ(assembleError(duplicated, id), damagedText);
    EXPECT_EQ(assembleError(tooLong, id), damagedText);
    EXPECT_EQ(assembleError(mixedLengths, id), damagedText);
    EXPECT_EQ(assembleError(shortPayload, id), damagedText);
    EXPECT_EQ(assembleError(alteredByte, id), damagedText) << "the MD5 no longer matches";
    EXPECT_EQ(assembleError(pieces, QString(32, QLatin1Char('0'))), damagedText) << "wrong GUID";
    EXPECT_EQ(assembleError({}, id), damagedText);
}

TEST(JPEGSegments, InsertionGoesAfterLeadingAPPSegments)
{
    const QByteArray icc = segment(0xE2, QByteArray("ICC_PROFILE\0", 12));
    const QByteArray file = jpegFile(app0 + exif + icc + dqt + segment(0xE1, "late"));
    // The APP1 segment after DQT does not count, as the leading run of APP segments ended before
    // it. With sizes 18, 19 and 16 the offset is 55.
    EXPECT_EQ(jpeg::insertionOffset(file), 2 + app0.size() + exif.size() + icc.size());
    EXPECT_EQ(jpeg::insertionOffset(jpegFile(dqt)), 2);
    EXPECT_EQ(provenanceErrorOf([&] { jpeg::insertionOffset(soi + QByteArray("\xFF\xE0\x00\x01\x00\x00", 6)); }),
              damagedText);
}

TEST(JPEGSegments, ContentDigestIgnoresOnlyXMP)
{
    testsupport::TemporaryDirectory directory;
    const auto digestOf = [&](const QByteArray &bytes) {
        const QString path = directory.filePath(QStringLiteral("f.jpg"));
        writeFile(path, bytes);
        return jpeg::contentDigest(path);
    };
    const QByteArray plain = jpegFile(app0 + exif + dqt);
    const QString plainDigest = digestOf(plain);
    EXPECT_EQ(plainDigest, QString::fromLatin1(QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(digestOf(jpegFile(app0 + jpeg::encoded("<a/>") + exif + dqt)), plainDigest);
    // A packet of 100,000 bytes adds three segments, one standard and two extended, and all of
    // them must be left out.
    EXPECT_EQ(digestOf(jpegFile(app0 + exif + jpeg::encoded(packetOfSize(100'000)) + dqt)), plainDigest);

    QByteArray changedExif = exif;
    changedExif[changedExif.size() - 1] = 'X';
    EXPECT_NE(digestOf(jpegFile(app0 + changedExif + dqt)), plainDigest);
    // Unlike scan, which returns nullopt for a PNG, the digest refuses it.
    EXPECT_EQ(provenanceErrorOf([&] { digestOf(handBuiltPNG()); }), damagedText);
    EXPECT_EQ(provenanceErrorOf([&] { digestOf(plain.chopped(2)); }), damagedText);
}

} // namespace
