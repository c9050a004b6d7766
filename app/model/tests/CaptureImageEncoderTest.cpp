/*
 * Checks the encoder that turns a captured PNG into the bytes to store, either the PNG itself or a
 * JPEG at one of the quality levels. Two entry points are compared: encode() throws the
 * damaged-metadata error and passes PNG output through unread, while encodeComplete() returns
 * nothing for an incomplete image in both formats and can hand the decoded rows to a sink. Inputs
 * are built in memory, some chunk by chunk, to reach cut-off data, size limits and interlacing.
 * Results are judged by decoding them again, and by the djpeg and cjpeg tools where these are
 * installed.
 */
#include "app/model/CaptureImageEncoder.h"

#include "app/model/FrameProvenance.h"
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/tests/CodecFixtures.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

using namespace model;
using namespace codecfixtures;

TEST(CaptureImageEncoder, PNGFormatReturnsTheInputUnchanged)
{
    const QByteArray png = encodedPNG(3, 2);
    for (const CaptureJPGQuality quality : allCaptureJPGQualities) {
        EXPECT_EQ(CaptureImageEncoder::encode(png, CaptureImageFormat::png, quality), png);
        // Even bytes that are no PNG come back as they are: with PNG output, encode() does not
        // look at its input. A caller that needs the image checked has to use encodeComplete().
        EXPECT_EQ(CaptureImageEncoder::encode("not a png", CaptureImageFormat::png, quality), QByteArray("not a png"));
    }
}

TEST(CaptureImageEncoder, UndecodableInputIsDamaged)
{
    const QByteArray png = encodedPNG(64, 64);
    // Nothing at all, bytes without a PNG signature, and a real PNG cut in half must all end in
    // the same error.
    for (const QByteArray &input : {QByteArray(), QByteArray("garbage"), png.left(png.size() / 2)})
        EXPECT_EQ(provenanceErrorOf([&] { CaptureImageEncoder::encode(input, CaptureImageFormat::jpg, CaptureJPGQuality::high); }),
                  QString::fromLatin1(ProvenanceError::damagedMessage));
}

// A PNG that breaks off after the encoder has already written much output:
// the partly grown output buffer must be released exactly once.
TEST(CaptureImageEncoder, InputCutOffMidImageIsDamaged)
{
    const int width = 256, height = 256;
    QByteArray rgba(width * height * 4, Qt::Uninitialized);
    // A fixed seed gives the same noise on each run. Noise hardly compresses, so the JPEG output
    // has grown large by the time the input ends; a flat image would leave the buffer small and
    // miss the case.
    std::uint32_t state = 12345;
    for (char &byte : rgba) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        byte = char(state >> 24);
    }
    const QByteArray png = pngFromRGBA(width, height, rgba);
    EXPECT_EQ(provenanceErrorOf([&] { CaptureImageEncoder::encode(png.left(png.size() * 3 / 4), CaptureImageFormat::jpg, CaptureJPGQuality::high); }),
              QString::fromLatin1(ProvenanceError::damagedMessage));
}

TEST(CaptureImageEncoder, FramesBeyondTheCaptureLimitsAreRefused)
{
    // A valid black 1-bit grey PNG: tiny to store however large it is.
    const auto blank = [](std::uint32_t width, std::uint32_t height) {
        // Each row is one filter byte plus its pixels packed eight to a byte and rounded up: a
        // width of 9 needs 1 + 2 = 3 bytes. Widening the height first makes the product 64-bit on
        // 64-bit platforms.
        const QByteArray raw(qsizetype(height) * (1 + (width + 7) / 8), '\0');
        // qCompress() puts a four-byte length before the zlib stream. IDAT must hold the bare
        // stream, so mid(4) drops it.
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdrData(width, height, 1, 0))
            + chunk("IDAT", qCompress(raw).mid(4)) + chunk("IEND", {});
    };
    // The first two sizes are one pixel over the longest side. The third keeps both sides within
    // 32,768 and is refused for its area: 16,384 × 8,193 = 134,234,112 pixels.
    for (const auto &[width, height] : {std::pair<std::uint32_t, std::uint32_t>{32'769, 1}, {1, 32'769}, {16'384, 8'193}})
        EXPECT_EQ(provenanceErrorOf([&] { CaptureImageEncoder::encode(blank(width, height), CaptureImageFormat::jpg, CaptureJPGQuality::high); }),
                  QString::fromLatin1(ProvenanceError::damagedMessage))
            << width << " x " << height;

    // The side limit is inclusive: exactly 32,768 still encodes, in either direction.
    for (const auto &[width, height] : {std::pair<int, int>{32'768, 1}, {1, 32'768}}) {
        const auto pixels = decodeJPEG(CaptureImageEncoder::encode(blank(width, height), CaptureImageFormat::jpg, CaptureJPGQuality::smaller));
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->width, width);
        EXPECT_EQ(pixels->height, height);
    }
}

TEST(CaptureImageEncoder, EveryKindOfPNGBecomesADecodableJPEGWithoutXMP)
{
    testsupport::TemporaryDirectory directory;
    const struct
    {
        const char *name;
        PixelKind kind;
        bool interlaced;
    } cases[] = {
        {"rgb", PixelKind::rgb, false},           {"rgba", PixelKind::rgba, false},
        {"grey", PixelKind::grey, false},         {"grey+alpha", PixelKind::greyAlpha, false},
        {"palette", PixelKind::palette, false},   {"palette+tRNS", PixelKind::paletteWithTransparency, false},
        {"rgb16", PixelKind::rgb16, false},       {"rgba16", PixelKind::rgba16, false},
        {"grey1", PixelKind::grey1, false},       {"interlaced rgba", PixelKind::rgba, true},
    };
    for (const auto &testCase : cases) {
        for (const CaptureJPGQuality quality : allCaptureJPGQualities) {
            // 33 × 17 is one more than a multiple of 8 both ways, so the 8 × 8 blocks at the right
            // and bottom edges are only partly filled by the image.
            const QByteArray jpeg =
                CaptureImageEncoder::encode(encodedPNG(33, 17, testCase.kind, testCase.interlaced), CaptureImageFormat::jpg, quality);
            ASSERT_TRUE(jpeg.startsWith("\xFF\xD8")) << testCase.name;
            const auto segments = JPEGProvenanceCodec::scan(jpeg);
            ASSERT_TRUE(segments) << testCase.name;
            // A scan that succeeds with an empty list means a well-formed JPEG without XMP; a
            // failed scan gives no list at all and is caught one step earlier.
            EXPECT_TRUE(segments->empty()) << testCase.name;
            const auto pixels = decodeJPEG(jpeg);
            ASSERT_TRUE(pixels) << testCase.name;
            EXPECT_EQ(pixels->width, 33);
            EXPECT_EQ(pixels->height, 17);
        }
        const QString path = directory.filePath(QStringLiteral("out.jpg"));
        writeFile(path, CaptureImageEncoder::encode(encodedPNG(33, 17, testCase.kind, testCase.interlaced),
                                                    CaptureImageFormat::jpg, CaptureJPGQuality::high));
        // djpeg gives a second opinion on the file, by its exit code alone as the pixels are
        // thrown away. Without the tool this step is passed over and the test goes on.
        if (const auto check = runTool(QStringLiteral("djpeg"), {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), path})) {
            EXPECT_EQ(check->exitCode, 0) << testCase.name << check->output.constData();
        }
    }
}

TEST(CaptureImageEncoder, AlphaIsCompositedOverBlack)
{
    // Left half white and transparent, right half white and opaque.
    const int width = 32, height = 16;
    // The transparent half is white too, so an encoder that merely dropped the alpha channel would
    // give white there instead of black.
    QByteArray rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgba += QByteArray("\xff\xff\xff", 3) + char(x < width / 2 ? 0x00 : 0xff);
    const auto pixels = decodeJPEG(CaptureImageEncoder::encode(pngFromRGBA(width, height, rgba), CaptureImageFormat::jpg,
                                                               CaptureJPGQuality::high));
    ASSERT_TRUE(pixels);
    // Reads the red value only, which is enough for black and white. The cast matters where char
    // is signed: 0xff would otherwise compare as −1.
    const auto at = [&](int x, int y) { return std::uint8_t(pixels->rgb[(y * width + x) * 3]); };
    // JPEG is lossy, so the values get a margin, and the columns 2 and 29 lie well away from the
    // edge at column 16.
    EXPECT_LT(at(2, 8), 10);
    EXPECT_GT(at(29, 8), 245);
}

// The quality mapping, checked against the reference encoder on the same pixels.
TEST(CaptureImageEncoder, MatchesCjpegAtTheSameQuality)
{
    if (!runTool(QStringLiteral("cjpeg"), {QStringLiteral("-version")}))
        GTEST_SKIP() << "cjpeg is not installed";
    testsupport::TemporaryDirectory directory;
    const int width = 48, height = 24;
    QByteArray rgb;
    QByteArray rgba;
    for (int i = 0; i < width * height; ++i) {
        // The products wrap at 256, which gives each channel its own gradient: pixel 100 becomes
        // 188, 44 and 155.
        const char pixel[3] = {char(i * 7), char(i * 3), char(255 - i)};
        rgb.append(pixel, 3);
        // Full opacity keeps the compositing over black from changing a pixel, so the PNG and the
        // PPM describe the same image.
        rgba.append(pixel, 3).append(char(0xff));
    }
    const QString ppm = directory.filePath(QStringLiteral("in.ppm"));
    // A binary PPM is a short text header, here "P6", "48 24" and "255", followed directly by the
    // raw RGB bytes.
    writeFile(ppm, "P6\n" + QByteArray::number(width) + ' ' + QByteArray::number(height) + "\n255\n" + rgb);
    const QByteArray png = pngFromRGBA(width, height, rgba);
    for (const CaptureJPGQuality quality : allCaptureJPGQualities) {
        const QString out = directory.filePath(QStringLiteral("ref.jpg"));
        const auto result = runTool(QStringLiteral("cjpeg"), {QStringLiteral("-quality"),
                                                              QString::number(CaptureImageEncoder::jpegQuality(quality)),
                                                              QStringLiteral("-outfile"), out, ppm});
        ASSERT_TRUE(result && result->exitCode == 0);
        // The files are compared byte for byte, so tables, subsampling and headers must match
        // cjpeg's defaults as well, not only the quality number.
        EXPECT_EQ(CaptureImageEncoder::encode(png, CaptureImageFormat::jpg, quality), readFile(out)) << toString(quality).toStdString();
    }
    // The loop hands jpegQuality() itself to cjpeg and would follow any change of the mapping, so
    // the numbers are fixed separately here.
    EXPECT_EQ(CaptureImageEncoder::jpegQuality(CaptureJPGQuality::high), 90);
    EXPECT_EQ(CaptureImageEncoder::jpegQuality(CaptureJPGQuality::balanced), 75);
    EXPECT_EQ(CaptureImageEncoder::jpegQuality(CaptureJPGQuality::smaller), 55);
}

} // namespace

namespace {

// Keeps every row it is given.
class RecordedRows : public model::CaptureImageEncoder::RowSink
{
public:
    // Must run before row(), which works out the length of a row from the width and channels
    // stored here. Returning true accepts the image.
    bool start(std::uint32_t width, std::uint32_t height, int channels) noexcept override
    {
        this->width = int(width);
        this->height = int(height);
        this->channels = channels;
        return true;
    }
    // Copies the pixels, as the pointer is not kept beyond the call. Row numbers are recorded
    // apart from the bytes, so a wrong order shows even when rows look alike.
    void row(std::uint32_t y, const unsigned char *pixels) noexcept override
    {
        order.push_back(int(y));
        bytes.append(reinterpret_cast<const char *>(pixels), qsizetype(width) * channels);
    }

    int width = 0, height = 0, channels = 0;
    std::vector<int> order;
    QByteArray bytes;
};

} // namespace

// The one decode of a capture refuses what the completeness check refuses,
// in both formats, and otherwise gives what encode() gives.
TEST(CaptureImageEncoder, CompleteEncodingRefusesIncompletePNGs)
{
    const QByteArray png = encodedPNG(40, 30);
    const qsizetype idat = png.indexOf("IDAT");
    // indexOf() finds the chunk's type, which follows its four-byte length, so going back 4 gives
    // the start of the IEND chunk and the end of the one before it.
    const qsizetype iend = png.indexOf("IEND") - 4;
    QByteArray flippedCRC = png;
    // The last byte before IEND belongs to the previous chunk's CRC. Changing one bit leaves the
    // image data intact, so only a CRC check can notice.
    flippedCRC[iend - 1] = char(flippedCRC[iend - 1] ^ 0x01);
    // Image data cut short, with a correct CRC over what is there.
    const std::uint32_t idatLength = std::uint32_t(PNGChunks::number(QByteArrayView(png).sliced(idat - 4, 4)));
    const QByteArray shortData = png.left(idat - 4)
                                 + chunk("IDAT", png.mid(idat + 4, qsizetype(idatLength) / 2)) + png.mid(iend);
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"not a PNG", QByteArray("garbage that is long enough")},
        {"without IEND", png.left(iend)},
        {"image data CRC flipped", flippedCRC},
        {"image data cut short", shortData},
        {"interlaced, cut short", [] {
             // Cuts off the 12 bytes of the IEND chunk and 28 more before them.
             const QByteArray interlaced = encodedPNG(40, 30, PixelKind::rgb, true);
             return interlaced.left(interlaced.size() - 40);
         }()},
    };
    // PNG output is included on purpose: encode() would return these same bytes unchanged, whereas
    // encodeComplete() must refuse them.
    for (const CaptureImageFormat format : {CaptureImageFormat::png, CaptureImageFormat::jpg})
        for (const auto &testCase : cases)
            EXPECT_FALSE(CaptureImageEncoder::encodeComplete(testCase.bytes, format, CaptureJPGQuality::high))
                << testCase.name;

    EXPECT_EQ(CaptureImageEncoder::encodeComplete(png, CaptureImageFormat::png, CaptureJPGQuality::high), png);
    EXPECT_EQ(CaptureImageEncoder::encodeComplete(png, CaptureImageFormat::jpg, CaptureJPGQuality::balanced),
              CaptureImageEncoder::encode(png, CaptureImageFormat::jpg, CaptureJPGQuality::balanced));
}

// The rows the encoding decodes are the image's rows, top to bottom, in
// either format; an interlaced PNG kept as PNG gives none.
TEST(CaptureImageEncoder, CompleteEncodingHandsOnEveryRow)
{
    const int width = 37, height = 23;
    QByteArray rgba(width * height * 4, Qt::Uninitialized);
    // Multiples of 7 alone would repeat every 256 bytes; the slowly growing i / 97 shifts the
    // pattern, so misplaced rows do not match. Byte 100 becomes (700 + 1) & 0xff = 189.
    for (int i = 0; i < rgba.size(); ++i)
        rgba[i] = char((i * 7 + i / 97) & 0xff);
    const QByteArray png = pngFromRGBA(width, height, rgba);
    std::vector<int> topToBottom(height);
    std::iota(topToBottom.begin(), topToBottom.end(), 0);
    for (const CaptureImageFormat format : {CaptureImageFormat::png, CaptureImageFormat::jpg}) {
        RecordedRows rows;
        ASSERT_TRUE(CaptureImageEncoder::encodeComplete(png, format, CaptureJPGQuality::high, &rows));
        EXPECT_EQ(rows.width, width);
        EXPECT_EQ(rows.height, height);
        EXPECT_EQ(rows.channels, 4);
        EXPECT_EQ(rows.order, topToBottom);
        // The alpha values vary and still arrive unchanged, also for JPEG output, so the sink gets
        // the pixels as decoded and not as composited over black.
        EXPECT_EQ(rows.bytes, rgba);
    }

    const QByteArray interlaced = encodedPNG(width, height, PixelKind::rgb, true);
    RecordedRows asJPEG;
    ASSERT_TRUE(CaptureImageEncoder::encodeComplete(interlaced, CaptureImageFormat::jpg, CaptureJPGQuality::high, &asJPEG));
    // Interlaced data arrives in passes over the whole image, yet the sink still sees finished
    // rows from top to bottom.
    EXPECT_EQ(asJPEG.order, topToBottom);
    EXPECT_EQ(asJPEG.channels, 3);
    RecordedRows asPNG;
    // Success does not imply that the sink was called, so a user of the rows must cope with
    // getting none.
    ASSERT_TRUE(CaptureImageEncoder::encodeComplete(interlaced, CaptureImageFormat::png, CaptureJPGQuality::high, &asPNG));
    EXPECT_TRUE(asPNG.order.empty());
}

namespace {

// An interlaced grey-and-alpha PNG of zeros: a few hundred kB, yet four bytes
// a pixel once expanded for the encoder.
QByteArray interlacedBlank(std::uint32_t width, std::uint32_t height)
{
    // Counts the uncompressed bytes over the seven Adam7 passes: per row a filter byte and two
    // bytes a pixel. For 300 × 200 the first pass has 38 columns and 25 rows, 25 × 77 = 1,925
    // bytes. A pass without columns has no rows in the stream, hence the check, or its filter
    // bytes would be counted.
    std::uint64_t remaining = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const std::uint64_t columns = PNG_PASS_COLS(width, pass);
        const std::uint64_t rows = PNG_PASS_ROWS(height, pass);
        if (columns != 0 && rows != 0)
            remaining += rows * (1 + columns * 2);
    }
    z_stream stream{};
    deflateInit(&stream, 1);
    // The same block of zeros is fed again and again, so the 242 MB of raw data for the large
    // image are not held in memory.
    std::vector<unsigned char> zeros(std::size_t(1) << 20, 0), out(std::size_t(1) << 16);
    QByteArray data;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const std::size_t step = std::size_t(std::min<std::uint64_t>(remaining, zeros.size()));
        stream.next_in = zeros.data();
        stream.avail_in = uInt(step);
        remaining -= step;
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            // The remainder is already reduced by this step, so the last block itself goes in with
            // Z_FINISH.
            status = deflate(&stream, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
            // A completely filled output buffer may mean that more is waiting, so the inner loop
            // repeats until deflate leaves room; by then it has taken all of this input.
            data.append(reinterpret_cast<const char *>(out.data()), qsizetype(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    QByteArray header = ihdrData(width, height, 8, 4);
    // IHDR holds width and height in four bytes each, then depth, colour type, compression, filter
    // and, at index 12, the interlace method.
    header[12] = 1; // Adam7
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", {});
}

} // namespace

// An interlaced frame is held whole while it becomes a JPEG: one that would
// take more than 384 MiB that way is refused from its header.
TEST(CaptureImageEncoder, InterlacedFramesTooLargeToHoldAreRefused)
{
    // Within the side and area limits, as 11,000 × 11,000 is 121,000,000 pixels. At four bytes
    // each that makes 484,000,000 bytes, above 384 MiB (402,653,184), so only the rule for
    // interlaced frames can refuse it.
    const QByteArray bomb = interlacedBlank(11000, 11000);
    // Shows that the size of the input gives no hint: less than 2 MiB of PNG stands for all those
    // pixels.
    ASSERT_LT(bomb.size(), 2 << 20);
    EXPECT_FALSE(CaptureImageEncoder::encodeComplete(bomb, CaptureImageFormat::jpg, CaptureJPGQuality::high));
    EXPECT_EQ(provenanceErrorOf([&] { CaptureImageEncoder::encode(bomb, CaptureImageFormat::jpg, CaptureJPGQuality::high); }),
              QString::fromLatin1(ProvenanceError::damagedMessage));

    // Held whole below the limit.
    const auto pixels = decodeJPEG(CaptureImageEncoder::encode(interlacedBlank(300, 200), CaptureImageFormat::jpg,
                                                               CaptureJPGQuality::high));
    ASSERT_TRUE(pixels);
    // 300 × 200 pixels take 240,000 bytes when expanded, far under the limit, so interlacing by
    // itself is no reason to refuse.
    EXPECT_EQ(pixels->width, 300);
}
