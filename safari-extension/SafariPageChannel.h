#pragma once

// The extension's channel to the scripts in the frames of a page. Every
// message in both directions travels under the name "quillmote-script"; a
// message to the page reaches the script of every frame, and each script
// speaks for one document (frame) under an id of its own.
//
// Discovery asks every document for its videos and waits until the whole
// frame tree has reported, or, failing that, until every document that began
// a scan has ended it. Requests address one document; their answer is one
// "reply" or a frame sent as base64 text in acknowledged chunks.
//
// Main thread only: the tables are touched by the operations, by the reply
// intake and by the timer and cancellation tasks, all on the main thread, so
// a waiting caller is resumed between checks, never during one. Every path
// that ends a wait removes the entry first and resumes only when it removed it.

#include "safari-extension/SafariRecords.h"

#include "bridge/ChromeFrame.h"
#include "platform/Clock.h"
#include "platform/safari/SafariServices.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace safariextension {

inline constexpr const char *safariScriptMessageName = "quillmote-script";

// The bookkeeping of one discovery run: who has started and finished its scan,
// and where each document sits in the page's frame tree.
struct SafariDiscoveryBatch
{
    struct Frame
    {
        std::vector<int> path; // one child index per level; empty for the top frame
        int children = 0;
        std::set<int> scriptless; // child indices whose frames run no script

        bool operator==(const Frame &) const = default;
    };

    // A batch follows at most this many documents.
    static constexpr std::size_t maximumDocuments = 256;

    std::set<std::string> started;
    std::set<std::string> finished;
    std::set<std::string> emptyDocuments; // subframes that said at once they hold no video
    std::map<std::string, Frame> topology;
    std::vector<SafariScriptReply> replies; // "discovery" replies in arrival order

    void receive(const SafariScriptReply &reply);

    // Absent when discovery may end now; otherwise why not: "scans-pending",
    // "missing-topology", "duplicate-path", "silent-frame" or "unreachable-path".
    std::optional<std::string> earlyCompletionBlocker() const;
};

class SafariPageChannel
{
public:
    using Page = platform::safari::Page;

    // Discovery's timing, on the clock's boot time.
    static constexpr std::chrono::milliseconds earlyWindow{700};
    static constexpr std::chrono::milliseconds resendInterval{250};
    static constexpr std::chrono::milliseconds answerWindow{2500};
    static constexpr std::chrono::milliseconds pollInterval{10};
    static constexpr std::chrono::milliseconds settleInterval{50};
    static constexpr int settleChecks = 36;

    // Requests' limits.
    static constexpr std::chrono::milliseconds requestTimeout{8000};
    static constexpr std::int64_t maximumChunkBytes = 524288;
    static constexpr std::int64_t maximumTransferBytes = 44739244; // base64 of 32 MiB
    static constexpr std::int64_t chunkWindow = 4;                 // next ... next+3 may be outstanding

    struct Waiter;

    // One open request. `text` holds the chunks 0 ... next-1 joined in index
    // order, `buffered` those of next+1 ... next+3 that came early;
    // `received` counts the UTF-8 bytes of both.
    struct Request
    {
        Page page;
        std::optional<std::string> document;
        std::string captureID;
        std::shared_ptr<Waiter> continuation;
        std::optional<bridge::ChromeFrame> frame;
        std::int64_t count = 0;
        std::string text;
        std::int64_t received = 0;
        std::int64_t next = 0;
        std::map<std::int64_t, std::string> buffered;
        std::optional<int> encodeMs;
    };

    explicit SafariPageChannel(platform::Clock &clock = platform::Clock::system());
    // Ends the requests still open with SafariCancelled and stops the timers.
    ~SafariPageChannel();
    SafariPageChannel(const SafariPageChannel &) = delete;
    SafariPageChannel &operator=(const SafariPageChannel &) = delete;

    // The "discovery" replies of the page's documents (never empty). Throws
    // bridge::CaptureError permission (nobody answered, or nobody sent a
    // result) or timedOut (a scan never ended), or SafariCancelled when the
    // token stops the wait.
    QCoro::Task<std::vector<SafariScriptReply>> discover(Page page, std::string captureID,
                                                         std::optional<std::string> handle,
                                                         std::stop_token stop = {});

    // Sends "extract", "hold" or "location" to one document and waits for its
    // answer: the "reply" as it came, or, for a chunked frame, the "end" reply
    // carrying the whole frame with its base64 png. Throws bridge::CaptureError
    // invalid (a broken transfer) or timedOut (nothing ended it within 8 s),
    // or SafariCancelled (the token stopped, or cleanup() of its capture).
    QCoro::Task<SafariScriptReply> request(Page page, std::string document, std::string command,
                                           std::string captureID, std::optional<std::string> token,
                                           std::optional<std::string> handle, std::stop_token stop = {});

    // One reply of a page script, from `page`. Never throws.
    void receive(SafariScriptReply reply, const Page &page);

    // Ends what a capture left open in the page: cancels its requests there,
    // then tells the page's scripts "clear" and, with a handle, "release".
    void cleanup(const Page &page, const std::string &captureID, const std::optional<std::string> &handle);

    std::size_t openDiscoveries() const;
    std::size_t openRequests() const;

private:
    struct Tables;

    struct RequestAwaiter;

    void receiveRequestReply(SafariScriptReply reply, const Page &page);

    platform::Clock &m_clock;
    std::shared_ptr<Tables> m_tables;
    std::stop_source m_lifetime; // stops the timers of the requests
};

} // namespace safariextension
