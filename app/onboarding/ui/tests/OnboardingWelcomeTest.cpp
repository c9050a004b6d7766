/*
 * Checks the welcome screen's behaviour, layout and accessibility, and the two artwork widgets
 * that show a placeholder until an image has loaded. The fixture gives the renderer a path in a
 * temporary folder where no file exists at first, so a test chooses between the missing and the
 * loaded case by saving the sample artwork or not. Rendering finishes outside the calling code, so
 * tests either settle the renderer or wait for the widget to report its image. Layout checks use
 * exact pixel values for a 560 by 560 card with a header 249 high.
 */
#include "app/onboarding/ui/OnboardingArtworkView.h"
#include "app/onboarding/ui/OnboardingCard.h"
#include "app/onboarding/ui/OnboardingWelcome.h"

#include "app/onboarding/OnboardingArtworkPlaceholder.h"
#include "app/onboarding/OnboardingArtworkSource.h"
#include "app/preferences/Preferences.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/QmdButton.h"
#include "platform/DesktopWording.h"
#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTest>

namespace {

using onboarding::OnboardingArtworkRenderer;
using onboarding::OnboardingResource;
using onboarding::ui::OnboardingWelcome;

// Two flat colours make positions easy to test: a blue band over the top 120 of 400 rows, which is
// 30 %, and sand below it.
QImage welcomeArtwork()
{
    QImage image(900, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(220, 180, 120));
    QPainter painter(&image);
    painter.fillRect(0, 0, 900, 120, QColor(40, 90, 200));
    return image;
}

// The widget's own drawing, over nothing.
QImage paintedAlone(QWidget &widget)
{
    // Cleared to transparent so that a pixel the widget leaves unpainted cannot pass for part of
    // the artwork.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren is given without DrawWindowBackground, which would otherwise fill in the window
    // colour first.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Lets the renderer finish what it holds and its results arrive here.
void settle(OnboardingArtworkRenderer &renderer)
{
    // Finished work is not enough: its result still has to be delivered through this thread's
    // event loop. Several rounds are run because handling one event can post another.
    renderer.cachedRequests().waitForFinished();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Members are built in the order they are declared and each uses earlier ones: the folder gives
// the path, the defaults file lies in the folder, and the preferences read the defaults.
// Reordering them would use a member before it exists.
class Welcome : public ::testing::Test
{
protected:
    testsupport::TemporaryDirectory folder;
    QString artworkPath = folder.filePath(QStringLiteral("onboarding-welcome.png"));
    // Answers with the same path for whichever resource is asked for, and does so even when no
    // file is there. The path is looked up at the time of the call.
    OnboardingArtworkRenderer renderer{[this](OnboardingResource) { return std::optional(artworkPath); }};
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    preferences::Preferences preferences{defaults};
    int starts = 0;

    // Accepts a null preferences pointer. It does not wait for the window to become active, so a
    // test that depends on keyboard focus has to wait itself.
    std::unique_ptr<OnboardingWelcome> show(preferences::Preferences *withPreferences)
    {
        auto screen = std::make_unique<OnboardingWelcome>(withPreferences, [this] { ++starts; }, renderer);
        screen->show();
        screen->activateWindow();
        return screen;
    }

    // Runs before the members are destroyed, so outstanding renderings end while the renderer, the
    // path and the folder still exist.
    ~Welcome() override { settle(renderer); }
};

// Each step adds exactly one start, so a key press handled by both the button and the screen would
// show up as a count that is too high.
TEST_F(Welcome, ReturnRunsOnStartAsAClickDoes)
{
    auto screen = show(&preferences);
    // QApplication::focusWidget() reports a widget only in the active window, so the focus checks
    // below need this first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    kit::QmdButton *start = screen->startButton();

    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(starts, 1);
    // Focus given to the screen, as the sheet does, reaches the button.
    screen->setFocus();
    // The key is sent to the button directly, so this check is what proves that the focus really
    // got there.
    ASSERT_EQ(QApplication::focusWidget(), start);
    QTest::keyClick(start, Qt::Key_Return);
    EXPECT_EQ(starts, 2);
    // With the focus elsewhere on the screen: the body's scroll area.
    QScrollArea *body = screen->card()->scrollArea();
    ASSERT_NE(body, nullptr);
    body->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), body);
    // Qt marks keypad keys with a modifier, so a handler that accepts Enter only without modifiers
    // would fail here.
    QTest::keyClick(body, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(starts, 3);
    QTest::keyClick(body, Qt::Key_Return);
    EXPECT_EQ(starts, 4);
}

// Without preferences the button moves normally. With them, the setting has to be taken over at
// construction and also followed afterwards, so it is set once before the screen is made and then
// changed twice.
TEST_F(Welcome, GetStartedIsThePrimaryButtonAndFollowsReducedMotion)
{
    {
        auto screen = show(nullptr);
        kit::QmdButton *start = screen->startButton();
        EXPECT_EQ(start->text(), QStringLiteral("Get Started"));
        EXPECT_EQ(start->objectName(), QStringLiteral("onboarding.start"));
        EXPECT_EQ(start->variant(), kit::QmdButtonVariant::primary);
        EXPECT_EQ(start->role(), std::nullopt);
        EXPECT_TRUE(start->isEnabled());
        EXPECT_FALSE(start->reducedMotion());
        // The button sits in the card's actions at the bottom.
        EXPECT_EQ(screen->card()->actions(), start);
        // The card is 560 high with 32 below the button. QRect::bottom() is the last row inside
        // the rectangle, one less than top plus height, which gives 527.
        EXPECT_EQ(QRect(start->mapTo(screen->card(), QPoint(0, 0)), start->size()).bottom(), 560 - 32 - 1);
    }
    preferences.setReducedMotion(true);
    auto screen = show(&preferences);
    EXPECT_TRUE(screen->startButton()->reducedMotion());
    preferences.setReducedMotion(false);
    EXPECT_FALSE(screen->startButton()->reducedMotion());
    preferences.setReducedMotion(true);
    EXPECT_TRUE(screen->startButton()->reducedMotion());
}

// Compares the full list of label texts in order, so an added, missing or moved label fails the
// test.
TEST_F(Welcome, IsACardWithTheArtworkAndACaptionOverIt)
{
    auto screen = show(&preferences);
    onboarding::ui::OnboardingCard *card = screen->card();
    EXPECT_EQ(screen->size(), QSize(560, 560));
    EXPECT_TRUE(card->scrollsContent());
    EXPECT_EQ(card->header()->size(), QSize(560, 249));
    EXPECT_EQ(screen->artwork()->size(), QSize(560, 249));
    EXPECT_EQ(screen->artwork()->source().resource(), OnboardingResource::welcome);
    EXPECT_EQ(screen->caption()->colorScheme(), onboarding::ui::OnboardingHeaderCaption::ColorScheme::dark);
    EXPECT_FALSE(screen->caption()->materialBackdrop());
    // The caption lies over the artwork but is not its child; the artwork is hidden from assistive
    // technology and the caption must not be hidden with it.
    EXPECT_FALSE(screen->artwork()->isAncestorOf(screen->caption()));
    // The last row of a header 249 high, counted from 0.
    EXPECT_EQ(screen->caption()->geometry().bottom(), 248);

    QStringList texts;
    for (const QLabel *label : screen->findChildren<QLabel *>()) {
        // Plain text keeps a label from treating characters in its text as markup.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        texts.append(label->text());
    }
    EXPECT_EQ(texts, (QStringList{
                         QStringLiteral("Welcome to Quillmote"),
                         QStringLiteral("Save the video moments that inspire you."),
                         QStringLiteral("Capture the moment"),
                         QStringLiteral("Save full-resolution frames from videos in your browser."),
                         QStringLiteral("Keep everything organized"),
                         platform::desktopSentence(platform::DesktopSentence::organizeCapturesInFolders),
                         QStringLiteral("Remember the source"),
                         QStringLiteral("Keep source links and timestamps alongside your frames."),
                     }));
    // The caption's texts are light on the dark backdrop; the rows' follow the window.
    const QLabel *title = screen->findChild<QLabel *>(QStringLiteral("onboarding.welcome.title"));
    ASSERT_NE(title, nullptr);
    // Asked through the label's own foreground role, which is the palette entry it paints its text
    // with.
    EXPECT_EQ(title->palette().color(title->foregroundRole()), QColor(Qt::white));
    EXPECT_TRUE(title->font().bold());
    EXPECT_GT(title->font().pointSizeF(), QApplication::font().pointSizeF());

    // The caption's texts get their full height, one line each, inside the caption's padding.
    const auto *subtitle = screen->findChildren<QLabel *>().at(1);
    // The second label found is the subtitle, as the list above has just confirmed.
    const QRect captionBox = screen->caption()->geometry();
    for (const QLabel *label : {title, subtitle}) {
        // 560 less 64 on each side. The next two checks together mean one line of text: the height
        // needed at this width equals that of a single line.
        EXPECT_EQ(label->width(), 432);
        EXPECT_EQ(label->height(), label->heightForWidth(432));
        EXPECT_EQ(label->height(), label->fontMetrics().height());
    }
    // y plus height is the first row below the title, so the difference is the actual gap.
    EXPECT_EQ(subtitle->y() - (title->y() + title->height()), 4);
    EXPECT_EQ(title->mapTo(card->header(), QPoint(0, 0)), QPoint(64, captionBox.top() + 48));
    // One is added because bottom() names the last row inside, while the mapped point is one past
    // the subtitle. That leaves 24 below the text.
    EXPECT_EQ(subtitle->mapTo(card->header(), QPoint(0, subtitle->height())).y(), captionBox.bottom() + 1 - 24);
}

// A row is read as its title and its text joined by a comma and a space, in one element.
TEST_F(Welcome, ReadsRowsAsOneElementAndTheTitleAsAHeading)
{
    auto screen = show(&preferences);
    const auto rows = screen->findChildren<QWidget *>(QStringLiteral("onboarding.feature"));
    ASSERT_EQ(rows.size(), 3);
    const QStringList names{
        QStringLiteral("Capture the moment, Save full-resolution frames from videos in your browser."),
        QStringLiteral("Keep everything organized, ") +
            platform::desktopSentence(platform::DesktopSentence::organizeCapturesInFolders),
        QStringLiteral("Remember the source, Keep source links and timestamps alongside your frames."),
    };
    for (int i = 0; i < rows.size(); ++i) {
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(rows[i]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(QAccessible::Name), names[i]);
        EXPECT_FALSE(row->state().invisible);
        // Nothing inside is read on its own: the labels and the symbol are hidden.
        ASSERT_GT(row->childCount(), 0);
        for (int c = 0; c < row->childCount(); ++c)
            EXPECT_TRUE(row->child(c)->state().invisible) << names[i].toStdString() << " child " << c;
    }
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(screen->artwork())->state().invisible);
    // The artwork is hidden and also offers nothing beneath it that could be reached.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(screen->artwork())->childCount(), 0);

    QWidget *title = screen->findChild<QLabel *>(QStringLiteral("onboarding.welcome.title"));
    QAccessibleInterface *heading = QAccessible::queryAccessibleInterface(title);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("Welcome to Quillmote"));
    EXPECT_FALSE(heading->state().invisible);
}

// Follows the widget through both cases with one renderer: first with no file, then with a new
// widget after the file has been saved.
TEST_F(Welcome, ProgressiveArtworkShowsThePlaceholderUntilTheRenderingComes)
{
    // No file yet: the placeholder, and it stays.
    {
        onboarding::ui::OnboardingProgressiveArtwork artwork(OnboardingResource::welcome, renderer);
        artwork.resize(560, 249);
        artwork.show();
        settle(renderer);
        EXPECT_FALSE(artwork.showsRendering());
        // The placeholder is made for a scale of 1, so this counts on a screen with that device
        // pixel ratio.
        EXPECT_EQ(artwork.image(), onboarding::artworkPlaceholderImage({560, 249}, 1));
        const QImage shown = paintedAlone(artwork);
        EXPECT_EQ(shown.pixelColor(10, 10), artwork.image().pixelColor(10, 10));
        EXPECT_EQ(shown.pixelColor(10, 240), artwork.image().pixelColor(10, 240));
        // The top and bottom must differ, which rules out an empty or evenly filled picture that
        // would satisfy two equal comparisons.
        EXPECT_NE(shown.pixelColor(10, 10), shown.pixelColor(10, 240));
    }

    // Saved only after the first widget has settled and gone, so the missing-file case cannot pick
    // up the file. The earlier empty result must not stand in the way of this new request.
    ASSERT_TRUE(welcomeArtwork().save(artworkPath));
    onboarding::ui::OnboardingProgressiveArtwork artwork(OnboardingResource::welcome, renderer);
    artwork.resize(560, 249);
    artwork.show();
    ASSERT_EQ(artwork.source().request(),
              onboarding::OnboardingArtworkRenderRequest::forDisplayScale(OnboardingResource::welcome,
                                                                          artwork.devicePixelRatioF()));
    // Runs the event loop while waiting, which is what allows the result to arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return artwork.showsRendering(); }));
    const QImage rendering = artwork.image();
    // Device pixels equal widget units here, so the same points can be read from both images
    // below.
    ASSERT_EQ(rendering.size(), QSize(560, 249));
    // What is drawn is the rendering, pixel for pixel: sharp blue at the top,
    // the blurred sand towards the bottom.
    const QImage shown = artwork.grab().toImage().convertToFormat(rendering.format());
    // The points take in the sharp top, the lower part and the last row, 248.
    for (const QPoint point : {QPoint(5, 5), QPoint(280, 40), QPoint(500, 200), QPoint(10, 248)})
        EXPECT_EQ(shown.pixelColor(point), rendering.pixelColor(point)) << point.x() << "," << point.y();
    EXPECT_EQ(shown.pixelColor(280, 10), QColor(40, 90, 200));
}

// Unlike the progressive widget, this one is checked against the stored image itself, in a shape
// that forces it to be cropped.
TEST_F(Welcome, ArtworkShowsTheStoredImageOnceLoaded)
{
    // Missing: the placeholder gradient, for good.
    {
        onboarding::ui::OnboardingArtwork artwork(OnboardingResource::welcome, renderer);
        artwork.resize(280, 124);
        artwork.show();
        settle(renderer);
        EXPECT_FALSE(artwork.showsImage());
        EXPECT_TRUE(kit::isAccessibilityHidden(&artwork));
        const QImage shown = paintedAlone(artwork);
        // Built for the widget's own size, since the gradient's colour at a point depends on the
        // height it is spread over.
        const QImage placeholder = onboarding::artworkPlaceholderImage({280, 124}, 1);
        EXPECT_EQ(shown.pixelColor(3, 3), placeholder.pixelColor(3, 3));
    }

    ASSERT_TRUE(welcomeArtwork().save(artworkPath));
    onboarding::ui::OnboardingArtwork artwork(OnboardingResource::welcome, renderer);
    // Filling 280 rows from 400 scales by 0.7, so the image becomes 630 wide and loses 350
    // columns. The blue band ends at row 84: row 75 is still blue and row 100 is sand.
    artwork.resize(280, 280);
    artwork.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return artwork.showsImage(); }));
    // Filled into a square: the 900 × 400 image is cut at the sides, and its
    // blue top band (120 of 400) covers the upper 30 %.
    const QImage shown = artwork.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 10), QColor(40, 90, 200));
    EXPECT_EQ(shown.pixelColor(279, 75), QColor(40, 90, 200));
    EXPECT_EQ(shown.pixelColor(140, 100), QColor(220, 180, 120));

    // Another resource: its own load, the earlier image is not shown meanwhile.
    artwork.setResource(OnboardingResource::badgeThumbnail);
    // Checked before events are processed, so the new load cannot have arrived yet. It can succeed
    // afterwards because the renderer is given the same file for this resource.
    EXPECT_FALSE(artwork.showsImage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return artwork.showsImage(); }));
}

} // namespace
