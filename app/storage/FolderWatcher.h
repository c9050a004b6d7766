#pragma once

#include "platform/SerialExecutor.h"

#include <QByteArrayView>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;

namespace storage {

// Tells its owner that something changed inside one folder: a file added,
// removed, renamed or rewritten anywhere in the tree, or the folder itself
// moved, removed or unmounted. It does not say what changed. Changes that
// this process made through the file operations, and anything inside their
// staging folders, do not count.
//
// inotify with a watch per directory. The tree is walked on a thread of the
// watcher's own, never on the caller's; directories that appear later are
// watched as they appear, and after a lost queue (an overflow, which counts
// as a change) the tree is walked again. Events are read on the main thread;
// the first event of a quiet period starts a 0.3 s timer, and everything up
// to its end is one call of onChange.
class FolderWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds latency{300};

    // A running watcher, or none when the folder cannot be watched. On the
    // main thread. The last reference may drop on any thread: the watcher is
    // then stopped and destroyed on the main thread.
    static std::shared_ptr<FolderWatcher> create(const QString &root, std::function<void()> onChange);

    ~FolderWatcher() override;

    // Stops watching; a second call does nothing. On the main thread.
    void stop();
    bool isRunning() const { return m_descriptor >= 0; }

    // Blocks until the walks started so far have added their watches.
    void waitForWatches();
    // The number of directories watched now.
    int watchCount() const;

    // Handles bytes as read from the inotify descriptor (tests feed their own).
    void processEvents(QByteArrayView bytes);

private:
    FolderWatcher(QString root, int descriptor, std::function<void()> onChange);
    void readEvents();
    void watchTree(const QString &directory);
    void addWatch(const QString &directory, bool isRoot);
    bool counts(const QString &path) const;

    const QString m_root;
    int m_descriptor;
    int m_rootWatch = -1;
    std::function<void()> m_onChange;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_coalescing;
    mutable std::mutex m_watchesMutex;
    QHash<int, QString> m_watches; // watch descriptor → directory path
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_limitLogged{false};
    std::unique_ptr<platform::SerialExecutor> m_walker;
};

} // namespace storage
