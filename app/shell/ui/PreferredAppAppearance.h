#pragma once

#include "app/preferences/Preferences.h"

#include <QPalette>
#include <QWidget>

#include <optional>

namespace shell {

// The appearance set explicitly for the whole application: a light or a dark
// palette, or none (the desktop's own). Every window, menu and dialog follows
// it, including windows that carry no PreferredAppAppearance.
namespace AppAppearance {

// Sets the application's palette for `scheme` unless that scheme is already
// the explicit one; none returns the application to the desktop's palette.
// Answers whether anything was set.
bool apply(std::optional<preferences::ColorScheme> scheme);
std::optional<preferences::ColorScheme> current();
// The palette of a forced scheme, with the desktop's accent.
QPalette palette(preferences::ColorScheme scheme);

} // namespace AppAppearance

// An invisible child of a window that makes the application follow the
// preferred appearance: applied when it enters a window and whenever the
// preference changes while it is in one.
class PreferredAppAppearance : public QWidget
{
    Q_OBJECT

public:
    explicit PreferredAppAppearance(preferences::Preferences &preferences, QWidget *parent = nullptr);

    void apply();

protected:
    bool event(QEvent *event) override;

private:
    preferences::Preferences &m_preferences;
};

} // namespace shell
