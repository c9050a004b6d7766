/*
 * Crops a picture to fill a given size, blurs a whole image, or blurs it increasingly toward its
 * bottom edge. A Gaussian is approximated by three running box averages along the rows and then
 * three down the columns, so a pass costs the same per pixel whatever its radius. blurBand does
 * this for a span of rows, on pixels that unpackRows has widened to 16 bits and that are narrowed
 * again at the end. The progressive blur prepares a fixed set of levels, each just over the rows
 * that use it, and rowLevel tells which two neighbouring levels a row mixes.
 */
#include "app/onboarding/OnboardingArtworkBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace onboarding::artwork {

namespace {

// Four 16-bit lanes per pixel (the premultiplied bytes of ARGB32 shifted up by
// 8 bits), so the six box passes keep precision between them.
constexpr int blurLanes = 4;

// A run of unpacked rows of an image [firstRow, firstRow + rowCount).
struct UnpackedRows
{
    int width = 0;
    // Height of the whole image, not of the unpacked run; blurBand clamps against it to find the
    // real bottom edge.
    int height = 0;
    int firstRow = 0;
    int rowCount = 0;
    std::vector<std::uint16_t> lanes;

    // `y` counts from the top of the image, not of the run, and must lie within the run, as
    // nothing checks it.
    const std::uint16_t *row(int y) const
    {
        return lanes.data() + std::size_t(y - firstRow) * std::size_t(width) * blurLanes;
    }
};

// Unpacks from `firstRow` down to the last row. Rows end up back to back, so any scan line padding
// in the image is dropped. The image must have four bytes per pixel; callers pass it through
// premultiplied() first.
UnpackedRows unpackRows(const QImage &image, int firstRow)
{
    UnpackedRows rows;
    rows.width = image.width();
    rows.height = image.height();
    rows.firstRow = firstRow;
    rows.rowCount = image.height() - firstRow;
    rows.lanes.resize(std::size_t(rows.rowCount) * std::size_t(rows.width) * blurLanes);
    std::uint16_t *out = rows.lanes.data();
    for (int y = firstRow; y < image.height(); ++y) {
        const uchar *bytes = image.constScanLine(y);
        const int count = rows.width * blurLanes;
        for (int i = 0; i < count; ++i)
            out[i] = std::uint16_t(bytes[i] << 8);
        out += count;
    }
    return rows;
}

// Rounds to the nearest byte. The largest lane is 255 << 8 = 65280, and (65280 + 128) >> 8 is
// still 255, so averages of unpacked lanes cannot wrap round to 0.
inline uchar packLane(std::uint32_t value)
{
    return uchar((value + 128) >> 8);
}

// The radii of three boxes whose combined variance is closest to sigma².
std::array<int, 3> boxRadii(double sigma)
{
    // Written as a negation so that NaN also ends up here and yields no blur.
    if (!(sigma > 0))
        return {0, 0, 0};
    constexpr int passes = 3;
    const double variance = sigma * sigma;
    // Three boxes of odd width w have a combined variance of 3(w² - 1) / 12. Solving for w and
    // rounding down to an odd number gives the smaller width; the other candidate is two wider.
    // Widths must be odd for a box to have a centre pixel.
    int lower = int(std::floor(std::sqrt(12.0 * variance / passes + 1.0)));
    if (lower % 2 == 0)
        --lower;
    lower = std::max(lower, 1);
    // Number of boxes that take the smaller width. For sigma 2, `lower` is 3 and the ideal count
    // is -24 / -16 = 1.5, rounded to 2, so the widths are 3, 3, 5 and the radii 1, 1, 2. For sigma
    // 0.5 all three widths are 1, which leaves the image unchanged.
    const double idealLowerCount =
        (12.0 * variance - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes) / (-4.0 * lower - 4.0);
    const int lowerCount = std::clamp(int(std::lround(idealLowerCount)), 0, passes);
    std::array<int, 3> radii{};
    for (int i = 0; i < passes; ++i)
        radii[std::size_t(i)] = ((i < lowerCount ? lower : lower + 2) - 1) / 2;
    return radii;
}

// Rounded division by the box width, as a multiplication.
struct BoxScale
{
    // The factor is 2^32 / (2r + 1), rounded to nearest. Radius 1 gives 1431655765, and a sum of 3
    // * 65280 then scales back to exactly 65280.
    explicit BoxScale(int radius)
        : factor(((std::uint64_t(1) << 32) + std::uint64_t(radius)) / std::uint64_t(2 * radius + 1))
    {
    }
    std::uint16_t operator()(std::uint32_t sum) const
    {
        // The product needs 64 bits; adding 2^31 before the shift rounds to nearest instead of
        // down.
        return std::uint16_t((std::uint64_t(sum) * factor + (std::uint64_t(1) << 31)) >> 32);
    }
    std::uint64_t factor;
};

// out[i] = mean of in[i .. i + 2r], pixels of four lanes; `out` has count - 2r pixels.
void boxAlongRow(const std::uint16_t *in, int count, int radius, std::uint16_t *out)
{
    const int outCount = count - 2 * radius;
    // Here the window is a single pixel, so a copy gives the same result without the arithmetic.
    if (radius == 0) {
        std::copy(in, in + std::size_t(count) * blurLanes, out);
        return;
    }
    const BoxScale scale(radius);
    std::uint32_t sums[blurLanes] = {};
    // Primes the sums with one pixel less than a full window. Each step below adds the entering
    // pixel, writes the mean of 2r + 1 pixels, then removes the leaving one, restoring that state.
    for (int i = 0; i < 2 * radius; ++i)
        for (int lane = 0; lane < blurLanes; ++lane)
            sums[lane] += in[i * blurLanes + lane];
    for (int i = 0; i < outCount; ++i) {
        const std::uint16_t *entering = in + std::size_t(i + 2 * radius) * blurLanes;
        const std::uint16_t *leaving = in + std::size_t(i) * blurLanes;
        std::uint16_t *target = out + std::size_t(i) * blurLanes;
        for (int lane = 0; lane < blurLanes; ++lane) {
            sums[lane] += entering[lane];
            target[lane] = scale(sums[lane]);
            // `leaving` is read after `target` is written, and both are at index i, so `in` and
            // `out` must not be the same buffer.
            sums[lane] -= leaving[lane];
        }
    }
}

// Row i of `out` = mean of rows[i .. i + 2r]; `out` has rows.size() - 2r rows of `values` lanes.
void boxDownColumns(const std::vector<const std::uint16_t *> &rows, int values, int radius, std::uint16_t *out)
{
    const int outCount = int(rows.size()) - 2 * radius;
    if (radius == 0) {
        for (int i = 0; i < outCount; ++i)
            std::copy(rows[std::size_t(i)], rows[std::size_t(i)] + values, out + std::size_t(i) * std::size_t(values));
        return;
    }
    const BoxScale scale(radius);
    // One running sum per lane of a row, so the image is walked row by row in memory order rather
    // than column by column. As in boxAlongRow, `out` must not overlap the input rows.
    std::vector<std::uint32_t> sums(std::size_t(values), 0);
    for (int i = 0; i < 2 * radius; ++i) {
        const std::uint16_t *row = rows[std::size_t(i)];
        for (int v = 0; v < values; ++v)
            sums[std::size_t(v)] += row[v];
    }
    std::uint32_t *sum = sums.data();
    for (int i = 0; i < outCount; ++i) {
        const std::uint16_t *entering = rows[std::size_t(i + 2 * radius)];
        const std::uint16_t *leaving = rows[std::size_t(i)];
        std::uint16_t *target = out + std::size_t(i) * std::size_t(values);
        for (int v = 0; v < values; ++v) {
            const std::uint32_t total = sum[v] + entering[v];
            target[v] = scale(total);
            sum[v] = total - leaving[v];
        }
    }
}

// Rows [rowBegin, rowEnd) of the image blurred with `sigma`, its edges
// repeated without limit; the rows it needs ([rowBegin - reach, rowEnd +
// reach), clamped to the image) must be among `source`'s.
std::vector<std::uint16_t> blurBand(const UnpackedRows &source, double sigma, int rowBegin, int rowEnd)
{
    const std::array<int, 3> radii = boxRadii(sigma);
    // Each pass shortens its input by twice its radius, so `reach` extra pixels on either side are
    // exactly used up by the three passes. With radii 1, 1, 2, reach is 4 and a row of 100 pixels
    // is padded to 108, then shrinks to 106, 104 and 100.
    const int reach = radii[0] + radii[1] + radii[2];
    const int width = source.width;
    const int values = width * blurLanes;

    // Along the rows: each distinct source row once, padded by its edge pixels.
    const int firstSourceRow = std::max(0, rowBegin - reach);
    const int lastSourceRow = std::min(source.height - 1, rowEnd - 1 + reach);
    const int sourceRowCount = lastSourceRow - firstSourceRow + 1;
    std::vector<std::uint16_t> across(std::size_t(sourceRowCount) * std::size_t(values));
    const int paddedWidth = width + 2 * reach;
    std::vector<std::uint16_t> padded(std::size_t(paddedWidth) * blurLanes);
    std::vector<std::uint16_t> scratch(std::size_t(paddedWidth) * blurLanes);
    for (int y = firstSourceRow; y <= lastSourceRow; ++y) {
        const std::uint16_t *row = source.row(y);
        // Column x of the left padding repeats the first pixel and the matching column on the
        // right repeats the last one, so borders do not darken or fade.
        for (int x = 0; x < reach; ++x) {
            std::copy(row, row + blurLanes, padded.data() + std::size_t(x) * blurLanes);
            std::copy(row + std::size_t(width - 1) * blurLanes, row + std::size_t(width) * blurLanes,
                      padded.data() + std::size_t(reach + width + x) * blurLanes);
        }
        std::copy(row, row + values, padded.data() + std::size_t(reach) * blurLanes);
        int count = paddedWidth;
        // The passes alternate between `padded` and `scratch` because a pass cannot work in place;
        // the last writes straight into `across`, where exactly `width` pixels remain.
        boxAlongRow(padded.data(), count, radii[0], scratch.data());
        count -= 2 * radii[0];
        boxAlongRow(scratch.data(), count, radii[1], padded.data());
        count -= 2 * radii[1];
        boxAlongRow(padded.data(), count, radii[2],
                    across.data() + std::size_t(y - firstSourceRow) * std::size_t(values));
    }

    // Down the columns: rows above and below the image repeat its edge rows.
    std::vector<const std::uint16_t *> rows;
    const int bandRows = rowEnd - rowBegin + 2 * reach;
    rows.reserve(std::size_t(bandRows));
    for (int i = 0; i < bandRows; ++i) {
        // The clamp takes effect just at the top and bottom of the image; elsewhere the row is
        // already within the source range. Several entries may point to the same row, which is how
        // edge rows are repeated without copying them.
        const int y = std::clamp(rowBegin - reach + i, firstSourceRow, lastSourceRow);
        rows.push_back(across.data() + std::size_t(y - firstSourceRow) * std::size_t(values));
    }
    std::vector<std::uint16_t> first(std::size_t(bandRows) * std::size_t(values));
    std::vector<std::uint16_t> second(std::size_t(bandRows) * std::size_t(values));
    // Points `rows` at the output of the previous pass, of which `count` rows are valid. It must
    // run before each further pass, or that pass would read `across` again.
    const auto rowsOf = [&](const std::vector<std::uint16_t> &buffer, int count) {
        rows.clear();
        for (int i = 0; i < count; ++i)
            rows.push_back(buffer.data() + std::size_t(i) * std::size_t(values));
    };
    int count = bandRows;
    boxDownColumns(rows, values, radii[0], first.data());
    count -= 2 * radii[0];
    rowsOf(first, count);
    boxDownColumns(rows, values, radii[1], second.data());
    count -= 2 * radii[1];
    rowsOf(second, count);
    // `first` can be reused as output because the pointers now refer to `second`. Its leftover
    // rows beyond the band are cut off below.
    boxDownColumns(rows, values, radii[2], first.data());
    first.resize(std::size_t(rowEnd - rowBegin) * std::size_t(values));
    return first;
}

// Blurring needs premultiplied colour: with straight alpha, the hidden colour of transparent
// pixels would bleed into their neighbours.
QImage premultiplied(const QImage &image)
{
    return image.format() == QImage::Format_ARGB32_Premultiplied
               ? image
               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Which level a row blends from, and how far toward the next one.
struct RowLevel
{
    int level = 0;
    // Share of level + 1 in the mix; 0 means that the row uses `level` alone.
    double toNext = 0;
};

RowLevel rowLevel(int row, int height)
{
    const double mask = blurMask(row, height);
    int level = 0;
    // Finds the last level whose fraction the mask has reached, so blurLevelFractions must be in
    // ascending order. Testing the count first keeps the index within the table.
    while (level < blurLevelCount && mask >= blurLevelFractions[level + 1])
        ++level;
    // The top level has no next one to blend toward, and reading its fraction would run past the
    // end.
    if (level == blurLevelCount)
        return {level, 0.0};
    const double lower = blurLevelFractions[level];
    return {level, (mask - lower) / (blurLevelFractions[level + 1] - lower)};
}

} // namespace

QImage aspectFillCrop(const QImage &source, QSize size)
{
    if (source.isNull() || size.isEmpty() || source.width() <= 0 || source.height() <= 0)
        return {};
    // The larger ratio makes both sides cover the target. A 400x300 source for 100x100 gives
    // factors 0.25 and 0.333; the latter scales it to 133x100, and the crop starts at x = 16.
    const double factor = std::max(double(size.width()) / source.width(), double(size.height()) / source.height());
    // Guards against rounding leaving a side one pixel short, which would make the crop reach
    // outside the scaled image.
    const int scaledWidth = std::max(size.width(), int(std::lround(source.width() * factor)));
    const int scaledHeight = std::max(size.height(), int(std::lround(source.height() * factor)));
    const QImage scaled = source.size() == QSize(scaledWidth, scaledHeight)
                              ? source
                              : source.scaled(scaledWidth, scaledHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage cropped = scaled.copy((scaledWidth - size.width()) / 2, (scaledHeight - size.height()) / 2,
                                       size.width(), size.height());
    return premultiplied(cropped);
}

// Rises from 0 at `start` pixels above the bottom toward 1 at the bottom edge, measured at the
// row's centre. The cubic is flat at both ends, so the blur sets in without a visible line: t =
// 0.25 gives 0.15625 and t = 0.5 gives 0.5.
double blurMask(int row, int height)
{
    if (height <= 0)
        return 0;
    const double start = blurMaskExtent * height;
    const double fromBottom = height - (row + 0.5);
    const double t = std::clamp((start - fromBottom) / start, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

QImage gaussianBlur(const QImage &image, double sigma)
{
    const QImage source = premultiplied(image);
    if (source.isNull())
        return {};
    const UnpackedRows rows = unpackRows(source, 0);
    const std::vector<std::uint16_t> blurred = blurBand(rows, sigma, 0, source.height());
    QImage result(source.size(), QImage::Format_ARGB32_Premultiplied);
    const int values = source.width() * blurLanes;
    for (int y = 0; y < source.height(); ++y) {
        uchar *out = result.scanLine(y);
        const std::uint16_t *in = blurred.data() + std::size_t(y) * std::size_t(values);
        for (int i = 0; i < values; ++i)
            out[i] = packLane(in[i]);
    }
    return result;
}

QImage progressiveBlur(const QImage &image, double radius)
{
    // A copy of its own, as the rows are overwritten in place below.
    QImage result = premultiplied(image).copy();
    const int height = result.height();
    if (result.isNull() || !(radius > 0))
        return result;

    // The first row with any blur, and the rows each level is blended into.
    int firstBlurred = height;
    std::array<int, blurLevelCount + 1> levelBegin;
    std::array<int, blurLevelCount + 1> levelEnd;
    levelBegin.fill(height);
    levelEnd.fill(0);
    for (int y = 0; y < height; ++y) {
        const RowLevel at = rowLevel(y, height);
        if (at.level == 0 && at.toNext == 0)
            continue;
        firstBlurred = std::min(firstBlurred, y);
        // Widens the level's span to include row y. Spans start out inverted (begin = height, end
        // = 0), so a level no row uses stays empty and is skipped when blurring.
        const auto use = [&](int level) {
            levelBegin[std::size_t(level)] = std::min(levelBegin[std::size_t(level)], y);
            levelEnd[std::size_t(level)] = std::max(levelEnd[std::size_t(level)], y + 1);
        };
        use(at.level);
        if (at.toNext > 0)
            use(at.level + 1);
    }
    if (firstBlurred == height)
        return result;

    // `radius` serves as a sigma, scaled by each level's fraction. The reach is taken at the full
    // value, so the fractions must not exceed 1, or a level could need rows above those unpacked
    // here.
    const std::array<int, 3> widest = boxRadii(radius);
    const int firstNeeded = std::max(0, firstBlurred - (widest[0] + widest[1] + widest[2]));
    // Has to happen before any row of `result` is rewritten: all levels, and level 0 itself, read
    // from this unblurred snapshot.
    const UnpackedRows source = unpackRows(result, firstNeeded);
    std::array<std::vector<std::uint16_t>, blurLevelCount + 1> levels;
    for (int level = 1; level <= blurLevelCount; ++level)
        if (levelBegin[std::size_t(level)] < levelEnd[std::size_t(level)])
            levels[std::size_t(level)] = blurBand(source, radius * blurLevelFractions[level],
                                                  levelBegin[std::size_t(level)], levelEnd[std::size_t(level)]);

    const int values = result.width() * blurLanes;
    // Level 0 is the sharp source. Other levels hold just their own span, so y must be a row that
    // was registered for that level above.
    const auto levelRow = [&](int level, int y) -> const std::uint16_t * {
        if (level == 0)
            return source.row(y);
        return levels[std::size_t(level)].data()
               + std::size_t(y - levelBegin[std::size_t(level)]) * std::size_t(values);
    };
    for (int y = firstBlurred; y < height; ++y) {
        const RowLevel at = rowLevel(y, height);
        uchar *out = result.scanLine(y);
        const std::uint16_t *lower = levelRow(at.level, y);
        // Must come before looking up level + 1, which may not exist or may not cover this row.
        if (at.toNext == 0) {
            for (int i = 0; i < values; ++i)
                out[i] = packLane(lower[i]);
            continue;
        }
        const std::uint16_t *upper = levelRow(at.level + 1, y);
        // The weights add up to 256, and the shift by 16 removes both that scale and the 8 extra
        // lane bits. Bytes 100 and 200 (lanes 25600 and 51200) with toNext 0.25 get weights 192
        // and 64: (8192000 + 32768) >> 16 = 125.
        const std::uint32_t upperWeight = std::uint32_t(std::lround(at.toNext * 256));
        const std::uint32_t lowerWeight = 256 - upperWeight;
        for (int i = 0; i < values; ++i)
            out[i] = uchar((lower[i] * lowerWeight + upper[i] * upperWeight + 32768) >> 16);
    }
    return result;
}

} // namespace onboarding::artwork
