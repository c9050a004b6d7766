/*
 * Stands in for the usage recorder in tests by appending reports to a list in arrival order, so a
 * test can check their names, operation ids and kind. An operation must be begun while recording
 * is enabled for its later reports to be kept.
 */
#pragma once

#include "app/library/LibraryUsage.h"

#include <QList>

namespace librarytest {

// Records what the session reports; every begun operation gets a new id.
class RecordingUsage final : public library::UsageRecorder
{
public:
    struct Entry
    {
        library::UsageEvent event;
        std::optional<library::UsageOperation> operation;
        bool user = false;
    };

    bool enabled = true;
    QList<Entry> entries;
    int operationsBegun = 0;

    std::optional<library::UsageOperation> beginOperation(library::UsageEntry) override
    {
        if (!enabled)
            return std::nullopt;
        ++operationsBegun;
        return library::UsageOperation{QUuid::createUuid()};
    }
    void record(const library::UsageEvent &event, const std::optional<library::UsageOperation> &operation) override
    {
        // A report without an operation is dropped; one whose operation began before `enabled` was
        // cleared is still kept.
        if (operation)
            entries.append({event, operation, false});
    }
    void recordUser(const library::UsageEvent &event, library::UsageEntry) override
    {
        if (enabled)
            entries.append({event, std::nullopt, true});
    }

    QStringList names() const
    {
        QStringList list;
        for (const Entry &entry : entries)
            list << entry.event.name;
        return list;
    }
};

} // namespace librarytest
