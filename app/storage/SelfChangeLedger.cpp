/*
 * Keeps the time of the latest note for each path in one table behind a mutex, so notes and
 * lookups may come from different threads.
 */
#include "app/storage/SelfChangeLedger.h"

#include <QDateTime>
#include <QHash>

#include <mutex>

namespace storage::SelfChangeLedger {
namespace {

std::mutex mutex;
QHash<QString, qint64> notes;
// Lookups with a longer window than this can miss, since note() drops older entries.
constexpr qint64 keptMilliseconds = 60'000;

} // namespace

void note(const QString &path)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::lock_guard lock(mutex);
    for (auto it = notes.begin(); it != notes.end();)
        it = now - it.value() > keptMilliseconds ? notes.erase(it) : std::next(it);
    notes.insert(path, now);
}

bool contains(const QString &path, qint64 withinMilliseconds)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::lock_guard lock(mutex);
    const auto it = notes.constFind(path);
    return it != notes.constEnd() && now - it.value() <= withinMilliseconds;
}

} // namespace storage::SelfChangeLedger
