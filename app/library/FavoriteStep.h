#pragma once

#include <QObject>

namespace library {

// One queued favorite write, undo or redo; the next step waits for it.
class FavoriteStep : public QObject
{
    Q_OBJECT

public:
    bool done = false;
    void finish()
    {
        done = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();
};

} // namespace library
