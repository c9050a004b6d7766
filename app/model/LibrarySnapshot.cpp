#include "app/model/LibrarySnapshot.h"

#include <QUrl>

#include <algorithm>
#include <array>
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
        const bool samePositions = a.frames.sharesPositionsWith(b.frames);
        for (qsizetype i = 0; i < a.frames.size(); ++i) {
            const FrameItem &frameA = a.frames.at(i);
            const FrameItem &frameB = b.frames.at(i);
            if (!samePositions && frameA.id != frameB.id)
                return true;
            // A ratio that is not a number never equals anything, so it counts as changed.
            if (!(aspectRatio(frameA) == aspectRatio(frameB)))
                return true;
        }
    }
    return false;
}

// Compatibility decomposition, marks dropped, then case folding.
QString foldedRun(QStringView run)
{
    const QString decomposed = run.toString().normalized(QString::NormalizationForm_KD);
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

// The folds of the Latin letters past ASCII, one character each.
constexpr char16_t firstTabled = 0x80;
constexpr char16_t pastTabled = 0x250;

const std::array<QString, pastTabled - firstTabled> &latinFolds()
{
    static const std::array<QString, pastTabled - firstTabled> folds = [] {
        std::array<QString, pastTabled - firstTabled> table;
        for (char16_t c = firstTabled; c < pastTabled; ++c)
            table[c - firstTabled] = foldedRun(QStringView(&c, 1));
        return table;
    }();
    return folds;
}

bool isSchemeCharacter(QChar c, bool first)
{
    const char16_t u = c.unicode();
    const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
    return letter || (!first && ((u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.'));
}

// The last path segment of a URL, as QUrl::fileName() gives it. Read from the
// text when it has a scheme and no percent sign (nothing to decode); otherwise
// QUrl's answer, kept in `decoded`.
QStringView fileNameOf(const Url &url, QString &decoded)
{
    const QString &text = url.text();
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    bool plain = colon > 0 && !text.contains(QLatin1Char('%')) && !text.contains(QLatin1Char('\\'));
    for (qsizetype i = 0; plain && i < colon; ++i)
        plain = isSchemeCharacter(text.at(i), i == 0);
    if (!plain) {
        decoded = url.toQUrl().fileName();
        return decoded;
    }
    qsizetype start = colon + 1;
    if (QStringView(text).mid(start, 2) == QLatin1String("//")) {
        start += 2;
        while (start < text.size() && text.at(start) != QLatin1Char('/') && text.at(start) != QLatin1Char('?')
               && text.at(start) != QLatin1Char('#'))
            ++start;
    }
    qsizetype end = start;
    while (end < text.size() && text.at(end) != QLatin1Char('?') && text.at(end) != QLatin1Char('#'))
        ++end;
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'), end - 1);
    const qsizetype nameStart = slash >= start ? slash + 1 : start;
    return QStringView(text).mid(nameStart, end - nameStart);
}

} // namespace

namespace {

// Appends the search form of `text` (see foldedForSearch) to `out`.
void appendFolded(QStringView text, QString &out)
{
    // Folding works code point by code point (every character with a nonzero
    // combining class is a mark, and marks are dropped), so ASCII is lowered
    // in place, Latin letters come from a table, and only runs of the other
    // characters take the slow path.
    const qsizetype size = text.size();
    const char16_t *const in = text.utf16();
    qsizetype written = out.size();
    out.resize(written + size);
    char16_t *target = reinterpret_cast<char16_t *>(out.data());
    const auto put = [&](QStringView piece, qsizetype left) {
        if (written + piece.size() + left > out.size()) {
            out.resize(written + piece.size() + left);
            target = reinterpret_cast<char16_t *>(out.data());
        }
        std::copy(piece.utf16(), piece.utf16() + piece.size(), target + written);
        written += piece.size();
    };
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = in[i];
        if (c < firstTabled) {
            target[written++] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
            ++i;
        } else if (c < pastTabled) {
            ++i;
            put(latinFolds()[c - firstTabled], size - i);
        } else {
            qsizetype end = i + 1;
            while (end < size && in[end] >= pastTabled)
                ++end;
            const QString run = foldedRun(QStringView(in + i, end - i));
            i = end;
            put(run, size - i);
        }
    }
    out.resize(written);
}

} // namespace

QString foldedForSearch(const QString &text)
{
    QString folded;
    appendFolded(text, folded);
    return folded;
}

void TextColumn::append(QStringView text)
{
    const qsizetype size = text.size();
    if (size > blockSize - m_used) {
        m_blocks.emplace_back(new char16_t[std::size_t(std::max(size, blockSize))]);
        m_used = 0;
    }
    char16_t *const at = m_blocks.back().get() + m_used;
    std::copy(text.utf16(), text.utf16() + size, at);
    m_used += size;
    m_entries.emplace_back(at, size);
}

LibraryIndex::LibraryIndex(QList<FrameItem> allFrames, const QList<LibraryFolder> &folders, std::stop_token stop)
    : frames(std::move(allFrames))
{
    QHash<QString, QString> folderNames;
    for (const LibraryFolder &folder : folders)
        folderNames.insert(folder.id, folder.name);

    auto ids = std::make_shared<Positions>();
    ids->first.reserve(frames.size());
    searchText.reserve(frames.size());
    foldedSearchText.reserve(frames.size());
    timelineSeconds.reserve(std::size_t(frames.size()));
    sourcePositions.reserve(std::size_t(frames.size()));
    QHash<QString, qsizetype> sourcePosition;
    QString decodedFileName;
    QString text;
    QString folded;
    for (qsizetype p = 0; p < frames.size(); ++p) {
        if (p % checkInterval == 0)
            checkCancelled(stop);
        const FrameItem &frame = frames.at(p); // at(): no detach of the shared list
        const QStringView source = frame.sourceURL ? QStringView(frame.sourceURL->text()) : QStringView();
        const QStringView fileName = fileNameOf(frame.url, decodedFileName);
        const auto folderName = folderNames.constFind(frame.folderID);
        const QStringView folder = folderName == folderNames.constEnd() ? QStringView() : QStringView(*folderName);
        text.resize(0); // keeps the allocation
        text.append(frame.title).append(QLatin1Char(' ')).append(fileName).append(QLatin1Char(' ')).append(source);
        text.append(QLatin1Char(' ')).append(folder);
        searchText.append(text);
        folded.resize(0);
        appendFolded(text, folded);
        foldedSearchText.append(folded);
        timelineSeconds.push_back(frame.timelineSeconds());

        const auto firstOfID = ids->first.constFind(frame.id);
        if (firstOfID == ids->first.constEnd()) {
            ids->first.insert(frame.id, p);
        } else {
            // Chain the later positions of an id behind its first one.
            if (ids->next.empty())
                ids->next.assign(std::size_t(frames.size()), -1);
            qsizetype last = *firstOfID;
            while (ids->next[std::size_t(last)] >= 0)
                last = ids->next[std::size_t(last)];
            ids->next[std::size_t(last)] = p;
        }

        folderCounts[frame.folderID] += 1;
        if (frame.isFavorite)
            ++favoriteCount;
        auto found = sourcePosition.constFind(frame.sourceID);
        if (found == sourcePosition.constEnd()) {
            found = sourcePosition.insert(frame.sourceID, sources.size());
            sources.append(SourceChoice{frame.sourceID, frame.title});
        }
        sourcePositions.push_back(*found);
    }
    positions = std::move(ids);
}

LibrarySnapshot LibrarySnapshot::build(const LibraryIndex &index, const std::optional<Destination> &destination,
                                       const LibraryFilters &filters, FrameSort sort, const QString &query,
                                       const LibrarySnapshot &previous, std::stop_token stop)
{
    std::optional<Date> dateCutoff;
    if (const std::optional<QDateTime> instant = cutoff(filters.date))
        dateCutoff = Date::fromDateTime(*instant);
    const QString foldedQuery = query.isEmpty() ? QString() : foldedForSearch(query);

    // Filter pass: the cheap tests first, search last. Each passing frame
    // keeps its added instant beside its position, for the sort.
    struct Passing
    {
        double added;
        qsizetype position;
    };
    std::vector<Passing> passing;
    const QList<FrameItem> &frames = index.frames;
    for (qsizetype p = 0; p < frames.size(); ++p) {
        if (p % checkInterval == 0)
            checkCancelled(stop);
        const FrameItem &frame = frames.at(p);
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
        passing.push_back({frame.added.secondsSinceReferenceDate, p});
    }

    const bool recents = destination && destination->kind == Destination::Kind::recents;
    if (recents || sort == FrameSort::newest || sort == FrameSort::oldest) {
        const bool newestFirst = recents || sort == FrameSort::newest;
        std::stable_sort(passing.begin(), passing.end(), [&](const Passing &a, const Passing &b) {
            if (a.added != b.added)
                return newestFirst ? b.added < a.added : a.added < b.added;
            return frames.at(a.position).id < frames.at(b.position).id;
        });
    }
    checkCancelled(stop);

    // Grouping pass: groups in the order of their sources' first appearance,
    // each group's frames in the current order.
    std::vector<qsizetype> groupOfSource(std::size_t(index.sources.size()), -1);
    std::vector<qsizetype> groupSources;
    std::vector<qsizetype> groupOfFrame(passing.size());
    std::vector<qsizetype> groupStarts;
    for (std::size_t i = 0; i < passing.size(); ++i) {
        if (i % checkInterval == 0)
            checkCancelled(stop);
        qsizetype &group = groupOfSource[std::size_t(index.sourcePositions[std::size_t(passing[i].position)])];
        if (group < 0) {
            group = qsizetype(groupStarts.size());
            groupSources.push_back(index.sourcePositions[std::size_t(passing[i].position)]);
            groupStarts.push_back(0);
        }
        groupOfFrame[i] = group;
        ++groupStarts[std::size_t(group)];
    }
    qsizetype start = 0;
    for (qsizetype &count : groupStarts) {
        const qsizetype size = count;
        count = start;
        start += size;
    }
    groupStarts.push_back(start);

    auto order = std::make_shared<std::vector<qsizetype>>(passing.size());
    {
        std::vector<qsizetype> next(groupStarts.begin(), groupStarts.end() - 1);
        for (std::size_t i = 0; i < passing.size(); ++i)
            (*order)[std::size_t(next[std::size_t(groupOfFrame[i])]++)] = passing[i].position;
    }

    if (sort == FrameSort::source) {
        for (std::size_t g = 0; g + 1 < groupStarts.size(); ++g) {
            checkCancelled(stop);
            // Video timeline: known positions first, ascending; then the rest as they were.
            std::stable_sort(order->begin() + groupStarts[g], order->begin() + groupStarts[g + 1],
                             [&](qsizetype a, qsizetype b) {
                                 const std::optional<double> &ta = index.timelineSeconds[std::size_t(a)];
                                 const std::optional<double> &tb = index.timelineSeconds[std::size_t(b)];
                                 if (!ta || !tb)
                                     return ta.has_value() && !tb.has_value();
                                 if (*ta != *tb)
                                     return *ta < *tb;
                                 return addedBefore(frames.at(a), frames.at(b), false);
                             });
        }
    }
    checkCancelled(stop);

    LibrarySnapshot snapshot;
    snapshot.m_destination = destination;
    const std::shared_ptr<const std::vector<qsizetype>> sharedOrder = std::move(order);
    snapshot.m_collection = FrameSequence(frames, sharedOrder, 0, qsizetype(sharedOrder->size()));
    snapshot.m_groups.reserve(qsizetype(groupSources.size()));
    for (std::size_t g = 0; g < groupSources.size(); ++g) {
        SourceGroup group;
        group.id = index.sources.at(groupSources[g]).id;
        group.frames = FrameSequence(frames, sharedOrder, groupStarts[g], groupStarts[g + 1]);
        group.title = group.frames.first().title;
        snapshot.m_groups.append(std::move(group));
    }
    auto collectionPositions = std::make_shared<std::vector<qsizetype>>(std::size_t(frames.size()), -1);
    for (std::size_t i = 0; i < sharedOrder->size(); ++i)
        (*collectionPositions)[std::size_t((*sharedOrder)[i])] = qsizetype(i);
    snapshot.m_collectionPositions = std::move(collectionPositions);
    snapshot.m_positions = index.positions;

    snapshot.m_folderCounts = index.folderCounts;
    snapshot.m_favoriteCount = index.favoriteCount;
    snapshot.m_totalCount = index.frames.size();
    snapshot.m_sources = index.sources;
    snapshot.m_geometryRevision =
        previous.m_geometryRevision + (layoutChanged(previous.m_groups, snapshot.m_groups) ? 1 : 0);
    return snapshot;
}

std::optional<qsizetype> LibrarySnapshot::collectionPosition(const QString &id) const
{
    if (!m_positions || !m_collectionPositions)
        return std::nullopt;
    const auto found = m_positions->first.constFind(id);
    if (found == m_positions->first.constEnd())
        return std::nullopt;
    // An id that occurs more than once is at its last place in the collection.
    qsizetype best = -1;
    for (qsizetype p = *found; p >= 0; p = m_positions->next.empty() ? -1 : m_positions->next[std::size_t(p)])
        best = std::max(best, (*m_collectionPositions)[std::size_t(p)]);
    return best >= 0 ? std::optional<qsizetype>(best) : std::nullopt;
}

const FrameItem *LibrarySnapshot::byID(const QString &id) const
{
    const std::optional<qsizetype> position = collectionPosition(id);
    return position ? &m_collection.at(*position) : nullptr;
}

bool operator==(const LibrarySnapshot &a, const LibrarySnapshot &b)
{
    return a.m_destination == b.m_destination && a.m_geometryRevision == b.m_geometryRevision
        && a.m_totalCount == b.m_totalCount && a.m_favoriteCount == b.m_favoriteCount && a.m_groups == b.m_groups
        && a.m_collection == b.m_collection && a.m_folderCounts == b.m_folderCounts && a.m_sources == b.m_sources;
}

} // namespace model
