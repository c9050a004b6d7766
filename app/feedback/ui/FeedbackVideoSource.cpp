#include "app/feedback/ui/FeedbackVideoSource.h"

#include "app/feedback/FeedbackDraft.h"

#include <algorithm>
#include <cstring>

namespace feedback::ui {

FeedbackVideoSource::FeedbackVideoSource(const FeedbackAttachment &attachment)
    : m_data(attachment.data)
    , m_contentType(QString::fromLatin1(attachment.mimeType == QLatin1String("video/mp4") ? mpeg4Type : quickTimeType))
    , m_url(QStringLiteral("quillmote-feedback://preview/") + attachment.id.toString(QUuid::WithoutBraces).toUpper())
{
}

FeedbackVideoSource::DataAnswer FeedbackVideoSource::answer(const DataRequest &request, qint64 count)
{
    const qint64 offset = request.currentOffset;
    // A negative requested offset cannot be measured against the count
    // without overflow; it is as far out of range as a negative current one.
    if (offset < 0 || offset > count || request.requestedOffset < 0)
        return {outOfRangeError, 0, 0};
    qint64 end = count;
    // Compared, not added: the requested offset plus the length may not fit.
    if (!request.toEnd && request.requestedLength < count - request.requestedOffset)
        end = request.requestedOffset + request.requestedLength;
    return {0, offset, std::max(offset, end)};
}

qint64 FeedbackVideoSource::read(qint64 offset, char *buffer, qint64 length) const
{
    const DataAnswer reply = answer({offset, length, offset, false}, m_data.size());
    if (reply.error != 0)
        return -1;
    const qint64 copied = reply.end - reply.begin;
    if (copied > 0)
        std::memcpy(buffer, m_data.constData() + reply.begin, size_t(copied));
    return copied;
}

QByteArray FeedbackVideoSource::demuxer() const
{
    return m_contentType == QLatin1String(mpeg4Type) ? QByteArrayLiteral("mp4") : QByteArrayLiteral("mov");
}

} // namespace feedback::ui
