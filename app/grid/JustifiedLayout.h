#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include <functional>

#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace grid {

// Greedy justified rows: items keep their aspect ratio and rows of equal
// height fill the width, except the last, which is left-aligned.
namespace JustifiedLayout {

// Items [begin, end) of the input at one height.
struct RowSpan
{
    qsizetype begin = 0;
    qsizetype end = 0;
    double height = 0;
    friend bool operator==(const RowSpan &, const RowSpan &) = default;
};

struct Item
{
    QString id;
    QRectF rect; // relative to the row: x from its left edge, y always 0
};

struct Row
{
    QList<Item> items; // never empty
    double height = 0;
    QString id() const { return items.first().id; }
};

// The smallest aspect ratio laid out; NaN counts as this too.
inline constexpr double minimumRatio = 0.01;
inline constexpr qsizetype cancellationStride = 256;

// Polled before item 0, 256, 512 …; true stops the work.
using Cancelled = std::function<bool()>;
Cancelled cancelledBy(std::stop_token stop);

double layoutRatio(double ratio);

// The rows of the ratios; none when cancelled (polled every 256
// items), never a partial result. No rows for a width that is not above 0.
std::optional<std::vector<RowSpan>> spans(std::span<const double> ratios, double width, double targetHeight,
                                          double gap, const Cancelled &cancelled = {});

// The same rows with their items' rectangles; empty when cancelled, when the
// width is not above 0, or when ids and ratios differ in length.
std::vector<Row> rows(const QList<QString> &ids, const QList<double> &ratios, double width, double targetHeight,
                      double gap, const Cancelled &cancelled = {});

} // namespace JustifiedLayout

} // namespace grid
