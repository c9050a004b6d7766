/*
 * Checks the artwork pipeline from request sizes and file names through scaling, cropping and
 * blurring to the renderer's cache and the placeholder. Synthetic images are saved as PNG files in
 * a temporary directory and rendered either directly or through a renderer, whose futures are
 * awaited with result(). The pixels are compared with references computed here by simpler means: a
 * plain scale and crop for the sharp part, and a floating-point Gaussian for the bottom row. The
 * cache tests delete and restore the file between requests, which shows whether an answer came
 * from memory or from disk.
 */
#include "app/onboarding/OnboardingArtworkBlur.h"
#include "app/onboarding/OnboardingArtworkPlaceholder.h"
#include "app/onboarding/OnboardingArtworkRenderer.h"

#include "app/ui-kit/KitColors.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using onboarding::OnboardingArtworkRenderer;
using onboarding::OnboardingArtworkRenderRequest;
using onboarding::OnboardingResource;

// A light background with coloured diagonal stripes and a dark disc: plenty
// of edges for a blur to change, and bright borders that a blur reading
// black beyond the image would darken.
QImage stripedArtwork(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 240, 228));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    const QColor colours[] = {QColor(200, 40, 60), QColor(30, 120, 220), QColor(250, 190, 20)};
    // Each stripe leans to the right by the full height, so the first one has to start that far
    // left of the image for the lower left corner to be covered. A step of 23 with stripes 9 wide
    // leaves 14 pixels of background between them.
    for (int i = 0, x = -size.height(); x < size.width(); x += 23, ++i) {
        painter.setBrush(colours[i % 3]);
        painter.drawPolygon(QPolygonF({QPointF(x, 0), QPointF(x + 9, 0), QPointF(x + 9 + size.height(), size.height()),
                                       QPointF(x + size.height(), size.height())}));
    }
    painter.setBrush(QColor(20, 20, 30));
    // The disc spans 65 to 95 % of the height, which puts it inside the part that is blurred when
    // nothing is cropped from top or bottom.
    painter.drawEllipse(QPointF(size.width() * 0.3, size.height() * 0.8), size.height() * 0.15, size.height() * 0.15);
    return image;
}

// Horizontal bands of 100 rows, each its own colour.
QImage bandedSquare(int bands)
{
    QImage image(100 * bands, 100 * bands, QImage::Format_ARGB32_Premultiplied);
    // Writing qRgb values straight into a premultiplied image is right because they are opaque.
    // The channels stay within 0 to 255 up to band 12, where red is 240 and green 15.
    for (int band = 0; band < bands; ++band)
        for (int y = band * 100; y < band * 100 + 100; ++y)
            std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(y)), image.width(),
                        qRgb(20 * band, 255 - 20 * band, (band % 2) * 200));
    return image;
}

// The source filled into `size` and cropped at the centre, without any blur.
QImage plainFillCrop(const QImage &source, QSize size, QSize scaledSize)
{
    // The aspect ratio is ignored because the caller passes the covering size already worked out.
    // For 1200 × 400 shown at 560 × 249 that is 747 × 249, and the crop starts at x = (747 - 560)
    // / 2 = 93. Rounding this offset differently from the renderer would shift the columns and
    // fail the exact row comparison.
    return source.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .copy((scaledSize.width() - size.width()) / 2, (scaledSize.height() - size.height()) / 2, size.width(),
              size.height())
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// `image` with `margin` pixels on every side repeating its edge pixels.
QImage withRepeatedEdges(const QImage &image, int margin)
{
    // Clamping the index does the extension: with a margin of 64, output rows 0 to 64 all read
    // source row 0. Pixels are read as QRgb, so the image must have 32 bits per pixel.
    QImage padded(image.width() + 2 * margin, image.height() + 2 * margin, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < padded.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(std::clamp(y - margin, 0, image.height() - 1)));
        auto *out = reinterpret_cast<QRgb *>(padded.scanLine(y));
        for (int x = 0; x < padded.width(); ++x)
            out[x] = row[std::clamp(x - margin, 0, image.width() - 1)];
    }
    return padded;
}

// A true Gaussian of the image's bottom row (float taps out to 4 sigma), the
// image extended by its edge pixels; one value per byte of the row.
std::vector<double> gaussianBottomRow(const QImage &image, double sigma)
{
    // A sigma of 16 gives a reach of 64, hence 129 taps.
    const int reach = int(std::ceil(4 * sigma));
    std::vector<double> taps;
    double total = 0;
    for (int k = -reach; k <= reach; ++k)
        total += taps.emplace_back(std::exp(-0.5 * k * k / (sigma * sigma)));
    // With the taps summing to 1, an area of one colour keeps its value.
    for (double &tap : taps)
        tap /= total;
    const int width = image.width();
    const int bottom = image.height() - 1;
    // The Gaussian is separable, so the vertical pass is needed for the bottom row alone; the
    // horizontal pass then runs over that one row. Values stay unrounded doubles throughout.
    std::vector<double> column(std::size_t(width) * 4, 0.0);
    for (int k = -reach; k <= reach; ++k) {
        // Rows below the image are replaced by the bottom row, so all taps with a positive k read
        // the same row.
        const uchar *row = image.constScanLine(std::clamp(bottom + k, 0, bottom));
        for (int i = 0; i < width * 4; ++i)
            column[std::size_t(i)] += taps[std::size_t(k + reach)] * row[i];
    }
    std::vector<double> result(std::size_t(width) * 4, 0.0);
    for (int x = 0; x < width; ++x)
        for (int k = -reach; k <= reach; ++k) {
            // The clamp works on whole pixels and the lane is added afterwards, so a sample beyond
            // the edge still comes from the same colour channel.
            const int from = std::clamp(x + k, 0, width - 1);
            for (int lane = 0; lane < 4; ++lane)
                result[std::size_t(x) * 4 + std::size_t(lane)] +=
                    taps[std::size_t(k + reach)] * column[std::size_t(from) * 4 + std::size_t(lane)];
        }
    return result;
}

// Compares the bytes of the pixels and leaves out any padding at the end of the row. Both images
// need 32 bits per pixel, and b must be at least as wide as a.
bool rowsEqual(const QImage &a, const QImage &b, int y)
{
    return std::equal(a.constScanLine(y), a.constScanLine(y) + a.width() * 4, b.constScanLine(y));
}

// A failed rendering becomes a null image, so callers check the size or isNull() before they read
// pixels.
QImage rendered(const QString &path, const OnboardingArtworkRenderRequest &request)
{
    const std::optional<QImage> image = onboarding::renderArtwork(path, request);
    return image ? *image : QImage();
}

// The height is fixed at 30; requests made here differ in width or scale.
OnboardingArtworkRenderRequest smallRequest(std::int64_t width, double scale = 1)
{
    return {OnboardingResource::welcome, width, 30, scale};
}

// --- Request sizes ---------------------------------------------------------

TEST(OnboardingArtworkRequest, FollowsTheDisplayScaleClampedToOneToThree)
{
    struct Case
    {
        double displayScale;
        std::int64_t width;
        std::int64_t height;
        double scale;
    };
    // The pixel size is 560 × 249 times the clamped scale, rounded: 1.5 gives 840 × 373.5, which
    // becomes 374. Scales of 0.5 and 4 are pulled to 1 and 3, and NaN, which compares false with
    // everything, has to end up as 1.
    const Case cases[] = {
        {1, 560, 249, 1}, {2, 1120, 498, 2}, {3, 1680, 747, 3},     {1.5, 840, 374, 1.5},
        {0.5, 560, 249, 1}, {4, 1680, 747, 3}, {std::nan(""), 560, 249, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.displayScale);
        const auto request = OnboardingArtworkRenderRequest::forDisplayScale(OnboardingResource::welcome, c.displayScale);
        EXPECT_EQ(request, (OnboardingArtworkRenderRequest{OnboardingResource::welcome, c.width, c.height, c.scale}));
    }
}

TEST(OnboardingArtworkRequest, EveryFieldTellsRequestsApartAndNegativeZeroHashesAsZero)
{
    const OnboardingArtworkRenderRequest base{OnboardingResource::welcome, 1120, 498, 2};
    // Each of these requests differs from the base in exactly one field, so an equality that
    // forgot a field would fail on its line.
    EXPECT_NE(base, (OnboardingArtworkRenderRequest{OnboardingResource::badgeThumbnail, 1120, 498, 2}));
    EXPECT_NE(base, (OnboardingArtworkRenderRequest{OnboardingResource::welcome, 1121, 498, 2}));
    EXPECT_NE(base, (OnboardingArtworkRenderRequest{OnboardingResource::welcome, 1120, 499, 2}));
    EXPECT_NE(base, (OnboardingArtworkRenderRequest{OnboardingResource::welcome, 1120, 498, 2.5}));
    // Zero and negative zero compare equal although their bits differ. Equal keys must have equal
    // hashes, or a lookup in a hash table could miss an entry that is there.
    const OnboardingArtworkRenderRequest zero{OnboardingResource::welcome, 1, 1, 0.0};
    const OnboardingArtworkRenderRequest negativeZero{OnboardingResource::welcome, 1, 1, -0.0};
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(qHash(zero, 7), qHash(negativeZero, 7));
}

TEST(OnboardingResource, RawValuesAndExtensions)
{
    struct Case
    {
        OnboardingResource resource;
        const char *fileName;
    };
    const Case cases[] = {
        {OnboardingResource::welcome, "onboarding-welcome.png"},
        {OnboardingResource::badgeThumbnail, "onboarding-badge-thumb.png"},
        {OnboardingResource::controlGlyph, "onboarding-control.svg"},
        {OnboardingResource::installExtension, "onboarding-install-extension.mp4"},
        {OnboardingResource::installExtensionPoster, "onboarding-install-extension-poster.png"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(onboarding::fileName(c.resource), QString::fromLatin1(c.fileName));
        // Going to the raw value and back must give the same resource, so no two of these can
        // share a raw value.
        EXPECT_EQ(onboarding::onboardingResourceFromString(onboarding::toString(c.resource)), c.resource);
    }
    // A file name with its extension is not a raw value.
    EXPECT_EQ(onboarding::onboardingResourceFromString(QStringLiteral("onboarding-welcome.png")), std::nullopt);
}

// --- Rendering ---------------------------------------------------------------

TEST(OnboardingArtworkRendering, UpperPartIsThePlainFillAndCropAndTheBottomIsBlurred)
{
    testsupport::TemporaryDirectory directory;
    struct Case
    {
        const char *name;
        QImage source;
        double displayScale;
        QSize scaledSize; // the source filled to cover the request
    };
    // The scaled size covers the request with the source's proportions kept. 1200 × 400 is wider
    // than 560 × 249, so the height decides: 249 / 400 × 1200 = 747. The square and the tall
    // source are limited by the width instead: 1120 / 300 × 900 = 3360.
    const Case cases[] = {
        {"wide 1x", stripedArtwork({1200, 400}), 1, {747, 249}},
        {"wide 2x", stripedArtwork({1200, 400}), 2, {1494, 498}},
        {"square 3x", bandedSquare(9), 3, {1680, 1680}},
        {"tall 2x", stripedArtwork({300, 900}), 2, {1120, 3360}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = directory.filePath(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        ASSERT_TRUE(c.source.save(path));
        const auto request = OnboardingArtworkRenderRequest::forDisplayScale(OnboardingResource::welcome, c.displayScale);
        const QImage image = rendered(path, request);
        ASSERT_EQ(image.size(), QSize(int(request.pixelWidth), int(request.pixelHeight)));
        EXPECT_EQ(image.devicePixelRatio(), request.scale);

        const QImage plain = plainFillCrop(c.source, image.size(), c.scaledSize);
        // Sharp from 45 % of the height above the bottom edge upward.
        const int sharpRows = int(std::floor(image.height() * 0.55));
        // For a height of 498 these are rows 0 to 272. They must match byte for byte, so a blur
        // that leaks upward by a single row of visible change fails.
        for (int y = 0; y < sharpRows; ++y)
            ASSERT_TRUE(rowsEqual(image, plain, y)) << "row " << y;
        EXPECT_FALSE(rowsEqual(image, plain, image.height() - 1));
        // This row is inside the ramp, where the blur is only partly in effect but must already
        // alter the picture.
        EXPECT_FALSE(rowsEqual(image, plain, int(image.height() * 0.8)));
    }
}

TEST(OnboardingArtworkRendering, SquareSourceIsScaledToTheWidthAndCroppedAtTheCentre)
{
    testsupport::TemporaryDirectory directory;
    const QImage source = bandedSquare(9); // 900 × 900
    const QString path = directory.filePath(QStringLiteral("square.png"));
    ASSERT_TRUE(source.save(path));
    const QImage image = rendered(path, {OnboardingResource::welcome, 1120, 498, 2});
    ASSERT_EQ(image.size(), QSize(1120, 498));
    // Scaled by 1120 / 900 and cropped from 311 down: the top shows source
    // row 250 (band 2); source row 400 (bands 3 | 4) lands at output row 187.
    const auto band = [&](int y) { return source.pixel(0, y); };
    // Rows 182 and 192 lie five rows on either side of the border at 187, away from the colours
    // that smooth scaling mixes there, and above row 273, where the blur may begin. The bands are
    // horizontal, so the left, middle and right columns have to agree.
    for (const int x : {0, 560, 1119}) {
        EXPECT_EQ(image.pixel(x, 0), band(250));
        EXPECT_EQ(image.pixel(x, 182), band(350));
        EXPECT_EQ(image.pixel(x, 192), band(450));
    }
}

TEST(OnboardingArtworkRendering, EdgesAreExtendedNotDarkened)
{
    testsupport::TemporaryDirectory directory;
    const QImage source = stripedArtwork({1200, 400});
    const QString path = directory.filePath(QStringLiteral("art.png"));
    ASSERT_TRUE(source.save(path));
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const auto request = OnboardingArtworkRenderRequest::forDisplayScale(OnboardingResource::welcome, scale);
        const QImage image = rendered(path, request);
        ASSERT_FALSE(image.isNull());
        // The renderer's own scale and crop step supplies the unblurred picture, so the
        // comparisons below concern the blur alone.
        const QImage plain = onboarding::artwork::aspectFillCrop(source, image.size());
        const double radius = 16 * scale;

        // The bottom row has the full radius: the same blur over the image
        // framed by a wide margin of repeated edge pixels.
        const int margin = int(4 * radius);
        // At scale 1 the radius is 16 and the margin 64. At that distance a Gaussian has fallen to
        // exp(-8), about 0.0003 of its peak, so what lies outside the frame has next to no
        // influence on the part copied back out.
        const QImage framed = onboarding::artwork::gaussianBlur(withRepeatedEdges(plain, margin), radius)
                                  .copy(margin, margin, plain.width(), plain.height());
        EXPECT_TRUE(rowsEqual(image, framed, image.height() - 1));

        // And within a few levels of a true Gaussian over repeated edges,
        // corners included.
        const std::vector<double> expected = gaussianBottomRow(plain, radius);
        const uchar *bottom = image.constScanLine(image.height() - 1);
        // The largest difference over all channels of the row counts, so a fault limited to a
        // corner is not averaged away.
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::abs(bottom[i] - expected[i]));
        // Six levels leave room for rounding and an approximated kernel. Reading black below the
        // image would take away about half of the weight in the bottom row and turn a background
        // of 236 into roughly 118.
        EXPECT_LE(worst, 6.0);
    }
}

TEST(OnboardingArtworkRendering, UniformArtworkStaysUniform)
{
    testsupport::TemporaryDirectory directory;
    // The last colour is translucent, which brings premultiplied alpha into the test.
    for (const QColor colour : {QColor(255, 255, 255), QColor(12, 200, 90), QColor(90, 30, 200, 128)}) {
        SCOPED_TRACE(colour.name(QColor::HexArgb).toStdString());
        QImage source(640, 300, QImage::Format_ARGB32);
        source.fill(colour);
        // The colour name starts with a number sign, which mid(1) drops from the file name.
        const QString path = directory.filePath(colour.name(QColor::HexArgb).mid(1) + QStringLiteral(".png"));
        ASSERT_TRUE(source.save(path));
        const QImage image = rendered(path, OnboardingArtworkRenderRequest::forDisplayScale(OnboardingResource::welcome, 2));
        ASSERT_FALSE(image.isNull());
        // The expected value is read back from the saved file, so any rounding in the conversion
        // to premultiplied colour is the same on both sides.
        const QRgb expected = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(0, 0);
        const auto premultipliedAt = [&](int x, int y) { return reinterpret_cast<const QRgb *>(image.constScanLine(y))[x]; };
        // A grid of samples covers the whole picture; the bottom row, where the blur is strongest,
        // is then checked pixel by pixel.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 5)
                ASSERT_EQ(premultipliedAt(x, y), expected) << x << "," << y;
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(premultipliedAt(x, image.height() - 1), expected) << x;
    }
}

TEST(OnboardingArtworkBlur, MaskIsZeroAboveItsStartAndRisesSmoothlyToOne)
{
    const int height = 747;
    // 747 × 0.55 is 410.85, so rows 0 to 409 must be exactly zero.
    const int start = int(std::floor(height * 0.55));
    for (int y = 0; y < start; ++y)
        ASSERT_EQ(onboarding::artwork::blurMask(y, height), 0.0) << y;
    double previous = 0;
    // The ramp covers about 336 rows. A smoothstep is steepest in its middle, at 1.5 / 336 or
    // about 0.0045 per row, so the limit of 0.01 admits the curve but no jump.
    for (int y = start; y < height; ++y) {
        const double mask = onboarding::artwork::blurMask(y, height);
        ASSERT_GE(mask, previous) << y;
        ASSERT_LE(mask - previous, 0.01) << y; // no steps
        previous = mask;
    }
    // Here previous holds the mask of the last row, 746. The check after it looks at row 746 - 168
    // = 578, half of the 45 % ramp above the bottom.
    EXPECT_GT(previous, 0.999);
    // Halfway down the ramp: smoothstep(0.5).
    EXPECT_NEAR(onboarding::artwork::blurMask(height - 1 - int(height * 0.225), height), 0.5, 0.01);
}

// --- The renderer's cache ------------------------------------------------------

TEST(OnboardingArtworkRenderer, KeepsTheLastEightFirstInFirstOutAndAHitDoesNotRenew)
{
    testsupport::TemporaryDirectory directory;
    const QString path = directory.filePath(QStringLiteral("art.png"));
    ASSERT_TRUE(stripedArtwork({160, 60}).save(path));
    OnboardingArtworkRenderer renderer([&](OnboardingResource) { return std::optional(path); });

    // Nine different requests for a cache of eight. Entry 1 is replaced below so that it differs
    // from entry 0 in its scale alone.
    QList<OnboardingArtworkRenderRequest> requests;
    for (int i = 0; i < 9; ++i)
        requests.append(smallRequest(40 + i));
    // Same size, other scale: another entry.
    requests[1] = smallRequest(40, 2);

    std::vector<QImage> images;
    // Waiting for each result before asking for the next one fixes the order of insertion that the
    // checks below rely on.
    for (int i = 0; i < 8; ++i) {
        const auto image = renderer.image(requests[i]).result();
        ASSERT_TRUE(image);
        images.push_back(*image);
    }
    EXPECT_EQ(renderer.cachedRequests().result(), requests.mid(0, 8));

    // A hit returns the cached image, leaves the order alone and reads no file.
    ASSERT_TRUE(QFile::remove(path));
    const auto hit = renderer.image(requests[0]).result();
    ASSERT_TRUE(hit);
    // Copies of a QImage that share their data have the same cache key, so this proves the stored
    // image came back and not an equal one rendered anew.
    EXPECT_EQ(hit->cacheKey(), images[0].cacheKey());
    EXPECT_EQ(renderer.cachedRequests().result(), requests.mid(0, 8));

    // The ninth evicts the oldest, the one just hit.
    ASSERT_TRUE(stripedArtwork({160, 60}).save(path));
    // This request is a miss and has to read the file, which is why the file was put back first.
    ASSERT_TRUE(renderer.image(requests[8]).result());
    EXPECT_EQ(renderer.cachedRequests().result(), requests.mid(1, 8));
    ASSERT_TRUE(QFile::remove(path));
    // With the file gone again, an evicted request can only fail, while the next one is still
    // answered from memory. The failure must not push out an entry either.
    EXPECT_EQ(renderer.image(requests[0]).result(), std::nullopt);
    EXPECT_TRUE(renderer.image(requests[1]).result());
}

TEST(OnboardingArtworkRenderer, MissingOrCorruptArtworkGivesThePlaceholderAndIsTriedAgain)
{
    testsupport::TemporaryDirectory directory;
    const QString good = directory.filePath(QStringLiteral("good.png"));
    ASSERT_TRUE(stripedArtwork({160, 60}).save(good));
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray png = goodFile.readAll();

    struct Case
    {
        const char *name;
        std::optional<QByteArray> contents; // nothing: no file at all
        // When false, the lookup returns no path at all, which is a different case from a path
        // without a file.
        bool located = true;
    };
    // The zero width case overwrites bytes 16 to 19. In a PNG these hold the width, after 8 bytes
    // of signature and the length and type of the first chunk, 4 bytes each.
    const Case cases[] = {
        {"not in the bundle", std::nullopt, false},
        {"file missing", std::nullopt},
        {"empty file", QByteArray()},
        {"not an image", QByteArray("this is no PNG\n")},
        {"truncated", png.left(png.size() / 3)},
        {"zero width", png.left(16) + QByteArray(4, '\0') + png.mid(20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = directory.filePath(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        if (c.contents) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.contents);
        }
        // A new renderer for every case starts with an empty cache, so the emptiness checked below
        // belongs to this case.
        OnboardingArtworkRenderer renderer([&](OnboardingResource) {
            return c.located ? std::optional(path) : std::nullopt;
        });
        const auto request = OnboardingArtworkRenderRequest::forDisplayScale(OnboardingResource::welcome, 2);
        const auto image = renderer.image(request).result();
        EXPECT_EQ(image, std::nullopt);
        EXPECT_EQ(renderer.originalImage(OnboardingResource::welcome).result(), std::nullopt);
        // A failure leaves no entry behind; a cached one would keep the retry below from reading
        // the repaired file.
        EXPECT_TRUE(renderer.cachedRequests().result().isEmpty());

        const QSize size(int(request.pixelWidth), int(request.pixelHeight));
        const QImage shown = onboarding::artworkOrPlaceholder(image, size, request.scale);
        EXPECT_EQ(shown, onboarding::artworkPlaceholderImage(size, request.scale));
        EXPECT_EQ(shown.devicePixelRatio(), 2.0);

        if (c.located) {
            // QFile::copy does not overwrite, so the broken file is removed first. The result is
            // ignored because one case has no file to remove.
            QFile::remove(path);
            ASSERT_TRUE(QFile::copy(good, path));
            EXPECT_TRUE(renderer.image(request).result());
        }
    }
}

TEST(OnboardingArtworkPlaceholder, FadesFromPurpleToGrey)
{
    const QImage placeholder = onboarding::artworkPlaceholderImage({560, 249}, 1);
    ASSERT_EQ(placeholder.size(), QSize(560, 249));
    // Unpremultiplied at an alpha of about 25, a channel is only good to about 10.
    const auto expectNear = [](QColor actual, QColor expected) {
        // Alpha is stored as it is, so one level of rounding is enough; the colour channels lose
        // precision when divided by a small alpha.
        EXPECT_NEAR(actual.alpha(), expected.alpha(), 1);
        EXPECT_NEAR(actual.red(), expected.red(), 12);
        EXPECT_NEAR(actual.green(), expected.green(), 12);
        EXPECT_NEAR(actual.blue(), expected.blue(), 12);
    };
    expectNear(placeholder.pixelColor(280, 0), kit::withOpacity(kit::namedColour(preferences::NamedColor::purple), 0.1));
    expectNear(placeholder.pixelColor(280, 248), kit::withOpacity(kit::namedColour(preferences::NamedColor::gray), 0.08));
    // The fade runs from top to bottom, so both ends of a row have the same colour.
    EXPECT_EQ(placeholder.pixelColor(0, 124), placeholder.pixelColor(559, 124));
}

TEST(OnboardingArtworkRenderer, OriginalImageIsTheStoredImageUnlessAlreadyStopped)
{
    testsupport::TemporaryDirectory directory;
    const QString path = directory.filePath(QStringLiteral("art.png"));
    const QImage source = stripedArtwork({160, 60});
    ASSERT_TRUE(source.save(path));
    OnboardingArtworkRenderer renderer([&](OnboardingResource) { return std::optional(path); });
    const auto original = renderer.originalImage(OnboardingResource::welcome).result();
    ASSERT_TRUE(original);
    // Loading a PNG may give another pixel format than the one saved, and images of different
    // formats do not compare equal, so both are converted first.
    EXPECT_EQ(original->convertToFormat(QImage::Format_ARGB32), source.convertToFormat(QImage::Format_ARGB32));
    // Loading the stored image adds nothing to the cache of renderings.
    EXPECT_TRUE(renderer.cachedRequests().result().isEmpty());

    std::stop_source stop;
    stop.request_stop();
    // The file is still there, so the missing result is due to the stop request alone.
    EXPECT_EQ(renderer.originalImage(OnboardingResource::welcome, stop.get_token()).result(), std::nullopt);
}

} // namespace
