// The toolbar's title block of a previewed frame: its position line, the
// warning sign, the source icon's requests and following the preview.
#include "InspectorFixture.h"

#include "app/viewer/ui/PreviewToolbarMetadata.h"
#include "app/window/TimecodeSpeech.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

using namespace inspectortest;
using viewer::ui::PreviewToolbarMetadata;
using viewer::ui::SourceIconView;

// Icon requests held until released, never answered at once: the test
// decides when each answers.
struct FakeIcons
{
    struct State
    {
        QList<QList<QUrl>> requests;
        bool released = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    QList<QList<QUrl>> &requests = state->requests;

    void release() { state->released = true; }

    // The answer is a coroutine of its own that holds the state: the loader
    // itself may be gone (with its view) while an answer is pending.
    static QCoro::Task<std::optional<QImage>> answer(std::shared_ptr<State> state)
    {
        do
            co_await QCoro::sleepFor(1ms);
        while (!state->released);
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        co_return icon;
    }

    SourceIconView::Loader loader()
    {
        return [state = state](QList<QUrl> candidates, std::stop_token) {
            state->requests.append(candidates);
            return answer(state);
        };
    }
};

model::FrameItem withPosition(std::optional<double> seconds, std::optional<QString> accuracy,
                              std::optional<QString> ownTimecode)
{
    model::FrameItem item = frame(QStringLiteral("a"));
    model::FrameProvenance provenance;
    provenance.captureID = QStringLiteral("capture");
    provenance.videoTimeSeconds = seconds;
    provenance.timestampAccuracy = std::move(accuracy);
    item.provenance = provenance;
    item.timecode = std::move(ownTimecode);
    return item;
}

struct PositionCase
{
    const char *name;
    model::FrameItem frame;
    std::optional<QString> shown;
    QString toolTip;
};

TEST(PreviewToolbarMetadataTest, positionLineFromTheProvenanceElseTheFrame)
{
    model::FrameItem none = frame(QStringLiteral("a"));
    const PositionCase cases[] = {
        {"approximate", withPosition(83.4, QStringLiteral("approximate"), std::nullopt), QStringLiteral("≈ 1:23"),
         QStringLiteral("Approximate video position")},
        {"exact", withPosition(83.4, QStringLiteral("exact"), std::nullopt), QStringLiteral("1:23"),
         QStringLiteral("Video position")},
        {"no accuracy", withPosition(83.4, std::nullopt, std::nullopt), QStringLiteral("1:23"),
         QStringLiteral("Video position")},
        {"an hour", withPosition(3725, std::nullopt, std::nullopt), QStringLiteral("1:02:05"),
         QStringLiteral("Video position")},
        {"no video time", withPosition(std::nullopt, QStringLiteral("approximate"), QStringLiteral("0:42")),
         QStringLiteral("0:42"), QStringLiteral("Video position")},
        {"time out of range", withPosition(-5, std::nullopt, QStringLiteral("0:42")), QStringLiteral("0:42"),
         QStringLiteral("Video position")},
        {"nothing", none, std::nullopt, QString()},
    };
    FakeIcons icons;
    PreviewToolbarMetadata block(nullptr, icons.loader());
    for (const PositionCase &c : cases) {
        SCOPED_TRACE(c.name);
        block.setFrame(c.frame);
        EXPECT_EQ(block.titleLabel()->text(), c.frame.title);
        EXPECT_EQ(block.titleLabel()->toolTip(), c.frame.title);
        EXPECT_EQ(block.positionLabel()->isVisibleTo(&block), c.shown.has_value());
        if (!c.shown)
            continue;
        EXPECT_EQ(block.positionLabel()->text(), *c.shown);
        EXPECT_EQ(block.positionLabel()->toolTip(), c.toolTip);
        EXPECT_EQ(block.positionLabel()->accessibleName(), window::TimecodeSpeech::spoken(*c.shown));
    }
}

TEST(PreviewToolbarMetadataTest, warningSignOnlyWithAMetadataWarning)
{
    FakeIcons icons;
    PreviewToolbarMetadata block(nullptr, icons.loader());
    model::FrameItem item = frame(QStringLiteral("a"));
    item.metadataWarning = QStringLiteral("The embedded metadata could not be read.");
    block.setFrame(item);
    EXPECT_TRUE(block.warningLabel()->isVisibleTo(&block));
    EXPECT_EQ(block.warningLabel()->toolTip(), *item.metadataWarning);
    item.metadataWarning.reset();
    block.setFrame(item);
    EXPECT_FALSE(block.warningLabel()->isVisibleTo(&block));
}

TEST(PreviewToolbarMetadataTest, sourceIconAsksPerCandidateListAndDropsLateAnswers)
{
    FakeIcons icons;
    auto owned = std::make_unique<SourceIconView>(nullptr, icons.loader());
    SourceIconView &icon = *owned;
    model::FrameItem bare = frame(QStringLiteral("imported-1"));
    bare.sourceID = QStringLiteral("imported-video");
    icon.setFrame(bare); // no URLs: no request, the stack symbol
    EXPECT_TRUE(icons.requests.isEmpty());
    EXPECT_TRUE(icon.showsStack());
    EXPECT_FALSE(icon.favicon());

    model::FrameItem first = frame(QStringLiteral("a"));
    first.sourceURL = model::Url::fromString(QStringLiteral("https://one.example/watch"));
    model::FrameItem second = frame(QStringLiteral("b"));
    second.sourceURL = model::Url::fromString(QStringLiteral("https://two.example/watch"));
    icon.setFrame(first);
    icon.setFrame(second); // before the first answers: its answer is dropped
    ASSERT_EQ(icons.requests.size(), 2);
    EXPECT_FALSE(icon.showsStack());
    icons.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon.favicon().has_value(); }, 20'000));
    // The same candidates again: no new request, the icon stays.
    model::FrameItem sameSite = second;
    sameSite.id = QStringLiteral("c");
    icon.setFrame(sameSite);
    EXPECT_EQ(icons.requests.size(), 2);
    EXPECT_TRUE(icon.favicon());
    icon.setFrame(first); // other candidates: the symbol until the new icon arrives
    EXPECT_FALSE(icon.favicon());
    EXPECT_EQ(icons.requests.size(), 3);
    owned.reset(); // the request still running ends without its view
    QTest::qWait(20);
}

TEST(PreviewToolbarMetadataTest, coversTheTitleBlockWhileAFrameIsPreviewed)
{
    InspectorFixture f({frame(QStringLiteral("a")), frame(QStringLiteral("b"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.session->snapshot().collection().size() == 2; }, 20'000));
    QWidget titleBlock;
    titleBlock.resize(300, 36);
    FakeIcons icons;
    PreviewToolbarMetadata *block = PreviewToolbarMetadata::follow(*f.session, &titleBlock, icons.loader());
    titleBlock.show();
    EXPECT_FALSE(block->isVisible());

    f.session->setFocusedID(QStringLiteral("b"));
    f.session->setPreviewID(QStringLiteral("b"));
    EXPECT_TRUE(block->isVisible());
    EXPECT_EQ(block->geometry(), titleBlock.rect());
    EXPECT_EQ(block->titleLabel()->text(), QStringLiteral("Frame b"));
    titleBlock.resize(420, 36);
    EXPECT_EQ(block->geometry(), titleBlock.rect());

    f.session->setPreviewID(QStringLiteral("a"));
    EXPECT_EQ(block->titleLabel()->text(), QStringLiteral("Frame a"));
    f.session->setPreviewID(std::nullopt);
    EXPECT_FALSE(block->isVisible());
}

} // namespace
