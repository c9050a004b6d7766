/*
 * Turns named events and intervals into records and hands each one to a single process-wide sink.
 * Every event, begin and end asks currentSink() afresh, so a sink set by setSink() also receives
 * records from Signposter objects that exist already, and may get an end whose begin went to the
 * sink before it. Interval numbers come from one counter shared by all categories.
 */
#include "platform/Signposter.h"

#include "platform/Log.h"

#include <atomic>

namespace platform {
namespace {

class LogSignpostSink final : public SignpostSink
{
public:
    void record(const SignpostRecord &r) override
    {
        const QByteArray category = r.category.toUtf8();
        const QLoggingCategory &log = log::category(category.constData());
        switch (r.kind) {
        case SignpostRecord::Kind::event:
            qCDebug(log).noquote() << "event" << r.name << r.message;
            break;
        case SignpostRecord::Kind::intervalBegin:
            qCDebug(log).noquote() << "begin" << r.name << r.intervalID << r.message;
            break;
        case SignpostRecord::Kind::intervalEnd:
            qCDebug(log).noquote() << "end" << r.name << r.intervalID << r.message;
            break;
        }
    }
};

std::mutex g_sinkMutex;
std::shared_ptr<SignpostSink> g_sink;
// Numbering starts at 1 because events carry 0 as their interval ID.
std::atomic<std::uint64_t> g_nextInterval{1};

// Hands out a shared_ptr copy, so record() runs outside g_sinkMutex and the sink stays alive even
// when setSink() replaces it meanwhile. The log sink is created on first use, and again after
// setSink(nullptr).
std::shared_ptr<SignpostSink> currentSink()
{
    std::lock_guard lock(g_sinkMutex);
    if (!g_sink)
        g_sink = std::make_shared<LogSignpostSink>();
    return g_sink;
}

} // namespace

void RecordingSignpostSink::record(const SignpostRecord &record)
{
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
}

std::vector<SignpostRecord> RecordingSignpostSink::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

void RecordingSignpostSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

Signposter::Signposter(QString category)
    : m_category(std::move(category))
{
}

void Signposter::emitEvent(const QString &name, const QString &message) const
{
    currentSink()->record({SignpostRecord::Kind::event, m_category, name, 0, message,
                           std::chrono::steady_clock::now()});
}

SignpostInterval Signposter::beginInterval(const QString &name, const QString &message) const
{
    // One clock reading serves both the returned interval and its begin record, so the two times
    // agree exactly.
    SignpostInterval interval{name, g_nextInterval.fetch_add(1), std::chrono::steady_clock::now()};
    currentSink()->record({SignpostRecord::Kind::intervalBegin, m_category, name, interval.id, message,
                           interval.begin});
    return interval;
}

void Signposter::endInterval(const SignpostInterval &interval, const QString &message) const
{
    currentSink()->record({SignpostRecord::Kind::intervalEnd, m_category, interval.name, interval.id, message,
                           std::chrono::steady_clock::now()});
}

void Signposter::setSink(std::shared_ptr<SignpostSink> sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

} // namespace platform
