/*
 * Checks the logging categories and the signposts, which go either to the log or to a recording
 * sink. A capturing object takes over Qt's message handler for its lifetime, so the tests can
 * compare whole lines. The message handler, the filter rules and the signpost sink are all shared
 * by the process. Each test that changes one of them therefore puts it back or first sets the
 * state it needs.
 */
#include "platform/Log.h"
#include "platform/Signposter.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QStringList>

namespace {

// Collects what reaches Qt's message handler while it lives.
class CapturedMessages
{
public:
    // The lines are cleared before the handler goes in, so nothing from an earlier capture
    // remains. Two live objects would share one list, so a test should hold one at a time.
    CapturedMessages() { s_lines.clear(); m_previous = qInstallMessageHandler(&CapturedMessages::handle); }
    ~CapturedMessages() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        s_lines.push_back(QString::fromUtf8(context.category) + QStringLiteral(": ") + message);
    }
    // Qt takes a plain function pointer with no user data, so the handler has to be static, and so
    // does the list it fills.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

TEST(Log, CategoriesAreNamedBySubsystemAndKeptForTheProcess)
{
    const QLoggingCategory &first = platform::log::category("capture-timing");
    EXPECT_STREQ(first.categoryName(), "com.quillmote.ui-preview.capture-timing");
    // The addresses are compared because callers may keep the reference: asking again must return
    // the same object.
    EXPECT_EQ(&first, &platform::log::category("capture-timing"));
    // namedCategory uses the name as given, without the prefix that category() adds.
    EXPECT_STREQ(platform::log::namedCategory(QStringLiteral("com.quillmote")).categoryName(), "com.quillmote");
}

TEST(Log, OurCategoriesSayOnlyWarningsAndErrorsUnlessRulesAskForMore)
{
    const QLoggingCategory &quiet = platform::log::category("quiet-start");
    EXPECT_FALSE(quiet.isDebugEnabled());
    EXPECT_FALSE(quiet.isInfoEnabled());
    EXPECT_TRUE(quiet.isWarningEnabled());
    EXPECT_TRUE(quiet.isCriticalEnabled());

    CapturedMessages captured;
    qCDebug(quiet) << "debug";
    qCInfo(quiet) << "info";
    qCWarning(quiet).noquote() << "warning";
    EXPECT_EQ(captured.lines(), QStringList{QStringLiteral("com.quillmote.ui-preview.quiet-start: warning")});

    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules({}); });
    // The rule reaches a category that already exists, and it turns on info without turning on
    // debug.
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmote.ui-preview.quiet-start.info=true"));
    EXPECT_TRUE(quiet.isInfoEnabled());
    EXPECT_FALSE(quiet.isDebugEnabled());
}

TEST(Signposter, TheLogSinkWritesDebugLinesOnlyWhenTheirCategoryIsTurnedOn)
{
    // Removes a sink that another test may have left, so that signposts go to the log.
    platform::Signposter::setSink(nullptr);
    const platform::Signposter startup(QStringLiteral("Startup"));
    CapturedMessages captured;
    startup.emitEvent(QStringLiteral("AppInitialization"));
    EXPECT_TRUE(captured.lines().isEmpty());

    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules({}); });
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmote.ui-preview.Startup.debug=true"));
    startup.emitEvent(QStringLiteral("AppInitialization"));
    const auto interval = startup.beginInterval(QStringLiteral("Launch"), QStringLiteral("cold"));
    startup.endInterval(interval);
    // The number is assigned at run time, so the expected lines are built from it.
    const QString id = QString::number(interval.id);
    // An empty message still leaves the space before it, hence the trailing spaces in the event
    // and end lines.
    EXPECT_EQ(captured.lines(),
              (QStringList{QStringLiteral("com.quillmote.ui-preview.Startup: event AppInitialization "),
                           QStringLiteral("com.quillmote.ui-preview.Startup: begin Launch ") + id + QStringLiteral(" cold"),
                           QStringLiteral("com.quillmote.ui-preview.Startup: end Launch ") + id + QStringLiteral(" ")}));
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
    // The two intervals share a name and end in the reverse order of their start, so an end can be
    // matched to its begin by its id alone.
    grid.endInterval(second);
    grid.endInterval(first);
    platform::Signposter::setSink(nullptr);
    startup.emitEvent(QStringLiteral("WindowContentReady")); // goes to the log, not the sink

    using Kind = platform::SignpostRecord::Kind;
    const auto records = sink->records();
    // Event, two begins and two ends make five; the last event came after the sink was removed.
    // This is an ASSERT because the indexing below needs all five records.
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
    // Equal times are allowed, since a coarse clock may not advance between two records.
    EXPECT_LE(records[1].time, records[4].time);
}

} // namespace
