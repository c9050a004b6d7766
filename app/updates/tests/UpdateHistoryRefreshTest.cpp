// The release history as the controller keeps it: the cached copy at start,
// one refresh at a time, and the failures reported beside the shown history.

#include "app/updates/tests/UpdateControllerTesting.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <variant>

using namespace updatestest;
using updates::ReleaseHistory;

namespace {

// A store whose refreshes answer, a moment later, in the order given; an
// answer that is text fails with that description.
class ScriptedHistoryStore final : public updates::ReleaseHistorySource
{
public:
    using Answer = std::variant<ReleaseHistory, QString>;

    std::optional<ReleaseHistory> cached;
    // Mutable like the counters, because refresh() is const in the interface and still has to use
    // up an answer.
    mutable std::deque<Answer> answers;
    mutable int refreshes = 0;
    mutable int cacheReads = 0;

    std::optional<ReleaseHistory> cachedHistory() const override
    {
        ++cacheReads;
        return cached;
    }

    // A QCoro task runs up to its first suspension when called, so the count and the choice of
    // answer follow the order of calls, and `refreshes` can be checked without processing events.
    QCoro::Task<ReleaseHistory> refresh(std::stop_token) const override
    {
        ++refreshes;
        // An empty queue becomes an ordinary failure with a telling text, so an unexpected refresh
        // shows up in the history message.
        Answer next = answers.empty() ? Answer(QStringLiteral("No answer scripted.")) : answers.front();
        if (!answers.empty())
            answers.pop_front();
        // Suspends every refresh, so that a test can see refreshingHistory() as true and act
        // before the answer is there.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (const auto *message = std::get_if<QString>(&next))
            throw std::runtime_error(message->toStdString());
        ReleaseHistory history = std::get<ReleaseHistory>(next);
        co_return history;
    }
};

// One release with the text as its version, which is enough to make two histories compare as
// different.
ReleaseHistory historyOf(const char *text)
{
    ReleaseHistory history;
    updates::UpdateRelease release;
    release.version = QString::fromUtf8(text);
    history.releases.push_back(release);
    return history;
}

// The fixture keeps its own share of the store, so counters and answers can be read and refilled
// across controllers, even after the last one is gone.
struct History : ControllerFixture, testing::Test
{
    std::shared_ptr<ScriptedHistoryStore> store = std::make_shared<ScriptedHistoryStore>();

    UpdateController &makeWithStore(bool historyEnabled = true)
    {
        // Clears away the previous controller and its engine pointer. The plain controller made
        // here is given no store, so it adds nothing to cacheReads, and it is replaced below by
        // one with the history options make() does not offer.
        make();
        UpdateController::Options options;
        options.configuration = updates::UpdateConfiguration{};
        options.defaults = defaults.get();
        options.historyStore = store;
        options.historyEnabled = historyEnabled;
        options.makeEngine = [this](UpdateController &owner) {
            auto made = std::make_unique<ScriptedUpdateEngine>(owner, log);
            engine = made.get();
            return made;
        };
        controller = std::make_unique<UpdateController>(std::move(options));
        return *controller;
    }

    void finishRefresh()
    {
        // A failed assertion only leaves this helper; the calling test goes on and reports its own
        // failures.
        ASSERT_TRUE(settleUntil([&] { return !controller->refreshingHistory(); }));
    }
};

} // namespace

TEST_F(History, TheCachedCopyShowsFromTheStartUnlessHistoryIsOff)
{
    store->cached = historyOf("cached");
    EXPECT_EQ(makeWithStore().history(), historyOf("cached"));
    auto &off = makeWithStore(false);
    EXPECT_FALSE(off.history().has_value());
    off.refreshHistory();
    EXPECT_FALSE(off.refreshingHistory());
    // The one read belongs to the first controller. With history off the store is not even asked
    // for its cached copy.
    EXPECT_EQ(store->cacheReads, 1);
    EXPECT_EQ(store->refreshes, 0);
}

TEST_F(History, EveryCheckRefreshesOneAtATime)
{
    store->answers = {historyOf("fresh"), historyOf("fresher")};
    auto &c = makeWithStore();
    // check() starts the refresh by itself, alongside the engine's check.
    c.check();
    EXPECT_TRUE(c.refreshingHistory());
    c.refreshHistory();
    c.refreshHistory();
    // The two calls made during the refresh are dropped and not queued. The second answer
    // therefore stays in the store until the call after finishRefresh().
    EXPECT_EQ(store->refreshes, 1);
    finishRefresh();
    EXPECT_EQ(c.history(), historyOf("fresh"));
    EXPECT_FALSE(c.historyMessage().has_value());
    c.refreshHistory();
    finishRefresh();
    EXPECT_EQ(store->refreshes, 2);
    EXPECT_EQ(c.history(), historyOf("fresher"));
}

TEST_F(History, AFailureKeepsTheShownHistoryAndSaysWhy)
{
    struct Row
    {
        const char *name;
        // Serves twice: as the store's cached copy and as the history still shown after the
        // failure, which for the second row is none.
        std::optional<ReleaseHistory> cached;
        QString expected;
    };
    const Row rows[] = {
        {"with a cached copy", historyOf("cached"),
         QStringLiteral("Showing saved release notes. The server could not be reached.")},
        {"with none", std::nullopt, QStringLiteral("The server could not be reached.")},
    };
    for (const auto &row : rows) {
        store->cached = row.cached;
        store->answers = {QStringLiteral("The server could not be reached.")};
        auto &c = makeWithStore();
        c.refreshHistory();
        finishRefresh();
        EXPECT_EQ(c.historyMessage(), row.expected) << row.name;
        EXPECT_EQ(c.history(), row.cached) << row.name;
        // A failed refresh is reported through historyMessage() alone and leaves the update's own
        // phase and message untouched.
        EXPECT_EQ(c.phase(), Phase::idle) << row.name;
        EXPECT_EQ(c.message(), QStringLiteral("Check for a newer version of Quillmote.")) << row.name;

        // The next success clears the message.
        store->answers = {historyOf("fresh")};
        c.refreshHistory();
        finishRefresh();
        EXPECT_FALSE(c.historyMessage().has_value()) << row.name;
    }
}

TEST_F(History, ARefreshOutlivingTheControllerChangesNothing)
{
    store->answers = {historyOf("late")};
    makeWithStore().refreshHistory();
    // The refresh is suspended in its sleep at this point and resumes after the controller is
    // gone.
    controller.reset();
    settle();
    // settle() does not wait for the store's timer of one millisecond; these 50 leave ample time
    // for the answer to arrive, and the test fails by crashing if it still reaches for the
    // controller.
    QDeadlineTimer deadline(50);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(store->refreshes, 1);
}
