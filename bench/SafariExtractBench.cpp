// Extraction of a 4K frame of noise (a PNG of about 25 MB) through the page
// script in headless Chromium, with every chunk acknowledged as it arrives, as
// the extension does: the whole time from "extract" to "end" beside the
// script's own encoding time (encodeMs), against the 8 s request limit.
//
//   quillmote_safari_extract_bench [runs]   (default 5)

#include "bench/BenchTiming.h"
#include "platform/safari/sim/ChromiumSafari.h"
#include "platform/safari/sim/LocalSite.h"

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

class ExtractPlayer final : public platform::safari::ExtensionHandler
{
public:
    std::string id;
    std::string document;
    QElapsedTimer clock;
    qint64 beginAt = -1;
    qint64 endAt = -1;
    long long encodeMs = -1;
    long long count = 0;
    std::string text;
    json discovery;

    void messageReceived(const std::string &name, const Page &page, const std::optional<json> &info) override
    {
        if (name != "quillmote-script" || !info || !info->is_object())
            return;
        const std::string kind = info->value("kind", std::string());
        if (kind == "discovery" && info->value("top", false))
            discovery = *info;
        if (info->value("id", std::string()) != id)
            return;
        if (kind == "begin") {
            beginAt = clock.elapsed();
            encodeMs = info->value("encodeMs", -1LL);
            count = info->value("count", 0LL);
            text.reserve(std::size_t(count));
        } else if (kind == "chunk") {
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

bool extractSpinUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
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
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir folder;
    QProcess ffmpeg;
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
    page.close();

    platform::safari::sim::LocalSite site(folder.path());
    if (!site.listen({QHostAddress(QHostAddress::LocalHost)}))
        return extractFail("cannot listen on 127.0.0.1");
    ExtractPlayer player;
    player.clock.start();
    platform::safari::sim::ChromiumSafariOptions options;
    options.extensionBundle = QStringLiteral(QUILLMOTE_BENCH_SAFARI_EXTENSION);
    QString error;
    auto browser = platform::safari::sim::ChromiumSafari::start(options, &player, &error);
    if (!browser)
        return extractFail(error.toUtf8().constData());
    const auto tab = browser->activeTab(
        browser->openWindow(QUrl(QStringLiteral("http://127.0.0.1:%1/noise.html").arg(site.port()))));
    if (!browser->waitForLoad(tab) || !extractSpinUntil([&] { return browser->scriptFrameCount(tab) > 0; }, 10000))
        return extractFail("the page did not load");
    const auto ready = browser->evaluateInPage(
        tab,
        "new Promise(r => { const v = document.querySelector('video');"
        " if (v.readyState >= 2) r(true); else v.addEventListener('loadeddata', () => r(true)); })",
        true);
    if (!ready)
        return extractFail("the video did not load");
    const Page target = browser->page(tab);
    target.dispatchMessageToScript("quillmote-script", {{"id", "discover"}, {"command", "discover"}, {"captureID", "b"}});
    if (!extractSpinUntil([&] { return player.discovery.is_object(); }, 5000))
        return extractFail("no discovery");
    player.document = player.discovery["document"];
    const std::string token = player.discovery["discovery"]["videos"][0]["token"];

    std::vector<double> totals, encodes, transfers;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer wall;
    wall.start();
    for (int run = 0; run < runs; ++run) {
        player.id = "extract-" + std::to_string(run);
        player.beginAt = player.endAt = -1;
        player.text.clear();
        const qint64 start = player.clock.elapsed();
        target.dispatchMessageToScript("quillmote-script", {{"id", player.id},
                                                            {"document", player.document},
                                                            {"command", "extract"},
                                                            {"captureID", "b"},
                                                            {"token", token}});
        if (!extractSpinUntil([&] { return player.endAt >= 0; }, 30000) || player.beginAt < 0)
            return extractFail("the extract did not end");
        const double total = double(player.endAt - start);
        totals.push_back(total);
        encodes.push_back(double(player.encodeMs));
        transfers.push_back(double(player.endAt - player.beginAt));
        std::printf("run %d: total %.0f ms, encodeMs %lld, begin after %lld ms, transfer %lld ms, base64 %lld bytes "
                    "(%zu received)\n",
                    run + 1, total, player.encodeMs, player.beginAt - start, player.endAt - player.beginAt,
                    player.count, player.text.size());
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    auto cpuMs = [](const rusage &usage) {
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    std::printf("this process (the extension's side): %.0f ms of CPU in %lld ms of the runs\n",
                cpuMs(after) - cpuMs(before), wall.elapsed());
    const double total = bench::median(totals);
    const double encode = bench::median(encodes);
    std::printf("safari-extract-4k: median total %.0f ms, median encodeMs %.0f, median begin-to-end %.0f ms; "
                "limit 8000 ms, goal at most 4000 ms; channel share (total - encodeMs) %.0f ms = %.0f%%; load %.2f\n",
                total, encode, bench::median(transfers), total - encode, 100.0 * (total - encode) / total,
                bench::loadAverage());
    return 0;
}
