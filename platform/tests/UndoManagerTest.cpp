/*
 * Exercises UndoManager's undo and redo stacks, action names and handling of destroyed targets.
 * Counter supplies an action whose undo registers its own inverse, so one function drives undo and
 * redo alike. A table of step sequences checks the counter's value and the state of both stacks at
 * the end, and separate tests cover names, declined actions and the lifetime of targets.
 */
#include "platform/UndoManager.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QSignalSpy>

#include <memory>

namespace {

using platform::UndoManager;

// A counter with undo: each change registers the change that reverts it.
struct Counter : QObject
{
    // Not owned, and must be set before the first add(), which uses it without a check.
    UndoManager *manager = nullptr;
    int value = 0;
    // While true, a registered action returns false and leaves the value alone.
    bool decline = false;

    void add(int amount, const QString &name = QStringLiteral("Add"))
    {
        value += amount;
        // The action calls add() again, so running it registers the opposite change. After add(10)
        // the value is 10; undo runs add(-10), which brings it to 0 and registers add(10) for
        // redo.
        manager->registerUndo(this, [this, amount, name] {
            // The refusal comes before any change, so a declined action leaves neither a new value
            // nor a new registration.
            if (decline)
                return false;
            add(-amount, name);
            return true;
        });
        manager->setActionName(name);
    }
};

// Decline and Accept only switch the counter's flag; they do not touch the manager.
enum class Step { Undo, Redo, Add1, Add10, Decline, Accept };

struct Case
{
    const char *name;
    std::vector<Step> steps;
    // This and the two flags below are the state expected after the last step, not after each one.
    int value;
    bool canUndo;
    bool canRedo;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class UndoManagerTable : public ::testing::TestWithParam<Case> {};

TEST_P(UndoManagerTable, registerTheInverse)
{
    UndoManager manager;
    Counter counter;
    counter.manager = &manager;
    // The results of undo() and redo() are ignored here, since some cases call them with nothing
    // to run; only the final state is judged.
    for (const Step step : GetParam().steps) {
        switch (step) {
        case Step::Undo: manager.undo(); break;
        case Step::Redo: manager.redo(); break;
        case Step::Add1: counter.add(1); break;
        case Step::Add10: counter.add(10); break;
        case Step::Decline: counter.decline = true; break;
        case Step::Accept: counter.decline = false; break;
        }
    }
    EXPECT_EQ(counter.value, GetParam().value);
    EXPECT_EQ(manager.canUndo(), GetParam().canUndo);
    EXPECT_EQ(manager.canRedo(), GetParam().canRedo);
}

using enum Step;
// In redoKeepsEarlierRedo the value goes 1, 11, 1, 0 and back to 1: the redo takes one action,
// moves it to the undo side and leaves the +10 waiting, so both flags are true. In
// newChangeClearsRedo the new +10 drops the undone +1, so nothing is left to redo.
INSTANTIATE_TEST_SUITE_P(
    Cases, UndoManagerTable,
    ::testing::Values(
        Case{"nothingToUndo", {Undo, Redo}, 0, false, false},
        Case{"undoReverts", {Add1, Undo}, 0, false, true},
        Case{"redoReapplies", {Add1, Undo, Redo}, 1, true, false},
        Case{"undoRedoUndo", {Add1, Undo, Redo, Undo}, 0, false, true},
        Case{"undoTwiceInOrder", {Add1, Add10, Undo, Undo}, 0, false, true},
        Case{"undoLastOnly", {Add1, Add10, Undo}, 1, true, true},
        Case{"actionConsumedOnRun", {Add1, Undo, Undo}, 0, false, true},
        Case{"newChangeClearsRedo", {Add1, Undo, Add10}, 10, true, false},
        Case{"redoKeepsEarlierRedo", {Add1, Add10, Undo, Undo, Redo}, 1, true, true},
        Case{"declineLeavesAction", {Add1, Decline, Undo}, 1, true, false},
        Case{"declineThenAccept", {Add1, Decline, Undo, Accept, Undo}, 0, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UndoManager, inverseKeepsActionNameAndDeclinedRegistrationsAreDropped)
{
    UndoManager manager;
    QObject target;
    int runs = 0;
    manager.registerUndo(&target, [&] {
        ++runs;
        // Registers an inverse, then declines: the inverse must not survive.
        manager.registerUndo(&target, [] { return true; });
        return false;
    });
    manager.setActionName(QStringLiteral("Move"));
    EXPECT_EQ(manager.undoActionName(), QStringLiteral("Move"));
    // A declined undo reports false and keeps the action with its name, so it can be tried again.
    EXPECT_FALSE(manager.undo());
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.undoActionName(), QStringLiteral("Move"));

    UndoManager named;
    bool inverseRan = false;
    named.registerUndo(&target, [&] {
        // Registered while the undo runs, so it becomes the redo action. It is given no name of
        // its own and must take over "Favorite".
        named.registerUndo(&target, [&] { inverseRan = true; return true; });
        return true;
    });
    named.setActionName(QStringLiteral("Favorite"));
    // Created after the setup, so it counts only signals from the undo and the redo below, at
    // least one for each.
    QSignalSpy changed(&named, &UndoManager::changed);
    EXPECT_TRUE(named.undo());
    EXPECT_EQ(named.redoActionName(), QStringLiteral("Favorite"));
    EXPECT_TRUE(named.redo());
    EXPECT_TRUE(inverseRan);
    EXPECT_GE(changed.count(), 2);
}

TEST(UndoManager, actionsOfADestroyedTargetAreSkipped)
{
    UndoManager manager;
    bool ran = false;
    auto gone = std::make_unique<QObject>();
    QObject kept;
    manager.registerUndo(&kept, [&] { ran = true; return true; });
    // Registered last, so it is the first action undo() would reach. With its target destroyed, a
    // single undo() must pass over it and run the action of the kept object.
    manager.registerUndo(gone.get(), [] { ADD_FAILURE() << "ran for a destroyed target"; return true; });
    gone.reset();
    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(ran);

    manager.registerUndo(&kept, [] { return true; });
    manager.removeAllActions(&kept);
    // The undo above used up the earlier action and registered no inverse, so removing this one
    // leaves nothing.
    EXPECT_FALSE(manager.canUndo());
}

} // namespace
