#pragma once

#include "app/window/SearchAnchor.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
#include <QWindow>

namespace window::ui {

class LibraryToolbar;

// The search anchor's view of the library window: the toolbar's search field
// and the window's keyboard focus. It also feeds the anchor the window's left
// clicks and keys (Tab, Escape) before any widget sees them.
class ToolbarSearch : public QObject, public window::SearchToolbar
{
    Q_OBJECT

public:
    // `focusTarget` takes the focus when a search ends in the field.
    ToolbarSearch(window::SearchAnchor &anchor, LibraryToolbar &toolbar, std::function<void()> focusTarget,
                  QObject *parent = nullptr);
    ~ToolbarSearch() override;

    // Attaches the anchor to the window the toolbar is in now (once it is shown).
    void attachToWindow();
    QWindow *attachedWindow() const { return m_window; }

    bool hasSearchField() const override;
    void setRefusesFocus(bool refuses) override;
    bool refusesFocus() const;
    bool searchHidden() const override;
    void setSearchHidden(bool hidden) override;
    void setSearchWidth(int width) override;
    void setItemPriority(const QString &identifier, int priority) override;
    bool editing() const override;
    bool composing() const override;
    bool sheetAttached() const override;
    bool fieldContains(QPoint windowPosition) const override;
    void endSearchInteraction() override;
    QObject *focusObject() const override;
    void setFocusObject(QObject *object) override;
    QObject *searchField() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    window::SearchAnchor &m_anchor;
    LibraryToolbar &m_toolbar;
    std::function<void()> m_focusTarget;
    QPointer<QWindow> m_window;
    // Compared with event receivers without reaching into a toolbar that may be going away.
    QPointer<QWidget> m_field;
    bool m_composing = false;
};

} // namespace window::ui
