/*
 * Drives the capture confirmation preview with a clock moved by hand and a fake decoder, and
 * checks when it plays, restarts and stops. The fixture passes both in through the options, so
 * playback time moves only with clock.advance, while the decode and the removal of a finished
 * sequence need Qt's event queue, which settle turns. Each preview is local to its test and so
 * goes before the clock and preferences it was given.
 */
#include "app/capture/ui/CaptureBadgePreview.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class Preview : public testing::Test
{
protected:
    Preview()
    {
        options.clock = &clock;
        options.samplePath = QStringLiteral("/sample.png");
        // Records each request, then answers with a 160 by 90 picture. The path comes by value, so
        // the coroutine frame owns it.
        options.decode = [this](QString path, int maxPixels) -> QCoro::Task<std::optional<QImage>> {
            decoded.emplace_back(path, maxPixels);
            QImage image(160, 90, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::darkCyan);
            co_return image;
        };
    }

    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        // processEvents leaves deferred deletions pending when no event loop is running, so they
        // are sent by hand here. Without this a finished sequence would still exist when the test
        // looks for it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("settings.json"))};
    preferences::Preferences preferences{defaults};
    platform::ManualClock clock;
    capture::CaptureBadgePreview::Options options;
    std::vector<std::pair<QString, int>> decoded;
};

TEST_F(Preview, StillUntilAskedThenPlaysOnceAndComesBack)
{
    capture::CaptureBadgePreview preview(preferences, options);
    preview.resize(600, 200);
    preview.show();
    settle();
    EXPECT_FALSE(preview.playing());
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].second, 160);
    EXPECT_EQ(preview.thumbnail().size(), QSize(160, 90));
    EXPECT_EQ(preview.button()->text(), QStringLiteral("Preview confirmation"));
    EXPECT_EQ(preview.button()->toolTip(), QStringLiteral("Preview the capture confirmation animation"));

    preview.button()->click();
    EXPECT_TRUE(preview.playing());
    ASSERT_TRUE(preview.sequence());
    EXPECT_EQ(preview.sequence()->phase(), capture::CaptureBadgeSequence::Phase::visible);
    // The steps add up to 2500 ms: at 2300 the badge is leaving but still counts as playing, at
    // 2500 it is done.
    clock.advance(2300ms);
    EXPECT_EQ(preview.sequence()->phase(), capture::CaptureBadgeSequence::Phase::exiting);
    EXPECT_TRUE(preview.playing());
    clock.advance(200ms);
    EXPECT_FALSE(preview.playing());
    settle();
    EXPECT_FALSE(preview.sequence());
}

TEST_F(Preview, ARepeatRestartsAndOnlyTheLastRunEndsIt)
{
    capture::CaptureBadgePreview preview(preferences, options);
    preview.resize(600, 200);
    preview.show();
    settle();
    preview.replay();
    const QUuid first = preview.replayID();
    // The first run starts at 0 and the second at 2000. At 2500 the first would have ended, and at
    // 4500 the second does.
    clock.advance(2000ms);
    preview.replay();
    EXPECT_NE(preview.replayID(), first);
    EXPECT_EQ(preview.sequence()->phase(), capture::CaptureBadgeSequence::Phase::visible);
    // The first run's end passes without ending the second.
    clock.advance(500ms);
    EXPECT_TRUE(preview.playing());
    clock.advance(2000ms);
    EXPECT_FALSE(preview.playing());
}

TEST_F(Preview, ANewColourReplaysTheSameColourDoesNot)
{
    capture::CaptureBadgePreview preview(preferences, options);
    preview.show();
    settle();
    preferences.setCaptureBadgeTint(preferences.captureBadgeTint());
    EXPECT_FALSE(preview.playing());
    preferences.setCaptureBadgeTint(preferences::CaptureBadgeTint::orange);
    EXPECT_TRUE(preview.playing());
    EXPECT_EQ(preview.sequence()->tint(), preferences::CaptureBadgeTint::orange);
    // Lets the sequence end before the clock goes.
    clock.advance(2500ms);
}

TEST_F(Preview, NoSampleOrNoDecodeLeavesThePlaceholder)
{
    options.decode = [this](QString path, int maxPixels) -> QCoro::Task<std::optional<QImage>> {
        decoded.emplace_back(path, maxPixels);
        co_return std::nullopt;
    };
    capture::CaptureBadgePreview preview(preferences, options);
    // The preview is never shown here, yet one decode is still expected.
    settle();
    EXPECT_TRUE(preview.thumbnail().isNull());
    EXPECT_EQ(decoded.size(), 1u);
}

} // namespace
