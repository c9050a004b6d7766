/*
 * Checks the figures, texts and rules behind the cache settings without building a widget: how
 * legend entries wrap into lines, what the overview says about usage against the allowance, which
 * buttons are enabled, and when usage is measured. Most of it compares plain function calls with
 * expected values, and overviewSummary supplies the usage figures that these tests share. The last
 * two tests work differently: they run a measuring loop on real timers, which turn only while
 * QTest::qWait spins the event loop. Their results depend on each wait being clearly shorter or
 * longer than the interval it is set against.
 */
#include "app/settings/CacheSettingsRules.h"
#include "app/settings/StorageUsageOverview.h"

#include <QLocale>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>


namespace {

using namespace Qt::StringLiterals;
using images::CacheStorageSummary;
using settings::arrangeStorageLegend;
using settings::StorageLegendEntrySize;

// An entry of a fixed size that wraps like text: offered less than its width,
// it takes what it is offered and grows one line (16 pt) per `wrapStep`
// points it lacks.
StorageLegendEntrySize overviewEntry(double width, double height = 16, double wrapStep = 0)
{
    return [=](std::optional<double> proposed) {
        // No proposal means unlimited room. A wrapStep of 0, the default, makes an entry rigid: it
        // answers with its full width even when offered less, so its frame can stick out of the
        // arrangement.
        if (!proposed || *proposed >= width || wrapStep <= 0)
            return QSizeF(width, height);
        // An entry of 100 points offered 60 with a wrapStep of 30 lacks 40, so int(40 / 30) + 1
        // gives 2 extra lines and a size of 60 by 48. The + 1 means that any shortfall, however
        // small, costs at least one line.
        const int extraLines = int((width - *proposed) / wrapStep) + 1;
        return QSizeF(*proposed, height + 16.0 * extraLines);
    };
}

// One layout problem and its full answer. The size and the frames are both given because the size
// follows the offered width, not the width the entries take up.
struct ArrangementCase
{
    const char *name;
    // Empty stands for unlimited width, which is not the same as 0: without a limit everything
    // stays on one line, with 0 each entry gets its own.
    std::optional<double> width;
    std::vector<StorageLegendEntrySize> entries;
    QSizeF size;
    std::vector<QRectF> frames;
};

// GoogleTest finds this overload through the namespace of the type and uses it in failure
// messages. The entries are callables with no readable form, so the name stands for the whole
// case.
void PrintTo(const ArrangementCase &c, std::ostream *out)
{
    *out << c.name;
}

class LegendArrangement : public testing::TestWithParam<ArrangementCase>
{
};

TEST_P(LegendArrangement, PlacesEntriesLineByLine)
{
    const ArrangementCase &c = GetParam();
    const settings::StorageLegendArrangement arranged = arrangeStorageLegend(c.width, c.entries);
    EXPECT_EQ(arranged.size, c.size);
    EXPECT_EQ(arranged.frames, c.frames);
}

// The expected frames rest on a gap of 16 between entries and 8 between lines. In the 300 point
// case the first two entries take 100 + 16 + 90 = 206, and the third would need 206 + 16 + 150 =
// 372, so it moves down to y = 20 + 8 = 28, below the taller entry of the first line. A width of
// exactly 372 still holds all three. The case names become test names, so they must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegendArrangement,
    testing::Values(
        ArrangementCase{"UnboundedIsOneLine",
                        std::nullopt,
                        {overviewEntry(100), overviewEntry(90, 18), overviewEntry(150)},
                        QSizeF(100 + 16 + 90 + 16 + 150, 18),
                        {QRectF(0, 0, 100, 16), QRectF(116, 0, 90, 18), QRectF(222, 0, 150, 16)}},
        ArrangementCase{"AllFitTallestSetsTheHeight",
                        400,
                        {overviewEntry(100), overviewEntry(90, 20), overviewEntry(150)},
                        QSizeF(400, 20),
                        {QRectF(0, 0, 100, 16), QRectF(116, 0, 90, 20), QRectF(222, 0, 150, 16)}},
        ArrangementCase{"ExactFitStaysOnTheLine",
                        372,
                        {overviewEntry(100), overviewEntry(90), overviewEntry(150)},
                        QSizeF(372, 16),
                        {QRectF(0, 0, 100, 16), QRectF(116, 0, 90, 16), QRectF(222, 0, 150, 16)}},
        ArrangementCase{"WrapsOntoASecondLine",
                        300,
                        {overviewEntry(100), overviewEntry(90, 20), overviewEntry(150, 14)},
                        QSizeF(300, 20 + 8 + 14),
                        {QRectF(0, 0, 100, 16), QRectF(116, 0, 90, 20), QRectF(0, 28, 150, 14)}},
        ArrangementCase{"NarrowerThanTheFirstEntry",
                        50,
                        {overviewEntry(100), overviewEntry(30), overviewEntry(40)},
                        QSizeF(50, 16 * 3 + 8 * 2),
                        {QRectF(0, 0, 100, 16), QRectF(0, 24, 30, 16), QRectF(0, 48, 40, 16)}},
        ArrangementCase{"WrappingTextTakesTheOfferedWidth",
                        60,
                        {overviewEntry(100, 16, 30), overviewEntry(40)},
                        QSizeF(60, 16 + 32 + 8 + 16),
                        {QRectF(0, 0, 60, 48), QRectF(0, 56, 40, 16)}},
        ArrangementCase{"NegativeWidthCountsAsZero",
                        -10,
                        {overviewEntry(20), overviewEntry(20)},
                        QSizeF(0, 16 + 8 + 16),
                        {QRectF(0, 0, 20, 16), QRectF(0, 24, 20, 16)}},
        ArrangementCase{"NoEntries", 200, {}, QSizeF(200, 0), {}}),
    [](const testing::TestParamInfo<ArrangementCase> &info) { return std::string(info.param.name); });

// Pins what the layout asks of its entries, not where it puts them. An entry is offered the full
// width even when it follows another on the same line, so the second one here gets 120 and not
// what the first left over.
TEST(LegendArrangementProposal, EntriesAreOfferedTheWholeWidthOrNone)
{
    std::vector<std::optional<double>> offered;
    const StorageLegendEntrySize recording = [&](std::optional<double> proposed) {
        offered.push_back(proposed);
        return QSizeF(10, 10);
    };
    arrangeStorageLegend(120, {recording, recording});
    arrangeStorageLegend(std::nullopt, {recording});
    arrangeStorageLegend(-5, {recording});
    // The exact list also proves that each entry is asked once per arrangement, and that a width
    // of -5 reaches the entry as 0.
    EXPECT_EQ(offered, (std::vector<std::optional<double>>{120.0, 120.0, std::nullopt, 0.0}));
}

// Site icons go into usage.temporary, apart from the two figures that count toward the allowance.
// Fields not set here keep their defaults, so lastSync stays empty unless a test fills it.
CacheStorageSummary overviewSummary(std::int64_t thumbnails, std::int64_t index, std::int64_t allowance,
                                    std::int64_t icons = 0)
{
    CacheStorageSummary summary;
    summary.usage.thumbnails = thumbnails;
    summary.usage.index = index;
    summary.usage.temporary = icons;
    summary.allowance = allowance;
    return summary;
}

// Without a summary the optional texts must be absent, not empty strings, so that nothing claims a
// figure before the first measurement.
TEST(StorageOverviewContent, WithoutASummaryOnlyThePlaceholder)
{
    const auto content = settings::CacheStorageOverviewContent::from(std::nullopt);
    EXPECT_FALSE(content.measured());
    EXPECT_TRUE(content.entries.empty());
    EXPECT_EQ(content.overAllowance, std::nullopt);
    EXPECT_EQ(content.siteIcons, std::nullopt);
}

// Fractions are shares of the allowance while usage stays within it, and shares of the usage once
// it goes over. With 901 + 100 bytes against 1000 the divisor is therefore 1001, and the remaining
// entry stays in the legend with a fraction of 0 instead of going negative. Sizes are decimal:
// 812'000'000 bytes read as 812 MB.
TEST(StorageOverviewContent, LegendOverAllowanceAndSiteIcons)
{
    using K = images::StorageUsageSegment::Kind;
    struct Case
    {
        const char *name;
        CacheStorageSummary summary;
        std::vector<settings::StorageLegendEntry> entries;
        // Empty when usage is at or below the allowance; exactly full does not count as over.
        std::optional<QString> over;
    };
    const std::vector<Case> cases{
        {"within",
         overviewSummary(812'000'000, 188'000'000, 3'000'000'000, 5'000),
         {{K::thumbnails, u"Thumbnails"_s, u"812 MB"_s, 812.0 / 3000},
          {K::index, u"Local index"_s, u"188 MB"_s, 188.0 / 3000},
          {K::remaining, u"Remaining allowance"_s, u"2 GB"_s, 2000.0 / 3000}},
         std::nullopt},
        {"exactlyFull",
         overviewSummary(900, 100, 1000),
         {{K::thumbnails, u"Thumbnails"_s, u"900 bytes"_s, 0.9},
          {K::index, u"Local index"_s, u"100 bytes"_s, 0.1},
          {K::remaining, u"Remaining allowance"_s, u"Zero KB"_s, 0}},
         std::nullopt},
        {"oneByteOver",
         overviewSummary(901, 100, 1000),
         {{K::thumbnails, u"Thumbnails"_s, u"901 bytes"_s, 901.0 / 1001},
          {K::index, u"Local index"_s, u"100 bytes"_s, 100.0 / 1001},
          {K::remaining, u"Remaining allowance"_s, u"Zero KB"_s, 0}},
         QStringLiteral("Over allowance by 1 byte")},
        {"farOverWithHugeSiteIcons",
         overviewSummary(4'000'000'000, 500'000'000, 3'000'000'000, 9'000'000'000),
         {{K::thumbnails, u"Thumbnails"_s, u"4 GB"_s, 4.0 / 4.5},
          {K::index, u"Local index"_s, u"500 MB"_s, 0.5 / 4.5},
          {K::remaining, u"Remaining allowance"_s, u"Zero KB"_s, 0}},
         QStringLiteral("Over allowance by 1.5 GB")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = settings::CacheStorageOverviewContent::from(c.summary);
        // ASSERT rather than EXPECT, because the loop below indexes both lists by the expected
        // length. A mismatch leaves the whole test, so later cases are then not run.
        ASSERT_EQ(content.entries.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(content.entries[i].kind, c.entries[i].kind);
            EXPECT_EQ(content.entries[i].text(), c.entries[i].text());
            // The fractions are quotients of doubles, so they are compared with a tolerance
            // instead of exactly.
            EXPECT_NEAR(content.entries[i].fraction, c.entries[i].fraction, 1e-9);
        }
        EXPECT_EQ(content.overAllowance, c.over);
        EXPECT_EQ(content.headline, c.summary.headline());
    }
    // Refers to the case with 9 GB of site icons by position, so cases added before it would shift
    // the index.
    const auto huge = settings::CacheStorageOverviewContent::from(cases[3].summary);
    EXPECT_EQ(huge.siteIcons, QStringLiteral("Site icons: 9 GB · Not counted toward the allowance."));
    EXPECT_EQ(huge.entries[0].label(), QStringLiteral("Thumbnails: 4 GB"));
    EXPECT_EQ(huge.headline, QStringLiteral("4.5 GB of 3 GB used")) << "site icons stay out of the headline";
}

// The gap is 12 points: 100 + 12 + 88 = 200 fits exactly and 199 does not. It is required even
// without a headline, which is why a title of 100 needs 112.
TEST(StorageOverviewHeader, OneLineOnlyWhenTitleGapAndHeadlineFit)
{
    EXPECT_TRUE(settings::storageHeaderOnOneLine(200, 100, 88));
    EXPECT_FALSE(settings::storageHeaderOnOneLine(199, 100, 88));
    EXPECT_TRUE(settings::storageHeaderOnOneLine(112, 100, std::nullopt));
    EXPECT_FALSE(settings::storageHeaderOnOneLine(111, 100, std::nullopt));
}

TEST(CacheSettingsTexts, ExplanationFollowsTheAllowanceAndTheMeasurement)
{
    const QString fixed = settings::CacheSettingsText::fixedExplanation;
    const QString automatic = QStringLiteral("Up to 3 GB, using at most 5% of available disk space, with a 256 MB minimum. ");
    const auto measured = overviewSummary(1, 1, 256'000'000);
    EXPECT_EQ(settings::cacheAllowanceExplanation(QStringLiteral("Automatic"), std::nullopt),
              automatic + QStringLiteral("Calculating current allowance…"));
    EXPECT_EQ(settings::cacheAllowanceExplanation(QStringLiteral("Automatic"), measured),
              automatic + QStringLiteral("Current allowance: 256 MB."));
    // Neither "7 GB", which is not among the options, nor the lower-case "automatic" may select
    // the automatic text: the match is exact, and everything else gets the fixed explanation.
    for (const QString &limit : {QStringLiteral("1 GB"), QStringLiteral("10 GB"), QStringLiteral("7 GB"),
                                 QStringLiteral("automatic")})
        EXPECT_EQ(settings::cacheAllowanceExplanation(limit, measured), fixed) << limit.toStdString();
    EXPECT_EQ(settings::cacheAllowanceOptions(),
              (QStringList{u"Automatic"_s, u"1 GB"_s, u"3 GB"_s, u"5 GB"_s, u"10 GB"_s}));
}

// A missing summary and a summary without a scan are different states: the first reads as still
// calculating, the second says that no folders are indexed.
TEST(CacheSettingsTexts, MaintenanceValues)
{
    // The expected texts hold comma grouping and an English month name, so the locale is pinned to
    // pass on machines with other settings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto summary = overviewSummary(0, 0, 1);
    summary.usage.frameCount = 1234567;
    EXPECT_EQ(settings::indexedFramesText(std::nullopt), QStringLiteral("Calculating…"));
    EXPECT_EQ(settings::lastScanText(std::nullopt), QStringLiteral("Calculating…"));
    EXPECT_EQ(settings::indexedFramesText(summary), QStringLiteral("1,234,567"));
    EXPECT_EQ(settings::lastScanText(summary), QStringLiteral("No folders indexed"));
    const QDateTime when(QDate(2026, 12, 18), QTime(7, 5));
    summary.usage.lastSync = model::Date::fromDateTime(when);
    // Only the beginning is compared, which leaves open how the text goes on after the minutes.
    EXPECT_TRUE(settings::lastScanText(summary).startsWith(QStringLiteral("Dec 18, 2026 at 7:05")))
        << settings::lastScanText(summary).toStdString();
    // The default locale is shared by the whole process and would leak into later tests. The
    // checks above do not return on failure, so this line is still reached.
    QLocale::setDefault(QLocale::system());
}

// Clearing is blocked only by a running operation, while rebuilding is blocked by each of the four
// states. The note appears for restoring, indexing and file operations; a running operation alone
// does not show it, but does not suppress it either, as the last case proves.
TEST(CacheSettingsRules, EnablingAndTheRebuildNote)
{
    struct Case
    {
        const char *name;
        settings::CacheSettingsState state;
        bool clear, rebuild, note;
    };
    const std::vector<Case> cases{
        {"idle", {}, true, true, false},
        {"operationRunning", {.operationRunning = true}, false, false, false},
        {"restoring", {.restoringConnections = true}, true, false, true},
        {"indexing", {.indexing = true}, true, false, true},
        {"fileOperation", {.fileOperationBusy = true}, true, false, true},
        {"runningAndIndexing", {.operationRunning = true, .indexing = true}, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state.clearEnabled(), c.clear);
        EXPECT_EQ(c.state.rebuildEnabled(), c.rebuild);
        EXPECT_EQ(c.state.rebuildNoteShown(), c.note);
    }
    using Line = settings::CacheStatusLine;
    // Progress wins over a completion text left from earlier, and with neither text the line
    // equals a default one.
    EXPECT_EQ(Line::of(QStringLiteral("Clearing thumbnails…"), QStringLiteral("done")),
              (Line{Line::Kind::progress, QStringLiteral("Clearing thumbnails…")}));
    EXPECT_EQ(Line::of(std::nullopt, QStringLiteral("done")), (Line{Line::Kind::completion, QStringLiteral("done")}));
    EXPECT_EQ(Line::of(std::nullopt, std::nullopt), Line{});
}

// The measuring loop against a measurement that answers at once, with a
// summary that differs each time.
class MeasurementLoop : public testing::Test
{
protected:
    MeasurementLoop()
    {
        // The coroutine has no co_await, so it finishes within the call, and a test sees the new
        // count as soon as the loop has asked for a measurement.
        state = std::make_shared<images::CacheUsageState>([this]() -> QCoro::Task<CacheStorageSummary> {
            ++measurements;
            co_return overviewSummary(measurements, 0, 100);
        });
    }

    std::shared_ptr<images::CacheUsageState> state;
    int measurements = 0;
    QStringList configured;
    bool operationRunning = false;
};

TEST_F(MeasurementLoop, MeasuresAtOnceThenEveryIntervalUnlessAnOperationRuns)
{
    settings::CacheMeasurementLoop loop(
        state,
        [this](QString limit) -> QCoro::Task<void> {
            configured.append(limit);
            // Makes the lambda a coroutine; without it the body would return no task.
            co_return;
        },
        [this] { return operationRunning; }, std::chrono::milliseconds(40));
    loop.start(QStringLiteral("1 GB"));
    // Much shorter than the 40 ms interval, so exactly one measurement can be expected here, the
    // one made by start.
    QTest::qWait(5);
    EXPECT_TRUE(state->active());
    EXPECT_EQ(configured, QStringList{QStringLiteral("1 GB")});
    EXPECT_EQ(measurements, 1);
    ASSERT_TRUE(state->summary());
    QTRY_COMPARE_WITH_TIMEOUT(measurements, 2, 1000);

    operationRunning = true;
    const int before = measurements;
    // Spans three intervals, in which an unpaused loop would measure about three times. The check
    // below tolerates one.
    QTest::qWait(130);
    EXPECT_LE(measurements, before + 1) << "no measuring while a storage operation runs";
    operationRunning = false;

    // A new allowance configures and measures at once.
    const int atChange = measurements;
    // Called without stop in between: a second start has to take over the running loop, not add
    // another beside it.
    loop.start(QStringLiteral("Automatic"));
    QTest::qWait(5);
    EXPECT_EQ(configured, (QStringList{QStringLiteral("1 GB"), QStringLiteral("Automatic")}));
    EXPECT_EQ(measurements, atChange + 1);

    loop.stop();
    EXPECT_FALSE(state->active());
    const int stopped = measurements;
    QTest::qWait(120);
    EXPECT_EQ(measurements, stopped) << "nothing runs once stopped";
}

// Covers a page that closes in the middle of a measurement. The running coroutine must keep the
// state alive until it ends, yet its result must not be announced.
TEST(MeasurementLoopStop, AMeasurementInFlightIsDroppedAndKeepsTheStateAlive)
{
    int calls = 0;
    auto state = std::make_shared<images::CacheUsageState>([&]() -> QCoro::Task<CacheStorageSummary> {
        ++calls;
        co_await QCoro::sleepFor(std::chrono::milliseconds(60));
        co_return overviewSummary(7, 0, 100);
    });
    // Watches the lifetime without extending it. The test's own reference and the loop both have
    // to go before the later checks say anything about the measurement in flight.
    const std::weak_ptr<images::CacheUsageState> weak = state;
    int published = 0;
    QObject::connect(state.get(), &images::CacheUsageState::summaryChanged, [&] { ++published; });
    // Passes neither a configure step nor an operation check; both are optional, and measuring has
    // to start all the same.
    auto loop = std::make_unique<settings::CacheMeasurementLoop>(state, nullptr, nullptr, std::chrono::milliseconds(10));
    loop->start(QStringLiteral("3 GB"));
    QTest::qWait(10);
    // The page goes away while the measurement runs.
    loop->stop();
    loop.reset();
    state.reset();
    EXPECT_FALSE(weak.expired()) << "held by the measurement in flight";
    // Outlasts the 60 ms measurement and many 10 ms intervals, so a loop that survived stop would
    // show up as a second call.
    QTest::qWait(150);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(published, 0) << "the stopped page's measurement is dropped";
    EXPECT_TRUE(weak.expired()) << "released once the measurement ended";
}

} // namespace
