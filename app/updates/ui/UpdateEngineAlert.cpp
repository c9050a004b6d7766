/*
 * Shows an engine alert as a warning box with a single button, which also answers Return and
 * Escape; exec() keeps the caller waiting until the box is closed.
 */
#include "app/updates/ui/UpdateEngineAlert.h"

#include <QMessageBox>
#include <QPushButton>

namespace updates {

void showUpdateEngineAlert(const EngineAlert &alert)
{
    QMessageBox box;
    box.setObjectName(QStringLiteral("updater.alert"));
    box.setIcon(QMessageBox::Warning);
    // Characters such as < in the alert's text appear as written instead of being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(alert.text);
    box.setInformativeText(alert.informativeText);
    auto *button = box.addButton(alert.button, QMessageBox::AcceptRole);
    box.setDefaultButton(button);
    box.setEscapeButton(button);
    box.exec();
}

} // namespace updates
