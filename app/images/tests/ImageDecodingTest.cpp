/*
 * Checks the image decoder against ImageMagick and against itself. Most tests generate a file,
 * decode it with ImageDecoding and compare size and pixels with a reference, allowing a small
 * root-mean-square error where the two resize differently. Where two paths of the decoder must
 * agree, such as rows and files or interlaced and plain PNGs, the comparison is exact. The limit
 * tests use headers that declare far more pixels than the file holds, and some also read the
 * kernel's figures for this process's memory. The last ones cover damaged files, cancellation,
 * stored PNGs and the EXIF parser.
 */
#include "ImageFixtures.h"

#include "app/images/ImageDecoding.h"

#include "tests/support/TemporaryDirectory.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

using namespace images;
using namespace imagetests;

namespace {

// The same edits to a plain image that each EXIF orientation asks for.
const char *const orientationOperations[] = {"", "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate 90",
                                             "-transverse", "-rotate 270"};

struct OrientationCase
{
    const char *format;
    int orientation;
};

void PrintTo(const OrientationCase &c, std::ostream *os)
{
    *os << c.format << " orientation " << c.orientation;
}

class OrientationTest : public testing::TestWithParam<OrientationCase>
{
};

// A landscape frame with an orientation tag comes back upright, as ImageMagick shows it.
TEST_P(OrientationTest, ComesBackUpright)
{
    testsupport::TemporaryDirectory directory;
    const auto [format, orientation] = GetParam();
    const QString source = directory.filePath(QStringLiteral("frame.%1").arg(format));
    // The four quadrants make a turned or mirrored result differ clearly from the right one, and
    // the landscape shape also exposes swapped sides.
    ASSERT_TRUE(makeQuadrants(source, 600, 400));
    const QString reference = directory.filePath("reference.png");
    QStringList arguments{source, "-resize", "160x160"};
    // The table is indexed by the orientation itself, 1 to 8, with an unused entry at 0.
    // Orientation 1 has an empty operation, and skipping empty parts keeps an empty argument from
    // reaching ImageMagick.
    arguments += QString::fromLatin1(orientationOperations[orientation]).split(u' ', Qt::SkipEmptyParts);
    ASSERT_TRUE(makeImage(arguments, reference));
    // The reference above was made while the source carried no tag. Orientation 1 leaves the file
    // untagged, so this case covers images without one.
    if (orientation != 1) {
        ASSERT_TRUE(setOrientation(source, orientation));
    }
    if (QLatin1String(format) == QLatin1String("jpg")) {
        // For JPEG, ImageMagick reads the tag itself.
        ASSERT_TRUE(makeImage({source, "-auto-orient", "-resize", "160x160"}, directory.filePath("auto.png")));
        // Checks the table of operations itself: the reference has to match ImageMagick's own
        // reading of the tag before the decoder is judged by it.
        const auto agreement = rmse(reference, directory.filePath("auto.png"));
        ASSERT_TRUE(agreement);
        ASSERT_LT(*agreement, 0.02);
    }

    const auto image = ImageDecoding::thumbnail(source, 160);
    ASSERT_TRUE(image);
    // 600 × 400 fits 160 as 160 × 107, since 400 × 160 / 600 is 106.7. Orientations 5 to 8 involve
    // a quarter turn, which swaps the sides to 107 × 160.
    EXPECT_EQ(image->size(), orientation >= 5 ? QSize(107, 160) : QSize(160, 107));
    ASSERT_TRUE(save(*image, directory.filePath("decoded.png")));
    const auto difference = rmse(reference, directory.filePath("decoded.png"));
    ASSERT_TRUE(difference);
    EXPECT_LT(*difference, 0.03);
}

// Two formats with eight orientations each make 16 cases.
std::vector<OrientationCase> orientationCases()
{
    std::vector<OrientationCase> cases;
    for (const char *format : {"jpg", "png"})
        for (int orientation = 1; orientation <= 8; ++orientation)
            cases.push_back({format, orientation});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, OrientationTest, testing::ValuesIn(orientationCases()),
                         [](const testing::TestParamInfo<OrientationCase> &info) {
                             return std::string(info.param.format) + "Orientation" + std::to_string(info.param.orientation);
                         });

struct VariantCase
{
    const char *name;
    // May begin with an ImageMagick format prefix, as in "PNG8:f.png".
    const char *file;
    QStringList arguments; // convert's, after the source image
    int maxPixelSize;
    // The size of the thumbnail, which is smaller than maxPixelSize for sources that are smaller
    // already.
    QSize expected;
    bool alpha;
};

void PrintTo(const VariantCase &c, std::ostream *os)
{
    *os << c.name;
}

class VariantTest : public testing::TestWithParam<VariantCase>
{
protected:
    // The plasma every case starts from, made once: ImageMagick's own pixel
    // cache file holds it exactly, so each case's file comes out the same as
    // from the plasma itself.
    static void SetUpTestSuite()
    {
        plasmaFolder = std::make_unique<testsupport::TemporaryDirectory>();
        plasma = plasmaFolder->filePath("plasma.mpc");
        // The fixed seed gives the same plasma on each run. On failure the path is cleared, which
        // the first assertion of every case turns into a clear message.
        if (!makeImage({"-size", "1600x900", "-seed", "7", "plasma:fractal"}, plasma))
            plasma.clear();
    }
    // Removes the folder only after the last case, since each case reads the plasma from it.
    static void TearDownTestSuite() { plasmaFolder.reset(); }

    static inline std::unique_ptr<testsupport::TemporaryDirectory> plasmaFolder;
    static inline QString plasma;
};

// Every kind of PNG and JPEG frame is reduced like ImageMagick reduces it.
TEST_P(VariantTest, MatchesAReferenceResize)
{
    testsupport::TemporaryDirectory directory;
    const VariantCase &variant = GetParam();
    // "PNG8:f.png" asks convert for a palette file named f.png.
    const QString file = QString::fromLatin1(variant.file);
    // Takes the part after the last colon, which is the whole text when there is no prefix.
    // "PNG8:f.png" is thus read from "f.png" in the folder but written as "PNG8:" followed by that
    // full path.
    const QString source = directory.filePath(file.section(u':', -1));
    const QString output = file.contains(u':') ? file.section(u':', 0, 0) + u':' + source : source;
    ASSERT_FALSE(plasma.isEmpty()) << "convert made no plasma";
    ASSERT_TRUE(makeImage(QStringList{plasma} + variant.arguments, output));
    const QString reference = directory.filePath("reference.png");
    const QString size = QStringLiteral("%1x%1").arg(variant.maxPixelSize);
    // The ">" tells ImageMagick to shrink only larger images, matching the decoder's rule never to
    // enlarge.
    ASSERT_TRUE(makeImage({source, "-resize", size + ">", "-depth", "8"}, reference));

    const auto image = ImageDecoding::thumbnail(source, variant.maxPixelSize);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), variant.expected);
    // Checked apart from the pixels, so an opaque source must not come back with an alpha channel
    // it never had.
    EXPECT_EQ(image->hasAlphaChannel(), variant.alpha);
    ASSERT_TRUE(save(*image, directory.filePath("decoded.png")));
    const auto difference = rmse(reference, directory.filePath("decoded.png"));
    ASSERT_TRUE(difference);
    EXPECT_LT(*difference, 0.05);
}

// The source is 1600 × 900, so a limit of 720 gives 720 × 405. The sources resized first show the
// rounding: a width of 90 gives a height of 50.6, hence 51, and 999 × 333 at a limit of 160 gives
// 53.3, hence 53.
INSTANTIATE_TEST_SUITE_P(
    Files, VariantTest,
    testing::Values(
        VariantCase{"jpegScaledDown", "f.jpg", {}, 320, QSize(320, 180), false},
        VariantCase{"jpegBetweenScales", "f.jpg", {}, 720, QSize(720, 405), false},
        VariantCase{"jpegProgressive", "f.jpg", {"-interlace", "JPEG"}, 320, QSize(320, 180), false},
        VariantCase{"jpegGray", "f.jpg", {"-colorspace", "Gray"}, 160, QSize(160, 90), false},
        VariantCase{"jpegNeverEnlarged", "f.jpg", {"-resize", "100x"}, 320, QSize(100, 56), false},
        VariantCase{"pngRGB", "f.png", {}, 320, QSize(320, 180), false},
        VariantCase{"pngInterlaced", "f.png", {"-interlace", "PNG"}, 320, QSize(320, 180), false},
        VariantCase{"pngSixteenBit", "f.png", {"-depth", "16"}, 320, QSize(320, 180), false},
        VariantCase{"pngPaletteWithTransparency", "PNG8:f.png",
                    {"-colors", "16", "-fill", "white", "-draw", "rectangle 0,0 399,899", "-transparent", "white"}, 160,
                    QSize(160, 90), true},
        VariantCase{"pngGray", "f.png", {"-colorspace", "Gray", "-depth", "8"}, 160, QSize(160, 90), false},
        VariantCase{"pngAlpha", "f.png", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel"}, 320,
                    QSize(320, 180), true},
        VariantCase{"pngNeverEnlarged", "f.png", {"-resize", "90x"}, 320, QSize(90, 51), false},
        VariantCase{"pngOddSize", "f.png", {"-resize", "999x333!"}, 160, QSize(160, 53), false}),
    [](const testing::TestParamInfo<VariantCase> &info) { return info.param.name; });

// A PNG whose header declares the given size, with the given amount of zeros as image data.
QByteArray declaredPNG(int width, int height, int compressedKilobytes)
{
    // Zeros are compressed until the output reaches the requested size, so the file stays small
    // whatever the header declares. The flush writes out pending data without ending the stream,
    // and the chunks carry correct checksums, so the header itself is well formed.
    const QString script = QStringLiteral(
        "import struct, sys, zlib\n"
        "w, h, kb = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)\n"
        "c = zlib.compressobj(9)\n"
        "data = b''\n"
        "zero = bytes(1 << 20)\n"
        "while len(data) < kb * 1024:\n"
        "    data += c.compress(zero)\n"
        "data += c.flush(zlib.Z_SYNC_FLUSH)\n"
        "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))\n"
        "    + chunk(b'IDAT', data) + chunk(b'IEND', b''))\n");
    QProcess process;
    process.start("python3", {"-c", script, QString::number(width), QString::number(height),
                              QString::number(compressedKilobytes)});
    process.waitForFinished(120000);
    return process.readAllStandardOutput();
}

// Images whose headers declare more pixels than a frame may have give nothing;
// they are refused from the header, before any image memory is allocated.
TEST(ImageDecodingLimits, BombsGiveNoImage)
{
    testsupport::TemporaryDirectory directory;
    const QString png = directory.filePath("bomb.png");
    writeBytes(png, declaredPNG(30000, 30000, 500));
    // Shows that the script ran and that the image data is really there, so the refusal is not one
    // of an empty file.
    ASSERT_GT(readBytes(png).size(), 500 * 1024);
    EXPECT_FALSE(ImageDecoding::thumbnail(png, 320));
    EXPECT_FALSE(ImageDecoding::storedRendition(png));

    // A real JPEG with its frame header patched to 65,535 × 65,535.
    const QString jpeg = directory.filePath("bomb.jpg");
    ASSERT_TRUE(makeImage({"-size", "64x64", "xc:gray"}, jpeg));
    QByteArray bytes = readBytes(jpeg);
    // 0xFFC0 marks the frame header of a baseline JPEG. Height and width follow the two marker
    // bytes, a two-byte length and one byte of precision, hence the offset of 5.
    const qsizetype sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
    ASSERT_GT(sof, 0);
    bytes.replace(sof + 5, 4, QByteArray("\xff\xff\xff\xff", 4));
    writeBytes(jpeg, bytes);
    EXPECT_FALSE(ImageDecoding::thumbnail(jpeg, 320));

    // Just above the pixel limit, with a plausible side.
    writeBytes(png, declaredPNG(16385, 8192, 1));
    EXPECT_FALSE(ImageDecoding::thumbnail(png, 320));
}

// Resident memory in KiB: the current figure, or the peak since the last reset.
std::int64_t residentKilobytes(const char *field)
{
    // The field is a name from the status file such as VmRSS or VmHWM; -1 when the file cannot be
    // opened or has no such line.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const auto match = QRegularExpression(QString::fromLatin1(field) + ":\\s+(\\d+) kB").match(status.readAll());
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// How far resident memory rose above where it was while `body` ran (the
// kernel's figures lag a little, so a body that takes nothing may show a
// small negative growth); nothing when it cannot be measured.
template <typename Body>
std::optional<std::int64_t> peakGrowthKilobytes(Body body)
{
    // Writing "5" resets the peak resident size to the current one, so peaks left by earlier tests
    // do not count.
    QFile clear("/proc/self/clear_refs");
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return std::nullopt;
    // The byte may still sit in QFile's buffer, so the file is closed before the starting figure
    // is read.
    clear.close();
    const std::int64_t before = residentKilobytes("VmRSS");
    body();
    const std::int64_t peak = residentKilobytes("VmHWM");
    if (before < 0 || peak < 0)
        return std::nullopt;
    return peak - before;
}

// Interlaced PNGs and progressive JPEGs hold their whole image while they
// decode unless the decoder takes care: a thumbnail of either costs a few
// MiB, and one whose coefficients alone pass the budget is refused from its
// header.
TEST(ImageDecodingLimits, ThumbnailsOfInterlacedAndProgressiveFilesStaySmall)
{
    testsupport::TemporaryDirectory directory;
    const QString png = directory.filePath("interlaced.png");
    ASSERT_TRUE(makeImage({"-size", "4000x4000", "gradient:red-blue", "-interlace", "PNG"}, png));
    std::optional<QImage> image;
    const auto pngGrowth = peakGrowthKilobytes([&] { image = ImageDecoding::thumbnail(png, 320); });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(320, 320));
    // Red at the top, blue at the bottom, as the whole image would give.
    EXPECT_GT(qRed(image->pixel(160, 2)), 240);
    EXPECT_GT(qBlue(image->pixel(160, 317)), 240);
    ASSERT_TRUE(pngGrowth);
    // 4000 × 4000 pixels at four bytes each are the 62,500 KiB named in the message; the bound of
    // 24,576 KiB is well under half of that.
    EXPECT_LT(*pngGrowth, 24 * 1024) << "the whole image is 62,500 KiB";

    // A progressive JPEG made by ImageMagick, its frame header patched to
    // 11585 × 11585 (just within the pixel limit): 805 MB of coefficients.
    const QString jpeg = directory.filePath("progressive.jpg");
    // With 1x1 sampling all three components keep full resolution, so the coefficients take 11,585
    // × 11,585 × 3 values of two bytes each.
    ASSERT_TRUE(makeImage({"-size", "64x64", "xc:gray", "-interlace", "JPEG", "-sampling-factor", "1x1"}, jpeg));
    QByteArray bytes = readBytes(jpeg);
    // 0xFFC2 marks a progressive frame header, whose size fields sit at the same offset as in a
    // baseline one. The bytes 0x2d41 written there are 11,585.
    const qsizetype sof = bytes.indexOf(QByteArray("\xff\xc2", 2));
    ASSERT_GT(sof, 0);
    bytes.replace(sof + 5, 4, QByteArray("\x2d\x41\x2d\x41", 4));
    writeBytes(jpeg, bytes);
    // The variable still holds the PNG's thumbnail, so it is empty afterwards only if this call
    // returned nothing.
    const auto jpegGrowth = peakGrowthKilobytes([&] { image = ImageDecoding::thumbnail(jpeg, 320); });
    EXPECT_FALSE(image);
    ASSERT_TRUE(jpegGrowth);
    EXPECT_LT(*jpegGrowth, 24 * 1024);
}

// An interlaced file reduces like the same image stored plainly.
TEST(ImageDecodingPNG, InterlacedFilesReduceLikePlainOnes)
{
    testsupport::TemporaryDirectory directory;
    const QString plain = directory.filePath("plain.png");
    const QString interlaced = directory.filePath("interlaced.png");
    for (const QString &path : {plain, interlaced}) {
        // The same seed gives both files the same pixels. The odd sides leave incomplete 8 × 8
        // interlace blocks at the right and bottom edges, and the partial alpha puts the
        // transparency through the reduction too.
        QStringList arguments{"-size", "997x601", "-seed", "3", "plasma:fractal", "-alpha", "set", "-channel", "A",
                              "-evaluate", "set", "70%", "+channel"};
        if (path == interlaced)
            arguments << "-interlace" << "PNG";
        ASSERT_TRUE(makeImage(arguments, path));
    }
    // Runs from the full width of 997, where nothing is reduced, down to 7, where each output
    // pixel covers over a hundred source columns.
    for (const int size : {997, 500, 160, 7}) {
        const auto a = ImageDecoding::thumbnail(plain, size);
        const auto b = ImageDecoding::thumbnail(interlaced, size);
        ASSERT_TRUE(a && b) << size;
        // An exact comparison: the order in which rows arrive must not change a single pixel.
        EXPECT_EQ(*a, *b) << size;
    }
}

// Rows handed over one by one make the thumbnail that decoding the file makes.
TEST(ImageDecodingPNG, RowThumbnailsMatchDecodedThumbnails)
{
    testsupport::TemporaryDirectory directory;
    const struct
    {
        const char *name;
        QStringList extra;
        QImage::Format format;
        int channels;
    } cases[] = {
        {"rgb", {}, QImage::Format_RGB888, 3},
        {"rgba", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel"}, QImage::Format_RGBA8888, 4},
    };
    for (const auto &testCase : cases) {
        const QString png = directory.filePath(QString::fromLatin1(testCase.name) + ".png");
        ASSERT_TRUE(makeImage(QStringList{"-size", "1201x677", "-seed", "5", "plasma:fractal"} + testCase.extra
                                  + QStringList{"-depth", "8"},
                              png));
        // RowThumbnail takes packed rows of three or four bytes per pixel, so the image is
        // converted to the layout that matches its channel count.
        const QImage source = QImage(png).convertToFormat(testCase.format);
        // 2000 exceeds the width of 1201, so that round checks that rows are not enlarged either.
        for (const int size : {512, 160, 2000}) {
            ImageDecoding::RowThumbnail thumbnail(source.size(), size, testCase.channels);
            ASSERT_TRUE(thumbnail.valid());
            for (int y = 0; y < source.height(); ++y) {
                // take() returns a null image until the last row has been added, so a caller
                // cannot receive a partly filled thumbnail.
                EXPECT_TRUE(thumbnail.take().isNull()) << "before the last row";
                thumbnail.addRow(y, source.constScanLine(y));
            }
            const QImage fromRows = thumbnail.take();
            const auto decoded = ImageDecoding::thumbnail(png, size);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(fromRows, *decoded) << testCase.name << " " << size;
        }
    }
    // The constructor reports bad input through valid(): 400,000,000 pixels are over the limit,
    // and only three or four channels are used in the cases above, with two refused.
    EXPECT_FALSE(ImageDecoding::RowThumbnail(QSize(20000, 20000), 512, 4).valid());
    EXPECT_FALSE(ImageDecoding::RowThumbnail(QSize(10, 10), 512, 2).valid());
}

TEST(ImageDecodingLimits, DamagedAndForeignFilesGiveNoImage)
{
    testsupport::TemporaryDirectory directory;
    const QString png = directory.filePath("f.png");
    ASSERT_TRUE(makeImage({"-size", "400x300", "plasma:fractal"}, png));
    const QByteArray whole = readBytes(png);
    // The intact file has to be accepted first, or the refusals below would prove nothing about
    // the damage.
    ASSERT_TRUE(ImageDecoding::storedRendition(png));

    const QString damaged = directory.filePath("damaged.png");
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"truncated", whole.left(whole.size() / 2)},
        {"withoutEnd", whole.left(whole.size() - 12)},
        {"random", QByteArray(4096, '\x5a')},
        {"flippedDataByte", [&] {
             QByteArray copy = whole;
             // Forty bytes after the chunk's name lies inside its compressed data. Flipping one
             // bit there breaks the chunk's checksum while the file keeps its length and
             // structure.
             copy[copy.indexOf("IDAT") + 40] = char(copy[copy.indexOf("IDAT") + 40] ^ 0x01);
             return copy;
         }()},
    };
    for (const auto &[name, bytes] : cases) {
        writeBytes(damaged, bytes);
        EXPECT_FALSE(ImageDecoding::storedRendition(damaged)) << name;
    }
    EXPECT_FALSE(ImageDecoding::thumbnail(directory.filePath("missing.png"), 160));

    const QString gif = directory.filePath("f.gif");
    ASSERT_TRUE(makeImage({"-size", "40x40", "xc:red"}, gif));
    // The GIF is intact, so it is its format that is refused here.
    EXPECT_FALSE(ImageDecoding::thumbnail(gif, 160));
}

TEST(ImageDecodingLimits, AStopBeforeDecodingGivesNothing)
{
    testsupport::TemporaryDirectory directory;
    const QString jpeg = directory.filePath("f.jpg");
    ASSERT_TRUE(makeImage({"-size", "400x300", "xc:red"}, jpeg));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(ImageDecoding::thumbnail(jpeg, 160, stop.get_token()));
    // The same file decodes without the token, so the stop request was the only reason for the
    // empty result.
    EXPECT_TRUE(ImageDecoding::thumbnail(jpeg, 160));
}

TEST(ImageDecodingPNG, EncodedRenditionsReadBackExactlyAndPassPngcheck)
{
    testsupport::TemporaryDirectory directory;
    // One image has an unused fourth byte and the other real transparency, so the encoder is tried
    // both without and with alpha.
    QImage opaque(33, 17, QImage::Format_RGBX8888);
    opaque.fill(QColor(10, 200, 30));
    QImage translucent(8, 8, QImage::Format_RGBA8888);
    translucent.fill(QColor(255, 0, 0, 128));
    for (const QImage &image : {opaque, translucent}) {
        const QString path = directory.filePath("r.png");
        ASSERT_TRUE(save(image, path));
        EXPECT_TRUE(run("pngcheck", {"-q", path}));
        const auto back = ImageDecoding::storedRendition(path);
        ASSERT_TRUE(back);
        // Both sides are converted to one format because the decoder may return another pixel
        // layout; the values must then match exactly.
        EXPECT_EQ(back->convertToFormat(QImage::Format_RGBA8888), image.convertToFormat(QImage::Format_RGBA8888));
    }
}

TEST(ImageDecodingExif, ReadsTheOrientationTag)
{
    // Little- and big-endian TIFF headers with one IFD entry for tag 0x0112.
    const QByteArray little("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 22);
    const QByteArray big("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x08\0\0", 22);
    EXPECT_EQ(ImageDecoding::exifOrientation(little), 6);
    EXPECT_EQ(ImageDecoding::exifOrientation(big), 8);
    // The value at bytes 18 and 19 is still present, but the 12-byte entry is cut short, so the
    // parser falls back to 1, the upright orientation.
    EXPECT_EQ(ImageDecoding::exifOrientation(little.left(20)), 1);
    // The directory offset points about 2 GiB past an 8-byte array and has to be rejected before
    // anything is read there.
    EXPECT_EQ(ImageDecoding::exifOrientation(QByteArray("II*\0\xff\xff\xff\x7f", 8)), 1);
    EXPECT_EQ(ImageDecoding::exifOrientation(QByteArray()), 1);
}

} // namespace
