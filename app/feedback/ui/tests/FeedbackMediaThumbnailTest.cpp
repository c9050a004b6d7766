#include "app/feedback/ui/FeedbackMediaThumbnail.h"

#include "app/feedback/FeedbackDraft.h"
#include "app/images/tests/ImageFixtures.h"

#include "tests/support/TemporaryDirectory.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include <cstdlib>
#include <stop_token>

#include <gtest/gtest.h>

namespace {

using feedback::FeedbackAttachment;
using feedback::ui::FeedbackMediaThumbnail;
using imagetests::makeImage;
using imagetests::makeQuadrants;
using imagetests::readBytes;

FeedbackAttachment thumbnailAttachment(const QString &mimeType, const QByteArray &data)
{
    return {QUuid::createUuid(), QStringLiteral("file"), mimeType, data, QString()};
}

FeedbackAttachment thumbnailFileAttachment(const QString &mimeType, const QString &path)
{
    return thumbnailAttachment(mimeType, readBytes(path));
}

bool runThumbnailFfmpeg(const QStringList &arguments)
{
    return imagetests::run("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments)
        .has_value();
}

// A short clip of the quadrants image (red, green, blue and white corners).
bool makeQuadrantsClip(const QString &image, const QString &output)
{
    return runThumbnailFfmpeg({"-loop", "1", "-i", image, "-t", "0.3", "-r", "10", "-c:v", "libx264", "-pix_fmt",
                               "yuv420p", "-crf", "10", output});
}

// The mean difference of the red, green and blue channels (0-255) after
// `ours` is brought to the reference's size when they differ by a pixel.
double meanChannelDifference(const QImage &ours, const QImage &reference)
{
    const QImage a = ours.scaled(reference.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    const QImage b = reference.convertToFormat(QImage::Format_RGB32);
    double total = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return total / (3.0 * b.width() * b.height());
}

void expectCloseTo(const QImage &ours, const QImage &reference)
{
    ASSERT_FALSE(reference.isNull());
    EXPECT_LE(std::abs(ours.width() - reference.width()), 1);
    EXPECT_LE(std::abs(ours.height() - reference.height()), 1);
    EXPECT_LT(meanChannelDifference(ours, reference), 6.0);
}

quint32 pngChunkCrc(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A black-and-white PNG whose header declares width × height pixels, with
// the data of its first `rows` rows (a whole image compresses to next to
// nothing).
QByteArray pngDeclaring(quint32 width, quint32 height, quint32 rows)
{
    const auto chunk = [](const QByteArray &type, const QByteArray &body) {
        QByteArray out(4, Qt::Uninitialized);
        qToBigEndian(quint32(body.size()), out.data());
        out += type + body;
        QByteArray crc(4, Qt::Uninitialized);
        qToBigEndian(pngChunkCrc(type + body), crc.data());
        return out + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 1; // bit depth
    header[9] = 0; // greyscale
    // Each row: the filter type, then a bit a pixel.
    const QByteArray data(qsizetype(rows) * (1 + (qsizetype(width) + 7) / 8), '\0');
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", qCompress(data, 9).mid(4))
           + chunk("IEND", {});
}

// convert's own rendering, upright and fitted into 240 × 240.
QImage convertReference(const QString &input, const QString &output)
{
    if (!makeImage({input, "-auto-orient", "-resize", "240x240>"}, output))
        return {};
    return QImage(output);
}

TEST(FeedbackMediaThumbnailTest, UndecodableBytesGiveNothing)
{
    feedback::FeedbackAttachment attachment;
    attachment.mimeType = QStringLiteral("image/png");
    attachment.data = QByteArrayLiteral("not an image");
    EXPECT_FALSE(feedback::ui::FeedbackMediaThumbnail::image(attachment));
}

TEST(FeedbackMediaThumbnailTest, ImagesFitTheLimitKeepingTheirAspectAndNeverGrow)
{
    testsupport::TemporaryDirectory directory;
    struct Case
    {
        QSize size;
        const char *format;
        const char *mimeType;
        QSize thumbnail;
    };
    const Case cases[] = {
        {{1000, 600}, "png", "image/png", {240, 144}},
        {{600, 1000}, "jpg", "image/jpeg", {144, 240}},
        {{2000, 10}, "gif", "image/gif", {240, 1}},
        {{240, 240}, "png", "image/png", {240, 240}},
        {{100, 50}, "webp", "image/webp", {100, 50}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " " << c.format);
        const QString path = directory.filePath(QStringLiteral("plain-%1x%2.%3")
                                                    .arg(c.size.width())
                                                    .arg(c.size.height())
                                                    .arg(QLatin1String(c.format)));
        ASSERT_TRUE(makeImage({"-size", QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height()),
                               "gradient:red-blue"},
                              path));
        const auto thumbnail = FeedbackMediaThumbnail::image(thumbnailFileAttachment(QLatin1String(c.mimeType), path));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size(), c.thumbnail);
    }
}

// The orientation is applied after scaling: the thumbnail is upright, as
// convert -auto-orient shows the photo, and still within the limit.
TEST(FeedbackMediaThumbnailTest, JpegOrientationComesOutUpright)
{
    testsupport::TemporaryDirectory directory;
    struct Case
    {
        int orientation;
        QSize thumbnail;
    };
    const Case cases[] = {
        {1, {240, 180}},
        {3, {240, 180}},
        {6, {180, 240}},
        {8, {180, 240}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.orientation);
        const QString photo = directory.filePath(QStringLiteral("photo-%1.jpg").arg(c.orientation));
        ASSERT_TRUE(makeQuadrants(photo, 800, 600, {"-quality", "95"}));
        ASSERT_TRUE(imagetests::setOrientation(photo, c.orientation));
        const auto thumbnail = FeedbackMediaThumbnail::image(thumbnailFileAttachment("image/jpeg", photo));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size(), c.thumbnail);
        const QString reference = directory.filePath(QStringLiteral("reference-%1.png").arg(c.orientation));
        expectCloseTo(*thumbnail, convertReference(photo, reference));
    }
}

TEST(FeedbackMediaThumbnailTest, WebpDecodes)
{
    testsupport::TemporaryDirectory directory;
    const QString webp = directory.filePath("quadrants.webp");
    ASSERT_TRUE(makeQuadrants(webp, 640, 360, {"-quality", "95"}));
    const auto thumbnail = FeedbackMediaThumbnail::image(thumbnailFileAttachment(QStringLiteral("image/webp"), webp));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->size(), QSize(240, 135));
    expectCloseTo(*thumbnail, convertReference(webp, directory.filePath("reference.png")));
}

// A landscape recording with a display rotation gives the first frame that
// ffmpeg shows, turned upright.
TEST(FeedbackMediaThumbnailTest, RotatedVideoGivesTheUprightFirstFrame)
{
    testsupport::TemporaryDirectory directory;
    const QString quadrants = directory.filePath("quadrants.png");
    ASSERT_TRUE(makeQuadrants(quadrants, 320, 180));
    struct Case
    {
        const char *name;
        const char *mimeType;
        int rotation;
        QSize thumbnail;
    };
    const Case cases[] = {
        {"clip.mp4", "video/mp4", 0, {240, 135}},
        {"rotated.mp4", "video/mp4", 90, {135, 240}},
        {"rotated.mov", "video/quicktime", 270, {135, 240}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString video = directory.filePath(QLatin1String(c.name));
        ASSERT_TRUE(makeQuadrantsClip(quadrants, video));
        if (c.rotation != 0) {
            ASSERT_TRUE(imagetests::run("exiftool", {"-q", "-overwrite_original",
                                                     QStringLiteral("-Rotation=%1").arg(c.rotation), video}));
        }
        const QString reference = directory.filePath(QStringLiteral("reference-%1.png").arg(QLatin1String(c.name)));
        ASSERT_TRUE(runThumbnailFfmpeg(
            {"-i", video, "-frames:v", "1", "-vf", "scale=240:240:force_original_aspect_ratio=decrease", reference}));

        const auto thumbnail = FeedbackMediaThumbnail::image(thumbnailFileAttachment(QLatin1String(c.mimeType), video));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size(), c.thumbnail);
        expectCloseTo(*thumbnail, QImage(reference));
    }
}

TEST(FeedbackMediaThumbnailTest, WhatCannotOrMustNotBeDecodedGivesNothing)
{
    testsupport::TemporaryDirectory directory;
    const QString quadrants = directory.filePath("quadrants.png");
    ASSERT_TRUE(makeQuadrants(quadrants, 320, 180));
    // ffmpeg writes the index after the frames.
    const QString clip = directory.filePath("clip.mp4");
    ASSERT_TRUE(makeQuadrantsClip(quadrants, clip));
    const QByteArray video = readBytes(clip);
    ASSERT_GT(video.indexOf("moov"), video.indexOf("mdat"));
    const QString heic = directory.filePath("quadrants.heic");
    ASSERT_TRUE(makeImage({quadrants}, heic));
    ASSERT_EQ(readBytes(heic).mid(4, 8), "ftypheic");

    const QByteArray huge = pngDeclaring(30000, 30000, 1);
    {
        QBuffer buffer;
        buffer.setData(huge);
        buffer.open(QIODevice::ReadOnly);
        ASSERT_EQ(QImageReader(&buffer).size(), QSize(30000, 30000)) << "the header reads as declared";
    }
    // Whole images of this kind decode, when small enough.
    const auto small = FeedbackMediaThumbnail::image(thumbnailAttachment("image/png", pngDeclaring(2000, 1000, 1000)));
    ASSERT_TRUE(small);
    ASSERT_EQ(small->size(), QSize(240, 120));

    struct Case
    {
        const char *name;
        FeedbackAttachment attachment;
    };
    const Case cases[] = {
        {"a video without its index", thumbnailAttachment("video/mp4", video.first(video.size() / 2))},
        {"a video's first kilobyte", thumbnailAttachment("video/quicktime", video.first(1024))},
        {"no bytes of video", thumbnailAttachment("video/mp4", {})},
        {"an image as a video", thumbnailAttachment("video/mp4", readBytes(quadrants))},
        {"30000 x 30000 declared", thumbnailAttachment("image/png", huge)},
        {"a whole image over the pixel limit", thumbnailAttachment("image/png", pngDeclaring(10001, 10000, 10000))},
        {"no width", thumbnailAttachment("image/png", pngDeclaring(0, 100, 100))},
        {"a HEIC photo", thumbnailFileAttachment("image/heic", heic)},
        {"a HEIC header", thumbnailAttachment("image/heic", QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24))},
        {"no bytes of image", thumbnailAttachment("image/jpeg", {})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(FeedbackMediaThumbnail::image(c.attachment));
    }
}

TEST(FeedbackMediaThumbnailTest, StoppedBeforeItStartsGivesNothing)
{
    testsupport::TemporaryDirectory directory;
    const QString photo = directory.filePath("photo.jpg");
    ASSERT_TRUE(makeQuadrants(photo, 320, 180));
    const QString clip = directory.filePath("clip.mp4");
    ASSERT_TRUE(makeQuadrantsClip(photo, clip));
    std::stop_source stopped;
    stopped.request_stop();
    const FeedbackAttachment attachments[] = {thumbnailFileAttachment("image/jpeg", photo),
                                              thumbnailFileAttachment("video/mp4", clip)};
    for (const auto &attachment : attachments) {
        SCOPED_TRACE(attachment.mimeType.toStdString());
        EXPECT_FALSE(FeedbackMediaThumbnail::image(attachment, stopped.get_token()));
        EXPECT_TRUE(FeedbackMediaThumbnail::image(attachment, std::stop_source().get_token()));
    }
}

} // namespace
