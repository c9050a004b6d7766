#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

struct SignpostRecord
{
    enum class Kind { event, intervalBegin, intervalEnd };

    Kind kind = Kind::event;
    QString category;
    QString name;
    std::uint64_t intervalID = 0;
    QString message;
    std::chrono::steady_clock::time_point time;

    bool operator==(const SignpostRecord &) const = default;
};

class SignpostSink
{
public:
    virtual ~SignpostSink() = default;
    virtual void record(const SignpostRecord &record) = 0;
};

// Keeps every record, for tests.
class RecordingSignpostSink final : public SignpostSink
{
public:
    void record(const SignpostRecord &record) override;
    std::vector<SignpostRecord> records() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<SignpostRecord> m_records;
};

// An open interval, ended once by Signposter::endInterval.
struct SignpostInterval
{
    QString name;
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point begin;
};

// Performance events and intervals in one category ("Startup", "Grid", ...).
// By default they go to the debug level of the category's log; a test can
// install a recording sink instead.
class Signposter
{
public:
    explicit Signposter(QString category);

    void emitEvent(const QString &name, const QString &message = {}) const;
    SignpostInterval beginInterval(const QString &name, const QString &message = {}) const;
    void endInterval(const SignpostInterval &interval, const QString &message = {}) const;

    // Replaces the process-wide sink; nullptr restores the log sink.
    static void setSink(std::shared_ptr<SignpostSink> sink);

private:
    QString m_category;
};

} // namespace platform
