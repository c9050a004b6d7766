// The share's way from the window's request to the picker and back, and the
// stages it reports.
#include "app/window/FrameShare.h"

#include "app/preferences/Preferences.h"
#include "app/window/LibraryWindowState.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Drives a FrameShare over a real window state, with no picker on screen. A test puts file URLs
// into the state, runs the event loop, finds the request in the spy on the present signal, and
// then answers as the picker would through chosen, shared or failed. The callback given to the
// share appends each reported stage to one list, so a test can check what was shown and what was
// recorded side by side. Showing is scheduled, so events must be processed between a request and
// its answer.
struct Event
{
    QString stage;
    qint64 count;
    QString reason;
    bool operator==(const Event &) const = default;
};

// GoogleTest finds this through the namespace of Event, so the two must stay together; a failed
// comparison then prints text such as cancelled/1/none.
void PrintTo(const Event &event, std::ostream *out)
{
    *out << event.stage.toStdString() << '/' << event.count << '/' << event.reason.toStdString();
}

QUrl file(const QString &name)
{
    return QUrl::fromLocalFile("/frames/" + name);
}

class FrameShareTest : public testing::Test
{
protected:
    // The order of the members matters: each is built from those above it, and the event list must
    // exist before the share whose callback appends to it.
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath("settings.json")};
    preferences::Preferences preferences{defaults};
    window::LibraryWindowState state{preferences};
    QList<Event> events;
    window::FrameShare share{state, [this](const QString &stage, qint64 count, const QString &reason, const auto &) {
                                 events.append({stage, count, reason});
                             }};
    QSignalSpy presented{&share, &window::FrameShare::present};

    void request(const QList<QUrl> &urls)
    {
        state.setShareURLs(urls);
        QCoreApplication::processEvents();
    }
};

TEST_F(FrameShareTest, aRequestIsShownOnceAndItsDistinctFilesCounted)
{
    // Three entries but two distinct files: the picker gets the list unchanged, while the recorded
    // count is 2.
    const QList<QUrl> urls{file("a.png"), file("b.png"), file("a.png")};
    state.setShareURLs(urls);
    state.setShareURLs(std::nullopt);
    state.setShareURLs(urls);
    QCoreApplication::processEvents();
    ASSERT_EQ(presented.size(), 1) << "the same list set twice while scheduled is shown once";
    EXPECT_EQ(presented.first().first().value<QList<QUrl>>(), urls);
    EXPECT_EQ(events, (QList<Event>{{"initiated", 2, "none"}}));
    request(urls);
    EXPECT_EQ(presented.size(), 1) << "nor again while the picker is open";
}

TEST_F(FrameShareTest, dismissingThePickerCancelsOnceAndFreesTheNextShare)
{
    request({file("a.png")});
    // A dismissed picker yields no receipt, and the state is cleared within the call, without
    // another turn of the event loop.
    EXPECT_FALSE(share.chosen(false));
    EXPECT_EQ(events.last(), (Event{"cancelled", 1, "none"}));
    EXPECT_FALSE(state.shareURLs()) << "the request is cleared";
    request({file("a.png")});
    EXPECT_EQ(presented.size(), 2) << "the next share opens the picker again";
}

TEST_F(FrameShareTest, aChosenServiceRecordsOnlyWhenItReports)
{
    const QList<QUrl> urls{file("a.png"), file("b.png")};
    request(urls);
    const auto receipt = share.chosen(true);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(events.size(), 1) << "choosing records nothing";
    EXPECT_FALSE(state.shareURLs());
    EXPECT_EQ(share.receipts(), 1);
    // The files come back in the opposite order and still count as the same share.
    share.shared(*receipt, {file("b.png"), file("a.png")});
    EXPECT_EQ(events.last(), (Event{"handed_off", 2, "none"}));
    EXPECT_EQ(share.receipts(), 0);

    // A service that shares other items hands nothing off but lets go of its receipt.
    request(urls);
    const auto other = share.chosen(true);
    share.shared(*other, {file("a.png")});
    EXPECT_EQ(events.last().stage, "initiated");
    EXPECT_EQ(share.receipts(), 0);

    request(urls);
    const auto failing = share.chosen(true);
    share.failed(*failing);
    EXPECT_EQ(events.last(), (Event{"failed", 2, "service_rejected"}));
    share.failed(*failing);
    // The five are initiated and handed_off, initiated for the other items, then initiated and
    // failed; the second failed call adds no sixth.
    EXPECT_EQ(events.size(), 5) << "a receipt reports once";
}

TEST_F(FrameShareTest, receiptsAreHeldUpToTheirLimit)
{
    QList<QUuid> receipts;
    // Each round leaves its receipt unanswered, three more than the share holds.
    for (int i = 0; i < window::FrameShare::maximumReceipts + 3; ++i) {
        request({file(QString::number(i) + ".png")});
        receipts.append(*share.chosen(true));
    }
    EXPECT_EQ(share.receipts(), window::FrameShare::maximumReceipts);
    const qsizetype before = events.size();
    share.shared(receipts.first(), {file("0.png")});
    EXPECT_EQ(events.size(), before) << "the oldest receipt was let go";
    share.shared(receipts.last(), {file(QString::number(receipts.size() - 1) + ".png")});
    EXPECT_EQ(events.last().stage, "handed_off");
}

TEST_F(FrameShareTest, nothingIsShownOutsideAWindowOrAfterTheContentWentAway)
{
    share.inWindow = [] { return false; };
    request({file("a.png")});
    EXPECT_EQ(presented.size(), 0);
    EXPECT_FALSE(state.shareURLs()) << "a request without a window is finished";
    EXPECT_TRUE(events.isEmpty());

    share.inWindow = [] { return true; };
    state.setShareURLs(QList<QUrl>{file("b.png")});
    // Detaching comes before the event loop runs, so the presentation is still waiting at this
    // point.
    share.detach();
    QCoreApplication::processEvents();
    EXPECT_EQ(presented.size(), 0) << "a scheduled share of a closed window shows nothing";
    EXPECT_TRUE(events.isEmpty());
}

} // namespace
