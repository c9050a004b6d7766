#pragma once

#include "app/model/BrowsingState.h"
#include "app/model/LibraryRecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace model {

// Thrown by index and snapshot builds when their stop token is triggered.
class BuildCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "The library view build was cancelled."; }
};

// Texts kept end to end in shared blocks, read by position: one allocation
// for many texts. Copies share the blocks.
class TextColumn
{
public:
    void reserve(qsizetype count) { m_entries.reserve(std::size_t(count)); }
    void append(QStringView text);

    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    QStringView operator[](qsizetype position) const { return m_entries[std::size_t(position)]; }
    QStringView first() const { return m_entries.front(); }
    QStringView last() const { return m_entries.back(); }

private:
    // Characters of the first blocks: small enough to come from the heap.
    static constexpr qsizetype smallBlock = 16'384;
    static constexpr std::size_t smallBlocks = 8;
    // Characters of the later blocks: one 2 MB page each where the kernel
    // gives one (a large column then fills with few page faults).
    static constexpr qsizetype largeBlock = 1 << 20;

    std::vector<std::shared_ptr<char16_t[]>> m_blocks;
    qsizetype m_capacity = 0;
    qsizetype m_used = 0;
    std::vector<QStringView> m_entries;
};

// All frames of the library with what every snapshot build needs precomputed:
// the search text of each frame and the per-folder, favorite and source totals.
struct LibraryIndex
{
    struct SourceChoice
    {
        QString id;
        QString title;
        friend bool operator==(const SourceChoice &, const SourceChoice &) = default;
    };

    // Each frame's position in `frames` by its id, shared by the snapshots.
    // An open-addressing table that keeps each id's hash beside its
    // position, so a probe reads another frame's id only when the hashes match.
    class Positions
    {
    public:
        Positions() = default;
        // Room for the ids of `frames`, added in order with add().
        explicit Positions(QList<FrameItem> frames);
        void add(qsizetype position);
        // The first position of `id`; -1 when no frame has it.
        qsizetype first(QStringView id) const;
        // The next position with the same id as `position`; -1 when none.
        qsizetype next(qsizetype position) const
        {
            return m_next.empty() ? -1 : m_next[std::size_t(position)];
        }

    private:
        struct Slot
        {
            std::uint32_t hash;
            std::uint32_t position; // the position + 1; 0: a free slot
        };
        std::uint32_t hashOf(QStringView id) const;

        QList<FrameItem> m_frames;
        std::shared_ptr<Slot[]> m_slots;
        std::size_t m_mask = 0;
        std::size_t m_seed = 0;
        std::vector<qsizetype> m_next;
    };

    QList<FrameItem> frames;
    QHash<QString, std::int64_t> folderCounts;
    std::int64_t favoriteCount = 0;
    QList<SourceChoice> sources;

    LibraryIndex() = default;
    // Throws BuildCancelled when `stop` is triggered (checked every 256 frames).
    LibraryIndex(QList<FrameItem> frames, const QList<LibraryFolder> &folders, std::stop_token stop = {});

    // The text a frame is found by: its title, file name, source URL and
    // folder name joined by spaces.
    QString searchText(qsizetype position) const;

    // Case- and diacritic-folded form of the search texts, and each frame's
    // position in its video, computed once per index.
    TextColumn foldedSearchText;
    std::vector<std::optional<double>> timelineSeconds;
    // Each frame's source as a position in `sources`.
    std::vector<qsizetype> sourcePositions;
    std::shared_ptr<const Positions> positions = std::make_shared<const Positions>();
    QHash<QString, QString> folderNames;
};

// The immutable view the library window shows. It refers to the index's
// frames by position and copies none of them.
class LibrarySnapshot
{
public:
    // The empty snapshot: no destination, no frames, counts and revision 0.
    LibrarySnapshot() = default;

    const std::optional<Destination> &destination() const { return m_destination; }
    // The frames shown, in display order: each group's frames, one group after the other.
    const FrameSequence &collection() const { return m_collection; }
    const QList<SourceGroup> &groups() const { return m_groups; }
    // The frame of an id in the collection; none when it is not shown.
    const FrameItem *byID(const QString &id) const;
    bool contains(const QString &id) const { return collectionPosition(id).has_value(); }
    // Position of an id in collection(), from 0.
    std::optional<qsizetype> collectionPosition(const QString &id) const;
    // The order in which the viewer steps through the frames: that of collection().
    const FrameSequence &navigation() const { return m_collection; }
    std::optional<qsizetype> navigationPosition(const QString &id) const { return collectionPosition(id); }
    const QHash<QString, std::int64_t> &folderCounts() const { return m_folderCounts; }
    std::int64_t favoriteCount() const { return m_favoriteCount; }
    std::int64_t totalCount() const { return m_totalCount; }
    const QList<LibraryIndex::SourceChoice> &sources() const { return m_sources; }
    // Changes exactly when the grid's layout input (groups, frame order,
    // aspect ratios) changes.
    std::int64_t geometryRevision() const { return m_geometryRevision; }

    // The frames of the index that pass the destination, filters and search,
    // in display order and grouped by source. Throws BuildCancelled.
    static LibrarySnapshot build(const LibraryIndex &index, const std::optional<Destination> &destination,
                                 const LibraryFilters &filters, FrameSort sort, const QString &query,
                                 const LibrarySnapshot &previous, std::stop_token stop = {});

    friend bool operator==(const LibrarySnapshot &a, const LibrarySnapshot &b);

private:
    std::optional<Destination> m_destination;
    FrameSequence m_collection;
    QList<SourceGroup> m_groups;
    QHash<QString, std::int64_t> m_folderCounts;
    std::int64_t m_favoriteCount = 0;
    std::int64_t m_totalCount = 0;
    QList<LibraryIndex::SourceChoice> m_sources;
    std::int64_t m_geometryRevision = 0;
    // The index's id look-up, and for each index position its place in the
    // collection (-1: not shown).
    std::shared_ptr<const LibraryIndex::Positions> m_positions;
    std::shared_ptr<const std::vector<qsizetype>> m_collectionPositions;
};

// The text search matches against: case and diacritics folded away.
QString foldedForSearch(const QString &text);

} // namespace model
