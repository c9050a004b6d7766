#pragma once

#include <QPushButton>
#include <QString>

class QVariantAnimation;

namespace safariextension::ui {

// The popover's primary button: a large capsule filled with the accent colour
// (the bordered prominent look), the default action of the popover (Return).
// Its label is a row: an optional symbol, the title, a flexible space and an
// optional trailing text in the secondary colour. While the pointer is over
// an enabled button its fill is brightened by 0.07, eased in and out over
// 0.12 s, or at once when the desktop asks for reduced motion. The hover flag
// follows the pointer while disabled too, so enabling the button under a
// resting pointer lights it.
class PopupPrimaryAction : public QPushButton
{
    Q_OBJECT

public:
    static constexpr qreal hoverBrightness = 0.07;
    static constexpr int hoverMs = 120;
    static constexpr int labelMinimumHeight = 26;
    static constexpr int labelHorizontalPadding = 8;
    static constexpr int labelVerticalPadding = 4;

    explicit PopupPrimaryAction(QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    void setTrailingText(const QString &text);
    QString trailingText() const { return m_trailing; }
    // A label without the flexible space sits in the middle of the button.
    void setCentred(bool centred);
    bool centred() const { return m_centred; }

    bool hovering() const { return m_hovering; }
    // The brightness added to the fill now (animated between 0 and 0.07).
    qreal brightness() const { return m_brightness; }
    QVariantAnimation *animation() const { return m_animation; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void retarget();
    QSize labelSize() const;

    QString m_symbol;
    QIcon m_icon;
    QString m_trailing;
    bool m_centred = false;
    bool m_hovering = false;
    qreal m_brightness = 0;
    QVariantAnimation *m_animation;
};

} // namespace safariextension::ui
