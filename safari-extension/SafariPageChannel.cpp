/*
 * Carries commands from the extension to page scripts and gathers their replies, matching the two
 * by a fresh id. A discovery broadcasts one command, collects the answers of many documents in a
 * SafariDiscoveryBatch and polls it until the scans settle. A request addresses one document and
 * suspends its coroutine until a reply, a timeout, a cancellation or cleanup resumes it through
 * Tables::finish. Incoming replies enter at receive(), which tries the open discoveries first and
 * then the open requests. Entries are registered before their command is sent, so that an answer
 * arriving during the dispatch finds them.
 */
#include "safari-extension/SafariPageChannel.h"

#include "safari-extension/SafariCallbackGate.h"

#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Uuid.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QUuid>

#include <coroutine>
#include <functional>
#include <utility>

namespace safariextension {

namespace {

using namespace std::chrono_literals;

const QLoggingCategory &pageChannelLog()
{
    static const QLoggingCategory &category = platform::log::namedCategory(
        QString::fromLatin1(bridge::BridgeWire::safariExtensionIdentifier) + QStringLiteral(".capture-channel"));
    return category;
}

const QLoggingCategory &pageChannelTimingLog()
{
    static const QLoggingCategory &category = platform::log::namedCategory(
        QString::fromLatin1(bridge::BridgeWire::safariExtensionIdentifier) + QStringLiteral(".capture-timing"));
    return category;
}

// The id is the key of a discovery or request entry and is echoed by the page's replies, so one
// string is enough to route them.
std::string pageChannelNewID()
{
    return platform::uppercaseUuidString(QUuid::createUuid()).toStdString();
}

std::exception_ptr pageChannelError(bridge::ChromeCaptureError code)
{
    return std::make_exception_ptr(bridge::CaptureError(code));
}

// Also true while nothing has started, since both sets are then empty; discover() therefore
// establishes that some document started before it relies on this. Because receive() puts a
// document into `started` before `finished`, equality means that no scan is outstanding.
bool pageChannelBatchIsSettled(const SafariDiscoveryBatch &batch)
{
    return batch.started == batch.finished;
}

} // namespace

// ---------------------------------------------------------------------------
// Discovery bookkeeping

void SafariDiscoveryBatch::receive(const SafariScriptReply &reply)
{
    const bool started_ = reply.kind == "discoveryStarted";
    const bool result = reply.kind == "discovery";
    if (!started_ && !result && reply.kind != "discoveryFailed")
        return;
    const std::string &document = reply.document;
    // The limit holds back only documents not yet started; one already counted may still deliver
    // its result when the batch is full.
    if (!started.contains(document) && started.size() + emptyDocuments.size() >= maximumDocuments)
        return;
    // A document's first ending is final: repeated results would otherwise add the same reply
    // twice, and a resent command makes repeated answers possible.
    if (finished.contains(document) || emptyDocuments.contains(document))
        return;

    if (started_ && reply.top && reply.childFrameCount) {
        // A path lists child indexes from the top frame down, so [1, 0] is the first child of the
        // top frame's second child. The top frame may omit its path, which is then empty. A report
        // whose path and `top` flag disagree stores no topology, which later shows up as
        // "missing-topology".
        const std::optional<std::vector<int>> path =
            reply.framePath ? reply.framePath : (*reply.top ? std::optional(std::vector<int>{}) : std::nullopt);
        if (path && path->empty() == *reply.top)
            topology[document] = Frame{*path, *reply.childFrameCount, reply.scriptlessFrames.value_or(std::set<int>{})};
    }
    if (result && reply.childFrameCount) {
        const auto frame = topology.find(document);
        // The count only grows: a frame added during the scan has to be accounted for, while a
        // lower figure must not hide a child already announced.
        if (frame != topology.end())
            frame->second.children = std::max(frame->second.children, *reply.childFrameCount);
    }
    // A subframe that says it has no video has no scan to wait for, so it is kept out of `started`
    // but still holds its place in the frame tree. Both flags must be present and false; an absent
    // one leads to the normal path.
    if (started_ && reply.top == false && reply.hasVideo == false && !started.contains(document)) {
        emptyDocuments.insert(document);
        return;
    }
    // A result or failure without an earlier start message also counts as started, which keeps
    // `finished` a subset of `started`.
    started.insert(document);
    if (started_)
        return;
    // A failed scan ends the wait for its document but contributes no reply.
    finished.insert(document);
    if (result)
        replies.push_back(reply);
}

// Returns nothing when the frame tree is fully accounted for, otherwise the first reason found.
// For example, a top frame with two children of which child 1 is scriptless needs only the paths
// [] and [0]; if [0] has not reported, the result is "silent-frame".
std::optional<std::string> SafariDiscoveryBatch::earlyCompletionBlocker() const
{
    if (started.empty() || started != finished)
        return "scans-pending";

    std::map<std::vector<int>, const Frame *> frames;
    const auto place = [&](const std::string &document) -> std::optional<std::string> {
        const auto frame = topology.find(document);
        if (frame == topology.end())
            return "missing-topology";
        // Two documents claiming one position, as after a navigation inside a frame, make the tree
        // ambiguous, so early completion is refused.
        if (!frames.emplace(frame->second.path, &frame->second).second)
            return "duplicate-path";
        return std::nullopt;
    };
    for (const std::string &document : started)
        if (auto blocker = place(document))
            return blocker;
    for (const std::string &document : emptyDocuments)
        if (auto blocker = place(document))
            return blocker;

    // Every path reached from the top frame must be held by a document, but
    // for children known to run no script. At most one visit per document.
    std::size_t visited = 0;
    std::vector<std::vector<int>> pending{{}};
    while (!pending.empty()) {
        std::vector<int> path = std::move(pending.back());
        pending.pop_back();
        const auto frame = frames.find(path);
        if (frame == frames.end())
            return "silent-frame";
        ++visited;
        for (int child = frame->second->children - 1; child >= 0; --child) {
            std::vector<int> childPath = path;
            childPath.push_back(child);
            // Being listed as scriptless only excuses silence. If a document did report from that
            // position it is visited like the others, or it would be counted as unreachable below.
            if (frame->second->scriptless.contains(child) && !frames.contains(childPath))
                continue;
            pending.push_back(std::move(childPath));
        }
    }
    // Some document sits where no parent's child count leads, such as path [3] under a top frame
    // that announced two children. The counts are then out of date.
    if (visited < frames.size())
        return "unreachable-path";
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The channel

struct SafariPageChannel::Waiter
{
    // Shared by the suspended request() and its table entry, so the outcome survives the erasure
    // of the entry. `done` with a null handle means that the request ended before its caller was
    // suspended.
    std::coroutine_handle<> handle; // set while the caller is suspended
    bool done = false;
    std::optional<SafariScriptReply> reply;
    std::exception_ptr error;
};

// Held by shared_ptr so that timers and cancellation callbacks can refer to it weakly and do
// nothing once it is gone.
struct SafariPageChannel::Tables
{
    std::map<std::string, std::pair<Page, SafariDiscoveryBatch>> discovery;
    std::map<std::string, Request> requests;

    // Removes the entry and, only when there was one, resumes its caller.
    bool finish(const std::string &id, std::optional<SafariScriptReply> reply, std::exception_ptr error)
    {
        const auto found = requests.find(id);
        if (found == requests.end())
            return false;
        // The entry is removed before the caller is resumed. The resumed coroutine runs inside
        // this call and may start or end other requests, and a second finish for the same id must
        // find nothing. Whichever of reply, timeout and cancellation comes first therefore wins.
        const std::shared_ptr<Waiter> waiter = std::move(found->second.continuation);
        requests.erase(found);
        waiter->done = true;
        waiter->reply = std::move(reply);
        waiter->error = std::move(error);
        if (const std::coroutine_handle<> handle = std::exchange(waiter->handle, {}))
            handle.resume();
        return true;
    }
};

SafariPageChannel::SafariPageChannel(platform::Clock &clock)
    : m_clock(clock)
    , m_tables(std::make_shared<Tables>())
{
}

SafariPageChannel::~SafariPageChannel()
{
    // Ends the sleep of the request timers, which would otherwise run on to their deadlines.
    m_lifetime.request_stop();
    // No caller waits forever on a channel that is gone.
    std::vector<std::string> ids;
    // The ids are copied first because finish() erases entries and resumes callers, either of
    // which would disturb an iteration over the map.
    for (const auto &entry : m_tables->requests)
        ids.push_back(entry.first);
    for (const std::string &id : ids)
        m_tables->finish(id, std::nullopt, std::make_exception_ptr(SafariCancelled()));
}

std::size_t SafariPageChannel::openDiscoveries() const
{
    return m_tables->discovery.size();
}

std::size_t SafariPageChannel::openRequests() const
{
    return m_tables->requests.size();
}

// Throws SafariCancelled on a stop, `permission` when no document starts or none delivers a
// result, and `timedOut` when started scans do not end. Success does not require a complete frame
// tree: once the early window has passed, settled scans with at least one result suffice.
QCoro::Task<std::vector<SafariScriptReply>> SafariPageChannel::discover(Page page, std::string captureID,
                                                                        std::optional<std::string> handle,
                                                                        std::stop_token stop)
{
    platform::assertMainThread("SafariPageChannel::discover");
    const std::shared_ptr<Tables> tables = m_tables;
    const std::string id = pageChannelNewID();
    tables->discovery.emplace(id, std::pair(page, SafariDiscoveryBatch{}));
    // Removes the entry on every way out, including exceptions. Replies that come later match no
    // entry and are dropped.
    const auto removeEntry = qScopeGuard([tables, id] { tables->discovery.erase(id); });
    const auto batch = [&]() -> const SafariDiscoveryBatch & { return tables->discovery.at(id).second; };

    nlohmann::json command = {{"id", id}, {"command", "discover"}, {"captureID", captureID}};
    if (handle)
        command["handle"] = *handle;
    page.dispatchMessageToScript(safariScriptMessageName, command);
    const platform::Clock::BootTime start = m_clock.bootNow();
    platform::Clock::BootTime lastSend = start;
    long long sends = 1;
    bool early = false;

    // Repeats the command under the same id, so answers to any of the sends land in one batch.
    // Only `started` silences it: frames that merely reported having no video do not count as an
    // answer.
    const auto resendIfUnanswered = [&] {
        const platform::Clock::BootTime now = m_clock.bootNow();
        if (batch().started.empty() && now - lastSend >= resendInterval && now - start < answerWindow) {
            page.dispatchMessageToScript(safariScriptMessageName, command);
            lastSend = now;
            ++sends;
        }
    };
    // The blocker is evaluated at the time of writing, so after a late but successful discovery it
    // tells what kept the early exit from being taken.
    const auto writeFinished = [&] {
        const auto blocker = batch().earlyCompletionBlocker();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.bootNow() - start).count();
        qCInfo(pageChannelTimingLog()).noquote()
            << QStringLiteral("Discovery finished: early=%1 ms=%2 documents=%3 sends=%4 blocker=%5")
                   .arg(early ? QStringLiteral("true") : QStringLiteral("false"))
                   .arg(ms)
                   .arg(qlonglong(batch().started.size()))
                   .arg(sends)
                   .arg(QString::fromStdString(blocker.value_or("none")));
    };

    // Phase 1: the whole frame tree may report early.
    while (m_clock.bootNow() - start < earlyWindow) {
        if (!batch().earlyCompletionBlocker()) {
            early = true;
            break;
        }
        resendIfUnanswered();
        const bool slept = co_await m_clock.sleepUntil(m_clock.bootNow() + pollInterval, stop);
        if (!slept)
            throw SafariCancelled();
    }

    if (!early) {
        // Phase 2: wait for anybody to answer.
        while (batch().started.empty() && m_clock.bootNow() - start < answerWindow) {
            resendIfUnanswered();
            const bool slept = co_await m_clock.sleepUntil(m_clock.bootNow() + pollInterval, stop);
            if (!slept)
                throw SafariCancelled();
        }
        if (batch().started.empty()) {
            writeFinished();
            throw bridge::CaptureError(bridge::ChromeCaptureError::permission);
        }
        // Phase 3: let the scans that began end.
        for (int sleeps = 0; sleeps < settleChecks && !pageChannelBatchIsSettled(batch()); ++sleeps) {
            const bool slept = co_await m_clock.sleepUntil(m_clock.bootNow() + settleInterval, stop);
            if (!slept) {
                writeFinished();
                throw SafariCancelled();
            }
        }
    }

    // One unfinished scan fails the whole discovery, even if other documents have already
    // delivered results.
    if (!pageChannelBatchIsSettled(batch())) {
        qCCritical(pageChannelLog()).noquote()
            << QStringLiteral("Discovery timed out: started=%1 finished=%2 replies=%3")
                   .arg(qlonglong(batch().started.size()))
                   .arg(qlonglong(batch().finished.size()))
                   .arg(qlonglong(batch().replies.size()));
        writeFinished();
        throw bridge::CaptureError(bridge::ChromeCaptureError::timedOut);
    }
    writeFinished();
    if (batch().replies.empty())
        throw bridge::CaptureError(bridge::ChromeCaptureError::permission);
    // Copied out because the scope guard erases the batch when the coroutine ends.
    std::vector<SafariScriptReply> replies = batch().replies;
    co_return replies;
}

namespace {

// Wakes once, at the deadline, and runs `expire`, which times the request out
// if it is still open. Outlives the request; stops early only with the channel.
QCoro::Task<void> pageChannelRequestTimer(std::function<void()> expire, platform::Clock &clock,
                                          platform::Clock::BootTime deadline, std::stop_token lifetime)
{
    const bool elapsed = co_await clock.sleepUntil(deadline, lifetime);
    if (elapsed)
        expire();
}

} // namespace

// Registers the request, sends its command and starts its timer at the moment the caller suspends.
// The reference members point into the frame of request(), which stays in place while it awaits.
struct SafariPageChannel::RequestAwaiter
{
    SafariPageChannel &channel;
    std::shared_ptr<Waiter> waiter;
    const std::string &id;
    Request entry;
    const nlohmann::json &command;

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle)
    {
        // Copied because the entry is moved into the table on the way and may already be erased
        // when the dispatch returns.
        const Page page = entry.page;
        std::shared_ptr<Tables> tables = channel.m_tables;
        tables->requests.emplace(id, std::move(entry));
        page.dispatchMessageToScript(safariScriptMessageName, command);
        std::weak_ptr<Tables> weak = tables;
        // The timeout is one fixed span from here; arriving chunks do not extend it. The timer
        // takes its own copy of the id, since it can fire after request() has returned, when
        // finish() finds no entry and does nothing.
        pageChannelRequestTimer(
            [weak, id = id] {
                if (const auto open = weak.lock())
                    open->finish(id, std::nullopt, pageChannelError(bridge::ChromeCaptureError::timedOut));
            },
            channel.m_clock, channel.m_clock.bootNow() + requestTimeout, channel.m_lifetime.get_token());
        // A page that answered while the command was being sent.
        if (waiter->done)
            return false;
        waiter->handle = handle;
        return true;
    }

    void await_resume() const noexcept {}
};

QCoro::Task<SafariScriptReply> SafariPageChannel::request(Page page, std::string document, std::string command,
                                                          std::string captureID, std::optional<std::string> token,
                                                          std::optional<std::string> handle, std::stop_token stop)
{
    platform::assertMainThread("SafariPageChannel::request");
    const std::string id = pageChannelNewID();
    const std::weak_ptr<Tables> weak = m_tables;
    std::optional<std::stop_callback<std::function<void()>>> onCancel;
    // A stop may be requested on any thread, whereas the tables belong to the main thread, hence
    // the hop. Only the id and a weak pointer travel, so a late callback is harmless to a request
    // that has ended.
    if (stop.stop_possible())
        onCancel.emplace(stop, std::function<void()>([weak, id] {
            platform::runOnMainThread([weak, id] {
                if (const auto tables = weak.lock())
                    tables->finish(id, std::nullopt, std::make_exception_ptr(SafariCancelled()));
            });
        }));
    // With a token already stopped, the callback ran while being constructed and may have found no
    // entry to finish. Without this check the command would still be sent.
    if (stop.stop_requested())
        throw SafariCancelled();

    nlohmann::json message = {{"id", id}, {"document", document}, {"command", command}, {"captureID", captureID}};
    if (token)
        message["token"] = *token;
    if (handle)
        message["handle"] = *handle;
    Request entry;
    entry.page = page;
    entry.document = document;
    entry.captureID = captureID;
    entry.continuation = std::make_shared<Waiter>();
    const std::shared_ptr<Waiter> waiter = entry.continuation;
    // A named awaiter: GCC 12 mishandles temporaries with destructors inside co_await.
    RequestAwaiter awaiter{*this, waiter, id, std::move(entry), message};
    co_await awaiter;
    onCancel.reset();
    if (waiter->error)
        std::rethrow_exception(waiter->error);
    // Present whenever there is no error: finish() is called either with a reply and a null error
    // or with an error and no reply.
    SafariScriptReply reply = std::move(*waiter->reply);
    co_return reply;
}

// A discovery entry takes the reply only if the page matches too. Anything else is tried as a
// request reply, where an unknown id is ignored.
void SafariPageChannel::receive(SafariScriptReply reply, const Page &page)
{
    const auto discovery = m_tables->discovery.find(reply.id);
    if (discovery != m_tables->discovery.end() && discovery->second.first == page) {
        SafariDiscoveryBatch batch = discovery->second.second;
        batch.receive(reply);
        discovery->second.second = std::move(batch);
        return;
    }
    receiveRequestReply(std::move(reply), page);
}

void SafariPageChannel::receiveRequestReply(SafariScriptReply reply, const Page &page)
{
    const auto found = m_tables->requests.find(reply.id);
    if (found == m_tables->requests.end())
        return;
    // Ignored rather than failed, so that a message from another page or document cannot end the
    // request.
    if (!(found->second.page == page) || found->second.document != reply.document)
        return;
    // finish() erases the entry, so `entry` dangles after a failure; each use returns immediately.
    const auto fail = [&] { m_tables->finish(reply.id, std::nullopt, pageChannelError(bridge::ChromeCaptureError::invalid)); };
    Request &entry = found->second;

    if (reply.kind == "begin") {
        // The announced count, in bytes of text, limits everything that follows: it is checked
        // against the maximum here and later sizes the reservation. A second "begin" is refused,
        // as is a frame that already carries its image.
        if (entry.frame || !reply.frame || reply.frame->png || !reply.count || *reply.count < 1
            || *reply.count > maximumTransferBytes)
            return fail();
        entry.frame = std::move(reply.frame);
        entry.count = *reply.count;
        entry.encodeMs = reply.encodeMs;
    } else if (reply.kind == "chunk") {
        // Chunks may arrive out of order within a window starting at the next index to append.
        // With `next` at 3 and a window of 4, indexes 3 to 6 are accepted; 2 is a repeat and 7 is
        // too far ahead.
        if (!entry.frame || !reply.index || *reply.index < entry.next || *reply.index > entry.next + chunkWindow - 1
            || entry.buffered.contains(*reply.index) || !reply.text || reply.text->empty())
            return fail();
        const auto bytes = std::int64_t(reply.text->size()); // UTF-8 already
        if (bytes > maximumChunkBytes || entry.received + bytes > entry.count)
            return fail();
        const std::int64_t index = *reply.index;
        entry.buffered.emplace(index, std::move(*reply.text));
        // Counts buffered pieces as well as joined ones, so the announced size also limits what
        // waits out of order.
        entry.received += bytes;
        // Appends the run that has become contiguous. If chunk 1 came first it waits; when chunk 0
        // arrives both are joined and `next` becomes 2.
        for (auto ready = entry.buffered.find(entry.next); ready != entry.buffered.end();
             ready = entry.buffered.find(entry.next)) {
            // Room for the whole text once the first piece is in, so that the
            // pieces are copied once and never held beside the joined text.
            if (entry.text.empty())
                entry.text.reserve(std::size_t(entry.count));
            entry.text += ready->second;
            entry.buffered.erase(ready);
            ++entry.next;
        }
        // Acknowledges this chunk's own index, even if it is still waiting for an earlier one.
        const nlohmann::json ack = {{"command", "chunkAck"}, {"id", reply.id}, {"document", reply.document},
                                    {"index", index}};
        page.dispatchMessageToScript(safariScriptMessageName, ack);
    } else if (reply.kind == "end") {
        // The byte total alone is not enough: chunks 0 and 2 could add up to the count while chunk
        // 1 is absent, which leaves 2 in the buffer.
        if (!entry.frame || !entry.buffered.empty() || entry.received != entry.count)
            return fail();
        std::string png = std::move(entry.text);
        reply.frame = std::move(entry.frame);
        reply.frame->png = std::move(png);
        reply.encodeMs = entry.encodeMs;
        // A separate copy, because the reply that owns the string is moved away in the same call
        // and finish() still needs the id for its lookup.
        const std::string id = reply.id;
        m_tables->finish(id, std::move(reply), nullptr);
    } else if (reply.kind == "reply") {
        const std::string id = reply.id;
        m_tables->finish(id, std::move(reply), nullptr);
    }
}

// Ends the capture's open requests on this page with SafariCancelled, then tells the page to clear
// up. Running discoveries are not touched; they end by their own stop token or time limits.
void SafariPageChannel::cleanup(const Page &page, const std::string &captureID, const std::optional<std::string> &handle)
{
    platform::assertMainThread("SafariPageChannel::cleanup");
    std::vector<std::string> ids;
    for (const auto &[id, entry] : m_tables->requests)
        if (entry.captureID == captureID && entry.page == page)
            ids.push_back(id);
    // Keeps the tables alive through the loop, since finish() runs the resumed callers' code in
    // between.
    const std::shared_ptr<Tables> tables = m_tables;
    for (const std::string &id : ids)
        tables->finish(id, std::nullopt, std::make_exception_ptr(SafariCancelled()));

    // Not entered in either table, so an answer to these commands is ignored.
    const std::string id = pageChannelNewID();
    page.dispatchMessageToScript(safariScriptMessageName,
                                 nlohmann::json{{"id", id}, {"command", "clear"}, {"captureID", captureID}});
    if (handle)
        page.dispatchMessageToScript(
            safariScriptMessageName,
            nlohmann::json{{"id", id}, {"command", "release"}, {"captureID", captureID}, {"handle", *handle}});
}

} // namespace safariextension
