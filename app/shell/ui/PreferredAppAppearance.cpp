/*
 * Forces a light or dark palette on the whole application or hands it back to the desktop. The
 * widget passes the preferred scheme to AppAppearance::apply() on construction, on a change of
 * parent and on a change of the preference. apply() compares it with the one scheme kept for the
 * process and sets a palette only when they differ, so several windows can carry a widget without
 * repeating the work.
 */
#include "app/shell/ui/PreferredAppAppearance.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <qpa/qplatformtheme.h>
#include <QtGui/private/qguiapplication_p.h>

namespace shell::AppAppearance {
namespace {

// Empty means the desktop's appearance, which is also the state at start, so a first apply()
// without a scheme changes nothing.
std::optional<preferences::ColorScheme> explicitScheme;

// The desktop's palette, whatever the application has set over it.
QPalette desktopPalette()
{
    if (const QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme())
        if (const QPalette *palette = theme->palette())
            return *palette;
    return QApplication::style()->standardPalette();
}

QPalette darkPalette(const QColor &accent)
{
    const QColor window(50, 50, 50);
    const QColor text(236, 236, 236);
    const QColor disabledText(130, 130, 130);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(32, 32, 32));
    p.setColor(QPalette::AlternateBase, QColor(42, 42, 42));
    p.setColor(QPalette::Button, QColor(60, 60, 60));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(84, 84, 84));
    p.setColor(QPalette::Midlight, QColor(70, 70, 70));
    p.setColor(QPalette::Mid, QColor(40, 40, 40));
    p.setColor(QPalette::Dark, QColor(26, 26, 26));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(96, 166, 255));
    p.setColor(QPalette::LinkVisited, QColor(190, 136, 255));
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 60));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(236, 236, 236, 110));
    // setColor() without a group writes all three colour groups, so the disabled colours must come
    // after the general ones above or they would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    return p;
}

} // namespace

QPalette palette(preferences::ColorScheme scheme)
{
    // Read from the desktop rather than the application, whose palette may be one forced earlier.
    const QColor accent = desktopPalette().color(QPalette::Active, QPalette::Highlight);
    if (scheme == preferences::ColorScheme::dark)
        return darkPalette(accent);
    QPalette light = QApplication::style()->standardPalette();
    // lightness() runs from 0 to 255, so 128 splits it in the middle. A dark style's standard
    // palette can't serve as the light scheme and gives way to one derived from light grey.
    const bool styleIsDark = light.color(QPalette::Window).lightness() < 128;
    if (styleIsDark) {
        light = QPalette(QColor(239, 239, 239), QColor(239, 239, 239));
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::Text, Qt::black);
        light.setColor(QPalette::WindowText, Qt::black);
        light.setColor(QPalette::ButtonText, Qt::black);
    }
    light.setColor(QPalette::Active, QPalette::Highlight, accent);
    light.setColor(QPalette::Inactive, QPalette::Highlight, accent);
    return light;
}

std::optional<preferences::ColorScheme> current()
{
    return explicitScheme;
}

bool apply(std::optional<preferences::ColorScheme> scheme)
{
    if (scheme == explicitScheme)
        return false;
    // Stored before the palette is set, so that code reacting to the palette change already reads
    // the new scheme from current().
    explicitScheme = scheme;
    // A palette that sets no role leaves the application to the desktop's.
    QApplication::setPalette(scheme ? palette(*scheme) : QPalette());
    return true;
}

} // namespace shell::AppAppearance

namespace shell {

PreferredAppAppearance::PreferredAppAppearance(preferences::Preferences &preferences, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
{
    setObjectName(QStringLiteral("preferredAppAppearance"));
    setAttribute(Qt::WA_DontShowOnScreen);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    hide();
    connect(&preferences, &preferences::Preferences::appearanceChanged, this, &PreferredAppAppearance::apply);
    // Called directly because events sent while the QWidget base is being constructed don't reach
    // this class's event().
    apply();
}

void PreferredAppAppearance::apply()
{
    // Outside a window it waits until it enters one.
    if (!parentWidget())
        return;
    AppAppearance::apply(m_preferences.colorScheme());
}

bool PreferredAppAppearance::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // Taking the widget out of its window also ends up here, but apply() returns without a parent,
    // so the palette stays as it is.
    if (event->type() == QEvent::ParentChange)
        apply();
    return handled;
}

} // namespace shell
