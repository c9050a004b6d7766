#pragma once

#include <QString>

class QMessageBox;

namespace kit {

// Text from outside (titles, file and folder names, URLs, error details) as
// widgets show it verbatim.

// A tool tip that shows `text` as written, line breaks kept. Qt decides from
// the text itself whether a tool tip is rich text, so the text goes in
// escaped inside rich text of our own. Empty stays empty: no tool tip.
QString plainToolTip(const QString &text);

// Menu item and button text: every "&" doubled, so none marks a mnemonic.
QString menuText(QString text);

// Shows every text of the box verbatim, its informative text too (which Qt
// keeps in a label of its own that guesses rich text and opens links). Call
// it once the texts are set.
void showPlainText(QMessageBox &box);

} // namespace kit
