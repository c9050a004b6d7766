/*
 * Computes card and divider colours and decides whether a settings row fits on one line.
 */
#include "app/ui-kit/QmdSettingsStyle.h"

namespace kit::settings {

QColor cardFill(const KitColors &colours)
{
    if (!colours.dark)
        return Qt::white;
    return withOpacity(Qt::white, colours.increasedContrast ? 0.14 : 0.07);
}

QColor dividerColour(const KitColors &colours)
{
    // With an opaque label the separator has alpha 0.1, so this gives 0.06, or 0.1 with increased
    // contrast.
    return withOpacity(colours.separator, colours.increasedContrast ? 1.0 : 0.6);
}

qreal horizontalRowWidth(qreal titleWidth, qreal controlWidth)
{
    return titleWidth + rowSpacing + rowMinimumSpacer + rowSpacing + controlWidth;
}

RowArrangement rowArrangement(qreal offeredWidth, qreal titleWidth, qreal controlWidth)
{
    // Title 100 and control 80 need 100 + 12 + 12 + 12 + 80 = 216: an offer of 216 stays
    // horizontal, 215 stacks.
    return horizontalRowWidth(titleWidth, controlWidth) <= offeredWidth ? RowArrangement::horizontal
                                                                        : RowArrangement::stacked;
}

} // namespace kit::settings
