/*
 * Keeps the key focus in a read-only field while a chord is recorded, and drops it on a click
 * elsewhere in the window. Showing the field takes the focus, key presses and releases redraw the
 * held modifiers, and losing the focus ends the recording in the store. Taking the focus and
 * ending the recording are both put off to a later event loop turn, so the events in progress
 * finish first.
 */
#include "app/shortcuts/ui/ShortcutRecorder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <linux/input-event-codes.h>

namespace shortcuts {

ShortcutInputFocus::ShortcutInputFocus(QWidget *field) : QObject(field), m_field(field)
{
    qApp->installEventFilter(this);
}

ShortcutInputFocus::~ShortcutInputFocus()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

// Returns false on each path, so the click still reaches its target. Qt also delivers a press to
// the QWindow, which the QWidget cast drops; a press in another window leaves the focus alone.
bool ShortcutInputFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress || !m_field || !m_field->isVisible() || !m_field->hasFocus())
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != m_field->window())
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // The watched widget can be any one in the window, so the position goes through global
    // coordinates.
    const QPoint inField = m_field->mapFromGlobal(mouse->globalPosition().toPoint());
    if (!m_field->rect().contains(inField))
        m_field->clearFocus();
    return false;
}

ShortcutRecorder::ShortcutRecorder(ShortcutCommand command, ShortcutStore &store, QWidget *parent)
    : QLineEdit(parent), m_command(command), m_store(&store)
{
    setReadOnly(true);
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont font = this->font();
    font.setPointSizeF(10);
    font.setWeight(QFont::Medium);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, palette.color(QPalette::Highlight));
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    setText(idleText());
    setAccessibleName(QStringLiteral("Record ") + preferences::title(command));
    setAccessibleDescription(
        QStringLiteral("Press new keys to apply. Delete removes. Escape cancels. Tab leaves without changes."));
}

QString ShortcutRecorder::idleText()
{
    return QStringLiteral("Press shortcut\u2026");
}

QString ShortcutRecorder::heldText(Qt::KeyboardModifiers modifiers)
{
    // The label of the held modifiers with some key, less that key's name.
    const auto chord = ShortcutChord::fromKeyPress(KEY_SPACE + 8, modifiers);
    if (!chord || chord->modifiers == 0)
        return idleText();
    // Relies on the label ending in character(): a label of 8 characters with a 5-character key
    // name keeps its first 3.
    const QString label = chord->label();
    return label.left(label.size() - chord->character().size()) + QStringLiteral(" \u2026");
}

void ShortcutRecorder::showModifiers(Qt::KeyboardModifiers modifiers)
{
    setText(heldText(modifiers));
}

void ShortcutRecorder::showEvent(QShowEvent *event)
{
    QLineEdit::showEvent(event);
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            setFocus(Qt::OtherFocusReason);
    });
}

void ShortcutRecorder::keyPressEvent(QKeyEvent *event)
{
    showModifiers(event->modifiers());
    event->accept();
}

void ShortcutRecorder::keyReleaseEvent(QKeyEvent *event)
{
    showModifiers(event->modifiers());
    event->accept();
}

void ShortcutRecorder::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Another command may be recording by the time this runs; the comparison leaves that recording
    // alone.
    QTimer::singleShot(0, this, [store = m_store, command = m_command] {
        if (store && store->recording() == command)
            store->setRecording(std::nullopt);
    });
}

} // namespace shortcuts
