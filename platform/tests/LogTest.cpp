#include "platform/Log.h"
#include "platform/Signposter.h"

#include <gtest/gtest.h>

namespace {

TEST(Log, CategoriesAreNamedBySubsystemAndKeptForTheProcess)
{
    const QLoggingCategory &first = platform::log::category("capture-timing");
    EXPECT_STREQ(first.categoryName(), "com.quillmote.ui-preview.capture-timing");
    EXPECT_EQ(&first, &platform::log::category("capture-timing"));
    EXPECT_STREQ(platform::log::namedCategory(QStringLiteral("com.quillmote")).categoryName(), "com.quillmote");
}

TEST(Signposter, RecordsEventsAndIntervalsInItsCategory)
{
    auto sink = std::make_shared<platform::RecordingSignpostSink>();
    platform::Signposter::setSink(sink);
    const platform::Signposter startup(QStringLiteral("Startup"));
    const platform::Signposter grid(QStringLiteral("Grid"));

    startup.emitEvent(QStringLiteral("AppInitialization"));
    const auto first = grid.beginInterval(QStringLiteral("Layout"), QStringLiteral("frames=10"));
    const auto second = grid.beginInterval(QStringLiteral("Layout"));
    grid.endInterval(second);
    grid.endInterval(first);
    platform::Signposter::setSink(nullptr);
    startup.emitEvent(QStringLiteral("WindowContentReady")); // goes to the log, not the sink

    using Kind = platform::SignpostRecord::Kind;
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].kind, Kind::event);
    EXPECT_EQ(records[0].category, QStringLiteral("Startup"));
    EXPECT_EQ(records[0].name, QStringLiteral("AppInitialization"));
    EXPECT_EQ(records[1].kind, Kind::intervalBegin);
    EXPECT_EQ(records[1].message, QStringLiteral("frames=10"));
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(records[3].kind, Kind::intervalEnd);
    EXPECT_EQ(records[3].intervalID, second.id);
    EXPECT_EQ(records[4].intervalID, first.id);
    EXPECT_LE(records[1].time, records[4].time);
}

} // namespace
