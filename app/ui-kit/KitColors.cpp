#include "app/ui-kit/KitColors.h"

#include <QPalette>

namespace kit {

QColor withOpacity(QColor colour, qreal opacity)
{
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

KitColors KitColors::fromPalette(const QPalette &palette, bool increasedContrast)
{
    // The active group throughout: disabled looks are opacities of these.
    const auto colour = [&](QPalette::ColorRole role) { return palette.color(QPalette::Active, role); };
    KitColors colours;
    colours.accent = colour(QPalette::Highlight);
    colours.controlAccent = colours.accent;
    colours.label = colour(QPalette::WindowText);
    colours.secondaryLabel = withOpacity(colours.label, 0.5);
    colours.window = colour(QPalette::Window);
    colours.separator = withOpacity(colours.label, 0.1);
    colours.buttonFace = colour(QPalette::Button);
    colours.dark = colours.window.lightnessF() < 0.5;
    colours.increasedContrast = increasedContrast;
    return colours;
}

} // namespace kit
