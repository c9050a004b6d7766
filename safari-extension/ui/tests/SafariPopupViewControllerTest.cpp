// The popover's window: what the model hears as it shows and hides, its size
// before and after the view is measured, and the process's one instance.
#include "safari-extension/ui/tests/PopupModelFake.h"

#include "safari-extension/ui/SafariPopupView.h"
#include "safari-extension/ui/SafariPopupViewController.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace safariextension::ui {
namespace {

using testing::PopupModelFake;
using testing::PopupState;

TEST(SafariPopupViewControllerTest, TellsTheModelWhenItAppearsAndDisappears)
{
    PopupModelFake model;
    SafariPopupViewController popover(model);
    EXPECT_TRUE(popover.windowFlags().testFlag(Qt::Popup));
    EXPECT_TRUE(popover.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(model.calls.isEmpty());

    popover.show();
    EXPECT_EQ(model.calls, QStringList{QStringLiteral("popupAppeared")});
    popover.hide();
    popover.show();
    popover.hide();
    // Hiding a window that is already hidden adds nothing, so the log ends at four entries.
    popover.hide();
    EXPECT_EQ(model.calls,
              (QStringList{QStringLiteral("popupAppeared"), QStringLiteral("popupDisappeared"),
                           QStringLiteral("popupAppeared"), QStringLiteral("popupDisappeared")}));
}

// With nothing focused, keys go to the popup window itself.
TEST(SafariPopupViewControllerTest, ReturnAndEscapeReachThePopover)
{
    PopupModelFake model;
    SafariPopupViewController popover(model);
    popover.show();
    QTest::keyClick(&popover, Qt::Key_Return);
    // Writing the state alone would leave the button enabled. The signal makes the view read
    // canCapture() again, which is now false, so the second Return logs nothing.
    model.state.target = false;
    Q_EMIT model.changed();
    QTest::keyClick(&popover, Qt::Key_Return);
    // Not a default action key, so it goes on to QWidget, which closes a popup window on Escape.
    // The hide event then logs the disappearance.
    QTest::keyClick(&popover, Qt::Key_Escape);
    EXPECT_FALSE(popover.isVisible());
    EXPECT_EQ(model.calls,
              (QStringList{QStringLiteral("popupAppeared"), QStringLiteral("captureFromPopup"),
                           QStringLiteral("popupDisappeared")}));
}

TEST(SafariPopupViewControllerTest, GoingAwayWhileShownIsADisappearance)
{
    PopupModelFake model;
    auto *popover = new SafariPopupViewController(model);
    popover->show();
    // The destructor has to report this itself: once the base class hides the window, the
    // hideEvent() override is no longer reached.
    delete popover;
    EXPECT_EQ(model.calls, (QStringList{QStringLiteral("popupAppeared"), QStringLiteral("popupDisappeared")}));
}

TEST(SafariPopupViewControllerTest, SizeStartsAtTheDefaultThenFollowsTheView)
{
    PopupModelFake model;
    SafariPopupViewController popover(model);
    // The view has already measured itself during construction, but it reports no size before it
    // is shown.
    EXPECT_EQ(popover.preferredContentSize(), QSize(340, 275));
    EXPECT_EQ(popover.size(), QSize(340, 275));

    popover.show();
    const QSize measured = popover.view().size();
    EXPECT_EQ(measured.width(), 340);
    // If the view measured exactly 275, the checks below could not tell a reported size from the
    // initial one.
    EXPECT_NE(measured.height(), 275);
    EXPECT_EQ(popover.preferredContentSize(), measured);
    EXPECT_EQ(popover.size(), measured);

    PopupState state;
    // The status is empty before and after, so the offer adds a row without replacing one, and the
    // height must grow.
    state.offer = true;
    model.set(state);
    EXPECT_GT(popover.size().height(), measured.height());
    EXPECT_EQ(popover.size(), popover.view().size());
    EXPECT_EQ(popover.size().width(), 340);
}

TEST(SafariPopupViewControllerTest, SharedInstanceLivesWithItsModel)
{
    QPointer<SafariPopupViewController> first;
    {
        PopupModelFake model;
        PopupModelFake other;
        first = &SafariPopupViewController::shared(model);
        // Asking with a different model returns the existing popover, still bound to `model`.
        EXPECT_EQ(&SafariPopupViewController::shared(other), first.data());
        // Left showing when the block ends. QPointers are cleared before destroyed() is emitted,
        // so the popover, deleted by that signal, finds its model pointer null and makes no call
        // on it.
        first->show();
    }
    EXPECT_TRUE(first.isNull()) << "the popover goes with its model";

    PopupModelFake next;
    SafariPopupViewController &again = SafariPopupViewController::shared(next);
    again.show();
    EXPECT_EQ(next.calls, QStringList{QStringLiteral("popupAppeared")});
    // Deleting it here clears the static pointer inside shared(), so a later call would make a new
    // popover.
    delete &again;
}

} // namespace
} // namespace safariextension::ui
