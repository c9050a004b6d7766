#pragma once

#include <QCache>
#include <QImage>
#include <QString>

#include <mutex>
#include <optional>

namespace library {

// Decoded thumbnails by frame id, bounded by the bytes of their pixels and
// safe to use from any thread.
class ThumbnailCache
{
public:
    static constexpr qsizetype costLimit = 33'554'432;

    ThumbnailCache() { m_cache.setMaxCost(costLimit); }

    void insert(const QString &id, const QImage &image)
    {
        std::lock_guard lock(m_mutex);
        m_cache.insert(id, new QImage(image), qsizetype(image.bytesPerLine()) * image.height());
    }
    std::optional<QImage> find(const QString &id) const
    {
        std::lock_guard lock(m_mutex);
        if (const QImage *image = m_cache.object(id))
            return *image;
        return std::nullopt;
    }
    void remove(const QString &id)
    {
        std::lock_guard lock(m_mutex);
        m_cache.remove(id);
    }
    bool contains(const QString &id) const
    {
        std::lock_guard lock(m_mutex);
        return m_cache.contains(id);
    }

private:
    mutable std::mutex m_mutex;
    QCache<QString, QImage> m_cache;
};

} // namespace library
