#pragma once

#include "app/ui-kit/KitColors.h"

namespace kit {

// Cards, dividers and rows of the settings pages.
namespace settings {

inline constexpr qreal cardCornerRadius = 18;
inline constexpr qreal dividerInset = 14;
// The horizontal row: title, a spacer of at least 12 and the control, with 12
// between each pair of neighbours.
inline constexpr qreal rowSpacing = 12;
inline constexpr qreal rowMinimumSpacer = 12;
// The stacked row: the title above the control.
inline constexpr qreal stackedSpacing = 8;

// Opaque white in the light scheme; a white wash in the dark one that doubles
// with increased contrast.
QColor cardFill(const KitColors &colours);
QColor dividerColour(const KitColors &colours);

enum class RowArrangement { horizontal, stacked };

// Horizontal whenever the title and the control at their ideal widths, the
// spacer at its minimum and the two spacings fit the offered width.
RowArrangement rowArrangement(qreal offeredWidth, qreal titleWidth, qreal controlWidth);
qreal horizontalRowWidth(qreal titleWidth, qreal controlWidth);

} // namespace settings

} // namespace kit
