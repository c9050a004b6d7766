#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <thread>
#include <variant>

namespace images {

// The bytes of a video served by range on request, for an owner that answers
// each read by its own rules. Read from the decoding thread, and from several
// threads at once when several decoders share it.
class VideoByteRanges
{
public:
    virtual ~VideoByteRanges() = default;

    // The byte count; fixed while any decoder reads.
    virtual qint64 size() const = 0;
    // Copies at most `length` bytes from `offset` on into `buffer`: how many
    // were copied (0 at the end of the bytes), or -1 when the read fails.
    virtual qint64 read(qint64 offset, char *buffer, qint64 length) const = 0;
    // FFmpeg's short name of the container's demuxer ("mp4", "mov"); empty to
    // detect it from the bytes.
    virtual QByteArray demuxer() const { return {}; }
};

// Video frames decoded with FFmpeg, from a file or from bytes in memory. Only
// the best video stream is read (audio is never decoded), and frames come
// upright: the stream's display rotation is applied. Frames are
// QImage::Format_ARGB32_Premultiplied.
//
// Two uses: the first frame of a video, synchronously (a thumbnail); and
// looping playback, decoded on a worker thread and delivered to the thread of
// this object at the frames' presentation times.
class VideoFrameSource : public QObject
{
    Q_OBJECT

public:
    // A file path, the bytes of a video (shared, not copied), or bytes served
    // by range.
    using Input = std::variant<QString, QByteArray, std::shared_ptr<const VideoByteRanges>>;

    // The size limit of a video thumbnail.
    static constexpr QSize thumbnailSize{240, 240};

    // The first frame, upright, scaled down (never up) to fit maxSize keeping
    // its aspect ratio; an empty maxSize keeps the frame's display size.
    // Nothing when the input cannot be opened or no frame decodes. Safe to
    // call from any thread.
    static std::optional<QImage> firstFrame(const Input &input, QSize maxSize = thumbnailSize);

    // A player of the input; frames fit maxFrameSize as above.
    explicit VideoFrameSource(Input input, QSize maxFrameSize = {}, QObject *parent = nullptr);
    // Stops playback.
    ~VideoFrameSource() override;

    // Starts looping playback from the beginning (muted: there is no audio);
    // nothing while playing.
    void start();
    // Stops playback and waits for the worker to end; no frameReady comes
    // after this returns. A later start begins from the beginning again.
    void stop();
    // From start until stop or a failure.
    bool isPlaying() const { return m_mailbox != nullptr; }

Q_SIGNALS:
    // The next frame, at its presentation time. When the receiving thread
    // falls behind, frames that were never taken are replaced by newer ones.
    void frameReady(const QImage &frame);
    // The video could not be opened or decoded; playback has stopped.
    void failed();

private:
    struct Mailbox;

    void deliver(const std::shared_ptr<Mailbox> &mailbox);
    void fail(const std::shared_ptr<Mailbox> &mailbox);

    Input m_input;
    QSize m_maxFrameSize;
    std::shared_ptr<Mailbox> m_mailbox;
    std::jthread m_worker;
};

} // namespace images
