// The indexing read of one file (size and provenance through one descriptor,
// from the head and the end of the file) against the full readers, on whole
// frames, frames of other programs and damaged files.
#include "app/storage/ImageIndexing.h"
#include "app/storage/JPEGHeader.h"
#include "app/storage/tests/FolderTestSupport.h"

#include "app/model/ImageProvenanceCodec.h"
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/PNGChunks.h"
#include "app/model/PNGProvenanceCodec.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using namespace foldertest;
using storage::ImageIndexer;
using Type = ImageIndexer::ContentType;
using testsupport::TemporaryDirectory;

const QString captureID = QStringLiteral("3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6b");

// Each test gets a fresh temporary folder, so the fixed file names used below cannot meet between
// tests. framed and path both work inside that folder.
class ImageFileRead : public testing::Test
{
protected:
    TemporaryDirectory temp;

    QString path(const QString &name) const { return temp.filePath(name); }

    // A frame as a capture writes it: the packet right after IHDR or SOI.
    QByteArray framed(const QByteArray &plain, const QString &name)
    {
        // The codecs read one path and write another, so the plain bytes go into a "plain-"
        // sibling first and the finished frame takes the given name.
        writeFile(path(QStringLiteral("plain-") + name), plain);
        // Only the ".png" suffix is looked at; any other name goes to the JPEG codec, so the bytes
        // passed in have to match the name.
        if (name.endsWith(QLatin1String(".png")))
            model::PNGProvenanceCodec::write(path(QStringLiteral("plain-") + name), path(name), provenance(captureID));
        else
            model::JPEGProvenanceCodec::write(path(QStringLiteral("plain-") + name), path(name), provenance(captureID));
        return readAll(path(name));
    }
};

// The XMP chunk moved behind the image data, where other programs put it.
QByteArray packetAfterImageData(const QByteArray &png)
{
    // The search hits the chunk's type field, which follows a four-byte length, so stepping back 4
    // gives the start of the chunk. The PNG must already carry the packet: a failed search would
    // give -5.
    const qsizetype xmp = png.indexOf("iTXtXML:com.adobe.xmp") - 4;
    // A PNG length field counts the data alone. The 12 added bytes are the length, type and CRC
    // fields, so a chunk with 100 data bytes spans 112.
    const qsizetype length = qsizetype(model::PNGChunks::number(png.mid(xmp, 4))) + 12;
    const QByteArray chunk = png.mid(xmp, length);
    QByteArray moved = png;
    moved.remove(xmp, length);
    // The last 12 bytes are the empty IEND chunk, and the packet goes just before it. The size is
    // taken after the removal; the old size would point past that spot.
    moved.insert(moved.size() - 12, chunk);
    return moved;
}

TEST_F(ImageFileRead, WholeFilesReadAsTheFullReadersReadThem)
{
    const QByteArray png = framed(pngBytes(64, 48), QStringLiteral("frame.png"));
    const QByteArray jpeg = framed(jpegBytes(80, 60), QStringLiteral("frame.jpg"));
    const struct
    {
        const char *name;
        QByteArray bytes;
        Type type;
        std::pair<double, double> size;
        bool carriesProvenance;
    } cases[] = {
        {"frame.png", png, Type::png, {64, 48}, true},
        {"frame.jpg", jpeg, Type::jpeg, {80, 60}, true},
        {"plain.png", pngBytes(7, 5), Type::png, {7, 5}, false},
        {"plain.jpg", jpegBytes(9, 4), Type::jpeg, {9, 4}, false},
        {"packet-after-data.png", packetAfterImageData(png), Type::png, {64, 48}, true},
        {"bytes-after-end.jpg", jpeg + QByteArray("trailing bytes of another program"), Type::jpeg, {80, 60}, true},
    };
    for (const auto &c : cases) {
        // The "case-" prefix keeps a case from overwriting the files framed made under the same
        // names, such as frame.png.
        const QString file = path(QStringLiteral("case-") + QString::fromLatin1(c.name));
        writeFile(file, c.bytes);
        const ImageIndexer::FileRead read = ImageIndexer::readFile(file, c.type, {});
        EXPECT_EQ(read.size, c.size) << c.name;
        EXPECT_EQ(read.provenance, model::ImageProvenanceCodec::read(file)) << c.name;
        // The comparison above would also hold if both readers found nothing, so the table states
        // separately which files must yield metadata.
        EXPECT_EQ(read.provenance.metadata.has_value(), c.carriesProvenance) << c.name;
    }
}

TEST_F(ImageFileRead, FilesThatDoNotHoldTogetherHaveNoSize)
{
    const QByteArray png = framed(pngBytes(64, 48), QStringLiteral("frame.png"));
    const QByteArray jpeg = framed(jpegBytes(80, 60), QStringLiteral("frame.jpg"));
    // The change is made in a copy, because the truncated case below still needs the whole PNG.
    QByteArray badHeader = png;
    badHeader[20] = char(badHeader[20] ^ 0x40); // the width, under IHDR's CRC
    // Each case damages a different layer: missing tail bytes, a JPEG cut before its first scan
    // marker FF DA though its frame header is present, no bytes at all, foreign text, and whole
    // bytes handed over under the wrong type.
    const struct
    {
        const char *name;
        QByteArray bytes;
        Type type;
    } cases[] = {
        {"truncated.png", png.left(png.size() * 2 / 3), Type::png},
        {"truncated.jpg", jpeg.left(jpeg.size() * 2 / 3), Type::jpeg},
        {"header-only.jpg", jpeg.left(jpeg.indexOf(QByteArray("\xFF\xDA", 2))), Type::jpeg},
        {"empty.png", {}, Type::png},
        {"empty.jpg", {}, Type::jpeg},
        {"text.png", "these bytes are not an image at all", Type::png},
        {"bad-header.png", badHeader, Type::png},
        {"jpeg-named.png", jpeg, Type::png},
    };
    for (const auto &c : cases) {
        const QString file = path(QStringLiteral("case-") + QString::fromLatin1(c.name));
        writeFile(file, c.bytes);
        EXPECT_EQ(ImageIndexer::readFile(file, c.type, {}).size, std::nullopt) << c.name;
    }
    // Damaged content gives an empty size, but a file that cannot be opened throws, so callers
    // have to handle the two separately.
    EXPECT_THROW(ImageIndexer::readFile(path(QStringLiteral("missing.png")), Type::png, {}), std::system_error);
}

// A damaged packet in a whole image is a metadata problem, not a damaged image.
TEST_F(ImageFileRead, ADamagedPacketInAWholeImageKeepsItsSizeAndWarns)
{
    QByteArray png = framed(pngBytes(6, 5), QStringLiteral("frame.png"));
    // Offset 3 in "<x:xmpmeta" is the second x. Replacing it with a capital keeps the chunk's
    // length, so the chunks behind it still line up and only this one fails its CRC.
    const qsizetype packet = png.indexOf("<x:xmpmeta");
    png[packet + 3] = 'X'; // the CRC no longer matches
    writeFile(path(QStringLiteral("damaged-packet.png")), png);
    const ImageIndexer::FileRead read = ImageIndexer::readFile(path(QStringLiteral("damaged-packet.png")), Type::png, {});
    EXPECT_EQ(read.size, std::pair(6.0, 5.0));
    EXPECT_EQ(read.provenance.warning, QString::fromLatin1(model::ProvenanceError::damagedMessage));
}

} // namespace
