/*
 * Checks the small pictures made from feedback attachments, by building media, passing the bytes
 * with a MIME type to the thumbnailer and comparing the size and colours of what comes back.
 * References come from convert, ffmpeg or a plain fill, so a decoding mistake is not compared with
 * itself, and comparisons leave room for the differences between scalers. Other helpers write
 * files that declare false sizes, carry a rotation or embed a foreign thumbnail, for inputs that
 * must be refused or decoded in a certain way. Refusal tests first show that a sound file of the
 * same kind decodes. The tests run external tools, and a failing tool ends the test at its
 * assertion.
 */
#include "app/feedback/ui/FeedbackMediaThumbnail.h"

#include "app/feedback/FeedbackDraft.h"
#include "app/images/tests/ImageFixtures.h"

#include "tests/support/TemporaryDirectory.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stop_token>

#include <gtest/gtest.h>

namespace {

using feedback::FeedbackAttachment;
using feedback::ui::FeedbackMediaThumbnail;
using imagetests::makeImage;
using imagetests::makeQuadrants;
using imagetests::readBytes;

// The file name is the same for all and has no suffix, so the kind of media can be told only from
// the MIME type or the bytes.
FeedbackAttachment thumbnailAttachment(const QString &mimeType, const QByteArray &data)
{
    return {QUuid::createUuid(), QStringLiteral("file"), mimeType, data, QString()};
}

// The bytes are read into memory here, so the file may be overwritten or go away afterwards.
FeedbackAttachment thumbnailFileAttachment(const QString &mimeType, const QString &path)
{
    return thumbnailAttachment(mimeType, readBytes(path));
}

// Keeps ffmpeg from waiting for input or asking before it overwrites a file, either of which would
// hang the test. The result tells whether the run succeeded.
bool runThumbnailFfmpeg(const QStringList &arguments)
{
    return imagetests::run("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments)
        .has_value();
}

// A short clip of the quadrants image (red, green, blue and white corners).
bool makeQuadrantsClip(const QString &image, const QString &output)
{
    // Repeats the still picture for 0.3 seconds at 10 frames a second, which makes three frames.
    // The low crf value keeps the colours close to the source. This pixel format halves the colour
    // planes, so width and height should be even, as 320 and 180 are.
    return runThumbnailFfmpeg({"-loop", "1", "-i", image, "-t", "0.3", "-r", "10", "-c:v", "libx264", "-pix_fmt",
                               "yuv420p", "-crf", "10", output});
}

// The mean difference of the red, green and blue channels (0-255) after
// `ours` is brought to the reference's size when they differ by a pixel.
double meanChannelDifference(const QImage &ours, const QImage &reference)
{
    // Ignores the aspect on purpose: the sizes may differ by a pixel and every pixel needs a
    // partner. Both pictures are then brought to one format, so the channels are read alike.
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
    // Averages over the three channels of every pixel. If each pixel were off by 6 in red alone,
    // the result would be 2. The reference must not be empty, which expectCloseTo() checks before
    // it calls this.
    return total / (3.0 * b.width() * b.height());
}

// A failed assertion in here leaves only this helper; the calling test records the failure and
// goes on.
void expectCloseTo(const QImage &ours, const QImage &reference)
{
    ASSERT_FALSE(reference.isNull());
    // Scalers round a fractional side differently, so one pixel either way is accepted.
    EXPECT_LE(std::abs(ours.width() - reference.width()), 1);
    EXPECT_LE(std::abs(ours.height() - reference.height()), 1);
    // Six steps of 255 forgive compression and smoothing, while swapped corners or a wrong turn
    // change large areas and go far beyond it.
    EXPECT_LT(meanChannelDifference(ours, reference), 6.0);
}

// Computes the CRC-32 that PNG wants after each chunk, one bit at a time, which is fast enough for
// these small inputs.
quint32 pngChunkCrc(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // The cast matters where char is signed: a byte above 127 would otherwise be extended with
        // ones and spoil the upper bits.
        crc ^= quint8(byte);
        // The subtraction gives a mask of all ones when the lowest bit is set and zero when it is
        // not, so the polynomial is applied only in the first case.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // PNG starts the sum with all bits set and stores it inverted.
    return ~crc;
}

// A black-and-white PNG whose header declares width × height pixels, with
// the data of its first `rows` rows (a whole image compresses to next to
// nothing).
QByteArray pngDeclaring(quint32 width, quint32 height, quint32 rows)
{
    // Puts together length, type, body and checksum. The length counts the body alone, while the
    // checksum covers the type as well; mixing these up makes readers reject the chunk.
    const auto chunk = [](const QByteArray &type, const QByteArray &body) {
        QByteArray out(4, Qt::Uninitialized);
        qToBigEndian(quint32(body.size()), out.data());
        out += type + body;
        QByteArray crc(4, Qt::Uninitialized);
        qToBigEndian(pngChunkCrc(type + body), crc.data());
        return out + crc;
    };
    // Thirteen bytes: four each for width and height, then one each for bit depth, colour type,
    // compression, filter and interlacing. The last three stay zero, which are the plain settings.
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 1; // bit depth
    header[9] = 0; // greyscale
    // Each row: the filter type, then a bit a pixel.
    const QByteArray data(qsizetype(rows) * (1 + (qsizetype(width) + 7) / 8), '\0');
    // qCompress() puts four bytes with the length in front of the zlib stream, and mid(4) drops
    // them because PNG wants the bare stream. Before compression a row 2000 pixels wide takes 1 +
    // 250 bytes, so 1000 rows come to 251,000 bytes of zeros.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", qCompress(data, 9).mid(4))
           + chunk("IEND", {});
}

// convert's own rendering, upright and fitted into 240 × 240.
QImage convertReference(const QString &input, const QString &output, const QStringList &turn = {})
{
    // The ">" makes convert shrink larger pictures only, so small ones keep their size as the
    // thumbnails do. The extra turn comes before the resize, so the limit applies to the turned
    // shape.
    if (!makeImage(QStringList{input, "-auto-orient"} + turn + QStringList{"-resize", "240x240>"}, output))
        return {};
    // An unreadable output gives a null image, as a failed run does above, and expectCloseTo()
    // reports either.
    return QImage(output);
}

// heif-enc from a true-colour copy of the input: it reads the colours of
// palette PNGs (which convert writes for few colours) wrong.
bool runHeifEnc(const QString &input, const QString &output, const QStringList &extra = {})
{
    // The copy lies beside the output under its name with another suffix, so it goes away with the
    // test's directory.
    const QString trueColour = output + ".png";
    // The PNG24 prefix forces three full channels whatever the number of colours. heif-enc runs
    // only if this copy was written.
    return makeImage({input}, "PNG24:" + trueColour)
        && imagetests::run("heif-enc", extra + QStringList{"-q", "90", "-o", output, trueColour}).has_value();
}

// Every 'ispe' box (an image's declared size) made to say width × height.
QByteArray declaringSize(QByteArray heic, quint32 width, quint32 height)
{
    // After the four letters of the type come four bytes of version and flags, then the width and
    // the height, hence the offsets 8 and 12. All boxes are changed, since a file may hold several
    // images. The argument is a copy, so the caller's bytes stay as they were.
    for (qsizetype at = heic.indexOf("ispe"); at >= 0; at = heic.indexOf("ispe", at + 4)) {
        qToBigEndian(width, heic.data() + at + 8);
        qToBigEndian(height, heic.data() + at + 12);
    }
    return heic;
}

// Lets a unique_ptr release the context without carrying a function pointer.
struct HeifContextFree
{
    void operator()(heif_context *context) const { heif_context_free(context); }
};

// libheif's own writer, for what heif-enc does not write: a rotation or
// mirroring (irot, imir) and an embedded thumbnail of another picture.
QByteArray encodedHeic(const QImage &primary, heif_orientation orientation, const QImage &thumbnail = {})
{
    // A static initialiser runs once in the process, however many files are encoded.
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;
    // Declared before the encoder and the handles, so it is freed after them on every way out.
    const std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    heif_encoder *rawEncoder = nullptr;
    // Gives empty bytes when libheif has no HEVC encoder; the tests assert that the result is not
    // empty.
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder *)> encoder(rawEncoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    // The primary image, or with `master` a thumbnail of it: `source` scaled
    // into `bounds` (a picture that already fits gives no thumbnail).
    const auto encode = [&](const QImage &source, const heif_image_handle *master = nullptr,
                            int bounds = 0) -> heif_image_handle * {
        // Three bytes a pixel in the order red, green, blue, which is the layout the libheif image
        // is created with below.
        const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
        heif_image *rawImage = nullptr;
        if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage)
                .code
            != heif_error_Ok)
            return nullptr;
        const std::unique_ptr<heif_image, void (*)(const heif_image *)> image(rawImage, heif_image_release);
        heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8);
        int stride = 0;
        std::uint8_t *plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
        // Copies row by row because the two sides may pad their lines differently. QImage rounds
        // lines up to four bytes, so a row of 135 pixels has 405 bytes of colour in a line of 408;
        // one copy of the whole block could slant the picture.
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), std::size_t(rgb.width()) * 3);
        const std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options *)> options(
            heif_encoding_options_alloc(), heif_encoding_options_free);
        // Set for the primary image and the thumbnail alike, so both carry the same turn.
        options->image_orientation = orientation;
        heif_image_handle *handle = nullptr;
        // Both calls take the same image, encoder and options. Only the thumbnail call needs the
        // master it belongs to and the bounds to scale into.
        const heif_error error = master ? heif_context_encode_thumbnail(context.get(), image.get(), master, encoder.get(),
                                                                         options.get(), bounds, &handle)
                                        : heif_context_encode_image(context.get(), image.get(), encoder.get(),
                                                                    options.get(), &handle);
        // The caller takes over the handle and must release it. The raw image is freed on return,
        // as it is no longer needed once encoded.
        return error.code == heif_error_Ok ? handle : nullptr;
    };
    using Handle = std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)>;
    const Handle primaryHandle(encode(primary), heif_image_handle_release);
    if (!primaryHandle)
        return {};
    if (!thumbnail.isNull()) {
        // Written from a picture twice its size, which libheif scales down.
        const QImage twice = thumbnail.scaled(thumbnail.size() * 2);
        // The bound is the longer side wanted. For 320 x 180 the source is 640 x 360 and the bound
        // 320, which brings it back to 320 x 180.
        const Handle thumbnailHandle(
            encode(twice, primaryHandle.get(), std::max(thumbnail.width(), thumbnail.height())),
            heif_image_handle_release);
        if (!thumbnailHandle)
            return {};
    }
    QByteArray out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // libheif calls a plain C function, so the lambda may capture nothing and the output reaches
    // it through the user data. It appends, so data handed over in several pieces still comes out
    // whole.
    writer.write = [](heif_context *, const void *data, size_t size, void *userdata) {
        static_cast<QByteArray *>(userdata)->append(static_cast<const char *>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok)
        return {};
    return out;
}

// One flat colour survives compression and scaling almost unchanged, which makes it easy to
// recognise in a result.
QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The MIME type promises a PNG but the bytes are plain text, so the decoder has to fail and the
// result must be empty, not a blank picture.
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
    // The longer side sets the scale: 1000 x 600 is multiplied by 0.24 and gives 240 x 144. For
    // 2000 x 10 the factor 0.12 leaves a height of 1.2, which becomes 1. The last two already fit
    // and keep their size.
    const Case cases[] = {
        {{1000, 600}, "png", "image/png", {240, 144}},
        {{600, 1000}, "jpg", "image/jpeg", {144, 240}},
        {{2000, 10}, "gif", "image/gif", {240, 1}},
        {{240, 240}, "png", "image/png", {240, 240}},
        {{100, 50}, "webp", "image/webp", {100, 50}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " " << c.format);
        // The size is part of the name, so each case writes and reads a file of its own.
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
    // Values 6 and 8 are quarter turns: 800 x 600 fits as 240 x 180, and turning it swaps the
    // sides to 180 x 240. Value 3 is a half turn and keeps them.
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
        // Changes only the tag. The stored pixels are the same in all cases, so a decoder that
        // ignores the tag shows the wrong corners.
        ASSERT_TRUE(imagetests::setOrientation(photo, c.orientation));
        const auto thumbnail = FeedbackMediaThumbnail::image(thumbnailFileAttachment("image/jpeg", photo));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size(), c.thumbnail);
        const QString reference = directory.filePath(QStringLiteral("reference-%1.png").arg(c.orientation));
        // Sizes alone cannot tell 6 from 8 or 1 from 3; the four coloured corners can.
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
    // 640 x 360 is scaled by 0.375 to 240 x 135, with nothing to round.
    EXPECT_EQ(thumbnail->size(), QSize(240, 135));
    expectCloseTo(*thumbnail, convertReference(webp, directory.filePath("reference.png")));
}

// Through libheif: the size and colours convert shows for the picture the
// file was made from, turned and mirrored as the file says.
TEST(FeedbackMediaThumbnailTest, HeicDecodesUprightWithItsColours)
{
    testsupport::TemporaryDirectory directory;
    struct Case
    {
        const char *name;
        QSize size;
        heif_orientation orientation; // normal: written by heif-enc
        QStringList turn;             // convert's arguments for the same turn
        QSize thumbnail;
    };
    // For 321 x 181 the height comes to about 135.3 and becomes 135. The quarter turn swaps 240 x
    // 135 to 135 x 240, while the half turn and the mirroring keep the size, so there only the
    // colours show a mistake.
    const Case cases[] = {
        {"landscape", {640, 360}, heif_orientation_normal, {}, {240, 135}},
        {"portrait", {180, 320}, heif_orientation_normal, {}, {135, 240}},
        {"an odd size, shown through a grid", {321, 181}, heif_orientation_normal, {}, {240, 135}},
        {"smaller than the limit", {100, 60}, heif_orientation_normal, {}, {100, 60}},
        {"a quarter turn clockwise", {640, 360}, heif_orientation_rotate_90_cw, {"-rotate", "90"}, {135, 240}},
        {"a half turn", {640, 360}, heif_orientation_rotate_180, {"-rotate", "180"}, {240, 135}},
        {"mirrored", {640, 360}, heif_orientation_flip_horizontally, {"-flop"}, {240, 135}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString png = directory.filePath("quadrants.png");
        ASSERT_TRUE(makeQuadrants(png, c.size.width(), c.size.height()));
        QByteArray heic;
        // heif-enc covers the upright pictures; the turned ones need the writer above, which
        // records the turn in the file.
        if (c.orientation == heif_orientation_normal) {
            const QString path = directory.filePath("quadrants.heic");
            ASSERT_TRUE(runHeifEnc(png, path));
            heic = readBytes(path);
        } else {
            heic = encodedHeic(QImage(png), c.orientation);
        }
        ASSERT_FALSE(heic.isEmpty());
        const auto thumbnail = FeedbackMediaThumbnail::image(thumbnailAttachment("image/heic", heic));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size(), c.thumbnail);
        // The reference is made from the PNG and not from the HEIC, so convert's own reading of
        // HEIC plays no part. The same turn is given to it as arguments.
        expectCloseTo(*thumbnail, convertReference(png, directory.filePath("reference.png"), c.turn));
    }
}

// The embedded thumbnail here is another picture (green), so the result
// tells which one was decoded.
TEST(FeedbackMediaThumbnailTest, HeicEmbeddedThumbnailIsUsedWhenItIsLargeEnoughAndOfTheSameShape)
{
    testsupport::TemporaryDirectory directory;
    const QString png = directory.filePath("quadrants.png");
    ASSERT_TRUE(makeQuadrants(png, 640, 360));
    const QImage quadrants(png);
    const QImage reference = convertReference(png, directory.filePath("reference.png"));
    const QImage turnedReference = convertReference(png, directory.filePath("turned.png"), {"-rotate", "90"});
    struct Case
    {
        const char *name;
        QSize embedded;
        heif_orientation orientation;
        bool usesEmbedded;
    };
    // An embedded picture counts only if it need not be enlarged and has the shape of the main
    // one. 320 x 180 and 240 x 135 meet both conditions; 160 x 90 is too small for a 240 x 135
    // result, and 320 x 320 is large enough but square.
    const Case cases[] = {
        {"larger than the limit", {320, 180}, heif_orientation_normal, true},
        {"exactly the limit", {240, 135}, heif_orientation_normal, true},
        {"turned with the image", {320, 180}, heif_orientation_rotate_90_cw, true},
        {"smaller than the limit", {160, 90}, heif_orientation_normal, false},
        {"another shape", {320, 320}, heif_orientation_normal, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The main picture has four coloured corners and the embedded one is all green, so the two
        // cannot be confused within the allowed difference.
        const QByteArray heic = encodedHeic(quadrants, c.orientation, filled(c.embedded, Qt::green));
        ASSERT_FALSE(heic.isEmpty());
        const auto thumbnail = FeedbackMediaThumbnail::image(thumbnailAttachment("image/heic", heic));
        ASSERT_TRUE(thumbnail);
        // Within a pixel of 240 × 135 (libheif rounds the thumbnails it scales down).
        const bool turned = c.orientation == heif_orientation_rotate_90_cw;
        // The turn applies to the embedded picture too, so its sides are swapped in the result.
        const QSize expected = turned ? QSize(135, 240) : QSize(240, 135);
        if (c.usesEmbedded)
            expectCloseTo(*thumbnail, filled(expected, Qt::green));
        else
            expectCloseTo(*thumbnail, turned ? turnedReference : reference);
    }
}

// What libheif itself would decode but must not be: a size over the pixel
// limit, and a picture far larger than the file declares.
TEST(FeedbackMediaThumbnailTest, HeicOverItsBoundsOrDamagedGivesNothing)
{
    testsupport::TemporaryDirectory directory;
    const QString png = directory.filePath("quadrants.png");
    ASSERT_TRUE(makeQuadrants(png, 640, 384));
    const QString path = directory.filePath("quadrants.heic");
    // The option asks for an embedded thumbnail as well, so the file holds more than one image
    // whose declared size can be changed.
    ASSERT_TRUE(runHeifEnc(png, path, {"-t", "320"}));
    const QByteArray heic = readBytes(path);
    // Shows that the unchanged file decodes. Without this, the refusals below could come from a
    // bad file and not from the changes.
    ASSERT_TRUE(FeedbackMediaThumbnail::image(thumbnailAttachment("image/heic", heic))) << "the file the cases change";

    const QByteArray huge = declaringSize(heic, 30000, 30000);
    const QString hugePath = directory.filePath("huge.heic");
    {
        QFile file(hugePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(huge) == huge.size());
    }
    // Since libheif itself accepts this file, the empty result expected below has to come from the
    // thumbnailer's own limit.
    ASSERT_TRUE(imagetests::run("heif-convert", {hugePath, directory.filePath("huge.png")}))
        << "libheif decodes the file that declares 30000 x 30000";

    // 6016 x 5056 of one colour, which would take over 300 MB to decode,
    // declared as 60 x 50.
    const QString big = directory.filePath("big.png");
    // A flat colour keeps the file small although the picture has about 30 million pixels.
    ASSERT_TRUE(makeImage({"-size", "6016x5056", "xc:green"}, big));
    const QString bigPath = directory.filePath("big.heic");
    // The fastest preset is enough, because only the dimensions of the picture matter here.
    ASSERT_TRUE(runHeifEnc(big, bigPath, {"-p", "preset=ultrafast"}));
    // The declared size is 3,000 pixels, so a check of the declaration alone would let the large
    // picture through.
    const QByteArray understated = declaringSize(readBytes(bigPath), 60, 50);

    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // Two declared sizes too large, one far too small, three files cut at different places, one
    // with the wrong content for its type and one with only a valid beginning. All must end in an
    // empty result.
    const Case cases[] = {
        {"30000 x 30000 declared", huge},
        {"40000 x 40000 declared, over libheif's own limit", declaringSize(heic, 40000, 40000)},
        {"a picture of 6016 x 5056 declared as 60 x 50", understated},
        {"cut in half", heic.first(heic.size() / 2)},
        {"without its last byte", heic.chopped(1)},
        {"its first 100 bytes", heic.first(100)},
        {"a PNG named .heic", readBytes(png)},
        {"noise after a HEIC header", QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) + QByteArray(4096, '\x5a')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(FeedbackMediaThumbnail::image(thumbnailAttachment("image/heic", c.bytes)));
    }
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
    // A quarter turn either way makes the 320 x 180 recording upright at 135 x 240. The two
    // directions have the same size and differ only in where the corners lie.
    const Case cases[] = {
        {"clip.mp4", "video/mp4", 0, {240, 135}},
        {"rotated.mp4", "video/mp4", 90, {135, 240}},
        {"rotated.mov", "video/quicktime", 270, {135, 240}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString video = directory.filePath(QLatin1String(c.name));
        ASSERT_TRUE(makeQuadrantsClip(quadrants, video));
        // Writes the rotation into the finished clip without encoding it again, so the frames
        // themselves stay in landscape.
        if (c.rotation != 0) {
            ASSERT_TRUE(imagetests::run("exiftool", {"-q", "-overwrite_original",
                                                     QStringLiteral("-Rotation=%1").arg(c.rotation), video}));
        }
        const QString reference = directory.filePath(QStringLiteral("reference-%1.png").arg(QLatin1String(c.name)));
        // ffmpeg applies the recorded rotation before the filter, so the frame is scaled upright.
        // The last option fits it within 240 x 240 while keeping its shape.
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
    // The case cut in half relies on this order: with the index at the end, the first half holds
    // frames but nothing to find them by.
    ASSERT_GT(video.indexOf("moov"), video.indexOf("mdat"));

    // Only one row of data is present, but the header alone is enough to declare the size.
    const QByteArray huge = pngDeclaring(30000, 30000, 1);
    {
        QBuffer buffer;
        buffer.setData(huge);
        buffer.open(QIODevice::ReadOnly);
        // Makes sure the header is valid, so that the refusal below is not just due to a malformed
        // file.
        ASSERT_EQ(QImageReader(&buffer).size(), QSize(30000, 30000)) << "the header reads as declared";
    }
    // Whole images of this kind decode, when small enough.
    const auto small = FeedbackMediaThumbnail::image(thumbnailAttachment("image/png", pngDeclaring(2000, 1000, 1000)));
    ASSERT_TRUE(small);
    // Shows that the generated PNGs are sound: 2000 x 1000 is scaled by 0.12 to 240 x 120. The
    // oversized cases therefore fail for their size and not for the way they are written.
    ASSERT_EQ(small->size(), QSize(240, 120));

    struct Case
    {
        const char *name;
        FeedbackAttachment attachment;
    };
    // 10001 x 10000 is just over a hundred million pixels and has all its rows, so it is refused
    // for its size and not for missing data. A width of zero is invalid in PNG. Empty data is
    // tried as both video and image, since the MIME type decides how it is read.
    const Case cases[] = {
        {"a video without its index", thumbnailAttachment("video/mp4", video.first(video.size() / 2))},
        {"a video's first kilobyte", thumbnailAttachment("video/quicktime", video.first(1024))},
        {"no bytes of video", thumbnailAttachment("video/mp4", {})},
        {"an image as a video", thumbnailAttachment("video/mp4", readBytes(quadrants))},
        {"30000 x 30000 declared", thumbnailAttachment("image/png", huge)},
        {"a whole image over the pixel limit", thumbnailAttachment("image/png", pngDeclaring(10001, 10000, 10000))},
        {"no width", thumbnailAttachment("image/png", pngDeclaring(0, 100, 100))},
        {"a HEIC header", thumbnailAttachment("image/heic", QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24))},
        {"no bytes of image", thumbnailAttachment("image/jpeg", {})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(FeedbackMediaThumbnail::image(c.attachment));
    }
}

// Tries a JPEG, a video and a HEIC file, so that each kind of decoding is seen to respect the
// stop.
TEST(FeedbackMediaThumbnailTest, StoppedBeforeItStartsGivesNothing)
{
    testsupport::TemporaryDirectory directory;
    const QString photo = directory.filePath("photo.jpg");
    ASSERT_TRUE(makeQuadrants(photo, 320, 180));
    const QString clip = directory.filePath("clip.mp4");
    ASSERT_TRUE(makeQuadrantsClip(photo, clip));
    const QString heic = directory.filePath("photo.heic");
    ASSERT_TRUE(runHeifEnc(photo, heic));
    std::stop_source stopped;
    // The stop is requested before any call, so the result does not depend on timing.
    stopped.request_stop();
    const FeedbackAttachment attachments[] = {thumbnailFileAttachment("image/jpeg", photo),
                                              thumbnailFileAttachment("video/mp4", clip),
                                              thumbnailFileAttachment("image/heic", heic)};
    for (const auto &attachment : attachments) {
        SCOPED_TRACE(attachment.mimeType.toStdString());
        EXPECT_FALSE(FeedbackMediaThumbnail::image(attachment, stopped.get_token()));
        // The same attachment decodes with a token on which no stop was requested, so the empty
        // result above is due to the stop alone. The temporary source may go away, because the
        // token keeps the state it needs.
        EXPECT_TRUE(FeedbackMediaThumbnail::image(attachment, std::stop_source().get_token()));
    }
}

} // namespace
