// The resizable inspector split as a widget: panes placed from the model,
// the divider's keys and its splitter value for assistive technology, and the
// hosting that configures the split once per turn with the latest state.
#include "InspectorFixture.h"

#include "app/viewer/ui/InspectorColumn.h"
#include "app/viewer/ui/InspectorHosting.h"
#include "app/viewer/ui/InspectorSplitView.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using viewer::ui::InspectorResizeDivider;
using viewer::ui::InspectorSplitView;

struct Split
{
    platform::ManualClock clock;
    std::unique_ptr<InspectorSplitView> view = std::make_unique<InspectorSplitView>(&clock);
    QWidget *detail = new QWidget;
    QWidget *inspector = new QWidget;
    QList<double> committed;
    int closes = 0;

    explicit Split(int width = 1000)
    {
        view->resize(width, 600);
        view->install(detail, inspector);
        view->onWidthCommitted = [this](double w) { committed.append(w); };
        view->onClose = [this] { ++closes; };
        view->show();
        // Reduced motion: the column moves at once, no spring to wait for.
        view->configure(true, 300, true, true);
    }

    void key(Qt::Key key) { QTest::keyClick(view->divider(), key); }
};

TEST(InspectorSplitView, PlacesTheDetailPaneAndTheColumnSideBySide)
{
    Split split;
    EXPECT_EQ(split.detail->geometry(), QRect(0, 0, 700, 600));
    EXPECT_EQ(split.view->inspectorClip()->geometry(), QRect(700, 0, 300, 600));
    EXPECT_EQ(split.inspector->width(), 300);
    EXPECT_FALSE(split.view->divider()->isHidden());
    EXPECT_EQ(split.view->divider()->x(), 700);

    split.view->configure(false, 300, true, true);
    EXPECT_EQ(split.detail->geometry(), QRect(0, 0, 1000, 600));
    EXPECT_TRUE(split.view->divider()->isHidden());
    EXPECT_TRUE(split.view->inspectorClip()->isHidden());
}

TEST(InspectorSplitView, ANarrowWindowKeepsTheDetailPane320Wide)
{
    // At 600 the column may take 280 at most, so the 300 asked for becomes 280.
    Split split(600);
    EXPECT_EQ(split.detail->width(), 320);
    EXPECT_EQ(split.view->model().accessibleRange().upper, 280);
}

struct KeyCase
{
    const char *name;
    double start;
    Qt::Key key;
    double committed;
};

class DividerKeys : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(DividerKeys, ArrowsStepTheWidthByTenWithinTheRangeAndCommitIt)
{
    const KeyCase &c = GetParam();
    Split split;
    split.view->configure(true, c.start, true, true);
    QSignalSpy resizes(split.view.get(), &InspectorSplitView::willBeginDirectResize);
    split.key(c.key);
    ASSERT_EQ(split.committed.size(), 1);
    EXPECT_EQ(split.committed.first(), c.committed);
    EXPECT_EQ(split.view->model().displayedWidth(), c.committed);
    EXPECT_EQ(resizes.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Widths, DividerKeys,
                         ::testing::Values(KeyCase{"leftWidens", 300, Qt::Key_Left, 310},
                                           KeyCase{"rightNarrows", 300, Qt::Key_Right, 290},
                                           KeyCase{"leftAtTheTopStays", 440, Qt::Key_Left, 440},
                                           KeyCase{"rightNearTheBottomStops", 245, Qt::Key_Right, 240}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(InspectorSplitView, EscapeClosesAndAClosedOrDisabledDividerIgnoresKeys)
{
    Split split;
    split.key(Qt::Key_Escape);
    EXPECT_EQ(split.closes, 1);

    split.view->configure(true, 300, true, false);
    split.key(Qt::Key_Escape);
    split.key(Qt::Key_Left);
    EXPECT_EQ(split.closes, 1);
    EXPECT_TRUE(split.committed.isEmpty());
    EXPECT_EQ(split.view->model().displayedWidth(), 300);
}

TEST(InspectorSplitView, ADragMovesTheColumnAndCommitsTheClampedWidthOnRelease)
{
    Split split;
    InspectorResizeDivider *divider = split.view->divider();
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(2, 100));
    QTest::mouseMove(divider, QPoint(-48, 100));
    EXPECT_TRUE(split.view->model().isDragging());
    EXPECT_NEAR(split.view->model().displayedWidth(), 350, 1);
    QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(-48, 100));
    EXPECT_FALSE(split.view->model().isDragging());
    ASSERT_EQ(split.committed.size(), 1);
    EXPECT_NEAR(split.committed.first(), 350, 1);
}

TEST(InspectorResizeDivider, IsASplitterWithTheColumnWidthAsItsValue)
{
    Split split;
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(split.view->divider());
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->role(), QAccessible::Splitter);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Inspector width"));
    EXPECT_EQ(accessible->text(QAccessible::Help), QStringLiteral("Drag to resize the inspector, or use the arrow keys."));
    QAccessibleValueInterface *value = accessible->valueInterface();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->currentValue().toDouble(), 300);
    EXPECT_EQ(value->minimumValue().toDouble(), 240);
    EXPECT_EQ(value->maximumValue().toDouble(), 440);

    value->setCurrentValue(QStringLiteral("400"));
    EXPECT_TRUE(split.committed.isEmpty());
    value->setCurrentValue(999.0);
    EXPECT_EQ(split.committed, QList<double>{440});
    EXPECT_EQ(value->currentValue().toDouble(), 440);

    split.view->configure(false, 440, true, true);
    value->setCurrentValue(300.0);
    EXPECT_EQ(split.committed.size(), 1);
}

TEST(InspectorSplitView, OpensOnASpringThatSettlesAtTheWidth)
{
    platform::ManualClock clock;
    InspectorSplitView view(&clock);
    view.resize(1000, 600);
    view.install(new QWidget, new QWidget);
    view.show();
    view.configure(true, 300, false, true);
    EXPECT_TRUE(view.springRunning());
    for (int frame = 0; frame < 300 && view.springRunning(); ++frame) {
        clock.advance(std::chrono::milliseconds(16));
        QTest::qWait(20);
    }
    EXPECT_FALSE(view.springRunning());
    EXPECT_EQ(view.model().displayedWidth(), 300);
}

TEST(InspectorHosting, TwoUpdatesInOneTurnConfigureTheSplitOnceWithTheLatest)
{
    inspectortest::InspectorFixture f;
    viewer::ui::InspectorHosting hosting(*f.session);
    std::unique_ptr<QWidget> split(hosting.wrap(new QWidget));
    split->resize(1000, 600);
    hosting.configure(true, 280, true, true);
    hosting.configure(true, 360, true, true);
    EXPECT_TRUE(hosting.configurationScheduled());
    EXPECT_FALSE(hosting.split()->model().isPresented());
    QCoreApplication::processEvents();
    EXPECT_FALSE(hosting.configurationScheduled());
    EXPECT_TRUE(hosting.split()->model().isPresented());
    EXPECT_EQ(hosting.split()->model().displayedWidth(), 360);
    EXPECT_TRUE(hosting.column()->metadataActive());

    // Stopped with a configuration pending: it never reaches the split.
    hosting.configure(false, 360, true, true);
    hosting.stop();
    QCoreApplication::processEvents();
    EXPECT_TRUE(hosting.split()->model().isPresented());
}

TEST(InspectorHosting, ACommittedWidthGoesBackOnceAndReturnsUnchanged)
{
    inspectortest::InspectorFixture f;
    viewer::ui::InspectorHosting hosting(*f.session);
    QList<double> widths;
    hosting.widthCommitted = [&widths](double w) { widths.append(w); };
    std::unique_ptr<QWidget> split(hosting.wrap(new QWidget));
    split->resize(1000, 600);
    split->show();
    hosting.configure(true, 300, true, true);
    QCoreApplication::processEvents();
    hosting.split()->step(true);
    EXPECT_EQ(widths, QList<double>{310});
    hosting.configure(true, 310, true, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(widths, QList<double>{310});
    EXPECT_EQ(hosting.split()->model().displayedWidth(), 310);
}

} // namespace
