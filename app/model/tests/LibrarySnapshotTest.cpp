/*
 * Builds libraries from short frame descriptions and checks the snapshot made from them: which
 * frames pass, in what order and groups, and where an id is found. Frames go into a LibraryIndex,
 * which prepares search texts and totals, and the index goes into LibrarySnapshot::build with a
 * destination, filters, a sort and a query. A second, plainer build in this test computes the same
 * result with copied frames for comparison. Dates are set relative to a now that is read once per
 * test. Later tests cover cancellation and the geometry revision, carried from one snapshot to the
 * next.
 */
#include "app/model/LibrarySnapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace model;
using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr double day = 86'400;

// Describes a frame by the values a test cares about; the defaults give a landscape frame added a
// day ago. The texts are plain pointers, so they must live until frame() has copied them.
struct FrameSpec
{
    const char *id;
    const char *folder;
    const char *source;
    const char *title;
    double width = 1920;
    double height = 1080;
    double addedDaysAgo = 1;
    bool favorite = false;
    std::optional<QString> timecode = std::nullopt;
};

// The id becomes the file name and the source id ends the source URL, so a search can hit either.
// The instant is passed in rather than read here: frames of equal age then get exactly equal
// dates, which the tie tests rely on.
FrameItem frame(const FrameSpec &spec, double now)
{
    FrameItem item;
    item.id = QString::fromUtf8(spec.id);
    item.folderID = QString::fromUtf8(spec.folder);
    item.sourceID = QString::fromUtf8(spec.source);
    item.title = QString::fromUtf8(spec.title);
    item.url = Url::fromLocalFile(QStringLiteral("/library/") + item.folderID + QLatin1Char('/') + item.id + QStringLiteral(".png"));
    item.pixelWidth = spec.width;
    item.pixelHeight = spec.height;
    item.added = Date{now - spec.addedDaysAgo * day};
    item.isFavorite = spec.favorite;
    item.timecode = spec.timecode;
    item.sourceURL = Url::fromString(QStringLiteral("https://video.example/") + item.sourceID);
    return item;
}

QList<LibraryFolder> folders()
{
    return {LibraryFolder{QStringLiteral("unsorted"), QStringLiteral("Unsorted"), std::nullopt, false, FolderStatus::ready()},
            LibraryFolder{QStringLiteral("trips"), QStringLiteral("Holiday Trips"), std::nullopt, false, FolderStatus::ready()},
            LibraryFolder{QStringLiteral("work"), QStringLiteral("Work"), std::nullopt, false, FolderStatus::ready()}};
}

QStringList names(const std::vector<const char *> &texts)
{
    QStringList result;
    for (const char *text : texts)
        result.append(QString::fromUtf8(text));
    return result;
}

template<typename Frames>
QStringList ids(const Frames &frames)
{
    QStringList result;
    for (const FrameItem &item : frames)
        result.append(item.id);
    return result;
}

QStringList groupIDs(const LibrarySnapshot &snapshot)
{
    QStringList result;
    for (const SourceGroup &group : snapshot.groups())
        result.append(group.id);
    return result;
}

// The snapshot as a build that copies every passing frame gives it: the
// reference the position-based snapshot is read against.
struct CopiedSnapshot
{
    QList<FrameItem> collection;
    QList<std::pair<QString, QList<FrameItem>>> groups;
    QHash<QString, FrameItem> byID;
    QHash<QString, qsizetype> positions;
};

CopiedSnapshot copiedSnapshot(const LibraryIndex &index, const std::optional<Destination> &destination,
                              const LibraryFilters &filters, FrameSort sort, const QString &query)
{
    // The bounds leave no gap: 1000/1040 is 0.96 and square, 1000/1060 is 0.94 and portrait.
    // Widescreen overlaps landscape, so 2560/1080, about 2.37, passes both. A ratio that is not a
    // number fails each comparison and passes the all filter alone.
    const auto aspectPasses = [](AspectFilter filter, double ratio) {
        switch (filter) {
        case AspectFilter::all:
            return true;
        case AspectFilter::landscape:
            return ratio > 1.05;
        case AspectFilter::portrait:
            return ratio < 0.95;
        case AspectFilter::square:
            return ratio >= 0.95 && ratio <= 1.05;
        case AspectFilter::widescreen:
            return ratio >= 2.0;
        }
        return false;
    };
    // Computed once so that the frames here share one limit; an empty value means no limit. The
    // build under test is handed filters, not this date, so its limit can differ by a moment; the
    // fixture's ages lie days away from 7 and 30, so no frame changes sides.
    std::optional<Date> dateCutoff;
    if (const std::optional<QDateTime> instant = cutoff(filters.date))
        dateCutoff = Date::fromDateTime(*instant);
    QList<FrameItem> passing;
    for (qsizetype p = 0; p < index.frames.size(); ++p) {
        const FrameItem &f = index.frames[p];
        if (destination) {
            if (destination->kind == Destination::Kind::folder && f.folderID != destination->folderID)
                continue;
            if (destination->kind == Destination::Kind::favorite && !f.isFavorite)
                continue;
            if (destination->kind == Destination::Kind::unsorted && f.folderID != unsortedFolderID)
                continue;
        }
        // The conditions must hold together, also with the destination, so a folder filter for
        // another folder than the destination leaves nothing. An empty id or query switches its
        // condition off. The height is raised to at least 1, which avoids a division by zero: 2 by
        // 0.5 gives 2, not 4. foldedSearchText runs parallel to frames, hence the shared p.
        if ((filters.favoritesOnly && !f.isFavorite) || (!filters.sourceID.isEmpty() && f.sourceID != filters.sourceID)
            || (!filters.folderID.isEmpty() && f.folderID != filters.folderID)
            || !aspectPasses(filters.aspect, f.pixelWidth / std::max(f.pixelHeight, 1.0))
            || (dateCutoff && f.added < *dateCutoff)
            || (!query.isEmpty() && !index.foldedSearchText[p].contains(foldedForSearch(query))))
            continue;
        passing.append(f);
    }
    // Recents orders by date, newest first, whatever sort is chosen.
    const bool recents = destination && destination->kind == Destination::Kind::recents;
    // The flag turns the date order only; equal dates go by ascending id both ways.
    const auto addedBefore = [](const FrameItem &a, const FrameItem &b, bool newestFirst) {
        if (a.added != b.added)
            return newestFirst ? b.added < a.added : a.added < b.added;
        return a.id < b.id;
    };
    // With the source sort outside recents nothing is sorted here, so frames keep their index
    // order and that order decides which group comes first.
    if (recents || sort == FrameSort::newest || sort == FrameSort::oldest) {
        const bool newestFirst = recents || sort == FrameSort::newest;
        std::stable_sort(passing.begin(), passing.end(),
                         [&](const FrameItem &a, const FrameItem &b) { return addedBefore(a, b, newestFirst); });
    }
    CopiedSnapshot snapshot;
    for (const FrameItem &f : passing) {
        snapshot.byID.insert(f.id, f);
        // Groups are opened in the order their first frame turns up, so the order of groups
        // follows from the sort above.
        auto group = std::find_if(snapshot.groups.begin(), snapshot.groups.end(),
                                  [&](const auto &g) { return g.first == f.sourceID; });
        if (group == snapshot.groups.end())
            group = snapshot.groups.insert(snapshot.groups.end(), {f.sourceID, {}});
        group->second.append(f);
    }
    for (auto &group : snapshot.groups) {
        // Runs after the grouping, so it reorders frames inside a group without moving the group
        // itself.
        if (sort == FrameSort::source)
            std::stable_sort(group.second.begin(), group.second.end(), [&](const FrameItem &a, const FrameItem &b) {
                const auto ta = a.timelineSeconds();
                const auto tb = b.timelineSeconds();
                // Timed frames come before untimed ones, and two untimed frames compare as equal,
                // so the stable sort keeps the order they arrived in.
                if (!ta || !tb)
                    return ta.has_value() && !tb.has_value();
                if (*ta != *tb)
                    return *ta < *tb;
                // Equal times go by age, oldest first, then by id, even under recents.
                return addedBefore(a, b, false);
            });
        for (const FrameItem &f : group.second) {
            // The size before the append is the index the frame is about to get. Inserting an id
            // again replaces its position, so the last place wins.
            snapshot.positions.insert(f.id, snapshot.collection.size());
            snapshot.collection.append(f);
        }
    }
    return snapshot;
}

// Equal, where a size that is not a number counts as equal to itself.
bool sameFrame(FrameItem a, FrameItem b)
{
    // Both frames are taken by value because they are changed here: NaN is unequal even to itself,
    // so it is replaced by -1, a size that no fixture frame has.
    for (FrameItem *f : {&a, &b}) {
        if (std::isnan(f->pixelWidth))
            f->pixelWidth = -1;
        if (std::isnan(f->pixelHeight))
            f->pixelHeight = -1;
    }
    return a == b;
}

template<typename Frames>
bool sameFrames(const Frames &frames, const QList<FrameItem> &expected)
{
    if (frames.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < expected.size(); ++i)
        if (!sameFrame(frames[i], expected[i]))
            return false;
    return true;
}

// Reads every accessor of `snapshot` against the copied reference.
void expectSameAsCopied(const LibrarySnapshot &snapshot, const CopiedSnapshot &copied, const std::string &name)
{
    EXPECT_EQ(ids(snapshot.collection()), ids(copied.collection)) << name;
    EXPECT_TRUE(sameFrames(snapshot.collection(), copied.collection)) << name;
    EXPECT_TRUE(sameFrames(snapshot.navigation(), copied.collection)) << name;
    ASSERT_EQ(snapshot.groups().size(), copied.groups.size()) << name;
    for (qsizetype g = 0; g < copied.groups.size(); ++g) {
        EXPECT_EQ(snapshot.groups()[g].id, copied.groups[g].first) << name;
        // A group takes the title of its first frame in display order. The reference opens a group
        // together with a frame, so first() has one to return.
        EXPECT_EQ(snapshot.groups()[g].title, copied.groups[g].second.first().title) << name;
        EXPECT_EQ(ids(snapshot.groups()[g].frames), ids(copied.groups[g].second)) << name;
        EXPECT_TRUE(sameFrames(snapshot.groups()[g].frames, copied.groups[g].second)) << name;
    }
    for (auto it = copied.byID.constBegin(); it != copied.byID.constEnd(); ++it) {
        ASSERT_NE(snapshot.byID(it.key()), nullptr) << name;
        EXPECT_TRUE(sameFrame(*snapshot.byID(it.key()), it.value())) << name;
        EXPECT_EQ(snapshot.collectionPosition(it.key()), copied.positions.value(it.key())) << name;
        EXPECT_EQ(snapshot.navigationPosition(it.key()), copied.positions.value(it.key())) << name;
    }
    EXPECT_EQ(snapshot.byID(QStringLiteral("no such frame")), nullptr) << name;
    EXPECT_EQ(snapshot.collectionPosition(QStringLiteral("no such frame")), std::nullopt) << name;
}

class LibrarySnapshotTest : public testing::Test
{
protected:
    // Google Test creates a new fixture object for a test, so now is read once and stays fixed
    // while that test builds several indexes.
    const double now = Date::now().secondsSinceReferenceDate;

    LibraryIndex index(const std::vector<FrameSpec> &specs) const
    {
        QList<FrameItem> frames;
        for (const FrameSpec &spec : specs)
            frames.append(frame(spec, now));
        return LibraryIndex(frames, folders());
    }

    // The fixture library: three folders, four sources, varied shapes and dates.
    LibraryIndex library() const
    {
        // Two frames are there for edge cases: c2 has a height below 1, which the ratio rule
        // raises to 1, and d1 has a width that is not a number. The ages of 1, 2, 3, 5, 10, 20 and
        // 40 days differ, so the date order is unambiguous.
        return index({
            {"a1", "trips", "alps", "Alps Café tour", 1920, 1080, 1, true},
            {"a2", "trips", "alps", "Alps Café tour", 2560, 1080, 3},
            {"b1", "unsorted", "birds", "Bird CAT show", 1000, 1000, 10},
            {"b2", "unsorted", "birds", "Bird CAT show", 1000, 1040, 20, true},
            {"c1", "work", "code", "Code review", 1000, 1060, 40},
            {"c2", "work", "code", "Code review", 2, 0.5, 2},
            {"d1", "trips", "dunes", "Dunes at dusk", std::nan(""), 1080, 5},
        });
    }

    LibrarySnapshot build(const LibraryIndex &index, std::optional<Destination> destination,
                          const LibraryFilters &filters = {}, FrameSort sort = FrameSort::newest,
                          const QString &query = {}, const LibrarySnapshot &previous = {}) const
    {
        return LibrarySnapshot::build(index, destination, filters, sort, query, previous);
    }
};

TEST_F(LibrarySnapshotTest, IndexPreparesSearchTextAndTotals)
{
    // The this-> is needed: the new variable is already in scope in its own initializer and would
    // hide the method.
    const LibraryIndex library = this->library();
    // The search text joins title, file name, source URL and folder name with single spaces and
    // keeps their case; the folded form is held apart in foldedSearchText.
    EXPECT_EQ(library.searchText(0),
              QStringLiteral("Alps Café tour a1.png https://video.example/alps Holiday Trips"));
    EXPECT_EQ(library.folderCounts, (QHash<QString, std::int64_t>{{QStringLiteral("trips"), 3},
                                                                  {QStringLiteral("unsorted"), 2},
                                                                  {QStringLiteral("work"), 2}}));
    EXPECT_EQ(library.favoriteCount, 2);
    EXPECT_THAT(library.sources,
                ElementsAre(LibraryIndex::SourceChoice{QStringLiteral("alps"), QStringLiteral("Alps Café tour")},
                            LibraryIndex::SourceChoice{QStringLiteral("birds"), QStringLiteral("Bird CAT show")},
                            LibraryIndex::SourceChoice{QStringLiteral("code"), QStringLiteral("Code review")},
                            LibraryIndex::SourceChoice{QStringLiteral("dunes"), QStringLiteral("Dunes at dusk")}));

    // A frame in no known folder has an empty folder piece.
    QList<FrameItem> frames{frame({"x", "gone", "s", "T"}, now)};
    frames[0].sourceURL.reset();
    // The two spaces at the end are the separators in front of the missing source URL and the
    // missing folder name.
    EXPECT_EQ(LibraryIndex(frames, folders()).searchText(0), QStringLiteral("T x.png  "));
}

TEST_F(LibrarySnapshotTest, FoldingMatchesFoldingTheWholeText)
{
    // Folding the whole text at once, as search texts were folded before the
    // per-character path.
    const auto wholeText = [](const QString &text) {
        // ASCII text has no marks to strip, so lowering it is enough.
        if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
            return text.toLower();
        // Compatibility decomposition splits a letter from its accent, U+00E9 into e and U+0301,
        // so that the mark can be dropped; it also turns the ligature U+FB01 into f and i.
        const QString decomposed = text.normalized(QString::NormalizationForm_KD);
        QString stripped;
        for (const QChar c : decomposed) {
            const QChar::Category category = c.category();
            if (category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing
                && category != QChar::Mark_SpacingCombining)
                stripped.append(c);
        }
        return stripped.toCaseFolded();
    };
    // Every character of the basic plane between ASCII, before a combining mark.
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        // Surrogate halves are not characters on their own. That leaves 63,360 values; the counter
        // is 32 bits wide, since a 16-bit one could not get past 0xFFFF and the loop would not
        // end.
        if (c >= 0xD800 && c < 0xE000)
            continue;
        // The character stands once before a combining accent and once at the end of the text, so
        // its folding is tried with and without a mark behind it.
        const QString text = QStringLiteral("Ab ") + QChar(char16_t(c)) + QStringLiteral("\u0301Z") + QChar(char16_t(c));
        ASSERT_EQ(foldedForSearch(text), wholeText(text)) << "U+" << std::hex << std::uint32_t(c);
    }
    for (const QString &text : {QStringLiteral("Caf\u00E9 \U0001D400\U0001D41A x\U0001F600 \U00020000 \u212A"),
                                QStringLiteral("e\u0301\u0300\u0327 \uFB01 \u00DF \u0130"), QString(QChar(0xD800)) + QLatin1Char('A'),
                                QStringLiteral("ASCII Only 123"), QString()})
        EXPECT_EQ(foldedForSearch(text), wholeText(text)) << text.toStdString();
}

TEST_F(LibrarySnapshotTest, SearchTextTakesTheFileNameAsTheURLGivesIt)
{
    // The file name must end before the query and fragment although these contain slashes too, and
    // it is empty for a URL whose path ends in a slash. QUrl::fileName is the reference in the
    // check below.
    const QStringList texts{
        QStringLiteral("file:///library/trips/a1.png"),
        QStringLiteral("file:///library/trips/with%20space.png"),
        QStringLiteral("file:///library/a%2Fb.png"),
        QStringLiteral("file:///library/folder/"),
        QStringLiteral("file://host/share/x.jpg"),
        QStringLiteral("https://video.example/watch?v=1/2#t=3/4"),
        QStringLiteral("https://video.example"),
        QStringLiteral("https://video.example/a/b.png#frag"),
        QStringLiteral("https://[::1]:8080/a/b.png"),
        QStringLiteral("https://user@video.example/caf\u00E9.png"),
        QStringLiteral("mailto:someone@example.com"),
        QStringLiteral("urn:isbn:0451450523"),
        QStringLiteral("relative/path.png"),
        QStringLiteral("http://a/b/../c.png"),
    };
    QList<FrameItem> frames;
    for (const QString &text : texts) {
        FrameItem item = frame({"x", "gone", "s", "T"}, now);
        const std::optional<Url> url = Url::fromString(text);
        ASSERT_TRUE(url) << text.toStdString();
        item.url = *url;
        item.sourceURL.reset();
        frames.append(item);
    }
    frames.append(frame({"x", "gone", "s", "T"}, now));
    frames.last().url = Url::fromLocalFile(QStringLiteral("/library/odd name #1 %.png"));
    frames.last().sourceURL.reset();
    frames.append(frame({"x", "gone", "s", "T"}, now));
    frames.last().url = Url();
    frames.last().sourceURL.reset();

    const LibraryIndex index(frames, folders());
    for (qsizetype i = 0; i < frames.size(); ++i)
        EXPECT_EQ(index.searchText(i), QStringLiteral("T ") + frames[i].url.toQUrl().fileName() + QStringLiteral("  "))
            << frames[i].url.text().toStdString();
}

TEST_F(LibrarySnapshotTest, TimelineGroupsReadLikeTheCopiedBuild)
{
    // Sources s and t are interleaved, and both hold timecodes, so grouping and the order inside a
    // group are tested together. Under recents t comes first because other is the newest frame;
    // with the source sort over all folders s comes first, as in the index.
    const LibraryIndex library = index({
        {"none-1", "f", "s", "Title of none-1", 100, 100, 1},
        {"late", "f", "s", "T", 100, 100, 3, false, QStringLiteral("2:00")},
        {"tie-b", "f", "s", "T", 100, 100, 4, false, QStringLiteral("1:00")},
        {"other", "f", "t", "Other", 100, 100, 0.1, false, QStringLiteral("0:30.5")},
        {"tie-a", "f", "s", "T", 100, 100, 4, false, QStringLiteral("1:00")},
        {"tie-older", "f", "s", "T", 100, 100, 6, false, QStringLiteral("1:00")},
        {"other-2", "f", "t", "Other", 100, 100, 2, false, QStringLiteral("1:00:00")},
        {"none-2", "f", "s", "T", 100, 100, 0.5},
    });
    for (const auto &destination : {Destination::recents(), Destination::allFolders()})
        for (const FrameSort sort : {FrameSort::newest, FrameSort::oldest, FrameSort::source})
            expectSameAsCopied(build(library, destination, {}, sort), copiedSnapshot(library, destination, {}, sort, {}),
                               "sort " + std::to_string(int(sort)));
}

TEST_F(LibrarySnapshotTest, AnIDThatOccursTwiceIsAtItsLastPlace)
{
    const LibraryIndex library = index({
        {"same", "f", "s", "T", 100, 100, 1},
        {"other", "f", "s", "T", 100, 100, 2},
        {"same", "f", "s", "T", 100, 100, 3},
    });
    const LibrarySnapshot snapshot = build(library, Destination::allFolders(), {}, FrameSort::newest);
    // The list runs from newest to oldest, so the two frames with the id same are at 0 and 2, and
    // the lookup must answer 2.
    EXPECT_EQ(ids(snapshot.collection()), names({"same", "other", "same"}));
    EXPECT_EQ(snapshot.collectionPosition(QStringLiteral("same")), 2);
    // Compares addresses: byID must point into the collection itself, not at an equal copy.
    EXPECT_EQ(snapshot.byID(QStringLiteral("same")), &snapshot.collection()[2]);

    // Only the second one passes: it is found.
    LibraryFilters filters;
    filters.date = DateFilter::week;
    QList<FrameItem> frames = library.frames;
    // At 40 days the first one falls out of the week, which leaves other at 0 and same at 1.
    frames[0].added = Date{now - 40 * day};
    const LibrarySnapshot later = build(LibraryIndex(frames, folders()), Destination::allFolders(), filters);
    EXPECT_EQ(later.collectionPosition(QStringLiteral("same")), 1);
}

// Enough ids that the id table's probes run into each other and wrap at its
// end; many ids twice, each found at its last place, unknown ids not found.
TEST_F(LibrarySnapshotTest, EveryIDOfALargeIndexIsFoundAtItsLastPlace)
{
    QList<FrameItem> frames;
    for (int i = 0; i < 3'000; ++i) {
        // Multiples of 7 take the id of their seventh: i = 7 gives frame-1 again after i = 1, up
        // to frame-428 at i = 2,996. The string must outlive the call, because frame() gets a
        // pointer into it.
        const std::string id = "frame-" + std::to_string(i % 7 == 0 ? i / 7 : i);
        // Each frame is one second older than the one before, so newest first keeps the index
        // order and the last place of frame-1 is 7.
        frames.append(frame({id.c_str(), "f", "s", "T"}, now - i));
    }
    const LibraryIndex library(frames, folders());
    const LibrarySnapshot snapshot = build(library, Destination::allFolders(), {}, FrameSort::newest);
    ASSERT_EQ(snapshot.collection().size(), 3'000);
    QHash<QString, qsizetype> lastPlace;
    for (qsizetype i = 0; i < snapshot.collection().size(); ++i)
        lastPlace[snapshot.collection()[i].id] = i;
    for (auto it = lastPlace.cbegin(); it != lastPlace.cend(); ++it) {
        ASSERT_EQ(snapshot.collectionPosition(it.key()), it.value()) << it.key().toStdString();
        ASSERT_EQ(snapshot.byID(it.key()), &snapshot.collection()[it.value()]);
    }
    // Near misses of existing ids: one past the highest number, a bare prefix, other case, a
    // trailing space.
    for (const char *unknown : {"frame-3000", "frame-", "", "Frame-1", "frame-1 "})
        EXPECT_EQ(snapshot.collectionPosition(QString::fromUtf8(unknown)), std::nullopt) << unknown;
    EXPECT_EQ(LibrarySnapshot().collectionPosition(QStringLiteral("frame-1")), std::nullopt);
}

TEST_F(LibrarySnapshotTest, DestinationFiltersAndSearch)
{
    const LibraryIndex library = this->library();
    // Starts from filters that let everything through and applies one change, so a row shows just
    // what differs.
    const auto filtered = [](auto change) {
        LibraryFilters filters;
        change(filters);
        return filters;
    };
    // The query is matched as one run of text: code review is found, while the reversed words or a
    // second space between them are not. The folder name is searched too, which is how holiday
    // finds frames whose titles lack it. d1 is missing from the aspect rows because its ratio is
    // not a number.
    const struct
    {
        const char *name;
        std::optional<Destination> destination;
        LibraryFilters filters;
        QString query;
        std::vector<const char *> expected;
    } cases[] = {
        {"no destination", std::nullopt, {}, {}, {"a1", "c2", "a2", "d1", "b1", "b2", "c1"}},
        {"all folders", Destination::allFolders(), {}, {}, {"a1", "c2", "a2", "d1", "b1", "b2", "c1"}},
        {"favorites", Destination::favorite(), {}, {}, {"a1", "b2"}},
        {"unsorted", Destination::unsorted(), {}, {}, {"b1", "b2"}},
        {"folder", Destination::folder(QStringLiteral("work")), {}, {}, {"c2", "c1"}},
        {"folder filter differs from folder destination", Destination::folder(QStringLiteral("work")),
         filtered([](LibraryFilters &f) { f.folderID = QStringLiteral("trips"); }), {}, {}},
        {"favorites only", Destination::allFolders(), filtered([](LibraryFilters &f) { f.favoritesOnly = true; }), {}, {"a1", "b2"}},
        {"source", Destination::allFolders(), filtered([](LibraryFilters &f) { f.sourceID = QStringLiteral("birds"); }), {}, {"b1", "b2"}},
        {"landscape", Destination::allFolders(), filtered([](LibraryFilters &f) { f.aspect = AspectFilter::landscape; }), {},
         {"a1", "c2", "a2"}},
        {"widescreen", Destination::allFolders(), filtered([](LibraryFilters &f) { f.aspect = AspectFilter::widescreen; }), {},
         {"c2", "a2"}},
        {"square", Destination::allFolders(), filtered([](LibraryFilters &f) { f.aspect = AspectFilter::square; }), {}, {"b1", "b2"}},
        {"portrait", Destination::allFolders(), filtered([](LibraryFilters &f) { f.aspect = AspectFilter::portrait; }), {}, {"c1"}},
        {"past 7 days", Destination::allFolders(), filtered([](LibraryFilters &f) { f.date = DateFilter::week; }), {},
         {"a1", "c2", "a2", "d1"}},
        {"past 30 days", Destination::allFolders(), filtered([](LibraryFilters &f) { f.date = DateFilter::month; }), {},
         {"a1", "c2", "a2", "d1", "b1", "b2"}},
        {"folder name only", Destination::allFolders(), {}, QStringLiteral("holiday"), {"a1", "a2", "d1"}},
        {"diacritics ignored", Destination::allFolders(), {}, QStringLiteral("cafe"), {"a1", "a2"}},
        {"case ignored", Destination::allFolders(), {}, QStringLiteral("cat"), {"b1", "b2"}},
        {"words in order", Destination::allFolders(), {}, QStringLiteral("code review"), {"c2", "c1"}},
        {"words out of order", Destination::allFolders(), {}, QStringLiteral("review code"), {}},
        {"two spaces", Destination::allFolders(), {}, QStringLiteral("code  review"), {}},
        {"file name", Destination::allFolders(), {}, QStringLiteral("B2.PNG"), {"b2"}},
        {"search and filter", Destination::favorite(), {}, QStringLiteral("alps"), {"a1"}},
    };
    for (const auto &testCase : cases) {
        const LibrarySnapshot snapshot = build(library, testCase.destination, testCase.filters, FrameSort::newest, testCase.query);
        QStringList sorted = ids(snapshot.collection());
        QStringList expected = names(testCase.expected);
        // Grouping changes the display order; compare membership here, order below.
        sorted.sort();
        expected.sort();
        EXPECT_EQ(sorted, expected) << testCase.name;
        for (const QString &id : expected)
            EXPECT_TRUE(snapshot.byID(id) && snapshot.byID(id)->id == id) << testCase.name << " " << id.toStdString();
        // Totals describe the whole library, so they stay at 7 and 2 even when a row finds
        // nothing.
        EXPECT_EQ(snapshot.totalCount(), 7) << testCase.name;
        EXPECT_EQ(snapshot.favoriteCount(), 2) << testCase.name;
        EXPECT_EQ(snapshot.destination(), testCase.destination) << testCase.name;
        // The order that the sorted comparison above ignores is checked here against the
        // reference, in the three sorts.
        for (const FrameSort sort : {FrameSort::newest, FrameSort::oldest, FrameSort::source})
            expectSameAsCopied(build(library, testCase.destination, testCase.filters, sort, testCase.query),
                               copiedSnapshot(library, testCase.destination, testCase.filters, sort, testCase.query),
                               testCase.name);
    }
}

TEST_F(LibrarySnapshotTest, NewestAndOldestOrderGroupsAndFrames)
{
    const LibraryIndex library = index({
        {"s1-old", "f", "s1", "One", 100, 100, 9},
        {"s2-mid", "f", "s2", "Two", 100, 100, 5},
        {"s1-new", "f", "s1", "One", 100, 100, 1},
        {"s2-new", "f", "s2", "Two", 100, 100, 2},
    });
    const LibrarySnapshot newest = build(library, Destination::allFolders(), {}, FrameSort::newest);
    // s1 leads because it has the newest frame, 1 day old. Its 9-day-old frame still comes before
    // s2-new, since a group stays together.
    EXPECT_EQ(groupIDs(newest), names({"s1", "s2"}));
    EXPECT_EQ(ids(newest.collection()), names({"s1-new", "s1-old", "s2-new", "s2-mid"}));
    EXPECT_EQ(newest.navigation(), newest.collection());
    // Positions count through the groups: two frames of s1 come first, so s2-new is at 2.
    EXPECT_EQ(newest.collectionPosition(QStringLiteral("s2-new")), 2);
    for (const FrameItem &item : newest.collection())
        EXPECT_EQ(newest.navigationPosition(item.id), newest.collectionPosition(item.id));

    const LibrarySnapshot oldest = build(library, Destination::allFolders(), {}, FrameSort::oldest);
    EXPECT_EQ(groupIDs(oldest), names({"s1", "s2"}));
    EXPECT_EQ(ids(oldest.collection()), names({"s1-old", "s1-new", "s2-mid", "s2-new"}));

    // Equal instants are ordered by id in both directions.
    QList<FrameItem> tied{frame({"b", "f", "s", "T"}, now), frame({"a", "f", "s", "T"}, now)};
    // In the index b comes before a, so getting a first proves that the id decides and not the
    // input order.
    const LibraryIndex tiedIndex(tied, {});
    EXPECT_EQ(ids(build(tiedIndex, Destination::allFolders(), {}, FrameSort::newest).collection()), names({"a", "b"}));
    EXPECT_EQ(ids(build(tiedIndex, Destination::allFolders(), {}, FrameSort::oldest).collection()), names({"a", "b"}));
}

TEST_F(LibrarySnapshotTest, VideoTimelineOrderInsideGroups)
{
    const LibraryIndex library = index({
        {"none-1", "f", "s", "Title of none-1", 100, 100, 1},
        {"late", "f", "s", "T", 100, 100, 3, false, QStringLiteral("2:00")},
        {"tie-b", "f", "s", "T", 100, 100, 4, false, QStringLiteral("1:00")},
        {"tie-a", "f", "s", "T", 100, 100, 4, false, QStringLiteral("1:00")},
        {"tie-older", "f", "s", "T", 100, 100, 6, false, QStringLiteral("1:00")},
        {"none-2", "f", "s", "T", 100, 100, 0.5},
        {"other", "f", "t", "Other", 100, 100, 0.1},
    });
    const LibrarySnapshot bySource = build(library, Destination::allFolders(), {}, FrameSort::source);
    // Outside recents the source sort keeps the index order of groups, and none-1 of s is first in
    // the index.
    EXPECT_EQ(groupIDs(bySource), names({"s", "t"}));
    // Time 1:00 comes before 2:00; among the frames at 1:00 the 6-day-old one leads and the tie at
    // 4 days goes by id. The untimed frames follow in index order.
    EXPECT_EQ(ids(bySource.groups()[0].frames), names({"tie-older", "tie-a", "tie-b", "late", "none-1", "none-2"}));
    EXPECT_EQ(bySource.groups()[0].title, QStringLiteral("T")) << "the first frame after ordering names the group";

    // Under recents the groups follow the newest frames; inside, the timeline still orders.
    const LibrarySnapshot recents = build(library, Destination::recents(), {}, FrameSort::source);
    EXPECT_EQ(groupIDs(recents), names({"t", "s"}));
    // The untimed pair is swapped compared with the build above: recents has sorted by date first,
    // and none-2 is the newer one.
    EXPECT_EQ(ids(recents.groups()[1].frames), names({"tie-older", "tie-a", "tie-b", "late", "none-2", "none-1"}));
    // Under recents with a date sort, everything is newest first.
    const LibrarySnapshot recentsOldest = build(library, Destination::recents(), {}, FrameSort::oldest);
    EXPECT_EQ(ids(recentsOldest.collection()).first(), QStringLiteral("other"));
}

TEST_F(LibrarySnapshotTest, GeometryRevisionChangesOnlyWithLayoutInput)
{
    QList<FrameItem> measurable = this->library().frames;
    measurable.removeLast(); // the frame whose ratio is not a number
    const LibraryIndex library(measurable, folders());
    // The revision lives in the snapshot, so the number a build gets depends on which previous one
    // is handed in.
    const auto next = [&](const LibraryIndex &index, const LibrarySnapshot &previous) {
        return build(index, Destination::allFolders(), {}, FrameSort::newest, {}, previous);
    };
    const LibrarySnapshot first = next(library, LibrarySnapshot());
    EXPECT_EQ(first.geometryRevision(), 1);
    EXPECT_EQ(next(library, first).geometryRevision(), 1) << "same input";

    QList<FrameItem> frames = library.frames;
    frames[0].isFavorite = !frames[0].isFavorite;
    frames[1].title = QStringLiteral("Renamed");
    EXPECT_EQ(next(LibraryIndex(frames, folders()), first).geometryRevision(), 1) << "favorite and title only";

    // The ratio of a1 goes from about 1.78 to 1.92. This build and the next both continue from
    // first, so each expects 2 rather than a growing number.
    QList<FrameItem> resized = library.frames;
    resized[0].pixelHeight = 1000;
    EXPECT_EQ(next(LibraryIndex(resized, folders()), first).geometryRevision(), 2) << "aspect ratio";

    QList<FrameItem> fewer = library.frames;
    fewer.removeAt(2);
    EXPECT_EQ(next(LibraryIndex(fewer, folders()), first).geometryRevision(), 2) << "deleted frame";

    // A frame whose ratio is not a number is "changed" every time.
    const LibraryIndex withNaN = index({{"n", "f", "s", "T", std::nan(""), 1}});
    // NaN is unequal to itself, so comparing with the previous ratio reports a change though the
    // index is the same: 1, then 2.
    const LibrarySnapshot nanFirst = next(withNaN, LibrarySnapshot());
    EXPECT_EQ(next(withNaN, nanFirst).geometryRevision(), 2);

    const LibraryIndex empty;
    // Going from frames to none is a change; staying empty is not, so the next build keeps 2.
    const LibrarySnapshot emptied = next(empty, first);
    EXPECT_EQ(emptied.geometryRevision(), 2);
    EXPECT_TRUE(emptied.groups().isEmpty());
    EXPECT_EQ(emptied.totalCount(), 0);
    EXPECT_EQ(next(empty, emptied).geometryRevision(), 2) << "empty after empty";
    EXPECT_EQ(LibrarySnapshot().geometryRevision(), 0);
}

TEST_F(LibrarySnapshotTest, CancelledBuildsThrow)
{
    QList<FrameItem> frames;
    for (int i = 0; i < 10'000; ++i)
        frames.append(frame({"", "f", "s", "T"}, now));
    for (int i = 0; i < frames.size(); ++i)
        frames[i].id = QString::number(i);
    std::stop_source stop;
    // The index is given the token before a stop is requested, so a token alone must not cancel
    // the work.
    const LibraryIndex index(frames, folders(), stop.get_token());
    const LibrarySnapshot previous = build(index, Destination::allFolders());

    // A stop request cannot be taken back, so both calls below start with an already stopped
    // token.
    stop.request_stop();
    EXPECT_THROW(LibrarySnapshot::build(index, Destination::allFolders(), {}, FrameSort::source, {}, previous,
                                        stop.get_token()),
                 BuildCancelled);
    EXPECT_THROW(LibraryIndex(frames, folders(), stop.get_token()), BuildCancelled);
    // The cancelled build received this snapshot as previous and must leave it untouched.
    EXPECT_EQ(previous.collection().size(), 10'000);
}

} // namespace
