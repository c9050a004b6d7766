#pragma once

// The Storage page without widgets: its texts and enabling rules, the
// measuring loop that drives the page's CacheUsageState while it shows, and
// the wrapper every storage operation of the page runs through.

#include "app/images/CacheStorageSummary.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace capture {
class CaptureCoordinator;
}

namespace settings {

namespace CacheSettingsText {
inline const QString footer =
    QStringLiteral("Cached data can be regenerated. Original images and private library state are stored separately.");
inline const QString fixedExplanation =
    QStringLiteral("Older thumbnails are removed as needed to keep thumbnails and the local index within this allowance.");
inline const QString calculating = QStringLiteral("Calculating…");
inline const QString noFolders = QStringLiteral("No folders indexed");
inline const QString rebuildNote = QStringLiteral("Rebuilding is available when the current library operation finishes.");
inline const QString clearTitle = QStringLiteral("Clear thumbnails?");
inline const QString clearMessage = QStringLiteral("No originals or metadata will be deleted. Thumbnails regenerate as you browse.");
inline const QString clearProgress = QStringLiteral("Clearing thumbnails…");
inline const QString cleared = QStringLiteral("Thumbnails cleared. They regenerate as you browse.");
inline const QString rebuildTitle = QStringLiteral("Rebuild library index?");
inline const QString rebuildMessage = QStringLiteral(
    "Connected folders will be scanned again. Originals stay untouched and existing metadata is preserved. "
    "Placeholders may appear briefly.");
inline const QString rebuildProgress = QStringLiteral("Rebuilding library index…");
inline const QString failureTitle = QStringLiteral("Storage operation could not finish");
} // namespace CacheSettingsText

// The five allowance values, each the option's label and the stored preference.
QStringList cacheAllowanceOptions();

// The sentence under the allowance picker for this preference value.
QString cacheAllowanceExplanation(const QString &cacheLimit, const std::optional<images::CacheStorageSummary> &summary);
QString automaticAllowanceExplanation(const std::optional<images::CacheStorageSummary> &summary);

// "Indexed frames" and "Last completed scan" of the maintenance group.
QString indexedFramesText(const std::optional<images::CacheStorageSummary> &summary);
QString lastScanText(const std::optional<images::CacheStorageSummary> &summary);

struct CacheSettingsState
{
    bool operationRunning = false;
    bool restoringConnections = false;
    bool indexing = false;
    bool fileOperationBusy = false;

    bool libraryBusy() const { return restoringConnections || indexing || fileOperationBusy; }
    bool clearEnabled() const { return !operationRunning; }
    bool rebuildEnabled() const { return !operationRunning && !libraryBusy(); }
    // A running storage operation alone disables rebuilding without the note.
    bool rebuildNoteShown() const { return libraryBusy(); }
};

// The status line under "Clear Thumbnails…", for both operations: the
// running operation's title with a progress indicator, else the last
// completion, else nothing.
struct CacheStatusLine
{
    enum class Kind { none, progress, completion };
    Kind kind = Kind::none;
    QString text;

    static CacheStatusLine of(const std::optional<QString> &operation, const std::optional<QString> &completion);
    friend bool operator==(const CacheStatusLine &, const CacheStatusLine &) = default;
};

// Measures while the page shows: on start (and on every allowance change)
// the state becomes active, the disk store takes the allowance, and the usage
// is measured at once and then every interval, skipped while a storage
// operation runs. Stopping makes the state inactive, so a measurement in
// flight is dropped.
class CacheMeasurementLoop : public QObject
{
    Q_OBJECT

public:
    using Configure = std::function<QCoro::Task<void>(QString cacheLimit)>;

    // The loop shares the state: a measurement in flight keeps it alive when the page goes.
    CacheMeasurementLoop(std::shared_ptr<images::CacheUsageState> state, Configure configure,
                         std::function<bool()> operationRunning,
                         std::chrono::milliseconds interval = std::chrono::seconds(3), QObject *parent = nullptr);
    ~CacheMeasurementLoop() override;

    // Starts afresh: also the way to apply a changed allowance.
    void start(const QString &cacheLimit);
    void stop();
    bool running() const { return m_running; }

private:
    QCoro::Task<void> begin(std::uint64_t epoch, QString cacheLimit);
    QCoro::Task<void> tick(std::uint64_t epoch);

    std::shared_ptr<images::CacheUsageState> m_state;
    Configure m_configure;
    std::function<bool()> m_operationRunning;
    std::chrono::milliseconds m_interval;
    std::uint64_t m_epoch = 0;
    bool m_running = false;
    // The wait between measurements: a timer, so that nothing stays suspended once stopped.
    QTimer m_next;
    // Alive while the loop is; the running task holds it weakly.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// Runs one storage operation of the page through the coordinator: a
// measurement under way is dropped, and the usage is measured again once the
// action ends, whether it returned or threw. The state may go away with the
// page meanwhile; the operation then just ends.
void runCacheStorageOperation(capture::CaptureCoordinator &coordinator, std::weak_ptr<images::CacheUsageState> state,
                              const QString &title, std::function<QCoro::Task<QString>()> action);

} // namespace settings
