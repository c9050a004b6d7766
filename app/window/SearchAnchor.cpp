/*
 * Turns the window's wishes for its search field into calls on the toolbar. update() stores the
 * wanted state and queues a toolbar pass, which applies it again and fires a waiting activation,
 * while handle() adjusts the focus refusal from user events. Queued dismissals and endings compare
 * m_interactionRevision with the value they captured, so a newer interaction cancels them. No pass
 * runs until attach() has supplied a window.
 */
#include "app/window/SearchAnchor.h"

#include <QMetaObject>

namespace window {

SearchAnchor::SearchAnchor(QObject *parent)
    : QObject(parent)
{
}

void SearchAnchor::update(bool hidden, bool focused, bool acceptsFocus, const QUuid &activation)
{
    // Only a change counts: from shown to hidden, or from accepting to refusing the focus.
    // Repeating update() with hidden still true is not a second dismissal.
    const bool dismissing = (hidden && !m_searchHidden) || (m_acceptsFocus && !acceptsFocus);
    const bool endInteraction = dismissing || (m_searchFocused && !focused);
    // The first update only records the token.
    const bool activationChanged = m_activation && *m_activation != activation;
    m_activation = activation;

    // Dismissal wins over a new token in the same update. The token is already stored above, so
    // the same one does not activate the field later.
    if (dismissing) {
        m_requiresActivation = true;
        m_pendingActivation = false;
    } else if (acceptsFocus && !hidden && activationChanged) {
        m_pendingActivation = true;
        m_requiresActivation = false;
    }
    // This has to precede endInteractionAfterUpdate(), which captures the revision; renewed
    // afterwards, it would cancel the ending just queued.
    if (hidden != m_searchHidden || focused != m_searchFocused || acceptsFocus != m_acceptsFocus || activationChanged)
        m_interactionRevision = QUuid::createUuid();
    m_acceptsFocus = acceptsFocus;
    m_searchHidden = hidden;
    m_searchFocused = focused;

    if (endInteraction)
        endInteractionAfterUpdate();
    if (m_toolbar && m_toolbar->hasSearchField()) {
        m_toolbar->setRefusesFocus(!acceptsFocus || m_requiresActivation);
        if (m_toolbar->searchHidden() != hidden)
            m_toolbar->setSearchHidden(hidden);
    }
    schedule();
}

void SearchAnchor::attach(const QObject *window, SearchToolbar *toolbar)
{
    m_window = window;
    m_toolbar = toolbar;
    m_attached = window != nullptr;
    // A null window counts as a detach, which also frees the field of the toolbar just passed in.
    if (!m_attached) {
        detach();
        return;
    }
    schedule();
}

void SearchAnchor::detach()
{
    m_attached = false;
    // Endings and dismissals queued for the old window find another revision and do nothing, even
    // if a new window is attached before they run.
    m_interactionRevision = QUuid::createUuid();
    m_pendingActivation = false;
    // A later window is not left with a hidden or unfocusable field.
    if (m_toolbar && m_toolbar->hasSearchField()) {
        m_toolbar->setRefusesFocus(false);
        m_toolbar->setSearchHidden(false);
    }
    m_toolbar = nullptr;
    m_window = nullptr;
}

void SearchAnchor::itemAdded()
{
    schedule();
}

void SearchAnchor::schedule()
{
    // Requests are merged: an update() and an itemAdded() before the event loop turns share one
    // pass.
    if (!m_attached || m_scheduled || !m_window)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &SearchAnchor::toolbarPass, Qt::QueuedConnection);
}

void SearchAnchor::toolbarPass()
{
    // Cleared first, so a change made during the pass, for instance from onActivate(), can queue
    // another one.
    m_scheduled = false;
    if (!m_attached || !m_window || !m_toolbar)
        return;
    const bool search = m_toolbar->hasSearchField();
    if (search) {
        m_toolbar->setRefusesFocus(m_requiresActivation || !m_acceptsFocus);
        m_toolbar->setSearchHidden(m_searchHidden);
    }
    for (const QString &identifier : actionItems)
        m_toolbar->setItemPriority(identifier, userPriority);
    m_toolbar->setItemPriority(QStringLiteral("libraryMetadata"), lowPriority);
    if (search)
        m_toolbar->setSearchWidth(searchWidth);
    // Without a search field the activation stays pending for a later pass. The flag is cleared
    // before the callback, so a nested update() does not activate twice.
    if (m_pendingActivation && !m_searchHidden && m_acceptsFocus && search) {
        m_pendingActivation = false;
        onActivate();
    }
}

bool SearchAnchor::handle(const SearchEvent &event)
{
    if (!m_attached || m_searchHidden || !m_acceptsFocus)
        return false;
    if (event.window != m_window)
        return false;
    if (!m_toolbar || m_toolbar->sheetAttached() || !m_toolbar->hasSearchField())
        return false;

    const bool inField = m_toolbar->fieldContains(event.windowPosition);
    // The refusal is lifted before the event travels on; both cases end in returning false, so the
    // field can still receive the click or Tab.
    if ((event.kind == SearchEvent::Kind::leftMouseDown && inField) ||
        (event.kind == SearchEvent::Kind::keyDown && event.key == Qt::Key_Tab)) {
        m_interactionRevision = QUuid::createUuid();
        m_pendingActivation = false;
        m_requiresActivation = false;
        m_toolbar->setRefusesFocus(false);
    }

    if (!m_toolbar->editing())
        return false;
    if (event.kind == SearchEvent::Kind::keyDown && event.key == Qt::Key_Escape) {
        // Escape belongs to an input method while it composes.
        if (m_toolbar->composing())
            return false;
        dismissInteraction();
        return true;
    }
    if (event.kind == SearchEvent::Kind::leftMouseUp && !inField) {
        // The click takes effect first; a newer interaction cancels the dismissal.
        const QUuid revision = m_interactionRevision;
        QPointer<SearchAnchor> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, revision] {
                if (self && self->m_interactionRevision == revision)
                    self->dismissInteraction();
            },
            Qt::QueuedConnection);
    }
    return false;
}

void SearchAnchor::dismissInteraction()
{
    if (!m_attached || m_searchHidden)
        return;
    m_interactionRevision = QUuid::createUuid();
    m_pendingActivation = false;
    m_requiresActivation = true;
    if (m_toolbar && m_toolbar->hasSearchField())
        m_toolbar->setRefusesFocus(true);
    // Cleared here without waiting for the window's next update(), because the queued ending gives
    // up while the field counts as focused.
    m_searchFocused = false;
    onDismiss();
    endInteractionAfterUpdate();
}

void SearchAnchor::endInteractionAfterUpdate()
{
    const QUuid revision = m_interactionRevision;
    QMetaObject::invokeMethod(
        this,
        [this, revision] {
            if (!m_attached || m_interactionRevision != revision || m_searchFocused || m_pendingActivation)
                return;
            if (!m_window || !m_toolbar || !m_toolbar->hasSearchField())
                return;
            // The guarded pointer turns null if ending the search destroys the object that had the
            // focus.
            QPointer<QObject> previous = m_toolbar->focusObject();
            QObject *field = m_toolbar->searchField();
            m_toolbar->endSearchInteraction();
            // Ending the search never leaves the focus taken from the view that had it.
            if (!previous || previous == field || m_toolbar->focusObject() == previous)
                return;
            m_toolbar->setFocusObject(previous);
        },
        Qt::QueuedConnection);
}

} // namespace window
