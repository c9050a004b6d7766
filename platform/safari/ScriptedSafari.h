#pragma once

// A scripted browser for unit tests: windows, tabs and pages whose getters
// answer as the test scripts them (at once, later on the main thread, from
// another thread, twice, never, or when released), pages that record the
// messages sent to their scripts, and entry points to call an
// ExtensionHandler the way the browser would.

#include "platform/safari/SafariServices.h"

#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::safari {

enum class ScriptedDelivery {
    immediately, // before the getter returns
    later,       // posted to the main thread
    otherThread, // from a worker thread
    twice,       // immediately, and once more later on the main thread
    never,       // the callback is dropped unanswered
    held,        // kept until release() answers it
};

// One getter's scripted answer. Safe to use from any thread.
template<typename T>
class ScriptedGetter
{
public:
    explicit ScriptedGetter(std::optional<T> value = std::nullopt) : m_value(std::move(value)) {}

    void set(std::optional<T> value, ScriptedDelivery delivery = ScriptedDelivery::immediately)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
        m_delivery = delivery;
    }
    void setDelivery(ScriptedDelivery delivery)
    {
        std::lock_guard lock(m_mutex);
        m_delivery = delivery;
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Answers every held callback with the value as it is now.
    void release()
    {
        std::vector<Completion<T>> held;
        std::optional<T> value;
        {
            std::lock_guard lock(m_mutex);
            held.swap(m_held);
            value = m_value;
        }
        for (auto &completion : held)
            completion(value);
    }

    void answer(Completion<T> completion);

private:
    mutable std::mutex m_mutex;
    std::optional<T> m_value;
    ScriptedDelivery m_delivery = ScriptedDelivery::immediately;
    int m_calls = 0;
    std::vector<Completion<T>> m_held;
};

void scriptedPostToMainThread(std::function<void()> work);

template<typename T>
void ScriptedGetter<T>::answer(Completion<T> completion)
{
    std::optional<T> value;
    ScriptedDelivery delivery;
    {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        value = m_value;
        delivery = m_delivery;
        if (delivery == ScriptedDelivery::held) {
            m_held.push_back(std::move(completion));
            return;
        }
    }
    switch (delivery) {
    case ScriptedDelivery::immediately:
        completion(value);
        break;
    case ScriptedDelivery::later:
        scriptedPostToMainThread([completion, value] { completion(value); });
        break;
    case ScriptedDelivery::otherThread:
        QThreadPool::globalInstance()->start([completion, value] { completion(value); });
        break;
    case ScriptedDelivery::twice:
        completion(value);
        scriptedPostToMainThread([completion, value] { completion(value); });
        break;
    case ScriptedDelivery::never:
    case ScriptedDelivery::held:
        break;
    }
}

class ScriptedPage final : public PageBackend
{
public:
    struct Message
    {
        std::string name;
        nlohmann::json userInfo;
    };

    ScriptedGetter<PageProperties> properties;
    ScriptedGetter<QImage> screenshot;

    void getProperties(Completion<PageProperties> completion) override { properties.answer(std::move(completion)); }
    void getScreenshotOfVisibleArea(Completion<QImage> completion) override
    {
        screenshot.answer(std::move(completion));
    }
    void dispatchMessageToScript(const std::string &name, const nlohmann::json &userInfo) override;

    // What the extension sent to the page's scripts, in order.
    std::vector<Message> messages() const;
    // Called with every message the extension sends (on the sender's thread),
    // so a test can play the page scripts.
    void onMessage(std::function<void(const Message &)> observer);

private:
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::function<void(const Message &)> m_observer;
};

// A tab with its one page, kept across navigations.
class ScriptedTab final : public TabBackend
{
public:
    explicit ScriptedTab(const QUrl &url = {});

    const std::shared_ptr<ScriptedPage> page;
    // Answers the page handle; set to nothing (or another delivery) to script
    // a tab without a page.
    ScriptedGetter<Page> activePage;

    void getActivePage(Completion<Page> completion) override { activePage.answer(std::move(completion)); }
    Page pageHandle() const { return Page(page); }
};

class ScriptedToolbarItem final : public ToolbarItemBackend
{
public:
    void setImage(const QImage &image) override;
    std::optional<QImage> image() const;
    int imageChanges() const;

private:
    mutable std::mutex m_mutex;
    std::optional<QImage> m_image;
    int m_changes = 0;
};

class ScriptedWindow final : public WindowBackend
{
public:
    ScriptedWindow();

    const std::shared_ptr<ScriptedToolbarItem> toolbarItem;
    ScriptedGetter<Tab> activeTab;
    ScriptedGetter<ToolbarItem> toolbarItemGetter;

    void getActiveTab(Completion<Tab> completion) override { activeTab.answer(std::move(completion)); }
    void getToolbarItem(Completion<ToolbarItem> completion) override
    {
        toolbarItemGetter.answer(std::move(completion));
    }
};

class ScriptedBrowser final : public Browser
{
public:
    ScriptedGetter<Window> activeWindow;

    void getActiveWindow(Completion<Window> completion) override { activeWindow.answer(std::move(completion)); }

    // A new window whose active tab shows the address; it becomes the active window.
    struct Opened
    {
        std::shared_ptr<ScriptedWindow> window;
        std::shared_ptr<ScriptedTab> tab;
        Window windowHandle() const { return Window(window); }
        Tab tabHandle() const { return Tab(tab); }
        Page pageHandle() const { return tab->pageHandle(); }
    };
    Opened openWindow(const QUrl &url);

    // Loads another address into the tab's page: tells the handler first, as
    // the browser does, then changes the page's address. The page stays the same.
    void navigate(ExtensionHandler &handler, ScriptedTab &tab, const QUrl &url);
};

} // namespace platform::safari
