// The page channel against the real page scripts in headless Chromium, with a
// small extension handler in front of it: every script message goes, as a
// decoded reply, to SafariPageChannel::receive on the main thread.
//
// The handler hands the channel a page of its own for each browser page, which
// passes everything on and notes what the channel sent, so that a test can
// see the ids and acknowledgements the channel used.

#include "safari-extension/SafariPageChannel.h"
#include "safari-extension/SafariSelection.h"
#include "safari-extension/tests/SafariChannelTesting.h"

#include "bridge/CaptureError.h"
#include "platform/MainThread.h"
#include "platform/safari/sim/ChromiumSafari.h"
#include "platform/safari/sim/LocalSite.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

using channeltesting::ChannelLog;
using channeltesting::Outcome;
using channeltesting::record;
using nlohmann::json;
using platform::safari::ExtensionHandler;
using platform::safari::Page;
using platform::safari::PageBackend;
using platform::safari::Tab;
using platform::safari::Window;
using platform::safari::sim::ChromiumSafari;
using platform::safari::sim::ChromiumSafariOptions;
using safariextension::SafariPageChannel;
using safariextension::SafariScriptReply;
using safariextension::SafariSelection;

namespace {

// A browser page as the channel sees it: passes everything on and keeps what
// the channel sent to the scripts.
class ChannelTestPage final : public PageBackend
{
public:
    explicit ChannelTestPage(Page page) : m_page(std::move(page)) {}

    std::vector<json> sent;

    void getProperties(platform::safari::Completion<platform::safari::PageProperties> completion) override
    {
        m_page.getProperties(std::move(completion));
    }
    void getScreenshotOfVisibleArea(platform::safari::Completion<QImage> completion) override
    {
        m_page.getScreenshotOfVisibleArea(std::move(completion));
    }
    void dispatchMessageToScript(const std::string &name, const json &userInfo) override
    {
        if (name == safariextension::safariScriptMessageName)
            sent.push_back(userInfo);
        m_page.dispatchMessageToScript(name, userInfo);
    }

    // The last command of that name the channel sent.
    json last(const std::string &command) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->value("command", std::string()) == command)
                return *it;
        return json();
    }

private:
    Page m_page;
};

// Where the extension's handler will sit: script messages become replies for
// the channel, delivered in main-thread tasks; every reply is also kept.
class ChannelTestHandler final : public ExtensionHandler
{
public:
    SafariPageChannel *channel = nullptr;
    std::vector<json> messages;
    int navigations = 0;
    // While set, replies are kept back from the channel (so it acknowledges
    // no chunk) until release().
    bool holding = false;

    void release()
    {
        holding = false;
        for (std::function<void()> &deliver : m_held)
            platform::runOnMainThread(std::move(deliver));
        m_held.clear();
    }
    void forgetHeld()
    {
        holding = false;
        m_held.clear();
    }

    // The channel's page for a browser page (made on first use).
    Page channelPage(const Page &page)
    {
        auto found = m_pages.find(page);
        if (found == m_pages.end())
            found = m_pages.emplace(page, std::make_shared<ChannelTestPage>(page)).first;
        return Page(found->second);
    }
    ChannelTestPage &sentTo(const Page &page) { return *m_pages.at(page); }

    std::size_t count(const std::string &kind) const
    {
        std::size_t result = 0;
        for (const json &message : messages)
            result += message.value("kind", std::string()) == kind;
        return result;
    }

    void messageReceived(const std::string &name, const Page &page, const std::optional<json> &userInfo) override
    {
        if (name != safariextension::safariScriptMessageName || !userInfo)
            return;
        messages.push_back(*userInfo);
        std::optional<SafariScriptReply> reply;
        try {
            reply = SafariScriptReply::fromJson(*userInfo);
        } catch (const std::exception &) {
            return;
        }
        std::function<void()> deliver = [this, reply = std::move(*reply), target = channelPage(page)] {
            if (channel)
                channel->receive(reply, target);
        };
        if (holding)
            m_held.push_back(std::move(deliver));
        else
            platform::runOnMainThread(std::move(deliver));
    }
    void messageReceivedFromContainingApp(const std::string &, const std::optional<json> &) override {}
    void validateToolbarItem(const Window &, std::function<void(bool, const QString &)>) override {}
    void popoverWillShow(const Window &) override {}
    QObject *popoverViewController() override { return nullptr; }
    void pageWillNavigate(const Page &, const std::optional<QUrl> &) override { ++navigations; }

private:
    std::unordered_map<Page, std::shared_ptr<ChannelTestPage>> m_pages;
    std::vector<std::function<void()>> m_held;
};

void channelSpin(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool channelSpinUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        channelSpin(5);
    }
    return true;
}

bool channelFfmpeg(const std::vector<std::string> &arguments)
{
    QStringList list{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    for (const std::string &argument : arguments)
        list << QString::fromStdString(argument);
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), list);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool channelWrite(const std::string &path, const std::string &text)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray::fromStdString(text)) == qint64(text.size());
}

// Mean absolute difference per channel of two images of one size.
double channelMeanDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / (double(x.width()) * x.height() * 3);
}

QImage channelDecodePng(const SafariScriptReply &reply)
{
    if (!reply.frame || !reply.frame->png)
        return {};
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(*reply.frame->png)), "PNG");
}

// The values of the channel's "Discovery finished" line.
std::map<std::string, std::string> channelFinishLine(const QStringList &lines)
{
    std::map<std::string, std::string> values;
    static const QRegularExpression pair(QStringLiteral("(\\w+)=(\\S+)"));
    for (const QString &line : lines)
        if (line.startsWith(QStringLiteral("com.quillmote.ui-preview.SafariExtension.capture-timing: Discovery finished: ")))
            for (auto match = pair.globalMatch(line); match.hasNext();) {
                const auto found = match.next();
                values[found.captured(1).toStdString()] = found.captured(2).toStdString();
            }
    return values;
}

} // namespace

class SafariChannelChromiumTest : public ::testing::Test
{
protected:
    // How long an answer may take on a busy machine.
    static constexpr int kPatienceMs = 60000;

    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        const QString folder = s_folder->path();
        const std::string path = folder.toStdString();
        // A 2 s clip whose picture scrolls and turns its hue every frame, so
        // that no two frames are alike, and one 4K frame with a band of grey
        // noise across its top third: a PNG of many chunks, yet one that
        // the sanitized build carries well within the request's time limit.
        s_ready = channelFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2,scroll=h=0.05,hue=H=t*PI/2",
                                 "-c:v", "libvpx", "-b:v", "2M", "-pix_fmt", "yuv420p", path + "/clip.webm"}) &&
                  channelFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=3840x2160:r=25:d=0.04", "-vf",
                                 "geq=lum='if(lt(Y,720),random(1)*255,128)':cb=128:cr=128", "-frames:v", "1", "-c:v", "libvpx",
                                 "-b:v", "40M", "-pix_fmt", "yuv420p", path + "/noise.webm"}) &&
                  channelFfmpeg({"-i", path + "/noise.webm", "-frames:v", "1", "-pix_fmt", "rgb24",
                                 path + "/noise-reference.png"});
        s_site = new platform::safari::sim::LocalSite(folder);
        s_outside = new platform::safari::sim::LocalSite(folder);
        s_ready = s_ready &&
                  s_site->listen({QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress::LocalHostIPv6}) &&
                  s_outside->listen({QHostAddress(QStringLiteral("127.0.0.2"))});
        const std::string cross = "http://localhost:" + std::to_string(s_site->port()) + "/";
        const std::string outside = "http://127.0.0.2:" + std::to_string(s_outside->port()) + "/";
        const std::string plain = "<!doctype html><style>body{margin:0}</style>";
        // The frame tree: a top video; a same-site frame without video whose
        // child holds two paused ones; a cross-site frame (out of process)
        // with a playing one; a srcdoc frame that runs no script. frames.html
        // adds a frame of a site outside the allowed ones, which never answers.
        const std::string tree =
            "<!doctype html><title>Frames</title><style>body{margin:0}"
            "iframe{position:absolute;border:0;width:300px;height:200px}</style>"
            "<video src='clip.webm' muted loop autoplay style='position:absolute;left:0;"
            "top:0;width:320px;height:240px'></video>"
            "<iframe src='inner.html' style='left:400px;top:10px'></iframe>"
            "<iframe src='" + cross + "remote.html' style='left:0;top:300px'></iframe>"
            "<iframe srcdoc='<p>no script' style='left:400px;top:300px'></iframe>";
        s_ready = s_ready && channelWrite(path + "/tree.html", tree) &&
                  channelWrite(path + "/frames.html",
                               tree + "<iframe src='" + outside + "remote.html' style='left:800px;top:300px'></iframe>") &&
                  channelWrite(path + "/inner.html",
                               plain + "<iframe src='leaf.html' style='position:absolute;left:20px;top:30px;"
                                       "border:0;width:200px;height:150px'></iframe>") &&
                  channelWrite(path + "/leaf.html",
                               plain + "<video src='clip.webm' muted style='position:absolute;left:5px;top:6px;"
                                       "width:160px;height:120px'></video>"
                                       "<video src='clip.webm' muted style='position:absolute;left:150px;top:6px;"
                                       "width:160px;height:120px'></video>") &&
                  channelWrite(path + "/remote.html", plain + "<video src='clip.webm' muted autoplay loop></video>") &&
                  channelWrite(path + "/simple.html", "<!doctype html><title>Simple</title>"
                                                        "<video src='clip.webm' muted preload='auto'></video>") &&
                  channelWrite(path + "/noise.html", plain + "<title>Noise</title><video src='noise.webm' muted "
                                                               "preload='auto' style='width:640px;height:360px'></video>") &&
                  channelWrite(path + "/tainted.html",
                               plain + "<video src='" + cross + "clip.webm' muted autoplay loop></video>");

        s_handler = new ChannelTestHandler;
        ChromiumSafariOptions options;
        options.extensionBundle = QStringLiteral(QUILLMOTE_TEST_SAFARI_EXTENSION);
        options.allowedDomains = QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};
        options.logFile = folder + QStringLiteral("/chromium.log");
        s_browser = ChromiumSafari::start(options, s_handler, &s_error).release();
    }

    static void TearDownTestSuite()
    {
        delete s_browser;
        delete s_handler;
        delete s_site;
        delete s_outside;
        delete s_folder;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_ready) << "ffmpeg or the local site failed";
        ASSERT_NE(s_browser, nullptr) << s_error.toStdString();
        s_handler->messages.clear();
        s_handler->navigations = 0;
        s_handler->forgetHeld();
        m_channel = std::make_unique<SafariPageChannel>();
        s_handler->channel = m_channel.get();
    }

    void TearDown() override
    {
        s_handler->channel = nullptr;
        m_channel.reset();
        // Replies already posted for the channel find none.
        QCoreApplication::processEvents();
    }

    static QUrl site(const QString &path, bool outside = false)
    {
        return outside ? QUrl(QStringLiteral("http://127.0.0.2:%1/%2").arg(s_outside->port()).arg(path))
                       : QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(s_site->port()).arg(path));
    }

    // Opens the address in a new window and waits until its load has ended
    // and `frames` of its frames run the page scripts.
    static Tab open(const QUrl &url, int frames = 1)
    {
        const Tab tab = s_browser->activeTab(s_browser->openWindow(url));
        EXPECT_TRUE(tab && s_browser->waitForLoad(tab, kPatienceMs)) << url.toString().toStdString();
        EXPECT_TRUE(channelSpinUntil([&] { return s_browser->scriptFrameCount(tab) >= frames; }, kPatienceMs));
        return tab;
    }

    // Waits until every video of the tab's top document can show a frame
    // (and, with `playing`, plays).
    static void waitForVideos(const Tab &tab, bool playing = false)
    {
        const std::string event = playing ? "playing" : "loadeddata";
        const std::string test = playing ? "!v.paused && v.readyState >= 3" : "v.readyState >= 2";
        const auto ready = s_browser->evaluateInPage(
            tab,
            "Promise.all([...document.querySelectorAll('video')].map(v => new Promise(r => {"
            " if (" + test + ") r(true); else v.addEventListener('" + event + "', () => r(true)); })))"
            ".then(() => true)",
            true);
        ASSERT_TRUE(ready && *ready == json(true));
    }

    Page channelPage(const Tab &tab) { return s_handler->channelPage(s_browser->page(tab)); }
    ChannelTestPage &sentTo(const Tab &tab) { return s_handler->sentTo(s_browser->page(tab)); }

    template<typename T>
    static void await(const Outcome<T> &outcome, int milliseconds = kPatienceMs)
    {
        ASSERT_TRUE(channelSpinUntil([&] { return outcome.done(); }, milliseconds)) << "the channel never answered";
    }

    std::vector<SafariScriptReply> discover(const Page &page)
    {
        Outcome<std::vector<SafariScriptReply>> outcome;
        record(m_channel->discover(page, "capture", std::nullopt), outcome);
        await(outcome);
        EXPECT_FALSE(outcome.error) << "discovery failed";
        return outcome.value.value_or(std::vector<SafariScriptReply>{});
    }

    // The reply of the top document.
    static const SafariScriptReply *top(const std::vector<SafariScriptReply> &replies)
    {
        for (const SafariScriptReply &reply : replies)
            if (reply.top == true)
                return &reply;
        return nullptr;
    }

    SafariScriptReply request(const Page &page, const std::string &document, const std::string &command,
                              std::optional<std::string> token, std::optional<std::string> handle = std::nullopt)
    {
        const std::size_t open = m_channel->openRequests();
        Outcome<SafariScriptReply> outcome;
        record(m_channel->request(page, document, command, "capture", std::move(token), std::move(handle)), outcome);
        await(outcome);
        EXPECT_FALSE(outcome.error) << "the request failed";
        EXPECT_EQ(m_channel->openRequests(), open);
        return outcome.value.value_or(SafariScriptReply{});
    }

    static inline QTemporaryDir *s_folder = nullptr;
    static inline platform::safari::sim::LocalSite *s_site = nullptr;
    static inline platform::safari::sim::LocalSite *s_outside = nullptr;
    static inline ChannelTestHandler *s_handler = nullptr;
    static inline ChromiumSafari *s_browser = nullptr;
    static inline QString s_error;
    static inline bool s_ready = false;

    std::unique_ptr<SafariPageChannel> m_channel;
};

TEST_F(SafariChannelChromiumTest, DiscoveryEndsEarlyOnlyWhenTheWholeFrameTreeReportedAndOtherwiseAtItsBounds)
{
    struct Case
    {
        const char *name;
        QUrl url;
        int frames;     // frames that run the scripts
        int processes;  // frames in processes of their own (the cross-site ones)
        std::optional<bridge::ChromeCaptureError> error;
        std::size_t replies; // "discovery" replies returned
        const char *early;
        const char *blocker;
        int documents; // started scans (the video-less same-site frame counts apart)
        int minimumMs;
        int maximumMs; // exclusive; loose, for a busy machine
    };
    const std::vector<Case> cases = {
        // Every frame answered (the srcdoc frame is known to stay silent): early.
        {"tree", site(QStringLiteral("tree.html")), 4, 1, std::nullopt, 3, "true", "none", 3, 0, 700},
        // The frame of a site outside the allowed ones never answers: the
        // tree stays incomplete, and discovery settles after the early window.
        {"frames", site(QStringLiteral("frames.html")), 4, 2, std::nullopt, 3, "false", "silent-frame", 3, 700, 2500},
        // No script at all: resent until the answer window closes.
        {"outside", site(QStringLiteral("simple.html"), true), 0, 0, bridge::ChromeCaptureError::permission, 0, "false",
         "scans-pending", 0, 2500, 4000},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        const Tab tab = open(each.url, each.frames);
        if (each.frames == 0)
            channelSpin(300); // nothing would start, even given time
        EXPECT_EQ(s_browser->scriptFrameCount(tab), each.frames);
        EXPECT_EQ(s_browser->outOfProcessFrameCount(tab), each.processes);
        const Page page = channelPage(tab);

        ChannelLog log;
        Outcome<std::vector<SafariScriptReply>> outcome;
        record(m_channel->discover(page, "capture", std::nullopt), outcome);
        await(outcome);
        const std::map<std::string, std::string> finish = channelFinishLine(log.lines());
        EXPECT_EQ(outcome.code(), each.error);
        EXPECT_EQ(outcome.value.value_or(std::vector<SafariScriptReply>{}).size(), each.replies);
        EXPECT_EQ(m_channel->openDiscoveries(), 0u);

        ASSERT_FALSE(finish.empty()) << log.lines().join(u'\n').toStdString();
        EXPECT_EQ(finish.at("early"), each.early);
        EXPECT_EQ(finish.at("blocker"), each.blocker);
        EXPECT_EQ(std::stoi(finish.at("documents")), each.documents);
        const int ms = std::stoi(finish.at("ms"));
        EXPECT_GE(ms, each.minimumMs);
        EXPECT_LT(ms, each.maximumMs);
        const int sends = std::stoi(finish.at("sends"));
        if (each.frames == 0) {
            // Every quarter second (plus a poll at most) until 2.5 s.
            EXPECT_GE(sends, 9);
            EXPECT_LE(sends, 10);
        } else {
            EXPECT_GE(sends, 1);
        }
        // Every send repeats the one command, id included.
        std::set<std::string> ids;
        for (const json &sent : sentTo(tab).sent)
            if (sent.value("command", std::string()) == "discover")
                ids.insert(sent.value("id", std::string()));
        EXPECT_EQ(ids.size(), 1u);
        EXPECT_FALSE(log.lines().join(u'\n').contains(QStringLiteral("Discovery timed out")));
    }
}

TEST_F(SafariChannelChromiumTest, TheTopPlayingVideoIsChosenAndAHeldVideoIsFoundAgainInItsDocument)
{
    const Tab tab = open(site(QStringLiteral("tree.html")), 4);
    waitForVideos(tab, true);
    const Page page = channelPage(tab);
    const std::vector<SafariScriptReply> replies = discover(page);
    ASSERT_EQ(replies.size(), 3u);
    const SafariScriptReply *topReply = top(replies);
    ASSERT_NE(topReply, nullptr);

    // The playing top video outranks the paused ones of the nested frame and
    // (being measurable, so ready) the playing one of the cross-site frame.
    const std::optional<SafariSelection> chosen = SafariSelection::choose(replies);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->document, topReply->document);
    ASSERT_TRUE(topReply->discovery && topReply->discovery->videos.size() == 1u);
    EXPECT_EQ(chosen->video.token, topReply->discovery->videos[0].token);

    // The nested frame's second video, held under a handle, is the one found
    // again for that document, though the top video still ranks higher.
    const SafariScriptReply *leaf = nullptr;
    for (const SafariScriptReply &reply : replies)
        if (reply.discovery && reply.discovery->videos.size() == 2u)
            leaf = &reply;
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(leaf->discovery->videos.size(), 2u);
    const std::string token = leaf->discovery->videos[1].token;
    const SafariScriptReply held = request(page, leaf->document, "hold", token, "handle-1");
    EXPECT_EQ(held.kind, "reply");
    EXPECT_EQ(held.ok, true);

    const std::vector<SafariScriptReply> again = discover(page);
    const std::optional<SafariSelection> found = SafariSelection::choose(again, leaf->document);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->document, leaf->document);
    EXPECT_EQ(found->video.token, token);
    EXPECT_TRUE(found->video.held);
    EXPECT_EQ(SafariSelection::choose(again)->document, topReply->document);
    m_channel->cleanup(page, "", "handle-1");
}

TEST_F(SafariChannelChromiumTest, ExtractOfAPausedVideoGivesTheFrameThatFfmpegDecodesAtTheReportedTime)
{
    const Tab tab = open(site(QStringLiteral("simple.html")));
    waitForVideos(tab);
    const auto paused = s_browser->evaluateInPage(
        tab,
        "new Promise(r => { const v = document.querySelector('video'); v.pause();"
        " v.addEventListener('seeked', () => r(v.currentTime), {once: true}); v.currentTime = 1.02; })",
        true);
    ASSERT_TRUE(paused && paused->is_number()) << "the page could not seek";
    const Page page = channelPage(tab);
    const std::optional<SafariSelection> chosen = SafariSelection::choose(discover(page));
    ASSERT_TRUE(chosen);

    const SafariScriptReply end = request(page, chosen->document, "extract", chosen->video.token);
    EXPECT_EQ(end.kind, "end");
    ASSERT_TRUE(end.frame && end.frame->seconds);
    EXPECT_EQ(end.frame->timestampAccuracy, "frame");
    EXPECT_EQ(end.frame->captureMethod, "direct");
    EXPECT_TRUE(end.encodeMs);
    const double seconds = *end.frame->seconds;
    EXPECT_NEAR(seconds, 1.02, 1e-6);
    const QImage image = channelDecodePng(end);
    ASSERT_EQ(image.size(), QSize(320, 240));
    EXPECT_EQ(end.frame->width, 320);
    EXPECT_EQ(end.frame->height, 240);

    // ffmpeg's decode of the frame shown at that time, and of the next one,
    // which must differ clearly for the comparison to mean anything.
    const int shown = int(std::floor(seconds * 25 + 1e-6));
    const std::string folder = s_folder->path().toStdString();
    for (const int n : {shown, shown + 1})
        ASSERT_TRUE(channelFfmpeg({"-i", folder + "/clip.webm", "-vf", "select=eq(n\\," + std::to_string(n) + ")",
                                   "-frames:v", "1", "-pix_fmt", "rgb24",
                                   folder + "/channel-" + std::to_string(n) + ".png"}));
    const QImage same(QString::fromStdString(folder + "/channel-" + std::to_string(shown) + ".png"));
    const QImage next(QString::fromStdString(folder + "/channel-" + std::to_string(shown + 1) + ".png"));
    ASSERT_EQ(same.size(), image.size());
    EXPECT_LT(channelMeanDifference(image, same), 6.0);
    EXPECT_GT(channelMeanDifference(image, next), 6.0);
}

TEST_F(SafariChannelChromiumTest, AFourKNoiseFrameCrossesTheChunkWindowWhole)
{
    const Tab tab = open(site(QStringLiteral("noise.html")));
    waitForVideos(tab);
    const Page page = channelPage(tab);
    const std::optional<SafariSelection> chosen = SafariSelection::choose(discover(page));
    ASSERT_TRUE(chosen);

    const SafariScriptReply end = request(page, chosen->document, "extract", chosen->video.token);
    EXPECT_EQ(end.kind, "end");
    const QImage image = channelDecodePng(end);
    ASSERT_EQ(image.size(), QSize(3840, 2160));
    const QImage reference(s_folder->path() + QStringLiteral("/noise-reference.png"));
    ASSERT_EQ(reference.size(), image.size());
    EXPECT_LT(channelMeanDifference(image, reference), 6.0);

    // Far more chunks than the window holds, each acknowledged once, and the
    // script never ran more than four ahead of the acknowledgements.
    std::vector<std::int64_t> acknowledged;
    for (const json &sent : sentTo(tab).sent)
        if (sent.value("command", std::string()) == "chunkAck")
            acknowledged.push_back(sent.value("index", std::int64_t(-1)));
    ASSERT_GT(acknowledged.size(), 8u);
    for (std::size_t i = 0; i < acknowledged.size(); ++i)
        EXPECT_EQ(acknowledged[i], std::int64_t(i));
    EXPECT_EQ(s_handler->count("chunk"), acknowledged.size());
}

TEST_F(SafariChannelChromiumTest, SmallRequestsAnswerWithOneReply)
{
    struct Case
    {
        const char *name;
        QString path;
        std::string command;
        bool token;
        std::optional<std::string> handle;
        bool ok;
        std::optional<std::string> error; // the frame's error
        std::optional<std::string> url;
    };
    const std::string simple = site(QStringLiteral("simple.html")).toString().toStdString();
    const std::vector<Case> cases = {
        // The video of another site, served without CORS, taints the canvas.
        {"tainted", QStringLiteral("tainted.html"), "extract", true, std::nullopt, false, "pixelExportBlocked",
         std::nullopt},
        {"hold", QStringLiteral("simple.html"), "hold", true, "handle-2", true, std::nullopt, std::nullopt},
        {"location", QStringLiteral("simple.html"), "location", false, std::nullopt, true, std::nullopt, simple},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        const Tab tab = open(site(each.path));
        waitForVideos(tab);
        const Page page = channelPage(tab);
        const std::optional<SafariSelection> chosen = SafariSelection::choose(discover(page));
        ASSERT_TRUE(chosen);
        const SafariScriptReply reply =
            request(page, chosen->document, each.command,
                    each.token ? std::optional(chosen->video.token) : std::nullopt, each.handle);
        EXPECT_EQ(reply.kind, "reply");
        EXPECT_EQ(reply.document, chosen->document);
        EXPECT_EQ(reply.ok, each.ok);
        EXPECT_EQ(reply.frame ? reply.frame->error : std::nullopt, each.error);
        EXPECT_EQ(reply.url, each.url);
        EXPECT_EQ(s_handler->count("begin"), 0u);
    }
}

TEST_F(SafariChannelChromiumTest, ANavigationDuringAnExtractEndsTheRequestWithoutHangingTheChannel)
{
    const Tab tab = open(site(QStringLiteral("noise.html")));
    waitForVideos(tab);
    const Page page = channelPage(tab);
    const std::optional<SafariSelection> chosen = SafariSelection::choose(discover(page));
    ASSERT_TRUE(chosen);

    Outcome<SafariScriptReply> outcome;
    QElapsedTimer clock;
    clock.start();
    record(m_channel->request(page, chosen->document, "extract", "capture", chosen->video.token, std::nullopt),
           outcome);
    // The script sends four chunks and waits for their acknowledgements,
    // which the channel cannot give while the replies are kept back.
    s_handler->holding = true;
    ASSERT_TRUE(channelSpinUntil([&] { return s_handler->count("chunk") >= 4; }, kPatienceMs));
    s_browser->navigate(tab, site(QStringLiteral("simple.html")));
    EXPECT_EQ(s_handler->navigations, 1);
    ASSERT_TRUE(s_browser->waitForLoad(tab, kPatienceMs));
    ASSERT_FALSE(outcome.done());
    s_handler->release();

    // The document that was asked is gone (the acknowledgements of its last
    // chunks go nowhere): nothing ends the transfer but the request's own
    // time limit, counted from the send.
    await(outcome, 20000);
    EXPECT_EQ(outcome.code(), bridge::ChromeCaptureError::timedOut);
    EXPECT_EQ(outcome.resumed, 1);
    EXPECT_GE(clock.elapsed(), SafariPageChannel::requestTimeout.count() - 50);
    EXPECT_EQ(m_channel->openRequests(), 0u);

    // The page goes on: its new document is discovered under a new id and answers.
    ASSERT_TRUE(channelSpinUntil([&] { return s_browser->scriptFrameCount(tab) == 1; }, kPatienceMs));
    const std::optional<SafariSelection> next = SafariSelection::choose(discover(page));
    ASSERT_TRUE(next);
    EXPECT_NE(next->document, chosen->document);
    const SafariScriptReply location = request(page, next->document, "location", std::nullopt);
    EXPECT_EQ(location.url, site(QStringLiteral("simple.html")).toString().toStdString());
}

TEST_F(SafariChannelChromiumTest, CleanupDuringAnExtractEndsItAndStopsTheScript)
{
    const Tab tab = open(site(QStringLiteral("noise.html")));
    waitForVideos(tab);
    const Page page = channelPage(tab);
    const std::optional<SafariSelection> chosen = SafariSelection::choose(discover(page));
    ASSERT_TRUE(chosen);

    Outcome<SafariScriptReply> outcome;
    record(m_channel->request(page, chosen->document, "extract", "capture", chosen->video.token, std::nullopt),
           outcome);
    s_handler->holding = true;
    ASSERT_TRUE(channelSpinUntil([&] { return s_handler->count("chunk") >= 4; }, kPatienceMs));
    ASSERT_FALSE(outcome.done());
    m_channel->cleanup(page, "capture", std::nullopt);
    ASSERT_TRUE(outcome.done()) << "cleanup resumes the caller at once";
    EXPECT_TRUE(outcome.cancelled());
    EXPECT_EQ(m_channel->openRequests(), 0u);

    // The chunks kept back find no request and are not acknowledged; the
    // script, told "clear", sends no more.
    s_handler->release();
    channelSpin(300);
    for (const json &sent : sentTo(tab).sent)
        EXPECT_NE(sent.value("command", std::string()), "chunkAck");
    const std::size_t chunks = s_handler->count("chunk");
    channelSpin(600);
    EXPECT_EQ(s_handler->count("chunk"), chunks);
    EXPECT_EQ(s_handler->count("end"), 0u);
    EXPECT_EQ(outcome.resumed, 1);
}

TEST_F(SafariChannelChromiumTest, MainWorldCodeCannotForgeAReplyToTheChannel)
{
    const Tab tab = open(site(QStringLiteral("simple.html")));
    const Page page = channelPage(tab);
    const std::optional<SafariSelection> chosen = SafariSelection::choose(discover(page));
    ASSERT_TRUE(chosen);

    // A request to a document that will not answer stays open; the page's own
    // code, even knowing its id, tries every way it might have to answer it.
    Outcome<SafariScriptReply> outcome;
    record(m_channel->request(page, "forged-document", "location", "capture", std::nullopt, std::nullopt), outcome);
    const std::string id = sentTo(tab).last("location").value("id", std::string());
    ASSERT_FALSE(id.empty());
    const json forged = {{"id", id}, {"document", "forged-document"}, {"kind", "reply"}, {"ok", true},
                         {"url", "forged"}};
    const auto tried = s_browser->evaluateInPage(
        tab,
        "const reply = " + forged.dump() + ";"
        "const message = {name: 'quillmote-script', userInfo: reply};"
        "window.safari = {extension: {dispatchMessage: () => {}}};"
        "window.postMessage(reply, '*'); window.postMessage(message, '*');"
        "document.dispatchEvent(new CustomEvent('message', {detail: message}));"
        "let called = 0;"
        "for (const name of Object.getOwnPropertyNames(window)) {"
        "  try { if (typeof window[name] === 'function' && /reply|binding|quillmote|safari/i.test(name))"
        "    { window[name](JSON.stringify(message)); ++called; } } catch (e) {}"
        "}"
        "called");
    ASSERT_TRUE(tried);
    EXPECT_EQ(*tried, json(0)) << "the page found something to call";

    // The real document still answers through the channel meanwhile.
    const SafariScriptReply location = request(page, chosen->document, "location", std::nullopt);
    EXPECT_EQ(location.url, site(QStringLiteral("simple.html")).toString().toStdString());
    channelSpin(300);
    EXPECT_FALSE(outcome.done()) << "a forged reply reached the channel";
    EXPECT_EQ(m_channel->openRequests(), 1u);
    for (const json &message : s_handler->messages)
        EXPECT_NE(message.value("id", std::string()), id);
    m_channel->cleanup(page, "capture", std::nullopt);
    EXPECT_TRUE(outcome.cancelled());
}
