#pragma once

#include "app/shortcuts/ShortcutStore.h"

#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

namespace shortcuts {

// A window's child widget with this property set to true is, while visible, a
// sheet over the window, as a window-modal dialog is.
inline constexpr const char *sheetOverlayProperty = "quillmoteSheetOverlay";

// The one application event filter that routes key presses through the
// store. On ShortcutOverride it claims every key the store will handle or
// hand to the focus, so that no other shortcut sees it; on KeyPress it
// carries the decision out. Install one for the application.
class ShortcutKeyRouter : public QObject
{
    Q_OBJECT

public:
    explicit ShortcutKeyRouter(ShortcutStore &store, QObject *parent = nullptr);
    ~ShortcutKeyRouter() override;

    // The press and the context the store sees for an event, when the event is
    // one the router looks at (its target is the focus widget or the active window).
    static KeyPress keyPress(const QKeyEvent &event);
    static KeyContext keyContext();
    // Whether the focus widget takes typing.
    static bool isTextFocus(const QWidget *widget);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<ShortcutStore> m_store;
};

} // namespace shortcuts
