/*
 * Takes the browser's extension callbacks and passes them to the controller on the main thread.
 * Page replies arrive as JSON: chunks are checked field by field, while other replies are written
 * out, measured and parsed into records before they reach the page channel. A refused reply leaves
 * one log line, and a refused application message is dropped without one. Toolbar validation gives
 * a window its icon and reports the focus. The icon and popover provider sit in one state behind a
 * mutex, whereas the set of styled windows relies on staying on the main thread. The controller is
 * looked up through a source function inside the main-thread work.
 */
#include "safari-extension/SafariExtensionHandler.h"

#include "safari-extension/SafariCallbackGate.h"
#include "safari-extension/SafariPageChannel.h"
#include "safari-extension/SafariRecords.h"

#include "bridge/BridgeMessage.h"
#include "bridge/BridgeWire.h"
#include "platform/Bundle.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>

#include <array>
#include <cmath>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace safariextension {
namespace {

using platform::safari::Page;
using platform::safari::ToolbarItem;
using platform::safari::Window;

const QLoggingCategory &handlerLog()
{
    static const QLoggingCategory &category = platform::log::namedCategory(
        QString::fromLatin1(bridge::BridgeWire::safariExtensionIdentifier) + QStringLiteral(".capture-channel"));
    return category;
}

void handlerReject(const QString &line)
{
    qCCritical(handlerLog()).noquote() << line;
}

const QString handlerInvalidJsonLine = QStringLiteral("Rejected script reply: invalid or oversized JSON");
const QString handlerInvalidChunkLine = QStringLiteral("Rejected script reply: invalid chunk");

// The field names a rejected reply may show in the log.
constexpr std::array<std::string_view, 38> handlerLoggableNames{
    "id",       "document", "kind",     "top",      "discovery",      "frame",
    "count",    "index",    "text",     "ok",       "url",            "browserMajor",
    "viewport", "width",    "height",   "title",    "favicon",        "videos",
    "token",    "order",    "priority", "area",     "geometry",       "held",
    "x",        "y",        "full",     "supported", "pip",           "ready",
    "seconds",  "png",      "error",    "captureMethod", "timestampAccuracy", "childFrameCount",
    "framePath", "scriptlessFrames"};

SafariCaptureController &handlerSharedController()
{
    return SafariCaptureController::shared();
}

// Process-wide, main thread only.
std::unordered_set<Window> &handlerStyledWindows()
{
    static std::unordered_set<Window> windows;
    return windows;
}

struct HandlerProcessState
{
    // Guards the fields below; it is not recursive, so code holding it must not call back into
    // functions that lock it.
    std::mutex mutex;
    // Tells "not tried yet" from "tried and found nothing", so a missing icon is not searched for
    // again.
    bool iconLoaded = false;
    std::optional<QImage> icon;
    SafariExtensionHandler::PopoverProvider popover;
};

HandlerProcessState &handlerState()
{
    static HandlerProcessState state;
    return state;
}

std::optional<QImage> handlerLoadIcon()
{
    const auto &bundle = platform::Bundle::main();
    if (!bundle)
        return std::nullopt;
    const auto path = bundle->resourcePath(QStringLiteral("ToolbarIcon@2x"), QStringLiteral("png"));
    if (!path)
        return std::nullopt;
    // A 64-pixel-wide image gets the ratio 64 / 32 = 2.0. The null check below also keeps a zero
    // width out of that division.
    QImage image(*path);
    if (image.isNull())
        return std::nullopt;
    // 32 × 32 points whatever its pixels.
    image.setDevicePixelRatio(qreal(image.width()) / 32.0);
    return image;
}

// Deeper nesting than any reply of ours is refused before it is walked or
// written out (both recurse).
constexpr int handlerMaximumDepth = 64;

// Numbers the browser's serializer refuses (NaN, infinities) anywhere inside.
bool handlerSerializable(const nlohmann::json &value, int depth = 0)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_float:
        return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
        // The outermost object has depth 0, so 64 nested levels pass and a container at the 65th
        // is refused.
        if (depth >= handlerMaximumDepth)
            return false;
        for (const auto &element : value)
            if (!handlerSerializable(element, depth + 1))
                return false;
        return true;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        return false;
    default:
        return true;
    }
}

// The compact JSON text of an object, or nothing when it is not one the
// serializer takes (not an object, a non-finite number, invalid UTF-8).
std::optional<std::string> handlerSerialize(const nlohmann::json &value)
{
    // The check has to come first: dump() writes a non-finite number as null instead of failing,
    // which would change the reply unnoticed.
    if (!value.is_object() || !handlerSerializable(value))
        return std::nullopt;
    try {
        return value.dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> handlerChunkIndex(const nlohmann::json &value)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto index = value.get<std::uint64_t>();
        return index > std::uint64_t(INT64_MAX) ? std::nullopt : std::optional<std::int64_t>(std::int64_t(index));
    }
    // Whole numbers may arrive as floating point: 3.0 gives 3, while 2.5, NaN and magnitudes above
    // 1e15 give nothing. The bound also keeps the conversion to 64 bits in range.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 1e15)
            return std::nullopt;
        return std::int64_t(number);
    }
    return std::nullopt;
}

// The limit counts bytes, not characters. A string of exactly `limit` bytes passes; a longer one
// is refused, not cut.
std::optional<std::string> handlerBoundedString(const nlohmann::json &object, const char *key, std::size_t limit)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    const auto &text = found->get_ref<const std::string &>();
    if (text.size() > limit)
        return std::nullopt;
    return text;
}

// A chunk reply read straight from the dictionary, or nothing when a check fails.
std::optional<SafariScriptReply> handlerChunk(const nlohmann::json &info)
{
    auto id = handlerBoundedString(info, "id", SafariExtensionHandler::maximumChunkIDBytes);
    if (!id)
        return std::nullopt;
    auto document = handlerBoundedString(info, "document", SafariExtensionHandler::maximumChunkDocumentBytes);
    if (!document)
        return std::nullopt;
    const auto indexValue = info.find("index");
    if (indexValue == info.end())
        return std::nullopt;
    const auto index = handlerChunkIndex(*indexValue);
    // Both ends are inclusive: 0 and maximumChunkIndex itself are accepted.
    if (!index || *index < 0 || *index > SafariExtensionHandler::maximumChunkIndex)
        return std::nullopt;
    auto text = handlerBoundedString(info, "text", SafariExtensionHandler::maximumChunkTextBytes);
    if (!text)
        return std::nullopt;
    SafariScriptReply reply;
    reply.id = std::move(*id);
    reply.document = std::move(*document);
    // Set by hand, since the caller has already matched the dictionary's "kind".
    reply.kind = "chunk";
    reply.index = *index;
    reply.text = std::move(*text);
    return reply;
}

struct HandlerPathComponent
{
    std::string name;
    // True for a part written in brackets; `name` then holds the text between them, such as "0".
    bool position = false;
};

// "discovery.videos[0].geometry.x" → discovery, videos, [0], geometry, x.
std::vector<HandlerPathComponent> handlerPath(const std::string &key)
{
    std::vector<HandlerPathComponent> path;
    std::string name;
    // Empty names are skipped, so the dot after "[0]" adds no blank component.
    auto flush = [&] {
        if (!name.empty())
            path.push_back({std::move(name), false});
        name.clear();
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (c == '.') {
            flush();
        } else if (c == '[') {
            const auto close = key.find(']', i);
            // Without a closing bracket the rest is plain text: "a[b.c" becomes the single name
            // "a[b.c", dot included.
            if (close == std::string::npos) {
                name += key.substr(i);
                break;
            }
            flush();
            path.push_back({key.substr(i + 1, close - i - 1), true});
            // The loop's own increment then steps past the closing bracket.
            i = close;
        } else {
            name += c;
        }
    }
    flush();
    return path;
}

// The value at the path inside the reply, when it is there.
const nlohmann::json *handlerValueAt(const nlohmann::json &root, const std::vector<HandlerPathComponent> &path)
{
    const nlohmann::json *value = &root;
    for (const auto &component : path) {
        if (component.position) {
            if (!value->is_array())
                return nullptr;
            // Text that does not start as a number makes stoul throw, and an index past the end
            // fails the size check; both mean the value is not there.
            std::size_t index = 0;
            try {
                index = std::stoul(component.name);
            } catch (...) {
                return nullptr;
            }
            if (index >= value->size())
                return nullptr;
            value = &(*value)[index];
        } else {
            if (!value->is_object())
                return nullptr;
            const auto found = value->find(component.name);
            if (found == value->end())
                return nullptr;
            value = &*found;
        }
    }
    return value;
}

// Builds the field text for the log from known words, so names chosen by a page do not reach it:
// "discovery.videos[0].foo" becomes "discovery.videos.item.unknown". The text stops after eight
// components.
QString handlerFieldText(const std::vector<HandlerPathComponent> &path)
{
    QStringList written;
    for (const auto &component : path) {
        if (written.size() == 8)
            break;
        if (component.position)
            written.push_back(QStringLiteral("item"));
        else if (std::find(handlerLoggableNames.begin(), handlerLoggableNames.end(), component.name)
                 != handlerLoggableNames.end())
            written.push_back(QString::fromStdString(component.name));
        else
            written.push_back(QStringLiteral("unknown"));
    }
    return written.join(QLatin1Char('.'));
}

// Rethrows the stored exception to learn its type. A decoding error gives a reason and a field;
// another exception keeps the reason "decode" and an empty field.
QString handlerDecodingLine(const nlohmann::json &info, std::exception_ptr error)
{
    QString reason = QStringLiteral("decode");
    QString field;
    try {
        std::rethrow_exception(error);
    } catch (const platform::json::DecodingError &e) {
        using Kind = platform::json::DecodingError::Kind;
        const auto path = handlerPath(e.key());
        switch (e.kind()) {
        case Kind::typeMismatch:
            reason = QStringLiteral("type-mismatch");
            break;
        case Kind::missingKey: {
            // The records read a null like a missing key; the value tells them apart.
            const nlohmann::json *value = handlerValueAt(info, path);
            reason = value && value->is_null() ? QStringLiteral("null-value") : QStringLiteral("missing-key");
            break;
        }
        case Kind::invalidValue:
        case Kind::syntax:
            reason = QStringLiteral("invalid-value");
            break;
        }
        field = handlerFieldText(path);
    } catch (...) {
    }
    return QStringLiteral("Rejected script reply: %1 field=%2").arg(reason, field);
}

// The source is called inside the queued work, so the controller is looked up and used on the main
// thread.
void handlerDeliver(const SafariExtensionHandler::ControllerSource &source, SafariScriptReply reply, const Page &page)
{
    platform::runOnMainThread([source, reply = std::move(reply), page]() mutable {
        source().channel().receive(std::move(reply), page);
    });
}

// Runs unawaited, so source and window are parameters by value that live in the coroutine's frame
// after the calling lambda is gone.
QCoro::Task<void> handlerValidate(SafariExtensionHandler::ControllerSource source, Window window)
{
    SafariCaptureController &controller = source();
    auto &styled = handlerStyledWindows();
    const std::optional<QImage> icon = SafariExtensionHandler::toolbarIcon();
    if (!styled.contains(window) && icon) {
        SafariAPI::Starter<ToolbarItem> ask = [window](platform::safari::Completion<ToolbarItem> completion) {
            window.getToolbarItem(std::move(completion));
        };
        std::optional<ToolbarItem> item;
        try {
            item = co_await SafariAPI::value<ToolbarItem>(SafariExtensionHandler::toolbarItemTimeout, std::move(ask),
                                                          std::stop_token(), controller.clock());
        } catch (...) {
            // No answer within the limit: the window is tried at its next validation.
        }
        // Another validation of the window may have styled it meanwhile.
        if (item && *item && !styled.contains(window)) {
            item->setImage(*icon);
            // Entered only after the image is set, so a window whose toolbar item did not arrive
            // is not taken for styled.
            styled.insert(window);
        }
    }
    // Reached whether or not the window was styled, so a missing icon or a timeout does not
    // suppress the focus report.
    co_await controller.reportFocus(std::nullopt);
}

QCoro::Task<void> handlerPreparePopup(SafariExtensionHandler::ControllerSource source, Window window)
{
    co_await source().preparePopup(window);
}

} // namespace

// An empty source falls back to the shared controller; a caller can pass its own source to use
// another one.
SafariExtensionHandler::SafariExtensionHandler(ControllerSource controller)
    : m_controller(controller ? std::move(controller) : ControllerSource(&handlerSharedController))
{
}

void SafariExtensionHandler::setPopoverProvider(PopoverProvider provider)
{
    auto &state = handlerState();
    std::lock_guard lock(state.mutex);
    state.popover = std::move(provider);
}

std::optional<QImage> SafariExtensionHandler::toolbarIcon()
{
    auto &state = handlerState();
    std::lock_guard lock(state.mutex);
    // The load happens under the lock, so two simultaneous first calls read the file once and the
    // second sees the first one's result.
    if (!state.iconLoaded) {
        state.icon = handlerLoadIcon();
        state.iconLoaded = true;
    }
    return state.icon;
}

void SafariExtensionHandler::useToolbarIcon(std::optional<QImage> icon)
{
    auto &state = handlerState();
    std::lock_guard lock(state.mutex);
    state.icon = std::move(icon);
    // Marks even an absent icon as loaded, so toolbarIcon() returns nothing instead of going to
    // the bundle.
    state.iconLoaded = true;
}

QString SafariExtensionHandler::loggedField(const std::string &path)
{
    return handlerFieldText(handlerPath(path));
}

bool SafariExtensionHandler::isStyled(const Window &window)
{
    platform::assertMainThread("SafariExtensionHandler::isStyled");
    return handlerStyledWindows().contains(window);
}

// Sorts a page message by its "kind": a chunk goes through handlerChunk, the rest through the
// general record decoder. Messages under another name are ignored without a log line.
void SafariExtensionHandler::messageReceived(const std::string &name, const Page &page,
                                             const std::optional<nlohmann::json> &userInfo)
{
    if (name != safariScriptMessageName)
        return;
    if (!userInfo) {
        handlerReject(handlerInvalidJsonLine);
        return;
    }
    const nlohmann::json &info = *userInfo;
    // Chunks carry the bulk of a transfer: checked field by field, never
    // serialized or parsed.
    if (info.is_object() && !info.empty()) {
        const auto kind = info.find("kind");
        // A message that calls itself a chunk is settled here either way; a bad one does not get a
        // second try as a general reply.
        if (kind != info.end() && kind->is_string() && kind->get_ref<const std::string &>() == "chunk") {
            auto reply = handlerChunk(info);
            if (!reply) {
                handlerReject(handlerInvalidChunkLine);
                return;
            }
            handlerDeliver(m_controller, std::move(*reply), page);
            return;
        }
    }
    const auto data = handlerSerialize(info);
    // The limit applies to the compact text written here, not to the form in which the message
    // arrived.
    if (!data || data->size() > maximumReplyBytes) {
        handlerReject(handlerInvalidJsonLine);
        return;
    }
    std::optional<SafariScriptReply> reply;
    std::exception_ptr failure;
    try {
        reply = SafariScriptReply::fromJson(platform::json::parse(*data));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!reply) {
        handlerReject(handlerDecodingLine(info, failure));
        return;
    }
    handlerDeliver(m_controller, std::move(*reply), page);
}

// Serialized and measured like a page reply, then decoded as a bridge message. A wrong name,
// missing dictionary, excess size or failed decoding ends the call quietly.
void SafariExtensionHandler::messageReceivedFromContainingApp(const std::string &name,
                                                              const std::optional<nlohmann::json> &userInfo)
{
    if (name != applicationMessageName || !userInfo)
        return;
    const auto data = handlerSerialize(*userInfo);
    if (!data || data->size() > maximumAppMessageBytes)
        return;
    bridge::BridgeMessage message;
    try {
        message = bridge::BridgeMessage::decode(*data);
    } catch (...) {
        return;
    }
    platform::runOnMainThread(
        [source = m_controller, message = std::move(message)] { source().receive(message); });
}

void SafariExtensionHandler::validateToolbarItem(const Window &window,
                                                 std::function<void(bool enabled, const QString &badgeText)> validation)
{
    // Answered at once, as the styling and the focus report may wait for the browser.
    validation(true, QString());
    platform::runOnMainThread([source = m_controller, window] { handlerValidate(source, window); });
}

void SafariExtensionHandler::popoverWillShow(const Window &window)
{
    platform::runOnMainThread([source = m_controller, window] { handlerPreparePopup(source, window); });
}

QObject *SafariExtensionHandler::popoverViewController()
{
    auto read = [] {
        PopoverProvider provider;
        {
            auto &state = handlerState();
            std::lock_guard lock(state.mutex);
            // Copied under the lock and called after its release, so a provider that itself uses
            // this state does not deadlock.
            provider = state.popover;
        }
        return provider ? provider() : nullptr;
    };
    // A blocking queued call from the main thread to itself would wait forever, hence the direct
    // call.
    if (platform::isMainThread())
        return read();
    QObject *result = nullptr;
    // Blocking until the work is done is what makes it valid to capture the two locals by
    // reference.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&result, &read] { result = read(); },
                              Qt::BlockingQueuedConnection);
    return result;
}

// The new address is not used; that the page is about to navigate is enough to make its targets
// stale.
void SafariExtensionHandler::pageWillNavigate(const Page &page, const std::optional<QUrl> &)
{
    platform::runOnMainThread([source = m_controller, page] { source().navigated(page); });
}

} // namespace safariextension
