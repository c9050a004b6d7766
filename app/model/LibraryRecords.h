#pragma once

// The value records the library works with: frames, source groups, folders
// and destinations.

#include "app/model/FrameProvenance.h"
#include "app/model/ModelTypes.h"

#include <QList>
#include <QString>

#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace model {

struct FrameItem
{
    QString id;
    QString folderID;
    QString sourceID;
    QString title;
    Url url;
    double pixelWidth = 0;
    double pixelHeight = 0;
    std::optional<QString> timecode;
    std::optional<Url> sourceURL;
    Date added;
    bool isFavorite = false;
    bool isSample = false;
    std::optional<QString> metadataID;
    QString imageRevision;
    std::optional<Url> faviconURL;
    // Shared between copies of the frame: the frames are copied often (sorts,
    // snapshots, batches) and the provenance is most of a frame's size.
    SharedProvenance provenance;
    std::optional<QString> metadataWarning;

    // The position in the video, from the provenance, else from the timecode.
    std::optional<double> timelineSeconds() const;
    // A link that opens the source video at the frame's position, where the
    // site supports one; the source URL itself otherwise.
    std::optional<Url> sourcePlaybackURL() const;

    friend bool operator==(const FrameItem &, const FrameItem &) = default;
};

size_t qHash(const FrameItem &item, size_t seed = 0) noexcept;

// Frames of a list read in a given order, by position: a snapshot's view of
// the library's frames without copies of them. Two sequences are equal when
// they hold equal frames in the same order.
class FrameSequence
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FrameItem;
        using difference_type = qsizetype;
        using pointer = const FrameItem *;
        using reference = const FrameItem &;

        const_iterator() = default;
        reference operator*() const { return m_sequence->at(m_position); }
        pointer operator->() const { return &m_sequence->at(m_position); }
        const_iterator &operator++()
        {
            ++m_position;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_position;
            return before;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.m_position == b.m_position;
        }

    private:
        friend class FrameSequence;
        const_iterator(const FrameSequence *sequence, qsizetype position) : m_sequence(sequence), m_position(position) {}
        const FrameSequence *m_sequence = nullptr;
        qsizetype m_position = 0;
    };

    FrameSequence() = default;
    // The frames of `frames` at order[begin], …, order[end - 1].
    FrameSequence(QList<FrameItem> frames, std::shared_ptr<const std::vector<qsizetype>> order, qsizetype begin,
                  qsizetype end)
        : m_frames(std::move(frames)), m_order(std::move(order)), m_begin(begin), m_end(end)
    {
    }

    qsizetype size() const { return m_end - m_begin; }
    bool isEmpty() const { return m_end == m_begin; }
    const FrameItem &at(qsizetype position) const { return m_frames.at((*m_order)[std::size_t(m_begin + position)]); }
    const FrameItem &operator[](qsizetype position) const { return at(position); }
    const FrameItem &first() const { return at(0); }
    const FrameItem &last() const { return at(size() - 1); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    QList<FrameItem> toList() const { return QList<FrameItem>(begin(), end()); }

    // The same positions of the same list: equal without looking at the frames.
    bool sharesPositionsWith(const FrameSequence &other) const;

    friend bool operator==(const FrameSequence &a, const FrameSequence &b);

private:
    QList<FrameItem> m_frames;
    std::shared_ptr<const std::vector<qsizetype>> m_order;
    qsizetype m_begin = 0;
    qsizetype m_end = 0;
};

struct SourceGroup
{
    QString id;
    QString title;
    FrameSequence frames;

    friend bool operator==(const SourceGroup &, const SourceGroup &) = default;
};

struct FolderStatus
{
    enum class Kind { ready, restoring, indexing, unavailable, warning, failed };

    Kind kind = Kind::ready;
    // The sentence of warning and failed; empty for the other cases.
    QString text;

    static FolderStatus ready() { return {Kind::ready, {}}; }
    static FolderStatus restoring() { return {Kind::restoring, {}}; }
    static FolderStatus indexing() { return {Kind::indexing, {}}; }
    static FolderStatus unavailable() { return {Kind::unavailable, {}}; }
    static FolderStatus warning(QString text) { return {Kind::warning, std::move(text)}; }
    static FolderStatus failed(QString text) { return {Kind::failed, std::move(text)}; }

    friend bool operator==(const FolderStatus &, const FolderStatus &) = default;
};

size_t qHash(const FolderStatus &status, size_t seed = 0) noexcept;

// The id of the Unsorted inbox folder.
inline const QString unsortedFolderID = QStringLiteral("unsorted");

struct LibraryFolder
{
    QString id;
    QString name;
    std::optional<Url> url;
    bool isSample = false;
    FolderStatus status;

    friend bool operator==(const LibraryFolder &, const LibraryFolder &) = default;
};

size_t qHash(const LibraryFolder &folder, size_t seed = 0) noexcept;

// What the library window shows.
struct Destination
{
    enum class Kind { recents, favorite, unsorted, allFolders, folder };

    Kind kind = Kind::recents;
    // The folder of Kind::folder; empty for the other cases.
    QString folderID;

    static Destination recents() { return {Kind::recents, {}}; }
    static Destination favorite() { return {Kind::favorite, {}}; }
    static Destination unsorted() { return {Kind::unsorted, {}}; }
    static Destination allFolders() { return {Kind::allFolders, {}}; }
    static Destination folder(QString id) { return {Kind::folder, std::move(id)}; }

    friend bool operator==(const Destination &, const Destination &) = default;
};

size_t qHash(const Destination &destination, size_t seed = 0) noexcept;

platform::json::Json toJson(const FrameItem &item);
FrameItem frameItemFromJson(const platform::json::Json &object);
// {"folder":{"_0":"id"}}, {"recents":{}}, …
platform::json::Json toJson(const Destination &destination);
Destination destinationFromJson(const platform::json::Json &object);

// Configuration of the sites whose players accept a start position.
namespace playback {
inline constexpr const char *youTubeShortDomain = "youtu.be";
inline constexpr const char *youTubeDomain = "youtube.com";
inline constexpr const char *vimeoDomain = "vimeo.com";
} // namespace playback

} // namespace model

template<>
struct std::hash<model::Destination>
{
    size_t operator()(const model::Destination &destination) const noexcept { return model::qHash(destination); }
};
