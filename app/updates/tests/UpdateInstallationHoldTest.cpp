// The installation hold over a real library session: the preparation takes
// the session's file-change barrier and waits for its running work, as the
// capture coordinator's does; the release gives the barrier back.

#include "app/library/tests/SessionFixture.h"
#include "app/updates/tests/UpdateControllerTesting.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace updatestest;

namespace {

// Each granted preparation takes the session's barrier once and each release gives it back once,
// so `releases` together with barrierFree() shows both a forgotten and a doubled release.
struct Hold : ControllerFixture, testing::Test
{
    librarytest::SessionFixture sessionFixture;
    // Initialized from sessionFixture, so it has to stay declared after it.
    library::LibrarySession &session = sessionFixture.make();
    int releases = 0;
    // Answers of the preparation held back until the test lets them through.
    std::vector<std::function<void()>> heldAnswers;
    bool holdAnswers = false;

    Hold()
    {
        make();
        controller->start();
        controller->prepareInstallation = [this](std::function<void(bool)> done) { prepare(std::move(done)); };
        controller->releaseInstallation = [this] {
            ++releases;
            session.endFileChanges();
        };
    }

    // Takes the barrier at once and answers later, when the session's running work is done. From a
    // successful take on, the barrier is owed back through releaseInstallation, whatever becomes
    // of the installation.
    void prepare(std::function<void(bool)> done)
    {
        if (!session.beginFileChanges()) {
            // Nothing was taken, so a refusal must not lead to a release.
            done(false);
            return;
        }
        // The coroutine takes its values as parameters, which are kept in its frame. Captures
        // would live in the temporary lambda, gone at the end of this statement while the
        // coroutine is still waiting.
        [](Hold *self, std::function<void(bool)> done) -> QCoro::Task<void> {
            auto barrier = self->session.awaitFileBarrier();
            co_await barrier;
            if (self->holdAnswers)
                self->heldAnswers.push_back([done] { done(true); });
            else
                done(true);
        }(this, std::move(done));
    }

    // A writer can take the barrier: nothing holds it.
    bool barrierFree()
    {
        // Takes the barrier and gives it straight back, so asking leaves the session as it was.
        if (!session.beginFileChanges())
            return false;
        session.endFileChanges();
        return true;
    }

    void prepareInstallation()
    {
        reach(Phase::ready);
        // Drops the install reply logged on the way to ready, leaving only the one for the
        // installation.
        log.replies.clear();
        controller->install();
        ASSERT_TRUE(settleUntil([&] { return controller->phase() == Phase::installing; }));
        ASSERT_TRUE(controller->installationPrepared());
        ASSERT_TRUE(session.hasFileBarrier());
        ASSERT_FALSE(session.beginFileChanges()) << "the barrier is held for the installation";
    }
};

} // namespace

TEST_F(Hold, ReleasedExactlyOnceWhenTheCycleEnds)
{
    prepareInstallation();
    EXPECT_EQ(log.replies, (std::vector{FrameworkChoice::install}));
    controller->finishCycle();
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(controller->installationPrepared());
    EXPECT_EQ(controller->phase(), Phase::idle);
    // Two more endings after the release: neither may give back a barrier that is no longer held.
    controller->finishCycle();
    controller->fail(QStringLiteral("The update could not be installed."));
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(barrierFree());
}

TEST_F(Hold, ReleasedExactlyOnceOnAFailure)
{
    prepareInstallation();
    controller->fail(QStringLiteral("The update could not be installed."));
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(controller->installationPrepared());
    // The engine ends the cycle after the error; failed stays.
    controller->finishCycle();
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(controller->phase(), Phase::failed);
    EXPECT_TRUE(barrierFree());
}

TEST_F(Hold, ARefusedTakeReleasesNothing)
{
    // The test holds the barrier itself, so the hook's own take fails and it answers false at
    // once.
    ASSERT_TRUE(session.beginFileChanges());
    reach(Phase::ready);
    int blocked = 0;
    controller->install([&] { ++blocked; });
    ASSERT_TRUE(settleUntil([&] { return blocked == 1; }));
    EXPECT_EQ(controller->phase(), Phase::ready);
    controller->finishCycle();
    // A release here would end the file changes of the test, which still holds the barrier.
    EXPECT_EQ(releases, 0);
    session.endFileChanges();
}

// A preparation that answers after its cycle ended, or after the framework
// moved on, gives the barrier back and neither marks nor installs.
TEST_F(Hold, APreparationOutlivingItsCycleGivesTheBarrierBack)
{
    // Each entry ends or overtakes the cycle while its preparation has taken the barrier but not
    // yet answered.
    const std::vector<std::pair<const char *, std::function<void()>>> endings = {
        {"finishCycle", [&] { controller->finishCycle(); }},
        {"fail", [&] { controller->fail(QStringLiteral("The feed could not be read.")); }},
        {"ready again", [&] { engine->readyToInstall(); }},
        {"a new cycle's preparation", [&] {
             controller->finishCycle();
             reach(Phase::ready);
             log.replies.clear();
             // This hook never answers, so the new cycle is itself waiting when the old answer
             // arrives and must not take that answer for its own.
             controller->prepareInstallation = [](std::function<void(bool)>) {};
             controller->install();
             settle();
         }},
    };
    for (const auto &[ending, run] : endings) {
        make();
        controller->start();
        // The hooks belong to the controller, so each one made in this loop needs them set again.
        controller->prepareInstallation = [this](std::function<void(bool)> done) { prepare(std::move(done)); };
        controller->releaseInstallation = [this] {
            ++releases;
            session.endFileChanges();
        };
        releases = 0;
        log.replies.clear();
        holdAnswers = true;
        reach(Phase::ready);
        log.replies.clear();
        controller->install();
        // Waits until the barrier is taken and the answer is parked, the state in which the ending
        // has to strike.
        ASSERT_TRUE(settleUntil([&] { return heldAnswers.size() == 1; })) << ending;
        ASSERT_TRUE(session.hasFileBarrier()) << ending;

        run();
        // The endings lead to different phases, for example idle, failed or ready, so the phase is
        // noted here and the late answer must leave it as it is.
        const Phase after = controller->phase();
        // Empties the list before the answers run, so the next round again waits for exactly one.
        for (auto &answer : std::exchange(heldAnswers, {}))
            answer();
        // One release in all, whether the ending or the late answer caused it.
        EXPECT_EQ(releases, 1) << ending;
        EXPECT_FALSE(controller->installationPrepared()) << ending;
        EXPECT_TRUE(log.replies.empty()) << ending << ": nothing installs";
        EXPECT_EQ(controller->phase(), after) << ending;
        EXPECT_TRUE(barrierFree()) << ending;
        holdAnswers = false;
    }
}
