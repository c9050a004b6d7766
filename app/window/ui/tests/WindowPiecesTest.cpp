// The window's small shared pieces: the timecode pill, the zoom control and
// the frame-reference payload that folder rows accept.
#include "app/window/ui/FolderRow.h"
#include "app/window/ui/SourceIcon.h"
#include "app/window/ui/TimecodePill.h"
#include "app/window/ui/ZoomControl.h"

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QPromise>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using window::ui::TimecodePill;
using window::ui::ZoomContext;
using window::ui::ZoomControl;

// U+2248 is the "almost equal" sign, ≈, which marks a position as approximate when it leads the
// text.
const QString approx = QString(QChar(0x2248));

TEST(TimecodePillView, showsTheTextVerbatimWithItsTooltipAndSpokenLabel)
{
    TimecodePill pill(approx + " 1:02");
    EXPECT_EQ(pill.time(), approx + " 1:02");
    EXPECT_EQ(pill.toolTip(), "Approximate video position");
    // The sign becomes "About" and 1:02 is split at the colon into minutes and seconds. The unit
    // stays plural even for 1.
    EXPECT_EQ(pill.accessibleName(), "About 1 minutes, 2 seconds");
    pill.setTime("1:" + approx + "02");
    EXPECT_EQ(pill.toolTip(), "Video position") << "only a leading sign makes it approximate";
    EXPECT_GT(pill.sizeHint().width(), pill.sizeHint().height());
}

// One zoom context with the slider range, the detents and the menu titles expected from it.
struct ZoomCase
{
    const char *name;
    ZoomContext context;
    double lower, upper;
    QList<double> detents;
    QStringList menu;
};

class ZoomContexts : public testing::TestWithParam<ZoomCase>
{
};

TEST_P(ZoomContexts, rangeDetentsAndMenu)
{
    const ZoomCase &c = GetParam();
    const auto range = window::ui::sliderRange(c.context);
    EXPECT_DOUBLE_EQ(range.lower, c.lower);
    EXPECT_DOUBLE_EQ(range.upper, c.upper);
    // The detents are compared exactly, without the small tolerance the range ends get, so a
    // detent has to be the very number listed.
    EXPECT_EQ(window::ui::zoomDetents(c.context), c.detents);
    ZoomControl control(c.context);
    // Built without a parent, so the test owns the menu and has to delete it.
    std::unique_ptr<QMenu> menu(control.buildMenu(nullptr));
    QStringList titles;
    for (QAction *action : menu->actions())
        titles.append(action->text());
    EXPECT_EQ(titles, c.menu);
}

// For an image the fit is the lower end and the first detent, followed by those of 1, 2, 4 and 8
// that lie above it: 1.5 gives 1.5, 2, 4, 8, and a fit of 1 is not listed twice. A fit of 10 is
// past the usual upper end of 8, so the range runs to 10.001 and keeps a width above zero. Zero
// and not-a-number both become 0.001, which the menu rounds to 0%, as it rounds 0.4537 to 45%.
INSTANTIATE_TEST_SUITE_P(
    Contexts, ZoomContexts,
    testing::Values(
        ZoomCase{"imageFitQuarter", ZoomContext::image(0.25), 0.25, 8.0, {0.25, 1, 2, 4, 8},
                 {"Fit", "100% (actual pixels)", "25%", "100%", "200%", "400%", "800%"}},
        ZoomCase{"imageFitOneAndAHalf", ZoomContext::image(1.5), 1.5, 8.0, {1.5, 2, 4, 8},
                 {"Fit", "100% (actual pixels)", "150%", "200%", "400%", "800%"}},
        ZoomCase{"imageFitOne", ZoomContext::image(1.0), 1.0, 8.0, {1, 2, 4, 8},
                 {"Fit", "100% (actual pixels)", "100%", "200%", "400%", "800%"}},
        ZoomCase{"imageFitTen", ZoomContext::image(10), 10, 10.001, {10}, {"Fit", "100% (actual pixels)", "1000%"}},
        ZoomCase{"imageFitZero", ZoomContext::image(0), 0.001, 8.0, {0.001, 1, 2, 4, 8},
                 {"Fit", "100% (actual pixels)", "0%", "100%", "200%", "400%", "800%"}},
        ZoomCase{"imageFitNotANumber", ZoomContext::image(std::nan("")), 0.001, 8.0, {0.001, 1, 2, 4, 8},
                 {"Fit", "100% (actual pixels)", "0%", "100%", "200%", "400%", "800%"}},
        ZoomCase{"imageFitOddScale", ZoomContext::image(0.4537), 0.4537, 8.0, {0.4537, 1, 2, 4, 8},
                 {"Fit", "100% (actual pixels)", "45%", "100%", "200%", "400%", "800%"}},
        ZoomCase{"library", ZoomContext::library(), 0.6, 3.0, {0.6, 1.0, 1.5, 2.0, 3.0},
                 {"Reset to 1.0×", "0.6×", "1.0×", "1.5×", "2.0×", "3.0×"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ZoomControlView, imageValueZeroShowsFitAndTheSnapZoneWritesZero)
{
    ZoomControl control(ZoomContext::image(0.5));
    // Zero stands for "fit" and is not a scale, so the readout says Fit and not 50%.
    control.setValue(0);
    EXPECT_EQ(control.readout()->text(), "Fit");
    EXPECT_EQ(control.slider()->value(), control.slider()->minimum()) << "fit sits at the lower end";

    QSignalSpy edited(&control, &ZoomControl::valueEdited);
    // Just inside the half percent above the fit, then clearly above it.
    const auto stepFor = [&](double position) {
        // Turns a zoom value into a slider step by its linear share of the range. With a range of
        // 0.5 to 8, the value 2.0 lies at 1.5 / 7.5, a fifth of the way up.
        const auto range = window::ui::sliderRange(control.context());
        return int(std::lround((position - range.lower) / (range.upper - range.lower) * control.slider()->maximum()));
    };
    // The position is 0.502 and the snap zone ends at 0.5025, so zero is written. The slider
    // already stands at its minimum and signals only a change, so it needs steps fine enough to
    // tell 0.502 from 0.5; otherwise one edit would be missing below.
    control.slider()->setValue(stepFor(0.5 * 1.004));
    control.slider()->setValue(stepFor(2.0));
    ASSERT_EQ(edited.size(), 2);
    EXPECT_EQ(edited[0][0].toDouble(), 0.0);
    // The value comes back from a whole slider step, so it can only be near 2.0.
    EXPECT_NEAR(edited[1][0].toDouble(), 2.0, 0.001);
    EXPECT_EQ(control.readout()->text(), "200%");
}

TEST(ZoomControlView, actualPixelsBelowTheFitShowsAtTheLowerEnd)
{
    ZoomControl control(ZoomContext::image(1.5));
    QSignalSpy edited(&control, &ZoomControl::valueEdited);
    std::unique_ptr<QMenu> menu(control.buildMenu(nullptr));
    // Entry 1 is "100% (actual pixels)", right after Fit; a change in the menu's order would break
    // this index.
    menu->actions().at(1)->trigger();
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited[0][0].toDouble(), 1.0);
    // The range starts at 1.5, so the slider can go no lower for 1.0, while the readout still
    // tells the true value.
    EXPECT_EQ(control.slider()->value(), control.slider()->minimum());
    EXPECT_EQ(control.readout()->text(), "100%");
}

TEST(ZoomControlView, libraryValueBeyondTheRangeShowsAtTheEndAndReadsAsStored)
{
    ZoomControl control(ZoomContext::library());
    control.setValue(5.0);
    // The library range ends at 3.0. Only the slider is held there; the value itself stays 5.0, as
    // the readout shows.
    EXPECT_EQ(control.slider()->value(), control.slider()->maximum());
    EXPECT_EQ(control.readout()->text(), "×5.0");

    QSignalSpy edited(&control, &ZoomControl::valueEdited);
    control.resetButton()->click();
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited[0][0].toDouble(), 1.0);
    EXPECT_EQ(control.resetButton()->accessibleName(), "Reset thumbnail size");
}

TEST(ZoomControlView, compactNarrowsOnlyTheSlider)
{
    ZoomControl control(ZoomContext::image(1));
    // Remembered before the switch, because the test cares that the width stays the same and not
    // what it is.
    const int readout = control.readout()->width();
    EXPECT_EQ(control.slider()->width(), 72);
    control.setCompact(true);
    EXPECT_EQ(control.slider()->width(), 56);
    EXPECT_EQ(control.readout()->width(), readout);
    EXPECT_EQ(control.resetButton()->accessibleName(), "Fit image");
}

struct ReferenceCase
{
    const char *name;
    QByteArray payload;
    // No value means the whole payload is refused, while an empty set is a valid payload that
    // names no frames. Comparing the optional itself keeps the two apart.
    std::optional<QSet<QString>> ids;
};

class FrameReferences : public testing::TestWithParam<ReferenceCase>
{
};

TEST_P(FrameReferences, parseStrictly)
{
    EXPECT_EQ(window::ui::parseFrameReferences(GetParam().payload), GetParam().ids);
}

// Gives each entry its own id, f0, f1 and so on, so that no duplicates fold together; a comma goes
// before every entry but the first.
QByteArray manyReferences(int count)
{
    QByteArray payload = "[";
    for (int i = 0; i < count; ++i)
        payload += (i ? ",{\"id\":\"f" : "{\"id\":\"f") + QByteArray::number(i) + "\"}";
    return payload + "]";
}

// One bad entry refuses the whole payload. The 100,001 entries come to about 1.6 MB, far less than
// the 5 MiB of the tooLarge row. That row is only blanks between brackets, so it would pass as an
// empty array if its size did not count.
INSTANTIATE_TEST_SUITE_P(
    Payloads, FrameReferences,
    testing::Values(
        ReferenceCase{"twoFrames", R"([{"id":"a"},{"id":"b"}])", QSet<QString>{"a", "b"}},
        ReferenceCase{"sameFrameTwiceCountsOnce", R"([{"id":"a"},{"id":"a"}])", QSet<QString>{"a"}},
        ReferenceCase{"emptyArray", "[]", QSet<QString>{}},
        ReferenceCase{"singleObjectNotArray", R"({"id":"a"})", std::nullopt},
        ReferenceCase{"numberId", R"([{"id":7}])", std::nullopt},
        ReferenceCase{"missingId", R"([{"name":"a"}])", std::nullopt},
        ReferenceCase{"emptyId", R"([{"id":""}])", std::nullopt},
        ReferenceCase{"stringEntry", R"(["a"])", std::nullopt},
        ReferenceCase{"notJson", "id=a", std::nullopt},
        ReferenceCase{"tooManyEntries", manyReferences(100'001), std::nullopt},
        ReferenceCase{"tooLarge", "[" + QByteArray(5 * 1024 * 1024, ' ') + "]", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// A space, a letter outside ASCII, # and % must survive the trip. The result is a set, so the
// order of the ids does not matter.
TEST(FrameReferencesRoundTrip, encodedIdsParseBack)
{
    EXPECT_EQ(window::ui::parseFrameReferences(window::ui::encodeFrameReferences({"x y", "ü#%"})),
              (QSet<QString>{"x y", "ü#%"}));
}


// Icon requests the test answers by hand.
struct HandIcons
{
    using Result = std::optional<QImage>;
    // The three lists grow together, so one index names the same request in each of them.
    QList<QList<QUrl>> asked;
    // An unfinished QPromise cancels its future when destroyed. Holding it here keeps the request
    // open until the test answers.
    std::vector<std::shared_ptr<QPromise<Result>>> pending;
    std::vector<std::stop_token> tokens;

    // The loader writes into this object, so the object must outlive the icon that uses it; the
    // tests declare it first.
    window::ui::SourceIcon::Loader loader()
    {
        // The body runs up to its co_await as soon as it is called, which is why the tests can
        // count requests right after setFrame. After the wait it touches only its own locals. The
        // stop token is recorded but not obeyed, so a cancelled request can still be answered.
        return [this](QList<QUrl> candidates, std::stop_token token) -> QCoro::Task<Result> {
            asked.append(candidates);
            tokens.push_back(token);
            auto promise = std::make_shared<QPromise<Result>>();
            promise->start();
            pending.push_back(promise);
            QFuture<Result> future = promise->future();
            co_return co_await future;
        };
    }

    void answer(std::size_t index, Result image)
    {
        pending[index]->addResult(std::move(image));
        pending[index]->finish();
        // The waiting coroutine resumes through the event loop, so the loop has to run before the
        // icon can show the result.
        QTest::qWait(20);
    }
};

// A page or favicon left out stays unset in the frame, so the icon gets no address from it.
model::FrameItem sourced(const QString &id, const QString &sourceID, std::optional<QString> page,
                         std::optional<QString> favicon = {})
{
    model::FrameItem frame;
    frame.id = id;
    frame.sourceID = sourceID;
    if (page)
        frame.sourceURL = model::Url::fromString(*page);
    if (favicon)
        frame.faviconURL = model::Url::fromString(*favicon);
    return frame;
}

QImage redIcon()
{
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

TEST(SourceIconView, withoutAddressesItShowsItsSymbolAndAsksForNothing)
{
    HandIcons icons;
    window::ui::SourceIcon icon(nullptr, icons.loader());
    icon.setFrame("video-1", sourced("a", "video-1", {}));
    EXPECT_EQ(icon.fallbackSymbol(), "globe");
    // Neither frame has an address, so only the source's id can lead to the other symbol here.
    icon.setFrame("imported-7", sourced("b", "imported-7", {}));
    EXPECT_EQ(icon.fallbackSymbol(), "photo.stack");
    icon.setFrame({}, std::nullopt);
    EXPECT_TRUE(icons.asked.isEmpty());
    EXPECT_FALSE(icon.favicon());
    EXPECT_EQ(icon.size(), QSize(20, 20));
}

TEST(SourceIconView, oneRequestPerCandidateListAndNeverAnotherListsIcon)
{
    HandIcons icons;
    window::ui::SourceIcon icon(nullptr, icons.loader());
    icon.setFrame("v", sourced("a", "v", "https://video.example/watch?v=1", "https://video.example/icon.png"));
    ASSERT_EQ(icons.asked.size(), 1);
    // The frame's own favicon comes first, then favicon.ico at the root of the page's site; the
    // page's path and query are dropped.
    EXPECT_EQ(icons.asked[0], (QList<QUrl>{QUrl("https://video.example/icon.png"),
                                           QUrl("https://video.example/favicon.ico")}));
    EXPECT_FALSE(icon.favicon()) << "the symbol until the icon arrives";
    icons.answer(0, redIcon());
    ASSERT_TRUE(icon.favicon());

    // Another frame with the same candidates keeps the icon without asking.
    icon.setFrame("v", sourced("b", "v", "https://video.example/watch?v=1", "https://video.example/icon.png"));
    EXPECT_EQ(icons.asked.size(), 1);
    EXPECT_TRUE(icon.favicon());

    // Other candidates: the symbol at once, then only their own icon.
    icon.setFrame("w", sourced("c", "w", "https://other.example/page"));
    EXPECT_FALSE(icon.favicon());
    ASSERT_EQ(icons.asked.size(), 2);
    // Sent while request 1 is still open, so that one is superseded before it has an answer.
    icon.setFrame("x", sourced("d", "x", "https://third.example/page"));
    ASSERT_EQ(icons.asked.size(), 3);
    EXPECT_TRUE(icons.tokens[1].stop_requested()) << "the superseded request is cancelled";
    // The loader delivers this image despite the stop request, so the icon itself has to see that
    // it belongs to an earlier list.
    icons.answer(1, redIcon());
    EXPECT_FALSE(icon.favicon()) << "a late answer for other candidates is dropped";
    icons.answer(2, std::nullopt);
    EXPECT_FALSE(icon.favicon());
    // A new frame with the same candidates: the empty result counts as an answer, so a site
    // without an icon is not asked again for each frame.
    icon.setFrame("x", sourced("e", "x", "https://third.example/page"));
    EXPECT_EQ(icons.asked.size(), 3) << "an absent icon is remembered too";

    // Back to the first list: asked again, since only the last result is kept.
    icon.setFrame("v", sourced("a", "v", "https://video.example/watch?v=1", "https://video.example/icon.png"));
    EXPECT_EQ(icons.asked.size(), 4);
    icons.answer(3, redIcon());
    EXPECT_TRUE(icon.favicon());
}

} // namespace
