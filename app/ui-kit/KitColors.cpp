/*
 * Derives the kit's colours from a palette and maps the design's named colours to fixed RGB
 * values. Only three palette roles besides the window and button face are not needed: the fainter
 * colours are the label at lower alpha, so they follow the scheme by themselves.
 */
#include "app/ui-kit/KitColors.h"

#include <QPalette>

namespace kit {

QColor withOpacity(QColor colour, qreal opacity)
{
    // Multiplying keeps existing transparency: a colour at alpha 0.5 with opacity 0.1 ends at
    // 0.05.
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
    // Judged by HSL lightness, so a window at exactly 0.5 counts as light.
    colours.dark = colours.window.lightnessF() < 0.5;
    // Only carried along; the settings card and divider colours read it, and no colour above
    // depends on it.
    colours.increasedContrast = increasedContrast;
    return colours;
}

QColor namedColour(preferences::NamedColor colour)
{
    // Without a default label, a compiler that checks enum switches can report a new enumerator
    // that has no colour here.
    switch (colour) {
    case preferences::NamedColor::red:
        return QColor(255, 59, 48);
    case preferences::NamedColor::orange:
        return QColor(255, 149, 0);
    case preferences::NamedColor::yellow:
        return QColor(255, 204, 0);
    case preferences::NamedColor::green:
        return QColor(40, 205, 65);
    case preferences::NamedColor::mint:
        return QColor(0, 199, 190);
    case preferences::NamedColor::blue:
        return QColor(0, 122, 255);
    case preferences::NamedColor::indigo:
        return QColor(88, 86, 214);
    case preferences::NamedColor::purple:
        return QColor(175, 82, 222);
    case preferences::NamedColor::pink:
        return QColor(255, 45, 85);
    case preferences::NamedColor::brown:
        return QColor(162, 132, 94);
    case preferences::NamedColor::gray:
        return QColor(142, 142, 147);
    case preferences::NamedColor::black:
        return QColor(0, 0, 0);
    }
    // Reached only by a value outside the enumerators, which is drawn black.
    return QColor(0, 0, 0);
}

} // namespace kit
