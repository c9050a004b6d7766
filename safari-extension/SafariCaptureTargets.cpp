// The controller's view of the browser: window and tab identifiers, page
// revisions, the resolution and re-check of capture targets, navigation, and
// focus reports.

#include "safari-extension/SafariCaptureController.h"

#include "safari-extension/SafariCallbackGate.h"

#include "bridge/CaptureError.h"
#include "platform/MainThread.h"

#include <algorithm>

namespace safariextension {
namespace {

using platform::safari::PageProperties;

[[noreturn]] void targetsFail(bridge::ChromeCaptureError code)
{
    throw bridge::CaptureError(code);
}

// The position in the table is the identifier. A known handle keeps its position and a new one is
// appended, so with two entries the next new handle gets 2. Removing or reordering entries would
// change what identifiers already given out refer to.
template<typename Handle>
int targetsPosition(std::vector<Handle> &table, const Handle &handle)
{
    const auto found = std::find(table.begin(), table.end(), handle);
    if (found != table.end())
        return int(found - table.begin());
    table.push_back(handle);
    return int(table.size()) - 1;
}

} // namespace

int SafariCaptureController::windowID(const Window &window)
{
    return targetsPosition(m_windows, window);
}

int SafariCaptureController::tabID(const Tab &tab)
{
    return targetsPosition(m_tabs, tab);
}

// A page seen for the first time is recorded with revision 0. target() calls this while resolving,
// so each page it hands out is in the list before navigated() has to count for it.
int SafariCaptureController::pageRevision(const Page &page)
{
    for (const auto &[known, revision] : m_pageRevisions)
        if (known == page)
            return revision;
    m_pageRevisions.emplace_back(page, 0);
    return 0;
}

// Raising the revision makes targets resolved earlier stale: one that noted 0 fails validate()
// once the count is 1. A page not in the list needs no count, as no revision of it has been given
// out. An offer or popover target on this page is dropped at once.
void SafariCaptureController::navigated(const Page &page)
{
    platform::assertMainThread("SafariCaptureController::navigated");
    for (auto &[known, revision] : m_pageRevisions)
        if (known == page) {
            ++revision;
            break;
        }
    if (m_fallback && m_fallback->target.page == page)
        discardFallback();
    if (m_popupTarget && m_popupTarget->page == page)
        setPopupTarget(std::nullopt);
}

void SafariCaptureController::setPopupTarget(std::optional<SafariTarget> target)
{
    const bool had = bool(m_popupTarget);
    m_popupTarget = std::move(target);
    // Clearing a target that was already absent stays silent; setting, replacing or clearing one
    // emits the signal.
    if (had || m_popupTarget)
        Q_EMIT changed();
}

QCoro::Task<std::optional<platform::safari::Window>> SafariCaptureController::activeWindow(std::stop_token stop)
{
    SafariAPI::Starter<Window> start = [](platform::safari::Completion<Window> completion) {
        platform::safari::SafariApplication::getActiveWindow(std::move(completion));
    };
    co_return co_await SafariAPI::value<Window>(callbackTimeout, std::move(start), std::move(stop), *m_clock);
}

// Asks for tab, page and properties in turn, since each question needs the previous answer. Each
// gets the full callbackTimeout, so the whole may take up to three times that limit. A missing or
// null answer, private browsing, or a scheme other than http and https ends in `permission`.
QCoro::Task<SafariTarget> SafariCaptureController::target(Window window, std::stop_token stop)
{
    const Alive guard = alive();
    // Taken before the first suspension, so that the later questions do not read a member of a
    // controller that may be gone.
    platform::Clock &clock = *m_clock;
    SafariAPI::Starter<Tab> askTab = [window](platform::safari::Completion<Tab> completion) {
        window.getActiveTab(std::move(completion));
    };
    const std::optional<Tab> tab = co_await SafariAPI::value<Tab>(callbackTimeout, std::move(askTab), stop, clock);
    if (!tab || !*tab)
        targetsFail(bridge::ChromeCaptureError::permission);
    SafariAPI::Starter<Page> askPage = [tab = *tab](platform::safari::Completion<Page> completion) {
        tab.getActivePage(std::move(completion));
    };
    const std::optional<Page> page = co_await SafariAPI::value<Page>(callbackTimeout, std::move(askPage), stop, clock);
    if (!page || !*page)
        targetsFail(bridge::ChromeCaptureError::permission);
    SafariAPI::Starter<PageProperties> askProperties = [page = *page](
                                                           platform::safari::Completion<PageProperties> completion) {
        page.getProperties(std::move(completion));
    };
    const std::optional<PageProperties> properties =
        co_await SafariAPI::value<PageProperties>(callbackTimeout, std::move(askProperties), stop, clock);
    if (!properties || properties->usesPrivateBrowsing || !properties->url)
        targetsFail(bridge::ChromeCaptureError::permission);
    const QString scheme = properties->url->scheme();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        targetsFail(bridge::ChromeCaptureError::permission);
    // The identifier and revision tables below are members, so the controller must still exist
    // after the waits.
    if (guard.expired())
        throw SafariCancelled();
    SafariTarget result;
    result.window = window;
    result.tab = *tab;
    result.page = *page;
    result.windowID = windowID(window);
    result.tabID = tabID(*tab);
    result.url = *properties->url;
    result.pageRevision = pageRevision(*page);
    co_return result;
}

QCoro::Task<void> SafariCaptureController::validate(SafariTarget target, bool visible, std::stop_token stop)
{
    const Alive guard = alive();
    const SafariTarget fresh = co_await this->target(target.window, stop);
    if (guard.expired())
        throw SafariCancelled();
    // Compared after the wait, so a navigation during it is noticed too. The revision catches a
    // navigation that ends at the same address, which the URL comparison alone would miss.
    if (pageRevision(target.page) != target.pageRevision || !(fresh.tab == target.tab)
        || !(fresh.page == target.page) || fresh.url != target.url)
        targetsFail(bridge::ChromeCaptureError::navigated);
    if (!visible)
        co_return;
    // No liveness check is needed after this wait, because the rest touches only the coroutine's
    // own copies.
    const std::optional<Window> active = co_await activeWindow(stop);
    if (!active || !(*active == target.window))
        targetsFail(bridge::ChromeCaptureError::screenshotVisibility);
}

QCoro::Task<void> SafariCaptureController::reportFocus(std::optional<std::string> id)
{
    const Alive guard = alive();
    platform::Clock &clock = *m_clock;
    // Numbered before the first wait, so numbers follow the order of the calls. If report 5 is
    // delayed and 6 arrives first, the receiver can tell which is newer.
    const int revision = ++m_revision;
    std::optional<Window> window;
    try {
        window = co_await activeWindow(std::stop_token());
    } catch (...) {
    }
    if (guard.expired())
        co_return;
    // An answer can be present and still hold a null handle; it is treated like no window.
    if (window && !*window)
        window.reset();
    std::optional<Tab> tab;
    if (window) {
        SafariAPI::Starter<Tab> askTab = [window = *window](platform::safari::Completion<Tab> completion) {
            window.getActiveTab(std::move(completion));
        };
        try {
            tab = co_await SafariAPI::value<Tab>(callbackTimeout, std::move(askTab), std::stop_token(), clock);
        } catch (...) {
        }
        if (guard.expired())
            co_return;
        // Without a usable tab the report still says focused, with a window ID and no tab ID.
        if (tab && !*tab)
            tab.reset();
    }
    bridge::BridgeMessage focus;
    focus.type = "focus";
    focus.id = std::move(id);
    if (window)
        focus.windowID = windowID(*window);
    if (tab)
        focus.tabID = tabID(*tab);
    focus.focused = bool(window);
    focus.focusRevision = revision;
    co_await sendQuietly(std::move(focus));
}

} // namespace safariextension
