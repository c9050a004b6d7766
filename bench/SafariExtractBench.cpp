// Extraction of a 4K frame of noise (a PNG of about 25 MB) through the page
// script in headless Chromium: the whole time from "extract" to "end" beside
// the script's own encoding time (encodeMs), against the 8 s request limit.
// First through the extension's page channel (SafariPageChannel::request, the
// replies handed to it in main-thread tasks as the extension handler does),
// then with this program acknowledging each chunk itself, for comparison.
//
//   quillmote_safari_extract_bench [runs]   (default 5)

#include "bench/BenchTiming.h"
#include "platform/MainThread.h"
#include "safari-extension/SafariPageChannel.h"
#include "platform/safari/sim/ChromiumSafari.h"
#include "platform/safari/sim/LocalSite.h"
#include "tests/support/SpinUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>
#include <functional>
#include <string>

using nlohmann::json;
using platform::safari::Page;
using platform::safari::Window;

namespace {

// Works in two modes chosen by the channel pointer: with a channel set it stamps the times and
// passes each reply on; with none it plays the receiving side itself, collecting text and
// acknowledging chunks. main reads the public fields while it spins, and resets the times before
// each run.
class ExtractPlayer final : public platform::safari::ExtensionHandler
{
public:
    std::string id;
    std::string document;
    // Started once and not restarted between runs, so beginAt, endAt and main's start share one
    // time scale and can be subtracted from each other.
    QElapsedTimer clock;
    // -1 means the message has not come yet in this run; the direct loop waits for endAt to reach
    // 0 or more.
    qint64 beginAt = -1;
    qint64 endAt = -1;
    long long encodeMs = -1;
    long long count = 0;
    std::string text;
    // Stays a JSON null until a discovery marked as top arrives, which is why main waits for
    // is_object().
    json discovery;
    // When set, every reply goes to the channel, which acknowledges the chunks.
    safariextension::SafariPageChannel *channel = nullptr;

    void messageReceived(const std::string &name, const Page &page, const std::optional<json> &info) override
    {
        // json::value() throws on anything but an object, so the type is checked before the first
        // lookup.
        if (name != "quillmote-script" || !info || !info->is_object())
            return;
        const std::string kind = info->value("kind", std::string());
        if (kind == "discovery" && info->value("top", false))
            discovery = *info;
        if (channel) {
            // No id is compared in this mode: main has one request under way at a time, and
            // matching replies to it is left to the channel.
            if (kind == "begin") {
                beginAt = clock.elapsed();
                encodeMs = info->value("encodeMs", -1LL);
                count = info->value("count", 0LL);
            } else if (kind == "end" || kind == "reply") {
                endAt = clock.elapsed();
            }
            // fromJson runs while the closure is being built, and the closure holds its own copies
            // of the reply and the page, so neither reference has to outlive this call.
            try {
                platform::runOnMainThread(
                    [channel = channel, reply = safariextension::SafariScriptReply::fromJson(*info), page] {
                        channel->receive(reply, page);
                    });
            } catch (const std::exception &) {
            }
            return;
        }
        // Drops replies to other requests, so that a late message from an earlier run cannot stamp
        // this run's times.
        if (info->value("id", std::string()) != id)
            return;
        if (kind == "begin") {
            beginAt = clock.elapsed();
            encodeMs = info->value("encodeMs", -1LL);
            count = info->value("count", 0LL);
            // Room for the announced size up front keeps the repeated growing of a large string
            // out of the measured time.
            text.reserve(std::size_t(count));
        } else if (kind == "chunk") {
            // Text is appended in order of arrival without a look at the index, so it serves for
            // its size and not as a picture to decode.
            text += info->value("text", std::string());
            page.dispatchMessageToScript("quillmote-script", {{"command", "chunkAck"},
                                                              {"id", id},
                                                              {"document", document},
                                                              {"index", info->value("index", -1)}});
        } else if (kind == "end" || kind == "reply") {
            endAt = clock.elapsed();
        }
    }
    void messageReceivedFromContainingApp(const std::string &, const std::optional<json> &) override {}
    void validateToolbarItem(const Window &, std::function<void(bool, const QString &)>) override {}
    void popoverWillShow(const Window &) override {}
    QObject *popoverViewController() override { return nullptr; }
    void pageWillNavigate(const Page &, const std::optional<QUrl> &) override {}
};

// The document and token are taken by value because the coroutine needs them after it suspends.
// The channel, result and done are references and must stay alive until done is set, which is how
// the caller learns of the end.
QCoro::Task<void> extractThroughChannel(safariextension::SafariPageChannel &channel, Page page, std::string document,
                                        std::string token, std::optional<safariextension::SafariScriptReply> &result,
                                        bool &done)
{
    // main does not keep the returned task, so an exception left to escape would go unseen. After
    // a failure done is still set and result stays empty, which main reports as an error.
    try {
        result = co_await channel.request(page, document, "extract", "b", token, std::nullopt);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "safari-extract: the channel's request failed: %s\n", error.what());
    }
    done = true;
}

int extractFail(const char *what)
{
    std::fprintf(stderr, "safari-extract: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which max raises to 1, so the later divisions by
    // runs never divide by zero.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir folder;
    QProcess ffmpeg;
    // 0.04 s at 25 frames per second is exactly one frame. Random luma and chroma hardly compress,
    // which keeps the extracted PNG large.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("nullsrc=s=3840x2160:r=25:d=0.04"),
                  QStringLiteral("-vf"), QStringLiteral("geq=lum='random(1)*255':cb='random(2)*255':cr='random(3)*255'"),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libvpx"),
                  QStringLiteral("-b:v"), QStringLiteral("60M"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                  folder.filePath(QStringLiteral("noise.webm"))});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return extractFail("ffmpeg could not make the noise clip");
    QFile page(folder.filePath(QStringLiteral("noise.html")));
    if (!page.open(QIODevice::WriteOnly))
        return extractFail("cannot write the page");
    page.write("<!doctype html><title>Noise</title><video src='noise.webm' muted preload='auto'"
               " style='width:1280px;height:720px'></video>");
    // Closing flushes the buffered text to disk before the site serves it.
    page.close();

    platform::safari::sim::LocalSite site(folder.path());
    if (!site.listen({QHostAddress(QHostAddress::LocalHost)}))
        return extractFail("cannot listen on 127.0.0.1");
    ExtractPlayer player;
    // Must run before the browser starts, since messages may arrive from then on and elapsed() is
    // undefined on a timer that was not started.
    player.clock.start();
    platform::safari::sim::ChromiumSafariOptions options;
    options.extensionBundle = QStringLiteral(QUILLMOTE_BENCH_SAFARI_EXTENSION);
    QString error;
    auto browser = platform::safari::sim::ChromiumSafari::start(options, &player, &error);
    if (!browser)
        return extractFail(error.toUtf8().constData());
    const auto tab = browser->activeTab(
        browser->openWindow(QUrl(QStringLiteral("http://127.0.0.1:%1/noise.html").arg(site.port()))));
    if (!browser->waitForLoad(tab) || !testsupport::spinUntil([&] { return browser->scriptFrameCount(tab) > 0; }, 10000))
        return extractFail("the page did not load");
    // The state is tested before listening because loadeddata may already have fired, and a
    // listener added afterwards would leave the promise pending.
    const auto ready = browser->evaluateInPage(
        tab,
        "new Promise(r => { const v = document.querySelector('video');"
        " if (v.readyState >= 2) r(true); else v.addEventListener('loadeddata', () => r(true)); })",
        true);
    if (!ready)
        return extractFail("the video did not load");
    const Page target = browser->page(tab);
    target.dispatchMessageToScript("quillmote-script", {{"id", "discover"}, {"command", "discover"}, {"captureID", "b"}});
    if (!testsupport::spinUntil([&] { return player.discovery.is_object(); }, 5000))
        return extractFail("no discovery");
    // The document and token from the discovery address every later extract, in both loops.
    player.document = player.discovery["document"];
    const std::string token = player.discovery["discovery"]["videos"][0]["token"];

    // Through the channel.
    std::vector<double> totals, encodes, transfers;
    safariextension::SafariPageChannel channel;
    // Set after the discovery, so from here the player stops acknowledging chunks and leaves that
    // to the channel.
    player.channel = &channel;
    rusage before{};
    // RUSAGE_SELF counts all threads of this process but not the browser's processes, so the
    // difference is the cost on the receiving side.
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer wall;
    wall.start();
    for (int run = 0; run < runs; ++run) {
        player.beginAt = player.endAt = -1;
        std::optional<safariextension::SafariScriptReply> result;
        bool done = false;
        const qint64 start = player.clock.elapsed();
        extractThroughChannel(channel, target, player.document, token, result, done);
        // done alone does not mean success: a failed request also sets it, so the frame and its
        // PNG are checked as well.
        if (!testsupport::spinUntil([&] { return done; }, 30000) || !result || !result->frame || !result->frame->png)
            return extractFail("the extract through the channel did not end with a frame");
        // Taken after the coroutine has finished, so it includes the channel's work after "end"
        // arrived; the direct loop stops at endAt instead.
        const double total = double(player.clock.elapsed() - start);
        totals.push_back(total);
        encodes.push_back(double(result->encodeMs.value_or(-1)));
        transfers.push_back(double(player.endAt - player.beginAt));
        std::printf("channel run %d: total %.0f ms, encodeMs %d, begin after %lld ms, begin to end %lld ms, base64 "
                    "%zu bytes\n",
                    run + 1, total, result->encodeMs.value_or(-1), player.beginAt - start,
                    player.endAt - player.beginAt, result->frame->png->size());
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // User and system time together in milliseconds: 1.25 s user and 0.05 s system give 1 * 1000 +
    // 300000 / 1000 = 1300.
    auto cpuMs = [](const rusage &usage) {
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    const double channelCpu = (cpuMs(after) - cpuMs(before)) / runs;
    const double channelWall = double(wall.elapsed()) / runs;
    // Without this the player would return before its own acknowledging code in the loop below.
    player.channel = nullptr;

    // The script alone: this program acknowledges every chunk as it comes.
    std::vector<double> directTotals;
    for (int run = 0; run < runs; ++run) {
        player.id = "extract-" + std::to_string(run);
        // Reset before the dispatch, or the wait would end at once on the previous run's endAt.
        player.beginAt = player.endAt = -1;
        player.text.clear();
        const qint64 start = player.clock.elapsed();
        target.dispatchMessageToScript("quillmote-script", {{"id", player.id},
                                                            {"document", player.document},
                                                            {"command", "extract"},
                                                            {"captureID", "b"},
                                                            {"token", token}});
        // A lone "reply" also sets endAt, so a missing "begin" shows that no transfer took place.
        if (!testsupport::spinUntil([&] { return player.endAt >= 0; }, 30000) || player.beginAt < 0)
            return extractFail("the extract did not end");
        directTotals.push_back(double(player.endAt - start));
        std::printf("direct run %d: total %lld ms, encodeMs %lld, base64 %lld bytes (%zu received)\n", run + 1,
                    player.endAt - start, player.encodeMs, player.count, player.text.size());
    }

    // The channel's share is the difference of two medians, not the median of differences: a total
    // of 2000 ms with 1500 ms of encoding prints 500 ms and 25 %. It covers everything outside
    // encoding, the transfer included.
    const double total = bench::median(totals);
    const double encode = bench::median(encodes);
    std::printf("safari-extract-4k totalMs=%.0f encodeMs=%.0f beginToEndMs=%.0f channelShareMs=%.0f "
                "channelSharePct=%.0f extensionCpuMs=%.0f extensionWallMs=%.0f directTotalMs=%.0f limitMs=8000 "
                "goalMs=4000 runs=%d load=%.2f\n",
                total, encode, bench::median(transfers), total - encode, 100.0 * (total - encode) / total, channelCpu,
                channelWall, bench::median(directTotals), runs, bench::loadAverage());
    return 0;
}
