// The search field's visibility, activation and dismissal over a fake toolbar.
#include "app/window/SearchAnchor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHash>
#include <QRect>

namespace {

using window::SearchAnchor;
using window::SearchEvent;

// The setters only store what they are given, so a test can wipe a value by hand and see whether
// the anchor writes it again. The public fields are the other side: a test sets them to choose
// what the anchor reads.
class FakeToolbar : public window::SearchToolbar
{
public:
    bool field = true;
    bool refuses = false;
    bool hidden = false;
    int width = 0;
    QHash<QString, int> priorities;
    bool isEditing = false;
    bool isComposing = false;
    bool sheet = false;
    QRect fieldRect{100, 0, 240, 30};
    int ended = 0;
    QObject fieldObject;
    QObject *focus = nullptr;
    // What ending the search does to the focus (the field gives it to the window).
    QObject *focusAfterEnd = nullptr;

    bool hasSearchField() const override { return field; }
    void setRefusesFocus(bool value) override { refuses = value; }
    bool searchHidden() const override { return hidden; }
    void setSearchHidden(bool value) override { hidden = value; }
    void setSearchWidth(int value) override { width = value; }
    void setItemPriority(const QString &identifier, int priority) override { priorities[identifier] = priority; }
    bool editing() const override { return isEditing; }
    bool composing() const override { return isComposing; }
    bool sheetAttached() const override { return sheet; }
    bool fieldContains(QPoint point) const override { return fieldRect.contains(point); }
    void endSearchInteraction() override
    {
        // Ending clears the editing state and moves the focus within one call, so the earlier
        // focus survives only if the caller read it beforehand and sets it again.
        ++ended;
        isEditing = false;
        focus = focusAfterEnd;
    }
    QObject *focusObject() const override { return focus; }
    void setFocusObject(QObject *object) override { focus = object; }
    QObject *searchField() const override { return const_cast<QObject *>(&fieldObject); }
};

class SearchAnchorTest : public ::testing::Test
{
protected:
    // The callbacks play the owner: they change focused in the fixture but do not report it. A
    // test has to call push() afterwards before the anchor sees the new value, which is why find()
    // is so often followed by push().
    SearchAnchorTest()
    {
        anchor.onActivate = [this] {
            ++activations;
            focused = true;
            toolbar.isEditing = true;
            toolbar.focus = &toolbar.fieldObject;
        };
        anchor.onDismiss = [this] {
            ++dismissals;
            focused = false;
        };
        anchor.attach(&windowObject, &toolbar);
        push();
        settle();
    }

    void push() { anchor.update(hidden, focused, acceptsFocus, activation); }
    // Runs the work waiting in the event queue. Checks placed before it cover what happens at
    // once, those after it what the anchor put off.
    void settle() { QCoreApplication::processEvents(); }
    SearchEvent event(SearchEvent::Kind kind, QPoint point = {}, int key = 0) const
    {
        return {kind, &windowObject, point, key};
    }
    // Find: a new token, then the pass that follows.
    void find()
    {
        // push() resends whatever token is stored, so a new request needs a value that differs
        // from the last one.
        activation = QUuid::createUuid();
        push();
        settle();
    }

    // The anchor gets plain pointers to the window and the toolbar. Members are destroyed in
    // reverse order, so these two must stay declared before it to outlive it.
    QObject windowObject;
    FakeToolbar toolbar;
    SearchAnchor anchor;
    bool hidden = false;
    bool focused = false;
    bool acceptsFocus = true;
    QUuid activation = QUuid::createUuid();
    int activations = 0;
    int dismissals = 0;
};

TEST_F(SearchAnchorTest, TheToolbarPassSetsWidthPrioritiesAndState)
{
    EXPECT_EQ(toolbar.width, 240);
    // value() gives 0 for an absent key, so 2000 also proves that the entry was written.
    for (const QString &item : SearchAnchor::actionItems)
        EXPECT_EQ(toolbar.priorities.value(item), 2000) << qPrintable(item);
    EXPECT_EQ(toolbar.priorities.value("libraryMetadata"), -1000);
    // The first update carried a token but never activates.
    EXPECT_EQ(activations, 0);

    // The toolbar rebuilding its search item gets everything back.
    hidden = true;
    // Hidden is turned on first so that the state to restore differs from the values wiped below.
    // No update follows itemAdded(), so the anchor has to restore from what it remembers.
    push();
    settle();
    toolbar.width = 0;
    toolbar.hidden = false;
    toolbar.refuses = false;
    toolbar.priorities.clear();
    anchor.itemAdded();
    settle();
    EXPECT_EQ(toolbar.width, 240);
    EXPECT_TRUE(toolbar.hidden);
    EXPECT_TRUE(toolbar.refuses);
    EXPECT_EQ(toolbar.priorities.size(), 5);
}

// The first request fails on acceptsFocus alone and the second on hidden alone. Three requests end
// in one activation, so the refused ones are not made up for later.
TEST_F(SearchAnchorTest, FindActivatesOnlyAShownFieldThatAcceptsFocus)
{
    acceptsFocus = false;
    find();
    hidden = true;
    acceptsFocus = true;
    find();
    EXPECT_EQ(activations, 0);
    hidden = false;
    find();
    EXPECT_EQ(activations, 1);
    EXPECT_FALSE(toolbar.refuses);
}

TEST_F(SearchAnchorTest, EscapeWaitsForTheInputMethod)
{
    find();
    push();
    // During composition Escape belongs to the input method, so handle() returns false and lets
    // the key through. The same key is consumed once composition is over.
    toolbar.isComposing = true;
    EXPECT_FALSE(anchor.handle(event(SearchEvent::Kind::keyDown, {}, Qt::Key_Escape)));
    EXPECT_EQ(dismissals, 0);
    toolbar.isComposing = false;
    EXPECT_TRUE(anchor.handle(event(SearchEvent::Kind::keyDown, {}, Qt::Key_Escape)));
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(toolbar.refuses);
    EXPECT_TRUE(anchor.requiresActivation());
    settle();
    EXPECT_EQ(toolbar.ended, 1);
}

// The field covers x 100 to 339 and y 0 to 29, so (10, 10) is outside and (150, 10) inside.
// handle() returns false for the outside click so that it still reaches its target, and the
// dismissal waits for settle(). In the second half the press in the field comes before settle()
// and cancels the waiting dismissal.
TEST_F(SearchAnchorTest, AClickElsewhereDismissesAfterItTakesEffect)
{
    find();
    push();
    EXPECT_FALSE(anchor.handle(event(SearchEvent::Kind::leftMouseUp, {10, 10})));
    EXPECT_EQ(dismissals, 0);
    settle();
    EXPECT_EQ(dismissals, 1);

    // A click that lands in the field renews the interaction: no dismissal.
    find();
    push();
    anchor.handle(event(SearchEvent::Kind::leftMouseUp, {10, 10}));
    anchor.handle(event(SearchEvent::Kind::leftMouseDown, {150, 10}));
    settle();
    EXPECT_EQ(dismissals, 1);
}

TEST_F(SearchAnchorTest, AfterADismissalAClickOrTabLetsTheFieldTakeFocus)
{
    find();
    push();
    anchor.dismissInteraction();
    ASSERT_TRUE(toolbar.refuses);
    // Cleared by hand so that the click meets a field that is no longer being edited. The click is
    // not consumed, yet it must lift the refusal before the toolbar handles it.
    toolbar.isEditing = false;
    EXPECT_FALSE(anchor.handle(event(SearchEvent::Kind::leftMouseDown, {150, 5})));
    EXPECT_FALSE(toolbar.refuses);
    anchor.dismissInteraction();
    anchor.handle(event(SearchEvent::Kind::keyDown, {}, Qt::Key_Tab));
    EXPECT_FALSE(toolbar.refuses);
}

TEST_F(SearchAnchorTest, SheetsAndOtherWindowsAreLeftAlone)
{
    find();
    push();
    // One obstacle at a time: first a sheet over the right window, then no sheet but an event from
    // another window.
    toolbar.sheet = true;
    EXPECT_FALSE(anchor.handle(event(SearchEvent::Kind::keyDown, {}, Qt::Key_Escape)));
    toolbar.sheet = false;
    QObject other;
    EXPECT_FALSE(anchor.handle({SearchEvent::Kind::keyDown, &other, {}, Qt::Key_Escape}));
    EXPECT_EQ(dismissals, 0);
}

TEST_F(SearchAnchorTest, EndingTheSearchGivesTheFocusBack)
{
    QObject grid;
    toolbar.focus = &grid;
    focused = true;
    push();
    // The user clicked another control: the focus went elsewhere, then ending
    // the search would move it to the window.
    focused = false;
    // With nullptr here the fake drops the focus when the search ends. Finding the grid focused at
    // the end therefore proves that the anchor put it back.
    toolbar.focusAfterEnd = nullptr;
    push();
    settle();
    EXPECT_EQ(toolbar.ended, 1);
    EXPECT_EQ(toolbar.focus, &grid);
}

TEST_F(SearchAnchorTest, HidingTheFieldDismissesIt)
{
    find();
    push();
    // Both values change in a single update, and the checks run without settle(), so hiding has to
    // take effect inside push(). Escape then finds no interaction to dismiss and passes through.
    hidden = true;
    focused = false;
    push();
    EXPECT_TRUE(anchor.requiresActivation());
    EXPECT_TRUE(toolbar.hidden);
    EXPECT_FALSE(anchor.handle(event(SearchEvent::Kind::keyDown, {}, Qt::Key_Escape)));
}

TEST_F(SearchAnchorTest, DetachingShowsTheFieldAgain)
{
    hidden = true;
    acceptsFocus = false;
    push();
    settle();
    ASSERT_TRUE(toolbar.hidden);
    // Detaching must undo hidden and refuses directly, as nothing is settled before the checks.
    anchor.detach();
    EXPECT_FALSE(toolbar.hidden);
    EXPECT_FALSE(toolbar.refuses);
    EXPECT_FALSE(anchor.attached());
    // Deferred steps of the old window do nothing.
    find();
    EXPECT_EQ(activations, 0);
}

} // namespace
