/*
 * Hides or shows single rows of a section's card and keeps the dividers in step, and wraps a row
 * with a badge in a freely chosen colour. Hiding acts on the holder around the row, then the whole
 * card is walked again.
 */
#include "app/settings/ui/SettingsRowShown.h"

#include "app/settings/ui/SettingsPageSurface.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"

#include <QHBoxLayout>
#include <QLayout>

namespace settings::ui {

namespace {

// The holder the section put the row in.
QWidget *settingsRowHolder(const QWidget *row)
{
    return row ? row->parentWidget() : nullptr;
}

} // namespace

void setSettingsRowShown(QWidget *row, bool shown)
{
    QWidget *holder = settingsRowHolder(row);
    // A row that is not on a card is left alone.
    if (!holder || !holder->parentWidget() || !holder->parentWidget()->layout())
        return;
    holder->setHidden(!shown);
    // A divider stays only between two rows on the card.
    QLayout *card = holder->parentWidget()->layout();
    // Set once a shown row has been passed.
    bool rowBefore = false;
    for (int i = 0; i < card->count(); ++i) {
        QWidget *item = card->itemAt(i)->widget();
        if (!item)
            continue;
        if (auto *divider = qobject_cast<kit::QmdSettingsDivider *>(item)) {
            QWidget *next = nullptr;
            for (int j = i + 1; j < card->count() && !next; ++j) {
                QWidget *candidate = card->itemAt(j)->widget();
                if (candidate && !qobject_cast<kit::QmdSettingsDivider *>(candidate))
                    next = candidate;
            }
            // Needs a shown row somewhere before and a shown row directly after. With A, B, C and
            // B hidden, the first divider goes and the second stays, leaving one between A and C.
            divider->setHidden(!(rowBefore && next && !next->isHidden()));
            continue;
        }
        rowBefore = rowBefore || !item->isHidden();
    }
}

bool settingsRowShown(const QWidget *row)
{
    const QWidget *holder = settingsRowHolder(row);
    // Asks for the explicit hidden state, so the answer holds even while the window is closed.
    return holder && !holder->isHidden();
}

QWidget *withSettingsIconColour(QWidget *row, const QString &symbol, QColor colour)
{
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(12);
    layout->addWidget(new SettingsIcon(symbol, colour, 30, holder), 0, Qt::AlignVCenter);
    row->setParent(holder);
    layout->addWidget(row, 1);
    return holder;
}

} // namespace settings::ui
