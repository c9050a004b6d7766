/*
 * Records what the extension sends to pages and toolbar items, and links the scripted objects so
 * that their getters lead from browser to window to tab to page. The recorded values are guarded
 * by each object's own mutex, so a test may read them while the extension writes from another
 * thread.
 */
#include "platform/safari/ScriptedSafari.h"

#include "platform/MainThread.h"

namespace platform::safari {

void scriptedPostToMainThread(std::function<void()> work)
{
    runOnMainThread(std::move(work));
}

void ScriptedPage::dispatchMessageToScript(const std::string &name, const nlohmann::json &userInfo)
{
    // The observer is copied and called after unlocking, so it may call messages() or send to the
    // same page without deadlock.
    std::function<void(const Message &)> observer;
    Message message{name, userInfo};
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(message);
        observer = m_observer;
    }
    if (observer)
        observer(message);
}

std::vector<ScriptedPage::Message> ScriptedPage::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

void ScriptedPage::onMessage(std::function<void(const Message &)> observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

ScriptedTab::ScriptedTab(const QUrl &url)
    : page(std::make_shared<ScriptedPage>())
    , activePage(Page(page))
{
    PageProperties properties;
    if (!url.isEmpty())
        properties.url = url;
    properties.active = true;
    page->properties.set(properties);
}

void ScriptedToolbarItem::setImage(const QImage &image)
{
    std::lock_guard lock(m_mutex);
    m_image = image;
    ++m_changes;
}

std::optional<QImage> ScriptedToolbarItem::image() const
{
    std::lock_guard lock(m_mutex);
    return m_image;
}

int ScriptedToolbarItem::imageChanges() const
{
    std::lock_guard lock(m_mutex);
    return m_changes;
}

ScriptedWindow::ScriptedWindow()
    : toolbarItem(std::make_shared<ScriptedToolbarItem>())
    , toolbarItemGetter(ToolbarItem(toolbarItem))
{
}

ScriptedBrowser::Opened ScriptedBrowser::openWindow(const QUrl &url)
{
    Opened opened{std::make_shared<ScriptedWindow>(), std::make_shared<ScriptedTab>(url)};
    // The tab is set before the window becomes active, so no thread finds the new window without
    // its tab.
    opened.window->activeTab.set(opened.tabHandle());
    activeWindow.set(opened.windowHandle());
    return opened;
}

void ScriptedBrowser::navigate(ExtensionHandler &handler, ScriptedTab &tab, const QUrl &url)
{
    // During this call the page still holds its old properties. The fresh set below drops the old
    // title, and set() returns the getter to immediate delivery.
    handler.pageWillNavigate(tab.pageHandle(), url);
    PageProperties properties;
    properties.url = url;
    properties.active = true;
    tab.page->properties.set(properties);
}

} // namespace platform::safari
