/*
 * Drives the settings window with key presses and clicks and checks page switching, search, and
 * the reveal that scrolls to a found row and outlines it for a while. The window and a Preferences
 * object share the current page, so a change on either side has to show on the other. One fixture
 * sets up that pair on a settings file in a temporary folder; a second runs the reveal alone on a
 * ten-row page with short timings. Highlights and page deletion come on a later pass of the event
 * loop, so their checks follow a settle or a bounded wait. A last test covers how a page groups
 * rows into cards.
 */
#include "app/settings/ui/SettingsPageSurface.h"
#include "app/settings/ui/SettingsReveal.h"
#include "app/settings/ui/SettingsSearchSidebar.h"
#include "app/settings/ui/SettingsView.h"

#include "app/preferences/Preferences.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/ui/QmdSettingsCard.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using preferences::SettingsDestination;
using settings::SettingsSearchRequest;
using settings::ui::SettingsPage;
using settings::ui::SettingsReveal;
using settings::ui::SettingsView;

// Runs the event loop while waiting, so timers, layout requests and deferred deletions get their
// turn; a plain sleep would hold them all back.
void settle(int ms = 10)
{
    QTest::qWait(ms);
}

class SettingsWindow : public testing::Test
{
protected:
    SettingsWindow()
    {
        defaults = std::make_unique<platform::UserDefaults>(folder.filePath(QStringLiteral("settings.json")));
        prefs = std::make_unique<preferences::Preferences>(*defaults);
    }

    // The view works on the fixture's preferences through a plain pointer, so it must be gone
    // before the fixture is. Tests keep it in a local variable, which ensures that. Set
    // preferences before calling this if the window should start with them.
    std::unique_ptr<SettingsView> open(SettingsView::PageFactory pages = {})
    {
        settings::ui::SettingsContext context;
        context.preferences = prefs.get();
        context.openSettings = [this] { ++settingsOpened; };
        auto view = std::make_unique<SettingsView>(std::move(context), std::move(pages));
        view->reveal().setTimings(400, 20);
        view->show();
        settle();
        return view;
    }

    // Replaces the text instead of adding to it. Sending key clicks changes the field once per
    // character, as a user would: jpg arrives as j, jp, jpg.
    void type(SettingsView &view, const QString &text)
    {
        QLineEdit *field = view.sidebar().searchField();
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, text);
    }

    // The order matters: prefs refers to defaults, and defaults has its file in folder.
    // Destruction runs in reverse, so each goes before what it depends on.
    QTemporaryDir folder;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<preferences::Preferences> prefs;
    int settingsOpened = 0;
};

// A page with a few marked rows, far enough down to need scrolling.
QWidget *markedPage(SettingsDestination destination, settings::ui::SettingsContext &)
{
    // Created without a parent; whoever calls the factory takes the page over.
    auto *page = new SettingsPage;
    for (int i = 0; i < 16; ++i) {
        auto *section = page->addSection(QStringLiteral("Section %1").arg(i));
        auto *row = new settings::ui::SettingsToggle(QStringLiteral("Row %1").arg(i), false);
        section->addRow(row);
        // Only the ninth row gets a name a search can find, and the name depends on the page:
        // capture.format on Capture, general.privacy on any other. No row is named
        // capture.jpg-quality, so a search for that setting has to fall back on Format.
        if (i == 8)
            row->setObjectName(destination == SettingsDestination::capture ? QStringLiteral("capture.format")
                                                                          : QStringLiteral("general.privacy"));
    }
    return page;
}

TEST_F(SettingsWindow, SizeSidebarAndTitleFollowThePage)
{
    prefs->setSettingsPage(SettingsDestination::storage);
    auto view = open();
    EXPECT_EQ(view->minimumSize(), QSize(820, 600));
    EXPECT_EQ(view->size(), QSize(940, 700));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Storage"));
    const int sidebar = view->splitter()->sizes().at(0);
    EXPECT_GE(sidebar, 200);
    EXPECT_LE(sidebar, 260);
    EXPECT_FALSE(view->splitter()->isCollapsible(0));
    // Dragging the sidebar away leaves it at its minimum.
    view->splitter()->setSizes({0, 940});
    EXPECT_GE(view->splitter()->sizes().at(0), 200);

    // Here the list is the source: choosing a row must write the preference and change the title.
    // Rows count from 0, so 1 is Appearance.
    view->sidebar().pageList()->setCurrentRow(1);
    EXPECT_EQ(prefs->settingsPage(), SettingsDestination::appearance);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Appearance"));
    // A page button switches the window through the preference.
    prefs->setSettingsPage(SettingsDestination::about);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("About"));
    // The list must follow a change of the preference too, or the sidebar would still mark
    // Appearance, row 1, beside the About page.
    EXPECT_EQ(view->sidebar().pageList()->currentRow(), 8);
}

TEST_F(SettingsWindow, EachSwitchBuildsThePageAfresh)
{
    auto view = open();
    // A QPointer turns null when its widget is deleted, so the test can ask about the old page
    // without touching freed memory.
    QPointer<QWidget> first = view->page();
    // Marks this one object. A page that was kept and shown again would still carry the property
    // and fail the last check.
    first->setProperty("transient", true);
    prefs->setSettingsPage(SettingsDestination::sync);
    prefs->setSettingsPage(SettingsDestination::general);
    // Gives a deferred deletion of the old page the chance to run before the pointer is checked.
    settle();
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(view->page()->property("transient").toBool());
}

TEST_F(SettingsWindow, SearchKeysAndTheRevealedRow)
{
    prefs->setCaptureImageFormat(model::CaptureImageFormat::png);
    auto view = open(&markedPage);
    settings::ui::SettingsSearchSidebar &sidebar = view->sidebar();
    EXPECT_FALSE(sidebar.showingResults());

    type(*view, QStringLiteral("jpg"));
    EXPECT_TRUE(sidebar.showingResults());
    ASSERT_TRUE(view->navigation().selectedID());
    // The first result is selected without any arrow key, so Return alone would already open it.
    EXPECT_EQ(*view->navigation().selectedID(), QStringLiteral("capture.jpg-quality"));
    QTest::keyClick(sidebar.searchField(), Qt::Key_Down);
    EXPECT_EQ(*view->navigation().selectedID(), QStringLiteral("capture.format"));
    QTest::keyClick(sidebar.searchField(), Qt::Key_Down);
    EXPECT_EQ(*view->navigation().selectedID(), QStringLiteral("capture.format")); // no wrap
    QTest::keyClick(sidebar.searchField(), Qt::Key_Up);
    QTest::keyClick(sidebar.searchField(), Qt::Key_Return);

    // JPG quality is not on the page while the format is PNG: Format stands in.
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Capture"));
    EXPECT_TRUE(view->guidanceLine()->isVisibleTo(view.get()));
    EXPECT_EQ(view->guidanceLine()->text(), QStringLiteral("JPG quality is available when Format is JPG."));
    QString announced;
    // Connecting after Return is still in time, because the reveal waits for a later pass of the
    // event loop and the first wait comes below.
    QObject::connect(&view->reveal(), &SettingsReveal::announced, [&](const QString &title) { announced = title; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->reveal().currentHighlight() != nullptr; }, 1000));
    auto *highlight = view->reveal().currentHighlight();
    QWidget *format = view->page()->findChild<QWidget *>(QStringLiteral("capture.format"));
    EXPECT_EQ(highlight->target(), format);
    // Title and description name the setting that was asked for, JPG quality, although the
    // outlined row is Format.
    EXPECT_EQ(announced, QStringLiteral("JPG quality"));
    EXPECT_EQ(format->accessibleDescription(), QStringLiteral("JPG quality"));
    // The row sits in the middle of the page.
    auto *scroll = qobject_cast<QScrollArea *>(view->page());
    // Mapping to the viewport takes the scroll position into account, so this is where the middle
    // of the row is seen. Two pixels are allowed for rounding.
    const int centre = format->mapTo(scroll->viewport(), QPoint(0, format->height() / 2)).y();
    EXPECT_NEAR(centre, scroll->viewport()->height() / 2, 2);
    // The search text stays; the field keeps the focus.
    EXPECT_EQ(sidebar.searchField()->text(), QStringLiteral("jpg"));

    // A typed character clears the request: no guidance, no outline.
    QTest::keyClicks(sidebar.searchField(), QStringLiteral(" "));
    EXPECT_FALSE(view->navigation().request());
    EXPECT_FALSE(view->guidanceLine()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->reveal().currentHighlight());

    // Escape clears the field and goes back to the pages.
    QTest::keyClick(sidebar.searchField(), Qt::Key_Escape);
    EXPECT_TRUE(sidebar.searchField()->text().isEmpty());
    EXPECT_FALSE(sidebar.showingResults());
}

TEST_F(SettingsWindow, NoResultsAndTheClearButton)
{
    auto view = open();
    type(*view, QStringLiteral("zzzz"));
    QListWidget *results = view->sidebar().resultList();
    // The message is itself an item of the list, so an empty result counts as 1 and not 0.
    ASSERT_EQ(results->count(), 1);
    EXPECT_EQ(results->item(0)->text(), QStringLiteral("No matching settings"));
    // isVisibleTo asks whether the button would show if the view does, so the answer does not
    // hinge on the window really being on screen.
    EXPECT_TRUE(view->sidebar().clearButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->sidebar().clearButton()->accessibleName(), QStringLiteral("Clear settings search"));
    view->sidebar().clearButton()->click();
    EXPECT_TRUE(view->sidebar().searchField()->text().isEmpty());
    EXPECT_FALSE(view->sidebar().clearButton()->isVisibleTo(view.get()));
}

TEST_F(SettingsWindow, ResultsAreGroupedUnderTheirPages)
{
    auto view = open();
    type(*view, QStringLiteral("privacy"));
    QStringList shown;
    QListWidget *results = view->sidebar().resultList();
    for (int i = 0; i < results->count(); ++i) {
        QListWidgetItem *item = results->item(i);
        // Only settings have a widget of their own; page headings are plain items. The two spaces
        // in front of settings make the grouping visible in a flat list of strings.
        if (QWidget *row = results->itemWidget(item))
            shown << QStringLiteral("  ") + row->accessibleName();
        else
            shown << item->text();
    }
    // Share usage statistics and Source URL lack the word privacy in their names, so the search
    // must look at more than the title shown.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("General"), QStringLiteral("  Privacy Policy"),
                                  QStringLiteral("  Share usage statistics"), QStringLiteral("Capture"),
                                  QStringLiteral("  Source URL"), QStringLiteral("About"), QStringLiteral("  Privacy")}));
    // Item 0 is the heading General, so the first real result is item 1. It must be the one
    // selected, as a heading can't be opened.
    QWidget *first = results->itemWidget(results->item(1));
    EXPECT_EQ(first->accessibleDescription(), QStringLiteral("Open General and reveal this setting"));
    EXPECT_TRUE(first->property("selectedResult").toBool());
}

TEST_F(SettingsWindow, AWindowOpenedAgainStartsWithoutASearch)
{
    auto view = open(&markedPage);
    type(*view, QStringLiteral("jpg"));
    QTest::keyClick(view->sidebar().searchField(), Qt::Key_Return);
    ASSERT_TRUE(view->navigation().request());
    // The same view object is closed and shown again, so nothing is reset by construction: the
    // search and its request must be dropped on the way. The page itself stays, as the title
    // shows.
    view->close();
    view->show();
    settle();
    EXPECT_TRUE(view->sidebar().searchField()->text().isEmpty());
    EXPECT_FALSE(view->navigation().request());
    EXPECT_FALSE(view->guidanceLine()->isVisibleTo(view.get()));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Capture"));
}

TEST_F(SettingsWindow, ChoosingAPageInTheListClearsTheRequest)
{
    auto view = open(&markedPage);
    type(*view, QStringLiteral("jpg"));
    QTest::keyClick(view->sidebar().searchField(), Qt::Key_Return);
    ASSERT_TRUE(view->navigation().request());
    view->sidebar().clearButton()->click();
    view->sidebar().pageList()->setCurrentRow(0);
    EXPECT_FALSE(view->navigation().request());
}

// The reveal on its own.

class Reveal : public testing::Test
{
protected:
    Reveal()
    {
        page.resize(500, 300);
        // Ten sections don't fit into 300 pixels, so the lower rows start out of view. The rows
        // are named row.0 to row.9, which the tests pass as targets.
        for (int i = 0; i < 10; ++i) {
            auto *section = page.addSection(QStringLiteral("S%1").arg(i));
            auto *row = new settings::ui::SettingsSummary(QStringLiteral("Row %1").arg(i), QStringLiteral("d"));
            row->setObjectName(QStringLiteral("row.%1").arg(i));
            section->addRow(row);
        }
        page.show();
        reveal.setTimings(60, 30);
        // Handed over as a function that reads the member, so a test can set reduced after this
        // constructor has run.
        reveal.setReduceMotion([this] { return reduced; });
        // Lets the layout give the rows their sizes; a row without one is not revealed yet.
        settle();
    }

    // Each call makes a new id, so two requests for the same row are still different requests.
    static SettingsSearchRequest request(const QString &target)
    {
        return SettingsSearchRequest{QUuid::createUuid(), target, QStringLiteral("Title of ") + target, std::nullopt};
    }

    // Declared before reveal, so the page outlives it and the highlight's target is still there
    // while reveal is destroyed.
    SettingsPage page;
    SettingsReveal reveal;
    bool reduced = false;
};

TEST_F(Reveal, HoldsThenFadesAndANewerRevealTakesOverAtOnce)
{
    reveal.reveal(&page, &page, request(QStringLiteral("row.8")));
    EXPECT_FALSE(reveal.currentHighlight()); // after the current update
    settle(5);
    ASSERT_TRUE(reveal.currentHighlight());
    // Row 8 lies below the visible part, so showing it must have moved the scroll bar.
    EXPECT_GT(page.verticalScrollBar()->value(), 0);
    QPointer<settings::ui::SettingsRevealHighlight> first = reveal.currentHighlight();
    // The outline reaches 4 pixels past the row on each side: a row at 10,20 of size 100 by 30
    // gives 6,16 and 108 by 38. The two rectangles compare directly because both widgets have the
    // same parent.
    EXPECT_EQ(first->geometry(), first->target()->geometry().adjusted(-4, -4, 4, 4));
    // The tint lies behind the row, the outline over it.
    ASSERT_TRUE(reveal.currentFill());
    // Qt paints sibling widgets in the order of the children list, later ones on top. A smaller
    // index than the target therefore means behind it, a larger one in front.
    const QObjectList siblings = first->target()->parentWidget()->children();
    EXPECT_LT(siblings.indexOf(reveal.currentFill()), siblings.indexOf(first->target()));
    EXPECT_GT(siblings.indexOf(first.data()), siblings.indexOf(first->target()));

    reveal.reveal(&page, &page, request(QStringLiteral("row.2")));
    // Checked without running the event loop in between: the old highlight must be deleted inside
    // the call, not later, or two outlines could be seen together.
    EXPECT_TRUE(first.isNull());
    settle(5);
    ASSERT_TRUE(reveal.currentHighlight());
    EXPECT_EQ(reveal.currentHighlight()->target()->objectName(), QStringLiteral("row.2"));
    // A highlight that is already gone is accepted as well, since the short fade may pass between
    // two polls.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !reveal.currentHighlight() || reveal.currentHighlight()->opacity() < 1; }, 500));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reveal.currentHighlight(); }, 500));
}

TEST_F(Reveal, ReducedMotionDropsTheFade)
{
    reduced = true;
    reveal.reveal(&page, &page, request(QStringLiteral("row.1")));
    settle(5);
    QPointer<settings::ui::SettingsRevealHighlight> shown = reveal.currentHighlight();
    ASSERT_TRUE(shown);
    double lowest = 1;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The highlight can vanish between polls, so it is read only while it exists. The
            // lowest opacity is kept because one look at the end would miss a fade.
            if (shown)
                lowest = std::min(lowest, shown->opacity());
            return shown.isNull();
        },
        500));
    // It went at full opacity, never fading.
    EXPECT_EQ(lowest, 1.0);
}

TEST_F(Reveal, ARowWithoutSizeIsRevealedWhenItGetsOne)
{
    QWidget *row = page.findChild<QWidget *>(QStringLiteral("row.5"));
    row->hide();
    reveal.reveal(&page, &page, request(QStringLiteral("row.5")));
    settle(5);
    EXPECT_FALSE(reveal.currentHighlight());
    // No second call to reveal: the earlier request has to wait for the row and go through once it
    // is shown.
    row->show();
    settle(10);
    ASSERT_TRUE(reveal.currentHighlight());
    EXPECT_EQ(reveal.currentHighlight()->target(), row);
}

TEST_F(Reveal, AnUnknownTargetOrACancelShowsNothing)
{
    reveal.reveal(&page, &page, request(QStringLiteral("no.such.row")));
    settle(5);
    EXPECT_FALSE(reveal.currentHighlight());
    reveal.reveal(&page, &page, request(QStringLiteral("row.3")));
    // Comes before the event loop runs, so it must stop a reveal that is asked for but not yet
    // shown.
    reveal.cancel();
    settle(5);
    EXPECT_FALSE(reveal.currentHighlight());
}

TEST(PageSurface, SectionsCardsAndSeparators)
{
    SettingsPage page;
    page.addRow(new QLabel(QStringLiteral("loose one")));
    page.addRow(new QLabel(QStringLiteral("loose two")));
    auto *titled = page.addSection(QStringLiteral("Title"), QStringLiteral("Footer"));
    for (int i = 0; i < 3; ++i)
        titled->addRow(new QLabel(QStringLiteral("row")));
    auto *single = page.addSection();
    single->addRow(new settings::ui::SettingsToggle(QStringLiteral("Alone"), true));

    const QList<settings::ui::SettingsSection *> sections = page.sections();
    ASSERT_EQ(sections.size(), 3);
    // Dividers stand between rows, so n rows need n - 1 of them: 2 loose rows give 1, 3 titled
    // rows give 2 and a single row gives 0.
    const auto dividers = [](settings::ui::SettingsSection *section) {
        return section->card()->findChildren<kit::QmdSettingsDivider *>().size();
    };
    // Loose rows share one card without header or footer.
    EXPECT_FALSE(sections[0]->header());
    EXPECT_FALSE(sections[0]->footer());
    EXPECT_EQ(sections[0]->rowCount(), 2);
    EXPECT_EQ(dividers(sections[0]), 1);
    EXPECT_EQ(sections[1]->header()->text(), QStringLiteral("Title"));
    EXPECT_EQ(sections[1]->footer()->text(), QStringLiteral("Footer"));
    EXPECT_EQ(dividers(sections[1]), 2);
    EXPECT_EQ(dividers(sections[2]), 0);

    auto *toggle = sections[2]->findChild<settings::ui::SettingsToggle *>();
    // The name belongs on the inner control, as that is what takes the focus and is read out by a
    // screen reader.
    EXPECT_EQ(toggle->control()->accessibleName(), QStringLiteral("Alone"));
    EXPECT_TRUE(toggle->control()->accessibleDescription().isEmpty());
    EXPECT_EQ(settings::ui::settingsPageBackground(false), QColor::fromRgbF(0.95f, 0.95f, 0.95f));
}

} // namespace
