#pragma once

#include "app/images/ImageRequest.h"

#include <QImage>

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace images {

// Recently decoded renditions under a byte budget, least recently used out
// first; a reserve of the budget is left to the owner's other memory, though
// one rendition alone may take the whole budget. A miss on the exact key may
// be answered by a larger rendition of the same file revision. Every operation takes the cache's own lock, so the main
// thread looks images up without waiting for the pipeline.
class ImageMemoryCache
{
public:
    static constexpr std::int64_t defaultBudget = 134'217'728;

    explicit ImageMemoryCache(std::int64_t budget = defaultBudget, std::int64_t reserve = 0);

    std::optional<QImage> image(const ImageRequest &request);
    void remember(const QImage &image, const ImageRequest &request);
    // Forgets every rendition; the budget and the hit counters stay.
    void clear();

    std::int64_t bytes() const;
    std::int64_t memoryHits() const;
    std::int64_t renditionHits() const;
    std::size_t count() const;

    // What a rendition counts against the budget: the whole pages it holds.
    static std::int64_t cost(const QImage &image);

private:
    struct Identity
    {
        QString path;
        QString revision;
        friend bool operator==(const Identity &, const Identity &) = default;
    };
    struct IdentityHash
    {
        size_t operator()(const Identity &identity) const noexcept;
    };
    struct CachedRendition
    {
        QImage image;
        std::int64_t cost = 0;
        std::list<RenditionKey>::iterator recency;
    };

    void removeCached(const RenditionKey &key);
    void touch(CachedRendition &rendition);

    mutable std::mutex m_mutex;
    std::unordered_map<RenditionKey, CachedRendition, RenditionKeyHash> m_cache;
    std::unordered_map<Identity, std::unordered_set<RenditionKey, RenditionKeyHash>, IdentityHash> m_renditions;
    std::list<RenditionKey> m_recency; // least recently used first
    std::int64_t m_bytes = 0;
    const std::int64_t m_budget;
    const std::int64_t m_reserve;
    std::int64_t m_memoryHits = 0;
    std::int64_t m_renditionHits = 0;
};

} // namespace images
