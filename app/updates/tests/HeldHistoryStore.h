#pragma once

// A release-history store whose refreshes wait until the test answers them,
// so that a test sees the page while a refresh runs.

#include "app/updates/ReleaseHistorySource.h"

#include <QCoro/QCoroTimer>

#include <chrono>
#include <stdexcept>
#include <variant>

namespace updatestest {

class HeldHistoryStore final : public updates::ReleaseHistorySource
{
public:
    using Answer = std::variant<updates::ReleaseHistory, QString>;

    std::optional<updates::ReleaseHistory> cached;
    mutable int refreshes = 0;
    mutable int running = 0;

    // Finishes the refresh that waits now: with a history, or failing with the text.
    void answer(Answer given) { m_answer = std::move(given); }
    // Every refresh, waiting or to come, fails at once.
    void close() { m_closed = true; }

    std::optional<updates::ReleaseHistory> cachedHistory() const override { return cached; }

    QCoro::Task<updates::ReleaseHistory> refresh(std::stop_token) const override
    {
        ++refreshes;
        ++running;
        while (!m_answer && !m_closed)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        Answer next = m_answer ? *std::exchange(m_answer, std::nullopt) : Answer(QStringLiteral("Closed."));
        --running;
        if (const auto *message = std::get_if<QString>(&next))
            throw std::runtime_error(message->toStdString());
        updates::ReleaseHistory history = std::get<updates::ReleaseHistory>(next);
        co_return history;
    }

private:
    mutable std::optional<Answer> m_answer;
    bool m_closed = false;
};

// A release as the history lists it.
inline updates::UpdateRelease release(const char *version, qint64 build, const char *channel = "stable",
                                      const char *minimumSystem = "12.0.0",
                                      updates::UpdateRelease::Notes notes = {})
{
    updates::UpdateRelease made;
    made.version = QString::fromUtf8(version);
    made.build = build;
    made.date = QStringLiteral("2026-03-04");
    made.channel = QString::fromUtf8(channel);
    made.minimumSystemVersion = QString::fromUtf8(minimumSystem);
    made.notes = std::move(notes);
    return made;
}

} // namespace updatestest
