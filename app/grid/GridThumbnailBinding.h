#pragma once

#include "app/images/ImageRequest.h"
#include "app/model/LibraryRecords.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace grid {

// Where thumbnails come from: the image pipeline.
class GridImageSource
{
public:
    virtual ~GridImageSource() = default;
    virtual std::optional<QImage> cachedImage(const images::ImageRequest &request) = 0;
    virtual QCoro::Task<std::optional<QImage>> image(images::ImageRequest request, std::stop_token token) = 0;
};

// The session's in-memory thumbnails by frame id.
class GridThumbnailStore
{
public:
    virtual ~GridThumbnailStore() = default;
    virtual std::optional<QImage> thumbnail(const QString &frameID) const = 0;
    virtual void storeThumbnail(const QString &frameID, const QImage &image) = 0;
};

// A cell's binding of one frame to its image: shows the best image at hand at
// once and asks for a sharper thumbnail of a bucketed size, one load at a time.
// Main thread only.
class GridThumbnailBinding : public QObject
{
    Q_OBJECT

public:
    GridThumbnailBinding(GridImageSource &source, std::shared_ptr<GridThumbnailStore> store, QObject *parent = nullptr);
    ~GridThumbnailBinding() override;

    // `width` is the cell's laid-out width in points, `scale` the display's.
    void configure(const model::FrameItem &frame, double width, double scale, bool allowsOriginal,
                   const std::optional<QImage> &placeholder);
    // Cancels the running load and forgets the request.
    void cancel();
    void prepareForReuse();

    const std::optional<QString> &frameID() const { return m_frameID; }
    const std::optional<images::ImageRequest> &request() const { return m_request; }
    const QImage &image() const { return m_image; }
    int loadsStarted() const { return m_loadsStarted; }

    // Run each time a thumbnail arrives and is shown.
    std::function<void()> imageReady;

Q_SIGNALS:
    void imageChanged();

private:
    void show(const QImage &image);
    QCoro::Task<void> load(images::ImageRequest request, QString frameID, std::shared_ptr<std::stop_source> stop);

    GridImageSource &m_source;
    std::shared_ptr<GridThumbnailStore> m_store;
    std::optional<QString> m_frameID;
    std::optional<images::ImageRequest> m_request;
    std::shared_ptr<std::stop_source> m_task;
    QImage m_image;
    int m_loadsStarted = 0;
};

} // namespace grid
