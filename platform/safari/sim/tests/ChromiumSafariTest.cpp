// The page scripts in headless Chromium through the simulator, with the test
// playing the extension: it sends the commands and reads the replies.

#include "platform/safari/sim/LocalSite.h"
#include "platform/safari/sim/ChromiumSafari.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <functional>
#include <map>
#include <set>

using platform::safari::ExtensionHandler;
using platform::safari::Page;
using platform::safari::PageProperties;
using platform::safari::Tab;
using platform::safari::Window;
using platform::safari::sim::ChromiumSafari;
using platform::safari::sim::ChromiumSafariOptions;
using nlohmann::json;

namespace {

// Stands in for the extension and keeps what the simulator delivers, in arrival order, so that a
// test can send a command through a Page and then poll here for the replies. Only script messages
// and navigations are stored; the other callbacks do nothing. The lists grow until a test's SetUp
// clears them. Replies are found by the id of the command that caused them, and by their kind
// where that matters.
class Recorder final : public ExtensionHandler
{
public:
    struct Message
    {
        std::string name;
        Page page;
        json info;
    };
    std::vector<Message> messages;
    std::vector<std::pair<Page, std::optional<QUrl>>> navigations;

    void messageReceived(const std::string &name, const Page &page, const std::optional<json> &userInfo) override
    {
        // A message without user info is stored as a null json, so readers must check that info is
        // an object before looking up members.
        messages.push_back({name, page, userInfo.value_or(json())});
    }
    void messageReceivedFromContainingApp(const std::string &, const std::optional<json> &) override {}
    void validateToolbarItem(const Window &, std::function<void(bool, const QString &)>) override {}
    void popoverWillShow(const Window &) override {}
    QObject *popoverViewController() override { return nullptr; }
    void pageWillNavigate(const Page &page, const std::optional<QUrl> &url) override
    {
        navigations.emplace_back(page, url);
    }

    // How many replies to one id there are (without copying them).
    std::size_t count(const std::string &id, const std::string &kind) const
    {
        // The is_object test must come before value(), which throws on anything but an object. The
        // id and kind, where present, must be strings, or value() throws as well. Each match adds
        // true, that is 1.
        std::size_t result = 0;
        for (const Message &message : messages)
            result += message.name == "quillmote-script" && message.info.is_object() &&
                      message.info.value("id", std::string()) == id &&
                      message.info.value("kind", std::string()) == kind;
        return result;
    }

    // The replies to one id, in arrival order.
    std::vector<json> replies(const std::string &id, const std::string &kind = {}) const
    {
        // An empty kind matches every kind. Every hit is copied with its text, which for a chunk
        // can be half a million characters, so loops that poll a large transfer use count()
        // instead.
        std::vector<json> result;
        for (const Message &message : messages)
            if (message.name == "quillmote-script" && message.info.is_object() &&
                message.info.value("id", std::string()) == id &&
                (kind.empty() || message.info.value("kind", std::string()) == kind))
                result.push_back(message.info);
        return result;
    }
};

// Waits by running a nested event loop rather than by sleeping, so that Qt events, and with them
// the messages from the browser, are still handled in the meantime.
void simSpin(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Tests the condition before the clock, so a condition that already holds returns without any
// wait, and a timeout is noticed up to one 10 ms spin late. The condition runs again on every
// pass; callers use this to send acknowledgements from inside it, so it must bear being repeated.
bool simSpinUntil(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        simSpin(10);
    }
    return true;
}

// Runs ffmpeg to its end and tells whether it succeeded. The arguments go straight to the process
// without a shell, so quotes and backslashes in a filter are read by ffmpeg's own parser. A
// program that cannot start, a run over 120 s, a crash and a nonzero exit code all give false. The
// -y lets it overwrite files without asking.
bool simRun(const std::vector<std::string> &arguments)
{
    QStringList list{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    for (const std::string &argument : arguments)
        list << QString::fromStdString(argument);
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), list);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The ASSERT needs a function that returns void, and on failure it leaves only this helper: the
// caller goes on, with the failure recorded. An existing file is replaced, and the QFile closes
// itself on return.
void simWrite(const std::string &path, const std::string &text)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(text));
}

// Mean absolute difference per channel of two images of one size.
double simMeanDifference(const QImage &a, const QImage &b)
{
    // One common format of three bytes per pixel makes the bytes comparable. Scan lines may be
    // padded, so each row is fetched by itself and only width * 3 bytes of it are read. Only the
    // first image's size is consulted, so callers assert equal sizes first.
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    // The result is on the scale 0 to 255. One pixel of (10, 20, 30) against (13, 20, 33) gives (3
    // + 0 + 3) / 3 = 2.
    return sum / (double(x.width()) * x.height() * 3);
}

} // namespace

// Shares one browser, one recorder and the local sites between the tests of the suite; each test
// opens its own window. Windows of earlier tests stay open, so the tests use different ids for
// their commands: a late reply to one test can then not be counted in another.
class ChromiumSafariTest : public ::testing::Test
{
protected:
    // How long an awaited answer may take on a busy machine; an answer that
    // must not come is awaited for a short quiet time instead.
    static constexpr int kPatienceMs = 60000;

    // Runs once, before the first test. The order matters: the sites must listen before the pages
    // are written, because the pages contain their ports, and the recorder must exist before the
    // browser that reports to it. Failures are only noted in s_ready and s_error here; SetUp turns
    // them into test failures.
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        const std::string folder = s_folder->path().toStdString();
        // A 2 s clip whose picture scrolls 16 pixels and turns its hue every
        // frame, so that no two frames are alike, and one 4K frame of grey noise.
        s_ready = simRun({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2,scroll=h=0.05,hue=H=t*PI/2", "-c:v",
                          "libvpx", "-b:v", "2M", "-pix_fmt", "yuv420p", folder + "/clip.webm"}) &&
                  simRun({"-f", "lavfi", "-i", "nullsrc=s=3840x2160:r=25:d=0.04", "-vf",
                          "geq=lum='random(1)*255':cb=128:cr=128", "-frames:v", "1", "-c:v", "libvpx", "-b:v",
                          "40M", "-pix_fmt", "yuv420p", folder + "/noise.webm"}) &&
                  simRun({"-i", folder + "/noise.webm", "-frames:v", "1", "-pix_fmt", "rgb24",
                          folder + "/noise-reference.png"});
        // Two servers over the same folder, so the same files can be had from an address that the
        // extension is allowed on and from one that it is not.
        s_site = new platform::safari::sim::LocalSite(s_folder->path());
        s_outside = new platform::safari::sim::LocalSite(s_folder->path());
        // The name localhost may resolve to the IPv4 or the IPv6 loopback address, so the first
        // site listens on both.
        s_ready = s_ready && s_site->listen({QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress::LocalHostIPv6}) &&
                  s_outside->listen({QHostAddress(QStringLiteral("127.0.0.2"))});
        const std::string cross = "http://localhost:" + std::to_string(s_site->port()) + "/";
        const std::string outside = "http://127.0.0.2:" + std::to_string(s_outside->port()) + "/";
        // Without the default body margin, elements sit exactly at their stated offsets, which the
        // geometry checks add up.
        const std::string plain = "<!doctype html><style>body{margin:0}</style>";
        simWrite(folder + "/frames.html",
                 "<!doctype html><title>Frames</title><style>body{margin:0}"
                 "iframe{position:absolute;border:0;width:300px;height:200px}</style>"
                 "<video src='clip.webm' muted loop autoplay style='position:absolute;left:0;"
                 "top:0;width:320px;height:240px'></video>"
                 "<iframe src='inner.html' style='left:400px;top:10px'></iframe>"
                 "<iframe src='" + cross + "remote.html' style='left:0;top:300px'></iframe>"
                 "<iframe srcdoc='<p>no script' style='left:400px;top:300px'></iframe>"
                 "<iframe src='" + outside + "remote.html' style='left:800px;top:300px'></iframe>");
        simWrite(folder + "/inner.html",
                 plain + "<iframe src='leaf.html' style='position:absolute;left:20px;top:30px;border:0;"
                         "width:200px;height:150px'></iframe>");
        // The frame around this page is 200 by 150. The first video ends at 5 + 160 = 165 and 6 +
        // 120 = 126 and so fits; the second reaches 150 + 160 = 310 and is cut off on the right.
        simWrite(folder + "/leaf.html",
                 plain + "<video src='clip.webm' muted style='position:absolute;left:5px;top:6px;"
                         "width:160px;height:120px'></video>"
                         "<video src='clip.webm' muted style='position:absolute;left:150px;top:6px;"
                         "width:160px;height:120px'></video>");
        simWrite(folder + "/remote.html", plain + "<video src='clip.webm' muted autoplay loop></video>");
        // No autoplay here: the video loads but stays at its first frame, so a test can seek it to
        // a chosen time.
        simWrite(folder + "/simple.html", "<!doctype html><title>Simple</title>"
                                          "<video src='clip.webm' muted preload='auto'></video>");
        // The video is laid out at 640 by 360 although its frames are 3840 by 2160, so an export
        // at layout size would be noticed.
        simWrite(folder + "/noise.html", plain + "<title>Noise</title><video src='noise.webm' muted "
                                                 "preload='auto' style='width:640px;height:360px'></video>");
        simWrite(folder + "/tainted.html", plain + "<video src='" + cross + "clip.webm' muted autoplay loop></video>");

        s_recorder = new Recorder;
        ChromiumSafariOptions options;
        options.extensionBundle = QStringLiteral(QUILLMOTE_TEST_SAFARI_EXTENSION);
        options.allowedDomains = QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};
        // With two device pixels to a CSS pixel, a mix-up of the two units shows in the expected
        // sizes.
        options.deviceScaleFactor = 2;
        options.logFile = s_folder->path() + QStringLiteral("/chromium.log");
        // The suite takes over ownership as a raw pointer and deletes it in TearDownTestSuite. A
        // failed start leaves null here, which SetUp reports together with s_error.
        s_browser = ChromiumSafari::start(options, s_recorder, &s_error).release();
    }

    static void TearDownTestSuite()
    {
        // The browser goes first, since it was given the recorder and loads from the sites; the
        // folder goes last, since its deletion removes the files that the sites serve.
        delete s_browser;
        delete s_recorder;
        delete s_site;
        delete s_outside;
        delete s_folder;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use
        // s_browser without a null check.
        ASSERT_TRUE(s_ready) << "ffmpeg or the local site failed";
        ASSERT_NE(s_browser, nullptr) << s_error.toStdString();
        s_recorder->messages.clear();
        s_recorder->navigations.clear();
    }

    // The path has no leading slash. It is filled in after the port, so a percent sign in it is
    // not taken for a placeholder.
    static QUrl site(const QString &path) { return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(s_site->port()).arg(path)); }

    // Opens the page in a new window and waits until its load has ended and
    // `frames` of its frames run the page scripts.
    static Tab open(const QString &path, int frames = 1, bool privateWindow = false)
    {
        const Window window = s_browser->openWindow(site(path), privateWindow);
        const Tab tab = s_browser->activeTab(window);
        // These are EXPECTs because an ASSERT cannot be used in a function that returns a value;
        // after a failure the tab is returned all the same.
        EXPECT_TRUE(tab && s_browser->waitForLoad(tab, kPatienceMs)) << path.toStdString();
        // Waits for at least the wanted number only; a test that needs the exact number checks it
        // itself.
        EXPECT_TRUE(simSpinUntil([&] { return s_browser->scriptFrameCount(tab) >= frames; }, kPatienceMs));
        return tab;
    }

    static void waitForVideo(const Tab &tab)
    {
        // A readyState of 2 means that the current frame can be drawn. It is tested first because
        // loadeddata does not fire again for a video that is already that far. The script yields a
        // promise, hence the trailing true.
        const auto ready = s_browser->evaluateInPage(
            tab,
            "new Promise(r => { const v = document.querySelector('video');"
            " if (v.readyState >= 2) r(true); else v.addEventListener('loadeddata', () => r(true)); })",
            true);
        ASSERT_TRUE(ready && *ready == json(true));
    }

    // Runs a discovery and returns every reply to it once `documents` results
    // have come and the page has been quiet for a moment.
    static std::vector<json> discover(const Page &page, const std::string &id, std::size_t documents = 1)
    {
        // The id must be new for the page, since the scripts do not answer a repeated discovery.
        // The capture ID is the same "c" that command() uses, so a clear of "c" reaches the
        // transfers started through it.
        page.dispatchMessageToScript("quillmote-script", {{"id", id}, {"command", "discover"}, {"captureID", "c"}});
        EXPECT_TRUE(simSpinUntil([&] { return s_recorder->count(id, "discovery") >= documents; }, kPatienceMs));
        // The quiet time lets surplus replies arrive too, so that callers can check that there are
        // none. What is returned holds every kind of reply to the id, not only the results.
        simSpin(400);
        return s_recorder->replies(id);
    }

    // Gives null when the top document has not answered. Callers assert is_object() before they
    // index the result, because operator[] on a const json needs the key to exist.
    static json topDiscovery(const std::vector<json> &replies)
    {
        for (const json &reply : replies)
            if (reply.value("kind", std::string()) == "discovery" && reply.value("top", false))
                return reply;
        return json();
    }

    static json command(const std::string &id, const std::string &document, const std::string &name,
                        const std::map<std::string, std::string> &extra = {})
    {
        // Addresses one document, unlike a discovery, which names none. The extra members are
        // strings only and would replace a fixed member of the same name; acknowledgements need a
        // number as index and are therefore built by hand.
        json message = {{"id", id}, {"document", document}, {"command", name}, {"captureID", "c"}};
        for (const auto &[key, value] : extra)
            message[key] = value;
        return message;
    }

    // The test framework makes a new fixture object for each test, so what the tests share has to
    // be static.
    static inline QTemporaryDir *s_folder = nullptr;
    static inline platform::safari::sim::LocalSite *s_site = nullptr;
    static inline platform::safari::sim::LocalSite *s_outside = nullptr;
    static inline Recorder *s_recorder = nullptr;
    static inline ChromiumSafari *s_browser = nullptr;
    static inline QString s_error;
    static inline bool s_ready = false;
};

TEST_F(ChromiumSafariTest, DiscoveryHearsEveryScriptedFrameWithItsPlaceInTheTree)
{
    // Scripts run in the top page, its same-site frame and that frame's child,
    // and the cross-site frame; not in the srcdoc frame nor on 127.0.0.2.
    const Tab tab = open(QStringLiteral("frames.html"), 4);
    const Page page = s_browser->page(tab);
    // The localhost and 127.0.0.2 frames are cross-site: each in a process of its own.
    EXPECT_EQ(s_browser->outOfProcessFrameCount(tab), 2);
    // open() was content with four or more; this makes sure that no fifth frame runs the scripts.
    EXPECT_EQ(s_browser->scriptFrameCount(tab), 4);

    const std::vector<json> replies = discover(page, "d1", 4);
    std::map<std::string, json> started;   // by frame path
    std::map<std::string, json> discovery; // by frame path
    // The frame path is taken from the start message, so this map from document to path is what
    // joins a document's result to its start.
    std::map<std::string, std::string> pathOf;
    for (const json &reply : replies)
        if (reply["kind"] == "discoveryStarted") {
            // Fatal, because the lookups below on a const reply need the key to be there.
            ASSERT_TRUE(reply.contains("framePath")) << reply.dump();
            started[reply["framePath"]] = reply;
            pathOf[reply["document"]] = reply["framePath"];
        }
    // A second pass, once all the paths are known, so it does not matter how the replies of
    // different frames were interleaved.
    for (const json &reply : replies)
        if (reply["kind"] == "discovery")
            discovery[pathOf[reply["document"]]] = reply;
    ASSERT_EQ(started.size(), 4u) << json(replies).dump();
    ASSERT_EQ(discovery.size(), 4u);
    EXPECT_EQ(replies.size(), 8u) << "one start and one result per document";

    // What one document should report about itself. The path lists the child indexes from the top
    // page down, so "0/0" is the first frame in the first frame and the empty path is the top
    // page. Videos and children count only what is directly in that document, not in the frames
    // below it.
    struct Expected
    {
        const char *path;
        bool top;
        std::size_t videos;
        int children;
        std::set<int> scriptless;
    };
    for (const Expected &expected : {Expected{"", true, 1, 4, {2}}, Expected{"0", false, 0, 1, {}},
                                     Expected{"0/0", false, 2, 0, {}}, Expected{"1", false, 1, 0, {}}}) {
        SCOPED_TRACE(expected.path);
        const json &start = started[expected.path];
        EXPECT_EQ(start["top"], expected.top);
        EXPECT_EQ(start["hasVideo"], expected.videos > 0);
        EXPECT_EQ(start["childFrameCount"], expected.children);
        EXPECT_EQ(start["scriptlessFrames"].get<std::set<int>>(), expected.scriptless);
        const json &result = discovery[expected.path];
        EXPECT_EQ(result["top"], expected.top);
        EXPECT_EQ(result["childFrameCount"], expected.children);
        EXPECT_EQ(result["discovery"]["videos"].size(), expected.videos);
        EXPECT_GE(result.value("browserMajor", 0), 1);
    }
    const json top = discovery[""]["discovery"];
    EXPECT_EQ(top["title"], "Frames");
    EXPECT_EQ(top["url"], site(QStringLiteral("frames.html")).toString().toStdString());
    // CSS pixels: the device scale factor of 2 does not enter here, unlike in the screenshot test.
    EXPECT_EQ(top["viewport"], json({{"width", 1280}, {"height", 720}}));
    const json topVideo = top["videos"][0];
    EXPECT_EQ(topVideo["order"], 0);
    EXPECT_EQ(topVideo["held"], false);
    // Also in CSS pixels: 76800, where device pixels would give four times as much.
    EXPECT_EQ(topVideo["area"], 320.0 * 240.0);
    EXPECT_TRUE(topVideo["token"].is_string());
    EXPECT_EQ(topVideo["source"]["url"], site(QStringLiteral("clip.webm")).toString().toStdString());

    // The nested video in top-viewport units: 400 + 20 + 5, 10 + 30 + 6.
    const json leaf = discovery["0/0"]["discovery"]["videos"][0]["geometry"];
    EXPECT_EQ(leaf["x"], 425);
    EXPECT_EQ(leaf["y"], 46);
    EXPECT_EQ(leaf["width"], 160);
    EXPECT_EQ(leaf["height"], 120);
    EXPECT_EQ(leaf["full"], true);
    EXPECT_EQ(leaf["pip"], false);
    // The second one sticks out of its own frame, though not out of the page.
    const json clipped = discovery["0/0"]["discovery"]["videos"][1];
    EXPECT_EQ(clipped["order"], 1);
    // 400 + 20 + 150: the offsets of both frames and of the video within the innermost page.
    EXPECT_EQ(clipped["geometry"]["x"], 570);
    EXPECT_EQ(clipped["geometry"]["full"], false);
    // Above a frame of another site, the script cannot measure where it sits.
    EXPECT_FALSE(discovery["1"]["discovery"]["videos"][0].contains("geometry"));

    // A resend of the same discovery is not answered twice.
    page.dispatchMessageToScript("quillmote-script", {{"id", "d1"}, {"command", "discover"}, {"captureID", "c"}});
    // A reply that must not come cannot be awaited, so the test gives it a fixed time in which to
    // show up.
    simSpin(500);
    EXPECT_EQ(s_recorder->replies("d1").size(), replies.size());
}

// Follows one transfer through its whole protocol: a begin with the frame's data and the total
// length, numbered chunks of base64 text, and an end. Acknowledgements are held back at first to
// expose the limit of four outstanding chunks, then given freely, and the joined text is decoded
// and compared with the picture that ffmpeg makes of the same file.
TEST_F(ChromiumSafariTest, ExtractSendsTheFrameInAcknowledgedChunksOfAtMostFourAhead)
{
    const Tab tab = open(QStringLiteral("noise.html"));
    waitForVideo(tab);
    const Page page = s_browser->page(tab);
    const json top = topDiscovery(discover(page, "d2"));
    ASSERT_TRUE(top.is_object());
    const std::string document = top["document"];
    const std::string token = top["discovery"]["videos"][0]["token"];

    page.dispatchMessageToScript("quillmote-script", command("x2", document, "extract", {{"token", token}}));
    // Two views of the same replies: the first copies the texts for the final check, the second
    // only counts and is cheap enough for polling.
    auto chunks = [] { return s_recorder->replies("x2", "chunk"); };
    auto chunkCount = [] { return s_recorder->count("x2", "chunk"); };
    ASSERT_TRUE(simSpinUntil([&] { return chunkCount() >= 4; }, kPatienceMs));
    // Time for a fifth chunk to arrive, should the window not hold.
    simSpin(400);
    ASSERT_EQ(chunkCount(), 4u) << "no fifth chunk before an acknowledgement";
    const std::vector<json> begin = s_recorder->replies("x2", "begin");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0]["frame"]["width"], 3840);
    EXPECT_EQ(begin[0]["frame"]["height"], 2160);
    EXPECT_FALSE(begin[0]["frame"].contains("png"));
    EXPECT_EQ(begin[0]["frame"]["captureMethod"], "direct");
    EXPECT_EQ(begin[0]["frame"]["seconds"], 0);
    EXPECT_TRUE(begin[0].contains("encodeMs"));
    const long long count = begin[0]["count"];
    // The count is in base64 characters. More than 6 * 524288 = 3145728 of them need at least
    // seven chunks, so the limits seen at four and at six chunks come from the window and not from
    // the end of the data.
    ASSERT_GT(count, 6 * 524288) << "the frame must need more than the window";

    // Sent by hand for one index at a time; the id and the document together name the transfer.
    auto ack = [&](int index) {
        page.dispatchMessageToScript("quillmote-script",
                                     {{"command", "chunkAck"}, {"id", "x2"}, {"document", document}, {"index", index}});
    };
    // A later acknowledgement does not move the window past a missing one.
    ack(1);
    simSpin(400);
    EXPECT_EQ(chunkCount(), 4u);
    // Now 0 and 1 are both acknowledged and the lowest open index is 2, so chunks 2 to 5 may be
    // under way: six sent in all.
    ack(0);
    ASSERT_TRUE(simSpinUntil([&] { return chunkCount() >= 6; }, kPatienceMs));
    simSpin(200);
    EXPECT_EQ(chunkCount(), 6u);

    // From here on every chunk is acknowledged as it comes.
    std::set<int> acknowledged{0, 1};
    // The condition does the work here: on each pass it acknowledges the chunks that it has not
    // seen before, told by whether insert() added the index. It walks the stored messages directly
    // so as not to copy the texts every 10 ms.
    ASSERT_TRUE(simSpinUntil(
        [&] {
            for (const Recorder::Message &message : s_recorder->messages)
                if (message.info.value("id", std::string()) == "x2" && message.info.value("kind", std::string()) == "chunk" &&
                    acknowledged.insert(message.info["index"].get<int>()).second)
                    ack(message.info["index"]);
            return s_recorder->count("x2", "end") > 0;
        },
        kPatienceMs));
    std::string base64;
    int expectedIndex = 0;
    for (const json &chunk : chunks()) {
        // Compares in arrival order, so a chunk that is missing, doubled or out of turn fails
        // here.
        EXPECT_EQ(chunk["index"], expectedIndex++);
        const std::string text = chunk["text"];
        EXPECT_LE(text.size(), 524288u);
        EXPECT_FALSE(text.empty());
        base64 += text;
    }
    EXPECT_EQ(static_cast<long long>(base64.size()), count);
    // The pieces are joined before decoding, so chunk borders need not fall on base64 groups.
    // Naming the format makes data of another type fail to load.
    const QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(base64)), "PNG");
    ASSERT_EQ(image.size(), QSize(3840, 2160));
    // Decoded by ffmpeg from the encoded clip, not taken from the noise before encoding, so the
    // loss of the video codec is in both pictures and does not count as a difference.
    const QImage reference(s_folder->path() + QStringLiteral("/noise-reference.png"));
    ASSERT_EQ(reference.size(), image.size());
    // Leaves room for small differences in colour conversion between the two decoders. Two
    // unrelated pictures of uniform noise would be about 255 / 3 = 85 apart.
    EXPECT_LT(simMeanDifference(image, reference), 6.0);
}

TEST_F(ChromiumSafariTest, APausedVideoGivesTheFrameThatFfmpegDecodesAtTheReportedTime)
{
    const Tab tab = open(QStringLiteral("simple.html"));
    waitForVideo(tab);
    // The listener is added before the seek starts, so the event cannot be missed. At 25 frames a
    // second, frame 25 is shown from 1.00 to 1.04 s; 1.02 lies in its middle, away from both
    // borders where rounding could pick a neighbour.
    const auto paused = s_browser->evaluateInPage(
        tab,
        "new Promise(r => { const v = document.querySelector('video'); v.pause();"
        " v.addEventListener('seeked', () => r(v.currentTime), {once: true}); v.currentTime = 1.02; })",
        true);
    ASSERT_TRUE(paused && paused->is_number());
    ASSERT_NEAR(paused->get<double>(), 1.02, 1e-6) << "the page could not seek";
    const Page page = s_browser->page(tab);
    const json top = topDiscovery(discover(page, "d13"));
    ASSERT_TRUE(top.is_object());
    const std::string document = top["document"];
    page.dispatchMessageToScript(
        "quillmote-script", command("x6", document, "extract", {{"token", top["discovery"]["videos"][0]["token"]}}));
    std::set<int> acknowledged;
    // As in the test above, the condition acknowledges each new chunk as it polls. Copying the
    // replies is affordable because the frame is only 320 by 240.
    ASSERT_TRUE(simSpinUntil(
        [&] {
            for (const json &chunk : s_recorder->replies("x6", "chunk"))
                if (acknowledged.insert(chunk["index"].get<int>()).second)
                    page.dispatchMessageToScript("quillmote-script", {{"command", "chunkAck"},
                                                                      {"id", "x6"},
                                                                      {"document", document},
                                                                      {"index", chunk["index"]}});
            return s_recorder->count("x6", "end") > 0;
        },
        kPatienceMs));
    // at() throws when no begin has come, which fails the test, where a plain index would read
    // past the end.
    const json frame = s_recorder->replies("x6", "begin").at(0)["frame"];
    EXPECT_EQ(frame["timestampAccuracy"], "frame");
    const double seconds = frame["seconds"];
    EXPECT_NEAR(seconds, 1.02, 1e-6);
    std::string base64;
    for (const json &chunk : s_recorder->replies("x6", "chunk"))
        base64 += chunk["text"].get<std::string>();
    const QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(base64)), "PNG");
    ASSERT_EQ(image.size(), QSize(320, 240));

    // ffmpeg's decode of the frame shown at that time, and of the next one,
    // which must differ clearly for the comparison to mean anything.
    const int shown = int(std::floor(seconds * 25 + 1e-6));
    const std::string folder = s_folder->path().toStdString();
    // The select filter counts frames from 0. The comma inside eq() is escaped because a bare one
    // would separate two filters.
    for (const int n : {shown, shown + 1})
        ASSERT_TRUE(simRun({"-i", folder + "/clip.webm", "-vf", "select=eq(n\\," + std::to_string(n) + ")",
                            "-frames:v", "1", "-pix_fmt", "rgb24", folder + "/clip-" + std::to_string(n) + ".png"}));
    const QImage same(QString::fromStdString(folder + "/clip-" + std::to_string(shown) + ".png"));
    const QImage next(QString::fromStdString(folder + "/clip-" + std::to_string(shown + 1) + ".png"));
    ASSERT_EQ(same.size(), image.size());
    EXPECT_LT(simMeanDifference(image, same), 6.0);
    // The same limit from the other side: the export must be near the shown frame and far from the
    // next, so being one frame off fails both checks.
    EXPECT_GT(simMeanDifference(image, next), 6.0);
}

TEST_F(ChromiumSafariTest, ClearEndsTheTransfersOfItsCapture)
{
    const Tab tab = open(QStringLiteral("noise.html"));
    waitForVideo(tab);
    const Page page = s_browser->page(tab);
    const json top = topDiscovery(discover(page, "d3"));
    ASSERT_TRUE(top.is_object());
    const std::string document = top["document"];
    page.dispatchMessageToScript(
        "quillmote-script", command("x3", document, "extract", {{"token", top["discovery"]["videos"][0]["token"]}}));
    ASSERT_TRUE(simSpinUntil([&] { return s_recorder->count("x3", "chunk") >= 4; }, kPatienceMs));

    // Another capture's clear changes nothing; this capture's ends the transfer.
    page.dispatchMessageToScript("quillmote-script", {{"id", "k1"}, {"command", "clear"}, {"captureID", "other"}});
    // Acknowledging chunk 0 makes room for exactly one more. That a fifth chunk comes shows that
    // the transfer outlived the clear of the other capture.
    page.dispatchMessageToScript("quillmote-script",
                                 {{"command", "chunkAck"}, {"id", "x3"}, {"document", document}, {"index", 0}});
    ASSERT_TRUE(simSpinUntil([&] { return s_recorder->count("x3", "chunk") >= 5; }, kPatienceMs));
    page.dispatchMessageToScript("quillmote-script", {{"id", "k2"}, {"command", "clear"}, {"captureID", "c"}});
    // Without the clear, these acknowledgements would open the window for four more chunks; now
    // none of them may bring another.
    for (int index = 1; index < 5; ++index)
        page.dispatchMessageToScript("quillmote-script",
                                     {{"command", "chunkAck"}, {"id", "x3"}, {"document", document}, {"index", index}});
    simSpin(600);
    EXPECT_EQ(s_recorder->count("x3", "chunk"), 5u);
    // A cleared transfer stops silently, without an end message.
    EXPECT_TRUE(s_recorder->replies("x3", "end").empty());
}

TEST_F(ChromiumSafariTest, ANavigationDuringAnExtractEndsTheTransferWithTheDocument)
{
    const Tab tab = open(QStringLiteral("noise.html"));
    waitForVideo(tab);
    const Page page = s_browser->page(tab);
    const json top = topDiscovery(discover(page, "d11"));
    ASSERT_TRUE(top.is_object());
    const std::string document = top["document"];
    page.dispatchMessageToScript(
        "quillmote-script", command("x5", document, "extract", {{"token", top["discovery"]["videos"][0]["token"]}}));
    ASSERT_TRUE(simSpinUntil([&] { return s_recorder->count("x5", "chunk") >= 4; }, kPatienceMs));

    s_browser->navigate(tab, site(QStringLiteral("simple.html")));
    ASSERT_TRUE(s_browser->waitForLoad(tab, kPatienceMs));
    // Only the explicit navigation is counted; opening the window has added none since SetUp.
    EXPECT_EQ(s_recorder->navigations.size(), 1u);
    // The same Page now shows the new document, but these messages name the old one, so they must
    // not revive the transfer.
    for (int index = 0; index < 4; ++index)
        page.dispatchMessageToScript("quillmote-script",
                                     {{"command", "chunkAck"}, {"id", "x5"}, {"document", document}, {"index", index}});
    // The new document's script has to be running before the discovery is sent, or nothing would
    // answer it.
    EXPECT_TRUE(simSpinUntil([&] { return s_browser->scriptFrameCount(tab) == 1; }, kPatienceMs));
    const json next = topDiscovery(discover(page, "d12"));
    // Checked only after the discovery, whose round trip and quiet time have given a stray chunk
    // the chance to arrive.
    EXPECT_EQ(s_recorder->count("x5", "chunk"), 4u);
    EXPECT_TRUE(s_recorder->replies("x5", "end").empty());
    ASSERT_TRUE(next.is_object());
    EXPECT_NE(next["document"], document) << "a new document names itself anew";
    EXPECT_EQ(next["discovery"]["title"], "Simple");
}

TEST_F(ChromiumSafariTest, AVideoOfAnotherSiteWithoutCorsCannotBeExported)
{
    const Tab tab = open(QStringLiteral("tainted.html"));
    waitForVideo(tab);
    const Page page = s_browser->page(tab);
    const json top = topDiscovery(discover(page, "d4"));
    ASSERT_TRUE(top.is_object());
    page.dispatchMessageToScript(
        "quillmote-script",
        command("x4", top["document"], "extract", {{"token", top["discovery"]["videos"][0]["token"]}}));
    // Waits for a reply of any kind. With exactly one expected, the refusal must come instead of a
    // begin and chunks, not after them.
    ASSERT_TRUE(simSpinUntil([&] { return !s_recorder->replies("x4").empty(); }, kPatienceMs));
    const std::vector<json> replies = s_recorder->replies("x4");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["kind"], "reply");
    EXPECT_EQ(replies[0]["ok"], false);
    EXPECT_EQ(replies[0]["frame"]["error"], "pixelExportBlocked");
}

TEST_F(ChromiumSafariTest, HoldReleaseAndLocationAnswerOnlyForTheirDocument)
{
    const Tab tab = open(QStringLiteral("simple.html"));
    const Page page = s_browser->page(tab);
    const json top = topDiscovery(discover(page, "d5"));
    ASSERT_TRUE(top.is_object());
    const std::string document = top["document"];
    const std::string token = top["discovery"]["videos"][0]["token"];

    struct Case
    {
        const char *id;
        json message;
        json expected; // the reply's members that matter; null: no reply at all
    };
    const std::string url = site(QStringLiteral("simple.html")).toString().toStdString();
    // The third case gives a valid token with the wrong document, so it is the document alone that
    // must keep it unanswered. Only the first case sets a hold, under the handle H.
    const std::vector<Case> cases = {
        {"h1", command("h1", document, "hold", {{"token", token}, {"handle", "H"}}), {{"ok", true}}},
        {"h2", command("h2", document, "hold", {{"token", "no-such-video"}, {"handle", "G"}}), {{"ok", false}}},
        {"h3", command("h3", "another-document", "hold", {{"token", token}, {"handle", "G"}}), nullptr},
        {"l1", command("l1", document, "location"), {{"ok", true}, {"url", url}}},
        {"l2", command("l2", "another-document", "location"), nullptr},
    };
    for (const Case &each : cases)
        page.dispatchMessageToScript("quillmote-script", each.message);
    // The commands are handled in order: once the last answered one is in,
    // the others have been handled too.
    ASSERT_TRUE(simSpinUntil([&] { return !s_recorder->replies("l1").empty(); }, kPatienceMs));
    // The last case comes after the answered one that was awaited, so a wrong reply to it needs
    // this time to show.
    simSpin(400);
    for (const Case &each : cases) {
        SCOPED_TRACE(each.id);
        const std::vector<json> replies = s_recorder->replies(each.id);
        if (each.expected.is_null()) {
            EXPECT_TRUE(replies.empty());
            continue;
        }
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["kind"], "reply");
        EXPECT_EQ(replies[0]["document"], document);
        // Compares only the members listed in the case; others in the reply are left unchecked.
        for (const auto &[key, value] : each.expected.items())
            EXPECT_EQ(replies[0][key], value) << key;
    }

    // Reads the hold back through a fresh discovery, so each call needs an id not used before. If
    // no result came, this gives null, which equals neither true nor false and fails either check.
    auto held = [&](const std::string &id) {
        return topDiscovery(discover(page, id))["discovery"]["videos"][0]["held"];
    };
    EXPECT_EQ(held("d6"), true);
    // A release of another handle keeps the hold; its own handle ends it.
    page.dispatchMessageToScript("quillmote-script",
                                 {{"id", "r1"}, {"command", "release"}, {"captureID", ""}, {"handle", "G"}});
    // G appeared only in the two commands that were to set no hold, so releasing it has nothing to
    // end.
    EXPECT_EQ(held("d7"), true);
    page.dispatchMessageToScript("quillmote-script",
                                 {{"id", "r2"}, {"command", "release"}, {"captureID", ""}, {"handle", "H"}});
    EXPECT_EQ(held("d8"), false);
}

TEST_F(ChromiumSafariTest, ThePagesOwnScriptsNeitherSeeCommandsNorForgeReplies)
{
    const Tab tab = open(QStringLiteral("simple.html"));
    const Page page = s_browser->page(tab);
    // The page listens to everything it could hear and looks for the bridge.
    const auto visible = s_browser->evaluateInPage(
        tab, "window.heard = []; window.addEventListener('message', e => window.heard.push(e.data), true);"
             "document.addEventListener('message', e => window.heard.push(e.data), true);"
             "[typeof safari, typeof __quillmoteDeliver,"
             " Object.getOwnPropertyNames(window).filter(n => /quillmote/i.test(n)).length]");
    ASSERT_TRUE(visible);
    // An array of three: neither global exists for the page, and no property of its window has the
    // extension's name in it.
    EXPECT_EQ(*visible, json({"undefined", "undefined", 0}));

    // Sent after the page has set up its listeners, so a command that leaked into the page's own
    // world would be recorded.
    const json top = topDiscovery(discover(page, "d9"));
    ASSERT_TRUE(top.is_object());
    const std::string document = top["document"];

    // Every way the page might try: its own shim, a posted message, every
    // global function whose name mentions a reply or a binding.
    const auto forged = s_browser->evaluateInPage(
        tab,
        "const reply = {id: 'forged', document: '" + document + "', kind: 'reply', ok: true};"
        "window.safari = {extension: {dispatchMessage: () => {}}};"
        "window.postMessage(reply, '*');"
        "let called = 0;"
        "for (const name of Object.getOwnPropertyNames(window)) {"
        "  try { if (typeof window[name] === 'function' && /reply|binding|quillmote/i.test(name))"
        "    { window[name](JSON.stringify({name: 'quillmote-script', userInfo: reply})); ++called; } } catch (e) {}"
        "}"
        "called");
    ASSERT_TRUE(forged);
    EXPECT_EQ(*forged, json(0));
    // A real round trip after the attempts: it shows that the page's own safari object has not
    // broken the bridge, and gives a forged reply time to arrive before the check.
    page.dispatchMessageToScript("quillmote-script", command("l3", document, "location"));
    ASSERT_TRUE(simSpinUntil([&] { return !s_recorder->replies("l3").empty(); }, kPatienceMs));
    simSpin(300);
    EXPECT_TRUE(s_recorder->replies("forged").empty());
    // The page hears its own posted message, which the filter drops by its id; anything left over
    // would have come from the extension's side.
    const auto heard = s_browser->evaluateInPage(tab, "window.heard.filter(d => d && d.id !== 'forged').length");
    ASSERT_TRUE(heard);
    EXPECT_EQ(*heard, json(0)) << "the page saw a command";
}

TEST_F(ChromiumSafariTest, HandlesServeTheGettersOfTheBrowser)
{
    const Tab tab = open(QStringLiteral("simple.html"), 1, true);
    const Page page = s_browser->page(tab);

    std::optional<PageProperties> properties;
    // The answer comes through a callback, so the test waits until the optional is filled.
    page.getProperties([&](std::optional<PageProperties> value) { properties = value; });
    ASSERT_TRUE(simSpinUntil([&] { return properties.has_value(); }, kPatienceMs));
    EXPECT_EQ(properties->url, site(QStringLiteral("simple.html")));
    EXPECT_EQ(properties->title, QStringLiteral("Simple"));
    EXPECT_TRUE(properties->usesPrivateBrowsing);
    EXPECT_TRUE(properties->active);

    // Device pixels: the 1280 × 720 viewport at scale 2.
    std::optional<QImage> screenshot;
    // A flag of its own, because an empty optional is a possible answer and could not be told from
    // no answer yet.
    bool answered = false;
    page.getScreenshotOfVisibleArea([&](std::optional<QImage> image) {
        screenshot = std::move(image);
        answered = true;
    });
    ASSERT_TRUE(simSpinUntil([&] { return answered; }, kPatienceMs));
    ASSERT_TRUE(screenshot);
    EXPECT_EQ(screenshot->size(), QSize(2560, 1440));

    // The tab keeps its page across a navigation; the handler hears of it
    // first, and the new document's script answers.
    s_browser->navigate(tab, site(QStringLiteral("frames.html")));
    // Checked as soon as navigate() returns, before the load is awaited. This is fatal because the
    // next line reads the first entry.
    ASSERT_EQ(s_recorder->navigations.size(), 1u);
    EXPECT_EQ(s_recorder->navigations[0].first, page);
    EXPECT_TRUE(s_browser->waitForLoad(tab, kPatienceMs));
    std::optional<Page> active;
    // Read without any wait, so the test counts on the callback having run before the call
    // returns.
    tab.getActivePage([&](std::optional<Page> value) { active = value; });
    EXPECT_EQ(active, page);
    EXPECT_TRUE(simSpinUntil([&] { return s_browser->scriptFrameCount(tab) >= 4; }, kPatienceMs));
    EXPECT_EQ(topDiscovery(discover(page, "d10", 4))["discovery"]["title"], "Frames");

    // A window that is not private says so.
    const Tab other = open(QStringLiteral("simple.html"));
    std::optional<PageProperties> otherProperties;
    s_browser->page(other).getProperties([&](std::optional<PageProperties> value) { otherProperties = value; });
    ASSERT_TRUE(simSpinUntil([&] { return otherProperties.has_value(); }, kPatienceMs));
    EXPECT_FALSE(otherProperties->usesPrivateBrowsing);
    // Emptied first, or the wait below would be satisfied at once by the answer from before the
    // second window was opened.
    properties.reset();
    page.getProperties([&](std::optional<PageProperties> value) { properties = value; });
    ASSERT_TRUE(simSpinUntil([&] { return properties.has_value(); }, kPatienceMs));
    EXPECT_FALSE(properties->active) << "the newer window is the active one";
}

TEST_F(ChromiumSafariTest, TheBundlesOwnSiteListAdmitsEveryWebPageButNoOtherDocument)
{
    // Without the test's narrower list, the 127.0.0.2 frame runs the scripts
    // too; the srcdoc frame never does.
    Recorder recorder;
    ChromiumSafariOptions options;
    // No allowed domains are set, which leaves the bundle's own list in force.
    options.extensionBundle = QStringLiteral(QUILLMOTE_TEST_SAFARI_EXTENSION);
    QString error;
    const auto browser = ChromiumSafari::start(options, &recorder, &error);
    ASSERT_TRUE(browser) << error.toStdString();
    const Tab tab = browser->activeTab(browser->openWindow(site(QStringLiteral("frames.html"))));
    ASSERT_TRUE(browser->waitForLoad(tab, kPatienceMs));
    // The five are the top page, inner.html, leaf.html and the two copies of remote.html. The
    // srcdoc frame would be a sixth, and the quiet time after this gives it the chance to show.
    ASSERT_TRUE(simSpinUntil([&] { return browser->scriptFrameCount(tab) >= 5; }, kPatienceMs));
    simSpin(500);
    EXPECT_EQ(browser->scriptFrameCount(tab), 5);
}
