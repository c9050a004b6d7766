/*
 * Forwards calls on a handle to the browser object it shares, and holds the process-wide browser
 * where the chain of handles begins: active window, its tab, the tab's page. Completions are
 * passed on as they are, so the backend decides when, how often and on which thread they run.
 */
#include "platform/safari/SafariServices.h"

#include <mutex>

#include <QtGlobal>

namespace platform::safari {

template<typename Backend>
Backend &SafariHandle<Backend>::backend() const
{
    if (!m_backend)
        qFatal("a call on an empty Safari handle");
    return *m_backend;
}

// backend() is defined in this file alone; these lines emit it for the four backends the handles
// use.
template class SafariHandle<PageBackend>;
template class SafariHandle<TabBackend>;
template class SafariHandle<ToolbarItemBackend>;
template class SafariHandle<WindowBackend>;

void Page::getProperties(Completion<PageProperties> completion) const
{
    backend().getProperties(std::move(completion));
}

void Page::getScreenshotOfVisibleArea(Completion<QImage> completion) const
{
    backend().getScreenshotOfVisibleArea(std::move(completion));
}

void Page::dispatchMessageToScript(const std::string &name, const nlohmann::json &userInfo) const
{
    backend().dispatchMessageToScript(name, userInfo);
}

void Tab::getActivePage(Completion<Page> completion) const
{
    backend().getActivePage(std::move(completion));
}

void ToolbarItem::setImage(const QImage &image) const
{
    backend().setImage(image);
}

void Window::getActiveTab(Completion<Tab> completion) const
{
    backend().getActiveTab(std::move(completion));
}

void Window::getToolbarItem(Completion<ToolbarItem> completion) const
{
    backend().getToolbarItem(std::move(completion));
}

namespace {

std::mutex safariApplicationMutex;
std::shared_ptr<Browser> safariApplicationBrowser;

} // namespace

void SafariApplication::setBrowser(std::shared_ptr<Browser> browser)
{
    std::lock_guard lock(safariApplicationMutex);
    safariApplicationBrowser = std::move(browser);
}

void SafariApplication::getActiveWindow(Completion<Window> completion)
{
    // The copy keeps the browser alive during the call even if setBrowser() replaces it meanwhile.
    // Calling it after the lock is released lets a completion that runs at once use these
    // functions again without deadlock.
    std::shared_ptr<Browser> browser;
    {
        std::lock_guard lock(safariApplicationMutex);
        browser = safariApplicationBrowser;
    }
    if (!browser) {
        completion(std::nullopt);
        return;
    }
    browser->getActiveWindow(std::move(completion));
}

} // namespace platform::safari
