#pragma once

#include "app/shortcuts/ShortcutStore.h"

#include <QLineEdit>
#include <QPointer>

namespace shortcuts {

// Ends the focus of a text field when the user clicks elsewhere in its window:
// a recorder then stops recording, a search field stops editing.
class ShortcutInputFocus : public QObject
{
    Q_OBJECT

public:
    explicit ShortcutInputFocus(QWidget *field);
    ~ShortcutInputFocus() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_field;
};

// The field that holds the key focus while a chord is recorded. The chord
// itself goes through the store's key routing; the field shows the modifiers
// held so far and ends the recording when it loses the focus.
class ShortcutRecorder : public QLineEdit
{
    Q_OBJECT

public:
    ShortcutRecorder(ShortcutCommand command, ShortcutStore &store, QWidget *parent = nullptr);

    static QString idleText();
    // The held modifiers as the chord label shows them, then " …".
    static QString heldText(Qt::KeyboardModifiers modifiers);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void showModifiers(Qt::KeyboardModifiers modifiers);

    ShortcutCommand m_command;
    QPointer<ShortcutStore> m_store;
    ShortcutInputFocus m_clickAway{this};
};

} // namespace shortcuts
