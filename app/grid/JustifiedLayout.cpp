/*
 * Packs items into rows from left to right and returns the rows as index ranges with heights, or
 * as rectangles per item. The range pass does the packing; the rectangle pass runs it first and
 * then walks each range, advancing x by item width plus gap. Both clamp ratios through the same
 * helper, which is what makes the widths add up to the row width.
 */
#include "app/grid/JustifiedLayout.h"

#include <algorithm>
#include <cmath>

namespace grid::JustifiedLayout {

double layoutRatio(double ratio)
{
    // NaN needs its own test because std::max returns its first argument when the comparison is
    // false, so NaN would pass through and poison the ratio sum.
    return std::isnan(ratio) ? minimumRatio : std::max(ratio, minimumRatio);
}

Cancelled cancelledBy(std::stop_token stop)
{
    return [stop] { return stop.stop_requested(); };
}

std::optional<std::vector<RowSpan>> spans(std::span<const double> ratios, double width, double targetHeight,
                                          double gap, const Cancelled &cancelled)
{
    std::vector<RowSpan> result;
    if (!(width > 0) || ratios.empty())
        return result;
    const qsizetype count = qsizetype(ratios.size());
    qsizetype begin = 0; // first pending item
    double sum = 0;      // ratio sum of the pending items
    auto close = [&](qsizetype end, double height) {
        result.push_back({begin, end, height});
        begin = end;
        sum = 0;
    };
    for (qsizetype i = 0; i < count; ++i) {
        // The test for a set function comes before the call, since calling an empty std::function
        // throws.
        if (i % cancellationStride == 0 && cancelled && cancelled())
            return std::nullopt;
        const double r = layoutRatio(ratios[std::size_t(i)]);
        const qsizetype pending = i - begin;
        // With nothing pending there is no row to close, and sum would be a zero divisor below.
        if (pending > 0) {
            const double withItem = (width - double(pending) * gap) / (sum + r);
            if (targetHeight > withItem) {
                const double withoutItem = (width - double(pending - 1) * gap) / sum;
                // Closes before item i when that lands nearer the target height. Width 300, target
                // 100, gap 0, ratios 1.5, 1 and 2: with the third item the row is 66.7 high,
                // without it 120, so the first two form the row and the third starts the next.
                if (std::abs(withItem - targetHeight) > std::abs(withoutItem - targetHeight))
                    close(i, std::max(width - double(pending - 1) * gap, 1.0) / sum);
            }
        }
        sum += r;
        const qsizetype k = i + 1 - begin;
        // The pending items fill the width at the target height, so the row closes including item
        // i. The floor of 1.0 keeps the height positive when the gaps alone exceed the width.
        if (targetHeight * sum + double(k - 1) * gap >= width)
            close(i + 1, std::max(width - double(k - 1) * gap, 1.0) / sum);
    }
    if (begin < count) {
        const qsizetype k = count - begin;
        // Caps the leftover row at the height of the row before it, or at the target when it is
        // the only one. In the example above the lone ratio 2 would be 150 high and is held to
        // 120.
        const double cap = result.empty() ? targetHeight : result.back().height;
        close(count, std::min(std::max(width - double(k - 1) * gap, 1.0) / sum, cap));
    }
    return result;
}

std::vector<Row> rows(const QList<QString> &ids, const QList<double> &ratios, double width, double targetHeight,
                      double gap, const Cancelled &cancelled)
{
    if (ids.size() != ratios.size())
        return {};
    const std::optional<std::vector<RowSpan>> laid =
        spans(std::span<const double>(ratios.constData(), std::size_t(ratios.size())), width, targetHeight, gap, cancelled);
    if (!laid)
        return {};
    std::vector<Row> result;
    result.reserve(laid->size());
    for (const RowSpan &span : *laid) {
        Row row;
        row.height = span.height;
        double x = 0;
        for (qsizetype i = span.begin; i < span.end; ++i) {
            // The ratio must be clamped here as in the packing pass, or a tiny or NaN ratio would
            // get a width its row never reserved.
            const double itemWidth = layoutRatio(ratios.at(i)) * span.height;
            row.items.append({ids.at(i), QRectF(x, 0, itemWidth, span.height)});
            x += itemWidth + gap;
        }
        result.push_back(std::move(row));
    }
    return result;
}

} // namespace grid::JustifiedLayout
