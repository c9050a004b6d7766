/*
 * Exercises the scripted browser objects through the handles that lead to them. A ScriptedBrowser
 * opens windows, each with a tab and a page; the handles answer through completions, and the tests
 * compare what comes back with the objects behind them. Most answers are fetched with answerNow,
 * which needs the completion to run before the call returns, while one ScriptedGetter test takes
 * the delivery modes in turn and processes Qt events for the late ones. RecordingHandler receives
 * the navigations.
 */
#include "platform/safari/SafariServices.h"
#include "platform/safari/ScriptedSafari.h"

#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <unordered_set>
#include <vector>

namespace {

using namespace platform::safari;

// Records the entry points that the browser calls.
class RecordingHandler final : public ExtensionHandler
{
public:
    // Kept in the order of the calls, with the address as the browser passed it; an absent one
    // stays absent.
    std::vector<std::pair<Page, std::optional<QUrl>>> navigations;

    void messageReceived(const std::string &, const Page &, const std::optional<nlohmann::json> &) override {}
    void messageReceivedFromContainingApp(const std::string &, const std::optional<nlohmann::json> &) override {}
    void validateToolbarItem(const Window &, std::function<void(bool, const QString &)> validation) override
    {
        validation(true, {});
    }
    void popoverWillShow(const Window &) override {}
    QObject *popoverViewController() override { return nullptr; }
    void pageWillNavigate(const Page &page, const std::optional<QUrl> &url) override
    {
        navigations.emplace_back(page, url);
    }
};

// T has to be named by the caller, as it cannot be deduced from a lambda. The completion writes to
// locals of this function, so ask must call it before returning. An empty result means an absent
// answer, or none at all, and in that case the expectation has failed.
template<typename T>
std::optional<T> answerNow(const std::function<void(Completion<T>)> &ask)
{
    std::optional<T> answer;
    bool answered = false;
    ask([&](std::optional<T> value) {
        answer = std::move(value);
        answered = true;
    });
    EXPECT_TRUE(answered);
    return answer;
}

TEST(SafariHandles, AreEqualExactlyWhenTheyReachTheSameBrowserObject)
{
    ScriptedBrowser browser;
    // Both windows show the same address, so a comparison by address instead of by object would
    // wrongly find their pages equal.
    const auto first = browser.openWindow(QUrl(QStringLiteral("https://example.com/a")));
    const auto second = browser.openWindow(QUrl(QStringLiteral("https://example.com/a")));

    const auto tab = answerNow<Tab>([&](auto done) { first.windowHandle().getActiveTab(done); });
    ASSERT_TRUE(tab);
    EXPECT_EQ(*tab, first.tabHandle());
    const auto page = answerNow<Page>([&](auto done) { tab->getActivePage(done); });
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, first.pageHandle()) << "each answer is a new handle to the same page";
    EXPECT_FALSE(first.pageHandle() == second.pageHandle()) << "same address, another tab's page";
    EXPECT_FALSE(first.windowHandle() == second.windowHandle());

    // Three handles go in and two pages remain, which holds only if the hash agrees with equality
    // for handles made separately.
    std::unordered_set<Page> pages{*page, first.pageHandle(), second.pageHandle()};
    EXPECT_EQ(pages.size(), 2u);
    EXPECT_TRUE(Window() == Window());
    EXPECT_FALSE(Window());
    EXPECT_TRUE(first.windowHandle());

    const auto active = answerNow<Window>([&](auto done) { browser.getActiveWindow(done); });
    EXPECT_EQ(active, second.windowHandle()) << "the last opened window is active";
}

TEST(SafariHandles, ATabKeepsItsPageAcrossNavigations)
{
    ScriptedBrowser browser;
    RecordingHandler handler;
    const auto opened = browser.openWindow(QUrl(QStringLiteral("https://example.com/one")));
    const Page before = opened.pageHandle();

    browser.navigate(handler, *opened.tab, QUrl(QStringLiteral("https://example.com/two")));
    // Checked without running events: navigate() has called the handler by the time it returns.
    ASSERT_EQ(handler.navigations.size(), 1u);
    EXPECT_EQ(handler.navigations[0].first, before);
    EXPECT_EQ(handler.navigations[0].second, QUrl(QStringLiteral("https://example.com/two")));

    const auto after = answerNow<Page>([&](auto done) { opened.tabHandle().getActivePage(done); });
    EXPECT_EQ(after, before);
    const auto properties = answerNow<PageProperties>([&](auto done) { after->getProperties(done); });
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->url, QUrl(QStringLiteral("https://example.com/two")));
    EXPECT_FALSE(properties->usesPrivateBrowsing);
}

TEST(ScriptedGetter, AnswersAsScripted)
{
    struct Case
    {
        ScriptedDelivery delivery;
        // Both counts are totals since the request, so twice is 1 on return and 2 once events have
        // run.
        int answersBeforeReturn;
        int answersAfterEvents;
        bool offMainThread;
    };
    const std::vector<Case> cases = {
        {ScriptedDelivery::immediately, 1, 1, false},
        {ScriptedDelivery::later, 0, 1, false},
        {ScriptedDelivery::otherThread, -1, 1, true}, // -1: not checked, it races the return
        {ScriptedDelivery::twice, 1, 2, false},
        {ScriptedDelivery::never, 0, 0, false},
        {ScriptedDelivery::held, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.delivery));
        ScriptedGetter<int> getter(5);
        getter.setDelivery(c.delivery);
        // Atomic because one of the modes calls the completion on another thread.
        std::atomic<int> answers{0};
        std::atomic<bool> offMain{false};
        getter.answer([&](std::optional<int> value) {
            EXPECT_EQ(value, 5);
            offMain = !platform::isMainThread();
            ++answers;
        });
        if (c.answersBeforeReturn >= 0) {
            EXPECT_EQ(answers, c.answersBeforeReturn);
        }
        if (c.answersAfterEvents > 0) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return answers >= c.answersAfterEvents; }, 2000));
        }
        // The wait above ends at the expected count; this further round lets a surplus answer
        // arrive and break the equality below.
        QCoreApplication::processEvents();
        EXPECT_EQ(answers, c.answersAfterEvents);
        EXPECT_EQ(offMain, c.offMainThread);
        EXPECT_EQ(getter.calls(), 1);
        if (c.delivery == ScriptedDelivery::held) {
            getter.release();
            EXPECT_EQ(answers, 1) << "a held answer comes on release";
        }
    }
}

TEST(ScriptedGetter, AnAbsentAnswerIsDeliveredAsAbsent)
{
    ScriptedTab tab;
    // An absent page still calls the completion, with an empty value, unlike the delivery mode
    // that does not answer.
    tab.activePage.set(std::nullopt);
    const auto page = answerNow<Page>([&](auto done) { Tab(std::make_shared<ScriptedTab>()).getActivePage(done); });
    EXPECT_TRUE(page) << "a new tab has its page";
    bool answered = false;
    tab.getActivePage([&](std::optional<Page> none) {
        answered = true;
        EXPECT_FALSE(none);
    });
    EXPECT_TRUE(answered);
}

TEST(ScriptedPage, RecordsTheMessagesSentToItsScripts)
{
    ScriptedBrowser browser;
    const auto opened = browser.openWindow(QUrl(QStringLiteral("https://example.com")));
    std::vector<std::string> seen;
    // The page both keeps a list and calls this function for each message, during the dispatch
    // itself, so seen is complete without running events.
    opened.tab->page->onMessage([&](const ScriptedPage::Message &message) { seen.push_back(message.name); });
    opened.pageHandle().dispatchMessageToScript("quillmote-script", {{"command", "discover"}, {"id", "d1"}});
    opened.pageHandle().dispatchMessageToScript("quillmote-script", {{"command", "release"}});
    const auto messages = opened.tab->page->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].userInfo.at("id"), "d1");
    EXPECT_EQ(messages[1].userInfo.at("command"), "release");
    EXPECT_EQ(seen, (std::vector<std::string>{"quillmote-script", "quillmote-script"}));
}

TEST(ScriptedWindow, HandsOutItsToolbarItem)
{
    ScriptedBrowser browser;
    const auto opened = browser.openWindow(QUrl(QStringLiteral("https://example.com")));
    const auto item = answerNow<ToolbarItem>([&](auto done) { opened.windowHandle().getToolbarItem(done); });
    ASSERT_TRUE(item);
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    item->setImage(icon);
    // The image was set through the handle and is read from the window's own object, which shows
    // that both are the same item.
    EXPECT_EQ(opened.window->toolbarItem->imageChanges(), 1);
    EXPECT_EQ(opened.window->toolbarItem->image(), icon);
}

} // namespace
