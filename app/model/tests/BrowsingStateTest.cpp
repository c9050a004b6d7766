/*
 * Pins how browsing filters, sort orders and restored view states turn into text and JSON and
 * back, and where the date filters place their cutoffs. The enum texts come first because the JSON
 * stores those same texts. The JSON tests then share sampleState(), push it through encoder and
 * decoder, and damage one part at a time to see the decoder refuse it. Absent optional values and
 * repeated entries are accepted, while missing or mistyped required ones throw DecodingError.
 */
#include "app/model/BrowsingState.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <limits>

namespace {

using namespace model;
using platform::json::DecodingError;
using platform::json::Json;

TEST(BrowsingState, RawValuesAreExactMenuTexts)
{
    EXPECT_EQ(dateFilterFromString(QStringLiteral("Past 7 days")), DateFilter::week);
    // The match is exact: another letter case, the enumerator's name and an empty text all give
    // nothing instead of a default.
    for (const char *other : {"past 7 days", "week", "Past 7 Days", ""})
        EXPECT_EQ(dateFilterFromString(QString::fromLatin1(other)), std::nullopt) << other;
    // These loops run over the complete value lists, so a new enumerator whose text does not parse
    // back, or that shares its text with an earlier one, fails here.
    for (const AspectFilter filter : allAspectFilters)
        EXPECT_EQ(aspectFilterFromString(toString(filter)), filter);
    for (const DateFilter filter : allDateFilters)
        EXPECT_EQ(dateFilterFromString(toString(filter)), filter);
    for (const FrameSort sort : allFrameSorts)
        EXPECT_EQ(frameSortFromString(toString(sort)), sort);
    EXPECT_EQ(toString(AspectFilter::all), QStringLiteral("Any aspect ratio"));
    EXPECT_EQ(toString(DateFilter::month), QStringLiteral("Past 30 days"));
    EXPECT_EQ(toString(FrameSort::source), QStringLiteral("Source"));
    EXPECT_EQ(frameSortFromString(QStringLiteral("Video timeline")), std::nullopt);
}

TEST(BrowsingState, FiltersAreActiveWhenAnyFieldDiffers)
{
    EXPECT_FALSE(LibraryFilters{}.isActive());
    // The lambdas have different types, so std::function gives the array one element type. A new
    // filter field needs its own entry here, or isActive() could ignore it unnoticed.
    const std::function<void(LibraryFilters &)> changes[] = {
        [](LibraryFilters &f) { f.favoritesOnly = true; },
        [](LibraryFilters &f) { f.sourceID = QStringLiteral("s"); },
        [](LibraryFilters &f) { f.folderID = QStringLiteral("f"); },
        [](LibraryFilters &f) { f.aspect = AspectFilter::square; },
        [](LibraryFilters &f) { f.date = DateFilter::week; },
    };
    for (const auto &change : changes) {
        // Fresh filters for each change, so that one field alone has to make them active.
        LibraryFilters filters;
        change(filters);
        EXPECT_TRUE(filters.isActive());
    }
}

TEST(BrowsingState, CutoffsFollowTheCalendar)
{
    const QTimeZone berlin("Europe/Berlin");
    // Skipping leaves the whole test, including the UTC checks at its end that need no zone data.
    if (!berlin.isValid())
        GTEST_SKIP() << "no time zone data";
    // One second past midnight: a cutoff of 24 hours back would land on March 4, while the start
    // of the day is March 5, 00:00.
    const QDateTime afterMidnight(QDate(2024, 3, 5), QTime(0, 0, 1), berlin);
    EXPECT_EQ(cutoff(DateFilter::today, afterMidnight), QDateTime(QDate(2024, 3, 5), QTime(0, 0), berlin));
    EXPECT_EQ(cutoff(DateFilter::any, afterMidnight), std::nullopt);

    // Clocks went forward on 2024-03-31; a week later the wall-clock time is kept.
    const QDateTime dayAfter(QDate(2024, 4, 1), QTime(10, 30), berlin);
    const auto week = cutoff(DateFilter::week, dayAfter);
    ASSERT_TRUE(week);
    EXPECT_EQ(week->date(), QDate(2024, 3, 25));
    EXPECT_EQ(week->time(), QTime(10, 30));
    // The seven calendar days hold one hour less than 7 × 24: 604,800 − 3,600 = 601,200 seconds.
    // Subtracting a fixed number of seconds would give 09:30 instead of 10:30.
    EXPECT_EQ(week->secsTo(dayAfter), 7 * 86400 - 3600);
    const auto month = cutoff(DateFilter::month, dayAfter);
    ASSERT_TRUE(month);
    // Thirty days are counted, not one calendar month: April 1 minus 30 days is March 2, as March
    // has 31 days.
    EXPECT_EQ(month->date(), QDate(2024, 3, 2));
    EXPECT_EQ(month->time(), QTime(10, 30));

    const QDateTime utc(QDate(2024, 3, 5), QTime(13, 0), Qt::UTC);
    EXPECT_EQ(cutoff(DateFilter::today, utc), QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC));
    // No reference time is passed, so only the presence of a cutoff can be checked.
    EXPECT_TRUE(cutoff(DateFilter::today).has_value());
}

// A state with most fields off their defaults, so that a field lost in the JSON shows up as a
// difference. The source and folder filters stay empty.
CollectionViewState sampleState()
{
    CollectionViewState state;
    state.focusedID = QStringLiteral("frame-2");
    state.selected = {QStringLiteral("frame-1"), QStringLiteral("frame-2")};
    state.anchorID = QStringLiteral("frame-1");
    state.collapsed = {QStringLiteral("source-9")};
    state.scrollOffset = 412.5;
    state.filters.favoritesOnly = true;
    state.filters.aspect = AspectFilter::widescreen;
    state.filters.date = DateFilter::month;
    state.sort = FrameSort::newest;
    return state;
}

TEST(BrowsingState, CollectionViewStateJson)
{
    const CollectionViewState state = sampleState();
    // Going through dump() and parse() tests the written text too, not just the JSON value in
    // memory.
    EXPECT_EQ(collectionViewStateFromJson(Json::parse(toJson(state).dump())), state);

    const Json plain = toJson(CollectionViewState{});
    // An unset focus or anchor is left out rather than written as null or an empty text, and
    // reading the result gives the default state again.
    EXPECT_FALSE(plain.contains("focusedID"));
    EXPECT_FALSE(plain.contains("anchorID"));
    EXPECT_EQ(plain.at("filters"), Json::parse(R"({"favoritesOnly":false,"sourceID":"","folderID":"",
        "aspect":"Any aspect ratio","date":"Any date"})"));
    EXPECT_EQ(collectionViewStateFromJson(plain), CollectionViewState{});

    Json duplicates = toJson(state);
    // Three entries with one repeated decode to the same two selected frames, so a duplicate is
    // dropped and not an error.
    duplicates["selected"] = {"frame-1", "frame-1", "frame-2"};
    EXPECT_EQ(collectionViewStateFromJson(duplicates).selected, state.selected);

    for (const char *key : {"selected", "collapsed", "scrollOffset", "filters", "sort"}) {
        // Unlike the focus and the anchor, these five keys are required, even where their value
        // equals the default.
        Json missing = toJson(state);
        missing.erase(key);
        EXPECT_THROW(collectionViewStateFromJson(missing), DecodingError) << key;
    }
    const std::pair<const char *, Json> wrong[] = {{"sort", "Video timeline"}, {"selected", {1}}, {"scrollOffset", "0"}};
    for (const auto &[key, value] : wrong) {
        Json bad = toJson(state);
        bad[key] = value;
        EXPECT_THROW(collectionViewStateFromJson(bad), DecodingError) << key;
    }
    Json badFilters = toJson(state);
    // "week" is the enumerator's name; the stored text is "Past 7 days".
    badFilters["filters"]["date"] = "week";
    EXPECT_THROW(collectionViewStateFromJson(badFilters), DecodingError);
    // Valid filters replace the bad date first, so that only the missing folderID can cause the
    // next throw.
    badFilters["filters"] = toJson(LibraryFilters{});
    badFilters["filters"].erase("folderID");
    EXPECT_THROW(collectionViewStateFromJson(badFilters), DecodingError);

    CollectionViewState infinite = state;
    infinite.scrollOffset = std::numeric_limits<double>::infinity();
    // JSON has no number for infinity, so encoding fails with its own error type instead of
    // writing something unreadable.
    EXPECT_THROW(toJson(infinite), JsonEncodingError);
}

TEST(BrowsingState, RestorationJson)
{
    BrowsingRestoration restoration;
    restoration.destination = Destination::folder(QStringLiteral("unsorted"));
    restoration.states.insert(Destination::allFolders(), sampleState());
    restoration.states.insert(Destination::folder(QStringLiteral("f1")), CollectionViewState{});
    const QByteArray data = encodeBrowsingRestoration(restoration);
    EXPECT_FALSE(data.contains('\n') || data.contains("\": ") || data.contains(", ")) << "compact text";
    EXPECT_TRUE(data.startsWith(R"({"destination":{"folder":{"_0":"unsorted"}},"states":[)")) << data.constData();
    EXPECT_EQ(decodeBrowsingRestoration(data), restoration);

    const BrowsingRestoration empty = decodeBrowsingRestoration(R"({"states":[]})");
    EXPECT_EQ(empty.destination, std::nullopt);
    EXPECT_TRUE(empty.states.isEmpty());

    // A later pair replaces an earlier one with an equal destination.
    const Json first = toJson(CollectionViewState{});
    const Json second = toJson(sampleState());
    // The states form one flat list that alternates destination and state: recents, first,
    // recents, second.
    const Json repeated{{"states", {{{"recents", Json::object()}}, first, {{"recents", Json::object()}}, second}}};
    EXPECT_EQ(browsingRestorationFromJson(repeated).states.value(Destination::recents()), sampleState());

    // Refused are absent states, an odd number of entries, a destination where a state belongs,
    // states that are not a list, an empty destination object and text that is not JSON. Leaving
    // the destination out altogether is allowed.
    for (const char *bad : {R"({})", R"({"states":[{"recents":{}},)" "{}" R"(,{"recents":{}}]})",
                            R"({"states":[{"recents":{}}, {"recents":{}}]})", R"({"states":{}})",
                            R"({"destination":{},"states":[]})", "not json"}) {
        EXPECT_THROW(decodeBrowsingRestoration(QByteArray(bad)), DecodingError) << bad;
    }
    // The first pair is valid here, so the destination left without a state is what makes the list
    // fail.
    const Json three{{"states", {{{"recents", Json::object()}}, first, {{"favorite", Json::object()}}}}};
    EXPECT_THROW(browsingRestorationFromJson(three), DecodingError);
}

} // namespace
