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
    // Each entry keeps its name bytes alive, as QLoggingCategory only points at them.
    std::map<QByteArray, std::pair<std::unique_ptr<QByteArray>, std::unique_ptr<QLoggingCategory>>> categories;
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
    const QByteArray key = fullName.toUtf8();
    auto found = r.categories.find(key);
    if (found == r.categories.end()) {
        auto name = std::make_unique<QByteArray>(key);
        auto category = std::make_unique<QLoggingCategory>(name->constData());
        found = r.categories.emplace(key, std::make_pair(std::move(name), std::move(category))).first;
    }
    return *found->second.second;
}

const QLoggingCategory &category(const char *name)
{
    return namedCategory(subsystem() + QLatin1Char('.') + QString::fromUtf8(name));
}

} // namespace platform::log
