/*
 * Runs the visible-area screenshot stage from start to end against a scripted browser, a
 * hand-moved clock and a host that records what it is asked. StageRun::input() leaves an offer
 * with the host and describes the video as the first discovery saw it; start() launches the stage,
 * and runUntil() then alternates event processing, the page's answers and 10 ms clock steps until
 * the outcome is recorded. The tests compare that outcome with the host's records, the browser's
 * screenshot count and the discover messages the page received. Together they pin the order
 * validate, screenshot, validate, second discovery, crop, with the offer discarded once however
 * the run ends.
 */
#include "safari-extension/SafariVisibleAreaScreenshot.h"

#include "SafariChannelTesting.h"

#include "platform/Clock.h"
#include "platform/safari/ScriptedSafari.h"
#include "safari-extension/SafariPageChannel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace channeltesting;
using bridge::ChromeFrame;
using safariextension::SafariCaptureHost;
using safariextension::SafariFallback;
using safariextension::SafariGeometry;
using safariextension::SafariPageChannel;
using safariextension::SafariScreenshotInput;
using safariextension::SafariSelection;
using safariextension::SafariTarget;
using safariextension::SafariVideo;
using safariextension::SafariViewport;
using Error = bridge::ChromeCaptureError;

// The controller as the stage sees it: scripted validation, and a record of
// what the stage asked of it.
class StageTestHost final : public SafariCaptureHost
{
public:
    // Mutable because transportEnvironment() is const and still hands out a pointer to it. It must
    // stay declared before pageChannel, which is constructed with a reference to it.
    mutable platform::ManualClock manualClock; // the transport environment names it
    DrainEvents drain; // the channel's stopped timers end before the clock goes
    SafariPageChannel pageChannel{manualClock};

    bool allowed = true;
    // One entry per validate() call in order; a code makes that call fail.
    std::vector<std::optional<Error>> validateFailures;
    // One entry per validate() call, failed calls included, so its size is also the index of the
    // next call into validateFailures.
    std::vector<bool> validatedVisible;
    std::vector<platform::safari::Page> validatedPages;
    // Counts calls rather than offers dropped: a second discard of an already empty offer still
    // raises it, so an expected 1 also rules out repeats.
    int discards = 0;
    std::vector<bridge::BridgeMessage> sent;
    std::optional<SafariFallback> offer;
    std::vector<platform::safari::Window> windowList;

    platform::Clock &clock() override { return manualClock; }
    SafariPageChannel &channel() override { return pageChannel; }
    safariextension::SafariNativeTransport::Environment transportEnvironment() const override
    {
        return {.bundle = std::nullopt, .clock = &manualClock, .launcher = {}};
    }

    QCoro::Task<std::optional<platform::safari::Window>> activeWindow(std::stop_token) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<SafariTarget> target(platform::safari::Window, std::stop_token) override
    {
        throw bridge::CaptureError(Error::targetUnavailable);
        // Never reached, but a co_return in the body is what makes this a coroutine. Without it
        // the exception would leave at the call itself instead of travelling in the task to
        // whoever awaits it.
        co_return SafariTarget{};
    }
    QCoro::Task<void> validate(SafariTarget target, bool visible, std::stop_token) override
    {
        // The index is taken before the call is recorded. With validateFailures = {nullopt,
        // navigated}, call 0 passes and call 1 throws; calls beyond the end of the list pass.
        const std::size_t call = validatedVisible.size();
        validatedVisible.push_back(visible);
        validatedPages.push_back(target.page);
        if (call < validateFailures.size() && validateFailures[call])
            throw bridge::CaptureError(*validateFailures[call]);
        co_return;
    }

    QCoro::Task<void> send(bridge::BridgeMessage message) override
    {
        sent.push_back(std::move(message));
        co_return;
    }
    // Streamed messages land in the same list as single ones, so a test that finds sent empty has
    // ruled out both ways of sending.
    QCoro::Task<void> stream(std::vector<bridge::BridgeMessage> messages, platform::Clock::BootTime,
                             std::stop_token) override
    {
        for (auto &message : messages)
            sent.push_back(std::move(message));
        co_return;
    }
    bridge::BridgeMessage addressed(bridge::BridgeMessage message) const override { return message; }
    int connectionRevision() const override { return 0; }
    void connectionFailed(int) override {}

    void discardFallback() override
    {
        ++discards;
        offer.reset();
    }
    std::optional<SafariFallback> &fallback() override { return offer; }
    bool screenshotAllowed() const override { return allowed; }

    const std::vector<platform::safari::Window> &windows() const override { return windowList; }
    std::optional<std::string> popupRequest() const override { return std::nullopt; }
    std::optional<SafariTarget> popupCaptureTarget() const override { return std::nullopt; }
    // The same id that StageRun::input() puts into the stage's input and that the discover message
    // must carry as captureID.
    std::optional<std::string> activeRequest() const override { return std::string("C1"); }
    void captureEnded(const std::string &) override {}
};

const std::string stageURL = "https://video.example/watch";
const std::string stageHandle = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

// A ready video, fully in view, with its rectangle in viewport points. The 42.5 seconds must
// reappear in the finished frame.
SafariGeometry stageGeometry(double x, double y, double width = 100, double height = 50)
{
    SafariGeometry geometry;
    geometry.x = x;
    geometry.y = y;
    geometry.width = width;
    geometry.height = height;
    geometry.full = geometry.supported = geometry.ready = true;
    geometry.seconds = 42.5;
    return geometry;
}

// Keeps the default rectangle and clears just the full flag, so a run that has this geometry in
// both discoveries fails over visibility and not over movement.
SafariGeometry stagePartlyHidden()
{
    SafariGeometry geometry = stageGeometry(10.3, 20.5);
    geometry.full = false;
    return geometry;
}

// The token stays v1 for whatever geometry is passed, so the cases vary the rectangle or the held
// flag of one and the same video. The area is fixed at 100 × 50 = 5000 and does not follow a
// resized geometry.
SafariVideo stageVideo(std::optional<SafariGeometry> geometry, bool held = true)
{
    SafariVideo video;
    video.token = "v1";
    video.priority = 1;
    video.area = 5000;
    video.geometry = std::move(geometry);
    video.held = held;
    return video;
}

// A 2,000 × 1,600 pixel screenshot of a 1,000 × 800 point viewport whose
// pixels tell their position.
QImage stageScreenshot()
{
    QImage image(2000, 1600, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        // Example: pixel (300, 513) gets red 44, green 1 and blue (1 << 4) | 2 = 18. Here x >> 8
        // is at most 7 and y >> 8 at most 6, so the two halves of blue never overlap and a crop
        // shifted by one pixel compares unequal.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x & 0xff, y & 0xff, ((x >> 8) << 4) | (y >> 8));
    }
    return image;
}

// What the page's documents answer to the second discovery.
struct StageDiscovery
{
    // The defaults repeat what StageRun::input() hands the stage, so an untouched StageDiscovery
    // confirms the first one and a case changes just the value it is about.
    std::optional<SafariVideo> video = stageVideo(stageGeometry(10.3, 20.5));
    // Any name other than "top" makes answerDiscoveries() play a second document and put the video
    // there.
    std::string videoDocument = "top";
    bool top = true;
    bool topDiscovery = true;
    SafariViewport viewport{1000, 800};
    std::optional<std::string> url = stageURL;
};

// One run of the stage with all it touches. Members are destroyed in reverse order, so the task
// goes before the outcome it reports into, and before the stage, browser and host it was started
// with; keep that order when adding members.
struct StageRun
{
    StageTestHost host;
    platform::safari::ScriptedBrowser browser;
    platform::safari::ScriptedBrowser::Opened opened =
        browser.openWindow(QUrl(QString::fromStdString(stageURL)));
    safariextension::SafariVisibleAreaScreenshot stage;
    std::stop_source stop;
    Outcome<ChromeFrame> outcome;
    QCoro::Task<void> running;
    // Empty means that nobody answers, which leaves the stage waiting on its discovery.
    std::optional<StageDiscovery> second = StageDiscovery{};
    std::vector<std::string> answered;
    // Milliseconds of manual time since the start, moved together with the host's clock in
    // runUntil().
    int now = 0;

    StageRun() { opened.tab->page->screenshot.set(stageScreenshot()); }

    // Besides building the input this places the matching offer with the host, so it has to run
    // before start(). An empty geometry stands for a selected video whose rectangle is not known.
    SafariScreenshotInput input(std::optional<SafariGeometry> first = stageGeometry(10.3, 20.5))
    {
        SafariTarget target{opened.windowHandle(), opened.tabHandle(), opened.pageHandle(), 0, 0,
                            QUrl(QString::fromStdString(stageURL)), 3};
        SafariSelection selection{"top", stageVideo(first)};
        // The time lies 60 s ahead of the manual clock, further than the longest run here (6 s)
        // can reach.
        host.offer = SafariFallback{target, selection, stageHandle, host.manualClock.bootNow() + 60s};
        return {"C1", target, *host.offer, selection, {1000, 800}, stageURL};
    }

    void start(SafariScreenshotInput in) { running = record(stage.take(host, std::move(in), stop.get_token()), outcome); }

    // Reads the page's whole message history on each call, so the result grows and contains
    // discoveries already answered. Messages without a command fall back to "" and are passed
    // over.
    std::vector<nlohmann::json> discoverMessages() const
    {
        std::vector<nlohmann::json> found;
        for (const auto &message : opened.tab->page->messages())
            if (message.name == "quillmote-script" && message.userInfo.value("command", "") == "discover")
                found.push_back(message.userInfo);
        return found;
    }

    // Plays the page's documents: each new discovery is answered at once.
    void answerDiscoveries()
    {
        if (!second)
            return;
        for (const auto &message : discoverMessages()) {
            const std::string id = message.at("id").get<std::string>();
            // runUntil() comes here at every step and the history keeps old messages, so without
            // this check a discovery would be answered again every 10 ms.
            if (std::find(answered.begin(), answered.end(), id) != answered.end())
                continue;
            answered.push_back(id);
            const auto page = opened.pageHandle();
            const bool split = second->videoDocument != "top";
            // In a split page both documents report their start before either delivers its
            // findings; the child's findings then go first and the top document's last.
            host.pageChannel.receive(started(id, "top", second->top, std::nullopt, split ? 1 : 0), page);
            if (split)
                host.pageChannel.receive(started(id, second->videoDocument, false, std::vector{0}, 0), page);
            auto top = discovered(id, "top");
            top.top = second->top;
            if (second->topDiscovery) {
                top.discovery->viewport = second->viewport;
                top.discovery->url = second->url;
            } else {
                top.discovery.reset();
            }
            // In an unsplit page the holder is a copy of the top document's answer, so a video
            // needs that answer to have its discovery: value() throws on an empty one.
            auto holder = split ? discovered(id, second->videoDocument) : top;
            if (second->video)
                holder.discovery.value().videos.push_back(*second->video);
            if (split)
                host.pageChannel.receive(holder, page);
            // Unsplit, the holder has to be sent and not top: the video was added to the copy, and
            // top still lacks it.
            host.pageChannel.receive(split ? top : holder, page);
        }
    }

    // Runs the main thread's posted work, answers the page and moves the
    // clock in 10 ms steps until the stage ends or the limit passes.
    void runUntil(int limitMs, const std::function<void()> &atEachStep = {})
    {
        // Events run first so that the stage's posted work can send its discover message, and
        // again after the answers so that it can act on them. The callback sees that settled
        // state, and the end is checked before the clock moves, so now is the exact step at which
        // the stage ended. Reaching the limit returns with the outcome still open, which callers
        // must assert.
        for (;;) {
            QCoreApplication::processEvents();
            answerDiscoveries();
            QCoreApplication::processEvents();
            if (atEachStep)
                atEachStep();
            if (outcome.done() || now >= limitMs)
                return;
            host.manualClock.advance(10ms);
            now += 10;
        }
    }
};

TEST(SafariVisibleAreaScreenshot, CutsTheFirstRectangleOnceTheSecondDiscoveryConfirmsIt)
{
    // Moved by 0.2 points: still the same video; the cut stays the first
    // rectangle (the second would be one pixel wider).
    for (const double moved : {0.0, 0.2}) {
        StageRun run;
        run.second->video = stageVideo(stageGeometry(10.3 + moved, 20.5));
        run.start(run.input());
        run.runUntil(5000);

        ASSERT_TRUE(run.outcome.done()) << moved;
        ASSERT_TRUE(run.outcome.value) << moved;
        const ChromeFrame &frame = *run.outcome.value;
        // The image has 2 pixels per point. Left 10.3 gives 20.6, rounded up to 21; right 110.3
        // gives 220.6, rounded down to 220; top 20.5 gives 41 and bottom 70.5 gives 141. That
        // leaves 199 × 100. At 10.5 the edges would be 21 and 221, so 200 wide.
        EXPECT_EQ(frame.width, 199) << moved;
        EXPECT_EQ(frame.height, 100) << moved;
        EXPECT_EQ(frame.captureMethod, "screenshot");
        EXPECT_EQ(frame.timestampAccuracy, "approximate");
        EXPECT_EQ(frame.seconds, 42.5);
        // Strict decoding: a stray character makes the result false instead of being skipped.
        const auto png = QByteArray::fromBase64Encoding(QByteArray::fromStdString(frame.png.value_or("")),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(png) << moved;
        // Images of different formats compare unequal, so the decoded PNG is brought to the format
        // of the reference first.
        EXPECT_EQ(QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32),
                  stageScreenshot().copy(21, 41, 199, 100))
            << moved;

        EXPECT_EQ(run.host.discards, 1) << moved;
        EXPECT_FALSE(run.host.offer) << moved;
        EXPECT_TRUE(run.host.sent.empty()) << moved;
        // One validation before the screenshot and one after it, both requiring the page to be
        // visible.
        EXPECT_EQ(run.host.validatedVisible, (std::vector{true, true})) << moved;
        ASSERT_EQ(run.host.validatedPages.size(), 2u);
        EXPECT_EQ(run.host.validatedPages[0], run.opened.pageHandle());
        EXPECT_EQ(run.opened.tab->page->screenshot.calls(), 1);
        // The first discovery is played by input(), so the single message found here is the
        // stage's own second one, carrying the handle from the offer.
        const auto discoveries = run.discoverMessages();
        ASSERT_EQ(discoveries.size(), 1u) << moved;
        EXPECT_EQ(discoveries[0].value("captureID", ""), "C1");
        EXPECT_EQ(discoveries[0].value("handle", ""), stageHandle);
    }
}

TEST(SafariVisibleAreaScreenshot, EveryFailureDiscardsTheOfferAndEndsWithItsCode)
{
    struct Case
    {
        const char *name;
        std::function<void(StageRun &)> arrange;
        Error error;
        int screenshots; // browser screenshots asked for
        bool discovered; // whether the second discovery was sent
        // Rows that leave this out start from the rectangle the default second discovery confirms.
        std::optional<SafariGeometry> first = stageGeometry(10.3, 20.5);
    };
    // The rows follow the stage's path: refused before the screenshot (0, false), between
    // screenshot and discovery (1, false), and after the discovery was sent (1, true). A missing
    // image ends the run at once, while a null or black one is refused only after the discovery.
    // Movement of 0.2 points passes in the test above; 0.25 fails here.
    const Case cases[] = {
        {"screenshots not allowed", [](StageRun &r) { r.host.allowed = false; }, Error::screenshotPermission, 0,
         false},
        {"selected video without geometry", [](StageRun &) {}, Error::screenshotVisibility, 0, false, std::nullopt},
        {"page changed before the screenshot", [](StageRun &r) { r.host.validateFailures = {Error::navigated}; },
         Error::navigated, 0, false},
        {"window no longer active before the screenshot",
         [](StageRun &r) { r.host.validateFailures = {Error::screenshotVisibility}; }, Error::screenshotVisibility, 0,
         false},
        {"page changed during the screenshot",
         [](StageRun &r) { r.host.validateFailures = {std::nullopt, Error::navigated}; }, Error::navigated, 1, false},
        {"no image", [](StageRun &r) { r.opened.tab->page->screenshot.set(std::nullopt); }, Error::screenshotBlocked,
         1, false},
        {"an image without a bitmap", [](StageRun &r) { r.opened.tab->page->screenshot.set(QImage()); },
         Error::screenshotBlocked, 1, true},
        {"a black image",
         [](StageRun &r) {
             QImage black(2000, 1600, QImage::Format_RGB32);
             black.fill(Qt::black);
             r.opened.tab->page->screenshot.set(black);
         },
         Error::screenshotBlocked, 1, true},
        {"second discovery unanswered", [](StageRun &r) { r.second.reset(); }, Error::permission, 1, true},
        {"moved by 0.25 points",
         [](StageRun &r) { r.second->video = stageVideo(stageGeometry(10.3 + 0.25, 20.5)); }, Error::navigated, 1,
         true},
        {"resized by 0.25 points",
         [](StageRun &r) { r.second->video = stageVideo(stageGeometry(10.3, 20.5, 100, 50.25)); }, Error::navigated,
         1, true},
        {"now in picture-in-picture",
         [](StageRun &r) {
             // Same rectangle as in the first discovery, so the picture-in-picture flag alone must
             // cause the failure.
             auto geometry = stageGeometry(10.3, 20.5);
             geometry.pip = true;
             r.second->video = stageVideo(geometry);
         },
         Error::navigated, 1, true},
        {"held video gone", [](StageRun &r) { r.second->video.reset(); }, Error::navigated, 1, true},
        {"video no longer held", [](StageRun &r) { r.second->video = stageVideo(stageGeometry(10.3, 20.5), false); },
         Error::navigated, 1, true},
        {"video found without geometry", [](StageRun &r) { r.second->video = stageVideo(std::nullopt); },
         Error::navigated, 1, true},
        {"held video now in another document", [](StageRun &r) { r.second->videoDocument = "child"; },
         Error::navigated, 1, true},
        {"no top document", [](StageRun &r) { r.second->top = false; }, Error::navigated, 1, true},
        {"viewport one point wider", [](StageRun &r) { r.second->viewport = {1001, 800}; }, Error::navigated, 1,
         true},
        {"viewport one point lower", [](StageRun &r) { r.second->viewport = {1000, 799}; }, Error::navigated, 1,
         true},
        {"address changed", [](StageRun &r) { r.second->url = stageURL + "?t=1"; }, Error::navigated, 1, true},
        {"address missing", [](StageRun &r) { r.second->url.reset(); }, Error::navigated, 1, true},
        // Unchanged between the discoveries, but never fully in view.
        {"video partly scrolled out", [](StageRun &r) { r.second->video = stageVideo(stagePartlyHidden()); },
         Error::screenshotVisibility, 1, true, stagePartlyHidden()},
    };
    for (const auto &c : cases) {
        StageRun run;
        // Arranged before the start, since the first validation and the permission check may run
        // as soon as the stage is launched.
        c.arrange(run);
        run.start(run.input(c.first));
        run.runUntil(5000);

        ASSERT_TRUE(run.outcome.done()) << c.name;
        // The awaiting side must be resumed exactly once, even where a timeout and an answer could
        // both end the wait.
        EXPECT_EQ(run.outcome.resumed, 1) << c.name;
        EXPECT_EQ(run.outcome.code(), c.error) << c.name;
        EXPECT_EQ(run.host.discards, 1) << c.name;
        EXPECT_FALSE(run.host.offer) << c.name;
        EXPECT_TRUE(run.host.sent.empty()) << c.name;
        EXPECT_EQ(run.opened.tab->page->screenshot.calls(), c.screenshots) << c.name;
        EXPECT_EQ(run.discoverMessages().empty(), !c.discovered) << c.name;
        // Also holds for the unanswered discovery: the stage may not leave an entry waiting in the
        // channel.
        EXPECT_EQ(run.host.pageChannel.openDiscoveries(), 0u) << c.name;
    }
}

TEST(SafariVisibleAreaScreenshot, WaitsThreeSecondsForTheScreenshotOrItsCancellation)
{
    struct Case
    {
        const char *name;
        // In manual milliseconds, and a multiple of 10: now moves in tens and is compared for
        // equality.
        std::optional<int> cancelAt;
        int endsAt;
        bool cancelled;
    };
    const Case cases[] = {
        {"no answer", std::nullopt, 3000, false},
        {"cancelled while waiting", 1200, 1200, true},
    };
    for (const auto &c : cases) {
        StageRun run;
        run.opened.tab->page->screenshot.setDelivery(platform::safari::ScriptedDelivery::never);
        run.start(run.input());
        // The limit lies well past the 3000 ms wait, so a stage that never gives up fails at the
        // assertion below and not by hanging.
        run.runUntil(6000, [&] {
            if (c.cancelAt && run.now == *c.cancelAt) {
                run.stop.request_stop();
                // Lets the cancellation run through before runUntil() looks at the outcome; work
                // still queued would otherwise finish a step later, at 1210 instead of 1200.
                QCoreApplication::processEvents();
            }
        });
        ASSERT_TRUE(run.outcome.done()) << c.name;
        EXPECT_EQ(run.now, c.endsAt) << c.name;
        if (c.cancelled)
            EXPECT_TRUE(run.outcome.cancelled()) << c.name;
        else
            EXPECT_EQ(run.outcome.code(), Error::timedOut) << c.name;
        EXPECT_EQ(run.host.discards, 1) << c.name;
        // The second validation belongs after the screenshot, so a run that never got one stops at
        // a single call.
        EXPECT_EQ(run.host.validatedVisible.size(), 1u) << c.name;
        EXPECT_TRUE(run.discoverMessages().empty()) << c.name;
    }
}

TEST(SafariVisibleAreaScreenshot, ACancelledSecondDiscoveryDiscardsTheOffer)
{
    StageRun run;
    run.second.reset(); // nobody answers, so the discovery is still waiting
    run.start(run.input());
    run.runUntil(6000, [&] {
        // By now the screenshot has been delivered and the stage is waiting for the page, so the
        // stop request hits the discovery and not the screenshot.
        if (run.now == 500) {
            run.stop.request_stop();
            QCoreApplication::processEvents();
        }
    });
    ASSERT_TRUE(run.outcome.done());
    EXPECT_TRUE(run.outcome.cancelled());
    EXPECT_EQ(run.now, 500);
    EXPECT_EQ(run.host.discards, 1);
    // Cancelling has to withdraw the discovery from the channel as well as end the stage.
    EXPECT_EQ(run.host.pageChannel.openDiscoveries(), 0u);
}

TEST(SafariVisibleAreaScreenshot, TheFactoryMakesTheVisibleAreaStage)
{
    const auto stage = safariextension::makeSafariScreenshotStage();
    // The cast gives null both for an empty pointer and for another stage type, so one check
    // covers both.
    EXPECT_NE(dynamic_cast<safariextension::SafariVisibleAreaScreenshot *>(stage.get()), nullptr);
}

} // namespace
