#pragma once

// Reading a picked or dropped file into an attachment: only a plain regular
// file of an accepted type whose content matches its extension, within the
// report's remaining byte budget, unchanged while it is read.

#include "app/feedback/FeedbackCancelled.h"
#include "app/feedback/FeedbackDraft.h"

#include <QByteArrayView>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <vector>

namespace feedback {


// The accepted types: the filename extension chooses the type, the first bytes
// must carry that type's signature.
struct FeedbackAttachmentFormat
{
    // The MIME type for the name's extension (compared in lowercase); throws
    // FeedbackValidationFailure(unsupportedType).
    static QString mimeType(const QString &filename);
    // The MIME type when the bytes match it; throws unsupportedType or contentMismatch.
    static QString validate(const QString &filename, QByteArrayView data);
    // The brands of an "ftyp" box at the start of the bytes; empty without one.
    static QStringList fileTypeBrands(QByteArrayView data);
};

struct FeedbackAttachmentReader
{
    // Blocks on the file system: call it off the main thread. Throws
    // FeedbackValidationFailure for every refusal and FeedbackCancelled
    // when `stop` is requested (checked before each 64 KiB block).
    static FeedbackAttachment read(const QUrl &url, std::int64_t remainingBytes, std::stop_token stop = {});
};

// What one batch of picked or dropped files gave.
struct FeedbackReadBatch
{
    // In the order read.
    std::vector<FeedbackAttachment> attachments;
    // One line per refused file ("name: sentence"), and one more, without a
    // name, when more than five files were given.
    QStringList errorLines;
    // Stopped through the stop token; the rest is then empty.
    bool cancelled = false;
};

// The batch job: the first five URLs only, at most `remainingSlots` of them
// read, each within what the earlier ones left of `remainingBytes`. Blocks;
// runs on a worker thread.
// How a batch reads one file; FeedbackAttachmentReader::read unless given.
using FeedbackReadFile = std::function<FeedbackAttachment(const QUrl &url, std::int64_t remainingBytes,
                                                          std::stop_token stop)>;

FeedbackReadBatch readAttachmentBatch(const QList<QUrl> &urls, std::int64_t remainingBytes,
                                      qsizetype remainingSlots, std::stop_token stop,
                                      const FeedbackReadFile &readFile = FeedbackAttachmentReader::read);

// Runs readAttachmentBatch on the global thread pool. Awaited (co_await)
// from the main thread, the result arrives on the main thread; requesting
// stop on the token's source ends the job with `cancelled` set.
QFuture<FeedbackReadBatch> startReadingAttachments(QList<QUrl> urls, std::int64_t remainingBytes,
                                                   qsizetype remainingSlots, std::stop_token stop,
                                                   FeedbackReadFile readFile = FeedbackAttachmentReader::read);

} // namespace feedback
