/*
 * Three structures describe the same set of images: a map from key to image, an index from path
 * and revision to keys, and a recency list. remember() adds to all three and removeCached() takes
 * from all three, which keeps the stored list iterators and indexed keys valid. The private
 * helpers touch() and removeCached() expect their caller to hold the mutex.
 */
#include "app/images/ImageMemoryCache.h"

#include "app/images/RenditionPages.h"

#include <QHashFunctions>

namespace images {

ImageMemoryCache::ImageMemoryCache(std::int64_t budget, std::int64_t reserve) : m_budget(budget), m_reserve(reserve)
{
}

size_t ImageMemoryCache::IdentityHash::operator()(const Identity &identity) const noexcept
{
    return qHashMulti(0, identity.path, identity.revision);
}

std::int64_t ImageMemoryCache::cost(const QImage &image)
{
    // Decoded renditions live in pages of their own (inOwnPages), so the
    // budget counts the whole pages they hold, not only their pixels.
    return pagedSize(image);
}

std::optional<QImage> ImageMemoryCache::image(const ImageRequest &request)
{
    const RenditionKey key = request.renditionKey();
    std::lock_guard lock(m_mutex);
    if (const auto found = m_cache.find(key); found != m_cache.end()) {
        ++m_memoryHits;
        touch(found->second);
        return found->second.image;
    }
    const auto identity = m_renditions.find(Identity{key.path, key.revision});
    if (identity == m_renditions.end())
        return std::nullopt;
    CachedRendition *best = nullptr;
    // The cheapest rendition whose longer side suffices wins: for a request of 320 with cached
    // images 720 and 1440 pixels long, the 720 one is returned. The test reads decoded pixels, not
    // the size in the key, because a small original can yield fewer pixels than were asked for.
    for (const RenditionKey &candidate : identity->second) {
        auto &rendition = m_cache.at(candidate);
        const int longer = std::max(rendition.image.width(), rendition.image.height());
        if (longer >= request.maxPixelSize && (!best || rendition.cost < best->cost))
            best = &rendition;
    }
    if (!best)
        return std::nullopt;
    ++m_memoryHits;
    ++m_renditionHits;
    touch(*best);
    return best->image;
}

void ImageMemoryCache::remember(const QImage &image, const ImageRequest &request)
{
    const RenditionKey key = request.renditionKey();
    const std::int64_t imageCost = cost(image);
    std::lock_guard lock(m_mutex);
    // Taking out an older image of the same key first keeps its bytes from being counted twice.
    removeCached(key);
    // With a budget of 134217728 and a reserve of 6291456, eviction aims at 127926272 bytes; an
    // image between the two limits empties the cache and is then kept alone.
    while (m_bytes + imageCost > m_budget - m_reserve && !m_recency.empty()) {
        // A copy: removing the entry frees the list node the front refers to.
        const RenditionKey oldest = m_recency.front();
        removeCached(oldest);
    }
    if (imageCost > m_budget)
        return;
    m_recency.push_back(key);
    m_cache.emplace(key, CachedRendition{image, imageCost, std::prev(m_recency.end())});
    m_renditions[Identity{key.path, key.revision}].insert(key);
    m_bytes += imageCost;
}

void ImageMemoryCache::removeCached(const RenditionKey &key)
{
    const auto found = m_cache.find(key);
    if (found == m_cache.end())
        return;
    m_bytes -= found->second.cost;
    // The key is read again further down, so it must not refer to the list node or map entry freed
    // here.
    m_recency.erase(found->second.recency);
    m_cache.erase(found);
    const auto identity = m_renditions.find(Identity{key.path, key.revision});
    if (identity != m_renditions.end()) {
        identity->second.erase(key);
        if (identity->second.empty())
            m_renditions.erase(identity);
    }
}

void ImageMemoryCache::touch(CachedRendition &rendition)
{
    // Splicing relinks the node without copying it, so the iterator held by the rendition stays
    // valid.
    m_recency.splice(m_recency.end(), m_recency, rendition.recency);
}

void ImageMemoryCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_cache.clear();
    m_renditions.clear();
    m_recency.clear();
    m_bytes = 0;
}

std::int64_t ImageMemoryCache::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

std::int64_t ImageMemoryCache::memoryHits() const
{
    std::lock_guard lock(m_mutex);
    return m_memoryHits;
}

std::int64_t ImageMemoryCache::renditionHits() const
{
    std::lock_guard lock(m_mutex);
    return m_renditionHits;
}

std::size_t ImageMemoryCache::count() const
{
    std::lock_guard lock(m_mutex);
    return m_cache.size();
}

} // namespace images
