/*
 * Turns a button's state, variant and the kit colours into the three colours to draw. The overlay
 * is visible exactly when highlighted() is true, so the two must change together.
 */
#include "app/ui-kit/QmdButtonStyle.h"

namespace kit {

bool QmdButtonStyle::highlighted(const QmdButtonState &state)
{
    return state.enabled && (state.hovering || state.pressed);
}

qreal QmdButtonStyle::overlayOpacity(const QmdButtonState &state)
{
    if (!state.enabled)
        return 0;
    // Tested before hovering, since a pressed button is usually hovered too and must get the
    // stronger 0.16.
    if (state.pressed)
        return 0.16;
    return state.hovering ? 0.08 : 0;
}

QmdButtonLook QmdButtonStyle::look(const QmdButtonState &state, const KitColors &colours) const
{
    const bool primary = variant == QmdButtonVariant::primary;
    QmdButtonLook look;
    if (primary) {
        look.foreground = withOpacity(Qt::white, state.enabled ? 1.0 : 0.8);
        look.background = state.enabled ? colours.accent : withOpacity(colours.controlAccent, 0.5);
    } else {
        look.foreground = withOpacity(colours.label, state.enabled ? 0.85 : 0.35);
        // A quiet button keeps a transparent fill, so the capsule still takes clicks.
        look.background = withOpacity(colours.label, variant == QmdButtonVariant::quiet ? 0 : 0.07);
    }
    // White lightens the accent fill; the other variants use the label colour, which contrasts
    // with the window in either scheme.
    look.overlay = withOpacity(primary ? QColor(Qt::white) : colours.label, overlayOpacity(state));
    return look;
}

AnimationDuration QmdButtonStyle::highlightAnimation(bool systemReduceMotion) const
{
    if (systemReduceMotion || reducedMotion)
        return std::nullopt;
    return motion::highlightMs;
}

} // namespace kit
