#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace window {

// What the search anchor reaches of its window: the toolbar's search field,
// the toolbar items' priorities and the keyboard focus. The window's widgets
// implement it; tests use a fake.
class SearchToolbar
{
public:
    virtual ~SearchToolbar() = default;

    // The toolbar holds a search field.
    virtual bool hasSearchField() const = 0;
    // The field takes the keyboard focus only when clicked or tabbed into.
    virtual void setRefusesFocus(bool refuses) = 0;
    virtual bool searchHidden() const = 0;
    virtual void setSearchHidden(bool hidden) = 0;
    virtual void setSearchWidth(int width) = 0;
    // Items that are squeezed out last (higher) or first (lower) when the
    // window narrows.
    virtual void setItemPriority(const QString &identifier, int priority) = 0;
    // The user is typing in the field: it has the keyboard focus.
    virtual bool editing() const = 0;
    // An input method is composing text in the field.
    virtual bool composing() const = 0;
    // A window-modal dialog is in front of the window.
    virtual bool sheetAttached() const = 0;
    // A point in window coordinates lies on the field.
    virtual bool fieldContains(QPoint windowPosition) const = 0;
    // Leaves the search (the field collapses and gives up the focus).
    virtual void endSearchInteraction() = 0;
    // The object with the window's keyboard focus, and giving it back.
    virtual QObject *focusObject() const = 0;
    virtual void setFocusObject(QObject *object) = 0;
    // The field itself, for comparison with the focus.
    virtual QObject *searchField() const = 0;
};

// One mouse or key event of the window as the anchor sees it.
struct SearchEvent
{
    enum class Kind { leftMouseDown, leftMouseUp, keyDown, other };
    Kind kind = Kind::other;
    // The window the event belongs to.
    const QObject *window = nullptr;
    QPoint windowPosition;
    // For keyDown: Qt::Key_Tab or Qt::Key_Escape (and others, ignored).
    int key = 0;
};

// Keeps the toolbar's search field hidden, focusable or not, as the window
// asks, hands the focus to it on Find, dismisses it on Escape or a click
// elsewhere, and gives the focus back to the view that had it when a search
// ends. After a dismissal the field refuses the focus until the user clicks
// into it, presses Tab, or Find asks again. Deferred steps run on the event
// loop and do nothing once a newer interaction has begun.
class SearchAnchor : public QObject
{
    Q_OBJECT

public:
    static inline const QStringList actionItems{QStringLiteral("libraryInfo"), QStringLiteral("libraryShare"),
                                                 QStringLiteral("libraryFavorite"), QStringLiteral("libraryFilter")};
    static constexpr int userPriority = 2000;
    static constexpr int lowPriority = -1000;
    static constexpr int searchWidth = 240;

    explicit SearchAnchor(QObject *parent = nullptr);

    // Set the focus and presented flags (activate) or clear them (dismiss).
    std::function<void()> onActivate = [] {};
    std::function<void()> onDismiss = [] {};

    void update(bool hidden, bool focused, bool acceptsFocus, const QUuid &activation);
    // The anchor is in a window with this toolbar; nothing detaches it.
    void attach(const QObject *window, SearchToolbar *toolbar);
    void detach();
    // The toolbar added an item (it may have rebuilt the search item).
    void itemAdded();
    // True when the event is consumed.
    bool handle(const SearchEvent &event);
    void dismissInteraction();

    bool attached() const { return m_attached; }
    bool requiresActivation() const { return m_requiresActivation; }
    bool pendingActivation() const { return m_pendingActivation; }
    const QUuid &interactionRevision() const { return m_interactionRevision; }

private:
    void schedule();
    void toolbarPass();
    void endInteractionAfterUpdate();

    bool m_searchHidden = false;
    bool m_searchFocused = false;
    bool m_acceptsFocus = true;
    bool m_requiresActivation = false;
    std::optional<QUuid> m_activation;
    bool m_pendingActivation = false;
    QUuid m_interactionRevision = QUuid::createUuid();
    bool m_scheduled = false;
    bool m_attached = false;
    const QObject *m_window = nullptr;
    SearchToolbar *m_toolbar = nullptr;
};

} // namespace window
