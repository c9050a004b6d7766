#include "app/model/CaptureImageEncoder.h"

#include "app/model/FrameProvenance.h"
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/tests/CodecFixtures.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace model;
using namespace codecfixtures;

TEST(CaptureImageEncoder, PNGFormatReturnsTheInputUnchanged)
{
    const QByteArray png = encodedPNG(3, 2);
    for (const CaptureJPGQuality quality : allCaptureJPGQualities) {
        EXPECT_EQ(CaptureImageEncoder::encode(png, CaptureImageFormat::png, quality), png);
        EXPECT_EQ(CaptureImageEncoder::encode("not a png", CaptureImageFormat::png, quality), QByteArray("not a png"));
    }
}

TEST(CaptureImageEncoder, UndecodableInputIsDamaged)
{
    const QByteArray png = encodedPNG(64, 64);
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
    std::uint32_t state = 12345;
    for (char &byte : rgba) {
        state = state * 1664525u + 1013904223u;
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
        const QByteArray raw(qsizetype(height) * (1 + (width + 7) / 8), '\0');
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdrData(width, height, 1, 0))
            + chunk("IDAT", qCompress(raw).mid(4)) + chunk("IEND", {});
    };
    for (const auto &[width, height] : {std::pair<std::uint32_t, std::uint32_t>{32'769, 1}, {1, 32'769}, {16'384, 8'193}})
        EXPECT_EQ(provenanceErrorOf([&] { CaptureImageEncoder::encode(blank(width, height), CaptureImageFormat::jpg, CaptureJPGQuality::high); }),
                  QString::fromLatin1(ProvenanceError::damagedMessage))
            << width << " x " << height;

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
            const QByteArray jpeg =
                CaptureImageEncoder::encode(encodedPNG(33, 17, testCase.kind, testCase.interlaced), CaptureImageFormat::jpg, quality);
            ASSERT_TRUE(jpeg.startsWith("\xFF\xD8")) << testCase.name;
            const auto segments = JPEGProvenanceCodec::scan(jpeg);
            ASSERT_TRUE(segments) << testCase.name;
            EXPECT_TRUE(segments->empty()) << testCase.name;
            const auto pixels = decodeJPEG(jpeg);
            ASSERT_TRUE(pixels) << testCase.name;
            EXPECT_EQ(pixels->width, 33);
            EXPECT_EQ(pixels->height, 17);
        }
        const QString path = directory.filePath(QStringLiteral("out.jpg"));
        writeFile(path, CaptureImageEncoder::encode(encodedPNG(33, 17, testCase.kind, testCase.interlaced),
                                                    CaptureImageFormat::jpg, CaptureJPGQuality::high));
        if (const auto check = runTool(QStringLiteral("djpeg"), {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), path})) {
            EXPECT_EQ(check->exitCode, 0) << testCase.name << check->output.constData();
        }
    }
}

TEST(CaptureImageEncoder, AlphaIsCompositedOverBlack)
{
    // Left half white and transparent, right half white and opaque.
    const int width = 32, height = 16;
    QByteArray rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgba += QByteArray("\xff\xff\xff", 3) + char(x < width / 2 ? 0x00 : 0xff);
    const auto pixels = decodeJPEG(CaptureImageEncoder::encode(pngFromRGBA(width, height, rgba), CaptureImageFormat::jpg,
                                                               CaptureJPGQuality::high));
    ASSERT_TRUE(pixels);
    const auto at = [&](int x, int y) { return std::uint8_t(pixels->rgb[(y * width + x) * 3]); };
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
        const char pixel[3] = {char(i * 7), char(i * 3), char(255 - i)};
        rgb.append(pixel, 3);
        rgba.append(pixel, 3).append(char(0xff));
    }
    const QString ppm = directory.filePath(QStringLiteral("in.ppm"));
    writeFile(ppm, "P6\n" + QByteArray::number(width) + ' ' + QByteArray::number(height) + "\n255\n" + rgb);
    const QByteArray png = pngFromRGBA(width, height, rgba);
    for (const CaptureJPGQuality quality : allCaptureJPGQualities) {
        const QString out = directory.filePath(QStringLiteral("ref.jpg"));
        const auto result = runTool(QStringLiteral("cjpeg"), {QStringLiteral("-quality"),
                                                              QString::number(CaptureImageEncoder::jpegQuality(quality)),
                                                              QStringLiteral("-outfile"), out, ppm});
        ASSERT_TRUE(result && result->exitCode == 0);
        EXPECT_EQ(CaptureImageEncoder::encode(png, CaptureImageFormat::jpg, quality), readFile(out)) << toString(quality).toStdString();
    }
    EXPECT_EQ(CaptureImageEncoder::jpegQuality(CaptureJPGQuality::high), 90);
    EXPECT_EQ(CaptureImageEncoder::jpegQuality(CaptureJPGQuality::balanced), 75);
    EXPECT_EQ(CaptureImageEncoder::jpegQuality(CaptureJPGQuality::smaller), 55);
}

} // namespace
