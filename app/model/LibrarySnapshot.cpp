/*
 * Turns the list of library frames into the filtered, ordered and grouped view that a window
 * shows. The work has two stages: the index constructor makes one pass over the frames and
 * prepares folded search text, timeline positions, source numbers, counts and an id table, and
 * build() then filters, sorts and groups using those columns without copying a frame. The columns
 * run parallel to the frame list, so one list position addresses them all. Both stages poll a stop
 * token and leave by exception when cancelled. Finished snapshots share the frame list and one
 * order vector, and lookups by id go through the index's table.
 */
#include "app/model/LibrarySnapshot.h"

#include <QUrl>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <new>

namespace model {

namespace {

constexpr qsizetype checkInterval = 256;

// Leaves by exception, so a cancelled pass never returns a partly filled index or snapshot. The
// loops over frames call it at positions 0, 256, 512 and so on, which keeps the polling cheap.
void checkCancelled(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw BuildCancelled();
}

double aspectRatio(const FrameItem &frame)
{
    // The divisor is raised to at least 1, so a frame without a known height gives a finite ratio
    // instead of a division by zero: 0 by 0 pixels gives 0.
    return frame.pixelWidth / std::max(frame.pixelHeight, 1.0);
}

// The classes overlap: 2.4 is both landscape and widescreen, while 1920 by 1080 (about 1.78) is
// landscape only. The square band includes both its ends, so 1.05 is square and not landscape. A
// ratio that is not a number passes only the unfiltered case.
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

// No destination means no restriction. Recents lets every frame through just as allFolders does;
// what sets it apart is the order that build() forces for it.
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

// Compares only what affects placement: the groups' ids and sizes, the order of the frames and
// their aspect ratios. A new title or favorite mark alone does not count as a change.
bool layoutChanged(const QList<SourceGroup> &before, const QList<SourceGroup> &after)
{
    if (before.size() != after.size())
        return true;
    for (qsizetype g = 0; g < before.size(); ++g) {
        const SourceGroup &a = before[g];
        const SourceGroup &b = after[g];
        if (a.id != b.id || a.frames.size() != b.frames.size())
            return true;
        // With shared positions the ids must match, so their comparison is skipped. The ratios are
        // still checked, because a ratio that is not a number has to count as changed even against
        // itself.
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
    // Decomposing first splits an accented letter into its base and a separate mark, which the
    // loop can then drop: é becomes e plus U+0301 and ends as e. The result can also be longer
    // than the input, as ½ becomes three characters.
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
    // Built once, on first use; the initialisation of a local static is thread-safe, so concurrent
    // builds can share the table. Entry 0 belongs to U+0080, hence the subtraction of firstTabled
    // at each look-up.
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
    // A backslash also sends the text to QUrl, as does a missing or malformed scheme; the
    // hand-written scan below handles only the plain form.
    bool plain = colon > 0 && !text.contains(QLatin1Char('%')) && !text.contains(QLatin1Char('\\'));
    for (qsizetype i = 0; plain && i < colon; ++i)
        plain = isSchemeCharacter(text.at(i), i == 0);
    if (!plain) {
        decoded = url.toQUrl().fileName();
        return decoded;
    }
    qsizetype start = colon + 1;
    // The host is stepped over so that it cannot be taken for a file name.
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
    // Reserves one character per input character. From here on `out` has room for what is written
    // plus one character for each input character still to come, which is why the ASCII branch can
    // store without a check.
    out.resize(written + size);
    char16_t *target = reinterpret_cast<char16_t *>(out.data());
    // Copies a folded piece whose length may differ from its source, and restores the room for the
    // `left` characters still unread. For "½a" the buffer starts at 2; the first piece needs 3
    // plus 1 left, so it grows to 4. Resizing can move the buffer, so `target` must be read again.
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
            // Both halves of a surrogate pair and the combining marks from U+0300 lie above the
            // table, so a pair is never split between two runs. A run of marks alone folds to
            // nothing, which makes e followed by U+0301 match é.
            while (end < size && in[end] >= pastTabled)
                ++end;
            const QString run = foldedRun(QStringView(in + i, end - i));
            i = end;
            put(run, size - i);
        }
    }
    // Cuts off the room left unused where pieces folded to fewer characters than they came from.
    out.resize(written);
}

} // namespace

// build() folds the query with this, and the index folds its texts with the same routine. The two
// must stay alike, or a plain substring test would miss matches.
QString foldedForSearch(const QString &text)
{
    QString folded;
    appendFolded(text, folded);
    return folded;
}

namespace {

constexpr std::size_t hugePageBytes = std::size_t(2) << 20;

// Uninitialised room for `count` values of T. From 2 MB up it is aligned to
// a 2 MB page and asked to be backed by such pages: freshly touched memory
// then costs one page fault per 2 MB instead of one per 4 KB.
template<typename T>
std::shared_ptr<T[]> largeArray(std::size_t count)
{
    // The large branch releases its memory with free(), which runs no destructors.
    static_assert(std::is_trivially_destructible_v<T>);
    const std::size_t wanted = count * sizeof(T);
    if (wanted < hugePageBytes)
        return std::shared_ptr<T[]>(new T[count]);
    // aligned_alloc expects a size that is a multiple of the alignment, so the size is rounded up:
    // 3 MB becomes 4 MB. The madvise call that follows is only a hint, so its result is ignored
    // and a refusal leaves ordinary pages.
    const std::size_t bytes = (wanted + hugePageBytes - 1) & ~(hugePageBytes - 1);
    void *memory = std::aligned_alloc(hugePageBytes, bytes);
    if (!memory)
        throw std::bad_alloc();
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    return std::shared_ptr<T[]>(static_cast<T *>(memory), [](T *array) { std::free(array); });
}

} // namespace

void TextColumn::append(QStringView text)
{
    const qsizetype size = text.size();
    // A text is never split over two blocks: when it does not fit, a new block starts and the rest
    // of the old one stays unused. The first blocks are small, later ones large, and a text longer
    // than a block gets one of its own size.
    if (size > m_capacity - m_used) {
        m_capacity = std::max(size, m_blocks.size() < smallBlocks ? smallBlock : largeBlock);
        m_blocks.push_back(largeArray<char16_t>(std::size_t(m_capacity)));
        m_used = 0;
    }
    char16_t *const at = m_blocks.back().get() + m_used;
    std::copy(text.utf16(), text.utf16() + size, at);
    m_used += size;
    // The entry is a view into the block. Blocks are never resized, and growing m_blocks moves
    // only the pointers to them, so earlier entries stay valid.
    m_entries.emplace_back(at, size);
}

namespace {

// The view borrows the string held in the hash, so the hash must stay unchanged while it is in
// use. An unknown folder gives an empty view.
QStringView folderNameOf(const QHash<QString, QString> &folderNames, const QString &folderID)
{
    const auto found = folderNames.constFind(folderID);
    return found == folderNames.constEnd() ? QStringView() : QStringView(*found);
}

} // namespace

LibraryIndex::Positions::Positions(QList<FrameItem> frames) : m_frames(std::move(frames)), m_seed(QHashSeed::globalSeed())
{
    // A slot stores the position plus one in 32 bits, with 0 meaning empty, so the highest
    // position plus one has to fit.
    if (std::uint64_t(m_frames.size()) >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("Too many frames for the id table.");
    // At most half the slots in use: probes stay short.
    std::size_t slots = 16;
    // The count stays a power of two so that `slots - 1` works as a mask: 100 frames need 200
    // slots and get 256. The free half also guarantees that a probe meets an empty slot and stops.
    while (slots < std::size_t(m_frames.size()) * 2)
        slots *= 2;
    m_slots = largeArray<Slot>(slots);
    std::fill_n(m_slots.get(), slots, Slot{0, 0});
    m_mask = slots - 1;
}

std::uint32_t LibraryIndex::Positions::hashOf(QStringView id) const
{
    const std::size_t hash = qHash(id, m_seed);
    // Mixes the upper half of a 64-bit hash into the lower one, as the slots keep only 32 bits.
    return std::uint32_t(hash ^ (std::uint64_t(hash) >> 32));
}

// Linear probing from the hashed slot. Each position may be added only once, since a second time
// would link it to itself and the chain would never end. Adding in ascending order makes the first
// position of an id its lowest.
void LibraryIndex::Positions::add(qsizetype position)
{
    const QString &id = m_frames.at(position).id;
    const std::uint32_t hash = hashOf(id);
    for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
        Slot &slot = m_slots[i];
        if (slot.position == 0) {
            slot = Slot{hash, std::uint32_t(position + 1)};
            return;
        }
        // The stored hash is compared first, so a frame's id is read only when the full 32 bits
        // agree.
        if (slot.hash == hash && m_frames.at(slot.position - 1).id == id) {
            // Chain the later positions of an id behind its first one.
            if (m_next.empty())
                m_next.assign(std::size_t(m_frames.size()), -1);
            qsizetype last = slot.position - 1;
            while (m_next[std::size_t(last)] >= 0)
                last = m_next[std::size_t(last)];
            m_next[std::size_t(last)] = position;
            return;
        }
    }
}

qsizetype LibraryIndex::Positions::first(QStringView id) const
{
    // A table that was never filled has no slots, and every id is then absent.
    if (!m_slots)
        return -1;
    const std::uint32_t hash = hashOf(id);
    for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
        const Slot &slot = m_slots[i];
        if (slot.position == 0)
            return -1;
        if (slot.hash == hash && m_frames.at(slot.position - 1).id == id)
            return slot.position - 1;
    }
}

// The unfolded counterpart of the text that the constructor folds. Both join title, file name,
// source URL and folder name in this order with single spaces, and a missing source URL still
// leaves its two spaces; a change to one has to be made in the other.
QString LibraryIndex::searchText(qsizetype position) const
{
    const FrameItem &frame = frames.at(position);
    QString decodedFileName;
    QString text = frame.title;
    text.append(QLatin1Char(' ')).append(fileNameOf(frame.url, decodedFileName)).append(QLatin1Char(' '));
    if (frame.sourceURL)
        text.append(frame.sourceURL->text());
    text.append(QLatin1Char(' ')).append(folderNameOf(folderNames, frame.folderID));
    return text;
}

LibraryIndex::LibraryIndex(QList<FrameItem> allFrames, const QList<LibraryFolder> &folders, std::stop_token stop)
    : frames(std::move(allFrames))
{
    // The names must be complete before the frame loop, because the tallies hold views into them.
    for (const LibraryFolder &folder : folders)
        folderNames.insert(folder.id, folder.name);

    // Each folder's name and count, found with one look-up per frame; a run
    // of frames of one folder or source is looked up once.
    struct FolderTally
    {
        QStringView name;
        std::int64_t count = 0;
    };
    QHash<QString, FolderTally> folderTallies;
    FolderTally *tally = nullptr;
    const QString *tallyID = nullptr;
    QHash<QString, qsizetype> sourcePosition;
    qsizetype source = -1;
    const QString *sourceID = nullptr;

    auto ids = std::make_shared<Positions>(frames);
    foldedSearchText.reserve(frames.size());
    timelineSeconds.reserve(std::size_t(frames.size()));
    sourcePositions.reserve(std::size_t(frames.size()));
    QString decodedFileName;
    QString folded;
    for (qsizetype p = 0; p < frames.size(); ++p) {
        if (p % checkInterval == 0)
            checkCancelled(stop);
        const FrameItem &frame = frames.at(p); // at(): no detach of the shared list

        // The pointer to the last id stays valid because the frame list is not changed during the
        // loop. An insertion can move the hash's entries, so `tally` is set anew after each
        // look-up and not used across one.
        if (!tallyID || *tallyID != frame.folderID) {
            auto found = folderTallies.find(frame.folderID);
            if (found == folderTallies.end())
                found = folderTallies.insert(frame.folderID, {folderNameOf(folderNames, frame.folderID), 0});
            tally = &*found;
            tallyID = &frame.folderID;
        }
        ++tally->count;

        // The search text folded piece by piece: the spaces between the
        // pieces end every run the folding looks at.
        folded.resize(0); // keeps the allocation
        appendFolded(frame.title, folded);
        folded.append(QLatin1Char(' '));
        appendFolded(fileNameOf(frame.url, decodedFileName), folded);
        folded.append(QLatin1Char(' '));
        if (frame.sourceURL)
            appendFolded(frame.sourceURL->text(), folded);
        folded.append(QLatin1Char(' '));
        appendFolded(tally->name, folded);
        foldedSearchText.append(folded);
        timelineSeconds.push_back(frame.timelineSeconds());

        ids->add(p);

        if (frame.isFavorite)
            ++favoriteCount;
        if (!sourceID || *sourceID != frame.sourceID) {
            auto found = sourcePosition.constFind(frame.sourceID);
            if (found == sourcePosition.constEnd()) {
                found = sourcePosition.insert(frame.sourceID, sources.size());
                // A source is listed at its first appearance in the library, under the title of
                // that frame. Its index in this list is the source number that sourcePositions
                // records for each frame.
                sources.append(SourceChoice{frame.sourceID, frame.title});
            }
            source = *found;
            sourceID = &frame.sourceID;
        }
        sourcePositions.push_back(source);
    }
    // Only folders that hold at least one frame get an entry, including ids that are not in the
    // folder list.
    folderCounts.reserve(folderTallies.size());
    for (auto it = folderTallies.cbegin(); it != folderTallies.cend(); ++it)
        folderCounts.insert(it.key(), it->count);
    positions = std::move(ids);
}

LibrarySnapshot LibrarySnapshot::build(const LibraryIndex &index, const std::optional<Destination> &destination,
                                       const LibraryFilters &filters, FrameSort sort, const QString &query,
                                       const LibrarySnapshot &previous, std::stop_token stop)
{
    std::optional<Date> dateCutoff;
    // The cutoff is computed once, so every frame is measured against the same instant.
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
    // Recents is put newest first whatever sort is chosen. With the source sort elsewhere, the
    // frames keep their library order here and are arranged within each group later.
    if (recents || sort == FrameSort::newest || sort == FrameSort::oldest) {
        const bool newestFirst = recents || sort == FrameSort::newest;
        std::stable_sort(passing.begin(), passing.end(), [&](const Passing &a, const Passing &b) {
            if (a.added != b.added)
                return newestFirst ? b.added < a.added : a.added < b.added;
            // The frame itself is read only for equal instants; the usual comparison stays within
            // the compact `passing` array.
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
        // Taken by reference, so the number given to a new group is remembered for the later
        // frames of that source. groupStarts holds plain counts during this loop.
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
    // Turns the counts into start offsets: sizes 3 and 2 become 0 and 3, and the total 5 is
    // appended as the end of the last group. Group g then spans groupStarts[g] up to groupStarts[g
    // + 1]. If nothing passed, only the 0 remains and there are no groups.
    for (qsizetype &count : groupStarts) {
        const qsizetype size = count;
        count = start;
        start += size;
    }
    groupStarts.push_back(start);

    auto order = std::make_shared<std::vector<qsizetype>>(passing.size());
    {
        // A stable distribution: each group has a cursor that starts at its offset. Positions 4,
        // 7, 5, 9, 6 of groups 0, 1, 0, 1, 0 are laid out as 4, 5, 6, 7, 9, so each group is
        // contiguous and keeps its order.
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
                                 // Two unknown positions compare as equal, which lets the stable
                                 // sort leave them in place: 12, unknown, 5 becomes 5, 12,
                                 // unknown. Equal positions go oldest first, then by id.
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
    // From here on the order is read-only, because the collection and all the groups are ranges of
    // this one vector. The collection is therefore the groups laid end to end, not one run by
    // date.
    const std::shared_ptr<const std::vector<qsizetype>> sharedOrder = std::move(order);
    snapshot.m_collection = FrameSequence(frames, sharedOrder, 0, qsizetype(sharedOrder->size()));
    snapshot.m_groups.reserve(qsizetype(groupSources.size()));
    for (std::size_t g = 0; g < groupSources.size(); ++g) {
        SourceGroup group;
        group.id = index.sources.at(groupSources[g]).id;
        group.frames = FrameSequence(frames, sharedOrder, groupStarts[g], groupStarts[g + 1]);
        // A group is created only when a frame falls into it, so first() has a frame to return.
        // The title comes from the first frame shown and can differ from the one in the source
        // list.
        group.title = group.frames.first().title;
        snapshot.m_groups.append(std::move(group));
    }
    // The inverse of the order, from library position to place in the collection, with -1 for
    // frames filtered out. With the order 4, 5, 6, 7, 9, entry 7 is 3 and entry 8 is -1.
    auto collectionPositions = std::make_shared<std::vector<qsizetype>>(std::size_t(frames.size()), -1);
    for (std::size_t i = 0; i < sharedOrder->size(); ++i)
        (*collectionPositions)[std::size_t((*sharedOrder)[i])] = qsizetype(i);
    snapshot.m_collectionPositions = std::move(collectionPositions);
    snapshot.m_positions = index.positions;

    // The counts and the source list come from the index and describe the whole library, whatever
    // the filters let through.
    snapshot.m_folderCounts = index.folderCounts;
    snapshot.m_favoriteCount = index.favoriteCount;
    snapshot.m_totalCount = index.frames.size();
    snapshot.m_sources = index.sources;
    // The revision rises by one only when the layout differs from `previous`, so it is meaningful
    // only along a chain of builds that each receive the snapshot before them.
    snapshot.m_geometryRevision =
        previous.m_geometryRevision + (layoutChanged(previous.m_groups, snapshot.m_groups) ? 1 : 0);
    return snapshot;
}

std::optional<qsizetype> LibrarySnapshot::collectionPosition(const QString &id) const
{
    if (!m_positions || !m_collectionPositions)
        return std::nullopt;
    // An id that occurs more than once is at its last place in the collection.
    qsizetype best = -1;
    // Walks all library positions that carry the id. Filtered-out ones contribute -1, so the
    // result is empty only when none of them is in the collection.
    for (qsizetype p = m_positions->first(id); p >= 0; p = m_positions->next(p))
        best = std::max(best, (*m_collectionPositions)[std::size_t(p)]);
    return best >= 0 ? std::optional<qsizetype>(best) : std::nullopt;
}

// Returns null for a frame that is not in the collection. The pointer leads into the shared frame
// list, so the snapshot has to outlive its use.
const FrameItem *LibrarySnapshot::byID(const QString &id) const
{
    const std::optional<qsizetype> position = collectionPosition(id);
    return position ? &m_collection.at(*position) : nullptr;
}

// The cheap numbers are compared before the lists. The position tables are left out because what
// an id look-up finds follows from the collection alone. Snapshots with the same content but
// different geometry revisions are unequal.
bool operator==(const LibrarySnapshot &a, const LibrarySnapshot &b)
{
    return a.m_destination == b.m_destination && a.m_geometryRevision == b.m_geometryRevision
        && a.m_totalCount == b.m_totalCount && a.m_favoriteCount == b.m_favoriteCount && a.m_groups == b.m_groups
        && a.m_collection == b.m_collection && a.m_folderCounts == b.m_folderCounts && a.m_sources == b.m_sources;
}

} // namespace model
