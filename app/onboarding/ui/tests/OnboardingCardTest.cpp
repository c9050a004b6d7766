/*
 * Checks the onboarding card's layout, painting and scrolling, the colours and placement of the
 * header caption, and how Return reaches a screen's default button. The card's layout tests show a
 * card, call settle() so that posted layout work is done, and compare sizes or rectangles in the
 * card's own coordinates with sums built from the constants below. The default button tests wait
 * for an active window, because their key presses depend on focus. One caption test changes the
 * shared DesktopAppearance and has to put it back.
 */
#include "app/onboarding/ui/OnboardingCard.h"

#include "app/ui-kit/DesktopAppearance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

using onboarding::ui::OnboardingCard;
using onboarding::ui::OnboardingHeaderCaption;
using Scheme = OnboardingHeaderCaption::ColorScheme;

// A widget that wants `height` and can shrink to nothing.
class Block : public QWidget
{
public:
    explicit Block(int height) : m_height(height) {}
    QSize sizeHint() const override { return {100, m_height}; }
    QSize minimumSizeHint() const override { return {0, 0}; }
    // Changing the number alone would go unnoticed, since layouts cache the hints they have read.
    // updateGeometry() marks the hint as stale, and the new height takes effect when the posted
    // layout request is handled, so callers follow this with settle().
    void setHeight(int height)
    {
        m_height = height;
        updateGeometry();
    }

private:
    int m_height;
};

// mapTo() needs the card to be an ancestor of the widget, at whatever depth, so this serves
// content inside the scroll area as well as direct children.
QRect inCard(const QWidget *widget, const OnboardingCard &card)
{
    return QRect(widget->mapTo(&card, QPoint(0, 0)), widget->size());
}

// Drains the queue in several rounds, because handling one layout request can post another.
// Deferred deletions need the separate call: processEvents() does not deliver them outside a
// running event loop, so an object given to deleteLater() would still be alive when a test checks
// that it is gone.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The header is 249 high; the body's space runs from 249 + 24 to 560 - 32,
// the last 36 + 8 of it for the actions and the gap above them.
constexpr int headerBottom = 249;
constexpr int bodyTop = headerBottom + 24;
constexpr int actionsTop = 560 - 32 - 36;
// In numbers, 492 - 8 - 273 leaves 211 for the body.
constexpr int bodySpace = actionsTop - 8 - bodyTop;

// Body and actions share a column of 432, which is 560 less 64 on each side, while the header
// spans the card. The blocks have no parent at first; the card takes them in, which lets inCard()
// map them and lets the card delete them.
TEST(OnboardingCard, FramesHeaderBodyAndActions)
{
    for (const bool scrolls : {true, false}) {
        SCOPED_TRACE(scrolls ? "scrolling body" : "filling body");
        auto *header = new Block(400);
        auto *content = new Block(100);
        auto *actions = new Block(36);
        OnboardingCard card(onboarding::ui::OnboardingLayout::headerHeight, scrolls, header, content, actions);
        card.show();
        settle();

        EXPECT_EQ(card.size(), QSize(560, 560));
        EXPECT_EQ(card.sizeHint(), QSize(560, 560));
        // The header is held to its frame even though it wants more.
        EXPECT_EQ(inCard(header, card), QRect(0, 0, 560, headerBottom));
        EXPECT_EQ(inCard(actions, card), QRect(64, actionsTop, 432, 36));
        if (scrolls) {
            // Ideal height, 1 below the scroll area's top, full width.
            EXPECT_EQ(inCard(content, card), QRect(64, bodyTop + 1, 432, 100));
            EXPECT_EQ(inCard(card.scrollArea(), card), QRect(64, bodyTop, 432, bodySpace));
            EXPECT_EQ(card.scrollArea()->frameShape(), QFrame::NoFrame);
            // The content needs 100 + 1 + 1 = 102 of the 211 available, so there is nothing to
            // scroll.
            EXPECT_EQ(card.scrollArea()->verticalScrollBar()->maximum(), 0);
            // Transparent: the card's background shows through.
            EXPECT_FALSE(card.scrollArea()->viewport()->autoFillBackground());
            EXPECT_FALSE(card.scrollArea()->widget()->autoFillBackground());
        } else {
            EXPECT_EQ(card.scrollArea(), nullptr);
            EXPECT_EQ(inCard(content, card), QRect(64, bodyTop, 432, bodySpace));
        }
    }
}

TEST(OnboardingCard, PaintsTheWindowBackgroundInsideRoundedCorners)
{
    OnboardingCard card(100, false, new QWidget, new QWidget, new Block(36));
    QPalette palette = card.palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    card.setPalette(palette);
    card.show();
    settle();
    // As the sheet draws it: over nothing.
    QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps render() from first filling the whole rectangle with
    // the palette's Window colour, which would cover the corners checked below.
    card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixelColor(280, 540), QColor(10, 200, 30));
    EXPECT_EQ(image.pixelColor(555, 300), QColor(10, 200, 30));
    // Outside the 16 pt corner's arc, nothing is painted.
    EXPECT_EQ(image.pixelColor(559, 559).alpha(), 0);
    // The lower left arc has its centre at (16, 544). The middle of this pixel is 14.5 away from
    // it on both axes, about 20.5 in all, and so beyond the radius of 16.
    EXPECT_EQ(image.pixelColor(1, 558).alpha(), 0);
}

TEST(OnboardingCard, TallBodyScrollsAtItsIdealHeightOrFillsTheSpace)
{
    // A plain block and a wrapped text, whose height depends on its width.
    const QString longText = QString(QStringLiteral("Frames, folders and the links to their sources. ")).repeated(40);
    for (const bool wrapped : {false, true}) {
        SCOPED_TRACE(wrapped ? "wrapped text" : "block");
        QWidget *content = nullptr;
        if (wrapped) {
            auto *label = new QLabel(longText);
            label->setWordWrap(true);
            content = label;
        } else {
            content = new Block(600);
        }
        OnboardingCard card(onboarding::ui::OnboardingLayout::headerHeight, true, new QWidget, content, new Block(36));
        card.show();
        settle();

        QScrollArea *area = card.scrollArea();
        ASSERT_NE(area, nullptr);
        // The label's height can only be asked for after settle(), at the width it was really
        // given, because that width decides how the text wraps.
        const int ideal = wrapped ? content->heightForWidth(content->width()) : 600;
        EXPECT_GT(ideal, bodySpace);
        EXPECT_EQ(content->height(), ideal);
        // The scrolled height is the content plus 1 above and 1 below. For the 600 block that is
        // 602, less the 211 in view, so the bar ends at 391.
        EXPECT_EQ(area->verticalScrollBar()->maximum(), ideal + 2 - bodySpace);
        EXPECT_TRUE(area->verticalScrollBar()->isVisible());
        // Scrolled to the end, the content's last line sits 1 above the scroll area's bottom.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        settle();
        EXPECT_EQ(content->mapTo(area->viewport(), QPoint(0, content->height())).y() + 1, area->viewport()->height());

        card.setScrollsContent(false);
        settle();
        EXPECT_EQ(content->height(), bodySpace);
    }
}

// The card gets no call when its content changes size; the news travels only through the block's
// updateGeometry(). The range grows to 500 + 2 - 211 = 291 and must fall back to 0, as 50 + 2 fits
// into 211.
TEST(OnboardingCard, ScrollingBodyFollowsItsContentsNewHeight)
{
    auto *content = new Block(100);
    OnboardingCard card(onboarding::ui::OnboardingLayout::headerHeight, true, new QWidget, content, new Block(36));
    card.show();
    settle();
    QScrollBar *bar = card.scrollArea()->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), 0);

    content->setHeight(500);
    settle();
    EXPECT_EQ(content->height(), 500);
    EXPECT_EQ(bar->maximum(), 500 + 2 - bodySpace);

    content->setHeight(50);
    settle();
    EXPECT_EQ(content->height(), 50);
    EXPECT_EQ(bar->maximum(), 0);
}

// Takes a live card from filling to scrolling, back, and to scrolling again with one content
// widget throughout. Moving a QWidget to another parent hides it, so visibility is checked after a
// move as well as position.
TEST(OnboardingCard, SwitchingScrollingKeepsTheBodyWidget)
{
    auto *content = new Block(120);
    auto *actions = new Block(36);
    OnboardingCard card(200, false, new QWidget, content, actions);
    card.show();
    settle();
    // The header is 200 high here, not 249, so the body runs from 224 to 484 and a filling body
    // gets 260.
    const int space = 560 - 32 - 36 - 8 - (200 + 24);

    card.setScrollsContent(true);
    settle();
    ASSERT_NE(card.scrollArea(), nullptr);
    EXPECT_TRUE(card.scrollArea()->widget()->isAncestorOf(content));
    EXPECT_EQ(card.content(), content);
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(inCard(content, card), QRect(64, 200 + 24 + 1, 432, 120));

    // A QPointer turns null when its object is destroyed, so it shows that the old scroll area is
    // gone and not merely detached.
    QPointer<QScrollArea> area = card.scrollArea();
    card.setScrollsContent(false);
    settle();
    EXPECT_TRUE(area.isNull());
    EXPECT_EQ(card.scrollArea(), nullptr);
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(inCard(content, card), QRect(64, 200 + 24, 432, space));
    EXPECT_EQ(inCard(actions, card), QRect(64, actionsTop, 432, 36));

    // And back, with a body that grew meanwhile.
    card.setScrollsContent(true);
    settle();
    EXPECT_EQ(card.content(), content);
    EXPECT_EQ(inCard(content, card).topLeft(), QPoint(64, 200 + 24 + 1));
    // The filling layout had stretched the content to 260; scrolling gives it back the 120 it asks
    // for.
    EXPECT_EQ(content->height(), 120);
}

// Reduced transparency is decided first and gives an opaque colour. Only without it does the
// material choose between the stronger and the weaker wash. The scheme picks black for dark and
// white for light throughout.
TEST(OnboardingHeaderCaption, BackdropFillFollowsSchemeMaterialAndReducedTransparency)
{
    const struct
    {
        Scheme scheme;
        bool material;
        bool reduce;
        QColor fill;
    } cases[] = {
        {Scheme::dark, false, false, QColor::fromRgbF(0, 0, 0, 0.14f)},
        {Scheme::light, false, false, QColor::fromRgbF(1, 1, 1, 0.04f)},
        {Scheme::dark, false, true, QColor(Qt::black)},
        {Scheme::light, false, true, QColor(Qt::white)},
        // Opaque when transparency is reduced, material or not.
        {Scheme::dark, true, true, QColor(Qt::black)},
        {Scheme::light, true, true, QColor(Qt::white)},
        // The material's stand-in: a translucent wash of the scheme's background.
        {Scheme::dark, true, false, QColor::fromRgbF(0, 0, 0, 0.55f)},
        {Scheme::light, true, false, QColor::fromRgbF(1, 1, 1, 0.7f)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.scheme == Scheme::dark ? "dark" : "light") << " material "
                                        << c.material << " reduce " << c.reduce);
        OnboardingHeaderCaption caption(c.scheme, c.material, new QLabel(QStringLiteral("Caption")));
        caption.setReduceTransparency(c.reduce);
        EXPECT_EQ(caption.reduceTransparency(), c.reduce);
        EXPECT_EQ(caption.backdropColor(), c.fill);
    }
}

// The caption is not told about transparency here: it takes the value from the appearance when
// built and follows the change to false while it lives. The override sits in a shared object, so
// it is reset to nullopt at the end, or later tests would inherit it.
TEST(OnboardingHeaderCaption, ReduceTransparencyFollowsTheDesktopsHighContrast)
{
    kit::DesktopAppearance &appearance = kit::DesktopAppearance::shared();
    appearance.setIncreasedContrastOverride(true);
    {
        OnboardingHeaderCaption caption(Scheme::dark, true, new QLabel(QStringLiteral("Caption")));
        EXPECT_TRUE(caption.reduceTransparency());
        EXPECT_EQ(caption.backdropColor(), QColor(Qt::black));
        appearance.setIncreasedContrastOverride(false);
        EXPECT_FALSE(caption.reduceTransparency());
    }
    appearance.setIncreasedContrastOverride(std::nullopt);
}

TEST(OnboardingHeaderCaption, TextTakesTheCaptionsScheme)
{
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        SCOPED_TRACE(scheme == Scheme::dark ? "dark" : "light");
        auto *texts = new QWidget;
        auto *stack = new QVBoxLayout(texts);
        auto *title = new QLabel(QStringLiteral("Title"));
        auto *detail = new QLabel(QStringLiteral("Detail"));
        detail->setForegroundRole(QPalette::PlaceholderText);
        stack->addWidget(title);
        stack->addWidget(detail);
        OnboardingHeaderCaption caption(scheme, false, texts);

        const QColor label = title->palette().color(title->foregroundRole());
        const QColor secondary = detail->palette().color(detail->foregroundRole());
        if (scheme == Scheme::dark) {
            EXPECT_EQ(label, QColor(Qt::white));
            // rgb() drops the alpha, so this compares the colour alone; the lower alpha that sets
            // the detail text apart is checked after both branches.
            EXPECT_EQ(secondary.rgb(), QColor(Qt::white).rgb());
        } else {
            EXPECT_LT(label.lightnessF(), 0.2);
            EXPECT_EQ(secondary.rgb(), QColor(Qt::black).rgb());
        }
        EXPECT_LT(secondary.alphaF(), label.alphaF());
    }
}

// The caption is 24 + 24 + 40 + 24 = 112 high, so its top lies at 249 - 112 = 137 and its text at
// 185. The mid grey background makes the fade measurable: a red of 128 means no backdrop, 0 means
// full backdrop.
TEST(OnboardingHeaderCaption, SitsAtTheHeadersBottomWithTheBackdropFadingInAbove)
{
    auto *background = new QWidget;
    background->setAutoFillBackground(true);
    QPalette grey = background->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    background->setPalette(grey);
    auto *texts = new Block(40);
    auto *caption = new OnboardingHeaderCaption(Scheme::dark, false, texts);
    caption->setReduceTransparency(true);
    std::unique_ptr<QWidget> header(onboarding::ui::captionedHeader(background, caption));
    header->resize(560, 249);
    header->show();
    settle();

    // 24 of backdrop above, 24 of padding around the text, centred 432 wide.
    EXPECT_EQ(caption->geometry(), QRect(0, 249 - (24 + 24 + 40 + 24), 560, 24 + 24 + 40 + 24));
    EXPECT_EQ(texts->mapTo(header.get(), QPoint(0, 0)), QPoint(64, 249 - 24 - 40));
    EXPECT_EQ(texts->width(), 432);
    EXPECT_EQ(background->geometry(), QRect(0, 0, 560, 249));

    // Opaque black, masked: untouched at the band's top edge, black at the bottom.
    const QImage image = header->grab().toImage();
    EXPECT_GE(image.pixelColor(10, caption->y()).red(), 126);
    EXPECT_LE(image.pixelColor(10, 248).red(), 2);
    const int middle = image.pixelColor(10, caption->y() + caption->height() / 2).red();
    EXPECT_GT(middle, 0);
    EXPECT_LT(middle, 128);

    // The pointer goes through the caption to what lies under it.
    EXPECT_EQ(header->childAt(10, caption->y() + 5), background);
    EXPECT_EQ(header->childAt(300, 248), background);
}

// A screen with a text field, another button and its default button.
struct DefaultButtonScreen
{
    // Declared first because the widgets below take its address as their parent; it deletes them
    // when it goes. The lambdas capture this, so the object has to stay where it was built.
    QWidget screen;
    QLineEdit *field = new QLineEdit(&screen);
    QPushButton *other = new QPushButton(QStringLiteral("Other"), &screen);
    QPushButton *button = new QPushButton(QStringLiteral("Go"), &screen);
    int clicks = 0;
    int returns = 0;

    DefaultButtonScreen()
    {
        auto *layout = new QVBoxLayout(&screen);
        layout->addWidget(field);
        layout->addWidget(other);
        layout->addWidget(button);
        // A QPushButton with autoDefault on clicks itself on Return, so leaving it on would hide
        // whether setDefaultButton() did the work.
        other->setAutoDefault(false);
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        QObject::connect(field, &QLineEdit::returnPressed, [this] { ++returns; });
        onboarding::ui::setDefaultButton(&screen, button);
        screen.show();
        screen.activateWindow();
    }
};

TEST(OnboardingDefaultButton, ReturnAndEnterClickItFromAnyFocusedChild)
{
    DefaultButtonScreen s;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.screen));
    // All four presses must click the button. The two sent to the field also raise its
    // returnPressed, which gives the 2 checked after the loop.
    const struct
    {
        QWidget *focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } presses[] = {
        {s.field, Qt::Key_Return, Qt::NoModifier},
        {s.other, Qt::Key_Return, Qt::NoModifier},
        {s.button, Qt::Key_Enter, Qt::KeypadModifier},
        {s.field, Qt::Key_Enter, Qt::KeypadModifier},
    };
    int expected = 0;
    for (const auto &press : presses) {
        press.focus->setFocus();
        QTest::keyClick(press.focus, press.key, press.modifiers);
        EXPECT_EQ(s.clicks, ++expected) << press.focus->metaObject()->className() << " " << press.key;
    }
    // As in a dialog, the field saw its own Return first and let it go on.
    EXPECT_EQ(s.returns, 2);
    // Other keys are the field's own.
    s.field->setFocus();
    QTest::keyClick(s.field, Qt::Key_A);
    EXPECT_EQ(s.field->text(), QStringLiteral("a"));
    EXPECT_EQ(s.clicks, expected);
}

// The field sees each Return whatever the button's state, so returns runs 1, 2, 3 and 4 through
// the four presses, while clicks moves only on the second and the fourth.
TEST(OnboardingDefaultButton, ADisabledOrHiddenButtonIgnoresReturn)
{
    DefaultButtonScreen s;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.screen));
    s.field->setFocus();

    s.button->setEnabled(false);
    QTest::keyClick(s.field, Qt::Key_Return);
    EXPECT_EQ(s.clicks, 0);
    // It reaches the focused field instead.
    EXPECT_EQ(s.returns, 1);

    s.button->setEnabled(true);
    QTest::keyClick(s.field, Qt::Key_Return);
    EXPECT_EQ(s.clicks, 1);

    s.button->hide();
    QTest::keyClick(s.field, Qt::Key_Return);
    EXPECT_EQ(s.clicks, 1);
    EXPECT_EQ(s.returns, 3);

    s.button->show();
    QTest::keyClick(s.field, Qt::Key_Return);
    EXPECT_EQ(s.clicks, 2);
}

TEST(OnboardingLayout, IllustrationBackgroundIsAnOpaqueLightGrey)
{
    EXPECT_EQ(onboarding::ui::OnboardingLayout::illustrationBackground(), QColor(242, 242, 242));
    // The height stays unrounded at about 248.89; the 249 used in the card tests is that value in
    // whole pixels.
    EXPECT_EQ(onboarding::ui::OnboardingLayout::headerHeight, 560 * 4.0 / 9.0);
}

} // namespace
