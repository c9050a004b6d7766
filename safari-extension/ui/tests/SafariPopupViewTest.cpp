// The popover's view over a scripted model: what each state shows, the
// switch and its note, Return, the primary button's hover, and the height
// that follows the rows.
#include "safari-extension/ui/tests/PopupModelFake.h"

#include "app/ui-kit/DesktopAppearance.h"
#include "safari-extension/ui/PopupPrimaryAction.h"
#include "safari-extension/ui/PopupSymbols.h"
#include "safari-extension/ui/PopupWidgets.h"
#include "safari-extension/ui/SafariPopupView.h"

#include <QAccessible>
#include <QHoverEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace safariextension::ui {
namespace {

using testing::PopupModelFake;
using testing::PopupState;

// Checks what a SafariPopupView shows for a scripted model and which model operations its controls
// trigger. A fixture test fills a PopupState, hands it to model.set and reads the widgets straight
// afterwards, with no event loop in between, so the view has to refresh synchronously. Operations
// come back as strings in model.calls, and reported sizes collect in reports. Hover tests move the
// animation clock by hand instead of waiting for it. The last test needs no view and examines the
// symbol drawings alone.
class SafariPopupViewTest : public ::testing::Test
{
protected:
    // The override sits in a shared object, so it outlives a single test. Forcing it to false
    // makes the hover tests animate whatever the machine's own setting is, and TearDown removes
    // the override again.
    void SetUp() override { kit::DesktopAppearance::shared().setReduceMotionOverride(false); }
    void TearDown() override { kit::DesktopAppearance::shared().setReduceMotionOverride(std::nullopt); }

    // The order of these three members matters. The view takes the model and a callback that
    // writes to reports, so both must exist before it, and destruction in reverse order removes
    // the view first.
    PopupModelFake model;
    std::vector<QSize> reports;
    SafariPopupView view{model, [this](QSize size) { reports.push_back(size); }};
};

bool popupShown(const QWidget *widget)
{
    // isHidden asks only about the widget itself. isVisible would be false for every child here as
    // long as the view has not been shown, and most of these tests never show it.
    return !widget->isHidden();
}

void popupHover(QWidget *widget, bool enter)
{
    const QPointF inside(4, 4);
    const QPointF outside(-1, -1);
    // The old position is the opposite point, as in a real crossing: entering goes from (-1, -1)
    // to (4, 4), leaving goes back. sendEvent delivers at once, so callers can check the result on
    // the next line.
    QHoverEvent event(enter ? QEvent::HoverEnter : QEvent::HoverLeave, enter ? inside : outside,
                      widget->mapToGlobal(enter ? inside : outside), enter ? outside : inside);
    QCoreApplication::sendEvent(widget, &event);
}

// Every observable state, from the model's properties alone.
TEST_F(SafariPopupViewTest, EachStateShowsItsRows)
{
    // The first three fields are the input, the others the expected result.
    struct Row
    {
        bool connected, busy, offer;
        const char *primary;
        bool primaryEnabled, statusShown, progressShown, offerShown, screenshotEnabled, switchEnabled;
    };
    // The eight rows are all combinations of the three inputs. They follow four rules: the status
    // shows when busy or when there is no offer; the offer shows only when idle; the primary
    // button is off only when connected and busy; the screenshot button and the switch need a
    // connection and no running work. For connected, idle and offered, that gives no status, a
    // visible offer and three enabled controls.
    const Row rows[] = {
        {false, false, false, "Open Quillmote", true, true, false, false, false, false},
        {false, false, true, "Open Quillmote", true, false, false, true, false, false},
        {true, false, false, "Capture Frame", true, true, false, false, true, true},
        {true, false, true, "Capture Frame", true, false, false, true, true, true},
        {true, true, false, "Saving…", false, true, true, false, false, false},
        {true, true, true, "Saving…", false, true, true, false, false, false},
        {false, true, false, "Open Quillmote", true, true, true, false, false, false},
        {false, true, true, "Open Quillmote", true, true, true, false, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "connected " << row.connected << ", busy " << row.busy << ", offer " << row.offer);
        PopupState state;
        state.connected = row.connected;
        state.busy = row.busy;
        state.offer = row.offer;
        // The text must not be empty here, because an empty status hides the row whatever the
        // other inputs are.
        state.status = QStringLiteral("Capturing frame…");
        model.set(state);

        PopupPrimaryAction *primary = view.primaryAction();
        EXPECT_EQ(primary->text(), QString::fromUtf8(row.primary));
        EXPECT_EQ(primary->isEnabled(), row.primaryEnabled);
        EXPECT_EQ(primary->symbol(), row.connected ? u"camera" : u"arrow.up.forward.app");
        EXPECT_NE(popupShown(view.captureButton()), popupShown(view.openButton())) << "exactly one primary button";
        EXPECT_EQ(popupShown(view.statusRow()), row.statusShown);
        // The text is compared in every row, including those where the status row is hidden, so
        // the view has to keep it current while it is out of sight.
        EXPECT_EQ(view.statusRow()->text(), u"Capturing frame…");
        EXPECT_EQ(popupShown(view.statusRow()->progress()), row.progressShown);
        EXPECT_EQ(popupShown(view.screenshotOffer()), row.offerShown);
        EXPECT_EQ(view.screenshotButton()->isEnabled(), row.screenshotEnabled);
        EXPECT_EQ(view.fallbackSwitch()->isEnabled(), row.switchEnabled);
    }
}

TEST_F(SafariPopupViewTest, CaptureButtonNeedsTheFrontTab)
{
    // Only the target differs from the default state, which is connected and idle, so the disabled
    // button can have no other cause.
    PopupState state;
    state.target = false;
    model.set(state);
    EXPECT_EQ(view.primaryAction()->text(), u"Capture Frame");
    EXPECT_FALSE(view.primaryAction()->isEnabled());
    state.target = true;
    model.set(state);
    EXPECT_TRUE(view.primaryAction()->isEnabled());
}

TEST_F(SafariPopupViewTest, EmptyStatusShowsNoRowNotEvenTheProgress)
{
    // The status stays at its empty default in both rounds. The busy round is the telling one:
    // work in progress alone must not bring up a row with a progress indicator and no words.
    for (const bool busy : {false, true}) {
        PopupState state;
        state.busy = busy;
        model.set(state);
        EXPECT_FALSE(popupShown(view.statusRow())) << "busy " << busy;
    }
}

// The offer's expiry is announced by nothing: a view that updates for any
// other reason must read it again.
TEST_F(SafariPopupViewTest, OfferIsReadAgainAtEveryUpdate)
{
    PopupState state;
    // Both a status and an offer are set, so the two compete for the view and hiding one must
    // bring back the other.
    state.status = QStringLiteral("This page blocks frame capture.");
    state.offer = true;
    model.set(state);
    EXPECT_TRUE(popupShown(view.screenshotOffer()));
    EXPECT_FALSE(popupShown(view.statusRow())) << "an idle offer replaces the status line";

    // Writing to the field directly sends no signal, unlike the explicit one below. The shortcut
    // is changed as an unrelated reason for that signal, so the offer can only disappear if the
    // view reads all properties on every change.
    model.state.offer = false; // lapsed, silently
    model.state.shortcut = QStringLiteral("⌥⇧S");
    Q_EMIT model.changed();
    EXPECT_FALSE(popupShown(view.screenshotOffer()));
    EXPECT_TRUE(popupShown(view.statusRow()));
}

TEST_F(SafariPopupViewTest, StatusRowIsOneAccessibleElement)
{
    PopupState state;
    state.busy = true;
    state.status = QStringLiteral("Saving screenshot…");
    model.set(state);
    QAccessibleInterface *row = QAccessible::queryAccessibleInterface(view.statusRow());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::StaticText);
    EXPECT_EQ(row->text(QAccessible::Name), u"Saving screenshot…");
    // The row holds a progress indicator, but assistive software should meet one item with one
    // name. The indicator is therefore not a child in the accessible tree, and its meaning is
    // carried by the busy state checked below.
    EXPECT_EQ(row->childCount(), 0);
    EXPECT_TRUE(row->state().busy);
}

TEST_F(SafariPopupViewTest, ShortcutFollowsTheTitleOnlyWhenThereIsOne)
{
    PopupState state;
    model.set(state);
    // Measured before the shortcut is set, since the same button is changed afterwards and its
    // earlier width would be lost.
    const int plainWidth = view.captureButton()->sizeHint().width();
    EXPECT_TRUE(view.captureButton()->trailingText().isEmpty());

    state.shortcut = QStringLiteral("⌃⇧F");
    model.set(state);
    EXPECT_EQ(view.captureButton()->trailingText(), u"⌃⇧F");
    EXPECT_GT(view.captureButton()->sizeHint().width(), plainWidth);
    EXPECT_FALSE(view.captureButton()->centred()) << "the shortcut sits after a flexible space";
}

TEST_F(SafariPopupViewTest, SwitchAndNoteFollowTheMode)
{
    // An absent mode is different from an unknown one: without a value the switch is disabled,
    // while an unfamiliar string leaves it enabled and off.
    struct Row
    {
        bool connected;
        std::optional<QString> mode;
        bool on, enabled;
        const char *note;
    };
    // The switch is on only for "automatic" and is enabled when there is both a connection and a
    // mode. The note for "ask" stays when the connection is gone, but the request to update
    // appears only while connected: an absent mode without a connection says nothing.
    const Row rows[] = {
        {true, QStringLiteral("automatic"), true, true, ""},
        {true, QStringLiteral("ask"), false, true, "Ask before capturing."},
        {true, QStringLiteral("never"), false, true, "Screenshots are disabled. Turn on to allow automatic capture."},
        {true, std::nullopt, false, false, "Update Quillmote to change this setting."},
        {false, std::nullopt, false, false, ""},
        {false, QStringLiteral("ask"), false, false, "Ask before capturing."},
        {true, QStringLiteral("sometimes"), false, true, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << "connected " << row.connected << ", mode "
                                          << qPrintable(row.mode.value_or(QStringLiteral("(absent)"))));
        PopupState state;
        state.connected = row.connected;
        state.fallbackMode = row.mode;
        model.set(state);
        EXPECT_EQ(view.fallbackSwitch()->isChecked(), row.on);
        EXPECT_EQ(view.fallbackSwitch()->isEnabled(), row.enabled);
        EXPECT_EQ(view.fallbackNote()->text(), QString::fromUtf8(row.note));
        // An empty expected note also means that the label is hidden, so no blank line is left in
        // the layout.
        EXPECT_EQ(popupShown(view.fallbackNote()), *row.note != '\0');
    }
}

TEST_F(SafariPopupViewTest, SwitchAsksAndShowsOnlyWhatTheModelSays)
{
    PopupState state;
    state.fallbackMode = QStringLiteral("ask");
    model.set(state);
    EXPECT_EQ(view.fallbackSwitch()->accessibleName(), u"Automatically capture visible player area if needed");

    // A click on a checkable button flips it by itself. The model still says "ask" at this point,
    // so the view has to put the switch back to off after passing on the request.
    view.fallbackSwitch()->click();
    EXPECT_EQ(model.calls, QStringList{QStringLiteral("setAutomaticFallback(true)")});
    EXPECT_FALSE(view.fallbackSwitch()->isChecked()) << "the switch keeps no value of its own";

    // While the update is under way the switch is disabled, and click() does nothing on a disabled
    // button. The count of calls therefore stays at the one from before.
    state.updatingFallback = true;
    model.set(state);
    EXPECT_FALSE(view.fallbackSwitch()->isEnabled());
    view.fallbackSwitch()->click();
    EXPECT_EQ(model.calls.size(), 1) << "a disabled switch asks nothing";

    state.updatingFallback = false;
    // This plays the model's answer. Only now may the switch turn on, and the next click asks for
    // the opposite value.
    state.fallbackMode = QStringLiteral("automatic");
    model.set(state);
    EXPECT_TRUE(view.fallbackSwitch()->isEnabled());
    EXPECT_TRUE(view.fallbackSwitch()->isChecked());
    view.fallbackSwitch()->click();
    EXPECT_EQ(model.calls.last(), u"setAutomaticFallback(false)");
}

TEST_F(SafariPopupViewTest, ButtonsCallTheirOperations)
{
    PopupState state;
    state.offer = true;
    model.set(state);
    view.captureButton()->click();
    view.screenshotButton()->click();
    // The open button belongs to the disconnected state, so the connection is dropped between the
    // clicks. The list compared below also fixes the order of the three calls.
    state.connected = false;
    model.set(state);
    view.openButton()->click();
    EXPECT_EQ(model.calls,
              (QStringList{QStringLiteral("captureFromPopup"), QStringLiteral("captureFromPopup(screenshot)"),
                           QStringLiteral("openApp")}));
}

TEST_F(SafariPopupViewTest, ReturnTriggersTheEnabledPrimaryAction)
{
    // The last field names the operation that one key press should cause.
    struct Row
    {
        bool connected, busy, target;
        const char *call; // empty: nothing
    };
    // When connected, the key works only if idle and with a target. When disconnected it opens the
    // app, busy or not, which matches the enabled states of the primary button.
    const Row rows[] = {
        {true, false, true, "captureFromPopup"}, {true, false, false, ""},        {true, true, true, ""},
        {false, false, false, "openApp"},        {false, true, false, "openApp"},
    };
    view.show();
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "connected " << row.connected << ", busy " << row.busy << ", target " << row.target);
        PopupState state;
        state.connected = row.connected;
        state.busy = row.busy;
        state.target = row.target;
        // The offer puts the screenshot button on show in the idle rows. In the disconnected rows
        // that button and the switch are disabled, and the keys sent to them must still reach the
        // primary action.
        state.offer = true;
        model.set(state);
        // From a child that does not take Return itself, and on the keypad.
        model.calls.clear();
        QTest::keyClick(view.screenshotButton(), Qt::Key_Return);
        QTest::keyClick(view.fallbackSwitch(), Qt::Key_Enter, Qt::KeypadModifier);
        // Two keys are sent for each row, so a working row expects its call twice, for example
        // "openApp" and "openApp". An empty name expects an empty list.
        const QStringList expected
            = *row.call ? QStringList{QString::fromUtf8(row.call), QString::fromUtf8(row.call)} : QStringList{};
        EXPECT_EQ(model.calls, expected);
    }
}

TEST_F(SafariPopupViewTest, HoverBrightensAnEnabledButtonWithEasing)
{
    model.set(PopupState{});
    PopupPrimaryAction *button = view.captureButton();
    ASSERT_TRUE(button->isEnabled());

    popupHover(button, true);
    EXPECT_TRUE(button->hovering());
    QVariantAnimation *animation = button->animation();
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->duration(), 120);
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::BezierSpline);
    EXPECT_DOUBLE_EQ(animation->endValue().toReal(), 0.07);
    // Straight after the event the highlight must still be on its way; a jump to the final value
    // would fail here.
    EXPECT_LT(button->brightness(), 0.07);
    // Setting the clock to the full 120 ms applies the end value at once, so the test depends on
    // no real time.
    animation->setCurrentTime(animation->duration());
    EXPECT_DOUBLE_EQ(button->brightness(), 0.07);

    popupHover(button, false);
    // Leaving runs the animation again, this time from 0.07 down to 0.
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    animation->setCurrentTime(animation->duration());
    EXPECT_DOUBLE_EQ(button->brightness(), 0.0);
}

TEST_F(SafariPopupViewTest, HoverOnADisabledButtonLeavesItsBrightness)
{
    PopupState state;
    state.target = false;
    model.set(state);
    PopupPrimaryAction *button = view.captureButton();
    ASSERT_FALSE(button->isEnabled());

    popupHover(button, true);
    // The pointer is remembered even though nothing lights up. Without that, enabling the button
    // later could not tell that the pointer is already there.
    EXPECT_TRUE(button->hovering());
    EXPECT_NE(button->animation()->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(button->brightness(), 0.0);

    // Enabled under the resting pointer, it lights.
    state.target = true;
    // No new hover event is sent. The change to enabled alone has to start the highlight, which
    // the next line moves to its end.
    model.set(state);
    button->animation()->setCurrentTime(button->animation()->duration());
    EXPECT_DOUBLE_EQ(button->brightness(), 0.07);
}

TEST_F(SafariPopupViewTest, ReducedMotionSwitchesTheHighlightAtOnce)
{
    // Replaces the value from SetUp before the first hover. Both directions must then reach their
    // final brightness within the event itself, without a running animation.
    kit::DesktopAppearance::shared().setReduceMotionOverride(true);
    model.set(PopupState{});
    PopupPrimaryAction *button = view.captureButton();
    popupHover(button, true);
    EXPECT_NE(button->animation()->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(button->brightness(), 0.07);
    popupHover(button, false);
    EXPECT_NE(button->animation()->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(button->brightness(), 0.0);
}

// Every shown text has the height it needs at its width: not cut, not padded.
void popupExpectTextsFit(const SafariPopupView &view)
{
    // The search returns hidden labels too. Their geometry may be out of date and empty ones have
    // no text to fit, so both are skipped before the comparison.
    for (const QLabel *label : view.findChildren<QLabel *>()) {
        if (!label->isVisibleTo(&view) || label->text().isEmpty())
            continue;
        EXPECT_EQ(label->height(), label->heightForWidth(label->width())) << qPrintable(label->text());
    }
}

TEST_F(SafariPopupViewTest, HeightFollowsTheRowsAtAConstantWidth)
{
    PopupState state;
    model.set(state);
    EXPECT_TRUE(reports.empty()) << "nothing is reported before the view is laid out";
    view.show();
    // One layout gives one report. A second one here would mean that the view passed through an
    // intermediate size.
    ASSERT_EQ(reports.size(), 1u);
    const QSize plain = reports.back();
    EXPECT_EQ(plain, view.size());
    EXPECT_EQ(plain.width(), 340);

    state.offer = true; // an offer comes up
    model.set(state);
    ASSERT_EQ(reports.size(), 2u);
    const QSize withOffer = reports.back();
    EXPECT_EQ(withOffer.width(), 340);
    EXPECT_GT(withOffer.height(), plain.height());
    popupExpectTextsFit(view);

    // The offer goes and a short status takes its place. This gives the height of a single line,
    // against which the long text is then measured.
    state.offer = false;
    state.status = QStringLiteral("Capture failed.");
    model.set(state);
    const QSize oneLine = reports.back();
    state.status = QStringLiteral("Quillmote could not save this frame because "
                                  "the page stopped answering. Reload "
                                  "the page, then try the capture once more.");
    model.set(state);
    const QSize wrapped = reports.back();
    EXPECT_EQ(wrapped.width(), 340);
    EXPECT_GT(wrapped.height(), oneLine.height()) << "the status line wraps instead of being cut";
    popupExpectTextsFit(view);

    // The count is compared, not the last size, because a repeated report would carry the same
    // size and go unnoticed.
    const std::size_t before = reports.size();
    model.set(state);
    EXPECT_EQ(reports.size(), before) << "an unchanged size is not reported again";

    // With the status gone the view must shrink to exactly its first size, so no height is left
    // over from the wrapped text.
    state.status.clear();
    model.set(state);
    EXPECT_EQ(reports.back(), plain);
}

TEST(SafariPopupSymbolsTest, BundledSymbolsStandInForTheTheme)
{
    // These are the two symbols that the primary button uses, one for each connection state.
    for (const QString &symbol : {QStringLiteral("camera"), QStringLiteral("arrow.up.forward.app")}) {
        SCOPED_TRACE(qPrintable(symbol));
        EXPECT_FALSE(popupSymbolThemeName(symbol).isEmpty());
        const QIcon fallback = popupSymbolFallback(symbol);
        // Sixteen points at a device pixel ratio of 2 make an image of 32 by 32 pixels.
        const QImage image = fallback.pixmap(QSize(16, 16), 2.0).toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(32, 32));
        // An icon can have the right size and still be fully transparent. Counting the pixels with
        // any opacity rules that out: more than 40 of the 1024 must be drawn.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(inked, 40) << "the drawing has strokes";
        EXPECT_FALSE(popupSymbol(symbol).isNull());
    }
}

} // namespace
} // namespace safariextension::ui
