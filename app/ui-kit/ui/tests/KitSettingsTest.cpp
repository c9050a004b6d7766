// Settings rows: the switch between one line and the stacked layout at
// exactly title + 36 + control, and the title hidden from assistive
// technologies on request.
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"
#include "app/ui-kit/ui/tests/KitTestSupport.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

using namespace kit;
using namespace kittest;

namespace {

// Measures settings rows after a real layout pass and checks where title and control end up, what
// assistive technologies see, and how rows add up in a card. control() supplies a blank widget of
// fixed size, so the expected positions follow from plain arithmetic. The geometry tests show a
// window first and then call layOut() with the width to examine.
QWidget *control(QSize size)
{
    auto *widget = new QWidget;
    widget->setFixedSize(size);
    return widget;
}

class KitSettingsRow : public testing::Test
{
protected:
    void SetUp() override { useScheme(false); }

    // Lays the row out at `width` inside a window, as a settings page would.
    static void layOut(QWidget &window, int width)
    {
        // Resizing alone may leave layout work queued. Processing events delivers it, and
        // activate() settles what remains, so the geometry can be read at once. The height of 200
        // is surplus that the stretch below the row takes up.
        window.resize(width, 200);
        QApplication::processEvents();
        window.layout()->activate();
    }
};

TEST_F(KitSettingsRow, SwitchesAtExactlyTitlePlus36PlusControl)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString title = QStringLiteral("Show the capture confirmation");
    const QSize controlSize(84, 22);
    auto *row = new QmdSettingsRowLayout(title, false, control(controlSize));
    layout->addWidget(row);
    layout->addStretch();
    window.show();

    // Text widths can be fractional; rounding up gives the first whole width that holds the title,
    // so 190.2 counts as 191.
    const int titleWidth = int(std::ceil(QFontMetricsF(row->titleLabel()->font()).horizontalAdvance(title)));
    // With a title 190 wide the threshold is 190 + 36 + 84 = 310: one line at 310, stacked at 309.
    const int threshold = titleWidth + 36 + controlSize.width();

    layOut(window, threshold);
    ASSERT_EQ(row->width(), threshold);
    EXPECT_EQ(row->arrangement(), settings::RowArrangement::horizontal);
    // QRect::right() is the last column inside, one less than left + width.
    EXPECT_EQ(row->content()->geometry().right(), threshold - 1) << "the control trails";
    EXPECT_EQ(row->titleLabel()->x(), 0);
    EXPECT_EQ(row->titleLabel()->width(), titleWidth) << "the title is never truncated on one line";
    EXPECT_NEAR(row->content()->geometry().center().y(), row->titleLabel()->geometry().center().y(), 1);

    layOut(window, threshold - 1);
    EXPECT_EQ(row->arrangement(), settings::RowArrangement::stacked);
    // bottom() is the last row inside, hence the + 1: a title 16 high at y 0 ends at 15, and the
    // control starts at 24.
    EXPECT_EQ(row->content()->y(), row->titleLabel()->geometry().bottom() + 1 + 8) << "8 below the title";
    EXPECT_EQ(row->content()->geometry().right(), threshold - 2) << "trailing on its own line";
    EXPECT_EQ(row->titleLabel()->x(), 0) << "the title leads";

    layOut(window, threshold + 40);
    EXPECT_EQ(row->arrangement(), settings::RowArrangement::horizontal) << "widening switches back";
}

TEST_F(KitSettingsRow, ALongTitleWrapsInTheStackedLayoutInsteadOfTruncating)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString title = QStringLiteral("Keep a copy of every saved frame in the Unsorted folder of the library");
    // On one line, 180 would leave the title only 180 - 36 - 60 = 84.
    auto *row = new QmdSettingsRowLayout(title, false, control(QSize(60, 20)));
    layout->addWidget(row);
    layout->addStretch();
    window.show();
    layOut(window, 180);
    EXPECT_EQ(row->arrangement(), settings::RowArrangement::stacked);
    const int lineHeight = row->titleLabel()->fontMetrics().height();
    EXPECT_GE(row->titleLabel()->height(), 2 * lineHeight) << "wrapped over several lines";
    EXPECT_LE(row->titleLabel()->width(), 180);
    // Title height, the gap of 8 and the control's height of 20.
    EXPECT_GE(row->height(), row->titleLabel()->height() + 8 + 20) << "the row grows to hold both";
}

TEST_F(KitSettingsRow, AHiddenLabelLeavesOnlyTheControlForAssistiveTechnologies)
{
    // The pass with false shows that the checks below can tell a visible title from a hidden one.
    for (const bool hidden : {false, true}) {
        QmdSettingsRowLayout row(QStringLiteral("Image format"), hidden, control(QSize(80, 20)));
        // Qt reports a widget that isn't shown as invisible, which would blur the state checked
        // here.
        row.show();
        QAccessibleInterface *label = QAccessible::queryAccessibleInterface(row.titleLabel());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->state().invisible, hidden);
        EXPECT_EQ(label->text(QAccessible::Name).isEmpty(), hidden);
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(row.content())->state().invisible);
    }
}

TEST_F(KitSettingsRow, ACardStacksRowsAndDividersWithoutPadding)
{
    QmdSettingsCard card;
    card.contentLayout()->addWidget(new QmdSettingsRowLayout(QStringLiteral("A"), false, control(QSize(10, 30))));
    card.contentLayout()->addWidget(new QmdSettingsDivider);
    card.contentLayout()->addWidget(new QmdSettingsRowLayout(QStringLiteral("B"), false, control(QSize(10, 30))));
    card.resize(300, card.sizeHint().height());
    card.show();
    QApplication::processEvents();
    // Two controls of 30 and a divider of 1 make 61; padding or spacing in the card would show up
    // as a larger sum.
    EXPECT_EQ(card.sizeHint().height(), 30 + 1 + 30);
}

} // namespace
