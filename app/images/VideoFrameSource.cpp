#include "app/images/VideoFrameSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <QBuffer>
#include <QFile>
#include <QMetaObject>
#include <QTransform>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace images {

namespace {

struct VideoFormatDeleter
{
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct VideoIoDeleter
{
    void operator()(AVIOContext *context) const
    {
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
struct VideoCodecDeleter
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct VideoPacketDeleter
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct VideoFrameDeleter
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct VideoScalerDeleter
{
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};

// The demuxer reads through a QIODevice: a file, or a buffer over the bytes.
int readVideoDevice(void *opaque, uint8_t *buffer, int size)
{
    const qint64 read = static_cast<QIODevice *>(opaque)->read(reinterpret_cast<char *>(buffer), size);
    if (read < 0)
        return AVERROR(EIO);
    return read == 0 ? AVERROR_EOF : int(read);
}

// The position a seek asks for from `current` in `size` bytes; -1 for
// positions outside [0, size] and for what is not a seek.
int64_t videoSeekTarget(int64_t current, int64_t size, int64_t offset, int whence)
{
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = current;
        break;
    case SEEK_END:
        base = size;
        break;
    default:
        return -1;
    }
    int64_t position = 0;
    if (__builtin_add_overflow(base, offset, &position) || position < 0 || position > size)
        return -1;
    return position;
}

int64_t seekVideoDevice(void *opaque, int64_t offset, int whence)
{
    auto *device = static_cast<QIODevice *>(opaque);
    const qint64 size = device->size();
    if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE)
        return size;
    const int64_t position = videoSeekTarget(device->pos(), size, offset, whence);
    if (position < 0 || !device->seek(position))
        return AVERROR(EINVAL);
    return position;
}

// Where the demuxer is in bytes served by range.
struct VideoRangeCursor
{
    std::shared_ptr<const VideoByteRanges> ranges;
    qint64 size = 0;
    qint64 position = 0;
};

// Each read of the demuxer is one request for the range at its position.
int readVideoRanges(void *opaque, uint8_t *buffer, int size)
{
    auto *cursor = static_cast<VideoRangeCursor *>(opaque);
    const qint64 read = cursor->ranges->read(cursor->position, reinterpret_cast<char *>(buffer), size);
    if (read < 0 || read > size)
        return AVERROR(EIO);
    if (read == 0)
        return AVERROR_EOF;
    cursor->position += read;
    return int(read);
}

int64_t seekVideoRanges(void *opaque, int64_t offset, int whence)
{
    auto *cursor = static_cast<VideoRangeCursor *>(opaque);
    if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE)
        return cursor->size;
    const int64_t position = videoSeekTarget(cursor->position, cursor->size, offset, whence);
    if (position < 0)
        return AVERROR(EINVAL);
    cursor->position = position;
    return position;
}

// A container never gets to open other files or URLs (playlists, references).
int refuseVideoNestedOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

// Demuxes and decodes the best video stream of one input; one thread at a time.
class VideoDecoder
{
public:
    static std::unique_ptr<VideoDecoder> open(const VideoFrameSource::Input &input);

    // The next frame in presentation order; null at the end of the stream or
    // on a decoding error (failed() tells them apart). Valid until the next call.
    const AVFrame *nextFrame();
    bool failed() const { return m_failed; }
    // Back to the start of the stream, for another pass of nextFrame.
    bool rewind();

    // The frame upright, fitting maxSize (never enlarged); null on failure.
    QImage image(const AVFrame &frame, QSize maxSize);
    // When the frame is shown and for how long, in microseconds; the time is
    // AV_NOPTS_VALUE when the stream does not say.
    int64_t presentationTime(const AVFrame &frame) const;
    int64_t frameDuration(const AVFrame &frame) const;

private:
    VideoDecoder() = default;

    // Declared in the order they are released backwards: the format context
    // before the I/O context before the device or ranges it reads.
    std::unique_ptr<QIODevice> m_device;
    std::unique_ptr<VideoRangeCursor> m_cursor;
    std::unique_ptr<AVIOContext, VideoIoDeleter> m_io;
    std::unique_ptr<AVFormatContext, VideoFormatDeleter> m_format;
    std::unique_ptr<AVCodecContext, VideoCodecDeleter> m_codec;
    std::unique_ptr<AVPacket, VideoPacketDeleter> m_packet;
    std::unique_ptr<AVFrame, VideoFrameDeleter> m_frame;
    std::unique_ptr<SwsContext, VideoScalerDeleter> m_scaler;
    AVStream *m_stream = nullptr;
    // Clockwise, in quarter turns of degrees.
    int m_rotation = 0;
    bool m_draining = false;
    bool m_failed = false;
};

// The display matrix as a clockwise quarter turn: 0, 90, 180 or 270.
int videoClockwiseRotation(const AVStream &stream)
{
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    // The matrix's angle is counterclockwise.
    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (!std::isfinite(angle))
        return 0;
    const long quarters = std::lround(angle / 90.0) % 4;
    return int((quarters + 4) % 4) * 90;
}

std::unique_ptr<VideoDecoder> VideoDecoder::open(const VideoFrameSource::Input &input)
{
    // Damaged inputs are expected (thumbnails of whatever was attached); they
    // give no image, and nothing is logged.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    std::unique_ptr<VideoDecoder> decoder(new VideoDecoder);
    void *opaque = nullptr;
    int (*read)(void *, uint8_t *, int) = readVideoDevice;
    int64_t (*seek)(void *, int64_t, int) = seekVideoDevice;
    const AVInputFormat *demuxer = nullptr;
    if (const auto *ranges = std::get_if<std::shared_ptr<const VideoByteRanges>>(&input)) {
        if (!*ranges)
            return nullptr;
        decoder->m_cursor = std::make_unique<VideoRangeCursor>(VideoRangeCursor{*ranges, (*ranges)->size()});
        if (decoder->m_cursor->size < 0)
            return nullptr;
        const QByteArray name = (*ranges)->demuxer();
        if (!name.isEmpty() && !(demuxer = av_find_input_format(name.constData())))
            return nullptr;
        opaque = decoder->m_cursor.get();
        read = readVideoRanges;
        seek = seekVideoRanges;
    } else {
        if (const auto *path = std::get_if<QString>(&input)) {
            if (path->isEmpty())
                return nullptr;
            decoder->m_device = std::make_unique<QFile>(*path);
        } else {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(std::get<QByteArray>(input));
            decoder->m_device = std::move(buffer);
        }
        if (!decoder->m_device->open(QIODevice::ReadOnly))
            return nullptr;
        opaque = decoder->m_device.get();
    }

    constexpr int ioBufferSize = 64 * 1024;
    auto *ioBuffer = static_cast<unsigned char *>(av_malloc(ioBufferSize));
    if (!ioBuffer)
        return nullptr;
    AVIOContext *io = avio_alloc_context(ioBuffer, ioBufferSize, 0, opaque, read, nullptr, seek);
    if (!io) {
        av_free(ioBuffer);
        return nullptr;
    }
    decoder->m_io.reset(io);

    AVFormatContext *format = avformat_alloc_context();
    if (!format)
        return nullptr;
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuseVideoNestedOpen;
    // Frees the context when it fails.
    if (avformat_open_input(&format, nullptr, demuxer, nullptr) < 0)
        return nullptr;
    decoder->m_format.reset(format);

    // Reading the stream information may open decoders; only those of the
    // video streams may open, so audio is never decoded.
    QByteArray videoDecoders;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *parameters = format->streams[i]->codecpar;
        const AVCodec *codec = parameters->codec_type == AVMEDIA_TYPE_VIDEO ? avcodec_find_decoder(parameters->codec_id)
                                                                             : nullptr;
        if (codec)
            videoDecoders += (videoDecoders.isEmpty() ? "" : ",") + QByteArray(codec->name);
        else
            format->streams[i]->discard = AVDISCARD_ALL;
    }
    if (videoDecoders.isEmpty())
        return nullptr;
    format->codec_whitelist = av_strdup(videoDecoders.constData());
    if (!format->codec_whitelist || avformat_find_stream_info(format, nullptr) < 0)
        return nullptr;

    const AVCodec *codec = nullptr;
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (best < 0 || !codec)
        return nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (int(i) != best)
            format->streams[i]->discard = AVDISCARD_ALL;
    decoder->m_stream = format->streams[best];

    decoder->m_codec.reset(avcodec_alloc_context3(codec));
    AVCodecContext *context = decoder->m_codec.get();
    if (!context || avcodec_parameters_to_context(context, decoder->m_stream->codecpar) < 0)
        return nullptr;
    context->pkt_timebase = decoder->m_stream->time_base;
    if (avcodec_open2(context, codec, nullptr) < 0)
        return nullptr;

    decoder->m_packet.reset(av_packet_alloc());
    decoder->m_frame.reset(av_frame_alloc());
    if (!decoder->m_packet || !decoder->m_frame)
        return nullptr;
    decoder->m_rotation = videoClockwiseRotation(*decoder->m_stream);
    return decoder;
}

const AVFrame *VideoDecoder::nextFrame()
{
    if (m_failed)
        return nullptr;
    for (;;) {
        const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (received == 0)
            return m_frame.get();
        if (received == AVERROR_EOF)
            return nullptr;
        if (received != AVERROR(EAGAIN) || m_draining) {
            m_failed = true;
            return nullptr;
        }
        const int read = av_read_frame(m_format.get(), m_packet.get());
        if (read < 0) {
            // The end of the input, or damage from here on: what the decoder
            // holds still comes out.
            m_draining = true;
            if (avcodec_send_packet(m_codec.get(), nullptr) < 0) {
                m_failed = true;
                return nullptr;
            }
            continue;
        }
        if (m_packet->stream_index == m_stream->index) {
            // A damaged packet is skipped, as players do; the next key frame
            // recovers.
            avcodec_send_packet(m_codec.get(), m_packet.get());
        }
        av_packet_unref(m_packet.get());
    }
}

bool VideoDecoder::rewind()
{
    const int64_t start = m_stream->start_time != AV_NOPTS_VALUE ? m_stream->start_time : 0;
    if (av_seek_frame(m_format.get(), m_stream->index, start, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(m_codec.get());
    m_draining = false;
    return !m_failed;
}

QImage VideoDecoder::image(const AVFrame &frame, QSize maxSize)
{
    if (frame.width <= 0 || frame.height <= 0)
        return {};
    QSizeF display(frame.width, frame.height);
    const AVRational aspect = av_guess_sample_aspect_ratio(m_format.get(), m_stream, const_cast<AVFrame *>(&frame));
    if (aspect.num > 0 && aspect.den > 0)
        display.setWidth(display.width() * aspect.num / aspect.den);
    const bool sideways = m_rotation == 90 || m_rotation == 270;
    const QSizeF upright = sideways ? display.transposed() : display;
    QSizeF fitted = upright;
    if (!maxSize.isEmpty() && (upright.width() > maxSize.width() || upright.height() > maxSize.height()))
        fitted = upright.scaled(maxSize, Qt::KeepAspectRatio);
    const QSize target = fitted.toSize().expandedTo(QSize(1, 1));
    const QSize scaled = sideways ? target.transposed() : target;

    m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame.width, frame.height, AVPixelFormat(frame.format),
                                        scaled.width(), scaled.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr));
    if (!m_scaler)
        return {};
    // Follow the frame's matrix (BT.709 for HD video) and range; without
    // this the colours of most videos come out slightly off.
    if (frame.colorspace != AVCOL_SPC_UNSPECIFIED && frame.colorspace != AVCOL_SPC_RGB) {
        int *inverse = nullptr;
        int *table = nullptr;
        int sourceRange = 0;
        int destinationRange = 0;
        int brightness = 0;
        int contrast = 0;
        int saturation = 0;
        if (sws_getColorspaceDetails(m_scaler.get(), &inverse, &sourceRange, &table, &destinationRange, &brightness,
                                     &contrast, &saturation) >= 0)
            sws_setColorspaceDetails(m_scaler.get(), sws_getCoefficients(frame.colorspace),
                                     frame.color_range == AVCOL_RANGE_JPEG, table, destinationRange, brightness,
                                     contrast, saturation);
    }

    QImage image(scaled, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    uint8_t *const planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) <= 0)
        return {};
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (m_rotation != 0)
        image = image.transformed(QTransform().rotate(m_rotation));
    return image;
}

int64_t VideoDecoder::presentationTime(const AVFrame &frame) const
{
    const int64_t time = frame.best_effort_timestamp;
    return time == AV_NOPTS_VALUE ? time : av_rescale_q(time, m_stream->time_base, AV_TIME_BASE_Q);
}

int64_t VideoDecoder::frameDuration(const AVFrame &frame) const
{
    if (frame.pkt_duration > 0)
        return av_rescale_q(frame.pkt_duration, m_stream->time_base, AV_TIME_BASE_Q);
    const AVRational rate = av_guess_frame_rate(m_format.get(), m_stream, const_cast<AVFrame *>(&frame));
    if (rate.num > 0 && rate.den > 0)
        return std::max<int64_t>(av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q), 1);
    return AV_TIME_BASE / 30;
}

// Plays the input in a loop until stopped, handing each frame to `present`
// at its presentation time. False when the input cannot be played.
bool playVideo(std::stop_token stop, const VideoFrameSource::Input &input, QSize maxSize,
               const std::function<void(QImage)> &present)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::microseconds;
    // A frame this late means the process stalled; the clock then restarts
    // from that frame rather than rushing through the ones behind it.
    constexpr auto stallLimit = std::chrono::milliseconds(250);

    const auto decoder = VideoDecoder::open(input);
    if (!decoder)
        return false;
    std::mutex mutex;
    std::condition_variable_any wake;
    Clock::time_point passStart = Clock::now();
    while (!stop.stop_requested()) {
        int64_t first = AV_NOPTS_VALUE;
        int64_t last = 0; // microseconds into the pass
        int64_t passLength = 0;
        while (const AVFrame *frame = decoder->nextFrame()) {
            const int64_t time = decoder->presentationTime(*frame);
            const int64_t duration = decoder->frameDuration(*frame);
            if (first == AV_NOPTS_VALUE)
                first = time == AV_NOPTS_VALUE ? 0 : time;
            const int64_t at = std::max(time == AV_NOPTS_VALUE ? passLength : time - first, last);
            QImage image = decoder->image(*frame, maxSize);
            if (image.isNull())
                return false;

            Clock::time_point due = passStart + microseconds(at);
            const Clock::time_point now = Clock::now();
            if (now - due > stallLimit) {
                passStart += now - due;
                due = now;
            }
            std::unique_lock lock(mutex);
            wake.wait_until(lock, stop, due, [] { return false; });
            if (stop.stop_requested())
                return true;
            lock.unlock();
            present(std::move(image));
            last = at;
            passLength = at + duration;
        }
        if (decoder->failed() || first == AV_NOPTS_VALUE || !decoder->rewind())
            return stop.stop_requested();
        passStart += microseconds(passLength);
    }
    return true;
}

} // namespace

// The newest frame that the owner's thread has not taken yet.
struct VideoFrameSource::Mailbox
{
    std::mutex mutex;
    std::optional<QImage> frame;
};

std::optional<QImage> VideoFrameSource::firstFrame(const Input &input, QSize maxSize)
{
    const auto decoder = VideoDecoder::open(input);
    if (!decoder)
        return std::nullopt;
    const AVFrame *frame = decoder->nextFrame();
    if (!frame)
        return std::nullopt;
    QImage image = decoder->image(*frame, maxSize);
    if (image.isNull())
        return std::nullopt;
    return image;
}

VideoFrameSource::VideoFrameSource(Input input, QSize maxFrameSize, QObject *parent)
    : QObject(parent)
    , m_input(std::move(input))
    , m_maxFrameSize(maxFrameSize)
{
}

VideoFrameSource::~VideoFrameSource()
{
    stop();
}

void VideoFrameSource::start()
{
    if (m_mailbox)
        return;
    // A worker that ended by itself (a failure) is joined before the next.
    stop();
    auto mailbox = std::make_shared<Mailbox>();
    m_mailbox = mailbox;
    // The worker only posts to this object, and stop() joins it before this
    // object goes away.
    m_worker = std::jthread([this, mailbox, input = m_input, maxSize = m_maxFrameSize](std::stop_token stop) {
        const auto present = [this, &mailbox](QImage image) {
            bool waiting = false;
            {
                const std::lock_guard lock(mailbox->mutex);
                waiting = mailbox->frame.has_value();
                mailbox->frame = std::move(image);
            }
            if (!waiting)
                QMetaObject::invokeMethod(this, [this, mailbox] { deliver(mailbox); }, Qt::QueuedConnection);
        };
        if (!playVideo(stop, input, maxSize, present))
            QMetaObject::invokeMethod(this, [this, mailbox] { fail(mailbox); }, Qt::QueuedConnection);
    });
}

void VideoFrameSource::stop()
{
    // Frames and failures already posted find another mailbox (or none) and
    // are dropped.
    m_mailbox.reset();
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

void VideoFrameSource::deliver(const std::shared_ptr<Mailbox> &mailbox)
{
    if (mailbox != m_mailbox)
        return;
    std::optional<QImage> frame;
    {
        const std::lock_guard lock(mailbox->mutex);
        frame.swap(mailbox->frame);
    }
    if (frame)
        Q_EMIT frameReady(*frame);
}

void VideoFrameSource::fail(const std::shared_ptr<Mailbox> &mailbox)
{
    if (mailbox != m_mailbox)
        return;
    stop();
    Q_EMIT failed();
}

} // namespace images
