#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

namespace platform {

// Undo and redo by registering the inverse: an operation registers a handler
// that reverts it. A registration made while an undo runs lands on the redo
// stack, one made while a redo runs on the undo stack; any other registration
// goes on the undo stack and clears the redo stack. An action is taken off its
// stack before its handler runs. A handler that returns false declines: its
// action goes back where it was and what it registered meanwhile is dropped.
class UndoManager : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<bool()>;

    using QObject::QObject;

    // Registers an action for the target; it is skipped and dropped once the
    // target is destroyed. The action is unnamed until setActionName().
    void registerUndo(QObject *target, Handler handler);
    // Names the action registered last (what Undo and Redo menu items show).
    void setActionName(const QString &name);

    bool canUndo() const;
    bool canRedo() const;
    QString undoActionName() const;
    QString redoActionName() const;
    bool isUndoing() const { return m_state == State::Undoing; }
    bool isRedoing() const { return m_state == State::Redoing; }

    // Runs the top action of the stack; false when there was none or it declined.
    bool undo();
    bool redo();

    void removeAllActions();
    void removeAllActions(const QObject *target);

Q_SIGNALS:
    void changed();

private:
    struct Action
    {
        QPointer<QObject> target;
        Handler handler;
        QString name;
    };
    enum class State { Idle, Undoing, Redoing };

    bool run(std::vector<Action> &from, State state);
    void dropDeadTargets();

    std::vector<Action> m_undo;
    std::vector<Action> m_redo;
    State m_state = State::Idle;
    std::vector<Action> *m_lastRegisteredOn = nullptr;
};

} // namespace platform
