// Pixel sizes of image files: the catalog's own JPEG header reader against
// Qt's image readers on files made by Qt, ImageMagick and exiftool, and the
// catalog with and without a reader for the other formats.
#include "app/storage/FolderCatalog.h"
#include "app/storage/JPEGHeader.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/imagereader/ImageReaderSize.h"
#include "app/storage/tests/FolderTestSupport.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <functional>
#include <optional>

namespace {

using namespace foldertest;
using Size = std::optional<std::pair<double, double>>;
using testsupport::TemporaryDirectory;

// Makes the fixture at the path; false when a tool failed.
using MakeFile = std::function<bool(const QString &path)>;

// Comparing the size on disk with the byte count turns a short or failed write into false, which
// the test then reports as a fixture that could not be made.
bool written(const QString &path, const QByteArray &bytes)
{
    writeFile(path, bytes);
    return QFileInfo(path).size() == bytes.size();
}

// The returned function captures by value because it runs only when a test calls make, long after
// the arguments of this call are gone.
MakeFile qtJPEG(int width, int height)
{
    return [=](const QString &path) { return written(path, jpegBytes(width, height)); };
}

MakeFile magick(const QStringList &arguments)
{
    // The output path goes last, as convert expects, and its ".jpg" ending selects the output
    // format. Success is judged by the exit code alone.
    return [=](const QString &path) {
        return run(QStringLiteral("/usr/bin/convert-im6.q16"), arguments + QStringList{path}).exitCode == 0;
    };
}

// A JPEG of 40 x 30 with exiftool's Exif tags.
MakeFile exiftool(const QStringList &tags)
{
    // The && order matters: exiftool edits an existing file, so the plain JPEG has to be written
    // first. With -overwrite_original no backup copy is left beside it.
    return [=](const QString &path) {
        return written(path, jpegBytes(40, 30))
            && run(QStringLiteral("exiftool"), QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")}
                                                   + tags + QStringList{path})
                   .exitCode
            == 0;
    };
}

// A Qt JPEG of 40 x 30 changed by `edit`.
MakeFile editedJPEG(const std::function<QByteArray(QByteArray)> &edit)
{
    // The edit gets a freshly encoded JPEG by value, so it may change its argument freely without
    // affecting other cases.
    return [=](const QString &path) { return written(path, edit(jpegBytes(40, 30))); };
}

// One row of the table: how to make the file and the size to expect, where an empty size means the
// file must be refused. The file is not made until the test runs.
struct SizeCase
{
    const char *name;
    MakeFile make;
    Size expected;
    // Qt's reader goes by the bytes, whatever the name says.
    bool qtReadsTheSame = true;
};

// Every parameter runs in its own fixture object with its own folder, so all cases can share the
// name image.jpg.
class JPEGHeaderSize : public testing::TestWithParam<SizeCase>
{
protected:
    TemporaryDirectory temp;
};

TEST_P(JPEGHeaderSize, AgreesWithQtsReader)
{
    const QString path = temp.filePath(QStringLiteral("image.jpg"));
    // Stops here when a tool failed or is not installed; otherwise the cases expecting no size
    // could pass on a file that was never made properly.
    ASSERT_TRUE(GetParam().make(path));
    EXPECT_EQ(storage::JPEGHeader::pixelSize(path), GetParam().expected);
    // The indexing read of the same file, size and provenance through one open.
    EXPECT_EQ(storage::ImageIndexer::readFile(path, storage::ImageIndexer::ContentType::jpeg, {}).size,
              GetParam().expected);
    // Switched off for PNG bytes under a .jpg name: Qt's reader recognises the content and finds a
    // size, while the JPEG reader must find none.
    if (GetParam().qtReadsTheSame) {
        EXPECT_EQ(storage::imageReaderSize(path), GetParam().expected);
    }
}

// Keeps what stands before the first occurrence of the two-byte marker, so the marker itself is
// gone too.
QByteArray cutAt(const QByteArray &bytes, const char *marker)
{
    return bytes.left(bytes.indexOf(QByteArray(marker, 2)));
}

// The frame header's width field (after marker, length, precision and height).
QByteArray withFrameWidth(QByteArray bytes, int width)
{
    // Looks for the baseline frame marker FF C0, which the Qt-made fixture has. A progressive file
    // uses another marker and would not be found here.
    const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    // Counted from the marker: two marker bytes, two of length, one of precision and two of height
    // put the width at offsets 7 and 8, high byte first. A width of 300 would be stored as 01 2C.
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width);
    return bytes;
}

// Building the table runs no tool and writes no file; it only collects functions that do so later,
// each in its own test.
std::vector<SizeCase> sizeCases()
{
    // Orientation 6 turns the 40 x 30 picture, so 30 x 40 is expected. The cut inside the frame
    // header keeps 6 bytes: marker, length, precision and the first byte of the height, which
    // leaves the width out entirely. In the exiftool tags, the # takes the raw value instead of a
    // readable name.
    std::vector<SizeCase> cases{
        {"QtBaseline", qtJPEG(400, 300), std::pair(400.0, 300.0)},
        {"MagickProgressive",
         magick({QStringLiteral("-size"), QStringLiteral("37x21"), QStringLiteral("xc:red"), QStringLiteral("-interlace"),
                 QStringLiteral("Plane")}),
         std::pair(37.0, 21.0)},
        {"MagickGray", magick({QStringLiteral("-size"), QStringLiteral("9x70"), QStringLiteral("gradient:")}),
         std::pair(9.0, 70.0)},
        {"LittleEndianExifOrientation6",
         exiftool({QStringLiteral("-ExifByteOrder#=II"), QStringLiteral("-Orientation#=6")}), std::pair(30.0, 40.0)},
        {"ExifWithoutOrientation", exiftool({QStringLiteral("-Artist=Someone")}), std::pair(40.0, 30.0)},
        {"CutBeforeTheFirstScan", editedJPEG([](QByteArray b) { return cutAt(b, "\xFF\xDA"); }), std::nullopt},
        {"CutInsideTheFrameHeader",
         editedJPEG([](QByteArray b) { return b.left(b.indexOf(QByteArray("\xFF\xC0", 2)) + 6); }), std::nullopt},
        {"ZeroWidthFrame", editedJPEG([](QByteArray b) { return withFrameWidth(b, 0); }), std::nullopt},
        {"PNGBytes", [](const QString &path) { return written(path, pngBytes(5, 4)); }, std::nullopt, false},
        {"Empty", [](const QString &path) { return written(path, {}); }, std::nullopt},
    };
    // Big-endian Exif, as exiftool writes it: 5 to 8 turn the picture a quarter.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        // SizeCase stores the name as a bare pointer, so the names are literals that outlive the
        // loop; text built inside it would leave the pointer dangling.
        static const char *names[] = {"ExifOrientation1", "ExifOrientation2", "ExifOrientation3", "ExifOrientation4",
                                      "ExifOrientation5", "ExifOrientation6", "ExifOrientation7", "ExifOrientation8"};
        // Orientations start at 1 and the array at 0. Orientation 4 takes names[3] and keeps 40 x
        // 30; orientation 5 takes names[4] and swaps the sides to 30 x 40.
        cases.push_back({names[orientation - 1],
                         exiftool({QStringLiteral("-Orientation#=%1").arg(orientation)}),
                         orientation >= 5 ? std::pair(30.0, 40.0) : std::pair(40.0, 30.0)});
    }
    return cases;
}

// The row's name becomes the test name, so names must be unique and made of letters and digits, as
// GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Files, JPEGHeaderSize, testing::ValuesIn(sizeCases()),
                         [](const testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.name); });

// pixelSize answers a missing file with an empty size instead of throwing, unlike the indexing
// read.
TEST(JPEGHeaderSizeTest, AMissingFileHasNoSize)
{
    TemporaryDirectory temp;
    EXPECT_EQ(storage::JPEGHeader::pixelSize(temp.filePath(QStringLiteral("missing.jpg"))), std::nullopt);
}

TEST(ExifOrientationTest, DamagedDirectoriesHaveNone)
{
    // "Exif", two zero bytes, a big-endian TIFF header, one entry: Orientation 6.
    const QByteArray good = QByteArray("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 28);
    // Each damaged payload below is this one with a single change, apart from the XMP one. If the
    // intact bytes did not give 6, a result of 0 would prove nothing about the damage.
    ASSERT_EQ(storage::JPEGHeader::exifOrientation(good), 6);
    // Offsets count from the "E" of "Exif", and the TIFF part starts at 6. Byte 13 ends the
    // directory offset: 7F points 127 bytes in, while only 22 exist. Byte 17 turns tag 0112 into
    // 0110, byte 19 the type from 3 (SHORT) to 4 (LONG), and byte 25 holds the value. Cutting 3
    // bytes leaves only the first byte of the value field.
    const struct
    {
        const char *name;
        QByteArray payload;
    } damaged[] = {
        {"cut entry", good.left(good.size() - 3)},
        {"directory past the end", QByteArray(good).replace(13, 1, "\x7F")},
        {"only another tag", QByteArray(good).replace(17, 1, "\x10")},
        {"unknown byte order", QByteArray(good).replace(6, 2, "XX")},
        {"not TIFF", QByteArray(good).replace(9, 1, "\x2B")},
        {"orientation as a LONG", QByteArray(good).replace(19, 1, "\x04")},
        {"orientation 9", QByteArray(good).replace(25, 1, "\x09")},
        {"XMP, not Exif", QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41)},
    };
    for (const auto &[name, payload] : damaged)
        EXPECT_EQ(storage::JPEGHeader::exifOrientation(payload), 0) << name;
}

// Formats the catalog does not read itself are measured only through the
// reader it was given; without one they are skipped and counted.
TEST(CatalogImageSizeTest, OtherFormatsNeedTheGivenReader)
{
    TemporaryDirectory temp;
    const QString root = temp.filePath(QStringLiteral("Library"));
    writePNG(root + QStringLiteral("/a.png"), 6, 5);
    // The next two files both end in .jpg but only one holds JPEG data, so the second shows what
    // happens when the name and the bytes disagree.
    writeFile(root + QStringLiteral("/b.jpg"), jpegBytes(8, 7));
    writeFile(root + QStringLiteral("/png-named.jpg"), pngBytes(3, 2));
    ASSERT_EQ(run(QStringLiteral("/usr/bin/convert-im6.q16"),
                  {QStringLiteral("-size"), QStringLiteral("11x9"), QStringLiteral("xc:blue"), root + QStringLiteral("/c.gif")})
                  .exitCode,
              0);
    storage::PersonalStateStore store(std::nullopt, false, false);

    // Builds a new catalog on each call but keeps the same cache folder, so the second scan also
    // has to measure files the first one left out, whatever that first scan stored.
    const auto sizes = [&](storage::HeaderSizeReader otherSizes, int &skipped) {
        storage::FolderCatalog catalog(temp.filePath(QStringLiteral("cache")), store, {}, {}, std::move(otherSizes));
        const auto batches = scanAll(catalog, root, QStringLiteral("F1"));
        // The count is read from the last batch, so the scan has to deliver at least one.
        skipped = batches.back().skipped;
        QMap<QString, std::pair<double, double>> result;
        // Keying by file name makes the comparison independent of the order in which the scan
        // delivers frames.
        for (const auto &frame : framesOf(batches))
            result.insert(QFileInfo(frame.url.toLocalFile()).fileName(), {frame.pixelWidth, frame.pixelHeight});
        return result;
    };
    // Starts at a value no scan can give, so a count that was never written cannot pass for a real
    // one.
    int skipped = -1;
    EXPECT_EQ(sizes({}, skipped), (QMap<QString, std::pair<double, double>>{{QStringLiteral("a.png"), {6, 5}},
                                                                             {QStringLiteral("b.jpg"), {8, 7}}}));
    // The two are c.gif, a format the catalog does not read itself, and png-named.jpg, whose bytes
    // do not fit its name.
    EXPECT_EQ(skipped, 2);
    // The given reader goes by content, so it measures both files that were skipped before, and
    // the count falls from 2 to 0.
    EXPECT_EQ(sizes(&storage::imageReaderSize, skipped),
              (QMap<QString, std::pair<double, double>>{{QStringLiteral("a.png"), {6, 5}},
                                                        {QStringLiteral("b.jpg"), {8, 7}},
                                                        {QStringLiteral("c.gif"), {11, 9}},
                                                        {QStringLiteral("png-named.jpg"), {3, 2}}}));
    EXPECT_EQ(skipped, 0);
}

} // namespace
