/*
 * Checks that capture provenance written into PNG and JPEG files reads back equal, leaves the
 * image content and foreign metadata alone, and is refused where a file is damaged, contradictory
 * or of the wrong kind. Most tests put bytes into a temporary directory, write to a second path
 * and then compare the read result, the content digest and whether a destination exists. Reads
 * report bad content as a ProvenanceRead value, writes report it as a ProvenanceError, and file
 * system failures surface as std::system_error. External tools confirm the output where they are
 * installed.
 */
#include "app/model/CaptureImageEncoder.h"
#include "app/model/ImageProvenanceCodec.h"
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/PNGChunks.h"
#include "app/model/PNGProvenanceCodec.h"
#include "app/model/XmpPacket.h"
#include "app/model/tests/CodecFixtures.h"
#include "tests/support/TemporaryDirectory.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using namespace model;
using namespace codecfixtures;
using testing::ElementsAre;
using testing::HasSubstr;

const QString damagedError = QString::fromLatin1(ProvenanceError::damagedMessage);
// What a read returns for damaged content: no metadata, the damage message and a false last flag.
// It copies damagedError, so it has to stay below it; objects in one source file are initialized
// in order of definition.
const ProvenanceRead damagedRead{std::nullopt, damagedError, false};

// The default title holds quotes, angle brackets and an ampersand, so each round trip also
// exercises XML escaping.
FrameProvenance sampleProvenance(const QString &title = QStringLiteral("A Sunday \"walk\" <in> the park & more"))
{
    FrameProvenance provenance;
    provenance.captureID = QStringLiteral("3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6b");
    provenance.sourceID = QStringLiteral("source-1");
    provenance.title = title;
    provenance.sourceURL = Url::fromString(QStringLiteral("https://video.example/watch?v=abc&t=1"));
    provenance.videoTimeSeconds = 65.5;
    // Seconds since the start of 2001 in UTC. 757,000,000 s is 8761 days and 49,600 s, which gives
    // 2024-12-27 13:46:40; the offset of 3600 s below makes it 14:46:40 local time, the value the
    // exiftool check expects.
    provenance.capturedAt = Date{757'000'000.25};
    provenance.timezoneOffsetSeconds = 3600;
    provenance.creatorTool = QStringLiteral("Quillmote");
    provenance.captureMethod = QStringLiteral("direct");
    provenance.timestampAccuracy = QStringLiteral("approximate");
    // No line above sets a description, yet the round trip test expects a Description chunk and
    // minimalProvenance clears the field, so the text comes from this call.
    return provenance.describingCapture(1920, 1080);
}

// Clears the optional fields and keeps the identifiers, the capture time with its offset and the
// creator tool. A packet with just these still has to read back as complete provenance.
FrameProvenance minimalProvenance()
{
    FrameProvenance provenance = sampleProvenance();
    provenance.title.reset();
    provenance.descriptionText.reset();
    provenance.sourceURL.reset();
    provenance.videoTimeSeconds.reset();
    provenance.captureMethod.reset();
    provenance.timestampAccuracy.reset();
    return provenance;
}

// Starts at entry 1 because entry 0 is IHDR. A chunk without a keyword is listed by its type, a
// short file yields fewer than count entries, and a file that does not scan yields none.
std::vector<QString> keywordsAfterIHDR(const QString &path, int count)
{
    const auto entries = scanPNG(path);
    std::vector<QString> result;
    for (int i = 1; entries && i <= count && i < int(entries->size()); ++i)
        result.push_back(entries->at(std::size_t(i)).keyword.value_or(entries->at(std::size_t(i)).type));
    return result;
}

// A tool's output for a file; skips the test when the tool is missing.
#define TOOL_OUTPUT(variable, program, ...)                                                                         \
    const auto variable##Result = runTool(QStringLiteral(program), {__VA_ARGS__});                                  \
    if (!variable##Result)                                                                                          \
        GTEST_SKIP() << program " is not installed";                                                               \
    ASSERT_EQ(variable##Result->exitCode, 0) << variable##Result->output.constData();                              \
    const std::string variable = variable##Result->output.toStdString()

class ProvenanceCodecs : public FilesTest
{
protected:
    // Produces the source with the real encoder, so the JPEG tests start from the same kind of
    // file that a capture yields.
    QString capturedJPEG(const QString &name, int width = 64, int height = 48)
    {
        return put(name, CaptureImageEncoder::encode(encodedPNG(width, height), CaptureImageFormat::jpg,
                                                     CaptureJPGQuality::high));
    }
};

// PNG

TEST_F(ProvenanceCodecs, PNGRoundTripPutsXMPTitleAndDescriptionAfterIHDR)
{
    const QString source = put(QStringLiteral("capture.png"), encodedPNG(40, 30));
    const QString saved = path(QStringLiteral("saved.png"));
    const FrameProvenance provenance = sampleProvenance();
    PNGProvenanceCodec::write(source, saved, provenance);

    EXPECT_EQ(PNGProvenanceCodec::read(saved), (ProvenanceRead{provenance, std::nullopt, false}));
    EXPECT_THAT(keywordsAfterIHDR(saved, 3),
                ElementsAre(QStringLiteral("XML:com.adobe.xmp"), QStringLiteral("Title"), QStringLiteral("Description")));
    // The digest covers the image content and not the metadata, so adding three text chunks must
    // not change it.
    EXPECT_EQ(ImageProvenanceCodec::contentDigest(saved), ImageProvenanceCodec::contentDigest(source));

    // pngcheck is optional: when it is missing only this check is left out, while TOOL_OUTPUT
    // would end the whole test.
    if (const auto check = runTool(QStringLiteral("pngcheck"), {saved})) {
        EXPECT_EQ(check->exitCode, 0) << check->output.constData();
    }
    // Comes last because TOOL_OUTPUT returns from the test when the tool is missing. Expectations
    // placed after it would then not run.
    TOOL_OUTPUT(exiftool, "exiftool", QStringLiteral("-s"), QStringLiteral("-XMP-dc:Title"),
                QStringLiteral("-XMP-xmp:CreateDate"), QStringLiteral("-PNG:Title"), saved);
    EXPECT_THAT(exiftool, HasSubstr("A Sunday \"walk\" <in> the park & more"));
    // The local time of capturedAt, with the quarter second preserved.
    EXPECT_THAT(exiftool, HasSubstr("2024:12:27 14:46:40.25"));
}

// exiv2 (Adobe's XMP toolkit) reads the packet of both codecs.
TEST_F(ProvenanceCodecs, Exiv2ReadsTheProvenanceOfBothFormats)
{
    const QString png = path(QStringLiteral("saved.png"));
    PNGProvenanceCodec::write(put(QStringLiteral("capture.png"), encodedPNG(8, 8)), png, sampleProvenance());
    const QString jpeg = path(QStringLiteral("saved.jpg"));
    JPEGProvenanceCodec::write(capturedJPEG(QStringLiteral("capture.jpg")), jpeg, sampleProvenance());
    for (const QString &saved : {png, jpeg}) {
        TOOL_OUTPUT(exiv2, "exiv2", QStringLiteral("-px"), saved);
        EXPECT_THAT(exiv2, HasSubstr("Xmp.dc.title"));
        EXPECT_THAT(exiv2, HasSubstr("the park & more"));
        EXPECT_THAT(exiv2, HasSubstr("Xmp.xmp.CreatorTool"));
        // exiv2 can print an error and still exit with 0, so the exit code checked by the macro is
        // not enough.
        EXPECT_THAT(exiv2, testing::Not(HasSubstr("Error")));
    }
}

TEST_F(ProvenanceCodecs, PNGReadOutcomes)
{
    const QByteArray xmp = PNGChunks::textChunk(QStringLiteral("XML:com.adobe.xmp"),
                                                XmpPacket::packet(sampleProvenance(), std::nullopt));
    const QByteArray foreign = PNGChunks::textChunk(
        QStringLiteral("XML:com.adobe.xmp"),
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/png\"/>"
        "</rdf:RDF></x:xmpmeta>");
    // The bare chunk data: 8 bytes of length and type are skipped in front and the 4 CRC bytes are
    // dropped at the end, 12 in all. The cases below wrap it again under other chunk types.
    const QByteArray xmpData = xmp.mid(8, xmp.size() - 12);
    QByteArray compressedData = xmpData;
    // The keyword fills bytes 0 to 16 and its NUL is byte 17, so the flag is byte 18. The text
    // itself stays uncompressed; the flag alone must make the chunk count as damaged.
    compressedData[18] = 1; // compression flag
    const QByteArray legacy = chunk("tEXt", QByteArray("Quillmote\0{}", 12));
    const QByteArray valid = encodedPNGWithChunks(xmp);
    const struct
    {
        // The cases fall into groups. A file that is no PNG, or that holds no provenance, is
        // absent and not an error. Provenance in a duplicate, misplaced, compressed or cut form is
        // damaged. A legacy chunk wins even over a valid packet beside it: no metadata is
        // returned, only the migration warning with the last flag set. The truncated case loses
        // its final 12 bytes, which are the IEND chunk.
        const char *name;
        QByteArray bytes;
        ProvenanceRead expected;
    } cases[] = {
        {"empty file", {}, ProvenanceRead::absent},
        {"JPEG", QByteArray("\xFF\xD8\xFF\xD9", 4), ProvenanceRead::absent},
        {"no XMP", encodedPNG(4, 3), ProvenanceRead::absent},
        {"foreign properties only", encodedPNGWithChunks(foreign), ProvenanceRead::absent},
        {"valid", valid, ProvenanceRead{sampleProvenance(), std::nullopt, false}},
        {"legacy chunk beside XMP", encodedPNGWithChunks(xmp + legacy),
         ProvenanceRead{std::nullopt, QString::fromLatin1(PNGProvenanceCodec::migrationWarning), true}},
        {"two XMP chunks", encodedPNGWithChunks(xmp + xmp), damagedRead},
        {"second IHDR", encodedPNGWithChunks(chunk("IHDR", ihdrData(4, 3)) + xmp), damagedRead},
        {"XMP in tEXt", encodedPNGWithChunks(chunk("tEXt", xmpData)), damagedRead},
        {"XMP in zTXt", encodedPNGWithChunks(chunk("zTXt", xmpData)), damagedRead},
        {"compressed iTXt", encodedPNGWithChunks(chunk("iTXt", compressedData)), damagedRead},
        {"truncated", valid.chopped(12), damagedRead},
        {"broken packet", encodedPNGWithChunks(PNGChunks::textChunk(QStringLiteral("XML:com.adobe.xmp"), "<x:xmpmeta")),
         damagedRead},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(PNGProvenanceCodec::read(put(QStringLiteral("r.png"), testCase.bytes)), testCase.expected)
            << testCase.name;

    // A path that cannot be read as a file throws, which keeps it apart from a readable file
    // without provenance.
    EXPECT_THROW(PNGProvenanceCodec::read(path(QStringLiteral("missing.png"))), std::system_error);
    EXPECT_THROW(PNGProvenanceCodec::read(directory.path()), std::system_error);
}

TEST_F(ProvenanceCodecs, PNGWriteRefusalsLeaveNoDestination)
{
    // A complete packet that differs from sampleProvenance in its title. Twice in a file it is
    // damage; once, it is a conflict whose message names the field.
    const QByteArray xmp = PNGChunks::textChunk(QStringLiteral("XML:com.adobe.xmp"),
                                                XmpPacket::packet(sampleProvenance(QStringLiteral("Other")), std::nullopt));
    const QString saved = path(QStringLiteral("saved.png"));
    const struct
    {
        const char *name;
        QByteArray bytes;
        QString message;
    } cases[] = {
        {"not a PNG", QByteArray("GIF89a"), damagedError},
        {"legacy chunk", encodedPNGWithChunks(chunk("tEXt", QByteArray("Quillmote\0{}", 12))), damagedError},
        {"two XMP chunks", encodedPNGWithChunks(xmp + xmp), damagedError},
        // Written, its XMP, Title and Description would follow each IHDR.
        {"second IHDR", encodedPNGWithChunks(chunk("IHDR", ihdrData(4, 3))), damagedError},
        {"other title", encodedPNGWithChunks(xmp), QStringLiteral("Existing XMP conflicts with capture provenance (title).")},
    };
    for (const auto &testCase : cases) {
        const QString source = put(QStringLiteral("source.png"), testCase.bytes);
        EXPECT_EQ(provenanceErrorOf([&] { PNGProvenanceCodec::write(source, saved, sampleProvenance()); }), testCase.message)
            << testCase.name;
        // The cases share one destination path, so a file left behind by one of them would show up
        // here.
        EXPECT_FALSE(QFile::exists(saved)) << testCase.name;
        EXPECT_EQ(readFile(source), testCase.bytes) << testCase.name;
    }

    const QString source = put(QStringLiteral("plain.png"), encodedPNG(4, 4));
    const QString existing = put(QStringLiteral("existing.png"), "keep");
    // An existing destination is a file system error and not a provenance error, and its content
    // must survive the attempt.
    EXPECT_THROW(PNGProvenanceCodec::write(source, existing, sampleProvenance()), std::system_error);
    EXPECT_EQ(readFile(existing), QByteArray("keep"));
    // Writing a PNG onto itself gives the damage message, although the file is intact. The JPEG
    // codec answers the same call with std::system_error, so callers cannot expect one exception
    // type from both.
    EXPECT_EQ(provenanceErrorOf([&] { PNGProvenanceCodec::write(source, source, sampleProvenance()); }), damagedError);
}

TEST_F(ProvenanceCodecs, PNGTitleAndDescriptionChunksMirrorTheProvenance)
{
    // The lengths count the NUL after the keyword: 5 + 1 + 3 = 9 for Title and 11 + 1 + 3 = 15 for
    // Description.
    const QString source = put(QStringLiteral("source.png"),
                               encodedPNGWithChunks(chunk("tEXt", QByteArray("Title\0Old", 9))
                                                    + chunk("tEXt", QByteArray("Description\0Old", 15))));
    const QString saved = path(QStringLiteral("saved.png"));
    // This provenance has neither title nor description, so the stale chunks must disappear and
    // not keep text that contradicts the packet.
    PNGProvenanceCodec::write(source, saved, minimalProvenance());
    const auto entries = scanPNG(saved);
    ASSERT_TRUE(entries);
    std::vector<QString> texts;
    // Chunks such as IHDR and IDAT have no keyword and are passed over, so the list holds the text
    // chunks only.
    for (const auto &entry : *entries)
        if (entry.keyword)
            texts.push_back(*entry.keyword);
    EXPECT_THAT(texts, ElementsAre(QStringLiteral("XML:com.adobe.xmp")));
    EXPECT_EQ(entries->at(1).keyword, QStringLiteral("XML:com.adobe.xmp"));
    EXPECT_EQ(PNGProvenanceCodec::read(saved).metadata, minimalProvenance());
}

TEST_F(ProvenanceCodecs, PNGKeepsMetadataWrittenByExiftool)
{
    const QString source = put(QStringLiteral("source.png"), encodedPNG(16, 16));
    {
        // The block limits the scope of the names the macro declares. The macro can still end the
        // whole test from in here, since the skip returns from the test body.
        TOOL_OUTPUT(written, "exiftool", QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                    QStringLiteral("-XMP-dc:Creator=Alice Example"), QStringLiteral("-XMP-dc:Rights=CC0"),
                    QStringLiteral("-PNG:Author=Bob"), source);
    }
    // The file now has an XMP packet, but one with foreign properties only, which counts as
    // absent. The write below may therefore merge into it.
    EXPECT_EQ(PNGProvenanceCodec::read(source), ProvenanceRead::absent);
    const QString saved = path(QStringLiteral("saved.png"));
    PNGProvenanceCodec::write(source, saved, sampleProvenance());
    EXPECT_EQ(PNGProvenanceCodec::read(saved).metadata, sampleProvenance());

    TOOL_OUTPUT(exiftool, "exiftool", QStringLiteral("-s"), QStringLiteral("-XMP-dc:Creator"),
                QStringLiteral("-XMP-dc:Rights"), QStringLiteral("-PNG:Author"), QStringLiteral("-XMP-dc:Title"), saved);
    // The creator and the rights share the XMP packet with the provenance, while the author is a
    // text chunk of its own. Together they show that the write merges the packet and also copies
    // unrelated chunks.
    EXPECT_THAT(exiftool, HasSubstr("Alice Example"));
    EXPECT_THAT(exiftool, HasSubstr("CC0"));
    EXPECT_THAT(exiftool, HasSubstr("Bob"));
    EXPECT_THAT(exiftool, HasSubstr("the park & more"));
    if (const auto check = runTool(QStringLiteral("pngcheck"), {saved})) {
        EXPECT_EQ(check->exitCode, 0) << check->output.constData();
    }
}

// Both codecs

// A packet that holds some provenance but not all of it reads as damaged, so
// neither codec merges into it, even where the merge would complete it.
TEST_F(ProvenanceCodecs, APacketWithOnlyPartOfTheProvenanceIsDamagedForBothCodecs)
{
    // Holds the capture ID alone, and the same one that the write below supplies. No field
    // conflicts, so the refusal can only come from the packet being incomplete.
    const QByteArray partial =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:qmprov=\"https://quillmote.com/ns/provenance/1.0/\">"
        "<qmprov:CaptureID>"
        + sampleProvenance().captureID.toLatin1()
        + "</qmprov:CaptureID></rdf:Description></rdf:RDF></x:xmpmeta>";
    const QByteArray jpeg = readFile(capturedJPEG(QStringLiteral("capture.jpg")));
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"PNG", encodedPNGWithChunks(PNGChunks::textChunk(QStringLiteral("XML:com.adobe.xmp"), partial))},
        {"JPEG", jpeg.left(2) + JPEGProvenanceCodec::app1(JPEGProvenanceCodec::standardIdentifier() + partial) + jpeg.mid(2)},
    };
    const QString saved = path(QStringLiteral("saved"));
    for (const auto &testCase : cases) {
        const QString source = put(QStringLiteral("source"), testCase.bytes);
        // Goes through ImageProvenanceCodec, which picks the codec from the content; the files
        // here have no extension at all.
        EXPECT_EQ(ImageProvenanceCodec::read(source), damagedRead) << testCase.name;
        EXPECT_EQ(provenanceErrorOf([&] { ImageProvenanceCodec::write(source, saved, sampleProvenance()); }), damagedError)
            << testCase.name;
        EXPECT_FALSE(QFile::exists(saved)) << testCase.name;
    }
}

// JPEG

TEST_F(ProvenanceCodecs, JPEGRoundTripKeepsEveryOtherByte)
{
    const QString source = capturedJPEG(QStringLiteral("capture.jpg"));
    const QString saved = path(QStringLiteral("saved.jpg"));
    JPEGProvenanceCodec::write(source, saved, sampleProvenance());

    EXPECT_EQ(JPEGProvenanceCodec::read(saved), (ProvenanceRead{sampleProvenance(), std::nullopt, false}));
    const QByteArray bytes = readFile(saved);
    const auto segments = JPEGProvenanceCodec::scan(bytes);
    ASSERT_TRUE(segments);
    // A packet of this size fits into one APP1 segment, so exactly one is added.
    ASSERT_EQ(segments->size(), 1u);
    // The bytes ahead of the insertion point are copied unchanged, so an offset computed from the
    // source is also where the new segment begins in the saved file.
    EXPECT_EQ(segments->front().begin, JPEGProvenanceCodec::insertionOffset(readFile(source)));
    // Cutting the segment out again must give back the source byte for byte, a stricter test than
    // the equal digest below.
    EXPECT_EQ(JPEGProvenanceCodec::removing(*segments, bytes), readFile(source));
    EXPECT_EQ(ImageProvenanceCodec::contentDigest(saved), ImageProvenanceCodec::contentDigest(source));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(saved).constData(), &status), 0);
    // The mask removes the file type bits. Only the owner may read and write the saved file.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    if (const auto check = runTool(QStringLiteral("djpeg"), {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), saved})) {
        EXPECT_EQ(check->exitCode, 0) << check->output.constData();
    }
    TOOL_OUTPUT(exiftool, "exiftool", QStringLiteral("-s"), QStringLiteral("-XMP-dc:Title"),
                QStringLiteral("-XMP-xmp:CreatorTool"), saved);
    EXPECT_THAT(exiftool, HasSubstr("the park & more"));
    EXPECT_THAT(exiftool, HasSubstr("Quillmote"));
}

TEST_F(ProvenanceCodecs, JPEGLargePacketGoesToExtendedXMP)
{
    const QString source = capturedJPEG(QStringLiteral("capture.jpg"));
    const QString saved = path(QStringLiteral("saved.jpg"));
    // A JPEG segment stores its length in 16 bits, so it can hold at most 65,533 bytes of payload.
    // The title alone has 70,003 characters and must be split. END marks its tail, which is
    // missing if the last piece is lost.
    const FrameProvenance provenance = sampleProvenance(QString(70'000, QLatin1Char('t')) + QStringLiteral("END"));
    JPEGProvenanceCodec::write(source, saved, provenance);

    const auto segments = JPEGProvenanceCodec::scan(readFile(saved));
    ASSERT_TRUE(segments);
    // One main segment plus at least two extended ones, since 70,003 bytes do not fit into a
    // single piece.
    EXPECT_GE(segments->size(), 3u);
    EXPECT_EQ(JPEGProvenanceCodec::read(saved).metadata, provenance);
    EXPECT_EQ(ImageProvenanceCodec::contentDigest(saved), ImageProvenanceCodec::contentDigest(source));

    if (const auto check = runTool(QStringLiteral("djpeg"), {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), saved})) {
        EXPECT_EQ(check->exitCode, 0) << check->output.constData();
    }
    // Saving a copy of it again merges into the joined packet.
    const QString again = path(QStringLiteral("again.jpg"));
    JPEGProvenanceCodec::write(saved, again, provenance);
    EXPECT_EQ(JPEGProvenanceCodec::read(again).metadata, provenance);
    EXPECT_EQ(ImageProvenanceCodec::contentDigest(again), ImageProvenanceCodec::contentDigest(source));

    // exiftool joins extended XMP itself.
    TOOL_OUTPUT(exiftool, "exiftool", QStringLiteral("-s"), QStringLiteral("-XMP-dc:Title"), saved);
    // Finding the tail shows that another XMP reader also accepts the GUID, lengths and offsets of
    // the pieces and joins them to the end.
    EXPECT_THAT(exiftool, HasSubstr("tttEND"));
}

TEST_F(ProvenanceCodecs, JPEGKeepsMetadataWrittenByExiftool)
{
    const QString source = capturedJPEG(QStringLiteral("source.jpg"));
    {
        // EXIF lives in APP1 segments just as XMP does, and IPTC in APP13. The codec must tell its
        // own segments apart by their identifier and not by the marker alone.
        TOOL_OUTPUT(written, "exiftool", QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                    QStringLiteral("-XMP-dc:Creator=Alice Example"), QStringLiteral("-EXIF:Artist=Bob"),
                    QStringLiteral("-IPTC:Keywords=frames"), source);
    }
    EXPECT_EQ(JPEGProvenanceCodec::read(source), ProvenanceRead::absent);
    const QString saved = path(QStringLiteral("saved.jpg"));
    JPEGProvenanceCodec::write(source, saved, sampleProvenance());
    EXPECT_EQ(JPEGProvenanceCodec::read(saved).metadata, sampleProvenance());
    // Both files carry the foreign metadata, and only the saved one has the provenance as well;
    // the digest must be the same.
    EXPECT_EQ(ImageProvenanceCodec::contentDigest(saved), ImageProvenanceCodec::contentDigest(source));

    TOOL_OUTPUT(exiftool, "exiftool", QStringLiteral("-s"), QStringLiteral("-XMP-dc:Creator"),
                QStringLiteral("-EXIF:Artist"), QStringLiteral("-IPTC:Keywords"), QStringLiteral("-XMP-dc:Title"), saved);
    EXPECT_THAT(exiftool, HasSubstr("Alice Example"));
    EXPECT_THAT(exiftool, HasSubstr("Bob"));
    EXPECT_THAT(exiftool, HasSubstr("frames"));
    EXPECT_THAT(exiftool, HasSubstr("the park & more"));
    if (const auto check = runTool(QStringLiteral("djpeg"), {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), saved})) {
        EXPECT_EQ(check->exitCode, 0) << check->output.constData();
    }
}

// Builds a main packet whose HasExtendedXMP note names the extended packet by its GUID. With empty
// otherProperties it is a mere stub that only points there. The guid is inserted as given, so a
// test can pass a malformed one.
QByteArray mainPacketWith(const QString &guid, const QByteArray &otherProperties)
{
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\""
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmpNote:HasExtendedXMP=\""
        + guid.toLatin1() + "\">" + otherProperties + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Behind the identifier come the GUID of the packet, its full length and the offset of this piece,
// both as 4 big-endian bytes. With a single piece the offset is 0 and the length equals the data
// that follows. The packet must therefore fit into one segment.
QByteArray extendedSegments(const QByteArray &packet)
{
    // One extended piece holding the whole packet, without a main packet.
    const QByteArray id = JPEGProvenanceCodec::guid(packet).toLatin1();
    return JPEGProvenanceCodec::app1(JPEGProvenanceCodec::extendedIdentifier() + id
                                     + bigEndian32(std::uint32_t(packet.size())) + bigEndian32(0) + packet);
}

TEST_F(ProvenanceCodecs, JPEGMainPacketPropertiesAreMergedWithTheExtendedPacket)
{
    const QByteArray full = XmpPacket::packet(sampleProvenance(), std::nullopt);
    const QString id = JPEGProvenanceCodec::guid(full);
    const QByteArray main = mainPacketWith(id, "<dc:format>image/jpeg</dc:format>");
    // Only SOI, the XMP segments and EOI: scan and read work on the markers and need no image
    // data. A write would refuse such a file when it reads its output back.
    const QByteArray file = QByteArray("\xFF\xD8", 2) + JPEGProvenanceCodec::app1(JPEGProvenanceCodec::standardIdentifier() + main)
        + extendedSegments(full) + QByteArray("\xFF\xD9", 2);
    const auto merged = JPEGProvenanceCodec::packet(*JPEGProvenanceCodec::scan(file));
    ASSERT_TRUE(merged);
    EXPECT_EQ(XmpPacket::decode(*merged), sampleProvenance());
    EXPECT_THAT(merged->toStdString(), HasSubstr("image/jpeg"));
    // The note describes how the packet was split. Once the parts are joined it would point to
    // segments that no longer belong to the result.
    EXPECT_THAT(merged->toStdString(), testing::Not(HasSubstr("HasExtendedXMP")));
    EXPECT_EQ(JPEGProvenanceCodec::read(put(QStringLiteral("merged.jpg"), file)).metadata, sampleProvenance());

    // A stub that says nothing else yields the extended packet unchanged.
    const QByteArray stubOnly = QByteArray("\xFF\xD8", 2)
        + JPEGProvenanceCodec::app1(JPEGProvenanceCodec::standardIdentifier() + mainPacketWith(id, {}))
        + extendedSegments(full) + QByteArray("\xFF\xD9", 2);
    // Compares bytes and not decoded fields, so even a harmless reserialization of the packet
    // would fail here.
    EXPECT_EQ(JPEGProvenanceCodec::packet(*JPEGProvenanceCodec::scan(stubOnly)), full);
}

TEST_F(ProvenanceCodecs, JPEGInconsistentXMPReadsDamagedAndRefusesWrites)
{
    const QByteArray full = XmpPacket::packet(sampleProvenance(), std::nullopt);
    const QString id = JPEGProvenanceCodec::guid(full);
    const QByteArray soi("\xFF\xD8", 2), eoi("\xFF\xD9", 2);
    const QByteArray captured = readFile(capturedJPEG(QStringLiteral("c.jpg")));
    const QByteArray standard = JPEGProvenanceCodec::app1(JPEGProvenanceCodec::standardIdentifier() + full);
    const struct
    {
        // Note and extended segments must agree: either one without the other is damage, and so is
        // a note whose GUID is a digit short of 32. The repeated standard segment is damage
        // although both copies are equal. The last case holds no XMP at all and fails because the
        // final 2 bytes, the EOI marker, are missing.
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"note without extended segments", soi + JPEGProvenanceCodec::app1(JPEGProvenanceCodec::standardIdentifier() + mainPacketWith(id, {})) + eoi},
        {"extended segments without note", soi + standard + extendedSegments(full) + eoi},
        {"two standard segments", soi + standard + standard + eoi},
        {"extended only", soi + extendedSegments(full) + eoi},
        {"note of 31 digits", soi + JPEGProvenanceCodec::app1(JPEGProvenanceCodec::standardIdentifier() + mainPacketWith(id.left(31), {})) + extendedSegments(full) + eoi},
        {"cut before EOI", captured.left(captured.size() - 2)},
    };
    const QString saved = path(QStringLiteral("saved.jpg"));
    for (const auto &testCase : cases) {
        const QString source = put(QStringLiteral("bad.jpg"), testCase.bytes);
        EXPECT_EQ(JPEGProvenanceCodec::read(source), damagedRead) << testCase.name;
        EXPECT_EQ(provenanceErrorOf([&] { JPEGProvenanceCodec::write(source, saved, sampleProvenance()); }), damagedError)
            << testCase.name;
        EXPECT_FALSE(QFile::exists(saved)) << testCase.name;
    }
    // A PNG or an empty file is not a damaged JPEG, so reading finds nothing. Writing is stricter
    // and refuses the PNG stored here, which the last check uses again by its path.
    EXPECT_EQ(JPEGProvenanceCodec::read(put(QStringLiteral("png.jpg"), encodedPNG(2, 2))), ProvenanceRead::absent);
    EXPECT_EQ(JPEGProvenanceCodec::read(put(QStringLiteral("empty.jpg"), {})), ProvenanceRead::absent);
    EXPECT_EQ(provenanceErrorOf([&] { JPEGProvenanceCodec::write(path(QStringLiteral("png.jpg")), saved, sampleProvenance()); }),
              damagedError);
}

// A source whose markers scan but that no decoder takes is read back after
// the write and refused, leaving no file behind.
TEST_F(ProvenanceCodecs, JPEGWriteReadsBackItsOutputBeforeSucceeding)
{
    const QByteArray captured = readFile(capturedJPEG(QStringLiteral("c.jpg")));
    const qsizetype sof = captured.indexOf(QByteArray("\xFF\xC0", 2));
    // indexOf returns -1 when there is no baseline frame header, and the offsets below would then
    // lie outside the array.
    ASSERT_GT(sof, 0);
    // Two big-endian bytes behind the marker. The casts matter because char may be signed, and a
    // byte from 0x80 up would then spread its sign over the result.
    const int sofLength = (std::uint8_t(captured[sof + 2]) << 8) | std::uint8_t(captured[sof + 3]);
    QByteArray zeroWidth = captured;
    // From the marker on, the header has 2 marker bytes, 2 length bytes, 1 for precision and 2 for
    // height, so the width is at offsets 7 and 8.
    zeroWidth[sof + 7] = 0;
    zeroWidth[sof + 8] = 0;
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"without a frame header", QByteArray(captured).remove(sof, 2 + sofLength)},
        {"of zero width", zeroWidth},
        {"markers only", QByteArray("\xFF\xD8\xFF\xD9", 4)},
    };
    const QString saved = path(QStringLiteral("saved.jpg"));
    for (const auto &testCase : cases) {
        const QString source = put(QStringLiteral("source.jpg"), testCase.bytes);
        EXPECT_EQ(provenanceErrorOf([&] { JPEGProvenanceCodec::write(source, saved, sampleProvenance()); }), damagedError)
            << testCase.name;
        EXPECT_FALSE(QFile::exists(saved)) << testCase.name;
    }
    // The unaltered capture succeeds at the same path, so the refusals came from the changes to
    // the bytes, and no remnant blocks a later write.
    JPEGProvenanceCodec::write(put(QStringLiteral("good.jpg"), captured), saved, sampleProvenance());
    EXPECT_EQ(JPEGProvenanceCodec::read(saved), (ProvenanceRead{sampleProvenance(), std::nullopt, false}));
}

TEST_F(ProvenanceCodecs, JPEGWriteNeverReplacesAFile)
{
    const QString source = capturedJPEG(QStringLiteral("capture.jpg"));
    const QByteArray sourceBytes = readFile(source);
    const QString existing = put(QStringLiteral("existing.jpg"), "keep");
    // EXPECT_THROW could not look at the error code. EEXIST proves that the write failed because
    // the destination exists and not for some other file error.
    try {
        JPEGProvenanceCodec::write(source, existing, sampleProvenance());
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_EQ(readFile(existing), QByteArray("keep"));
    // Source and destination are the same file, so the destination exists already. The bytes are
    // compared afterwards because a write that truncated first would have destroyed its own input.
    EXPECT_THROW(JPEGProvenanceCodec::write(source, source, sampleProvenance()), std::system_error);
    EXPECT_EQ(readFile(source), sourceBytes);

    // A conflicting existing packet leaves nothing behind.
    const QString first = path(QStringLiteral("first.jpg"));
    JPEGProvenanceCodec::write(source, first, sampleProvenance(QStringLiteral("One")));
    const QString second = path(QStringLiteral("second.jpg"));
    // The first file holds the title One. A second title is not merged over it: the write stops
    // and names the field.
    EXPECT_EQ(provenanceErrorOf([&] { JPEGProvenanceCodec::write(first, second, sampleProvenance(QStringLiteral("Two"))); }),
              QStringLiteral("Existing XMP conflicts with capture provenance (title)."));
    EXPECT_FALSE(QFile::exists(second));
    // The same provenance again merges into the existing packet.
    JPEGProvenanceCodec::write(first, second, sampleProvenance(QStringLiteral("One")));
    EXPECT_EQ(JPEGProvenanceCodec::read(second).metadata, sampleProvenance(QStringLiteral("One")));
}

TEST_F(ProvenanceCodecs, JPEGLargerThanTheReadLimitIsRefused)
{
    // A sparse file: its size is over the limit without using the disk.
    const QString huge = put(QStringLiteral("huge.jpg"), QByteArray("\xFF\xD8\xFF\xE0", 4));
    // truncate extends the file with zeros to one byte over the limit. The JPEG marker at the
    // front matters: without it a read would report absent and not damaged.
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), JPEGProvenanceCodec::maximumFileSize + 1), 0);
    EXPECT_EQ(JPEGProvenanceCodec::read(huge), damagedRead);
    EXPECT_EQ(provenanceErrorOf([&] { JPEGProvenanceCodec::contentDigest(huge); }), damagedError);
    const QString saved = path(QStringLiteral("saved.jpg"));
    // All three operations apply the limit, and the write does so before it creates a destination.
    EXPECT_EQ(provenanceErrorOf([&] { JPEGProvenanceCodec::write(huge, saved, sampleProvenance()); }), damagedError);
    EXPECT_FALSE(QFile::exists(saved));
}

TEST_F(ProvenanceCodecs, JPEGCodecReadsOnlyRegularFiles)
{
    const QString fifo = path(QStringLiteral("fifo.jpg"));
    // Opening a FIFO for reading normally blocks until a writer appears, so a codec that simply
    // opened the path would hang the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = path(QStringLiteral("folder.jpg"));
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString &special : {fifo, folder}) {
        // Not a damaged read but an exception: the path itself is unsuitable, and nothing can be
        // said about its content.
        EXPECT_THROW(JPEGProvenanceCodec::read(special), std::system_error);
        EXPECT_THROW(JPEGProvenanceCodec::contentDigest(special), std::system_error);
        EXPECT_THROW(JPEGProvenanceCodec::write(special, path(QStringLiteral("out.jpg")), sampleProvenance()), std::system_error);
    }
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out.jpg"))));
}

// Codec choice

TEST_F(ProvenanceCodecs, CodecIsChosenByTheFirstTwoBytes)
{
    // One byte 0xFF is only half of the SOI marker and does not make a JPEG, and neither does the
    // name ending in .jpg. These files stay in the directory, and the two reads below use them.
    EXPECT_FALSE(ImageProvenanceCodec::isJPEG(put(QStringLiteral("empty"), {})));
    EXPECT_FALSE(ImageProvenanceCodec::isJPEG(put(QStringLiteral("one"), QByteArray(1, char(0xFF)))));
    EXPECT_FALSE(ImageProvenanceCodec::isJPEG(put(QStringLiteral("png.jpg"), encodedPNG(2, 2))));
    EXPECT_EQ(ImageProvenanceCodec::read(path(QStringLiteral("empty"))), ProvenanceRead::absent);
    EXPECT_EQ(ImageProvenanceCodec::read(path(QStringLiteral("one"))), ProvenanceRead::absent);

    // A JPEG named .png goes to the JPEG codec, in all three operations.
    const QString jpegNamedPNG = path(QStringLiteral("frame.png"));
    ImageProvenanceCodec::write(capturedJPEG(QStringLiteral("c.jpg")), jpegNamedPNG, sampleProvenance());
    EXPECT_TRUE(ImageProvenanceCodec::isJPEG(jpegNamedPNG));
    EXPECT_EQ(ImageProvenanceCodec::read(jpegNamedPNG).metadata, sampleProvenance());
    // Equal to the digest of the JPEG codec called directly, which shows that the dispatcher went
    // by the content and not by the .png name.
    EXPECT_EQ(ImageProvenanceCodec::contentDigest(jpegNamedPNG), JPEGProvenanceCodec::contentDigest(jpegNamedPNG));

    const QString pngNamedJPEG = path(QStringLiteral("frame.jpg"));
    ImageProvenanceCodec::write(put(QStringLiteral("c.png"), encodedPNG(8, 8)), pngNamedJPEG, sampleProvenance());
    EXPECT_EQ(ImageProvenanceCodec::read(pngNamedJPEG).metadata, sampleProvenance());
    // The reverse case: PNG content under a .jpg name must give the digest of the PNG source
    // written above.
    EXPECT_EQ(ImageProvenanceCodec::contentDigest(pngNamedJPEG), ImageProvenanceCodec::contentDigest(path(QStringLiteral("c.png"))));

    EXPECT_THROW(ImageProvenanceCodec::read(path(QStringLiteral("missing"))), std::system_error);
    EXPECT_THROW(ImageProvenanceCodec::contentDigest(path(QStringLiteral("missing"))), std::system_error);

    // A FIFO without a writer is a file error, not a hang in open().
    const QString fifo = path(QStringLiteral("fifo.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The type check answers false for a FIFO and does not throw. The error arises in the
    // operation that follows, so isJPEG alone does not tell a caller that the path is readable.
    EXPECT_FALSE(ImageProvenanceCodec::isJPEG(fifo));
    EXPECT_THROW(ImageProvenanceCodec::read(fifo), std::system_error);
    EXPECT_THROW(ImageProvenanceCodec::contentDigest(fifo), std::system_error);
    EXPECT_THROW(ImageProvenanceCodec::write(fifo, path(QStringLiteral("out.png")), sampleProvenance()), std::system_error);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out.png"))));
}

} // namespace
