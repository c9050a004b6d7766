/*
 * Builds the light and the dark palette from five colours each through one shared helper, so the
 * two differ only in the colours passed in.
 */
#include "app/ui-kit/ui/gallery/KitGalleryPalettes.h"

namespace kitgallery {

namespace {

QPalette palette(QColor window, QColor text, QColor base, QColor button, QColor highlight)
{
    // This constructor derives the shading roles, such as Light and Dark, from the button colour;
    // the calls below then replace the main roles.
    QPalette p(button, window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    QColor placeholder = text;
    placeholder.setAlphaF(0.5);
    p.setColor(QPalette::PlaceholderText, placeholder);
    // setColor without a group writes every colour group, so these Disabled values must come after
    // the general ones or they would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        QColor disabled = text;
        disabled.setAlphaF(0.35);
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

} // namespace

QPalette lightPalette()
{
    return palette(QColor(0xec, 0xec, 0xec), QColor(0x1d, 0x1d, 0x1f), Qt::white, QColor(0xfb, 0xfb, 0xfb),
                   QColor(0x1c, 0x71, 0xd8));
}

QPalette darkPalette()
{
    return palette(QColor(0x24, 0x24, 0x26), QColor(0xf2, 0xf2, 0xf2), QColor(0x1e, 0x1e, 0x1e),
                   QColor(0x3a, 0x3a, 0x3c), QColor(0x35, 0x84, 0xe4));
}

} // namespace kitgallery
