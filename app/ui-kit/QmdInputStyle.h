#pragma once

#include "app/ui-kit/KitColors.h"

#include <QString>

#include <optional>

namespace kit {

// The framed look of the kit's text inputs: a rounded field on the window
// background whose border is a 2 pt accent ring while it has focus.
struct QmdInputStyle
{
    static constexpr qreal cornerRadius = 12;

    struct Border
    {
        QColor colour;
        qreal width = 1;
        friend bool operator==(const Border &, const Border &) = default;
    };

    // Not animated: the ring appears and goes at once.
    static Border border(bool focused, bool enabled, const KitColors &colours);
};

// The text field's trailing accessory, chosen each time it is drawn.
enum class QmdTextFieldAccessory { none, clear, paste };

namespace textfield {

inline constexpr qreal leadingPadding = 14;
inline constexpr qreal trailingPadding = 10;
inline constexpr qreal spacing = 8;
inline constexpr qreal clearButtonSide = 28;

QmdTextFieldAccessory accessory(const QString &text, bool offersPaste);
// "Clear <title in lower case>" and "Paste <title in lower case>".
QString clearHelp(const QString &title);
QString pasteHelp(const QString &title);
// The text a Paste sets from the clipboard's plain text: without leading and
// trailing whitespace and line breaks; nothing when the clipboard has no text.
std::optional<QString> pastedText(const std::optional<QString> &clipboardText);

} // namespace textfield

namespace textarea {

// The editor's inset inside the frame, and the placeholder's.
inline constexpr qreal editorHorizontalInset = 9;
inline constexpr qreal editorVerticalInset = 8;
inline constexpr qreal placeholderHorizontalInset = 14;
inline constexpr qreal placeholderTopInset = 13;

} // namespace textarea

} // namespace kit
