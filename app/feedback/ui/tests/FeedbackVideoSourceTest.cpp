/*
 * Checks how an attachment's bytes are offered to a video decoder: which part of a requested range
 * is still to be answered, what a read returns near the end, which container type is announced and
 * what the preview URL looks like. The range cases call the static answer function with a byte
 * count alone, so they need no data. The other tests build a source from a small attachment made
 * by one helper.
 */
#include "app/feedback/ui/FeedbackVideoSource.h"

#include "app/feedback/FeedbackDraft.h"

#include <QUuid>

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using feedback::FeedbackAttachment;
using feedback::ui::FeedbackVideoSource;
using RangeRequest = FeedbackVideoSource::DataRequest;
using RangeAnswer = FeedbackVideoSource::DataAnswer;

constexpr int rangeFailure = FeedbackVideoSource::outOfRangeError;

// Makes an attachment with a fixed id, on which the URL test depends. The bytes are empty unless
// given, which is enough for tests that only look at the type or the URL.
FeedbackAttachment videoSourceAttachment(const QString &mimeType, const QByteArray &data = {})
{
    return {QUuid(QStringLiteral("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}")), QStringLiteral("clip"), mimeType, data,
            QString()};
}

TEST(FeedbackVideoSourceTest, AnswersDataRequestsWithinTheBytes)
{
    constexpr qint64 maxLength = std::numeric_limits<qint64>::max();
    struct Case
    {
        const char *name;
        // In order: requested offset, requested length, current offset, and whether the request
        // runs to the end of the data.
        RangeRequest request;
        qint64 count;
        // In order: error, begin and end, with the end exclusive. A failure has 0 for both
        // positions.
        RangeAnswer answer;
    };
    // The answer starts at the current offset and ends at offset plus length, cut at the count. So
    // offset 100, length 200 and current offset 150 give 150 to 300. A position equal to the count
    // is valid and gives an empty range, while one past it fails. The INT64_MAX lengths check that
    // adding the offset doesn't overflow.
    const Case cases[] = {
        {"a range inside", {10, 20, 10, false}, 100, {0, 10, 30}},
        {"the whole", {0, 100, 0, false}, 100, {0, 0, 100}},
        {"offset at the count", {100, 10, 100, false}, 100, {0, 100, 100}},
        {"offset past the count", {101, 10, 101, false}, 100, {rangeFailure, 0, 0}},
        {"negative offset", {-1, 10, -1, false}, 100, {rangeFailure, 0, 0}},
        {"length crossing the end", {90, 20, 90, false}, 100, {0, 90, 100}},
        {"length INT64_MAX", {10, maxLength, 10, false}, 100, {0, 10, 100}},
        {"length INT64_MAX at the end", {100, maxLength, 100, false}, 100, {0, 100, 100}},
        {"to the end", {10, 5, 10, true}, 100, {0, 10, 100}},
        {"to the end of no bytes", {0, 0, 0, true}, 0, {0, 0, 0}},
        {"one byte of no bytes", {0, 1, 0, false}, 0, {0, 0, 0}},
        {"partly answered", {100, 200, 150, false}, 1000, {0, 150, 300}},
        {"answered in full", {100, 200, 300, false}, 1000, {0, 300, 300}},
        {"partly answered to the end", {100, 200, 150, true}, 1000, {0, 150, 1000}},
        {"partly answered past the end", {900, 200, 1000, false}, 1000, {0, 1000, 1000}},
        {"current offset past the end", {900, 200, 1001, false}, 1000, {rangeFailure, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RangeAnswer answer = FeedbackVideoSource::answer(c.request, c.count);
        EXPECT_EQ(answer.error, c.answer.error);
        EXPECT_EQ(answer.begin, c.answer.begin);
        EXPECT_EQ(answer.end, c.answer.end);
    }
}

// The decoder's reads are such requests, answered from the attachment's own
// bytes.
TEST(FeedbackVideoSourceTest, ReadsServeTheBytesAndFailPastTheEnd)
{
    const QByteArray data = QByteArrayLiteral("0123456789");
    const FeedbackVideoSource source(videoSourceAttachment(QStringLiteral("video/mp4"), data));
    // Equal pointers prove that the source shares the QByteArray's storage, which matters for
    // large videos.
    EXPECT_EQ(source.data().constData(), data.constData()) << "shared, not copied";
    EXPECT_EQ(source.size(), 10);

    char buffer[16] = {};
    EXPECT_EQ(source.read(2, buffer, 3), 3);
    EXPECT_EQ(QByteArray(buffer, 3), "234");
    // Sixteen bytes are asked for at offset 8 of 10, so the read is cut to the last two.
    EXPECT_EQ(source.read(8, buffer, 16), 2);
    EXPECT_EQ(QByteArray(buffer, 2), "89");
    // Reading exactly at the end returns 0 as end of data. One byte further, or before the start,
    // is an error and returns -1.
    EXPECT_EQ(source.read(10, buffer, 16), 0);
    EXPECT_EQ(source.read(11, buffer, 16), -1);
    EXPECT_EQ(source.read(-1, buffer, 16), -1);
}

// The match is exact and case-sensitive: "video/MP4" gets the QuickTime type just as an unrelated
// video type does. The content type and the demuxer name have to agree for each case.
TEST(FeedbackVideoSourceTest, AnnouncesMpeg4OnlyForVideoMp4)
{
    struct Case
    {
        const char *mimeType;
        const char *contentType;
        QByteArray demuxer;
    };
    const Case cases[] = {
        {"video/mp4", "public.mpeg-4", "mp4"},
        {"video/quicktime", "com.apple.quicktime-movie", "mov"},
        {"video/x-m4v", "com.apple.quicktime-movie", "mov"},
        {"video/MP4", "com.apple.quicktime-movie", "mov"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mimeType);
        const FeedbackVideoSource source(videoSourceAttachment(QString::fromLatin1(c.mimeType)));
        EXPECT_EQ(source.contentType(), QString::fromLatin1(c.contentType));
        EXPECT_EQ(source.demuxer(), c.demuxer);
    }
}

// The id is given in lower case and QUuid also prints lower case, so the upper case seen here has
// to come from the source.
TEST(FeedbackVideoSourceTest, UrlIsPrivateWithTheIdInUpperCase)
{
    const FeedbackVideoSource source(videoSourceAttachment(QStringLiteral("video/mp4")));
    EXPECT_EQ(source.url().toString(),
              QStringLiteral("quillmote-feedback://preview/1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
}

} // namespace
