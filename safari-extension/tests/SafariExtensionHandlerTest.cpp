/*
 * Drives a SafariExtensionHandler with script messages, application messages, toolbar validations,
 * popover events and navigations, and checks what comes out the other side. Results are read from
 * the handler's log lines, the outcome of a waiting channel request, the messages recorded by the
 * transport, or the controller's state. The handler posts much of its work to the main thread, so
 * the tests call settle() before looking at a result, and skip it where they want to show that
 * nothing has happened yet. The toolbar icon and the popover provider are set through static
 * functions and outlast a single handler, so tests that depend on them set them first.
 */
#include "SafariControllerTesting.h"

#include "safari-extension/SafariExtensionHandler.h"

#include <QImage>
#include <QObject>

#include <thread>

namespace controllertesting {
namespace {

using nlohmann::json;
using platform::safari::ScriptedDelivery;
using safariextension::SafariExtensionHandler;

const QString invalidJson = QStringLiteral("Rejected script reply: invalid or oversized JSON");
const QString invalidChunk = QStringLiteral("Rejected script reply: invalid chunk");
// logOf() keeps only lines starting with this text and cuts it off, so the expected strings hold
// the bare message.
const QString logPrefix = QStringLiteral("com.quillmote.ui-preview.SafariExtension.capture-channel: ");

// Adds one open window and a handler to the inherited controller, browser and transport. Tests
// pass the handles from `opened` to the handler, just as a browser callback would.
class HandlerTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        make();
        opened = browser->openWindow(QUrl(QStringLiteral("https://example.com/watch")));
    }

    // The handler's lines in the log while `body` runs.
    QStringList logOf(const std::function<void()> &body)
    {
        // Has to exist before body() runs. Lines logged under another prefix are dropped below, so
        // an empty result means the handler was silent, not that nothing at all was logged.
        channeltesting::ChannelLog log;
        body();
        QStringList lines;
        for (const auto &line : log.lines())
            if (line.startsWith(logPrefix))
                lines.push_back(line.mid(logPrefix.size()));
        return lines;
    }

    // A request of the page channel waiting for the page's answer; its id is
    // what the page script would answer under.
    struct Pending
    {
        channeltesting::Outcome<safariextension::SafariScriptReply> outcome;
        std::string id;
    };
    // Starts a channel request and reads its id from the last message the page received. settle()
    // has to come first, because the message is looked up only after posted work has run.
    std::unique_ptr<Pending> pendingRequest()
    {
        // Lives on the heap because the outcome is filled in after this function returns; moving
        // the unique_ptr leaves the recorded outcome at the same address.
        auto pending = std::make_unique<Pending>();
        channeltesting::record(controller->channel().request(opened.pageHandle(), "doc", "extract", "capture-1",
                                                             std::string("v1"), std::nullopt, {}),
                               pending->outcome);
        settle();
        const auto messages = opened.tab->page->messages();
        EXPECT_FALSE(messages.empty());
        // EXPECT_FALSE does not stop the function, and back() on an empty list would be undefined.
        // The id then stays empty and the calling test has already been marked as failed.
        if (!messages.empty())
            pending->id = messages.back().userInfo.value("id", "");
        return pending;
    }

    // Sends one script message from the open page and runs the posted work, so log lines and
    // outcomes are ready on return. A nullopt info stands for a message with no dictionary.
    void deliver(const std::optional<json> &info, const std::string &name = "quillmote-script")
    {
        handler.messageReceived(name, opened.pageHandle(), info);
        settle();
    }

    // The member is built before SetUp() calls make(), so the lambda dereferences `controller`
    // only when the handler asks for it.
    SafariExtensionHandler handler{[this]() -> SafariCaptureController & { return *controller; }};
    ScriptedBrowser::Opened opened;
};

TEST_F(HandlerTest, ScriptReplyIntakeLimitsAndLogLines)
{
    // One character but three bytes in UTF-8. Twenty-two of them make 66 bytes, over the 64-byte
    // limit though only 22 characters long, which shows that the id is measured in bytes.
    const std::string threeByte = "\xE2\x82\xAC"; // €
    std::string twentyTwo;
    for (int i = 0; i < 22; ++i)
        twentyTwo += threeByte;
    // Builds a chunk message in which a discarded value means "leave this key out". Null could not
    // serve as that marker, since a key holding null is a different input from a missing key.
    auto chunk = [](json id, json document, json index, json text) {
        json info = {{"kind", "chunk"}};
        if (!id.is_discarded())
            info["id"] = id;
        if (!document.is_discarded())
            info["document"] = document;
        if (!index.is_discarded())
            info["index"] = index;
        if (!text.is_discarded())
            info["text"] = text;
        return info;
    };
    const json none = json(json::value_t::discarded);
    json deep = json::array();
    // Wraps the empty array 100 times, giving 101 nested arrays. As the "text" of a reply it is
    // expected to give the general JSON line rather than a type mismatch, so depth is judged
    // before the fields are decoded.
    for (int level = 0; level < 100; ++level)
        deep = json::array({std::move(deep)});
    struct Case
    {
        const char *name;
        std::optional<json> info;
        // Expected handler lines in order; an empty list means the message was taken without
        // complaint.
        QStringList lines;
    };
    // Limits are tested in pairs on both sides of the edge: index 4095 passes and 4096 fails, and
    // 4095.0 passes because it is a whole number. A faulty chunk gets one fixed line, while other
    // kinds name the first field that failed, with array positions written as "item" and unlisted
    // names as "unknown". NaN needs its own case because the JSON library's dump() would write it
    // as null instead of failing.
    const Case cases[] = {
        {"no user info", std::nullopt, {invalidJson}},
        {"chunk id of 64 bytes", chunk(std::string(64, 'a'), "d", 0, "x"), {}},
        {"chunk id of 65 bytes", chunk(std::string(65, 'a'), "d", 0, "x"), {invalidChunk}},
        {"chunk id of 22 three-byte characters", chunk(twentyTwo, "d", 0, "x"), {invalidChunk}},
        {"chunk document of 64 bytes", chunk("i", std::string(64, 'd'), 0, "x"), {}},
        {"chunk document of 65 bytes", chunk("i", std::string(65, 'd'), 0, "x"), {invalidChunk}},
        {"empty id, document and text", chunk("", "", 0, ""), {}},
        {"index 4095", chunk("i", "d", 4095, "x"), {}},
        {"index 4095.0", chunk("i", "d", 4095.0, "x"), {}},
        {"index 4096", chunk("i", "d", 4096, "x"), {invalidChunk}},
        {"index -1", chunk("i", "d", -1, "x"), {invalidChunk}},
        {"index 1.5", chunk("i", "d", 1.5, "x"), {invalidChunk}},
        {"index as text", chunk("i", "d", "3", "x"), {invalidChunk}},
        {"no index", chunk("i", "d", none, "x"), {invalidChunk}},
        {"text of 524288 bytes", chunk("i", "d", 0, std::string(524288, 'A')), {}},
        {"text of 524289 bytes", chunk("i", "d", 0, std::string(524289, 'A')), {invalidChunk}},
        {"no text (not tried as JSON)", chunk("i", "d", 0, none), {invalidChunk}},
        {"id not a string", chunk(7, "d", 0, "x"), {invalidChunk}},
        {"kind a number", json{{"id", "i"}, {"document", "d"}, {"kind", 5}},
         {QStringLiteral("Rejected script reply: type-mismatch field=kind")}},
        {"empty dictionary", json::object(), {QStringLiteral("Rejected script reply: missing-key field=id")}},
        {"no kind", json{{"id", "i"}, {"document", "d"}},
         {QStringLiteral("Rejected script reply: missing-key field=kind")}},
        {"null id", json{{"id", nullptr}, {"document", "d"}, {"kind", "reply"}},
         {QStringLiteral("Rejected script reply: null-value field=id")}},
        {"nested missing key",
         json{{"id", "i"}, {"document", "d"}, {"kind", "discovery"}, {"discovery", {{"videos", json::array()}}}},
         {QStringLiteral("Rejected script reply: missing-key field=discovery.viewport")}},
        {"array position",
         json{{"id", "i"},
              {"document", "d"},
              {"kind", "discovery"},
              {"discovery", {{"viewport", {{"width", 1}, {"height", 1}}}, {"videos", json::array({5})}}}},
         {QStringLiteral("Rejected script reply: type-mismatch field=discovery.videos.item")}},
        {"unloggable name",
         json{{"id", "i"},
              {"document", "d"},
              {"kind", "discovery"},
              {"discovery",
               {{"viewport", {{"width", 1}, {"height", 1}}},
                {"videos", json::array({{{"token", "t"},
                                         {"order", 0},
                                         {"priority", 1},
                                         {"area", 1},
                                         {"held", false},
                                         {"source", {{"url", 3}}}}})}}}},
         {QStringLiteral("Rejected script reply: type-mismatch field=discovery.videos.item.unknown.url")}},
        {"frame field of another type", json{{"id", "i"}, {"document", "d"}, {"kind", "reply"}, {"frame", {{"png", 1}}}},
         {QStringLiteral("Rejected script reply: type-mismatch field=frame.png")}},
        {"nested null",
         json{{"id", "i"}, {"document", "d"}, {"kind", "discovery"},
              {"discovery", {{"viewport", nullptr}, {"videos", json::array()}}}},
         {QStringLiteral("Rejected script reply: null-value field=discovery.viewport")}},
        {"not a number the serializer takes", json{{"id", "i"}, {"document", "d"}, {"kind", "reply"},
                                                   {"count", std::nan("")}},
         {invalidJson}},
        {"not an object", json::array({1, 2}), {invalidJson}},
        {"nested deeper than any reply", json{{"id", "i"}, {"document", "d"}, {"kind", "reply"}, {"text", deep}},
         {invalidJson}},
        {"valid reply", json{{"id", "i"}, {"document", "d"}, {"kind", "reply"}, {"ok", true}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No request is waiting in this test, so the log is the only evidence here; whether
        // replies arrive is checked in a later test.
        EXPECT_EQ(logOf([&] { deliver(c.info); }), c.lines);
    }
    // Other names are ignored without a line.
    EXPECT_EQ(logOf([&] { deliver(std::nullopt, "quillmote"); }), QStringList());
    // Under the exact name an empty dictionary would log a missing id, so silence shows that the
    // name is compared with case.
    EXPECT_EQ(logOf([&] { deliver(json::object(), "Quillmote-script"); }), QStringList());
}

// Checks how a decoder path becomes loggable text: names outside a known list turn into "unknown",
// so text chosen by a page does not reach the log, and each [n] turns into "item". Long paths are
// cut after eight parts: the last case has nine and loses "ok".
TEST_F(HandlerTest, FieldTextOfADecodingPath)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"kind", "kind"},
        {"discovery.videos[3].geometry.x", "discovery.videos.item.geometry.x"},
        {"hasVideo", "unknown"},
        {"framePath[0][1]", "framePath.item.item"},
        {"a.b.c.d.e.f.g.h.i.j", "unknown.unknown.unknown.unknown.unknown.unknown.unknown.unknown"},
        {"frame.png.x.y.width.height.title.url.ok", "frame.png.x.y.width.height.title.url"},
    };
    for (const auto &[path, text] : cases)
        EXPECT_EQ(SafariExtensionHandler::loggedField(path), QString::fromLatin1(text)) << path;
}

TEST_F(HandlerTest, AcceptedRepliesReachTheChannelAndRejectedOnesDoNot)
{
    // A reply whose compact JSON is exactly 589,824 bytes is decoded.
    auto request = pendingRequest();
    json info = {{"id", request->id}, {"document", "doc"}, {"kind", "reply"}, {"text", ""}};
    // Size with an empty text. Each 'x' adds exactly one byte, as it needs no escaping, so a text
    // of maximum minus base bytes lands on the limit and one more makes 589,825.
    const auto base = info.dump().size();
    info["text"] = std::string(SafariExtensionHandler::maximumReplyBytes - base + 1, 'x');
    EXPECT_EQ(logOf([&] { deliver(info); }), QStringList{invalidJson});
    // The request is still open after the rejection, which lets the same id be answered again
    // below.
    EXPECT_FALSE(request->outcome.done()) << "a rejected reply never reaches the channel";
    info["text"] = std::string(SafariExtensionHandler::maximumReplyBytes - base, 'x');
    // Guards the size arithmetic: if base were off, the acceptance check would no longer be
    // testing the limit itself.
    ASSERT_EQ(info.dump().size(), SafariExtensionHandler::maximumReplyBytes);
    EXPECT_EQ(logOf([&] { deliver(info); }), QStringList());
    ASSERT_TRUE(request->outcome.done());
    ASSERT_TRUE(request->outcome.value);
    EXPECT_EQ(request->outcome.value->text->size(), SafariExtensionHandler::maximumReplyBytes - base);

    // A chunk goes straight to the channel: here one before its "begin",
    // which the channel refuses as a broken transfer.
    auto chunked = pendingRequest();
    // The outcome can only finish if the message gets past the handler, so the error below also
    // shows that the additional array field does not make the handler reject a chunk.
    deliver(json{{"id", chunked->id}, {"document", "doc"}, {"kind", "chunk"}, {"index", 0}, {"text", "QUJD"},
                 {"extra", {1, 2}}});
    ASSERT_TRUE(chunked->outcome.done());
    EXPECT_EQ(chunked->outcome.code(), ChromeCaptureError::invalid);

    // From another thread, as the browser calls.
    auto threaded = pendingRequest();
    std::thread caller([&] {
        handler.messageReceived("quillmote-script", opened.pageHandle(),
                                json{{"id", threaded->id}, {"document", "doc"}, {"kind", "reply"}});
    });
    caller.join();
    // The call has returned, but this thread has not processed its events yet, so the reply must
    // still be queued.
    EXPECT_FALSE(threaded->outcome.done()) << "handed to the main thread";
    settle();
    EXPECT_TRUE(threaded->outcome.done());
}

TEST_F(HandlerTest, ApplicationMessagesAreDecodedAndLimitedSilently)
{
    // A probe of exactly 262,144 bytes is delivered, one byte more is dropped.
    json probe = {{"version", 2}, {"type", "probe"}, {"detail", ""}};
    const auto base = probe.dump().size();
    // One byte too long at first, for the dropped cases; it is shortened to the exact limit after
    // the loop.
    probe["detail"] = std::string(SafariExtensionHandler::maximumAppMessageBytes - base + 1, 'p');
    struct Case
    {
        const char *name;
        std::string messageName;
        std::optional<json> info;
    };
    // Each entry breaks one condition and must leave neither a log line nor a sent message.
    // Infinity is listed because the JSON library would otherwise write it as null.
    const Case dropped[] = {
        {"one byte over", "quillmote", probe},
        {"other name", "quillmote-script", json{{"version", 2}, {"type", "probe"}}},
        {"no user info", "quillmote", std::nullopt},
        {"no version", "quillmote", json{{"type", "probe"}}},
        {"wrong type of field", "quillmote", json{{"version", 2}, {"type", "probe"}, {"windowID", "one"}}},
        {"not serializable", "quillmote", json{{"version", 2}, {"type", "probe"}, {"seconds", INFINITY}}},
    };
    for (const auto &c : dropped) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logOf([&] {
                      // settle() belongs inside the logged body, so that lines written by posted
                      // work are counted too.
                      handler.messageReceivedFromContainingApp(c.messageName, c.info);
                      settle();
                  }),
                  QStringList());
        // The sent list is not cleared between cases, so a message caused by one entry would fail
        // the later ones as well.
        EXPECT_TRUE(transport.sent.empty());
    }
    probe["detail"] = std::string(SafariExtensionHandler::maximumAppMessageBytes - base, 'p');
    handler.messageReceivedFromContainingApp("quillmote", probe);
    settle();
    // The "hello" sent in answer is the visible sign that the probe reached the controller.
    EXPECT_EQ(transport.ofType("hello").size(), 1u);

    // An addressed status from another thread connects.
    const json status = {{"version", 2},
                         {"type", "status"},
                         {"state", "ready"},
                         {"profileID", controller->profileID()},
                         {"sessionID", controller->sessionID()}};
    // The status carries the controller's own profile and session ids. join() comes before
    // settle() so that the work is already queued when events are processed.
    std::thread caller([&] { handler.messageReceivedFromContainingApp("quillmote", status); });
    caller.join();
    settle();
    EXPECT_TRUE(controller->connected());
}

TEST_F(HandlerTest, ToolbarValidationStylesEachWindowOnceAndReportsFocusEveryTime)
{
    QImage icon(64, 64, QImage::Format_ARGB32);
    // A new QImage has uninitialized pixels, so it is filled before use.
    icon.fill(Qt::darkGray);
    SafariExtensionHandler::useToolbarIcon(icon);
    // Sends now fail, yet the transport still records them, so focus messages can be counted
    // below.
    transport.failure = ChromeCaptureError::disconnected; // the application is not running
    std::vector<std::pair<bool, QString>> answers;
    auto validation = [&](bool enabled, const QString &badge) { answers.emplace_back(enabled, badge); };

    handler.validateToolbarItem(opened.windowHandle(), validation);
    // Checked before settle(): the answer must not wait for the toolbar item to be fetched.
    ASSERT_EQ(answers.size(), 1u) << "answered before returning";
    EXPECT_TRUE(answers[0].first);
    EXPECT_EQ(answers[0].second, QString());
    settle();
    handler.validateToolbarItem(opened.windowHandle(), validation);
    settle();
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[1].first);
    EXPECT_EQ(opened.window->toolbarItem->imageChanges(), 1);
    // One fetch and one image change after two validations: the second finds the window styled and
    // only reports focus.
    EXPECT_EQ(opened.window->toolbarItemGetter.calls(), 1);
    ASSERT_TRUE(opened.window->toolbarItem->image());
    EXPECT_EQ(opened.window->toolbarItem->image()->size(), QSize(64, 64));
    EXPECT_TRUE(SafariExtensionHandler::isStyled(opened.windowHandle()));
    EXPECT_EQ(transport.ofType("focus").size(), 2u);

    // A window without a toolbar item stays unstyled and is asked again.
    auto bare = browser->openWindow(QUrl(QStringLiteral("https://example.com/bare")));
    bare.window->toolbarItemGetter.set(std::nullopt);
    handler.validateToolbarItem(bare.windowHandle(), validation);
    settle();
    handler.validateToolbarItem(bare.windowHandle(), validation);
    settle();
    EXPECT_FALSE(SafariExtensionHandler::isStyled(bare.windowHandle()));
    EXPECT_EQ(bare.window->toolbarItemGetter.calls(), 2);
    // Two reports from the first window plus two from this one; a missing item does not hold back
    // focus.
    EXPECT_EQ(transport.ofType("focus").size(), 4u);
}

TEST_F(HandlerTest, ToolbarValidationReportsFocusWhenTheToolbarItemNeverComes)
{
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::darkGray);
    SafariExtensionHandler::useToolbarIcon(icon);
    // The getter accepts the request but does not answer, so only the time limit can release the
    // focus report.
    opened.window->toolbarItemGetter.setDelivery(ScriptedDelivery::never);
    handler.validateToolbarItem(opened.windowHandle(), [](bool, const QString &) {});
    settle();
    EXPECT_TRUE(transport.ofType("focus").empty());
    // Focus waits up to three seconds for the toolbar item: nothing is sent after 2900 ms, and the
    // further 100 ms reaches the limit.
    advance(2900ms);
    EXPECT_TRUE(transport.ofType("focus").empty());
    advance(100ms);
    EXPECT_EQ(transport.ofType("focus").size(), 1u);
    EXPECT_FALSE(SafariExtensionHandler::isStyled(opened.windowHandle()));

    // A late answer after the limit styles nothing; the next validation asks again.
    opened.window->toolbarItemGetter.setDelivery(ScriptedDelivery::immediately);
    handler.validateToolbarItem(opened.windowHandle(), [](bool, const QString &) {});
    settle();
    EXPECT_TRUE(SafariExtensionHandler::isStyled(opened.windowHandle()));
    // One report from the timeout and one from this validation, which needs no time advance
    // because the item arrives at once.
    EXPECT_EQ(transport.ofType("focus").size(), 2u);
}

TEST_F(HandlerTest, WithoutAToolbarIconNoItemIsAskedForAndFocusIsStillReported)
{
    // Clears the icon explicitly, since one set by an earlier test in the same process would still
    // be in place.
    SafariExtensionHandler::useToolbarIcon(std::nullopt);
    handler.validateToolbarItem(opened.windowHandle(), [](bool, const QString &) {});
    settle();
    EXPECT_EQ(opened.window->toolbarItemGetter.calls(), 0);
    EXPECT_EQ(transport.ofType("focus").size(), 1u);
}

TEST_F(HandlerTest, PopoverNavigationAndPopoverController)
{
    connect();
    handler.popoverWillShow(opened.windowHandle());
    EXPECT_FALSE(controller->popupTarget()) << "work is posted to the main thread";
    settle();
    ASSERT_TRUE(controller->popupTarget());
    EXPECT_TRUE(controller->canCapture());

    // Navigation without an address still reaches the controller.
    handler.pageWillNavigate(opened.pageHandle(), std::nullopt);
    settle();
    // Navigating the page drops the popup target that the popover had set and raises the page's
    // revision to 1.
    EXPECT_FALSE(controller->popupTarget());
    EXPECT_EQ(controller->pageRevision(opened.pageHandle()), 1);

    QObject popover;
    int created = 0;
    // The provider captures locals of this test by reference and is stored statically, so it has
    // to be cleared before the test ends.
    SafariExtensionHandler::setPopoverProvider([&]() -> QObject * {
        ++created;
        return &popover;
    });
    EXPECT_EQ(handler.popoverViewController(), &popover);
    // This handler is built without a controller getter and still returns the popover, because the
    // provider is shared by the class.
    EXPECT_EQ(SafariExtensionHandler().popoverViewController(), &popover) << "any handler, the same popover";
    // From another thread the caller waits for the main thread.
    QObject *fromThread = nullptr;
    std::atomic<bool> finished = false;
    std::thread caller([&] {
        fromThread = handler.popoverViewController();
        finished = true;
    });
    // Joining straight away would deadlock: the caller waits for the main thread, which would be
    // blocked in join(). Processing events lets the provider run until the flag is set.
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    caller.join();
    EXPECT_EQ(fromThread, &popover);
    // The provider runs on every call and its result is not cached: once for the fixture's
    // handler, once for the temporary one and once for the thread.
    EXPECT_EQ(created, 3);
    SafariExtensionHandler::setPopoverProvider({});
}

} // namespace
} // namespace controllertesting
