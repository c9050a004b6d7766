/*
 * Keeps one screen widget in step with the current route. setRoute() stores the route and
 * rebuild() swaps in whatever makeScreen() builds for it; the screens' buttons call back into the
 * coordinator or the library. Changes to motion or to the saved frame are pushed into the existing
 * screen where possible, so it keeps its state. Step reports and connection refreshes wait until
 * the sheet is visible, when showEvent() catches up on them. Parts of the context may be null, and
 * a route that lacks what it needs falls back to a plain card with a finish button.
 */
#include "app/onboarding/ui/OnboardingModal.h"

#include "app/capture/CaptureCoordinator.h"
#include "app/library/LibrarySession.h"
#include "app/onboarding/OnboardingCoordinator.h"
#include "app/onboarding/OnboardingSteps.h"
#include "app/onboarding/ui/OnboardingBrowserView.h"
#include "app/onboarding/ui/OnboardingCard.h"
#include "app/onboarding/ui/OnboardingSavedFrameView.h"
#include "app/onboarding/ui/OnboardingShortcutView.h"
#include "app/onboarding/ui/OnboardingWelcome.h"
#include "app/preferences/Preferences.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/ui/QmdButton.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVBoxLayout>

namespace onboarding::ui {
namespace {

using Route = OnboardingPresentationRoute;

// An empty optional equals none of these values, so no route, like the welcome route, needs no
// browser.
bool needsBrowser(std::optional<Route> route)
{
    return route == Route::browser || route == Route::shortcut || route == Route::savedFrame;
}

bool applicationActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace

OnboardingModal::OnboardingModal(OnboardingModalContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("onboarding.sheet"));
    setFixedSize(OnboardingLayout::cardSide, OnboardingLayout::cardSide);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&kit::DesktopAppearance::shared(), &kit::DesktopAppearance::reduceMotionChanged, this,
            &OnboardingModal::reduceMotionChanged);
    if (m_context.capture)
        connect(&m_context.capture->preferences(), &preferences::Preferences::reducedMotionChanged, this,
                &OnboardingModal::reduceMotionChanged);
    if (m_context.capture)
        connect(m_context.capture, &capture::CaptureCoordinator::lastSavedFrameChanged, this,
                &OnboardingModal::lastSavedFrameChanged);
    // The route is still empty, so this builds the empty card and m_screen is set from here on. A
    // setRoute() with no route then returns early and keeps that card.
    rebuild();
}

OnboardingModal::~OnboardingModal() = default;

void OnboardingModal::reduceMotionChanged()
{
    // A cast gives null for a screen of another type, so only a matching screen is updated, in
    // place and without a rebuild.
    if (auto *browser = qobject_cast<OnboardingBrowserView *>(m_screen))
        browser->setReduceMotion(reduceMotion());
    if (auto *saved = qobject_cast<OnboardingSavedFrameView *>(m_screen))
        saved->setReduceMotion(reduceMotion());
    if (auto *shortcut = qobject_cast<OnboardingShortcutView *>(m_screen))
        shortcut->setReduceMotion(reduceMotion());
}

void OnboardingModal::lastSavedFrameChanged()
{
    // Other screens do not show the frame; makeScreen() reads the latest one when the route gets
    // there.
    if (m_route != Route::savedFrame)
        return;
    const std::optional<model::FrameItem> &frame = m_context.capture->lastSavedFrame();
    // Null while the finish card stands in for a missing frame. The first saved frame then needs a
    // rebuild, as does the loss of the frame while its screen is up.
    auto *saved = qobject_cast<OnboardingSavedFrameView *>(m_screen);
    // The same screen for a frame saved again, so its celebration does not replay.
    if (saved && frame)
        saved->setFrame(*frame, savedFrameFolderName(*frame));
    else
        rebuild();
}

QString OnboardingModal::savedFrameFolderName(const model::FrameItem &frame) const
{
    if (m_context.session)
        return folderName(*m_context.session, frame);
    return QFileInfo(OnboardingSavedFrameView::directoryPath(frame)).fileName();
}

bool OnboardingModal::reduceMotion() const
{
    // Either setting is enough: the application's preference can add reduced motion but cannot
    // cancel the desktop's.
    if (kit::DesktopAppearance::shared().reduceMotion())
        return true;
    return m_context.capture && m_context.capture->preferences().reducedMotion();
}

void OnboardingModal::setRoute(std::optional<OnboardingPresentationRoute> route)
{
    if (route == m_route)
        return;
    // makeScreen() reads m_route, so the new value must be in place before rebuild(); the old one
    // is kept for the comparisons below.
    const std::optional<Route> previous = std::exchange(m_route, route);
    if (previous == Route::shortcut)
        stopShortcutRecording();
    rebuild();
    if (isVisible()) {
        reportVisibleStep();
        // Only crossing the boundary refreshes: welcome to browser does, browser to shortcut does
        // not. Leaving for no route also differs, but refreshConnection() then returns at once.
        if (needsBrowser(previous) != needsBrowser(m_route))
            refreshConnection();
    }
}

void OnboardingModal::rebuild()
{
    QWidget *screen = makeScreen();
    if (m_screen) {
        layout()->removeWidget(m_screen);
        // The old screen lives on until the event loop runs, so it is taken out of the layout and
        // hidden to keep it from showing beside the new one. Deletion is deferred because the
        // rebuild may have been set off by one of its own buttons, whose click handler must be
        // able to return.
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = screen;
    // Focus given to the sheet lands on the current screen, so callers need not know which one it
    // is.
    setFocusProxy(m_screen);
    layout()->addWidget(m_screen);
    m_screen->show();
    if (isVisible())
        m_screen->setFocus(Qt::OtherFocusReason);
}

QWidget *OnboardingModal::makeScreen()
{
    OnboardingCoordinator *onboarding = m_context.onboarding;
    capture::CaptureCoordinator *capture = m_context.capture;
    // The raw pointer is captured by value: the check covers a context without a coordinator, and
    // a coordinator that is given must outlive the screen.
    const auto finish = [onboarding] {
        if (onboarding)
            onboarding->finish();
    };
    if (!m_route)
        return makeFinishCard(finish);
    switch (*m_route) {
    case Route::welcome: {
        // The capture coordinator's preferences come first; the context's own are used only
        // without it.
        preferences::Preferences *preferences = capture ? &capture->preferences() : m_context.preferences;
        return new OnboardingWelcome(preferences, [onboarding] {
            if (onboarding)
                onboarding->continueFromWelcome();
        });
    }
    case Route::browser:
        if (!capture)
            break;
        {
            auto *view = new OnboardingBrowserView(*capture, reduceMotion(), [this] { continueFromBrowser(); });
            if (library::LibrarySession *session = m_context.session) {
                using S = library::LibrarySession;
                // The view is the receiver, so these connections end with it and do not pile up
                // over rebuilds. The braced list needs one common type, so a signal added here
                // must have the same signature as the others.
                for (auto signal : {&S::foldersChanged, &S::restoringConnectionsChanged, &S::fileOperationBusyChanged,
                                    &S::defaultCaptureFolderIDChanged, &S::destinationChanged})
                    connect(session, signal, view, &OnboardingBrowserView::refresh);
            }
            return view;
        }
    case Route::shortcut:
        if (!capture)
            break;
        return makeShortcutScreen(*capture);
    case Route::savedFrame:
        // The saved frame's screen, or the shortcut screen when no frame was
        // saved: either way "Go to Library" ends the sequence.
        if (!capture)
            break;
        if (const std::optional<model::FrameItem> &frame = capture->lastSavedFrame()) {
            // "View Frame" opens the frame the screen shows now.
            return new OnboardingSavedFrameView(*frame, savedFrameFolderName(*frame), reduceMotion(), [this] {
                // Read at the click, since lastSavedFrameChanged() can give this same screen a
                // newer frame after the callback was made.
                if (auto *saved = qobject_cast<OnboardingSavedFrameView *>(m_screen))
                    viewFrame(saved->frame());
            }, finish);
        }
        return makeFinishCard(finish);
    }
    // Nothing to show for the route: the sheet can still be left.
    return makeFinishCard(finish);
}

QWidget *OnboardingModal::makeShortcutScreen(capture::CaptureCoordinator &capture)
{
    OnboardingCoordinator *onboarding = m_context.onboarding;
    auto *view = new OnboardingShortcutView(
        capture.shortcuts(), shortcutScreenState(capture), reduceMotion(),
        [onboarding] {
            if (onboarding)
                onboarding->returnToBrowser();
        },
        [onboarding, capture = QPointer(&capture)] {
            // Passes true only while the capture coordinator still exists and reports no readiness
            // message; a message or a destroyed coordinator gives false.
            if (onboarding)
                onboarding->finishSetup(capture && !capture->captureReadinessMessage());
        });
    // The screen shows what the coordinator, its shortcuts and the library say now.
    const auto refresh = [view, capture = QPointer(&capture)] {
        // The library session can also trigger this, so the coordinator is checked before its
        // state is read.
        if (capture)
            view->setState(shortcutScreenState(*capture));
    };
    using C = capture::CaptureCoordinator;
    for (auto signal : {&C::accessChanged, &C::safariConnectedChanged, &C::chromeConnectedChanged, &C::busyChanged,
                        &C::captureHandlerReadyChanged, &C::captureOperationMessageChanged,
                        &C::shortcutUnavailableChanged, &C::storageOperationChanged})
        connect(&capture, signal, view, refresh);
    connect(&capture.shortcuts(), &shortcuts::ShortcutStore::archiveChanged, view, refresh);
    if (library::LibrarySession *session = m_context.session) {
        using S = library::LibrarySession;
        for (auto signal : {&S::foldersChanged, &S::restoringConnectionsChanged, &S::fileOperationBusyChanged,
                            &S::defaultCaptureFolderIDChanged, &S::destinationChanged})
            connect(session, signal, view, refresh);
    }
    return view;
}

QWidget *OnboardingModal::makeFinishCard(std::function<void()> finish)
{
    auto *header = new QWidget;
    // A plain widget does not paint its palette's window colour unless auto-fill is on.
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, OnboardingLayout::illustrationBackground());
    header->setPalette(palette);
    auto *button = new kit::QmdButton(kit::QmdButtonVariant::primary, std::nullopt, reduceMotion(),
                                      QStringLiteral("Go to Library"));
    button->setObjectName(QStringLiteral("onboarding.finish"));
    connect(button, &QAbstractButton::clicked, this, std::move(finish));
    // The header, the empty body and the button are made without a parent; the card takes them
    // over.
    auto *card = new OnboardingCard(OnboardingLayout::headerHeight, false, header, new QWidget, button);
    // No route gives "onboarding.empty"; a route that could not be shown, such as browser without
    // a capture coordinator, gives "onboarding.pending".
    card->setObjectName(m_route ? QStringLiteral("onboarding.pending") : QStringLiteral("onboarding.empty"));
    setDefaultButton(card, button);
    return card;
}

void OnboardingModal::continueFromBrowser()
{
    capture::CaptureCoordinator *capture = m_context.capture;
    // Readiness is checked again at the click, as it may have changed since the screen last
    // refreshed.
    if (!m_context.onboarding || !capture || capture->captureReadinessMessage())
        return;
    m_context.onboarding->continueFromBrowser(
        connectedUsageBrowser(capture->chromeConnected(), capture->safariConnected()));
}

void OnboardingModal::viewFrame(const model::FrameItem &frame)
{
    if (library::LibrarySession *session = m_context.session) {
        // The query and filters are cleared before the destination changes, so an earlier search
        // cannot narrow the collection the frame is opened from.
        session->setQuery(QString());
        session->setFilters(model::LibraryFilters{});
        session->setDestination(frame.folderID == model::unsortedFolderID ? model::Destination::unsorted()
                                                                           : model::Destination::folder(frame.folderID));
        session->openPreview(frame.id);
    }
    // Comes last, after the library is set up, because finishing can take the sheet away. It runs
    // without a session too, so the button still ends the sequence.
    if (m_context.onboarding)
        m_context.onboarding->finish();
}

QString OnboardingModal::folderName(const library::LibrarySession &session, const model::FrameItem &frame)
{
    for (const model::LibraryFolder &folder : session.folders())
        if (folder.id == frame.folderID)
            return folder.name;
    // No listed folder has the id, so the name comes from the path: /home/a/Shots/x.png gives
    // /home/a/Shots and then Shots.
    return QFileInfo(QFileInfo(frame.url.toLocalFile()).path()).fileName();
}

void OnboardingModal::applicationStateChanged(bool active)
{
    // A hidden sheet reports nothing; showEvent() reports with the state the application has by
    // then.
    if (!m_context.onboarding || !isVisible())
        return;
    m_context.onboarding->reportVisibleStep(active);
}

void OnboardingModal::reportVisibleStep()
{
    if (m_context.onboarding)
        m_context.onboarding->reportVisibleStep(applicationActive());
}

void OnboardingModal::refreshConnection()
{
    if (!needsBrowser(m_route) || !m_context.capture)
        return;
    // Only starts the refresh; nothing here waits for its result.
    auto refreshing = m_context.capture->refreshAccess();
    Q_UNUSED(refreshing);
}

void OnboardingModal::stopShortcutRecording()
{
    if (!m_context.capture)
        return;
    shortcuts::ShortcutStore &store = m_context.capture->shortcuts();
    // The store is written only when a recording is running, so repeated calls change nothing.
    if (store.recording())
        store.setRecording(std::nullopt);
}

void OnboardingModal::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // setRoute() skips these steps while the sheet is hidden, so a route set before showing is
    // reported, refreshed and focused here.
    reportVisibleStep();
    refreshConnection();
    if (m_screen)
        m_screen->setFocus(Qt::OtherFocusReason);
}

void OnboardingModal::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // An empty step tells the coordinator that no step is visible any more.
    if (m_context.onboarding)
        m_context.onboarding->usageStepVisible(std::nullopt);
    // Hiding can come before the route changes, so the recording must not wait for setRoute() to
    // stop it.
    stopShortcutRecording();
}

} // namespace onboarding::ui
