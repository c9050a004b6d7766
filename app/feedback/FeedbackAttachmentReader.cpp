/*
 * Turns picked local files into checked feedback attachments. Control runs from
 * startReadingAttachments, which queues a pool job, through readAttachmentBatch, which takes the
 * URLs in turn, to FeedbackAttachmentReader::read and readAttachmentFile, which do the file work
 * unless another reader is passed in. A refusal travels up as a FeedbackValidationFailure and
 * becomes one error line in the batch, while a cancellation discards what the batch has gathered.
 * The byte budget and the stop token are passed down as arguments, so calls share no mutable
 * state.
 */
#include "app/feedback/FeedbackAttachmentReader.h"

#include "platform/FileDescriptor.h"
#include "platform/PoolJob.h"

#include <QFile>
#include <QPromise>
#include <QThreadPool>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace feedback {
namespace {

// Also bounds how much is read between two looks at the stop token.
constexpr qsizetype readerBlockBytes = 65'536;
constexpr qsizetype readerBatchMaxFiles = 5;

// Being noreturn, it may end a function that returns a value, as in mimeType, without a return
// after it.
[[noreturn]] void refuseAttachment(FeedbackValidationError error)
{
    throw FeedbackValidationFailure(error);
}

// The extension as path functions give it: after the last dot, where a dot
// that starts the name (a hidden file) begins no extension.
QString readerExtension(const QString &filename)
{
    // "photo.PNG" gives "png" and "a.tar.gz" gives "gz"; ".png" and "name." both give an empty
    // string, which matches no accepted type.
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return filename.mid(dot + 1).toLower();
}

bool readerStartsWith(QByteArrayView data, QByteArrayView prefix)
{
    // The size is compared first because first() must not be asked for more bytes than the view
    // holds.
    return data.size() >= prefix.size() && data.first(prefix.size()) == prefix;
}

// Reads the big-endian size that opens a box: 00 00 00 18 gives 24. Fewer than four bytes give 0,
// which the callers reject as too small.
quint32 readerBoxSize(QByteArrayView data)
{
    if (data.size() < 4)
        return 0;
    // The step through quint8 keeps a byte of 0x80 or more from being sign-extended and spilling
    // ones into the higher bytes.
    const auto byte = [&](qsizetype i) { return quint32(quint8(data[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

bool readerHasBrand(const QStringList &brands, std::initializer_list<const char *> wanted)
{
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](const char *brand) { return brands.contains(QLatin1String(brand)); });
}

bool readerMatchesSignature(const QString &mimeType, QByteArrayView data)
{
    if (mimeType == QLatin1String("image/png"))
        return readerStartsWith(data, QByteArrayView("\x89PNG\r\n\x1a\n", 8));
    if (mimeType == QLatin1String("image/jpeg"))
        return readerStartsWith(data, QByteArrayView("\xff\xd8\xff", 3));
    if (mimeType == QLatin1String("image/gif"))
        return readerStartsWith(data, "GIF87a") || readerStartsWith(data, "GIF89a");
    // Bytes 4 to 7 hold the RIFF length and are not compared; the size test keeps both slices in
    // range.
    if (mimeType == QLatin1String("image/webp"))
        return data.size() >= 12 && data.first(4) == "RIFF" && data.sliced(8, 4) == "WEBP";
    // The remaining types are told apart by their brands. Without a usable "ftyp" box the list is
    // empty, so HEIC and MP4 fail and only QuickTime has a second way to match.
    const QStringList brands = FeedbackAttachmentFormat::fileTypeBrands(data);
    if (mimeType == QLatin1String("image/heic"))
        return readerHasBrand(brands, {"heic", "heix", "hevc", "hevx", "heim", "heis"});
    if (mimeType == QLatin1String("video/mp4"))
        return readerHasBrand(brands,
                              {"isom", "iso2", "iso3", "iso4", "iso5", "iso6", "mp41", "mp42", "avc1", "M4V ", "MSNV",
                               "dash"});
    if (mimeType == QLatin1String("video/quicktime")) {
        // The two trailing spaces belong to the brand: brands are kept as full groups of four
        // characters, untrimmed.
        if (readerHasBrand(brands, {"qt  "}))
            return true;
        // A movie without a file-type box starts with one of these boxes.
        if (data.size() < 8)
            return false;
        const QByteArrayView type = data.sliced(4, 4);
        const quint32 size = readerBoxSize(data);
        // The first box must lie wholly inside the data: a "moov" box of size 1000 in 900 bytes
        // fails. Sizes below 8, too small for the box's own header, fail as well.
        return (type == "moov" || type == "mdat" || type == "wide") && size >= 8 && quint64(data.size()) >= size;
    }
    return false;
}

QString readerSha256Hex(const QByteArray &data)
{
    // Sized for the largest digest OpenSSL produces; `length` then says how much was filled, 32
    // bytes for SHA-256, which become 64 hex digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        refuseAttachment(FeedbackValidationError::unreadableFile);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest.data()), length).toHex());
}

bool readerHasExecuteBit(mode_t mode)
{
    return (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// Fresh pages of a large buffer fault in one at a time during the read; with
// huge pages (where the system grants them on request) there are 512 times
// fewer faults, which makes an 80 MB read several times faster.
void readerAdviseHugePages(QByteArray &data)
{
    constexpr std::uintptr_t hugePage = 2 << 20;
    // From two huge pages (4 MiB) upwards, at least one aligned huge page fits inside the buffer
    // wherever it starts.
    if (data.size() < 2 * qsizetype(hugePage))
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(data.data());
    // Rounds the start up and the end down, so that the advice covers only whole huge pages within
    // the buffer. With a start at 3 MiB and 8 MiB of data, the range is 4 to 10 MiB. The result of
    // madvise is ignored because the read works without it.
    const std::uintptr_t begin = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + std::uintptr_t(data.size())) & ~(hugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

bool readerSameModificationTime(const struct stat &a, const struct stat &b)
{
    // The nanoseconds matter: a rewrite within the same second would otherwise go unnoticed.
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Checks go from cheap to costly: URL and name first, then the status of the path, then that of
// the opened file, then the content. A refusal or a stop leaves by exception, so a returned
// attachment has passed every step.
FeedbackAttachment readAttachmentFile(const QUrl &url, std::int64_t remainingBytes, const std::stop_token &stop)
{
    // A file URL naming another host is no local file.
    if (!url.isLocalFile() || !url.host().isEmpty())
        refuseAttachment(FeedbackValidationError::unsafeFile);
    const QString filename = url.fileName();
    FeedbackAttachment::validateFilename(filename);
    // Called only for its exception: an unaccepted extension is refused before the disk is
    // touched.
    FeedbackAttachmentFormat::mimeType(filename);

    const QByteArray path = QFile::encodeName(url.toLocalFile());
    // A first look without opening: a FIFO or a device is never opened, a
    // symbolic link is reported as itself.
    struct stat linkStatus {};
    if (::lstat(path.constData(), &linkStatus) != 0)
        refuseAttachment(FeedbackValidationError::unreadableFile);
    if (!S_ISREG(linkStatus.st_mode) || readerHasExecuteBit(linkStatus.st_mode))
        refuseAttachment(FeedbackValidationError::unsafeFile);

    // The path may have been replaced since: what counts is what was opened.
    // O_NONBLOCK keeps an exchanged FIFO from blocking the open.
    const platform::FileDescriptor file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid())
        refuseAttachment(FeedbackValidationError::unreadableFile);
    // Serves twice: for the checks on the opened file here, and as the reference for the
    // comparison at the end of the read.
    struct stat before {};
    if (::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode) || readerHasExecuteBit(before.st_mode))
        refuseAttachment(FeedbackValidationError::unsafeFile);
    const std::int64_t size = before.st_size;
    if (size < 1)
        refuseAttachment(FeedbackValidationError::emptyFile);
    if (size > remainingBytes)
        refuseAttachment(FeedbackValidationError::totalTooLarge);

    // The tighter of the two bounds. A file within the budget but above maxAttachmentBytes gets a
    // buffer of `limit` bytes and is refused in the loop: with a limit of 100 and a size of 150,
    // the read after byte 100 asks for one more byte, and 101 exceeds the limit.
    const std::int64_t limit = std::min(remainingBytes, maxAttachmentBytes);
    // Read straight into the buffer sized from the status; the block takes
    // only what lies beyond that size, in a file that grew.
    QByteArray data(qsizetype(std::min(size, limit)), Qt::Uninitialized);
    // Has to come before the first read, since the advice is meant for pages not yet touched.
    readerAdviseHugePages(data);
    std::unique_ptr<char[]> block;
    std::int64_t got = 0;
    for (;;) {
        if (stop.stop_requested())
            throw FeedbackCancelled();
        // One byte more than the limit allows tells an over-long file.
        auto wanted = std::min<std::int64_t>(readerBlockBytes, limit - got + 1);
        char *target = nullptr;
        // While the sized buffer has room, reads go into it and are cut to what is left of it.
        // Once it is full, data.size() equals `got` and stays so with each append, so later reads
        // keep to the block.
        if (got < data.size()) {
            wanted = std::min<std::int64_t>(wanted, data.size() - got);
            target = data.data() + got;
        } else {
            if (!block)
                block = std::make_unique<char[]>(readerBlockBytes);
            target = block.get();
        }
        const ssize_t count = ::read(file.get(), target, size_t(wanted));
        if (count < 0) {
            // Interrupted by a signal before any byte came; the next round looks at the stop token
            // again.
            if (errno == EINTR)
                continue;
            refuseAttachment(FeedbackValidationError::unreadableFile);
        }
        if (count > 0) {
            // Tested before the append, so the data never grows past the limit.
            if (got + count > limit)
                refuseAttachment(FeedbackValidationError::totalTooLarge);
            if (target == block.get())
                data.append(block.get(), qsizetype(count));
            got += count;
            continue;
        }
        // A read of 0 bytes is the end of the file. A different size or count shows that it grew
        // or shrank, the time that it was rewritten at the same length. The count also guarantees
        // that no uninitialised byte of the buffer is left: a file of 1000 bytes that yields 900
        // is refused.
        struct stat after {};
        if (::fstat(file.get(), &after) != 0 || after.st_size != size || got != size
            || !readerSameModificationTime(before, after))
            refuseAttachment(FeedbackValidationError::changedFile);
        break;
    }

    FeedbackAttachment::validateFilename(filename);
    if (data.isEmpty())
        refuseAttachment(FeedbackValidationError::emptyFile);
    if (data.size() > maxAttachmentBytes)
        refuseAttachment(FeedbackValidationError::totalTooLarge);
    FeedbackAttachment attachment;
    // The type and the digest are taken from `data` before it is moved into the attachment below.
    attachment.mimeType = FeedbackAttachmentFormat::validate(filename, data);
    attachment.sha256 = readerSha256Hex(data);
    // A new random id for each read: the same file read twice gives equal digests but different
    // ids.
    attachment.id = QUuid::createUuid();
    attachment.filename = filename;
    attachment.data = std::move(data);
    return attachment;
}

} // namespace

// The MIME strings in this table must be the ones readerMatchesSignature compares with; a type it
// does not know fails validation whatever the content.
QString FeedbackAttachmentFormat::mimeType(const QString &filename)
{
    static constexpr struct
    {
        const char *extension;
        const char *mimeType;
    } types[] = {
        {"png", "image/png"},   {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},   {"webp", "image/webp"}, {"heic", "image/heic"},
        {"mp4", "video/mp4"},   {"mov", "video/quicktime"},
    };
    const QString extension = readerExtension(filename);
    for (const auto &type : types)
        if (extension == QLatin1String(type.extension))
            return QString::fromLatin1(type.mimeType);
    refuseAttachment(FeedbackValidationError::unsupportedType);
}

QString FeedbackAttachmentFormat::validate(const QString &filename, QByteArrayView data)
{
    // The name alone chooses the type, and the content can only confirm it. An MP4 with the sole
    // brand "isom" renamed to .mov is a contentMismatch, not a video/mp4.
    QString type = mimeType(filename);
    if (!readerMatchesSignature(type, data))
        refuseAttachment(FeedbackValidationError::contentMismatch);
    return type;
}

QStringList FeedbackAttachmentFormat::fileTypeBrands(QByteArrayView data)
{
    if (data.size() < 16 || data.sliced(4, 4) != "ftyp")
        return {};
    const quint32 boxSize = readerBoxSize(data);
    // These bounds keep each four-byte slice below inside the data and cap the list at 1021
    // brands: the major one and (4096 - 16) / 4 others.
    if (boxSize < 16 || boxSize % 4 != 0 || boxSize > 4096 || boxSize > quint64(data.size()))
        return {};
    QStringList brands;
    // A group with a non-ASCII byte is left out, but the rest of the box still counts.
    const auto addBrand = [&](qsizetype offset) {
        const QByteArrayView group = data.sliced(offset, 4);
        if (std::all_of(group.begin(), group.end(), [](char c) { return quint8(c) < 0x80; }))
            brands.append(QString::fromLatin1(group));
    };
    // The major brand. A box of size 24 yields the groups at offsets 8, 16 and 20.
    addBrand(8);
    // Bytes 12 to 15 are the minor version.
    for (qsizetype offset = 16; offset < qsizetype(boxSize); offset += 4)
        addBrand(offset);
    return brands;
}

FeedbackAttachment FeedbackAttachmentReader::read(const QUrl &url, std::int64_t remainingBytes, std::stop_token stop)
{
    // The two expected exceptions pass through unchanged; their handlers must stand before the
    // catch-all, which would turn a cancellation into an unreadable file.
    try {
        return readAttachmentFile(url, remainingBytes, stop);
    } catch (const FeedbackValidationFailure &) {
        throw;
    } catch (const FeedbackCancelled &) {
        throw;
    } catch (...) {
        // An allocation that failed, for example.
        refuseAttachment(FeedbackValidationError::unreadableFile);
    }
}

FeedbackReadBatch readAttachmentBatch(const QList<QUrl> &urls, std::int64_t remainingBytes,
                                      qsizetype remainingSlots, std::stop_token stop,
                                      const FeedbackReadFile &readFile)
{
    FeedbackReadBatch batch;
    const auto refused = [&](const QUrl &url, FeedbackValidationError error) {
        batch.errorLines.append(url.fileName() + QLatin1String(": ") + description(error));
    };
    qsizetype read = 0;
    for (const QUrl &url : urls.first(std::min(urls.size(), readerBatchMaxFiles))) {
        if (stop.stop_requested())
            return FeedbackReadBatch{{}, {}, true};
        // Only successful reads use up a slot. With one slot and three files of which the first is
        // refused, the second is read and the third gets tooManyFiles.
        if (read >= remainingSlots) {
            refused(url, FeedbackValidationError::tooManyFiles);
            continue;
        }
        try {
            FeedbackAttachment attachment = readFile(url, remainingBytes, stop);
            // The size must be taken before the attachment is moved away on the next line.
            remainingBytes -= attachment.data.size();
            batch.attachments.push_back(std::move(attachment));
            ++read;
        } catch (const FeedbackCancelled &) {
            return FeedbackReadBatch{{}, {}, true};
        } catch (const FeedbackValidationFailure &failure) {
            refused(url, failure.error());
        } catch (...) {
            // Whatever else a reader throws costs only this file; the loop goes on with the next.
            refused(url, FeedbackValidationError::unreadableFile);
        }
    }
    // One line covers the whole surplus: of eight URLs, the last three are never tried.
    if (urls.size() > readerBatchMaxFiles)
        batch.errorLines.append(description(FeedbackValidationError::tooManyFiles));
    return batch;
}

QFuture<FeedbackReadBatch> startReadingAttachments(QList<QUrl> urls, std::int64_t remainingBytes,
                                                   qsizetype remainingSlots, std::stop_token stop,
                                                   FeedbackReadFile readFile)
{
    // QPromise cannot be copied; the shared pointer keeps the job copyable and the promise alive
    // until the job has run.
    auto promise = std::make_shared<QPromise<FeedbackReadBatch>>();
    promise->start();
    QFuture<FeedbackReadBatch> future = promise->future();
    platform::startOnPool(platform::longJobPool(),
                          [promise, urls = std::move(urls), remainingBytes, remainingSlots, stop = std::move(stop),
                           readFile = std::move(readFile)] {
                              try {
                                  promise->addResult(readAttachmentBatch(urls, remainingBytes, remainingSlots, stop, readFile));
                              } catch (...) {
                                  // The exception is handed to whoever takes the result. finish()
                                  // follows in either case, since a waiter would otherwise not be
                                  // woken.
                                  promise->setException(std::current_exception());
                              }
                              promise->finish();
                          });
    return future;
}

} // namespace feedback
