#pragma once

#include <QImage>
#include <QSize>

#include <iterator>

namespace onboarding::artwork {

// The progressive blur blends each row between two neighbouring levels: the
// sharp image and Gaussians of these fractions of the radius (closer at the
// start, where a blend of sharp and blurred shows most).
inline constexpr double blurLevelFractions[] = {0.0, 0.125, 0.25, 0.5, 0.75, 1.0};
inline constexpr int blurLevelCount = int(std::size(blurLevelFractions)) - 1;

// The mask starts this far up from the bottom edge, as a fraction of the height.
inline constexpr double blurMaskExtent = 0.45;

// `source` scaled uniformly to cover `size` (the larger of the two factors),
// centred and cropped to `size`; ARGB32 premultiplied. A null image when
// either is empty.
QImage aspectFillCrop(const QImage &source, QSize size);

// How much of the full blur a row gets, from 0 to 1, at the row's centre: 0
// from 45 % of the height above the bottom edge upward, then a smoothstep up
// to 1 at the bottom edge.
double blurMask(int row, int height);

// A Gaussian blur of standard deviation `sigma` (three box passes per axis),
// with the image's edges extended without limit by repeating their pixels,
// so borders never darken. ARGB32 premultiplied.
QImage gaussianBlur(const QImage &image, double sigma);

// The rows below the mask's start blurred progressively: a row whose mask is
// m gets a blur of standard deviation m × radius, blended linearly between
// the two neighbouring levels. Rows whose mask is 0 are left untouched.
// Edges repeat as in gaussianBlur. ARGB32 premultiplied.
QImage progressiveBlur(const QImage &image, double radius);

} // namespace onboarding::artwork
