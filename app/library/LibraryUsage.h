#pragma once

// The part of usage analytics the library session reports through. The
// analytics subsystem implements UsageRecorder; tests use a recording fake.

#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <optional>

namespace library {

enum class UsageEntry { foreground, appAction, globalShortcut, extension };

// An opaque handle of one user operation; the session only keeps it and hands it back.
struct UsageOperation
{
    QUuid id;
    friend bool operator==(const UsageOperation &, const UsageOperation &) = default;
};

enum class UsageFolderAction { add, reconnect };

// One event: its wire name and properties with their raw texts.
struct UsageEvent
{
    QString name;
    QVariantMap properties;

    static UsageEvent searchUsed(qint64 count);
    static UsageEvent filterChanged(const QString &filter, const QString &selection);
    static UsageEvent frameReuse(const QString &action, const QString &stage, qint64 count, const QString &reason);
    static UsageEvent favoriteChanged(bool value, qint64 count);
    static UsageEvent previewOpened(const QString &entry);
    static UsageEvent framesMoved(const QString &outcome, qint64 succeeded, qint64 failed, const QString &reason);

    friend bool operator==(const UsageEvent &, const UsageEvent &) = default;
};

class UsageRecorder
{
public:
    virtual ~UsageRecorder() = default;
    // Absent when usage statistics are off or collection is not permitted.
    virtual std::optional<UsageOperation> beginOperation(UsageEntry entry) = 0;
    // Records nothing without an operation.
    virtual void record(const UsageEvent &event, const std::optional<UsageOperation> &operation) = 0;
    virtual void recordUser(const UsageEvent &event, UsageEntry entry) = 0;
};

} // namespace library
