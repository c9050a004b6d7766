/*
 * Plays Safari with a headless Chromium that is driven over a DevTools pipe, so that an
 * extension's page scripts run in real web pages. start() builds one script source from the
 * extension bundle, launches the browser and routes its events to SimState::handleEvent(). Each
 * tab and each out-of-process iframe gets its own DevTools session, in which that source runs in
 * an isolated world. Messages from the scripts come back through a binding to the
 * ExtensionHandler, and deliver() carries messages the other way. The backends behind Page, Tab
 * and Window are thin handles; sessions, tabs and windows are kept in SimState.
 */
#include "platform/safari/sim/ChromiumSafari.h"

#include "platform/safari/sim/DevToolsPipe.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <map>
#include <set>

namespace platform::safari::sim {

namespace {

// One DevTools session, either a tab's own or that of an iframe running in another process.
// Several sessions can share a tabTarget. Context ids have meaning only within their session,
// which is why the sets are kept here and not per tab.
struct SimSession
{
    std::string tabTarget;          // the page target whose frames this session serves
    std::set<long long> worldContexts;  // the extension's isolated world, one per frame
    std::set<long long> scriptContexts; // those of them in which the page scripts run
};

class SimPageBackend;

// What is known of one tab. Commands about the page's content need the session id, while Target
// commands need the target id, so both are kept. An empty browserContext means the browser's
// default one. The loaded flag goes up with the tab's own load event and down when a navigation is
// announced.
struct SimTabData
{
    std::string target;
    std::string session;
    std::string browserContext;
    bool privateBrowsing = false;
    bool loaded = false;
    std::shared_ptr<SimPageBackend> page;
};

} // namespace

// The state shared by ChromiumSafari, the pipe callbacks and the page backends. ChromiumSafari
// holds it strongly and the others through weak pointers, so a late reply or a Page that is kept
// for long does not extend its life. sessions and tabs are std::map on purpose of lookup by id,
// and references into them survive later insertions.
class SimState : public std::enable_shared_from_this<SimState>
{
public:
    // Members are destroyed in reverse order, so the pipe, declared after the profile, goes first.
    QTemporaryDir profile; // outlives the browser that uses it
    std::unique_ptr<DevToolsPipe> pipe;
    ExtensionHandler *handler = nullptr;
    ChromiumSafariOptions options;
    std::string world;
    std::string binding;
    std::string source;
    std::map<std::string, SimSession> sessions;        // by session id
    std::map<std::string, SimTabData> tabs;            // by target id
    std::vector<std::shared_ptr<WindowBackend>> windows;
    std::shared_ptr<WindowBackend> activeWindow;

    void setUpSession(const std::string &session, bool frame);
    void handleEvent(const std::string &method, const nlohmann::json &params, const std::string &session);
    void deliver(const std::string &target, const std::string &name, const nlohmann::json &userInfo);
    std::optional<Page> pageOf(const std::string &target) const;
    bool isActive(const std::string &target) const;
};

namespace {

// Names a page by its target id and looks up the rest in SimState at each use. The same object
// serves the tab across navigations, since the target id stays the same.
class SimPageBackend final : public PageBackend
{
public:
    SimPageBackend(std::weak_ptr<SimState> state, std::string target)
        : m_state(std::move(state)), m_target(std::move(target))
    {
    }

    void getProperties(Completion<PageProperties> completion) override
    {
        auto state = m_state.lock();
        if (!state || !state->pipe)
            return;
        const std::string target = m_target;
        // The pipe belongs to the state, so a strong pointer captured in a pending reply would
        // close a cycle: state, pipe, callback, state.
        std::weak_ptr<SimState> weak = state;
        state->pipe->send("Target.getTargetInfo", {{"targetId", target}}, {},
                          [weak, target, completion](const nlohmann::json &result, const auto &error) {
                              auto state = weak.lock();
                              if (!state || error) {
                                  completion(std::nullopt);
                                  return;
                              }
                              const nlohmann::json info = result.value("targetInfo", nlohmann::json::object());
                              PageProperties properties;
                              const std::string url = info.value("url", std::string());
                              // A missing or empty address leaves url at its default instead of
                              // parsing an empty string.
                              if (!url.empty())
                                  properties.url = QUrl(QString::fromStdString(url));
                              properties.title = QString::fromStdString(info.value("title", std::string()));
                              const auto tab = state->tabs.find(target);
                              properties.usesPrivateBrowsing = tab != state->tabs.end() && tab->second.privateBrowsing;
                              properties.active = state->isActive(target);
                              completion(properties);
                          });
    }

    void getScreenshotOfVisibleArea(Completion<QImage> completion) override
    {
        auto state = m_state.lock();
        if (!state || !state->pipe)
            return;
        // A screenshot is taken in the page's session, so the target must first be translated to
        // its session id. A target that is not in tabs completes with nothing.
        const auto tab = state->tabs.find(m_target);
        if (tab == state->tabs.end()) {
            completion(std::nullopt);
            return;
        }
        state->pipe->send("Page.captureScreenshot", {{"format", "png"}}, tab->second.session,
                          [completion](const nlohmann::json &result, const auto &error) {
                              if (error) {
                                  completion(std::nullopt);
                                  return;
                              }
                              // The reply carries the PNG as base64 text. Missing or undecodable
                              // data ends in a null image, which is reported like a failed
                              // command.
                              const QByteArray png = QByteArray::fromBase64(
                                  QByteArray::fromStdString(result.value("data", std::string())));
                              QImage image = QImage::fromData(png, "PNG");
                              if (image.isNull())
                                  completion(std::nullopt);
                              else
                                  completion(image);
                          });
    }

    void dispatchMessageToScript(const std::string &name, const nlohmann::json &userInfo) override
    {
        if (auto state = m_state.lock())
            state->deliver(m_target, name, userInfo);
    }

    const std::string &target() const { return m_target; }

private:
    std::weak_ptr<SimState> m_state;
    std::string m_target;
};

class SimTabBackend final : public TabBackend
{
public:
    explicit SimTabBackend(std::shared_ptr<SimPageBackend> page) : m_page(std::move(page)) {}
    void getActivePage(Completion<Page> completion) override { completion(Page(m_page)); }
    const std::shared_ptr<SimPageBackend> &page() const { return m_page; }

private:
    std::shared_ptr<SimPageBackend> m_page;
};

class SimToolbarItem final : public ToolbarItemBackend
{
public:
    void setImage(const QImage &image) override { m_image = image; }

private:
    QImage m_image;
};

// The grouping of tabs into windows lives here and is not read back from the browser. tabs is in
// opening order, and its first entry decides the browser context of tabs added later.
class SimWindowBackend final : public WindowBackend
{
public:
    std::vector<std::shared_ptr<SimTabBackend>> tabs;
    std::shared_ptr<SimTabBackend> active;
    std::shared_ptr<SimToolbarItem> toolbar = std::make_shared<SimToolbarItem>();

    void getActiveTab(Completion<Tab> completion) override
    {
        if (active)
            completion(Tab(active));
        else
            completion(std::nullopt);
    }
    void getToolbarItem(Completion<ToolbarItem> completion) override { completion(ToolbarItem(toolbar)); }
};

// Joins the prefix with two random 64-bit numbers in hexadecimal, up to 32 digits. They are not
// padded, so the length varies. The names differ from one start to the next.
std::string simRandomName(const char *prefix)
{
    return prefix + QByteArray::number(QRandomGenerator::global()->generate64(), 16).toStdString() +
           QByteArray::number(QRandomGenerator::global()->generate64(), 16).toStdString();
}

// The shim of the content-script API and the site check, ahead of the scripts.
std::string simPrologue(const QStringList &allowed, const std::string &binding)
{
    // The shim compares with a lower-cased host name, so the domains are lower-cased here too;
    // "Example.COM" would otherwise match nothing.
    nlohmann::json domains = nlohmann::json::array();
    for (const QString &domain : allowed)
        domains.push_back(domain.toLower().toStdString());
    return R"JS((function () {
  var allowed = )JS" + domains.dump() + R"JS(;
  if (location.protocol !== "http:" && location.protocol !== "https:") return false;
  var host = location.hostname.toLowerCase();
  var admitted = allowed.some(function (domain) {
    if (domain === "*" || domain === host) return true;
    return domain.indexOf("*.") === 0 && (host === domain.slice(2) || host.slice(-(domain.length - 1)) === domain.slice(1));
  });
  if (!admitted) return false;
  var binding = globalThis[)JS" + nlohmann::json(binding).dump() + R"JS(];
  var listeners = [];
  Object.defineProperty(globalThis, "safari", { value: Object.freeze({
    extension: Object.freeze({ dispatchMessage: function (name, userInfo) {
      binding(JSON.stringify({ name: String(name), userInfo: userInfo === undefined ? null : userInfo }));
    } }),
    self: Object.freeze({ addEventListener: function (type, listener) {
      if (type === "message" && typeof listener === "function") listeners.push(listener);
    } })
  }) });
  Object.defineProperty(globalThis, "__quillmoteDeliver", { value: function (name, message) {
    listeners.slice().forEach(function (listener) {
      try { listener({ name: name, message: message }); } catch (e) { }
    });
  } });
  binding(JSON.stringify({ loaded: true }));
  return true;
})())JS";
}

// Builds the source to inject from Contents/Info.json and the script files it names. On failure it
// returns false with *error set and leaves *source alone; both pointers must be valid. The result
// has the form "if (shim) { scripts }", so on other sites no page script is run.
bool simReadBundle(const ChromiumSafariOptions &options, const std::string &binding, std::string *source,
                   QString *error)
{
    const QDir contents(QDir(options.extensionBundle).filePath(QStringLiteral("Contents")));
    QFile infoFile(contents.filePath(QStringLiteral("Info.json")));
    if (!infoFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(infoFile.fileName());
        return false;
    }
    // Parsing without exceptions turns malformed text into a discarded value, which the
    // is_object() test below then refuses.
    const nlohmann::json info = nlohmann::json::parse(infoFile.readAll().toStdString(), nullptr, false);
    if (!info.is_object()) {
        *error = QStringLiteral("%1 is not a JSON object").arg(infoFile.fileName());
        return false;
    }
    // Level "All" becomes the single pattern "*"; otherwise the string entries of "Allowed
    // Domains" are taken. With neither, the list stays empty and the shim admits no site.
    QStringList allowed;
    const nlohmann::json access = info.value("SFSafariWebsiteAccess", nlohmann::json::object());
    if (access.is_object() && access.value("Level", std::string()) == "All")
        allowed << QStringLiteral("*");
    else if (access.is_object() && access.contains("Allowed Domains") && access["Allowed Domains"].is_array())
        for (const auto &domain : access["Allowed Domains"])
            if (domain.is_string())
                allowed << QString::fromStdString(domain.get<std::string>());
    // The option replaces the bundle's list and does not add to it. A list that is set but empty
    // therefore admits no site, while an unset one keeps the bundle's.
    if (options.allowedDomains)
        allowed = *options.allowedDomains;

    std::string scripts;
    const nlohmann::json list = info.value("SFSafariContentScript", nlohmann::json::array());
    if (list.is_array()) {
        // An entry without a "Script" string is skipped, but a named file that cannot be read
        // fails the whole bundle. Scripts are joined in the order of the list.
        for (const auto &entry : list) {
            if (!entry.is_object() || !entry.contains("Script") || !entry["Script"].is_string())
                continue;
            QFile script(contents.filePath(QStringLiteral("Resources/") +
                                           QString::fromStdString(entry["Script"].get<std::string>())));
            if (!script.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("cannot read %1").arg(script.fileName());
                return false;
            }
            // The newline ends a trailing line comment, and the semicolon keeps a script that ends
            // in an expression from being joined to a following "(". All scripts share one block,
            // so two of them declaring the same top-level const would be a syntax error for the
            // entire source.
            scripts += script.readAll().toStdString() + "\n;\n";
        }
    }
    if (scripts.empty()) {
        *error = QStringLiteral("%1 names no page script").arg(infoFile.fileName());
        return false;
    }
    *source = "if (" + simPrologue(allowed, binding) + ") {\n" + scripts + "}\n";
    return true;
}

} // namespace

// Prepares a session for the extension. The order matters: an auto-attached frame is paused at its
// start, and what is registered before the final command applies to its first document. The
// commands are sent without waiting for their replies.
void SimState::setUpSession(const std::string &session, bool frame)
{
    // Enabling both domains makes the browser report load events, navigations, contexts and
    // binding calls, all of which handleEvent() relies on.
    pipe->send("Page.enable", nlohmann::json::object(), session);
    pipe->send("Runtime.enable", nlohmann::json::object(), session);
    // The world name puts the scripts in an isolated world of each new document: they share the
    // page's DOM but not its global variables. The binding below is limited to that world by the
    // same name.
    pipe->send("Page.addScriptToEvaluateOnNewDocument", {{"source", source}, {"worldName", world}}, session);
    pipe->send("Runtime.addBinding", {{"name", binding}, {"executionContextName", world}}, session);
    // Auto-attach reaches only the direct children of a session, so each frame session has to turn
    // it on again for the frames nested in it. New targets wait until runIfWaitingForDebugger is
    // sent to them.
    pipe->send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
               session);
    // Size and focus are set once for the tab as a whole, so frame sessions leave them out. With
    // focus emulation several tabs can behave as focused at the same time.
    if (!frame) {
        pipe->send("Emulation.setDeviceMetricsOverride",
                   {{"width", options.viewport.width()},
                    {"height", options.viewport.height()},
                    {"deviceScaleFactor", options.deviceScaleFactor},
                    {"mobile", false}},
                   session);
        pipe->send("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, session);
    }
    // Must come last, because from here on a paused target runs its document.
    pipe->send("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), session);
}

// Takes each event of the pipe and finds by session id which tab it concerns. Target events are
// handled first because they create and remove the sessions that the later branches look up.
void SimState::handleEvent(const std::string &method, const nlohmann::json &params, const std::string &session)
{
    if (method == "Target.attachedToTarget") {
        const std::string child = params.value("sessionId", std::string());
        const nlohmann::json info = params.value("targetInfo", nlohmann::json::object());
        const auto parent = sessions.find(session);
        if (session.empty() || parent == sessions.end())
            return; // a tab that openWindow attached itself
        if (info.value("type", std::string()) == "iframe") {
            // The frame inherits the tab's target from its parent, so a frame inside a frame still
            // leads back to the same tab. Inserting into a std::map leaves the parent iterator
            // valid.
            sessions[child].tabTarget = parent->second.tabTarget;
            setUpSession(child, true);
        } else {
            // Auto-attach has paused this target too, for example a worker, and it would stay
            // paused unless it is released here. It gets no entry in sessions, so its own events
            // are ignored below.
            pipe->send("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), child);
        }
        return;
    }
    if (method == "Target.detachedFromTarget") {
        sessions.erase(params.value("sessionId", std::string()));
        return;
    }
    const auto found = sessions.find(session);
    if (found == sessions.end())
        return;
    SimSession &state = found->second;
    if (method == "Runtime.executionContextCreated") {
        // A document can have several contexts. Only the one carrying the random world name is the
        // extension's.
        const nlohmann::json context = params.value("context", nlohmann::json::object());
        if (context.value("name", std::string()) == world)
            state.worldContexts.insert(context.value("id", -1LL));
    } else if (method == "Runtime.executionContextDestroyed") {
        // Removed from both sets, so that deliver() does not evaluate in a context that is gone
        // and scriptFrameCount() does not count it.
        state.worldContexts.erase(params.value("executionContextId", -1LL));
        state.scriptContexts.erase(params.value("executionContextId", -1LL));
    } else if (method == "Runtime.executionContextsCleared") {
        state.worldContexts.clear();
        state.scriptContexts.clear();
    } else if (method == "Runtime.bindingCalled") {
        // Only the extension's world has the binding; a call from anywhere
        // else is not a reply.
        if (params.value("name", std::string()) != binding ||
            !state.worldContexts.count(params.value("executionContextId", -1LL)))
            return;
        // The payload is the JSON text that the shim made, so it arrives as a string and has to be
        // parsed once more.
        const auto text = params.find("payload");
        if (text == params.end() || !text->is_string())
            return;
        nlohmann::json payload = nlohmann::json::parse(text->get_ref<const std::string &>(), nullptr, false);
        if (payload.is_object() && payload.value("loaded", false) && !payload.contains("name")) {
            // The shim admitted this frame's site: the scripts run here.
            state.scriptContexts.insert(params.value("executionContextId", -1LL));
            return;
        }
        if (!payload.is_object() || !payload.contains("name") || !payload["name"].is_string())
            return;
        // A message from an iframe is reported with the page of its tab, found through tabTarget.
        const auto page = pageOf(state.tabTarget);
        if (!page || !handler)
            return;
        // The shim sends null when a script passes no userInfo. The handler gets nothing in that
        // case, and likewise for an explicit null.
        std::optional<nlohmann::json> userInfo;
        if (payload.contains("userInfo") && !payload["userInfo"].is_null())
            userInfo = std::move(payload["userInfo"]);
        handler->messageReceived(payload["name"].get<std::string>(), *page, userInfo);
    } else if (method == "Page.loadEventFired") {
        // Iframe sessions lead to the same tab, so the session is compared as well; otherwise a
        // frame's load would mark the whole tab as loaded.
        const auto tab = tabs.find(state.tabTarget);
        if (tab != tabs.end() && tab->second.session == session)
            tab->second.loaded = true;
    } else if (method == "Page.frameRequestedNavigation") {
        // Counts only for the tab's main frame. The session test drops frames of other processes,
        // and the frame id test drops child frames of the same process, since a page's main frame
        // has the same id as its target.
        const auto tab = tabs.find(state.tabTarget);
        if (tab == tabs.end() || tab->second.session != session ||
            params.value("frameId", std::string()) != tab->second.target)
            return;
        // Cleared before the handler is called, so the handler already sees the tab as not loaded.
        tab->second.loaded = false;
        if (handler)
            handler->pageWillNavigate(Page(tab->second.page),
                                      QUrl(QString::fromStdString(params.value("url", std::string()))));
    }
}

// Sends a message to each frame of the tab in which the shim admitted the site, across all its
// sessions. Nothing reports back whether a listener took it; without such frames the message is
// dropped.
void SimState::deliver(const std::string &target, const std::string &name, const nlohmann::json &userInfo)
{
    // For the name "hi" and {"a":1} the call reads __quillmoteDeliver("hi",{"a":1}). The test in
    // front of it makes the expression do nothing where the function is absent. Invalid UTF-8 in
    // userInfo is replaced, since dump() would throw on it by default.
    const std::string expression = "globalThis.__quillmoteDeliver && globalThis.__quillmoteDeliver(" +
                                   nlohmann::json(name).dump() + "," +
                                   userInfo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    for (const auto &[session, state] : sessions) {
        if (state.tabTarget != target)
            continue;
        for (const long long context : state.scriptContexts)
            pipe->send("Runtime.evaluate", {{"expression", expression}, {"contextId", context}}, session);
    }
}

std::optional<Page> SimState::pageOf(const std::string &target) const
{
    const auto tab = tabs.find(target);
    if (tab == tabs.end())
        return std::nullopt;
    return Page(tab->second.page);
}

// A page is active only when its tab is the active one of the active window. The active tab of a
// background window gives false, and so does having no active window.
bool SimState::isActive(const std::string &target) const
{
    const auto *window = dynamic_cast<SimWindowBackend *>(activeWindow.get());
    return window && window->active && window->active->page()->target() == target;
}

ChromiumSafari::~ChromiumSafari()
{
    if (m_state) {
        // The handler goes first, so events that come in while the pipe closes no longer reach it.
        // The pipe is reset explicitly because a callback further up the stack may still hold the
        // state and keep it alive.
        m_state->handler = nullptr;
        m_state->pipe.reset();
    }
}

// Returns null on failure, with the reason in *error if the caller passed one. The bundle is read
// before the browser is launched, so a broken bundle costs no process.
std::unique_ptr<ChromiumSafari> ChromiumSafari::start(const ChromiumSafariOptions &options,
                                                      ExtensionHandler *handler, QString *error)
{
    // Collects the reason locally, because error may be null while the helpers write through their
    // pointer.
    QString failure;
    auto state = std::make_shared<SimState>();
    state->handler = handler;
    state->options = options;
    // Both names must exist before simReadBundle(), which writes the binding's name into the
    // source.
    state->world = simRandomName("quillmote-");
    state->binding = simRandomName("__quillmoteReply");
    if (!simReadBundle(options, state->binding, &state->source, &failure)) {
        if (error)
            *error = failure;
        return nullptr;
    }
    if (!state->profile.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary profile folder");
        return nullptr;
    }
    // The option comes first, then the CHROMIUM environment variable, then the usual path.
    QString program = options.chromium;
    if (program.isEmpty())
        program = qEnvironmentVariable("CHROMIUM", QStringLiteral("/usr/bin/chromium"));
    // The profile is a temporary folder, so nothing carries over between starts. With
    // --site-per-process cross-site iframes run in processes of their own and appear as separate
    // sessions, which the session handling here is made for. The scripts come in over DevTools, so
    // they work with --disable-extensions.
    const QStringList arguments = {
        QStringLiteral("--headless=new"),
        QStringLiteral("--user-data-dir=") + state->profile.path(),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-extensions"),
        QStringLiteral("--password-store=basic"),
        QStringLiteral("--autoplay-policy=no-user-gesture-required"),
        QStringLiteral("--mute-audio"),
        QStringLiteral("--site-per-process"),
        QStringLiteral("--no-sandbox"),
        QStringLiteral("--window-size=%1,%2").arg(options.viewport.width()).arg(options.viewport.height()),
        QStringLiteral("about:blank"),
    };
    state->pipe = DevToolsPipe::start(program, arguments, options.logFile, &failure);
    if (!state->pipe) {
        if (error)
            *error = failure;
        return nullptr;
    }
    // A strong pointer in the callback would keep the state alive through the pipe that it owns.
    std::weak_ptr<SimState> weak = state;
    state->pipe->onEvent([weak](const std::string &method, const nlohmann::json &params, const std::string &session) {
        if (auto state = weak.lock())
            state->handleEvent(method, params, session);
    });
    // This blocking round trip shows that the launched program answers before a ChromiumSafari is
    // handed out.
    std::string callError;
    if (!state->pipe->call("Browser.getVersion", nlohmann::json::object(), {}, 30000, &callError)) {
        if (error)
            *error = QStringLiteral("the browser did not answer: %1").arg(QString::fromStdString(callError));
        return nullptr;
    }
    std::unique_ptr<ChromiumSafari> browser(new ChromiumSafari);
    browser->m_state = std::move(state);
    return browser;
}

void ChromiumSafari::getActiveWindow(Completion<Window> completion)
{
    if (m_state->activeWindow)
        completion(Window(m_state->activeWindow));
    else
        completion(std::nullopt);
}

namespace {

// Opens a tab on a blank page, sets up its session and only then loads the address. Returns the
// target id, or nothing when one of the blocking calls fails.
std::optional<std::string> simCreateTab(SimState &state, const QUrl &url, const std::string &browserContext,
                                        bool newWindow)
{
    // Creating the target with the real address would let its document start before the script and
    // the binding are registered.
    nlohmann::json create = {{"url", "about:blank"}, {"newWindow", newWindow}};
    if (!browserContext.empty())
        create["browserContextId"] = browserContext;
    const auto created = state.pipe->call("Target.createTarget", create);
    if (!created)
        return std::nullopt;
    const std::string target = created->value("targetId", std::string());
    const auto attached = state.pipe->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
    if (!attached)
        return std::nullopt;
    const std::string session = attached->value("sessionId", std::string());
    // Recorded before setUpSession(), since handleEvent() drops events of unknown sessions. Losing
    // a context event would leave worldContexts incomplete, and calls from that context would be
    // refused.
    state.sessions[session].tabTarget = target;
    SimTabData &tab = state.tabs[target];
    tab.target = target;
    tab.session = session;
    tab.browserContext = browserContext;
    // A context of its own is given only to private windows, so a non-empty id marks the tab as
    // private.
    tab.privateBrowsing = !browserContext.empty();
    tab.page = std::make_shared<SimPageBackend>(state.weak_from_this(), target);
    state.setUpSession(session, false);
    // Everything above is in place before the first document of the tab.
    if (!state.pipe->call("Runtime.evaluate", {{"expression", "1"}}, session))
        return std::nullopt;
    // Does not wait for the page; use waitForLoad() for that. Unlike navigate(), it does not tell
    // the handler.
    state.pipe->send("Page.navigate", {{"url", url.toString().toStdString()}}, session);
    return target;
}

} // namespace

Window ChromiumSafari::openWindow(const QUrl &url, bool privateWindow)
{
    if (!m_state->pipe)
        return {};
    std::string context;
    if (privateWindow) {
        // A private window is a separate browser context with its own cookies and storage. The
        // browser disposes of it when the DevTools connection ends.
        const auto created = m_state->pipe->call("Target.createBrowserContext", {{"disposeOnDetach", true}});
        if (!created)
            return {};
        context = created->value("browserContextId", std::string());
    }
    const auto target = simCreateTab(*m_state, url, context, true);
    if (!target)
        return {};
    // The window is recorded only once its first tab exists, so windows made here have at least
    // one tab. The new window becomes the active one.
    auto window = std::make_shared<SimWindowBackend>();
    auto tab = std::make_shared<SimTabBackend>(m_state->tabs[*target].page);
    window->tabs.push_back(tab);
    window->active = tab;
    m_state->windows.push_back(window);
    m_state->activeWindow = window;
    return Window(window);
}

namespace {

// Finds the backend behind a Window, or null for one that is not ours. The static_cast holds
// because openWindow() puts nothing but SimWindowBackend into the list.
SimWindowBackend *simWindowOf(const SimState &state, const Window &window)
{
    for (const auto &candidate : state.windows)
        if (Window(candidate) == window)
            return static_cast<SimWindowBackend *>(candidate.get());
    return nullptr;
}

// Goes from the Tab to its backend, then by target id to the data. The pointer leads into a
// std::map and stays valid when further tabs are added.
const SimTabData *simTabOf(const SimState &state, const Tab &tab)
{
    for (const auto &candidate : state.windows)
        for (const auto &each : static_cast<SimWindowBackend *>(candidate.get())->tabs)
            if (Tab(each) == tab) {
                const auto found = state.tabs.find(each->page()->target());
                return found == state.tabs.end() ? nullptr : &found->second;
            }
    return nullptr;
}

} // namespace

Tab ChromiumSafari::openTab(const Window &window, const QUrl &url)
{
    SimWindowBackend *backend = simWindowOf(*m_state, window);
    if (!backend || !m_state->pipe || backend->tabs.empty())
        return {};
    // The new tab joins the context of the window's first tab, so a tab opened in a private window
    // is private as well and shares its cookies.
    const std::string context = m_state->tabs[backend->tabs.front()->page()->target()].browserContext;
    const auto target = simCreateTab(*m_state, url, context, false);
    if (!target)
        return {};
    auto tab = std::make_shared<SimTabBackend>(m_state->tabs[*target].page);
    backend->tabs.push_back(tab);
    // Active within its window only. activeWindow is unchanged, so in a background window
    // isActive() is still false for the new tab.
    backend->active = tab;
    return Tab(tab);
}

Tab ChromiumSafari::activeTab(const Window &window) const
{
    const SimWindowBackend *backend = simWindowOf(*m_state, window);
    return backend && backend->active ? Tab(backend->active) : Tab();
}

Page ChromiumSafari::page(const Tab &tab) const
{
    const SimTabData *data = simTabOf(*m_state, tab);
    return data ? Page(data->page) : Page();
}

// Makes the window active here and brings its active tab forward in the browser. An unknown window
// changes nothing.
void ChromiumSafari::activateWindow(const Window &window)
{
    for (const auto &candidate : m_state->windows) {
        if (Window(candidate) != window)
            continue;
        m_state->activeWindow = candidate;
        const auto *backend = static_cast<SimWindowBackend *>(candidate.get());
        if (backend->active && m_state->pipe)
            m_state->pipe->send("Target.activateTarget", {{"targetId", backend->active->page()->target()}});
        return;
    }
}

void ChromiumSafari::setViewport(const QSize &viewport, double deviceScaleFactor)
{
    // Stored as well as sent, because setUpSession() reads the options for tabs opened later.
    // Existing tabs are updated through their own sessions, without those of their frames.
    m_state->options.viewport = viewport;
    m_state->options.deviceScaleFactor = deviceScaleFactor;
    if (!m_state->pipe)
        return;
    for (const auto &[target, tab] : m_state->tabs)
        m_state->pipe->send("Emulation.setDeviceMetricsOverride",
                            {{"width", viewport.width()},
                             {"height", viewport.height()},
                             {"deviceScaleFactor", deviceScaleFactor},
                             {"mobile", false}},
                            tab.session);
}

void ChromiumSafari::navigate(const Tab &tab, const QUrl &url)
{
    const SimTabData *data = simTabOf(*m_state, tab);
    if (!data || !m_state->pipe)
        return;
    // The handler hears of the navigation before the browser is asked for it. Should it open a tab
    // meanwhile, data still points to the same entry.
    if (m_state->handler)
        m_state->handler->pageWillNavigate(Page(data->page), url);
    // Lowered before the command is sent; otherwise waitForLoad() right after navigate() could
    // return at once on the previous page's flag.
    m_state->tabs[data->target].loaded = false;
    m_state->pipe->send("Page.navigate", {{"url", url.toString().toStdString()}}, data->session);
}

bool ChromiumSafari::isLoaded(const Tab &tab) const
{
    const SimTabData *data = simTabOf(*m_state, tab);
    return data && data->loaded;
}

// Runs a nested event loop in steps of about 10 ms until the tab is loaded, so other events and
// handler calls go on during the wait. A tab that is already loaded returns true at once, even
// with a timeout of 0. With 25 ms the checks fall at roughly 0, 10, 20 and 30, and the last one
// gives up. A closed pipe ends the wait early.
bool ChromiumSafari::waitForLoad(const Tab &tab, int timeoutMs)
{
    const SimTabData *data = simTabOf(*m_state, tab);
    if (!data)
        return false;
    const std::string target = data->target;
    QElapsedTimer timer;
    timer.start();
    while (!m_state->tabs[target].loaded) {
        if (timer.elapsed() > timeoutMs || !m_state->pipe || !m_state->pipe->isOpen())
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Evaluates in the page's own world, since no context id is given, so the extension's "safari"
// object is not visible to the expression. A thrown exception or a failed call gives nothing. A
// result without a value gives JSON null: "1+1" returns 2, "undefined" returns null.
std::optional<nlohmann::json> ChromiumSafari::evaluateInPage(const Tab &tab, const std::string &expression,
                                                             bool awaitPromise)
{
    const SimTabData *data = simTabOf(*m_state, tab);
    if (!data || !m_state->pipe)
        return std::nullopt;
    const auto result = m_state->pipe->call(
        "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", awaitPromise}},
        data->session, 30000);
    if (!result || result->contains("exceptionDetails"))
        return std::nullopt;
    return result->value("result", nlohmann::json::object()).value("value", nlohmann::json());
}

// Counts the frames in which the page scripts run. A tab with an admitted main frame, an admitted
// iframe in the same process and one in another process gives 2 + 1 = 3. An unknown tab gives 0.
int ChromiumSafari::scriptFrameCount(const Tab &tab) const
{
    const SimTabData *data = simTabOf(*m_state, tab);
    int count = 0;
    if (data)
        for (const auto &[session, state] : m_state->sessions)
            if (state.tabTarget == data->target)
                count += int(state.scriptContexts.size());
    return count;
}

// Counts the tab's sessions other than its own, whether or not the scripts were admitted there.
// The tab in the example above gives 1.
int ChromiumSafari::outOfProcessFrameCount(const Tab &tab) const
{
    const SimTabData *data = simTabOf(*m_state, tab);
    int count = 0;
    if (data)
        for (const auto &[session, state] : m_state->sessions)
            if (state.tabTarget == data->target && session != data->session)
                ++count;
    return count;
}

// The text includes the random binding name, so it differs between two starts with the same
// bundle.
const std::string &ChromiumSafari::injectedSource() const
{
    return m_state->source;
}

} // namespace platform::safari::sim
