#pragma once

#include "app/preferences/SettingValues.h"

#include <QColor>

class QPalette;

namespace kit {

// The colours the kit draws with, taken from a palette: the accent is the
// palette's Highlight, the primary label its WindowText, and the scheme is dark
// when its Window colour is dark.
struct KitColors
{
    QColor accent;
    // The accent of a control that cannot take the accent itself; the desktop
    // has one accent, so this is the same colour.
    QColor controlAccent;
    QColor label;
    QColor secondaryLabel;
    QColor window;
    // The desktop's divider line: the label colour at 0.1.
    QColor separator;
    // The face of the bordered controls (Paste, the back button).
    QColor buttonFace;
    bool dark = false;
    bool increasedContrast = false;

    static KitColors fromPalette(const QPalette &palette, bool increasedContrast = false);

    friend bool operator==(const KitColors &, const KitColors &) = default;
};

// The design palette's named colours as the kit draws them.
QColor namedColour(preferences::NamedColor colour);

// `colour` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor colour, qreal opacity);

} // namespace kit
