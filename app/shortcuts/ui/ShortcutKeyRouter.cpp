/*
 * Intercepts key events across the application and lets the store decide on them before a widget
 * reacts. For one keystroke Qt first sends ShortcutOverride, where route() is only asked for a
 * decision, and then KeyPress, where handle() acts on it. Both take the same KeyPress and
 * KeyContext, built afresh from the event and from the current window, popup and focus.
 */
#include "app/shortcuts/ui/ShortcutKeyRouter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace shortcuts {

namespace {

// Lock keys and AltGr count too, so pressing one alone is flagged as modifierOnly.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

// A window-modal dialog stands for a sheet of its parent window.
bool isSheet(const QWidget *window)
{
    return window && window->windowModality() == Qt::WindowModal && qobject_cast<const QDialog *>(window)
           && window->parentWidget();
}

} // namespace

ShortcutKeyRouter::ShortcutKeyRouter(ShortcutStore &store, QObject *parent) : QObject(parent), m_store(&store)
{
    qApp->installEventFilter(this);
}

ShortcutKeyRouter::~ShortcutKeyRouter()
{
    // The application object may already be gone when the router is destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool ShortcutKeyRouter::isTextFocus(const QWidget *widget)
{
    if (!widget)
        return false;
    // The casts also match subclasses, such as QTextBrowser through QTextEdit.
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
        || qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget))
        return true;
    const auto *combo = qobject_cast<const QComboBox *>(widget);
    return combo && combo->isEditable();
}

KeyPress ShortcutKeyRouter::keyPress(const QKeyEvent &event)
{
    KeyPress press;
    press.modifierOnly = isModifierKey(event.key());
    press.autoRepeat = event.isAutoRepeat();
    // The chord is built from the native scan code, not from key(), which serves only the modifier
    // test above.
    press.chord = ShortcutChord::fromKeyPress(event.nativeScanCode(), event.modifiers());
    return press;
}

KeyContext ShortcutKeyRouter::keyContext()
{
    KeyContext context;
    context.menuOpen = QApplication::activePopupWidget() != nullptr;
    QWidget *window = QApplication::activeWindow();
    if (isSheet(window)) {
        context.sheet = true;
        // With the sheet itself active, the context names the window it belongs to; isSheet() has
        // already ensured that there is a parent.
        window = window->parentWidget()->window();
    } else if (window) {
        // The parent can be active while its sheet is showing, so direct children are searched as
        // well. A child without the overlay property yields an invalid variant, which reads as
        // false.
        const auto dialogs = window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly);
        const auto children = window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        context.sheet = std::any_of(dialogs.begin(), dialogs.end(),
                                    [](const QDialog *dialog) { return dialog->isVisible() && isSheet(dialog); })
                        || std::any_of(children.begin(), children.end(), [](const QWidget *child) {
                               return child->isVisible() && child->property(sheetOverlayProperty).toBool();
                           });
    }
    context.window = window;
    QWidget *focus = QApplication::focusWidget();
    context.hasFocus = focus != nullptr;
    context.textFocus = isTextFocus(focus);
    return context;
}

bool ShortcutKeyRouter::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !m_store)
        return false;
    // A key event passes several receivers (the window, the focus widget, its
    // parents when ignored); it is routed once, at its first widget target.
    QWidget *target = QApplication::activePopupWidget();
    // An open popup comes before the focus widget, and the active window serves when nothing has
    // focus. If all three are null, no receiver matches and the event passes untouched.
    if (!target)
        target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    if (watched != target)
        return false;

    auto *key = static_cast<QKeyEvent *>(event);
    const KeyPress press = keyPress(*key);
    const KeyContext context = keyContext();
    if (type == QEvent::ShortcutOverride) {
        // Claim the key from every other shortcut when the store will act on
        // it or give it to the focus; nothing runs yet.
        if (m_store->route(press, context).action == KeyDecision::Action::passOn)
            return false;
        // Accepting the override makes Qt skip its own shortcut matching and send the key as a
        // KeyPress, which comes back through this filter.
        key->accept();
        return true;
    }
    // handle() is called for KeyPress alone, so an action doesn't run twice for one press. Both
    // cases that return false leave the event to normal delivery.
    switch (m_store->handle(press, context)) {
    case KeyDisposition::passOn:
    case KeyDisposition::deliverToFocus:
        return false;
    case KeyDisposition::consume:
        // An ignored key event would go on to the parent widget even though the filter returned
        // true.
        key->accept();
        return true;
    }
    return false;
}

} // namespace shortcuts
