/*
 * Checks the shortcut screen and its illustration as real, shown widgets, while a manual clock
 * decides what time the animation sees. The screen tests feed in a state, either at construction
 * or through setState, then read back notices, button states and callback counts. The illustration
 * tests step the clock and compare poses or rendered pixels, some of them against stored reference
 * images. Both fixtures hand out views that point back at the fixture's clock, so a view has to be
 * gone before its fixture is. The shared shortcut store carries the recording state that the
 * screen must clear when it goes away.
 */
#include "app/onboarding/ui/OnboardingCard.h"
#include "app/onboarding/ui/OnboardingShortcutIllustration.h"
#include "app/onboarding/ui/OnboardingShortcutView.h"
#include "app/preferences/DesktopWording.h"
#include "app/shortcuts/tests/StoreFixture.h"
#include "app/shortcuts/ui/ShortcutSettingsList.h"
#include "app/ui-kit/ui/QmdButton.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

using namespace std::chrono_literals;
using onboarding::OnboardingShortcutMotion;
using onboarding::ui::OnboardingShortcutIllustration;
using onboarding::ui::OnboardingShortcutState;
using onboarding::ui::OnboardingShortcutView;
using preferences::ShortcutChord;
using preferences::ShortcutCommand;

// The first value is a key position, not a letter: position 6 reads Z on a US layout and Y on a
// German one further down. The control flag is shown as Super and the command flag as Ctrl, so
// these two read Super+C and Ctrl+Shift+S.
const ShortcutChord superC{8, ShortcutChord::control};
const ShortcutChord ctrlShiftS{1, ShortcutChord::command | ShortcutChord::shift};

// Reading the illustration at fixed times needs the wall clock out of the way.
class ShortcutScreenTest : public shortcuts::testing::StoreFixture
{
protected:
    // Stands still unless a test advances it, so the pose on screen depends on the test's steps
    // and not on how long the machine takes. Views keep working with its address.
    platform::ManualClock clock;
    // Counted by the callbacks given to the screen. Both start at 0 for each test because the
    // fixture is built anew.
    int backs = 0;
    int finishes = 0;

    // Builds a screen on the fixture's store and waits until the window system has exposed it,
    // since isVisible() on a notice is true only when its parents are shown too. The callbacks
    // capture this fixture, so the returned view must not outlive it. A failed wait is recorded
    // but the view is still returned.
    std::unique_ptr<OnboardingShortcutView> screen(const OnboardingShortcutState &state, bool reduceMotion = false)
    {
        auto view = std::make_unique<OnboardingShortcutView>(
            store(), state, reduceMotion, [this] { ++backs; }, [this] { ++finishes; }, &clock);
        view->resize(560, 560);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
};

// The rows spell out independent rules: no shortcut shows the unavailable notice, no connection
// the disconnected one, and an error text the error one. The finish button needs connected and
// ready together; neither a refused shortcut nor an error text disables it, as the third and fifth
// rows show.
TEST_F(ShortcutScreenTest, NoticesFollowTheStateInTheirOrderAndGoToLibraryNeedsAConnectedReadyCapture)
{
    const QString folder = QStringLiteral("Choose a folder to save your captures.");
    const struct
    {
        const char *name;
        OnboardingShortcutState state;
        // The expected results, in the order the notices stand on the screen, with the button
        // last.
        bool unavailable, disconnected, error, finishEnabled;
    } cases[] = {
        {"ready", {superC, true, true, std::nullopt}, false, false, false, true},
        {"connected, not ready", {superC, true, false, folder}, false, false, true, false},
        {"a failed capture while ready", {superC, true, true, QStringLiteral("Capture failed.")}, false, false, true,
         true},
        {"not connected", {superC, false, false, std::nullopt}, false, true, false, false},
        {"shortcut refused", {std::nullopt, true, true, std::nullopt}, true, false, false, true},
        {"everything at once", {std::nullopt, false, false, QStringLiteral("Connect Chrome or Chromium to capture.")},
         true, true, true, false},
        {"refused and disconnected", {std::nullopt, false, true, std::nullopt}, true, true, false, false},
    };
    for (const auto &c : cases) {
        // Names the row in failure messages, which would otherwise look alike for all seven
        // states.
        SCOPED_TRACE(c.name);
        // Built fresh and also reached by an update of a screen showing something else.
        const OnboardingShortcutState other{ctrlShiftS, !c.state.connected, !c.state.ready,
                                            c.state.captureError ? std::nullopt : std::optional(folder)};
        // The starting state of the updated screen is the opposite in each respect: both flags
        // flipped, an error where the row has none and none where it has one, and a different
        // chord. For "ready" it begins disconnected with an error, so setState has to hide two
        // notices; for "everything at once" it has to show three.
        auto fresh = screen(c.state);
        auto updated = screen(other);
        updated->setState(c.state);
        for (OnboardingShortcutView *view : {fresh.get(), updated.get()}) {
            // Lets pending layout work run first; the positions compared below could otherwise be
            // those from before the update.
            QCoreApplication::processEvents();
            EXPECT_EQ(view->unavailableNotice()->isVisible(), c.unavailable);
            EXPECT_EQ(view->disconnectedNotice()->isVisible(), c.disconnected);
            EXPECT_EQ(view->errorNotice()->isVisible(), c.error);
            // The text is optional in the state, so it is read only in rows that expect an error,
            // and those rows do carry one.
            if (c.error) {
                EXPECT_EQ(view->errorLabel()->text(), *c.state.captureError);
            }
            EXPECT_EQ(view->finishButton()->isEnabled(), c.finishEnabled);
            EXPECT_EQ(view->illustration()->chord(), c.state.shortcut);
            // Shown ones stand below the row in the order unavailable, disconnected, error.
            int below = view->shortcutRow()->mapTo(view, QPoint(0, view->shortcutRow()->height())).y();
            // A braced list in a range-for needs one element type, hence the cast on the first
            // entry.
            for (QWidget *notice : {static_cast<QWidget *>(view->unavailableNotice()), view->disconnectedNotice(),
                                    view->errorNotice()}) {
                // A hidden notice has no place in the layout, so it is passed over and the next
                // visible one is measured against the last one seen.
                if (!notice->isVisible())
                    continue;
                // Mapped to the screen because the notices' own positions are relative to their
                // parents.
                const int top = notice->mapTo(view, QPoint(0, 0)).y();
                EXPECT_GT(top, below) << notice->objectName().toStdString();
                below = top;
            }
        }
    }
}

// Goes from cause to plain and back on one screen, so a cause left over from an earlier state
// would be caught, as would a text that is set only at construction.
TEST_F(ShortcutScreenTest, TheUnavailableNoticeSaysTheDesktopsCauseWhenItGaveOne)
{
    const QString plain = QStringLiteral(
        "The capture shortcut is unavailable. Choose another shortcut or use the extension\u2019s Capture button.");
    // Taken from the wording function, so the test checks that the text is passed through
    // unchanged and does not depend on the sentence itself.
    const QString cause = preferences::desktopSentence(preferences::DesktopSentence::captureShortcutServiceStopped);
    const OnboardingShortcutState refused{std::nullopt, true, true, std::nullopt};
    // A copy that differs in the cause alone; the notice itself is shown either way, because the
    // chord is missing in both.
    OnboardingShortcutState withCause = refused;
    withCause.shortcutUnavailableCause = cause;

    auto view = screen(withCause);
    EXPECT_TRUE(view->unavailableNotice()->isVisible());
    EXPECT_EQ(view->unavailableNotice()->text(), cause);
    view->setState(refused);
    EXPECT_EQ(view->unavailableNotice()->text(), plain);
    view->setState(withCause);
    EXPECT_EQ(view->unavailableNotice()->text(), cause);
}

// Connected but not ready is enough to block the way on. The key and the button are tried
// separately, since a key handler could call the callback without asking whether the button is
// enabled.
TEST_F(ShortcutScreenTest, ReturnGoesToTheLibraryOnlyWhileItIsEnabled)
{
    auto view = screen({superC, true, false, QStringLiteral("Preparing capture…")});
    view->activateWindow();
    QTest::keyClick(view.get(), Qt::Key_Return);
    // QAbstractButton::click() does nothing on a disabled button, so the count must still be 0
    // after both attempts.
    view->finishButton()->click();
    EXPECT_EQ(finishes, 0);

    // The same screen becomes ready. Return on the main keys and Enter on the keypad are different
    // key codes in Qt, so both are pressed: the count goes 0, 1, 2.
    view->setState({superC, true, true, std::nullopt});
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(finishes, 1);
    QTest::keyClick(view.get(), Qt::Key_Enter);
    EXPECT_EQ(finishes, 2);
    EXPECT_EQ(view->finishButton()->objectName(), QStringLiteral("onboarding.finish"));
    EXPECT_EQ(backs, 0);
}

// Starts disconnected, because the reconnect button belongs to the notice for that state. The two
// clicks add to the same counter, 1 and then 2, and leave the finish counter alone.
TEST_F(ShortcutScreenTest, ReconnectDoesWhatTheBackButtonDoes)
{
    auto view = screen({superC, false, false, std::nullopt});
    EXPECT_EQ(view->backButton()->toolTip(), QStringLiteral("Back to browser setup"));
    EXPECT_EQ(view->backButton()->accessibleName(), QStringLiteral("Back to browser setup"));
    QTest::mouseClick(view->backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
    QTest::mouseClick(view->reconnectButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 2);
    EXPECT_EQ(finishes, 0);
}

// Covers two ways out: hiding the screen, and destroying it while it is still shown. The store
// belongs to the fixture and outlives the view, so it can be asked after the inner scope has
// ended.
TEST_F(ShortcutScreenTest, LeavingTheScreenDuringARecordingStopsIt)
{
    {
        auto view = screen({superC, true, true, std::nullopt});
        EXPECT_EQ(view->shortcutRow()->command(), ShortcutCommand::capture);
        store().setRecording(ShortcutCommand::capture);
        view->hide();
        EXPECT_FALSE(store().recording());
        // Shown again so that the second recording ends through the destructor and not through a
        // repeat of hide().
        view->show();
        store().setRecording(ShortcutCommand::capture);
    }
    // Destroyed while recording.
    EXPECT_FALSE(store().recording());
}

// The chord stores position 6, so changing the layout must change the printed letter and the
// accessible name without any change to the chord. The letter is last in the key list, after the
// modifier.
TEST_F(ShortcutScreenTest, ANewKeyboardLayoutRenamesTheKeys)
{
    auto view = screen({ShortcutChord{6, ShortcutChord::control}, true, true, std::nullopt});
    ASSERT_FALSE(view->illustration()->keys().isEmpty());
    EXPECT_EQ(view->illustration()->keys().back().symbol, QStringLiteral("Z"));
    // The layouts are shared by the whole process, so the US layout is put back at the end. The
    // checks in between are EXPECTs, which do not leave the function, so the restoring call is
    // reached even if one fails.
    preferences::KeyboardLayouts::shared().setLayouts(
        preferences::KeyboardLayout::fromNames({QStringLiteral("de"), {}, {}, {}}));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->illustration()->keys().back().symbol, QStringLiteral("Y"));
    EXPECT_EQ(view->illustration()->accessibleName(), QStringLiteral("Capture shortcut: Super+Y"));
    EXPECT_EQ(view->shortcutRow()->command(), ShortcutCommand::capture);
    preferences::KeyboardLayouts::shared().setLayouts(
        preferences::KeyboardLayout::fromNames({QStringLiteral("us"), {}, {}, {}}));
}

// The illustration -------------------------------------------------------------

class ShortcutIllustrationTest : public shortcuts::testing::StoreFixture
{
protected:
    // Shared by all illustrations of one test and never set back, so a later illustration starts
    // at whatever time the earlier ones left. Loop times therefore count from each view's own
    // start.
    platform::ManualClock clock;

    // Takes the widget's own preferred size, 560 by 249, on which the pixel positions and
    // reference images rely. An empty chord gives the unbound picture.
    std::unique_ptr<OnboardingShortcutIllustration> illustration(std::optional<ShortcutChord> chord,
                                                                 bool reduceMotion)
    {
        auto view = std::make_unique<OnboardingShortcutIllustration>(chord, reduceMotion, &clock);
        view->resize(view->sizeHint());
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    // Paints the widget's present pose into an image without waiting for a frame. At a ratio of 2
    // the image has 1120 by 498 pixels, and pixel positions read from it are in those device
    // pixels.
    static QImage grab(OnboardingShortcutIllustration &view, double dpr = 1)
    {
        QImage image(view.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        // Set before the painter is made, so that the painter scales the widget's coordinates to
        // the larger image.
        image.setDevicePixelRatio(dpr);
        // A new QImage holds undefined memory; without the fill, unpainted pixels could differ
        // between two equal pictures.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        view.render(&painter);
        return image;
    }
};

// The clock jumps without frames in between, so a pose built up frame by frame would come out
// wrong.
TEST_F(ShortcutIllustrationTest, ThePoseFollowsTheClockNotTheFrames)
{
    auto view = illustration(superC, false);
    EXPECT_EQ(view->sizeHint(), QSize(560, 249));
    EXPECT_TRUE(view->isAnimating());
    EXPECT_EQ(view->motion(), OnboardingShortcutMotion(0, false));
    clock.advance(1120ms);
    EXPECT_NEAR(view->motion().badgeOffset, -2.125, 1e-3);
    // Together with the 1120 ms already passed this makes 9100 ms, which is 4100 ms into the
    // second loop of 5000 ms.
    clock.advance(std::chrono::milliseconds(5000 + 4100 - 1120));
    EXPECT_NEAR(view->motion().badgeOpacity, 0.315, 1e-3);

    // The same chord changes nothing; another one starts the loop again.
    view->setChord(superC);
    EXPECT_NEAR(view->motion().badgeOpacity, 0.315, 1e-3);
    view->setChord(ctrlShiftS);
    EXPECT_EQ(view->motion(), OnboardingShortcutMotion(0, false));
    EXPECT_EQ(view->keys().size(), 3);
    EXPECT_EQ(view->accessibleName(), QStringLiteral("Capture shortcut: Ctrl+Shift+S"));

    // Reduced motion freezes the rest pose; turned off, the loop starts over.
    clock.advance(700ms);
    // A default-constructed motion is the rest pose. The 700 ms before and after the switch must
    // leave no trace: the loop resumes at 0, not at 700 or 1400.
    view->setReduceMotion(true);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(view->motion(), OnboardingShortcutMotion());
    clock.advance(700ms);
    view->setReduceMotion(false);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_EQ(view->motion(), OnboardingShortcutMotion(0, false));
}

// Takes away one condition at a time: visibility first, then the chord, and reduced motion on a
// second view.
TEST_F(ShortcutIllustrationTest, TheTimerRunsOnlyWhileShownMovingAndBound)
{
    auto view = illustration(superC, false);
    EXPECT_TRUE(view->isAnimating());
    view->hide();
    EXPECT_FALSE(view->isAnimating());
    view->show();
    EXPECT_TRUE(view->isAnimating());
    view->setChord(std::nullopt);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_TRUE(view->keys().isEmpty());
    EXPECT_EQ(view->accessibleName(), QStringLiteral("Use Capture in the browser extension"));
    // With no chord the pose stays at rest however far the clock moves; 1120 ms is a moment at
    // which a bound illustration would have its badge shifted.
    clock.advance(1120ms);
    EXPECT_EQ(view->motion(), OnboardingShortcutMotion());

    auto reduced = illustration(superC, true);
    EXPECT_FALSE(reduced->isAnimating());
}

// The comparison is exact, so any leftover movement shows up.
TEST_F(ShortcutIllustrationTest, ReducedMotionShowsTheRestStateAtOnceAndHoldsIt)
{
    for (const double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        auto view = illustration(superC, true);
        const QImage first = grab(*view, dpr);
        clock.advance(1s);
        const QImage second = grab(*view, dpr);
        EXPECT_EQ(first, second);
        // The rest state is the loop's still moment with the badge shown.
        auto moving = illustration(superC, false);
        // The moving view was made after the 1 s step, so it is now 2 s into its own loop even
        // though the clock has advanced further.
        clock.advance(2s);
        EXPECT_EQ(grab(*moving, dpr), first);
    }
}

// Compares whole pictures at 0, 1120 and 4500 ms. The last step brings the clock to 14500 ms, two
// loops of 5000 ms plus 4500.
TEST_F(ShortcutIllustrationTest, TheSceneMovesBetweenTheLoopsMoments)
{
    auto view = illustration(ctrlShiftS, false);
    const QImage start = grab(*view, 2);
    EXPECT_EQ(start.size(), QSize(1120, 498));
    // The stage's grey shows in the corners.
    EXPECT_EQ(start.pixelColor(2, 2), onboarding::ui::OnboardingLayout::illustrationBackground());
    clock.advance(1120ms);
    const QImage pressed = grab(*view, 2);
    clock.advance(3380ms);
    const QImage leaving = grab(*view, 2);
    EXPECT_NE(start, pressed);
    EXPECT_NE(pressed, leaving);
    // Whole loops later the same picture.
    clock.advance(10s);
    EXPECT_EQ(grab(*view, 2), leaving);

    // Without a chord the click symbol stands still in place of the keys.
    auto unbound = illustration(std::nullopt, false);
    const QImage still = grab(*unbound);
    clock.advance(1120ms);
    EXPECT_EQ(grab(*unbound), still);
    EXPECT_NE(still, grab(*illustration(superC, true)));
}

// How far `image` is from `reference`: the mean difference of a channel, and
// the share of pixels where some channel differs by more than 48.
struct ImageDifference
{
    // Runs from 0 to 255, while the share below runs from 0 to 1.
    double meanChannel = 0;
    double changedShare = 0;
};

// Both images must have the same size, as the loops use the first one's bounds for both, and must
// not be empty because of the division. In a two-pixel image where one pixel is off by 60 in red
// alone, the mean is 60 / 8 = 7.5 and the share is 0.5.
ImageDifference difference(const QImage &image, const QImage &reference)
{
    // Brings both to one 32-bit layout, so that a scan line can be read as QRgb values with
    // colours not multiplied by alpha.
    const QImage a = image.convertToFormat(QImage::Format_ARGB32);
    const QImage b = reference.convertToFormat(QImage::Format_ARGB32);
    double total = 0;
    qint64 changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *left = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *right = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int channels[] = {std::abs(qRed(left[x]) - qRed(right[x])),
                                    std::abs(qGreen(left[x]) - qGreen(right[x])),
                                    std::abs(qBlue(left[x]) - qBlue(right[x])),
                                    std::abs(qAlpha(left[x]) - qAlpha(right[x]))};
            total += channels[0] + channels[1] + channels[2] + channels[3];
            if (*std::max_element(std::begin(channels), std::end(channels)) > 48)
                ++changed;
        }
    }
    // The first factor is made a double so that the product is not computed in int.
    const double pixels = double(a.width()) * a.height();
    return {total / (4 * pixels), double(changed) / pixels};
}

TEST_F(ShortcutIllustrationTest, FramesAtFixedTimesMatchTheirReferences)
{
    // QUILLMOTE_WRITE_REFERENCES=1 writes the references afresh instead.
    const bool write = qEnvironmentVariableIsSet("QUILLMOTE_WRITE_REFERENCES");
    const QDir folder(QStringLiteral(QUILLMOTE_SHORTCUT_REFERENCES));
    for (const double dpr : {1.0, 2.0}) {
        for (const int moment : {0, 1120, 4100, 4500}) {
            const QString name = QStringLiteral("shortcut-illustration-%1ms-%2x.png").arg(moment).arg(int(dpr));
            SCOPED_TRACE(name.toStdString());
            // A new view for each moment, so the time is measured from that view's start although
            // the clock keeps adding up.
            auto view = illustration(ctrlShiftS, false);
            clock.advance(std::chrono::milliseconds(moment));
            const QImage frame = grab(*view, dpr).convertToFormat(QImage::Format_ARGB32);
            if (write) {
                ASSERT_TRUE(frame.save(folder.filePath(name)));
                // Writing mode compares nothing.
                continue;
            }
            QImage reference(folder.filePath(name));
            ASSERT_FALSE(reference.isNull()) << "no reference " << folder.filePath(name).toStdString();
            // Has to come before difference(), which would read past the smaller image.
            ASSERT_EQ(reference.size(), frame.size());
            const ImageDifference d = difference(frame, reference);
            // The limits leave room for small rendering differences. At 1x the frame has 139440
            // pixels, so up to 697 of them may be clearly off.
            EXPECT_LT(d.meanChannel, 1.0);
            EXPECT_LT(d.changedShare, 0.005);
        }
    }
}

// Reduced motion holds the pose still, so the thumbnail is the one thing that changes between the
// two pictures.
TEST_F(ShortcutIllustrationTest, ALoadedThumbnailShowsInTheBadge)
{
    for (const double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        auto view = illustration(superC, true);
        EXPECT_TRUE(view->thumbnail().isNull());
        const QImage without = grab(*view, dpr);
        QImage thumbnail(240, 135, QImage::Format_ARGB32_Premultiplied);
        thumbnail.fill(QColor(220, 30, 30));
        view->setThumbnail(thumbnail);
        const QImage with = grab(*view, dpr);
        // Only the badge changes, and it turns red where the picture is.
        const ImageDifference d = difference(with, without);
        EXPECT_GT(d.changedShare, 0.005);
        int red = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x) {
                const QColor colour = with.pixelColor(x, y);
                // Adds 1 for a pixel that is strongly red and weak in green and blue.
                red += colour.red() > 180 && colour.green() < 90 && colour.blue() < 90;
            }
        // The area grows with the square of the ratio: more than 200 pixels at 1x, more than 800
        // at 2x.
        EXPECT_GT(red, 200 * dpr * dpr);
        for (const QPoint corner : {QPoint(2, 2), QPoint(with.width() - 3, with.height() - 3)})
            EXPECT_EQ(with.pixelColor(corner), without.pixelColor(corner));
    }
}

TEST_F(ShortcutIllustrationTest, TheSuperKeyShowsItsGlyphOrItsName)
{
    // Outside a bundle the artwork is missing: the key prints its name.
    EXPECT_TRUE(OnboardingShortcutIllustration::controlGlyph().isNull());
    // Copies the list, because the view is a temporary that is destroyed at the end of this
    // statement. The id stays "control" while the caption is what the user reads.
    const QList<onboarding::OnboardingShortcutKey> keys = illustration(superC, true)->keys();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys.front().id, QStringLiteral("control"));
    EXPECT_EQ(keys.front().caption, QStringLiteral("Super"));
}

} // namespace
