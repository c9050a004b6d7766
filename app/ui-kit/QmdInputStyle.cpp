/*
 * Chooses the input frame's border and the text field's accessory, help texts and pasted value
 * from plain arguments, keeping no state.
 */
#include "app/ui-kit/QmdInputStyle.h"

namespace kit {

QmdInputStyle::Border QmdInputStyle::border(bool focused, bool enabled, const KitColors &colours)
{
    if (focused && enabled)
        return {colours.accent, 2};
    return {withOpacity(colours.label, 0.12), 1};
}

namespace textfield {

QmdTextFieldAccessory accessory(const QString &text, bool offersPaste)
{
    // Existing text wins over an offered paste, so Paste can appear only in an empty field.
    if (!text.isEmpty())
        return QmdTextFieldAccessory::clear;
    return offersPaste ? QmdTextFieldAccessory::paste : QmdTextFieldAccessory::none;
}

QString clearHelp(const QString &title)
{
    return QStringLiteral("Clear ") + title.toLower();
}

QString pasteHelp(const QString &title)
{
    return QStringLiteral("Paste ") + title.toLower();
}

std::optional<QString> pastedText(const std::optional<QString> &clipboardText)
{
    if (!clipboardText)
        return std::nullopt;
    // A clipboard of spaces gives an empty string, not nullopt.
    return clipboardText->trimmed();
}

} // namespace textfield

} // namespace kit
