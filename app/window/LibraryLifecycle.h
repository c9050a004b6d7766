#pragma once

#include "app/library/LibrarySession.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace preferences {
class Preferences;
}

namespace window {

// Keeps the library session in step with what happens in and around a
// library window for as long as the window is open: saves the browsing state
// and repairs focus when the view state changes, keeps the default capture
// folder equal in the session and the preferences, applies the thumbnail
// cache limit, re-evaluates relative date filters when the day changes or the
// application becomes active, rebuilds the indexes on request and saves the
// browsing state when the application quits.
class LibraryLifecycle : public QObject
{
    Q_OBJECT

public:
    // Gives the disk cache the allowance a cache-limit setting names.
    using CacheAllowance = std::function<QCoro::Task<void>(QString)>;

    static inline const QString rebuildIndexNotification = QStringLiteral("Quillmote.rebuildIndex");

    // The default allowance goes to the shared image pipeline.
    LibraryLifecycle(library::LibrarySession &session, preferences::Preferences &preferences,
                     CacheAllowance cacheAllowance = {}, QObject *parent = nullptr);
    ~LibraryLifecycle() override;

    // The window became the active one (also when the application returns).
    void sceneBecameActive();
    // The calendar day changed.
    void dayChanged();

    // Cache-limit changes are applied one after the other in the order they
    // were made; a change that a newer one superseded before it started is
    // skipped, so the last one always wins.
    void applyCacheLimit(const QString &limit);
    bool cacheLimitPending() const;

    struct CacheQueue;

private:
    void refreshDateFilter();
    void armDayTimer();

    library::LibrarySession &m_session;
    preferences::Preferences &m_preferences;
    std::shared_ptr<CacheQueue> m_cache;
    library::OptionalDestination m_destination;
    QString m_query;
    QTimer m_dayTimer;
};

} // namespace window
