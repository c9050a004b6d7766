#pragma once

#include "app/shortcuts/ShortcutStore.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QPushButton;
class QStackedWidget;
class QToolButton;

namespace shortcuts {

class ShortcutRecorder;

// The capsule that shows a command's chords; a click starts recording. The
// small clear button inside shows while the pill is hovered or focused.
class ShortcutPill : public QAbstractButton
{
    Q_OBJECT

public:
    ShortcutPill(ShortcutCommand command, ShortcutStore &store, bool compact, QWidget *parent = nullptr);

    QToolButton *clearButton() const { return m_clear; }
    bool hasConflict() const;
    // Whether the clear button is shown and takes clicks.
    bool clearShown() const;
    QSize sizeHint() const override;

    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateClear();

    ShortcutCommand m_command;
    QPointer<ShortcutStore> m_store;
    bool m_compact;
    bool m_hovering = false;
    QToolButton *m_clear;
};

// One command's binding: an accessory slot (Cancel while recording, restore
// to default when customized) and the pill, or the recorder while recording.
class ShortcutBindingControl : public QWidget
{
    Q_OBJECT

public:
    ShortcutBindingControl(ShortcutCommand command, ShortcutStore &store, bool compact, QWidget *parent = nullptr);

    // "Restore <title> to default (<default labels>)"; "Unassigned" without defaults.
    static QString restoreHelp(ShortcutCommand command);

    ShortcutPill *pill() const { return m_pill; }
    ShortcutRecorder *recorder() const { return m_recorder; }
    QPushButton *cancelButton() const { return m_cancel; }
    QToolButton *restoreButton() const { return m_restore; }
    // Which accessory shows: 0 none, 1 Cancel, 2 restore.
    int accessory() const;

    void startRecording();

private:
    void refresh();

    ShortcutCommand m_command;
    QPointer<ShortcutStore> m_store;
    bool m_compact;
    QStackedWidget *m_accessory;
    QPushButton *m_cancel;
    QToolButton *m_restore;
    QStackedWidget *m_body;
    ShortcutPill *m_pill;
    ShortcutRecorder *m_recorder = nullptr;
};

} // namespace shortcuts
