/*
 * Drives the shortcuts settings page in a real window against the fixture's store and checks how
 * the two affect each other: resets, searching, recording, reveal requests, the narrow layout and
 * the pinned header. Each test works on one page, built on demand by page() and brought on screen
 * by show(), and reads results from both the page and the store. Effects that arrive through the
 * event loop are awaited with qWaitFor; the rest are asserted directly after the call that causes
 * them.
 */
#include "app/shortcuts/tests/StoreFixture.h"
#include "app/shortcuts/ui/ShortcutSettingsList.h"
#include "app/shortcuts/ui/ShortcutsSettings.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace shortcuts::testing {
namespace {

class PageTest : public StoreFixture
{
protected:
    // Built on first use, so a test can prepare the store before the page exists. At 700 by 500
    // the rows are not stacked and the content is taller than the viewport, which the layout and
    // scroll tests rely on.
    ShortcutsSettings &page()
    {
        if (!m_page) {
            m_page = std::make_unique<ShortcutsSettings>(store());
            m_page->resize(700, 500);
        }
        return *m_page;
    }

    // Focus checks need an active window, hence the activation. The ASSERT leaves only this
    // helper: after a timeout the failure is recorded and the calling test goes on.
    void show()
    {
        page().show();
        QApplication::setActiveWindow(&page());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page()));
    }

    int scroll() { return page().scrollArea()->verticalScrollBar()->value(); }

    // The vertical centre of the row within the viewport, after the deferred scroll ran.
    int rowCentreInViewport(ShortcutCommand command)
    {
        // Mapping to the viewport already includes the scroll offset, so a result between 0 and
        // the viewport height means that the middle of the row is visible.
        QWidget *row = page().groups()->row(command);
        return row->mapTo(page().scrollArea()->viewport(), QPoint(0, row->height() / 2)).y();
    }

    // Destroys the page while the fixture beneath it is still whole.
    void TearDown() override { m_page.reset(); }

private:
    std::unique_ptr<ShortcutsSettings> m_page;
};

TEST_F(PageTest, ResetButtonFollowsTheOverrides)
{
    show();
    EXPECT_FALSE(page().resetButton()->isEnabled());
    // A cleared shortcut counts as an override too, and the button follows the store without the
    // page being refreshed by the test.
    ASSERT_TRUE(store().clear(ShortcutCommand::zoomOut));
    EXPECT_TRUE(page().resetButton()->isEnabled());

    page().requestReset();
    ASSERT_NE(page().confirmation(), nullptr);
    EXPECT_EQ(page().confirmation()->text(), QStringLiteral("Reset all shortcuts?"));
    EXPECT_EQ(page().confirmation()->informativeText(),
              QStringLiteral("Restores default shortcut assignments, including Capture Frame. Other preferences "
                             "and your frames are unchanged."));
    // Cancelling changes nothing.
    page().confirmation()->button(QMessageBox::Cancel)->click();
    EXPECT_TRUE(store().isCustomized(ShortcutCommand::zoomOut));

    page().requestReset();
    // Awaited, so that the test does not depend on the second dialog being there as soon as the
    // request returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page().confirmation() != nullptr; }));
    QAbstractButton *reset = nullptr;
    // Found by its role, which leaves the label free to be checked on its own.
    for (auto *button : page().confirmation()->buttons())
        if (page().confirmation()->buttonRole(button) == QMessageBox::DestructiveRole)
            reset = button;
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), QStringLiteral("Reset all to defaults"));
    reset->click();
    // Comparing the whole archive also catches overrides left behind for other commands.
    EXPECT_EQ(store().archive(), ShortcutArchive{});
    EXPECT_FALSE(page().resetButton()->isEnabled());
}

TEST_F(PageTest, RefusedResetRevealsTheFailedRow)
{
    show();
    acceptGlobal = false; // the hot key cannot take the default capture chord
    // The override is what the refused reset must keep; the search, the recording and the scroll
    // offset set below are what revealing the failed row must undo.
    ASSERT_TRUE(store().clear(ShortcutCommand::zoomOut));
    page().setSearch(QStringLiteral("zoom"));
    store().setRecording(ShortcutCommand::find);
    page().scrollArea()->verticalScrollBar()->setValue(400);
    page().resetAll();
    EXPECT_EQ(store().failureCommand(), ShortcutCommand::capture);
    EXPECT_EQ(page().search(), QString());
    EXPECT_EQ(store().recording(), std::nullopt);
    // Only capture is reported as failed, yet zoomOut stays customized: a refused reset is not
    // applied in part.
    EXPECT_TRUE(store().isCustomized(ShortcutCommand::zoomOut));
    // Capture's row is near the top: centring it scrolls as far up as the page goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll() == 0; }));
    const int centre = rowCentreInViewport(ShortcutCommand::capture);
    EXPECT_GT(centre, 0);
    EXPECT_LT(centre, page().scrollArea()->viewport()->height());
}

TEST_F(PageTest, TypingEndsRecordingAndScrollsToTheTop)
{
    show();
    page().scrollArea()->verticalScrollBar()->setValue(400);
    store().setRecording(ShortcutCommand::find);
    QTest::keyClicks(page().searchField(), QStringLiteral("zo"));
    EXPECT_EQ(store().recording(), std::nullopt);
    // Read without waiting: the jump to the top happens while the key events are handled.
    EXPECT_EQ(scroll(), 0);
    EXPECT_EQ(page().groups()->search(), QStringLiteral("zo"));

    // Escape ends editing and keeps the text.
    page().searchField()->setFocus();
    // Without focus at this point, the check after Escape would pass without proving anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page().searchField()->hasFocus(); }));
    QTest::keyClick(page().searchField(), Qt::Key_Escape);
    EXPECT_FALSE(page().searchField()->hasFocus());
    EXPECT_EQ(page().search(), QStringLiteral("zo"));
}

TEST_F(PageTest, RevealedCommandIsConsumedAtFirstDisplayAndAgainLater)
{
    // Set before page() first builds the page, so the request is already pending when the page
    // appears.
    store().setRevealedCommand(ShortcutCommand::revealFolder);
    page().setSearch(QStringLiteral("zoom"));
    show();
    // A request is used once and then emptied. The search goes too, as a filter on "zoom" could
    // hide the wanted row.
    EXPECT_EQ(store().revealedCommand(), std::nullopt);
    EXPECT_EQ(page().search(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll() > 0; }));

    page().scrollArea()->verticalScrollBar()->setValue(0);
    // With the page on screen the request is consumed within this call; only the scrolling comes
    // later.
    store().setRevealedCommand(ShortcutCommand::revealFolder);
    EXPECT_EQ(store().revealedCommand(), std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll() > 0; }));
}

TEST_F(PageTest, SearchRequestClearsTheSearchAndEndsRecording)
{
    show();
    QWidget *target = nullptr;
    page().searchTargetHook = [&](QWidget *widget, const SettingsSearchRequest &) { target = widget; };
    page().setSearch(QStringLiteral("zoom"));
    store().setRecording(ShortcutCommand::find);
    // An absent request must leave both the search and the recording alone.
    page().setSearchRequest(std::nullopt);
    EXPECT_EQ(page().search(), QStringLiteral("zoom"));
    EXPECT_EQ(store().recording(), ShortcutCommand::find);
    page().setSearchRequest(SettingsSearchRequest{QUuid::createUuid(), QStringLiteral("shortcut.revealFolder"),
                                                  QStringLiteral("Reveal"), std::nullopt});
    EXPECT_EQ(page().search(), QString());
    EXPECT_EQ(store().recording(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return target != nullptr; }));
    EXPECT_EQ(target, page().groups()->row(ShortcutCommand::revealFolder));
}

TEST_F(PageTest, LeavingThePageEndsRecording)
{
    show();
    store().setRecording(ShortcutCommand::find);
    page().hide();
    EXPECT_EQ(store().recording(), std::nullopt);
}

TEST_F(PageTest, NarrowPageStacksTheIntroductionAndTheRows)
{
    show();
    EXPECT_FALSE(page().introductionStacked());
    EXPECT_FALSE(page().groups()->row(ShortcutCommand::capture)->isStacked());
    page().resize(380, 500);
    // The rows are restacked some time after the resize, so they are awaited first and the
    // introduction is read afterwards, in both directions.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page().groups()->row(ShortcutCommand::capture)->isStacked(); }));
    EXPECT_TRUE(page().introductionStacked());
    page().resize(700, 500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page().groups()->row(ShortcutCommand::capture)->isStacked(); }));
    EXPECT_FALSE(page().introductionStacked());
}

TEST_F(PageTest, HeaderShadowOnlyWhilePinned)
{
    show();
    EXPECT_FALSE(page().headerPinned());
    page().scrollArea()->verticalScrollBar()->setValue(300);
    EXPECT_TRUE(page().headerPinned());
    page().scrollArea()->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(page().headerPinned());
}

} // namespace
} // namespace shortcuts::testing
