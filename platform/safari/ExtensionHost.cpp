/*
 * Carries calls between an extension and the browser over one socket, in both directions. A
 * request gets a serial and its answer is parked until the reader thread meets the reply with that
 * serial; the browser's own calls are queued for the entry thread, which passes them to the
 * handler. Proxies and browser objects share ownership of the connection state, while the state
 * refers to proxies weakly. One mutex guards the tables and the queue, and is released before
 * completions or handler code run. The end of reading marks the state closed, which in turn ends
 * the entry thread.
 */
#include "platform/safari/ExtensionHost.h"

#include "platform/MainThread.h"
#include "platform/safari/ExtensionWire.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::safari {

// The wire's vocabulary, from the extension's side.
//
// The browser calls: {"call": "messageReceived", "name", "page", "userInfo"?},
// {"call": "messageReceivedFromContainingApp", "name", "userInfo"?},
// {"call": "validateToolbarItem", "window", "serial"} (answered with
// {"validated": serial, "enabled", "badge"}), {"call": "popoverWillShow",
// "window"}, {"call": "popoverViewController", "serial"} (answered with
// {"popover": serial, "shown"}) and {"call": "pageWillNavigate", "page", "url"?}.
//
// The extension asks {"request": <getter or command>, "serial", <object>: id}
// and the browser answers {"reply": serial} with the value under "window",
// "tab", "page", "toolbarItem", "properties" or as the image; an absent value
// is an answer without one.
class ExtensionHostState : public std::enable_shared_from_this<ExtensionHostState>
{
public:
    explicit ExtensionHostState(int fd) : fd(fd), writer(fd) {}
    // Runs when the host and the last proxy or browser object have let go. Closing earlier would
    // let the system reuse the descriptor number while a remaining handle could still write to it.
    ~ExtensionHostState()
    {
        if (fd >= 0)
            ::close(fd);
    }

    using Answer = std::function<void(const wire::Message &)>;

    // Sends a request; the answer runs on the reader thread, at most once.
    void request(nlohmann::json body, Answer answer, const QByteArray *image = nullptr)
    {
        const std::int64_t serial = ++lastSerial;
        body["serial"] = serial;
        {
            // The answer is registered before the message is sent, because the reply can reach the
            // reader thread before send() returns. Testing closed under the same lock means that
            // no answer can slip in after readLoop() has emptied the table.
            std::lock_guard lock(mutex);
            if (closed)
                return;
            // Commands such as setImage pass an empty answer and leave no entry; a reply to one is
            // then ignored by readLoop().
            if (answer)
                pending.emplace(serial, std::move(answer));
        }
        // A message that was not sent gets no reply, so its entry is withdrawn and the completion
        // stays uncalled.
        if (!writer.send(body, image)) {
            std::lock_guard lock(mutex);
            pending.erase(serial);
        }
    }

    template<typename Handle, typename Proxy>
    Handle intern(std::map<std::int64_t, std::weak_ptr<Proxy>> &proxies, const nlohmann::json &id);

    Window window(const nlohmann::json &id);
    Tab tab(const nlohmann::json &id);
    Page page(const nlohmann::json &id);
    ToolbarItem toolbarItem(const nlohmann::json &id);

    void readLoop();
    void entryLoop();
    void call(const nlohmann::json &body);

    const int fd;
    wire::Writer writer;
    // Atomic because requests may start on several threads at once; the first serial is 1.
    std::atomic<std::int64_t> lastSerial{0};

    // Guards closed, pending, the four proxy tables and entries. It is not recursive: code that
    // holds it must not call request() or intern().
    std::mutex mutex;
    bool closed = false;
    std::map<std::int64_t, Answer> pending;
    // Weak, because each proxy owns the state: strong pointers here would form a cycle and the
    // socket would never be closed. Each kind has its own table, so window 3 and tab 3 do not
    // clash.
    std::map<std::int64_t, std::weak_ptr<class ProxyWindow>> windows;
    std::map<std::int64_t, std::weak_ptr<class ProxyTab>> tabs;
    std::map<std::int64_t, std::weak_ptr<class ProxyPage>> pages;
    std::map<std::int64_t, std::weak_ptr<class ProxyToolbarItem>> toolbarItems;

    std::condition_variable entriesChanged;
    std::deque<nlohmann::json> entries;
    // Lets stop() see that the entry thread is done without blocking in join().
    std::atomic<bool> entryFinished{false};

    // Not guarded by the mutex: serve() sets both before it starts the threads, and they must not
    // change while the threads run.
    ExtensionHandler *handler = nullptr;
    ExtensionHost::Callbacks callbacks;
    std::thread reader;
    std::thread entry;
};

namespace {

// Accepts positive integers only: 7 gives 7, while 0, -3, 7.5, "7" and null give nothing.
std::optional<std::int64_t> hostId(const nlohmann::json &value)
{
    if (!value.is_number_integer() || value.get<std::int64_t>() <= 0)
        return std::nullopt;
    return value.get<std::int64_t>();
}

std::optional<nlohmann::json> hostField(const nlohmann::json &body, const char *key)
{
    const auto found = body.find(key);
    if (found == body.end())
        return std::nullopt;
    return *found;
}

} // namespace

// What the proxies share: the browser's id for the object and a strong reference to the state, so
// that a handle can still be used after the host has dropped its own.
class ProxyObject
{
public:
    ProxyObject(std::shared_ptr<ExtensionHostState> state, std::int64_t id) : m_state(std::move(state)), m_id(id) {}

protected:
    // Asks for one handle-valued answer.
    template<typename Handle>
    void ask(const char *request, const char *objectKey, const char *answerKey,
             Handle (ExtensionHostState::*make)(const nlohmann::json &), Completion<Handle> completion)
    {
        // The answer is stored inside the state, so a strong reference in it would keep the state
        // alive through its own table.
        std::weak_ptr<ExtensionHostState> weak = m_state;
        // On window 4, getActiveTab sends {"request": "getActiveTab", "window": 4, "serial": n};
        // the reply {"reply": n, "tab": 9} becomes the handle tab(9). The answer keeps answerKey
        // as a bare pointer, so it must be a string literal or live as long.
        m_state->request({{"request", request}, {objectKey, m_id}},
                         [weak, answerKey, make, completion = std::move(completion)](const wire::Message &reply) {
                             auto state = weak.lock();
                             if (!state)
                                 return;
                             const auto id = hostField(reply.body, answerKey);
                             // A missing key and an unusable id both end as an empty handle, which
                             // the completion receives as nullopt.
                             Handle handle = id ? ((*state).*make)(*id) : Handle();
                             if (handle)
                                 completion(handle);
                             else
                                 completion(std::nullopt);
                         });
    }

    std::shared_ptr<ExtensionHostState> m_state;
    std::int64_t m_id;
};

class ProxyWindow final : public ProxyObject, public WindowBackend
{
public:
    using ProxyObject::ProxyObject;
    void getActiveTab(Completion<Tab> completion) override
    {
        ask<Tab>("getActiveTab", "window", "tab", &ExtensionHostState::tab, std::move(completion));
    }
    void getToolbarItem(Completion<ToolbarItem> completion) override
    {
        ask<ToolbarItem>("getToolbarItem", "window", "toolbarItem", &ExtensionHostState::toolbarItem,
                         std::move(completion));
    }
};

class ProxyTab final : public ProxyObject, public TabBackend
{
public:
    using ProxyObject::ProxyObject;
    void getActivePage(Completion<Page> completion) override
    {
        ask<Page>("getActivePage", "tab", "page", &ExtensionHostState::page, std::move(completion));
    }
};

class ProxyPage final : public ProxyObject, public PageBackend
{
public:
    using ProxyObject::ProxyObject;
    void getProperties(Completion<PageProperties> completion) override
    {
        m_state->request({{"request", "getProperties"}, {"page", m_id}},
                         [completion = std::move(completion)](const wire::Message &reply) {
                             const auto found = reply.body.find("properties");
                             if (found == reply.body.end() || !found->is_object()) {
                                 completion(std::nullopt);
                                 return;
                             }
                             PageProperties properties;
                             // A missing or mistyped url or title keeps its default and the other
                             // properties are still delivered; only a reply without a properties
                             // object gives nullopt.
                             if (const auto url = found->find("url"); url != found->end() && url->is_string())
                                 properties.url = QUrl(QString::fromStdString(url->get<std::string>()));
                             if (const auto title = found->find("title"); title != found->end() && title->is_string())
                                 properties.title = QString::fromStdString(title->get<std::string>());
                             properties.usesPrivateBrowsing = wire::boolField(*found, "usesPrivateBrowsing");
                             properties.active = wire::boolField(*found, "active");
                             completion(properties);
                         });
    }
    void getScreenshotOfVisibleArea(Completion<QImage> completion) override
    {
        m_state->request({{"request", "getScreenshotOfVisibleArea"}, {"page", m_id}},
                         [completion = std::move(completion)](const wire::Message &reply) {
                             if (reply.image)
                                 completion(wire::decodePng(*reply.image));
                             else
                                 completion(std::nullopt);
                         });
    }
    void dispatchMessageToScript(const std::string &name, const nlohmann::json &userInfo) override
    {
        m_state->request(
            {{"request", "dispatchMessageToScript"}, {"page", m_id}, {"name", name}, {"userInfo", userInfo}}, {});
    }
};

class ProxyToolbarItem final : public ProxyObject, public ToolbarItemBackend
{
public:
    using ProxyObject::ProxyObject;
    void setImage(const QImage &image) override
    {
        // If encoding yields no bytes, the command is sent without an image. The pointer refers to
        // this local array, and request() uses it only until it returns.
        const QByteArray png = wire::encodePng(image);
        m_state->request({{"request", "setImage"}, {"toolbarItem", m_id}}, {}, png.isEmpty() ? nullptr : &png);
    }
};

// Needs no id and no table entry, as there is one browser per connection: each object made by
// browser() works on the same state.
class ProxyBrowser final : public Browser
{
public:
    explicit ProxyBrowser(std::shared_ptr<ExtensionHostState> state) : m_state(std::move(state)) {}
    void getActiveWindow(Completion<Window> completion) override
    {
        std::weak_ptr<ExtensionHostState> weak = m_state;
        m_state->request({{"request", "getActiveWindow"}},
                         [weak, completion = std::move(completion)](const wire::Message &reply) {
                             auto state = weak.lock();
                             const auto id = hostField(reply.body, "window");
                             Window window = state && id ? state->window(*id) : Window();
                             if (window)
                                 completion(window);
                             else
                                 completion(std::nullopt);
                         });
    }

private:
    std::shared_ptr<ExtensionHostState> m_state;
};

// Returns the one live proxy for an id, or makes it. The definition stands after the proxy classes
// because make_shared needs them complete.
template<typename Handle, typename Proxy>
Handle ExtensionHostState::intern(std::map<std::int64_t, std::weak_ptr<Proxy>> &proxies, const nlohmann::json &value)
{
    const auto id = hostId(value);
    if (!id)
        return {};
    // Held from lookup to store: the reader and entry threads can ask for the same id at once, and
    // two proxies for one object would break the equality of handles.
    std::lock_guard lock(mutex);
    // A new id gets an empty slot and a released proxy leaves an expired one; lock() returns null
    // for both, so both are filled the same way.
    auto &slot = proxies[*id];
    auto proxy = slot.lock();
    if (!proxy) {
        proxy = std::make_shared<Proxy>(shared_from_this(), *id);
        slot = proxy;
    }
    return Handle(proxy);
}

Window ExtensionHostState::window(const nlohmann::json &id)
{
    return intern<Window>(windows, id);
}

Tab ExtensionHostState::tab(const nlohmann::json &id)
{
    return intern<Tab>(tabs, id);
}

Page ExtensionHostState::page(const nlohmann::json &id)
{
    return intern<Page>(pages, id);
}

ToolbarItem ExtensionHostState::toolbarItem(const nlohmann::json &id)
{
    return intern<ToolbarItem>(toolbarItems, id);
}

// Sorts incoming messages until the stream ends or fails, then closes the state for everyone.
// Messages with neither "reply" nor "call" are ignored.
void ExtensionHostState::readLoop()
{
    ::pthread_setname_np(::pthread_self(), "safari-reader");
    wire::Reader reader(fd);
    wire::Message message;
    while (reader.next(message) == wire::Reader::Outcome::message) {
        if (const auto serial = message.body.find("reply"); serial != message.body.end()) {
            if (!serial->is_number_integer())
                continue;
            Answer answer;
            {
                std::lock_guard lock(mutex);
                const auto found = pending.find(serial->get<std::int64_t>());
                // Unknown serials are skipped without ending the connection. Removing the entry
                // before the call is what limits an answer to one run, even if the browser repeats
                // the reply.
                if (found == pending.end())
                    continue;
                answer = std::move(found->second);
                pending.erase(found);
            }
            // Runs without the mutex, since the completion may build a handle or send another
            // request, and both lock it. A completion that blocks holds up all further messages.
            answer(message);
        } else if (message.body.contains("call")) {
            std::lock_guard lock(mutex);
            entries.push_back(std::move(message.body));
            entriesChanged.notify_one();
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    // Swapped out under the lock but destroyed after it: destroying a completion also destroys
    // whatever it captured, and that code could need the mutex.
    std::map<std::int64_t, Answer> dropped;
    {
        std::lock_guard lock(mutex);
        closed = true;
        dropped.swap(pending);
        // Calls still waiting in the queue are dropped; one already running on the entry thread
        // finishes.
        entries.clear();
        entriesChanged.notify_one();
    }
    dropped.clear();
    // Also runs when stop() shut the socket down, not only when the browser did. By now new
    // requests are dropped.
    if (callbacks.closed)
        callbacks.closed();
}

void ExtensionHostState::entryLoop()
{
    ::pthread_setname_np(::pthread_self(), "safari-entry");
    for (;;) {
        nlohmann::json body;
        {
            std::unique_lock lock(mutex);
            // The predicate tests closed as well, so the wait ends at shutdown even with an empty
            // queue, and also when the notification came before the wait began.
            entriesChanged.wait(lock, [this] { return closed || !entries.empty(); });
            if (closed)
                break;
            body = std::move(entries.front());
            entries.pop_front();
        }
        // Called with the mutex released: call() builds handles, which locks it, and a slow
        // handler would otherwise stall the reader.
        call(body);
    }
    entryFinished = true;
}

// Translates one queued message into a handler call. Unknown names do nothing, and calls about a
// window or page with an unusable id are dropped before the handler sees them.
void ExtensionHostState::call(const nlohmann::json &body)
{
    const std::string name = wire::stringField(body, "call");
    // An explicit null counts as no userInfo, the same as a missing key.
    const auto userInfo = [&]() -> std::optional<nlohmann::json> {
        const auto found = body.find("userInfo");
        if (found == body.end() || found->is_null())
            return std::nullopt;
        return *found;
    };
    const std::string message = wire::stringField(body, "name");
    if (name == "messageReceived") {
        if (const Page target = page(body.value("page", nlohmann::json())))
            handler->messageReceived(message, target, userInfo());
    } else if (name == "messageReceivedFromContainingApp") {
        handler->messageReceivedFromContainingApp(message, userInfo());
    } else if (name == "validateToolbarItem") {
        const Window target = window(body.value("window", nlohmann::json()));
        const nlohmann::json serial = body.value("serial", nlohmann::json());
        if (!target)
            return;
        // The handler may keep this callback and answer later or more than once. The shared flag
        // lets only the first answer through, as exchange() returns false just once, and the weak
        // reference keeps a stored callback from holding the socket open.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<ExtensionHostState> weak = weak_from_this();
        handler->validateToolbarItem(target, [weak, serial, answered](bool enabled, const QString &badge) {
            auto state = weak.lock();
            if (state && !answered->exchange(true))
                state->writer.send({{"validated", serial}, {"enabled", enabled}, {"badge", badge.toStdString()}});
        });
    } else if (name == "popoverWillShow") {
        if (const Window target = window(body.value("window", nlohmann::json())))
            handler->popoverWillShow(target);
    } else if (name == "popoverViewController") {
        QObject *popover = handler->popoverViewController();
        // The browser gets an answer in every case: shown is false without a popover or without a
        // showPopover callback. The entry thread waits here until the callback returns, and later
        // calls wait with it.
        const bool shown = popover && callbacks.showPopover && callbacks.showPopover(popover);
        writer.send({{"popover", body.value("serial", nlohmann::json())}, {"shown", shown}});
    } else if (name == "pageWillNavigate") {
        const Page target = page(body.value("page", nlohmann::json()));
        // Stays empty when the message has no url string; the handler is still told of the
        // navigation.
        std::optional<QUrl> url;
        if (const auto found = body.find("url"); found != body.end() && found->is_string())
            url = QUrl(QString::fromStdString(found->get<std::string>()));
        if (target)
            handler->pageWillNavigate(target, url);
    }
}

ExtensionHost::ExtensionHost(int fd) : m_state(std::make_shared<ExtensionHostState>(fd)) {}

ExtensionHost::~ExtensionHost()
{
    // The threads must be joined before m_state goes: they use it through a bare pointer, and
    // destroying a joinable std::thread ends the process.
    stop();
}

std::shared_ptr<Browser> ExtensionHost::browser() const
{
    return std::make_shared<ProxyBrowser>(m_state);
}

void ExtensionHost::serve(ExtensionHandler &handler, Callbacks callbacks)
{
    // A repeated call while the reader is still unjoined changes nothing; the first handler and
    // callbacks stay in place.
    if (m_state->reader.joinable())
        return;
    m_state->handler = &handler;
    m_state->callbacks = std::move(callbacks);
    // The threads borrow the state instead of sharing it, so that neither can be the last owner
    // and destroy its own std::thread object.
    m_state->entry = std::thread([state = m_state.get()] { state->entryLoop(); });
    m_state->reader = std::thread([state = m_state.get()] { state->readLoop(); });
}

void ExtensionHost::stop()
{
    ::shutdown(m_state->fd, SHUT_RDWR);
    // The shutdown wakes a reader blocked on the socket. It goes first because its last steps set
    // closed, and the entry thread ends only after that.
    if (m_state->reader.joinable())
        m_state->reader.join();
    // Without serve() there is no entry thread and entryFinished never turns true, so this test
    // also keeps the loop below from running forever. A second stop() passes through for the same
    // reason.
    if (m_state->entry.joinable()) {
        // An entry point may be waiting for the main thread: keep it running
        // while the entry thread ends.
        while (!m_state->entryFinished) {
            // Each round handles main-thread events for up to 10 ms. On another thread there are
            // none to handle, so a short sleep between checks is enough.
            if (QCoreApplication::instance() && isMainThread())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_state->entry.join();
    }
}

} // namespace platform::safari
