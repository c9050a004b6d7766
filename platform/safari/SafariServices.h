#pragma once

// What the Safari extension sees of the browser: its windows, their tabs, each
// tab's page, a window's toolbar item, page properties, visible-area
// screenshots and messages to the page scripts, and the handler through which
// the browser calls the extension. The browser does not exist on this system:
// a scripted fake (ScriptedSafari.h) and, for the page scripts, a simulator
// stand behind these interfaces.
//
// Window, Tab, Page and ToolbarItem are shared handles compared by identity:
// two handles are equal exactly when they reach the same browser object. A tab
// keeps one Page across its navigations. Every getter answers through a
// callback that may run on any thread, late, more than once or never; callers
// bound the wait themselves.

#include <nlohmann/json.hpp>

#include <QImage>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace platform::safari {

template<typename T>
using Completion = std::function<void(std::optional<T>)>;

struct PageProperties
{
    std::optional<QUrl> url;
    std::optional<QString> title;
    bool usesPrivateBrowsing = false;
    bool active = false;
};

class Window;
class Tab;
class Page;
class ToolbarItem;

// What the browser behind the handles implements.
class PageBackend
{
public:
    virtual ~PageBackend() = default;
    virtual void getProperties(Completion<PageProperties> completion) = 0;
    virtual void getScreenshotOfVisibleArea(Completion<QImage> completion) = 0;
    virtual void dispatchMessageToScript(const std::string &name, const nlohmann::json &userInfo) = 0;
};

class TabBackend
{
public:
    virtual ~TabBackend() = default;
    virtual void getActivePage(Completion<Page> completion) = 0;
};

class ToolbarItemBackend
{
public:
    virtual ~ToolbarItemBackend() = default;
    virtual void setImage(const QImage &image) = 0;
};

class WindowBackend
{
public:
    virtual ~WindowBackend() = default;
    virtual void getActiveTab(Completion<Tab> completion) = 0;
    virtual void getToolbarItem(Completion<ToolbarItem> completion) = 0;
};

// A shared reference to one browser object; empty when default-constructed.
template<typename Backend>
class SafariHandle
{
public:
    SafariHandle() = default;
    explicit SafariHandle(std::shared_ptr<Backend> backend) : m_backend(std::move(backend)) {}

    explicit operator bool() const { return bool(m_backend); }
    friend bool operator==(const SafariHandle &a, const SafariHandle &b) { return a.m_backend == b.m_backend; }
    std::size_t hash() const { return std::hash<const void *>{}(m_backend.get()); }

protected:
    // Calls on an empty handle are a programming error.
    Backend &backend() const;

    std::shared_ptr<Backend> m_backend;
};

class Page : public SafariHandle<PageBackend>
{
public:
    using SafariHandle::SafariHandle;
    void getProperties(Completion<PageProperties> completion) const;
    void getScreenshotOfVisibleArea(Completion<QImage> completion) const;
    // Sends a message to the scripts of every frame of the page.
    void dispatchMessageToScript(const std::string &name, const nlohmann::json &userInfo) const;
};

class Tab : public SafariHandle<TabBackend>
{
public:
    using SafariHandle::SafariHandle;
    void getActivePage(Completion<Page> completion) const;
};

class ToolbarItem : public SafariHandle<ToolbarItemBackend>
{
public:
    using SafariHandle::SafariHandle;
    void setImage(const QImage &image) const;
};

class Window : public SafariHandle<WindowBackend>
{
public:
    using SafariHandle::SafariHandle;
    void getActiveTab(Completion<Tab> completion) const;
    void getToolbarItem(Completion<ToolbarItem> completion) const;
};

// The browser as a whole: the active window.
class Browser
{
public:
    virtual ~Browser() = default;
    virtual void getActiveWindow(Completion<Window> completion) = 0;
};

// The browser of this process, as the extension reaches it. The extension's
// process entry (or a test) installs it before the extension is called;
// without one there is no active window.
namespace SafariApplication {
void setBrowser(std::shared_ptr<Browser> browser);
void getActiveWindow(Completion<Window> completion);
} // namespace SafariApplication

// The extension's entry points, called by the browser on any thread.
class ExtensionHandler
{
public:
    virtual ~ExtensionHandler() = default;

    // A message of a page script; userInfo is absent when the script sent none.
    virtual void messageReceived(const std::string &name, const Page &page,
                                 const std::optional<nlohmann::json> &userInfo) = 0;
    // A message of the containing application.
    virtual void messageReceivedFromContainingApp(const std::string &name,
                                                  const std::optional<nlohmann::json> &userInfo) = 0;
    // The toolbar item of the window is about to be shown; the handler answers
    // whether it is enabled and its badge text.
    virtual void validateToolbarItem(const Window &window,
                                     std::function<void(bool enabled, const QString &badgeText)> validation) = 0;
    virtual void popoverWillShow(const Window &window) = 0;
    // The popover's controller, which the browser shows (a widget of the
    // extension's interface); owned by the extension.
    virtual QObject *popoverViewController() = 0;
    // The page is about to load another address (absent when unknown).
    virtual void pageWillNavigate(const Page &page, const std::optional<QUrl> &url) = 0;
};

} // namespace platform::safari

template<>
struct std::hash<platform::safari::Window>
{
    std::size_t operator()(const platform::safari::Window &handle) const noexcept { return handle.hash(); }
};
template<>
struct std::hash<platform::safari::Tab>
{
    std::size_t operator()(const platform::safari::Tab &handle) const noexcept { return handle.hash(); }
};
template<>
struct std::hash<platform::safari::Page>
{
    std::size_t operator()(const platform::safari::Page &handle) const noexcept { return handle.hash(); }
};
