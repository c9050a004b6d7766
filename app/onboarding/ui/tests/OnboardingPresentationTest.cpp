/*
 * Checks the sheet that lays the onboarding screens over a library-like window. present() joins
 * the fixture's onboarding coordinator and the capture coordinator in world to a Host window
 * through an OnboardingModalContext. Most tests then drive the coordinator with act(), play() or
 * direct calls and look at the sheet, or click in the sheet and look at the coordinator's step,
 * route and progress. The coordinator's route decides whether the sheet is up, and the host's
 * content is disabled meanwhile. The two tests at the end use OnboardingModal directly with a
 * library session.
 */
#include "OnboardingSheetTesting.h"

#include "app/onboarding/ui/OnboardingBrowserView.h"
#include "app/onboarding/ui/OnboardingModal.h"
#include "app/onboarding/ui/OnboardingPresentation.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/library/tests/SessionFixture.h"
#include "app/shortcuts/ShortcutStore.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace onboarding::ui {
namespace {

using namespace Qt::StringLiterals;
using onboarding::testing::Act;

// A window like the library's: a menu bar and two focusable controls under the sheet.
struct Host
{
    QWidget window;
    QMenuBar *menuBar = new QMenuBar(&window);
    // Holds both controls, so disabling this one widget cuts them off together, while the menu
    // bar, its sibling, stays usable.
    QWidget *content = new QWidget(&window);
    QPushButton *button = new QPushButton(u"Library"_s, content);
    QLineEdit *field = new QLineEdit(content);
    int clicks = 0;

    Host()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setMenuBar(menuBar);
        layout->addWidget(content);
        auto *inner = new QVBoxLayout(content);
        inner->addWidget(button);
        inner->addWidget(field);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window.resize(900, 700);
    }
};

class PresentationTest : public testing::SheetFixture
{
protected:
    Host host;
    std::unique_ptr<OnboardingPresentation> presentation;

    // Passing false leaves that coordinator null in the context. The assignment builds the new
    // presentation before it destroys the old one, so a test that presents again resets the
    // pointer first to avoid having two on the same window.
    void present(bool withOnboarding = true, bool withCapture = true)
    {
        OnboardingModalContext context;
        context.onboarding = withOnboarding ? coordinator.get() : nullptr;
        context.capture = withCapture ? world.coordinator.get() : nullptr;
        presentation = std::make_unique<OnboardingPresentation>(context, &host.window);
        host.window.show();
        QCoreApplication::processEvents();
    }

    QString screenName() const { return presentation->modal()->screen()->objectName(); }

    // The presentation was given raw pointers to the window and to the base fixture's
    // coordinators, so it goes before the members and the base are destroyed.
    ~PresentationTest() override { presentation.reset(); }
};

TEST_F(PresentationTest, WithoutACoordinatorTheWindowStaysUsableAndNoSheetAppears)
{
    present(false);
    EXPECT_FALSE(presentation->sheetShown());
    EXPECT_TRUE(host.content->isEnabled());
    QTest::mouseClick(host.button, Qt::LeftButton);
    EXPECT_EQ(host.clicks, 1);
}

TEST_F(PresentationTest, WhileTheSheetShowsTheContentIgnoresClicksTabAndEscapeAndIsHidden)
{
    present();
    act(Act::start);
    ASSERT_TRUE(presentation->sheetShown());
    EXPECT_FALSE(host.content->isEnabled());
    EXPECT_TRUE(kit::isAccessibilityHidden(host.content));
    EXPECT_TRUE(host.menuBar->isEnabled());
    EXPECT_TRUE(presentation->modal()->isEnabled());
    EXPECT_EQ(presentation->geometry(), host.window.rect());

    QTest::mouseClick(host.button, Qt::LeftButton);
    // The click before this one is sent to the button itself, this one to the window at the point
    // where the button lies. Neither may count.
    QTest::mouseClick(&host.window, Qt::LeftButton, {}, host.button->mapTo(&host.window, host.button->rect().center()));
    EXPECT_EQ(host.clicks, 0);

    // Tab goes round the card's controls only.
    host.window.activateWindow();
    presentation->modal()->setFocus();
    // Each Tab goes to whatever holds the focus at that moment, so the walk continues from where
    // the last key left it and would show a step out into the host's controls.
    for (int i = 0; i < 12; ++i) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_TRUE(presentation->modal()->isAncestorOf(focus) || focus == presentation->modal())
            << focus->metaObject()->className();
        QTest::keyClick(focus, Qt::Key_Tab);
    }

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::keyClick(presentation.get(), Qt::Key_Escape);
    EXPECT_TRUE(presentation->sheetShown());
    EXPECT_EQ(coordinator->step(), OnboardingStep::welcome);

    // Only the coordinator closes it; the content comes back as it was.
    coordinator->continueFromWelcome();
    connect(true, false);
    coordinator->continueFromBrowser(analytics::UsageBrowser::chrome);
    coordinator->finishSetup(true);
    EXPECT_FALSE(presentation->sheetShown());
    EXPECT_TRUE(host.content->isEnabled());
    EXPECT_FALSE(kit::isAccessibilityHidden(host.content));
    QTest::mouseClick(host.button, Qt::LeftButton);
    EXPECT_EQ(host.clicks, 1);
}

TEST_F(PresentationTest, EachRouteShowsItsScreen)
{
    struct Case
    {
        std::vector<Act> acts;
        std::optional<OnboardingPresentationRoute> route;
        QString screen;
    };
    using R = OnboardingPresentationRoute;
    // The cases share one coordinator and build on each other, so their order matters: the fourth
    // goes back from the shortcut step that the third reached. With no route left the modal still
    // has a screen, the empty one.
    const std::vector<Case> cases{
        {{Act::start}, R::welcome, u"onboarding.welcome"_s},
        {{Act::getStarted}, R::browser, u"onboarding.browser"_s},
        {{Act::continueChrome}, R::shortcut, u"onboarding.shortcut"_s},
        {{Act::back}, R::browser, u"onboarding.browser"_s},
        {{Act::continueChrome, Act::finishReady}, std::nullopt, u"onboarding.empty"_s},
    };
    present();
    for (const Case &c : cases) {
        play(c.acts);
        EXPECT_EQ(presentation->route(), c.route);
        EXPECT_EQ(presentation->sheetShown(), c.route.has_value());
        EXPECT_EQ(screenName(), c.screen);
    }
}

// With a null capture coordinator no browser can be connected through it, so the finish button on
// the browser step has to be a way out by itself.
TEST_F(PresentationTest, WithoutACaptureCoordinatorTheCardStillLeadsToTheLibrary)
{
    present(true, false);
    play({Act::start, Act::getStarted});
    ASSERT_EQ(presentation->route(), OnboardingPresentationRoute::browser);
    auto *finish = presentation->modal()->findChild<QAbstractButton *>(u"onboarding.finish"_s);
    ASSERT_TRUE(finish);
    finish->click();
    EXPECT_FALSE(presentation->sheetShown());
    EXPECT_FALSE(coordinator->step());
}

TEST_F(PresentationTest, TheSavedFrameRouteWithoutAFrameShowsTheShortcutCardWhoseFinishEndsTheSequence)
{
    // The coordinator hears of a saved frame that the capture coordinator does not hold.
    present();
    coordinator->resume();
    connect(true, false);
    coordinator->continueFromBrowser(analytics::UsageBrowser::chrome);
    coordinator->didSaveFrame(usage.recorder->beginOperation(analytics::UsageEntry::globalShortcut));
    ASSERT_EQ(presentation->route(), OnboardingPresentationRoute::savedFrame);
    ASSERT_FALSE(world.coordinator->lastSavedFrame());
    // The route alone does not pick the screen. It says savedFrame, but with no frame to show the
    // modal falls back to the pending screen, whose finish button still ends the sequence.
    EXPECT_EQ(screenName(), u"onboarding.pending"_s);
    auto *finish = presentation->modal()->findChild<QAbstractButton *>(u"onboarding.finish"_s);
    ASSERT_TRUE(finish);
    finish->click();
    EXPECT_FALSE(coordinator->step());
    EXPECT_EQ(coordinator->progress(), OnboardingProgress::completed);
}

TEST_F(PresentationTest, ContinueReportsTheOnlyConnectedBrowserElseUnknown)
{
    struct Case
    {
        bool chrome, safari;
        const char *browser;
    };
    for (const Case c : {Case{true, false, "chrome"}, Case{false, true, "safari"}, Case{true, true, "unknown"}}) {
        SCOPED_TRACE(c.browser);
        // Each case starts afresh, so that the events of an earlier browser cannot satisfy the
        // search. The capture state is then tied to the current coordinators again before a new
        // presentation is built on them.
        relaunch();
        savedFrame.capture = world.coordinator.get();
        coordinator->setCaptureState(&savedFrame);
        presentation.reset();
        present();
        coordinator->resume();
        connect(c.chrome, c.safari);
        auto *view = qobject_cast<OnboardingBrowserView *>(presentation->modal()->screen());
        ASSERT_TRUE(view);
        ASSERT_TRUE(view->continueButton()->isEnabled());
        view->continueButton()->click();
        EXPECT_EQ(coordinator->route(), OnboardingPresentationRoute::shortcut);
        const auto events = setupEvents();
        // The mode is help because the sequence was opened with resume(); one opened with
        // Act::start reports initial. With both browsers connected neither can be singled out,
        // hence unknown.
        const std::string completed = std::string("setup_step_completed mode=help step=browser browser=") + c.browser;
        EXPECT_NE(std::find(events.begin(), events.end(), completed), events.end())
            << ::testing::PrintToString(events);
    }
}

TEST_F(PresentationTest, ContinueDoesNothingWhileCaptureIsNotReady)
{
    present();
    coordinator->resume();
    connect(false, false);
    auto *view = qobject_cast<OnboardingBrowserView *>(presentation->modal()->screen());
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->continueButton()->isEnabled());
    // Return is tried as well as the enabled state, since the keyboard must not get past a
    // disabled button.
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(coordinator->route(), OnboardingPresentationRoute::browser);
}

TEST_F(PresentationTest, ACaptureSavedWhileTheShortcutRouteShowsMovesToTheSavedFrame)
{
    present();
    coordinator->resume();
    connect(true, false);
    coordinator->continueFromBrowser(analytics::UsageBrowser::chrome);
    ASSERT_EQ(presentation->route(), OnboardingPresentationRoute::shortcut);

    world.frames.push_back(coordinatortest::frameOf());
    world.captureNow();
    // Here the frame comes through the capture coordinator, which therefore holds it, unlike the
    // test that calls didSaveFrame() directly. Saving alone completes the progress; no finish
    // button is clicked.
    ASSERT_TRUE(world.coordinator->lastSavedFrame());
    EXPECT_EQ(presentation->route(), OnboardingPresentationRoute::savedFrame);
    EXPECT_EQ(coordinator->progress(), OnboardingProgress::completed);
}

TEST_F(PresentationTest, LeavingTheShortcutRouteEndsARecording)
{
    present();
    coordinator->resume();
    connect(true, false);
    coordinator->continueFromBrowser(analytics::UsageBrowser::chrome);
    // The recording state lives in this store and not in the shortcut screen, so removing the
    // screen would not end it by itself. Both ways out, back to the browser step and closing the
    // sheet, have to clear it.
    shortcuts::ShortcutStore &store = world.coordinator->shortcuts();
    store.setRecording(preferences::ShortcutCommand::capture);
    coordinator->returnToBrowser();
    EXPECT_FALSE(store.recording());

    // Closing the sheet ends one too.
    coordinator->continueFromBrowser(analytics::UsageBrowser::chrome);
    store.setRecording(preferences::ShortcutCommand::capture);
    coordinator->finishSetup(true);
    EXPECT_FALSE(store.recording());
}

TEST_F(PresentationTest, TheConnectionIsCheckedWhenAStepThatNeedsABrowserAppears)
{
    present();
    act(Act::start);
    QCoreApplication::processEvents();
    // Read after the pending events have run, so that the increase waited for below comes from
    // entering the browser step.
    const int polls = world.polls;
    act(Act::getStarted);
    EXPECT_TRUE(QTest::qWaitFor([&] { return world.polls > polls; }, 5'000));
    // Moving between steps that both need a browser asks again only when the sheet reappears.
    connect(true, false);
    // Taken after connect(), so that polls made while connecting are not charged to the move from
    // browser to shortcut.
    const int connected = world.polls;
    act(Act::continueChrome);
    QCoreApplication::processEvents();
    EXPECT_EQ(world.polls, connected);
}

TEST_F(PresentationTest, SwitchingAwayEndsTheStepViewAndComingBackStartsANewOne)
{
    present();
    act(Act::start);
    OnboardingModal *modal = presentation->modal();
    const auto viewed = [this] {
        const auto events = setupEvents();
        return std::count(events.begin(), events.end(), std::string("setup_step_viewed mode=initial step=welcome"));
    };
    // A view is recorded when it begins.
    modal->applicationStateChanged(true);
    // The count is compared with this value because starting the sequence may already have
    // recorded a view. Going inactive adds nothing, coming back adds one, and a second true in a
    // row adds nothing, since the view is already running.
    const auto before = viewed();
    EXPECT_GE(before, 1);
    modal->applicationStateChanged(false);
    EXPECT_EQ(viewed(), before);
    modal->applicationStateChanged(true);
    EXPECT_EQ(viewed(), before + 1);
    modal->applicationStateChanged(true);
    EXPECT_EQ(viewed(), before + 1);
}

TEST(OnboardingModalFrames, TheFolderNameIsTheListedFoldersElseTheParentDirectorys)
{
    librarytest::SessionFixture fixture;
    library::LibrarySession &session = fixture.make();
    model::LibraryFolder listed;
    listed.id = u"interior"_s;
    listed.name = u"Interiors"_s;
    listed.url = model::Url::fromLocalFile(u"/home/me/Pictures/Interiors"_s);
    session.setFolders({listed});

    model::FrameItem frame = librarytest::frame(u"a"_s);
    frame.url = model::Url::fromLocalFile(u"/home/me/Pictures/Interiors/a.png"_s);
    EXPECT_EQ(OnboardingModal::folderName(session, frame), u"Interiors"_s);
    // No listed folder has this id, so the name is taken from the path: /home/me/Old Stills/a.png
    // gives Old Stills.
    frame.folderID = u"gone"_s;
    frame.url = model::Url::fromLocalFile(u"/home/me/Old Stills/a.png"_s);
    EXPECT_EQ(OnboardingModal::folderName(session, frame), u"Old Stills"_s);
}

TEST_F(PresentationTest, ViewFrameShowsItsCollectionUnfilteredOpensItAndEndsTheSequence)
{
    librarytest::SessionFixture fixture;
    library::LibrarySession &session = fixture.make();
    struct Case
    {
        QString folderID;
        model::Destination destination;
    };
    for (const Case &c : {Case{u"unsorted"_s, model::Destination::unsorted()},
                          Case{u"interior"_s, model::Destination::folder(u"interior"_s)}}) {
        // One session serves both cases, so the query and filters are set anew each time. The
        // sequence is resumed as well, because viewFrame() ended it in the round before.
        session.setQuery(u"tide"_s);
        model::LibraryFilters filters;
        filters.favoritesOnly = true;
        filters.aspect = model::AspectFilter::portrait;
        session.setFilters(filters);
        coordinator->resume();
        OnboardingModalContext context;
        context.onboarding = coordinator.get();
        context.capture = world.coordinator.get();
        context.session = &session;
        OnboardingModal modal(context);
        model::FrameItem frame = librarytest::frame(u"f000001"_s);
        frame.folderID = c.folderID;
        // The frame's folderID picks the destination: "unsorted" leads to the unsorted collection,
        // another id to that folder. Query and filters are cleared because either could keep the
        // frame out of the list that is shown behind its preview.
        modal.viewFrame(frame);
        EXPECT_EQ(session.query(), QString());
        EXPECT_EQ(session.filters(), model::LibraryFilters{});
        EXPECT_EQ(session.destination(), c.destination);
        EXPECT_EQ(session.previewID(), std::optional<QString>(u"f000001"_s));
        EXPECT_FALSE(coordinator->step());
    }
}

} // namespace
} // namespace onboarding::ui
