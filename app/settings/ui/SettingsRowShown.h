#pragma once

// Rows that come and go with a setting: a row left off its section takes its
// divider with it, so the card's remaining rows keep one divider between each.

#include <QColor>
#include <QString>

class QWidget;

namespace settings::ui {

// Shows or leaves off `row`, a row added to a SettingsSection.
void setSettingsRowShown(QWidget *row, bool shown);
// Whether `row` is on its section now (not left off).
bool settingsRowShown(const QWidget *row);

// withSettingsIcon() for a colour outside the named palette (teal, cyan).
QWidget *withSettingsIconColour(QWidget *row, const QString &symbol, QColor colour);

inline const QColor settingsTeal{48, 176, 199};
inline const QColor settingsCyan{50, 173, 230};

} // namespace settings::ui
