#include "platform/Log.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform::log {
namespace {

struct Registry
{
    std::mutex mutex;
    QString subsystem = QStringLiteral("com.quillmote.ui-preview");
    // QLoggingCategory only points at its name: each category points at its
    // entry's key, which lives as long as the entry and never changes.
    std::map<QByteArray, std::unique_ptr<QLoggingCategory>> categories;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void setSubsystem(const QString &subsystem)
{
    std::lock_guard lock(registry().mutex);
    registry().subsystem = subsystem;
}

QString subsystem()
{
    std::lock_guard lock(registry().mutex);
    return registry().subsystem;
}

const QLoggingCategory &namedCategory(const QString &fullName)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const auto [entry, added] = r.categories.try_emplace(fullName.toUtf8());
    if (added)
        // Only warnings and errors are on unless QT_LOGGING_RULES (or
        // QLoggingCategory::setFilterRules) asks for more: a normal start says nothing.
        entry->second = std::make_unique<QLoggingCategory>(entry->first.constData(), QtWarningMsg);
    return *entry->second;
}

const QLoggingCategory &category(const char *name)
{
    return namedCategory(subsystem() + QLatin1Char('.') + QString::fromUtf8(name));
}

} // namespace platform::log
