#pragma once

#include "app/images/VideoFrameSource.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace feedback {
struct FeedbackAttachment;
}

namespace feedback::ui {

// A video attachment's bytes served to the decoder from memory, range by
// range, under a private address of its own. Lives for one thumbnail; the
// bytes never change while it lives, so reads need no lock.
class FeedbackVideoSource final : public images::VideoByteRanges
{
public:
    // The content types announced for the bytes.
    static constexpr const char *mpeg4Type = "public.mpeg-4";
    static constexpr const char *quickTimeType = "com.apple.quicktime-movie";
    // The failure of a request that starts outside the bytes (a bad server
    // response).
    static constexpr int outOfRangeError = -1011;

    // Shares the attachment's bytes (no copy).
    explicit FeedbackVideoSource(const FeedbackAttachment &attachment);

    // MPEG-4 for exactly "video/mp4", a QuickTime movie for any other type.
    const QString &contentType() const { return m_contentType; }
    // "quillmote-feedback://preview/" and the attachment's id in upper case.
    const QUrl &url() const { return m_url; }
    const QByteArray &data() const { return m_data; }

    // One request for bytes: the range it asked for (or everything from its
    // requested offset on) and where its answer has got to so far.
    struct DataRequest
    {
        qint64 requestedOffset = 0;
        qint64 requestedLength = 0;
        qint64 currentOffset = 0;
        bool toEnd = false;
    };
    // Either the failure `outOfRangeError`, or the bytes [begin, end) to
    // respond with (none when begin == end); the request is then finished.
    struct DataAnswer
    {
        int error = 0;
        qint64 begin = 0;
        qint64 end = 0;
    };
    // The answer to a request for `count` bytes. The end follows the requested
    // range and the start the current offset, so a request already partly
    // answered gets the rest of its range.
    static DataAnswer answer(const DataRequest &request, qint64 count);

    // images::VideoByteRanges: each read is one request whose current offset
    // is its requested offset.
    qint64 size() const override { return m_data.size(); }
    qint64 read(qint64 offset, char *buffer, qint64 length) const override;
    // "mp4" for MPEG-4, "mov" for a QuickTime movie.
    QByteArray demuxer() const override;

private:
    QByteArray m_data;
    QString m_contentType;
    QUrl m_url;
};

} // namespace feedback::ui
