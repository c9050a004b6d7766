/*
 * Keeps two stacks of handlers and moves work between them: run() pops an action, calls its
 * handler, and whatever the handler registers lands on the opposite stack as the inverse. m_state
 * tells registerUndo() which stack that is, and also refuses an undo or redo started from inside a
 * handler. m_lastRegisteredOn ties setActionName() to the latest registration and is cleared once
 * a handler has finished.
 */
#include "platform/UndoManager.h"

#include <algorithm>

namespace platform {

void UndoManager::registerUndo(QObject *target, Handler handler)
{
    Action action{target, std::move(handler), {}};
    switch (m_state) {
    case State::Undoing:
        m_redo.push_back(std::move(action));
        // Points at the stack, not the action, so it stays valid when the vector reallocates.
        m_lastRegisteredOn = &m_redo;
        break;
    case State::Redoing:
        m_undo.push_back(std::move(action));
        m_lastRegisteredOn = &m_undo;
        break;
    case State::Idle:
        m_undo.push_back(std::move(action));
        m_redo.clear();
        m_lastRegisteredOn = &m_undo;
        break;
    }
    Q_EMIT changed();
}

void UndoManager::setActionName(const QString &name)
{
    if (!m_lastRegisteredOn || m_lastRegisteredOn->empty())
        return;
    m_lastRegisteredOn->back().name = name;
    Q_EMIT changed();
}

void UndoManager::dropDeadTargets()
{
    const auto dead = [](const Action &action) { return action.target.isNull(); };
    std::erase_if(m_undo, dead);
    std::erase_if(m_redo, dead);
}

// Dead targets may still sit on the stack here, since only run() and the removal methods erase
// them; a stack holding nothing else counts as empty.
bool UndoManager::canUndo() const
{
    return std::ranges::any_of(m_undo, [](const Action &a) { return !a.target.isNull(); });
}

bool UndoManager::canRedo() const
{
    return std::ranges::any_of(m_redo, [](const Action &a) { return !a.target.isNull(); });
}

static QString topName(const auto &stack)
{
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (!it->target.isNull())
            return it->name;
    return {};
}

QString UndoManager::undoActionName() const { return topName(m_undo); }
QString UndoManager::redoActionName() const { return topName(m_redo); }

bool UndoManager::undo() { return run(m_undo, State::Undoing); }
bool UndoManager::redo() { return run(m_redo, State::Redoing); }

bool UndoManager::run(std::vector<Action> &from, State state)
{
    if (m_state != State::Idle)
        return false;
    dropDeadTargets();
    if (from.empty())
        return false;

    Action action = std::move(from.back());
    from.pop_back();
    std::vector<Action> &to = (state == State::Undoing) ? m_redo : m_undo;
    // Entries from this index on are the handler's own registrations: with 2 before and 3 after,
    // only index 2 is new.
    const size_t registeredBefore = to.size();

    m_state = state;
    const bool ran = action.handler();
    m_state = State::Idle;

    if (!ran) {
        // min() matters when the handler removed actions: with 2 before and 0 now, resize(2) would
        // add two blank actions instead of dropping any.
        to.resize(std::min(to.size(), registeredBefore));
        from.push_back(std::move(action));
        m_lastRegisteredOn = nullptr;
        Q_EMIT changed();
        return false;
    }
    // The inverse keeps the action's name unless the handler named it itself.
    for (size_t i = registeredBefore; i < to.size(); ++i)
        if (to[i].name.isEmpty())
            to[i].name = action.name;
    m_lastRegisteredOn = nullptr;
    Q_EMIT changed();
    return true;
}

void UndoManager::removeAllActions()
{
    m_undo.clear();
    m_redo.clear();
    m_lastRegisteredOn = nullptr;
    Q_EMIT changed();
}

void UndoManager::removeAllActions(const QObject *target)
{
    const auto matches = [target](const Action &a) { return a.target.data() == target || a.target.isNull(); };
    std::erase_if(m_undo, matches);
    std::erase_if(m_redo, matches);
    m_lastRegisteredOn = nullptr;
    Q_EMIT changed();
}

} // namespace platform
