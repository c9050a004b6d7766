/*
 * Drives the Appearance page against the preferences in the fixture's world and checks both
 * directions: controls write their preference, and changes made elsewhere show on the page. Most
 * checks build the page directly with a context; the ones that need real visibility or page
 * switching open the whole window. Stored values are set before a page is built, because its
 * opening state is part of what is tested. The reset runs through a confirmation box that the
 * tests answer by pressing its buttons.
 */
#include "app/settings/ui/tests/SettingsPagesFixture.h"

#include "app/capture/ui/CaptureBadgePreview.h"
#include "app/settings/AppearanceSettingsText.h"
#include "app/settings/ui/AppearanceSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>

namespace settingspages {
namespace {

using preferences::CaptureBadgeTint;
using preferences::SettingsDestination;
using settings::ui::AppearanceSettings;

class AppearancePage : public PagesFixture
{
protected:
    // Finds the confirming button by its role, so its wording can be checked separately. The
    // confirmation must be open, as it is dereferenced without a check; null means that it has no
    // accepting button.
    QAbstractButton *resetAction(AppearanceSettings &page)
    {
        for (auto *button : page.resetConfirmation()->buttons())
            if (page.resetConfirmation()->buttonRole(button) == QMessageBox::AcceptRole)
                return button;
        return nullptr;
    }
};

TEST_F(AppearancePage, SectionsRowsAndOptions)
{
    AppearanceSettings page(context());
    const auto sections = page.sections();
    // The loop below indexes four sections, so a different count has to stop the test here.
    ASSERT_EQ(sections.size(), 4);
    const QStringList titles{QStringLiteral("Theme"), QStringLiteral("Library display"), QStringLiteral("Motion"),
                             QStringLiteral("Capture confirmation")};
    // Row counts match the titles by position: "Library display" has six rows, "Capture
    // confirmation" two.
    const int rows[] = {1, 6, 1, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sections[i]->header()->text(), titles[i]);
        EXPECT_FALSE(sections[i]->footer()) << i;
        EXPECT_EQ(sections[i]->rowCount(), rows[i]) << i;
    }
    EXPECT_EQ(itemsOf(page.themePicker()),
              (QStringList{QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")}));
    EXPECT_EQ(itemsOf(page.tintPicker()),
              (QStringList{QStringLiteral("Glass"), QStringLiteral("Red"), QStringLiteral("Orange"),
                           QStringLiteral("Yellow"), QStringLiteral("Green"), QStringLiteral("Blue"),
                           QStringLiteral("Mint"), QStringLiteral("Indigo"), QStringLiteral("Purple"),
                           QStringLiteral("Pink"), QStringLiteral("Brown"), QStringLiteral("Grey"),
                           QStringLiteral("Black")}));
    // The explanation is read from the control's accessible description, since these sections have
    // no footer to carry it.
    EXPECT_EQ(page.motionToggle()->control()->accessibleDescription(),
              QStringLiteral("Open and close frames instantly, without fades or movement. System Reduce Motion is "
                             "also respected."));
    // The reset's identifier is on the button alone.
    EXPECT_EQ(page.findChild<QWidget *>(QStringLiteral("appearance.reset")), page.resetButton());
    // This button ends in an ellipsis because a question follows; the confirming button inside the
    // box has the same words without it.
    EXPECT_EQ(page.resetButton()->text(), QStringLiteral("Reset Library Display…"));
    EXPECT_FALSE(page.resetDone()->isVisibleTo(&page));
    for (QSlider *slider : {page.thumbnailSlider(), page.cornerSlider(), page.spacingSlider()})
        EXPECT_EQ(slider->width(), 150);
}

TEST_F(AppearancePage, SliderValueTextsAndWholePoints)
{
    struct Case
    {
        double zoom;
        double corners;
        double spacing;
        QString zoomText;
        QString cornerText;
        QString spacingText;
    };
    // The two kinds of value are shortened differently. A zoom of 1.26 is rounded to one decimal
    // and reads 1.3×, while 6.9 and 7.5 points lose their fraction and read 6 pt and 7 pt.
    const Case cases[] = {
        {1.0, 6, 8, QStringLiteral("1.0×"), QStringLiteral("6 pt"), QStringLiteral("8 pt")},
        {0.6, 0, 0, QStringLiteral("0.6×"), QStringLiteral("0 pt"), QStringLiteral("0 pt")},
        {3.0, 20, 24, QStringLiteral("3.0×"), QStringLiteral("20 pt"), QStringLiteral("24 pt")},
        // Set outside this page: the whole-number part is shown.
        {1.26, 6.9, 7.5, QStringLiteral("1.3×"), QStringLiteral("6 pt"), QStringLiteral("7 pt")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zoom);
        world.preferences.setGridZoom(c.zoom);
        world.preferences.setCornerRadius(c.corners);
        world.preferences.setSpacing(c.spacing);
        // Built anew in each pass, after the preferences are set, so the labels show the opening
        // state and not a later update.
        AppearanceSettings page(context());
        EXPECT_EQ(page.thumbnailValue()->text(), c.zoomText);
        EXPECT_EQ(page.cornerValue()->text(), c.cornerText);
        EXPECT_EQ(page.spacingValue()->text(), c.spacingText);
        // Opening the page writes nothing.
        EXPECT_EQ(world.preferences.cornerRadius(), c.corners);
        // A slider holds whole numbers, so giving it its first position must not write back: 1.26
        // has to remain 1.26 in the store although the label says 1.3×.
        EXPECT_EQ(world.preferences.gridZoom(), c.zoom);
    }

    AppearanceSettings page(context());
    // Moving a slider writes at once: whole points, the zoom in its range.
    page.cornerSlider()->setValue(11);
    EXPECT_EQ(world.preferences.cornerRadius(), 11);
    EXPECT_EQ(page.cornerValue()->text(), QStringLiteral("11 pt"));
    // 99 lies beyond the range, and 24 is what must reach the store.
    page.spacingSlider()->setValue(99);
    EXPECT_EQ(world.preferences.spacing(), 24);
    // The ends are taken from the slider itself, so the test does not depend on how its steps map
    // to a zoom. The result comes from a conversion, hence the comparison that tolerates rounding.
    page.thumbnailSlider()->setValue(page.thumbnailSlider()->maximum());
    EXPECT_DOUBLE_EQ(world.preferences.gridZoom(), 3.0);
    EXPECT_EQ(page.thumbnailValue()->text(), QStringLiteral("3.0×"));
    page.thumbnailSlider()->setValue(page.thumbnailSlider()->minimum());
    EXPECT_DOUBLE_EQ(world.preferences.gridZoom(), 0.6);
    // No reset line without a reset.
    EXPECT_FALSE(page.resetDone()->isVisibleTo(&page));
}

TEST_F(AppearancePage, ResetAsksFirstAndTouchesOnlyTheLibraryDisplay)
{
    // The first five settings are moved off the defaults the reset restores, for example 2.0
    // against 1.0 and 12 against 6. The four after them must survive it, so they get known values
    // too.
    world.preferences.setGridZoom(2.0);
    world.preferences.setCornerRadius(12);
    world.preferences.setSpacing(3);
    world.preferences.setShowTimecodes(false);
    world.preferences.setShowSubtitles(false);
    world.preferences.setAppearance(QStringLiteral("Dark"));
    world.preferences.setReducedMotion(true);
    world.preferences.setCaptureBadgeTint(CaptureBadgeTint::red);
    world.preferences.setCaptureConfirmation(false);
    AppearanceSettings page(context());
    page.show();

    page.resetButton()->click();
    // The click returns while the box is still open, which lets the test read it and press its
    // buttons.
    ASSERT_TRUE(page.resetConfirmation());
    EXPECT_EQ(page.resetConfirmation()->text(), QStringLiteral("Reset library display?"));
    EXPECT_EQ(page.resetConfirmation()->informativeText(),
              QStringLiteral("Resets only thumbnail size, corner radius, spacing, timecodes, and source subtitles. "
                             "Theme, motion, and confirmation styling stay unchanged."));
    ASSERT_TRUE(resetAction(page));
    EXPECT_EQ(resetAction(page)->text(), QStringLiteral("Reset Library Display"));
    // Cancel: nothing changes.
    page.resetConfirmation()->button(QMessageBox::Cancel)->click();
    // The box goes away through the event loop, so the test waits until it is gone before asking a
    // second time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.resetConfirmation(); }));
    EXPECT_EQ(world.preferences.gridZoom(), 2.0);
    EXPECT_FALSE(world.preferences.showTimecodes());
    EXPECT_FALSE(page.resetDone()->isVisibleTo(&page));

    page.resetButton()->click();
    ASSERT_TRUE(page.resetConfirmation());
    // The reset takes effect within this click; the checks that follow do not wait.
    resetAction(page)->click();
    EXPECT_EQ(world.preferences.gridZoom(), 1.0);
    EXPECT_EQ(world.preferences.cornerRadius(), 6);
    EXPECT_EQ(world.preferences.spacing(), 8);
    EXPECT_TRUE(world.preferences.showTimecodes());
    EXPECT_TRUE(world.preferences.showSubtitles());
    // From here on, the four settings outside the library display must still have the values set
    // above.
    EXPECT_EQ(world.preferences.appearance(), QStringLiteral("Dark"));
    EXPECT_TRUE(world.preferences.reducedMotion());
    EXPECT_EQ(world.preferences.captureBadgeTint(), CaptureBadgeTint::red);
    EXPECT_FALSE(world.preferences.captureConfirmation());
    EXPECT_TRUE(page.resetDone()->isVisibleTo(&page));
    EXPECT_EQ(page.resetDone()->text(), QStringLiteral("Library display reset to defaults."));
    // The open page has to follow the reset as well, both in its value labels and in its switches.
    EXPECT_EQ(page.thumbnailValue()->text(), QStringLiteral("1.0×"));
    EXPECT_TRUE(page.timecodesToggle()->isOn());

    // Again, with the defaults already in place: it asks again, the line stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.resetConfirmation(); }));
    page.resetButton()->click();
    ASSERT_TRUE(page.resetConfirmation());
    // Opening the question again must not hide the line left by the previous reset.
    EXPECT_TRUE(page.resetDone()->isVisibleTo(&page));
    resetAction(page)->click();
    EXPECT_TRUE(page.resetDone()->isVisibleTo(&page));

    // The page built again starts without the line.
    AppearanceSettings again(context());
    EXPECT_FALSE(again.resetDone()->isVisibleTo(&again));
}

TEST_F(AppearancePage, ControlsWriteTheirPreferences)
{
    // Starts from a known theme, so that choosing "Dark" below is a real change.
    world.preferences.setAppearance(QStringLiteral("System"));
    AppearanceSettings page(context());
    EXPECT_EQ(page.themePicker()->currentText(), QStringLiteral("System"));
    choose(page.themePicker(), QStringLiteral("Dark"));
    EXPECT_EQ(world.preferences.appearance(), QStringLiteral("Dark"));

    // Each switch is compared with its own earlier value, so the test holds whatever the defaults
    // are.
    const bool timecodes = world.preferences.showTimecodes();
    page.timecodesToggle()->control()->click();
    EXPECT_EQ(world.preferences.showTimecodes(), !timecodes);
    const bool subtitles = world.preferences.showSubtitles();
    page.subtitlesToggle()->control()->click();
    EXPECT_EQ(world.preferences.showSubtitles(), !subtitles);
    const bool motion = world.preferences.reducedMotion();
    page.motionToggle()->control()->click();
    EXPECT_EQ(world.preferences.reducedMotion(), !motion);
    // Changes made elsewhere show.
    world.preferences.setReducedMotion(motion);
    // The click above flipped the preference; putting the old value back from outside must move
    // the switch too.
    EXPECT_EQ(page.motionToggle()->isOn(), motion);
}

// The notice appears exactly when the confirmation is off. It is checked first on pages built in
// either state, then on an open window where the setting changes underneath.
TEST_F(AppearancePage, ConfirmationColourAndTheNoticeWhileItIsOff)
{
    world.preferences.setCaptureBadgeTint(CaptureBadgeTint::glass);
    struct Case
    {
        bool confirmation;
        bool notice;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        world.preferences.setCaptureConfirmation(c.confirmation);
        AppearanceSettings page(context());
        EXPECT_EQ(page.confirmationOff()->isVisibleTo(&page), c.notice);
        // The preview stays in both states; turning the confirmation off adds the notice and takes
        // nothing away.
        EXPECT_TRUE(page.preview()->isVisibleTo(&page));
    }
    // Switching the confirmation elsewhere shows or hides the notice at once.
    world.preferences.setCaptureConfirmation(true);
    // A whole window is used from here, because isVisible() is true only when the parents are
    // shown, and because the last step switches pages.
    auto view = window(SettingsDestination::appearance);
    auto *page = qobject_cast<AppearanceSettings *>(view->page());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->confirmationOff()->isVisible());
    world.preferences.setCaptureConfirmation(false);
    EXPECT_TRUE(page->confirmationOff()->isVisible());
    // Both positions are converted to page coordinates, as the widgets may have different parents;
    // the notice must sit above the preview.
    EXPECT_LT(page->confirmationOff()->mapTo(page, QPoint()).y(), page->preview()->mapTo(page, QPoint()).y());

    // A new colour is stored and replayed; the same one again does nothing.
    const QUuid first = page->preview()->replayID();
    choose(page->tintPicker(), QStringLiteral("Mint"));
    EXPECT_EQ(world.preferences.captureBadgeTint(), CaptureBadgeTint::mint);
    const QUuid second = page->preview()->replayID();
    EXPECT_NE(second, first);
    choose(page->tintPicker(), QStringLiteral("Mint"));
    EXPECT_EQ(page->preview()->replayID(), second);

    // "Enable in Capture Settings" only switches the window.
    page->enableConfirmationButton()->click();
    // Switching replaces the window's page, so the old page pointer must not be used any more; the
    // remaining checks go through the view and the preferences.
    EXPECT_EQ(world.preferences.settingsPage(), SettingsDestination::capture);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Capture"));
    EXPECT_FALSE(world.preferences.captureConfirmation());
}

TEST_F(AppearancePage, SearchTargetsLandOnTheirRows)
{
    // The window opens on this page, and the shared helper then takes the page's search targets in
    // turn.
    auto view = window(SettingsDestination::appearance);
    expectEveryTargetLands(*view, SettingsDestination::appearance);
}

} // namespace
} // namespace settingspages
