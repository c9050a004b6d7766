#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace library {

// The end of a piece of main-thread work that others may wait for, any
// number of them, before or after it ended.
class TaskDone : public QObject
{
    Q_OBJECT

public:
    bool isDone() const { return m_done; }
    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();

private:
    bool m_done = false;
};

inline QCoro::Task<void> awaitDone(std::shared_ptr<TaskDone> done)
{
    if (done && !done->isDone())
        co_await qCoro(done.get(), &TaskDone::finished);
}

} // namespace library
