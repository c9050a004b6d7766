#pragma once

#include "app/ui-kit/QmdInputStyle.h"

#include <QAbstractButton>
#include <QWidget>

class QLineEdit;

namespace kit {

class ControlHover;

// The small buttons inside a text field: the clear symbol and the Paste capsule.
class QmdFieldButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Kind { clear, paste };

    QmdFieldButton(Kind kind, bool reducedMotion, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    ControlHover *hover() const { return m_hover; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
    ControlHover *m_hover;
};

// The kit's single-line field: a 12 pt rounded frame with a trailing clear
// button (while there is text) or Paste button (when empty and offered). A
// click anywhere in it focuses it; it never keeps focus while disabled. The
// line edit's objectName is the identifier; its buttons' are the identifier
// with ".clear" and ".paste".
class QmdTextField : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    struct Options
    {
        QString title;
        QString identifier;
        bool offersPaste = false;
        bool focusesInitially = false;
        bool autocorrectionDisabled = false;
        bool reducedMotion = false;
        qreal height = 36;
    };

    explicit QmdTextField(const Options &options, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);

    QString title() const { return m_title; }
    bool focused() const;
    void setFocused(bool focused);
    void setFocusesInitially(bool focusesInitially);
    void setReducedMotion(bool reducedMotion);

    QmdTextFieldAccessory accessory() const { return m_accessory; }
    QLineEdit *lineEdit() const { return m_edit; }
    QmdFieldButton *clearButton() const { return m_clear; }
    QmdFieldButton *pasteButton() const { return m_paste; }

    // Sets the text from the clipboard's plain text, trimmed, and focuses the field.
    void paste();
    void clear();

Q_SIGNALS:
    void textChanged(const QString &text);
    // Return was pressed in the field.
    void submitted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshAccessory();

    QString m_title;
    bool m_offersPaste;
    bool m_focusesInitially;
    QmdTextFieldAccessory m_accessory = QmdTextFieldAccessory::none;
    QLineEdit *m_edit;
    QmdFieldButton *m_clear;
    QmdFieldButton *m_paste;
};

} // namespace kit
