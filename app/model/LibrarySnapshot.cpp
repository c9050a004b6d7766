#include "app/model/LibrarySnapshot.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace model {

namespace {

constexpr qsizetype checkInterval = 256;

void checkCancelled(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw BuildCancelled();
}

double aspectRatio(const FrameItem &frame)
{
    return frame.pixelWidth / std::max(frame.pixelHeight, 1.0);
}

bool passesAspect(AspectFilter filter, double ratio)
{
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
}

bool passesDestination(const std::optional<Destination> &destination, const FrameItem &frame)
{
    if (!destination)
        return true;
    switch (destination->kind) {
    case Destination::Kind::folder:
        return frame.folderID == destination->folderID;
    case Destination::Kind::favorite:
        return frame.isFavorite;
    case Destination::Kind::unsorted:
        return frame.folderID == unsortedFolderID;
    case Destination::Kind::recents:
    case Destination::Kind::allFolders:
        return true;
    }
    return true;
}

// Newest or oldest first; equal instants by id, ascending, in both directions.
bool addedBefore(const FrameItem &a, const FrameItem &b, bool newestFirst)
{
    if (a.added != b.added)
        return newestFirst ? b.added < a.added : a.added < b.added;
    return a.id < b.id;
}

bool layoutChanged(const QList<SourceGroup> &before, const QList<SourceGroup> &after)
{
    if (before.size() != after.size())
        return true;
    for (qsizetype g = 0; g < before.size(); ++g) {
        const SourceGroup &a = before[g];
        const SourceGroup &b = after[g];
        if (a.id != b.id || a.frames.size() != b.frames.size())
            return true;
        for (qsizetype i = 0; i < a.frames.size(); ++i) {
            if (a.frames[i].id != b.frames[i].id)
                return true;
            // A ratio that is not a number never equals anything, so it counts as changed.
            if (!(aspectRatio(a.frames[i]) == aspectRatio(b.frames[i])))
                return true;
        }
    }
    return false;
}

} // namespace

QString foldedForSearch(const QString &text)
{
    // ASCII has no diacritics to strip.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toLower();
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString stripped;
    stripped.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing
            && category != QChar::Mark_SpacingCombining)
            stripped.append(c);
    }
    return stripped.toCaseFolded();
}

LibraryIndex::LibraryIndex(QList<FrameItem> allFrames, const QList<LibraryFolder> &folders, std::stop_token stop)
    : frames(std::move(allFrames))
{
    QHash<QString, QString> folderNames;
    for (const LibraryFolder &folder : folders)
        folderNames.insert(folder.id, folder.name);

    searchText.reserve(frames.size());
    foldedSearchText.reserve(frames.size());
    timelineSeconds.reserve(std::size_t(frames.size()));
    QSet<QString> seenSources;
    for (qsizetype p = 0; p < frames.size(); ++p) {
        if (p % checkInterval == 0)
            checkCancelled(stop);
        const FrameItem &frame = frames.at(p); // at(): no detach of the shared list
        const QString fileName = frame.url.toQUrl().fileName();
        const QString source = frame.sourceURL ? frame.sourceURL->text() : QString();
        QString text = frame.title + QLatin1Char(' ') + fileName + QLatin1Char(' ') + source + QLatin1Char(' ')
            + folderNames.value(frame.folderID);
        foldedSearchText.append(foldedForSearch(text));
        searchText.append(std::move(text));
        timelineSeconds.push_back(frame.timelineSeconds());

        folderCounts[frame.folderID] += 1;
        if (frame.isFavorite)
            ++favoriteCount;
        if (!seenSources.contains(frame.sourceID)) {
            seenSources.insert(frame.sourceID);
            sources.append(SourceChoice{frame.sourceID, frame.title});
        }
    }
}

LibrarySnapshot LibrarySnapshot::build(const LibraryIndex &index, const std::optional<Destination> &destination,
                                       const LibraryFilters &filters, FrameSort sort, const QString &query,
                                       const LibrarySnapshot &previous, std::stop_token stop)
{
    std::optional<Date> dateCutoff;
    if (const std::optional<QDateTime> instant = cutoff(filters.date))
        dateCutoff = Date::fromDateTime(*instant);
    const QString foldedQuery = query.isEmpty() ? QString() : foldedForSearch(query);

    // Filter pass: the cheap tests first, search last.
    std::vector<qsizetype> passing;
    const QList<FrameItem> &frames = index.frames;
    for (qsizetype p = 0; p < frames.size(); ++p) {
        if (p % checkInterval == 0)
            checkCancelled(stop);
        const FrameItem &frame = frames[p];
        if (!passesDestination(destination, frame))
            continue;
        if (filters.favoritesOnly && !frame.isFavorite)
            continue;
        if (!filters.sourceID.isEmpty() && frame.sourceID != filters.sourceID)
            continue;
        if (!filters.folderID.isEmpty() && frame.folderID != filters.folderID)
            continue;
        if (!passesAspect(filters.aspect, aspectRatio(frame)))
            continue;
        if (dateCutoff && frame.added < *dateCutoff)
            continue;
        if (!query.isEmpty() && !index.foldedSearchText[p].contains(foldedQuery))
            continue;
        passing.push_back(p);
    }

    const bool recents = destination && destination->kind == Destination::Kind::recents;
    if (recents || sort == FrameSort::newest || sort == FrameSort::oldest) {
        const bool newestFirst = recents || sort == FrameSort::newest;
        std::stable_sort(passing.begin(), passing.end(), [&](qsizetype a, qsizetype b) {
            return addedBefore(frames[a], frames[b], newestFirst);
        });
    }
    checkCancelled(stop);

    LibrarySnapshot snapshot;
    snapshot.destination = destination;
    QHash<QString, qsizetype> groupOfSource;
    std::vector<std::vector<qsizetype>> members;
    QStringList groupOrder;
    snapshot.byID.reserve(qsizetype(passing.size()));
    for (std::size_t i = 0; i < passing.size(); ++i) {
        if (i % checkInterval == 0)
            checkCancelled(stop);
        const FrameItem &frame = frames[passing[i]];
        snapshot.byID.insert(frame.id, frame);
        auto found = groupOfSource.constFind(frame.sourceID);
        if (found == groupOfSource.constEnd()) {
            found = groupOfSource.insert(frame.sourceID, groupOrder.size());
            groupOrder.append(frame.sourceID);
            members.emplace_back();
        }
        members[std::size_t(*found)].push_back(passing[i]);
    }

    snapshot.groups.reserve(groupOrder.size());
    snapshot.collection.reserve(qsizetype(passing.size()));
    for (qsizetype g = 0; g < groupOrder.size(); ++g) {
        checkCancelled(stop);
        std::vector<qsizetype> &group = members[std::size_t(g)];
        if (sort == FrameSort::source) {
            // Video timeline: known positions first, ascending; then the rest as they were.
            std::stable_sort(group.begin(), group.end(), [&](qsizetype a, qsizetype b) {
                const std::optional<double> &ta = index.timelineSeconds[std::size_t(a)];
                const std::optional<double> &tb = index.timelineSeconds[std::size_t(b)];
                if (!ta || !tb)
                    return ta.has_value() && !tb.has_value();
                if (*ta != *tb)
                    return *ta < *tb;
                return addedBefore(frames[a], frames[b], false);
            });
        }
        SourceGroup sourceGroup;
        sourceGroup.id = groupOrder[g];
        sourceGroup.frames.reserve(qsizetype(group.size()));
        for (const qsizetype p : group) {
            snapshot.collectionPositions.insert(frames[p].id, snapshot.collection.size());
            snapshot.collection.append(frames[p]);
            sourceGroup.frames.append(frames[p]);
        }
        sourceGroup.title = sourceGroup.frames.first().title;
        snapshot.groups.append(std::move(sourceGroup));
    }
    snapshot.navigation = snapshot.collection;
    snapshot.navigationPositions = snapshot.collectionPositions;

    snapshot.folderCounts = index.folderCounts;
    snapshot.favoriteCount = index.favoriteCount;
    snapshot.totalCount = index.frames.size();
    snapshot.sources = index.sources;
    snapshot.geometryRevision =
        previous.geometryRevision + (layoutChanged(previous.groups, snapshot.groups) ? 1 : 0);
    return snapshot;
}

} // namespace model
