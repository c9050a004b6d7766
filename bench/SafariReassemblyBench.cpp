// Reassembly of the largest frame transfer the Safari page channel accepts
// (44,739,244 bytes of base64 text in 86 chunks of at most 524,288 bytes, each
// window of four sent last first) through SafariPageChannel against one memcpy
// of the same bytes (the messages already decoded). Also the channel's peak
// heap use above what the sender holds while the messages are decoded one by
// one, against the goal of at most twice the payload. Each time is the median
// of several rounds; prints one line per figure.
#include "bench/BenchTiming.h"
#include "safari-extension/SafariPageChannel.h"

#include "platform/Clock.h"
#include "platform/safari/SafariServices.h"

#include <QCoreApplication>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<long long> reassemblyLive{0};
std::atomic<long long> reassemblyPeak{0};

void reassemblyCount(void *pointer)
{
    const long long now = reassemblyLive += (long long)malloc_usable_size(pointer);
    long long peak = reassemblyPeak.load();
    while (now > peak && !reassemblyPeak.compare_exchange_weak(peak, now)) {
    }
}

} // namespace

void *operator new(std::size_t size)
{
    void *pointer = std::malloc(size ? size : 1);
    if (!pointer)
        throw std::bad_alloc();
    reassemblyCount(pointer);
    return pointer;
}

void operator delete(void *pointer) noexcept
{
    if (!pointer)
        return;
    reassemblyLive -= (long long)malloc_usable_size(pointer);
    std::free(pointer);
}

void operator delete(void *pointer, std::size_t) noexcept
{
    operator delete(pointer);
}

namespace {

using safariextension::SafariPageChannel;
using safariextension::SafariScriptReply;

constexpr std::int64_t reassemblyTotal = SafariPageChannel::maximumTransferBytes;
constexpr std::int64_t reassemblyChunk = SafariPageChannel::maximumChunkBytes;
constexpr int reassemblyRounds = 7;

struct ReassemblyResult
{
    double milliseconds = 0;
    long long peakAbove = 0; // heap above the sender's own, during the transfer
    bool complete = false;
};

QCoro::Task<void> reassemblyAwait(QCoro::Task<SafariScriptReply> task, std::optional<SafariScriptReply> &result)
{
    result = co_await std::move(task);
}

// A page that keeps only the request id: the scripted page's log of every
// message would count against the channel.
class ReassemblyPage final : public platform::safari::PageBackend
{
public:
    std::string requestID;
    int acks = 0;

    void getProperties(platform::safari::Completion<platform::safari::PageProperties>) override {}
    void getScreenshotOfVisibleArea(platform::safari::Completion<QImage>) override {}
    void dispatchMessageToScript(const std::string &, const nlohmann::json &userInfo) override
    {
        if (userInfo.at("command") == "chunkAck")
            ++acks;
        else
            requestID = userInfo.at("id").get<std::string>();
    }
};

// The script's side of one transfer: "begin", the chunks of each window of
// four last first, "end".
std::vector<SafariScriptReply> reassemblyScript(const std::string &id, std::size_t count)
{
    std::vector<SafariScriptReply> script;
    SafariScriptReply begin;
    begin.id = id;
    begin.document = "doc";
    begin.kind = "begin";
    begin.frame = bridge::ChromeFrame{.width = 3840, .height = 2160};
    begin.count = reassemblyTotal;
    script.push_back(begin);
    for (std::size_t base = 0; base < count; base += 4) {
        for (std::size_t index = std::min(base + 3, count - 1) + 1; index-- > base;) {
            SafariScriptReply chunk;
            chunk.id = id;
            chunk.document = "doc";
            chunk.kind = "chunk";
            chunk.index = std::int64_t(index);
            script.push_back(chunk);
        }
    }
    SafariScriptReply end;
    end.id = id;
    end.document = "doc";
    end.kind = "end";
    script.push_back(end);
    return script;
}

// One transfer. Timed: every message is decoded (its text copied) before the
// clock starts. Otherwise each message gets its own copy of its text just
// before it is received, as the decoder hands it over, and the heap is watched.
ReassemblyResult reassembleOnce(const std::vector<std::string> &chunks, const std::string &expected, bool timed)
{
    platform::ManualClock clock;
    const auto backend = std::make_shared<ReassemblyPage>();
    const platform::safari::Page page(backend);
    ReassemblyResult measured;
    {
        SafariPageChannel channel(clock);
        std::optional<SafariScriptReply> result;
        auto waiting = reassemblyAwait(channel.request(page, "doc", "extract", "C1", std::string("V1"), std::nullopt),
                                       result);
        std::vector<SafariScriptReply> script = reassemblyScript(backend->requestID, chunks.size());
        if (timed)
            for (auto &message : script)
                if (message.index)
                    message.text = chunks[std::size_t(*message.index)];
        const long long before = reassemblyLive.load();
        reassemblyPeak = before;
        QElapsedTimer timer;
        timer.start();
        for (auto &message : script) {
            if (!timed && message.index)
                message.text = chunks[std::size_t(*message.index)];
            channel.receive(std::move(message), page);
        }
        measured.milliseconds = double(timer.nsecsElapsed()) / 1e6;
        measured.peakAbove = reassemblyPeak.load() - before;
        measured.complete = result && result->frame && result->frame->png == expected
                            && backend->acks == int(chunks.size());
    }
    QCoreApplication::processEvents();
    return measured;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);

    std::string payload(std::size_t(reassemblyTotal), 'A');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 2654435761u >> 7) & 63];
    std::vector<std::string> chunks;
    for (std::int64_t offset = 0; offset < reassemblyTotal; offset += reassemblyChunk)
        chunks.push_back(payload.substr(std::size_t(offset), std::size_t(reassemblyChunk)));

    std::vector<double> channelTimes;
    long long peak = 0;
    bool complete = true;
    for (int round = 0; round < reassemblyRounds; ++round) {
        const ReassemblyResult timed = reassembleOnce(chunks, payload, true);
        const ReassemblyResult watched = reassembleOnce(chunks, payload, false);
        channelTimes.push_back(timed.milliseconds);
        peak = std::max(peak, watched.peakAbove);
        complete = complete && timed.complete && watched.complete;
    }

    std::vector<double> copyTimes;
    for (int round = 0; round < reassemblyRounds; ++round) {
        // A fresh target each round, so that both sides pay for new pages.
        std::unique_ptr<char[]> target;
        copyTimes.push_back(bench::milliseconds([&] {
            target.reset(new char[payload.size()]);
            std::memcpy(target.get(), payload.data(), payload.size());
        }));
    }

    const double channel = bench::median(channelTimes);
    const double copy = bench::median(copyTimes);
    std::printf("reassembly of %zu chunks (%lld bytes, out of order): %.2f ms median (%s)\n", chunks.size(),
                (long long)reassemblyTotal, channel, complete ? "complete" : "WRONG RESULT");
    std::printf("one memcpy of the same bytes: %.2f ms median; ratio %.2fx\n", copy, copy > 0 ? channel / copy : 0.0);
    std::printf("peak heap above the sender's: %lld bytes = %.3fx the payload (goal: at most 2x)%s\n", peak,
                double(peak) / double(reassemblyTotal), peak <= 2 * reassemblyTotal ? "" : "  OVER");
    std::printf("load average %.2f\n", bench::loadAverage());
    return complete && peak <= 2 * reassemblyTotal ? 0 : 1;
}
