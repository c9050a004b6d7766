/*
 * Builds the settings window from a sidebar and a detail area and keeps them, the stored page
 * preference and the search reveal in step with one navigation object. A page change stores the
 * preference and swaps the page widget, while a search request sets the guidance text and is
 * applied to the current page. Both paths end in applyRequest, so a request reaches the page
 * whichever change comes first. The pages get their services and the callbacks into this window
 * through the shared m_context, which must be filled before the first page is built.
 */
#include "app/settings/ui/SettingsView.h"

#include "app/capture/CaptureCoordinator.h"
#include "app/preferences/Preferences.h"
#include "app/settings/ui/AboutSettings.h"
#include "app/settings/ui/AppearanceSettings.h"
#include "app/settings/ui/CacheSettings.h"
#include "app/settings/ui/CaptureSettings.h"
#include "app/settings/ui/ExtensionsSettings.h"
#include "app/settings/ui/FavoriteSyncSettings.h"
#include "app/settings/ui/GeneralSettings.h"
#include "app/settings/ui/SettingsPageSurface.h"
#include "app/settings/ui/SettingsReveal.h"
#include "app/settings/ui/SettingsSearchSidebar.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/shortcuts/ui/ShortcutWindowRoute.h"
#include "app/shortcuts/ui/ShortcutsSettings.h"
#include "app/ui-kit/DesktopAppearance.h"
#include "platform/Bundle.h"

#include <QHideEvent>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

namespace settings::ui {
namespace {

// Wraps the context in callbacks that read the preferences when called, so a search sees the
// current capture format; without preferences it is png. The pointers and the bundle are captured
// by copy, so the callbacks do not depend on the context object itself.
SettingsSearchInputs inputsFor(const SettingsContext &context)
{
    SettingsSearchInputs inputs;
    inputs.prepareNavigation = [store = context.shortcuts] {
        // A search result ends a shortcut recording before the page changes.
        if (store && store->recording())
            store->setRecording(std::nullopt);
    };
    inputs.captureImageFormat = [preferences = context.preferences] {
        return preferences ? preferences->captureImageFormat() : model::CaptureImageFormat::png;
    };
    inputs.syncState = context.syncState;
    // General and About pages: the bundle the pages read.
    if (context.bundle)
        inputs.privacyLinkAvailable = [bundle = *context.bundle] { return privacyLinkAvailable(bundle); };
    return inputs;
}

} // namespace

// An empty factory falls back to standardPage. The navigation is built from m_context and the
// sidebar from the navigation, so the members must stay declared in that order. Without
// preferences the window starts on the general page.
SettingsView::SettingsView(SettingsContext context, PageFactory pages, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_pages(pages ? std::move(pages) : PageFactory(&SettingsView::standardPage))
    , m_navigation(std::make_unique<SettingsSearchNavigation>(
          inputsFor(m_context), m_context.preferences ? m_context.preferences->settingsPage()
                                                      : preferences::SettingsDestination::general))
    , m_reveal(new SettingsReveal(this))
    , m_sidebar(new SettingsSearchSidebar(*m_navigation))
    , m_splitter(new QSplitter(Qt::Horizontal, this))
    , m_guidance(new QLabel)
    , m_detailLayout(nullptr)
{
    setObjectName(QStringLiteral("settings"));
    setMinimumSize(minimumWindowSize);
    resize(defaultSize);
    // Set before showPage runs at the end of the constructor, because the page factory receives
    // this context.
    m_context.reduceMotion = [this] { return reduceMotion(); };
    m_context.reveal = m_reveal;
    m_reveal->setReduceMotion([this] { return reduceMotion(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);

    // The sidebar: 200 to 260 pt, 220 at first, never collapsed.
    m_sidebar->setMinimumWidth(200);
    m_sidebar->setMaximumWidth(260);
    m_splitter->addWidget(m_sidebar);
    auto *detail = new QWidget;
    detail->setObjectName(QStringLiteral("settings.detail"));
    m_detailLayout = new QVBoxLayout(detail);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    m_detailLayout->setSpacing(0);
    m_guidance->setObjectName(QStringLiteral("settings.guidance"));
    m_guidance->setTextFormat(Qt::PlainText);
    m_guidance->setWordWrap(true);
    m_guidance->setContentsMargins(16, 12, 16, 12);
    m_guidance->setForegroundRole(QPalette::PlaceholderText);
    QFont callout = m_guidance->font();
    // Scales the font by 12/13, so 13 pt becomes 12 pt.
    callout.setPointSizeF(callout.pointSizeF() * 12 / 13);
    m_guidance->setFont(callout);
    m_guidance->hide();
    m_detailLayout->addWidget(m_guidance);
    m_splitter->addWidget(detail);
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, false);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({220, defaultSize.width() - 220});

    // The comparison ends a circle: a changed preference calls setPage, which leads back here,
    // where the preference already has the new value and is not written again.
    connect(m_navigation.get(), &SettingsSearchNavigation::pageChanged, this, [this](preferences::SettingsDestination page) {
        if (m_context.preferences && m_context.preferences->settingsPage() != page)
            m_context.preferences->setSettingsPage(page);
        showPage();
    });
    connect(m_navigation.get(), &SettingsSearchNavigation::requestChanged, this, &SettingsView::requestChanged);
    if (m_context.preferences) {
        // Buttons inside pages switch the window through the preference.
        connect(m_context.preferences, &preferences::Preferences::settingsPageChanged, this,
                [this] { m_navigation->setPage(m_context.preferences->settingsPage()); });
    }

    if (m_context.shortcuts) {
        shortcuts::WindowRoute route;
        route.acceptsUnmodified = [] { return true; };
        route.findInWindow = [this] { focusSearch(); };
        // Limits the window's shortcuts to two commands, and feedback needs its service. The run
        // callback below can therefore treat whatever is not feedback as the settings command.
        route.canRun = [this](preferences::ShortcutCommand command) {
            return command == preferences::ShortcutCommand::settings
                || (command == preferences::ShortcutCommand::feedback && m_context.feedback);
        };
        route.run = [this](preferences::ShortcutCommand command) {
            if (command == preferences::ShortcutCommand::feedback) {
                // The entry is marked before the window is opened, while isVisible() still tells
                // whether it was closed.
                if (m_context.feedback && !m_context.feedback->isVisible())
                    m_context.feedback->markKeyboardEntry();
                if (m_context.openFeedbackWindow)
                    m_context.openFeedbackWindow();
                return;
            }
            if (m_context.openSettings)
                m_context.openSettings();
        };
        new shortcuts::ShortcutWindowRoute(*m_context.shortcuts, this, route);
    }
    // The navigation got its first page before the signals were connected, so that page has to be
    // shown by hand.
    showPage();
}

// The reveal stops while its target still exists. The splitter is deleted by hand because members
// are destroyed before QWidget deletes the children: left to that, the sidebar would outlive the
// navigation it refers to.
SettingsView::~SettingsView()
{
    m_reveal->cancel();
    // The sidebar and the page go before the navigation they hold.
    delete m_splitter;
}

// A spontaneous hide comes from the window system, for example when the window is minimized, and
// keeps the search as it is.
void SettingsView::hideEvent(QHideEvent *event)
{
    // A window opened again starts without a search or a reveal.
    if (!event->spontaneous()) {
        m_navigation->clear();
        m_reveal->cancel();
    }
    QWidget::hideEvent(event);
}

// Either the desktop setting or the app's own preference is enough. The pages and the reveal hold
// this as a callback, so a change applies without rebuilding them.
bool SettingsView::reduceMotion() const
{
    if (kit::DesktopAppearance::shared().reduceMotion())
        return true;
    return m_context.preferences && m_context.preferences->reducedMotion();
}

void SettingsView::focusSearch()
{
    m_sidebar->focusSearch();
}

// Makes the page for a destination without a parent; showPage's layout adopts it. Where a page
// needs a service the context lacks, such as preferences for Appearance or updatesPage for
// Updates, the call falls through to an empty SettingsPage, so the result is never null.
QWidget *SettingsView::standardPage(preferences::SettingsDestination page, SettingsContext &context)
{
    if (page == preferences::SettingsDestination::shortcuts && context.shortcuts) {
        auto *shortcutsPage = new shortcuts::ShortcutsSettings(*context.shortcuts);
        // Copied out of the context because the hook runs later, when the reference parameter is
        // gone.
        SettingsReveal *reveal = context.reveal;
        shortcutsPage->searchTargetHook = [reveal](QWidget *target, const SettingsSearchRequest &request) {
            if (reveal)
                reveal->highlight(target, request);
        };
        return shortcutsPage;
    }
    // General and About pages.
    if (page == preferences::SettingsDestination::general)
        return new GeneralSettings(context);
    if (page == preferences::SettingsDestination::about)
        return new AboutSettings(context);
    // Storage page.
    if (page == preferences::SettingsDestination::storage)
        return new CacheSettings(context);
    // Sync page.
    if (page == preferences::SettingsDestination::sync) {
        FavoriteSyncSettingsServices services;
        services.sync = context.syncController;
        services.account = context.syncAccount;
        services.personalState = context.personalState;
        services.revealFolder = context.revealStateFolder;
        return new FavoriteSyncSettings(std::move(services));
    }
    // Appearance page
    if (page == preferences::SettingsDestination::appearance && context.preferences)
        return new AppearanceSettings(context);
    // Capture page
    if (page == preferences::SettingsDestination::capture && context.preferences)
        return new CaptureSettings(context);
    // Extensions page
    if (page == preferences::SettingsDestination::extensions)
        return new ExtensionsSettings(context);
    // Updates page
    if (page == preferences::SettingsDestination::updates && context.updatesPage)
        return context.updatesPage(context);
    return new SettingsPage;
}

// Replaces the page widget. The reveal is cancelled first because it may point into the old page.
// That page is hidden at once but deleted later, since the change can come from a button inside it
// whose signal is still being handled.
void SettingsView::showPage()
{
    const preferences::SettingsDestination destination = m_navigation->page();
    m_reveal->cancel();
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = m_pages(destination, m_context);
    m_page->setObjectName(QStringLiteral("settings.page.") + preferences::toString(destination).toLower());
    // Null when the page is not a scroll area.
    m_context.scroll = qobject_cast<QScrollArea *>(m_page);
    m_detailLayout->addWidget(m_page, 1);
    setWindowTitle(preferences::toString(destination));
    applyRequest();
}

// Shows the request's guidance above the page. Without a request or guidance the label is hidden
// and its text emptied, so no old text remains.
void SettingsView::requestChanged()
{
    const std::optional<SettingsSearchRequest> &request = m_navigation->request();
    m_guidance->setVisible(request && request->guidance);
    m_guidance->setText(request && request->guidance ? *request->guidance : QString());
    applyRequest();
}

// Copies the request into the context for the pages, then acts on it; no request means stopping
// the current reveal. The shortcuts page takes the request itself and reports its target through
// searchTargetHook, so any earlier reveal is cancelled first. Other pages are handed to the reveal
// together with their scroll area.
void SettingsView::applyRequest()
{
    const std::optional<SettingsSearchRequest> &request = m_navigation->request();
    m_context.searchRequest = request;
    if (!request) {
        m_reveal->cancel();
        return;
    }
    if (auto *shortcutsPage = qobject_cast<shortcuts::ShortcutsSettings *>(m_page)) {
        m_reveal->cancel();
        shortcutsPage->setSearchRequest(*request);
        return;
    }
    m_reveal->reveal(m_page, m_context.scroll, *request);
}

} // namespace settings::ui
