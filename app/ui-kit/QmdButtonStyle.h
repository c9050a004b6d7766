#pragma once

#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/KitMotion.h"

namespace kit {

enum class QmdButtonVariant { primary, secondary, quiet };

// What a kit button shows at one moment.
struct QmdButtonState
{
    bool enabled = true;
    bool pressed = false;
    bool hovering = false;
};

// The colours of one drawn button: the label, the capsule's fill and the
// highlight overlay drawn over the fill (transparent when there is none).
struct QmdButtonLook
{
    QColor foreground;
    QColor background;
    QColor overlay;
};

// The kit's capsule button look for a variant.
struct QmdButtonStyle
{
    static constexpr qreal minimumHeight = 36;

    QmdButtonVariant variant = QmdButtonVariant::secondary;
    bool reducedMotion = false;

    QmdButtonLook look(const QmdButtonState &state, const KitColors &colours) const;

    // The flag the highlight animation follows: enabled and hovered or pressed.
    static bool highlighted(const QmdButtonState &state);
    static qreal overlayOpacity(const QmdButtonState &state);

    // The animation of a change of the highlight flag; none when either the
    // desktop's or the application's reduce-motion setting is on.
    AnimationDuration highlightAnimation(bool systemReduceMotion) const;
};

} // namespace kit
