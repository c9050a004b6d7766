// The capture task: destination, frame, screenshot fallback, provenance, the
// journaled write, indexing, post-save actions and the report to the extension.

#include "app/capture/CaptureCoordinator.h"
#include "app/capture/CaptureFailureText.h"

#include "app/capture/ExtensionCaptureBridge.h"
#include "app/images/ImageDecoding.h"
#include "app/model/FrameNaming.h"
#include "app/model/WebLink.h"
#include "app/storage/FileOperations.h"
#include "app/storage/LocalCache.h"
#include "app/storage/PNGValidation.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

namespace capture {

using analytics::CaptureUsageOperation;
using analytics::UsageCaptureMethod;
using analytics::UsageCaptureOutcome;
using analytics::UsageFallbackAction;
using analytics::UsageReason;
using analytics::UsageSurface;
using bridge::ChromeCaptureError;
using bridge::ChromeFrame;
using bridge::RecoverableCaptureFailure;

namespace {

// A failure of the save itself, shown in the alert.
class SaveFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A missing name, an unlisted one and "unknown" all come back empty. The error paths then keep the
// browser already recorded, while saveFrame turns the empty result into unknown itself.
std::optional<analytics::UsageBrowser> usageBrowser(const std::optional<std::string> &name)
{
    if (!name)
        return std::nullopt;
    const auto browser = analytics::usageCase<analytics::UsageBrowser>(*name);
    return browser == analytics::UsageBrowser::unknown ? std::nullopt : browser;
}

// The decoded bytes when they are an image of exactly the frame's size.
QByteArray decodeFrameText(const std::string &text, std::optional<std::int64_t> width,
                           std::optional<std::int64_t> height)
{
    // With this option a stray character fails the whole decode instead of being skipped, so
    // damaged text is reported as an invalid frame and not written as a damaged image.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw bridge::CaptureError(ChromeCaptureError::invalid);
    QBuffer buffer;
    buffer.setData(*decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Only the size is asked for, so the pixel data may still be cut short. That shows up at the
    // write, where saveFrame turns IncompletePNGError into the same invalid code.
    const QSize size = reader.size();
    if (!size.isValid())
        throw bridge::CaptureError(ChromeCaptureError::invalid);
    // A frame announced as 1920 by 1080 whose image is 1280 by 720 is refused, and so is one that
    // lacks either number. The announced size is what later goes into the item and the reply, so
    // it has to be true.
    if (!width || !height || *width != size.width() || *height != size.height())
        throw bridge::CaptureError(ChromeCaptureError::invalid);
    return *decoded;
}

// Limit for the stored thumbnail, used both for the image built from the write's rows and for the
// one decoded from the saved file, so the cache holds the same scale either way.
constexpr int cacheImageSize = 512;
constexpr int badgeImageSize = 160;

// The cache image of a new frame, made from the rows of the write's one
// decode of it.
class CacheImageRows : public model::CaptureImageEncoder::RowSink
{
public:
    // The method is noexcept, so an exception has to end here or the program would terminate.
    // Dropping the thumbnail makes take() return a null image, and saveFrame then makes the
    // thumbnail from the saved file instead.
    bool start(std::uint32_t width, std::uint32_t height, int channels) noexcept override
    {
        try {
            m_thumbnail.emplace(QSize(int(width), int(height)), cacheImageSize, channels);
            return m_thumbnail->valid();
        } catch (...) {
            m_thumbnail.reset();
            return false;
        }
    }

    // The thumbnail is dereferenced without a check, so rows may come only after start() has
    // returned true.
    void row(std::uint32_t y, const unsigned char *pixels) noexcept override { m_thumbnail->addRow(int(y), pixels); }

    // A null image when the write gave no rows (an interlaced PNG kept as PNG).
    QImage take() { return m_thumbnail ? m_thumbnail->take() : QImage(); }

private:
    std::optional<images::ImageDecoding::RowThumbnail> m_thumbnail;
};

// The raw scheme, exactly as written before the first ":".
QString rawScheme(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return colon <= 0 ? QString() : text.left(colon);
}

std::optional<model::Url> webURL(const std::optional<std::string> &text)
{
    if (!text)
        return std::nullopt;
    const QString value = QString::fromStdString(*text);
    const QString scheme = rawScheme(value);
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    // A user name and password in the address never reach a file, a group or the screen.
    const auto url = model::Url::fromString(value);
    return url ? model::withoutUserInfo(*url) : std::nullopt;
}

QDateTime dateTimeOf(std::chrono::system_clock::time_point time)
{
    // Anything finer than a millisecond is cut off. The result is in local time, which the time
    // zone offset in the provenance relies on being convertible.
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

} // namespace

// --- timing -----------------------------------------------------------------

CaptureSaveTiming::CaptureSaveTiming(Clock clock_)
    : clock(std::move(clock_))
    , start(clock())
    , last(start)
{
}

// Records the time since the previous mark, not since the start. Marks at 100 ms and 130 ms give
// "received=100 decoded=30", so the marked stages add up to the total, apart from rounding down.
void CaptureSaveTiming::mark(const QString &name)
{
    const auto now = clock();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    stages.append(name + QLatin1Char('=') + QString::number(ms));
    last = now;
}

// Adds a duration measured elsewhere and leaves `last` alone. Such a value overlaps a marked
// stage, so it must not be added to the sum; an empty one leaves no entry.
void CaptureSaveTiming::note(const QString &name, std::optional<std::int64_t> milliseconds)
{
    if (milliseconds)
        stages.append(name + QLatin1Char('=') + QString::number(*milliseconds));
}

QString CaptureSaveTiming::line() const
{
    // The total ends at the last mark, not at this call, so work done after that mark does not
    // show in the line.
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(last - start).count();
    QStringList parts{QStringLiteral("total=") + QString::number(total)};
    parts += stages;
    return parts.join(QLatin1Char(' '));
}

void CaptureSaveTiming::log() const
{
    qCInfo(platform::log::category("capture-timing")).noquote() << "Capture saved:" << line();
}

// --- helpers -------------------------------------------------------------------

preferences::ScreenshotFallbackMode CaptureCoordinator::fallbackMode(const std::optional<std::string> &browser) const
{
    // A capture without a browser name falls under the general setting, like one from a browser
    // other than "chrome".
    return browser == "chrome" ? m_preferences.chromeScreenshotFallback() : m_preferences.screenshotFallback();
}

void CaptureCoordinator::forgetFallback(const Usage &usage)
{
    if (!usage->handle)
        return;
    const auto found = m_fallbackUsage.find(*usage->handle);
    // The entry goes only if it still belongs to this operation. If another operation has since
    // been stored under the same handle, erasing by handle alone would lose that one.
    if (found != m_fallbackUsage.end() && found->second == usage)
        m_fallbackUsage.erase(found);
}

void CaptureCoordinator::clearBusy()
{
    set(m_busy, false, &CaptureCoordinator::busyChanged);
}

QCoro::Task<void> CaptureCoordinator::completeSave(std::optional<std::string> requestID,
                                                   std::optional<ChromeCaptureError> error,
                                                   std::optional<std::string> fallbackHandle,
                                                   std::optional<std::string> detail)
{
    // A hook in the options takes the place of the bridge altogether; the bridge is then not
    // touched for the reply.
    if (m_options.completeSave) {
        auto step = m_options.completeSave(std::move(requestID), error, std::move(fallbackHandle), std::move(detail));
        co_await step;
        co_return;
    }
    auto &target = bridge();
    // The lambda refers to this coroutine's parameters, which live in its frame. Waiting for the
    // step keeps them alive until the executor has run it; posting it without the wait would leave
    // the references dangling.
    auto step = target.executor().run(
        [&target, &requestID, &error, &fallbackHandle, &detail] {
            target.completeSaveNow(requestID, error, fallbackHandle, detail);
        });
    co_await step;
}

// --- the capture task ----------------------------------------------------------

QCoro::Task<void> CaptureCoordinator::runCapture(CaptureInputs inputs)
{
    // The count is taken back by hand at the exits below, so a new early return needs its own
    // decrement. The one exit without it is where the coordinator itself is gone.
    ++m_runningTasks;
    auto &target = bridge();
    const Usage usage = inputs.usage;
    // A fresh capture voids the screenshot handles still open. A capture that brings a handle
    // skips this, since it would void the very handle it is about to use.
    if (!inputs.fallbackHandle) {
        auto step = target.executor().run([&target] { target.invalidateFallbacksNow(); });
        co_await step;
    }
    {
        // A routing text outside the three known ones counts as "automatic". The mode is set and
        // waited for before the frame is requested, so it already applies to this request.
        const std::string routing = inputs.routing == "automatic" || inputs.routing == "safari"
                                            || inputs.routing == "chrome"
                                        ? inputs.routing
                                        : std::string("automatic");
        auto step = target.executor().run([&target, &routing] { target.setRoutingModeNow(routing); });
        co_await step;
    }

    // Destination: the first usable, writable candidate, checked off the main thread.
    auto check = QtConcurrent::run([candidates = inputs.candidates]() -> std::optional<model::LibraryFolder> {
        // The candidates are tried in their given order and the first match wins. The lambda holds
        // its own copy, so the worker shares no list with the coordinator.
        for (const auto &folder : candidates) {
            if (folder.isSample || folder.status.kind == model::FolderStatus::Kind::unavailable || !folder.url)
                continue;
            const QByteArray path = QFile::encodeName(folder.url->toLocalFile());
            // The folder's recorded status may be out of date, so the system is asked about write
            // access as well. The answer holds for this moment only; a write that fails later is
            // still handled through writeFailed.
            if (!path.isEmpty() && ::access(path.constData(), W_OK) == 0)
                return folder;
        }
        return std::nullopt;
    });
    const std::optional<model::LibraryFolder> destination = co_await check;
    // Nothing has been requested from the browser yet. The extension gets its answer before the
    // folder chooser opens, so the reply does not hang on what the user does there, and this
    // capture is not resumed after a choice.
    if (!destination) {
        usage->finish(UsageCaptureOutcome::failed, UsageCaptureMethod::none, UsageReason::missingDestination);
        forgetFallback(usage);
        auto reply = completeSave(inputs.requestID, ChromeCaptureError::saveFailed, std::nullopt, std::nullopt);
        co_await reply;
        chooseDestination();
        clearBusy();
        --m_runningTasks;
        co_return;
    }

    usage->stage = analytics::UsageCaptureStage::routing;
    // The clock starts after the folder check, so that check is not in the figures. The first
    // mark, "received", covers the frame request and any automatic screenshot that follows it.
    CaptureSaveTiming timing([clock = m_options.clock] {
        return clock ? clock->now() : std::chrono::steady_clock::now();
    });

    std::optional<ChromeFrame> frame;
    std::exception_ptr error;
    try {
        // A handle leads straight to the screenshot, a request ID to the capture reported to the
        // extension, and with neither the app asks for a frame on its own behalf.
        if (inputs.fallbackHandle) {
            auto asking = m_captureFallback(inputs.requestID, *inputs.fallbackHandle);
            frame = co_await asking;
        } else if (inputs.requestID) {
            auto asking = target.captureReported(inputs.requestID, std::nullopt);
            frame = co_await asking;
        } else {
            auto asking = m_captureFrame();
            frame = co_await asking;
        }
    } catch (...) {
        // The exception is kept rather than handled here because a coroutine may not use co_await
        // inside a catch block, and the handling below has to wait on the bridge.
        error = std::current_exception();
    }

    // One automatic screenshot for a direct attempt that the page refused.
    std::optional<std::string> automaticHandle;
    // A capture that already used a handle is not retried, which limits one run to a single
    // screenshot attempt.
    if (error && !inputs.fallbackHandle) {
        try {
            std::rethrow_exception(error);
        } catch (const RecoverableCaptureFailure &failure) {
            // In the other modes nothing is changed here: `error` still holds the failure, and
            // handleCaptureError makes the offer or reports the refusal.
            if (fallbackMode(failure.browser()) == preferences::ScreenshotFallbackMode::automatic) {
                usage->receive(failure.diagnostics());
                // The direct failure is noted before the retry, because `error` is about to be
                // cleared and may then hold the screenshot's own failure instead.
                usage->rememberDirectFailure(failure.reason());
                usage->fallback = analytics::UsageFallback::automatic;
                usage->fallbackReason = CaptureUsageOperation::reason(failure.reason());
                if (const auto browser = usageBrowser(failure.browser()))
                    usage->browser = *browser;
                usage->action(UsageFallbackAction::automaticStarted, UsageSurface::automatic);
                automaticHandle = failure.handle();
            }
        } catch (...) {
        }
    }
    const bool automaticAttempt = automaticHandle.has_value();
    if (automaticHandle) {
        // From here the screenshot decides the outcome. Without this reset, a successful
        // screenshot would still be treated as the failed direct attempt.
        error = nullptr;
        try {
            auto asking = m_captureFallback(inputs.requestID, *automaticHandle);
            frame = co_await asking;
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error) {
        auto handling = handleCaptureError(inputs, error, false, automaticAttempt, destination);
        co_await handling;
        --m_runningTasks;
        co_return;
    }

    // Set by saveFrame through a reference, since the exception it throws does not say by itself
    // whether a file may have been left in the folder.
    bool writeFailed = false;
    std::optional<SavedCapture> saved;
    try {
        auto saving = saveFrame(inputs, std::move(*frame), *destination, timing, writeFailed);
        saved = co_await saving;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        auto handling = handleCaptureError(inputs, error, writeFailed, automaticAttempt, destination);
        co_await handling;
    } else {
        // Taken before the wait because the coordinator may be destroyed during it. If it was,
        // even the task count is no longer there to change, so the coroutine just ends.
        const std::weak_ptr<CaptureCoordinator *> weak = m_self;
        auto presenting = presentSaved(std::move(*saved), timing);
        co_await presenting;
        if (!weak.lock())
            co_return;
    }
    --m_runningTasks;
}

// Validates and decodes the frame, builds its provenance, then writes, indexes and reports it. On
// success the library's file changes are handed back, the extension has its answer and the busy
// state is cleared before it returns; a failure leaves as an exception for handleCaptureError. The
// frame and folder are taken by value to live across the waits, while the references belong to
// runCapture, which waits for this task.
QCoro::Task<CaptureCoordinator::SavedCapture> CaptureCoordinator::saveFrame(const CaptureInputs &inputs,
                                                                           ChromeFrame frame,
                                                                           model::LibraryFolder destination,
                                                                           CaptureSaveTiming &timing,
                                                                           bool &writeFailed)
{
    const Usage usage = inputs.usage;
    usage->receive(frame.diagnostics);
    timing.mark(QStringLiteral("received"));
    // These two durations come with the frame and lie within "received", so they are noted and not
    // marked.
    if (frame.diagnostics) {
        timing.note(QStringLiteral("routing"), frame.diagnostics->routingDurationMS);
        timing.note(QStringLiteral("browser"), frame.diagnostics->browserDurationMS);
    }
    usage->beginSave();
    if (frame.resolvedBrowser)
        usage->browser = usageBrowser(frame.resolvedBrowser).value_or(analytics::UsageBrowser::unknown);
    set(m_access, QStringLiteral("Ready"), &CaptureCoordinator::accessChanged);

    // The size names the file's description, the item, the badge and the reply.
    if (!frame.width || !frame.height || *frame.width <= 0 || *frame.height <= 0)
        throw bridge::CaptureError(ChromeCaptureError::invalid);
    QByteArray png;
    // Raw bytes win over base64 text when a frame carries both. With neither there is nothing to
    // save, and the frame is invalid.
    if (frame.pngData) {
        png = *frame.pngData;
    } else if (frame.png) {
        // The text is copied into the worker. A failed decode comes back as an empty value, and
        // the invalid error is then raised in the coroutine, whose caller handles capture errors.
        auto decoding = QtConcurrent::run([text = *frame.png, width = frame.width, height = frame.height]()
                                              -> std::optional<QByteArray> {
            try {
                return decodeFrameText(text, width, height);
            } catch (const std::exception &) {
                return std::nullopt;
            }
        });
        const std::optional<QByteArray> decoded = co_await decoding;
        if (!decoded)
            throw bridge::CaptureError(ChromeCaptureError::invalid);
        png = *decoded;
    } else {
        throw bridge::CaptureError(ChromeCaptureError::invalid);
    }
    timing.mark(QStringLiteral("decoded"));

    // Provenance.
    const QDateTime capturedAt =
        m_options.clock ? dateTimeOf(m_options.clock->wallNow()) : QDateTime::currentDateTime();
    const QString captureID = platform::lowercaseUuidString(QUuid::createUuid());
    const std::optional<model::Url> pageURL = webURL(frame.url);
    // Needs both the preference and an address that passed webURL, so a page with another scheme
    // is treated as if the address were not to be kept.
    const bool keepURL = m_preferences.saveSourceURL() && pageURL;
    // With a kept address the same key gives the same source ID, which ties frames of one page
    // together. Otherwise the random capture ID is hashed, so the frame is a source of its own and
    // its ID says nothing about the page.
    const QString sourceKey = keepURL ? QString::fromStdString(ChromeFrame::sourceKey(pageURL->text().toStdString()))
                                      : captureID;
    model::FrameProvenance provenance;
    provenance.schemaVersion = 1;
    provenance.captureID = captureID;
    provenance.sourceID = QStringLiteral("chrome-")
                          + QString::fromLatin1(
                              QCryptographicHash::hash(sourceKey.toUtf8(), QCryptographicHash::Sha256).toHex());
    // A missing, infinite, NaN or negative position leaves the frame without a timecode, while one
    // above the maximum is lowered to it.
    if (m_preferences.saveTimecode() && frame.seconds && std::isfinite(*frame.seconds) && *frame.seconds >= 0)
        provenance.videoTimeSeconds = std::min(*frame.seconds, model::maximumVideoSeconds);
    if (m_preferences.saveSourceTitle())
        provenance.title = model::FrameTitle::normalize(
            frame.title ? std::optional(QString::fromStdString(*frame.title)) : std::nullopt);
    if (keepURL)
        provenance.sourceURL = pageURL;
    provenance.capturedAt = model::Date::fromDateTime(capturedAt);
    // Taken from the moment of capture and not from the current setting, so daylight saving time
    // is the one in force then. Two hours ahead of UTC gives 7200.
    provenance.timezoneOffsetSeconds = capturedAt.toLocalTime().offsetFromUtc();
    provenance.creatorTool = QStringLiteral("Quillmote");
    if (frame.captureMethod)
        provenance.captureMethod = QString::fromStdString(*frame.captureMethod);
    if (frame.timestampAccuracy)
        provenance.timestampAccuracy = QString::fromStdString(*frame.timestampAccuracy);
    provenance = provenance.describingCapture(frame.width, frame.height);
    // A page-supplied icon address is kept only as a web link.
    const std::optional<model::Url> faviconURL = m_preferences.saveSourceURL() ? webURL(frame.favicon) : std::nullopt;

    // The library's barrier.
    if (!m_library.beginFileChanges()) {
        // No write has begun, so writeFailed stays false. The exception carries no capture code,
        // so handleCaptureError answers the extension with saveFailed and shows the alert rather
        // than a toast.
        usage->finish(UsageCaptureOutcome::blocked, UsageCaptureMethod::none, UsageReason::busy);
        forgetFallback(usage);
        throw SaveFailure("Another file operation started. Try Capture again.");
    }
    {
        auto barrier = m_library.fileBarrier();
        co_await barrier;
    }
    timing.mark(QStringLiteral("barrier"));

    // Names this one item in the library, apart from the capture ID that goes into the provenance.
    // Both end up in the item below, as `id` and `metadataID`.
    const QString occurrenceID = platform::lowercaseUuidString(QUuid::createUuid());
    // Shared with the write, which fills it while going through the pixels; the finished thumbnail
    // is taken out after the write has returned.
    const auto rows = std::make_shared<CacheImageRows>();
    QString path;
    try {
        auto writing = m_library.writeCapture(png, provenance, destination.url->toLocalFile(), destination.id,
                                              occurrenceID, inputs.format, inputs.quality, rows);
        path = co_await writing;
    } catch (const storage::IncompletePNGError &) {
        // Nothing was written: the frame itself is bad, whatever the folder.
        m_library.endFileChanges();
        throw bridge::CaptureError(ChromeCaptureError::invalid);
    } catch (...) {
        m_library.endFileChanges();
        // After any other failure it is unclear how far the write got. The flag makes the recorded
        // outcome "unconfirmed" instead of "failed", and lets the message speak of the folder.
        writeFailed = true;
        throw;
    }
    timing.mark(QStringLiteral("file"));

    m_lastSavedUsageOperation = usage->token;
    const auto method = frame.captureMethod ? analytics::usageCase<UsageCaptureMethod>(*frame.captureMethod)
                                            : std::nullopt;
    // Just the two known methods are recorded as given; a missing or different one counts as
    // unknown. The operation is finished once the file exists, so later steps do not affect its
    // outcome.
    usage->finish(UsageCaptureOutcome::saved,
                  method == UsageCaptureMethod::direct || method == UsageCaptureMethod::screenshot
                      ? *method
                      : UsageCaptureMethod::unknown,
                  UsageReason::none);
    forgetFallback(usage);

    model::FrameItem item;
    item.id = occurrenceID;
    item.folderID = destination.id;
    item.sourceID = provenance.sourceID;
    // Without a saved title the item is shown as "Frame"; the provenance itself keeps the title
    // empty.
    item.title = provenance.title.value_or(QStringLiteral("Frame"));
    item.url = model::Url::fromLocalFile(path);
    item.pixelWidth = double(*frame.width);
    item.pixelHeight = double(*frame.height);
    item.timecode = provenance.timecode();
    item.sourceURL = provenance.sourceURL;
    item.added = provenance.capturedAt;
    item.metadataID = captureID;
    // The same revision the indexer computes, so the next index keeps the item.
    item.imageRevision = storage::LocalCache::imageRevision(path).value_or(QString());
    item.faviconURL = faviconURL;
    item.provenance = provenance;
    m_library.mergeIndexedFrames({item});
    timing.mark(QStringLiteral("indexed"));
    set(m_lastSavedFrame, std::optional(item), &CaptureCoordinator::lastSavedFrameChanged);

    // The image is kept for the confirmation badge as well, which spares a second decode of the
    // file.
    QImage cached = rows->take();
    if (!cached.isNull()) {
        m_library.storeThumbnail(item.id, cached);
    } else {
        // This task is not waited for, so a slow decode does not hold up the reply. The values are
        // parameters and not captures because the lambda object is gone after this statement,
        // while parameters are copied into the coroutine's own frame.
        [](std::weak_ptr<CaptureCoordinator *> weak, QString path, QString id) -> QCoro::Task<void> {
            auto decoding = QtConcurrent::run([path] {
                return images::ImageDecoding::thumbnail(path, cacheImageSize).value_or(QImage());
            });
            const QImage image = co_await decoding;
            // The coordinator may have gone during the decode, so its library is reached only
            // through the locked pointer. A file that could not be decoded leaves the cache
            // without a thumbnail.
            if (const auto self = weak.lock(); self && !image.isNull())
                (*self)->m_library.storeThumbnail(id, image);
        }(m_self, path, item.id);
    }

    // The capture is over once the frame is saved and indexed: the barrier
    // goes back, the extension is told and the next capture may start, even
    // while the actions below still run (the file manager may take seconds
    // to answer the reveal).
    set(m_captureOperationMessage, std::optional<QString>(), &CaptureCoordinator::captureOperationMessageChanged);
    m_library.endFileChanges(QSet<QString>{destination.id});
    std::optional<std::string> detail;
    // A screenshot of 1920 by 1080 gives "Screenshot saved · 1920 × 1080". Other frames send no
    // detail.
    if (frame.captureMethod == "screenshot")
        detail = "Screenshot saved \u00b7 " + std::to_string(*frame.width) + " \u00d7 " + std::to_string(*frame.height);
    {
        // The reply is waited for before the busy state is cleared, so the extension hears of this
        // capture before that state lets another one start.
        auto reply = completeSave(inputs.requestID, std::nullopt, std::nullopt, detail);
        co_await reply;
    }
    clearBusy();
    // The cached image may be null here, in which case presentSaved makes its own. The serial lets
    // it notice that another capture has begun in the meantime.
    co_return SavedCapture{path, std::move(cached), *frame.width, *frame.height, frame.captureMethod == "screenshot",
                           m_captureSerial};
}

// Runs after the busy state is cleared, so a new capture may be under way at the same time. It
// works on its own copy of the saved details, and each action depends on its own preference.
QCoro::Task<void> CaptureCoordinator::presentSaved(SavedCapture saved, CaptureSaveTiming &timing)
{
    if (m_preferences.copyCapture())
        m_options.desktop.copyFile(saved.path);
    if (m_preferences.revealCapture())
        m_options.desktop.reveal(saved.path);
    if (m_preferences.captureSound())
        m_options.desktop.playCaptureSound();
    if (m_preferences.captureConfirmation()) {
        QImage image = saved.cached;
        // Reached when the write gave no rows. The file is then decoded at badge size directly,
        // apart from the task that fills the cache.
        if (image.isNull()) {
            const std::weak_ptr<CaptureCoordinator *> weak = m_self;
            auto decoding = QtConcurrent::run([path = saved.path] {
                return images::ImageDecoding::thumbnail(path, badgeImageSize).value_or(QImage());
            });
            image = co_await decoding;
            // Nothing keeps Quillmote from quitting while the badge is made.
            if (!weak.lock())
                co_return;
        }
        // Bounding by the image's own size prevents enlargement: 512 by 288 becomes 160 by 90,
        // while 100 by 80 stays as it is. If the decode failed, the badge is shown without a
        // picture.
        if (!image.isNull())
            image = image.scaled(QSize(badgeImageSize, badgeImageSize).boundedTo(image.size()), Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
        // A capture started meanwhile shows its own outcome.
        if (saved.serial == m_captureSerial)
            showSavedBadge(int(saved.width), int(saved.height),
                           saved.screenshot ? CaptureBadgeKind::screenshot : CaptureBadgeKind::frame, image);
    }
    // Early return above skips the log, so a line is written only for a presentation that ran to
    // its end.
    timing.mark(QStringLiteral("presented"));
    timing.log();
}

// Sorts the failure into one that a screenshot can still rescue, one with a capture code, and any
// other. Each path updates the usage record, answers the extension, tells the user and clears the
// busy state last, in that order.
QCoro::Task<void> CaptureCoordinator::handleCaptureError(const CaptureInputs &inputs, std::exception_ptr error,
                                                         bool writeFailed, bool automaticAttempt,
                                                         std::optional<model::LibraryFolder> destination)
{
    Q_UNUSED(automaticAttempt);
    const Usage usage = inputs.usage;
    auto &target = bridge();
    std::optional<RecoverableCaptureFailure> recoverable;
    std::optional<ChromeCaptureError> code;
    QString description;
    try {
        std::rethrow_exception(error);
    } catch (const RecoverableCaptureFailure &failure) {
        // Copied out of the handler, because the replies below use co_await and that is not
        // allowed inside a catch block.
        recoverable = failure;
    } catch (const bridge::CaptureTransportFailure &failure) {
        usage->receive(failure.diagnostics());
        code = failure.underlyingCode();
        description = QString::fromUtf8(failure.what());
    } catch (const bridge::CaptureError &failure) {
        code = failure.code();
        description = QString::fromUtf8(failure.what());
    } catch (const std::exception &) {
        // No code is set here, which later leads to a saveFailed reply and to the alert with its
        // folder choice.
        description = storage::describeFailure(error);
    } catch (...) {
        description = QStringLiteral("The frame could not be saved.");
    }

    if (recoverable) {
        const RecoverableCaptureFailure &failure = *recoverable;
        usage->receive(failure.diagnostics());
        usage->rememberDirectFailure(failure.reason());
        const auto mode = fallbackMode(failure.browser());
        if (const auto browser = usageBrowser(failure.browser()))
            usage->browser = *browser;
        usage->fallbackReason = CaptureUsageOperation::reason(failure.reason());
        const QString text = captureFailureText(failure.reason());
        // The user wants no screenshots, so the capture ends here. The handle is voided on the
        // bridge and left out of the reply, which gives the extension nothing to offer.
        if (mode == preferences::ScreenshotFallbackMode::never) {
            usage->finish(UsageCaptureOutcome::failed, UsageCaptureMethod::none,
                          CaptureUsageOperation::reason(failure.reason()));
            forgetFallback(usage);
            const std::string handle = failure.handle();
            {
                // The lambda refers to the local handle, so the step has to be waited for before
                // this block ends.
                auto step = target.executor().run([&target, &handle] { target.invalidateFallbackNow(handle); });
                co_await step;
            }
            {
                auto reply = completeSave(inputs.requestID, failure.reason(), std::nullopt, std::nullopt);
                co_await reply;
            }
            set(m_captureOperationMessage, std::optional(text), &CaptureCoordinator::captureOperationMessageChanged);
            showToast(text, 8);
            clearBusy();
            co_return;
        }
        usage->fallback = analytics::UsageFallback::offered;
        // The operation stays open while the offer stands. Its handle is set along with the map
        // entry, since forgetFallback finds the entry through that field and fallbackLifecycle
        // looks it up by the same text.
        usage->handle = failure.handle();
        m_fallbackUsage[failure.handle()] = usage;
        usage->beginFallbackWait();
        {
            // The handle travels with the failure, so the extension can present the same offer
            // that the app shows in its toast.
            auto reply = completeSave(inputs.requestID, failure.reason(), failure.handle(), std::nullopt);
            co_await reply;
        }
        set(m_captureOperationMessage, std::optional(text), &CaptureCoordinator::captureOperationMessageChanged);
        showScreenshotOffer(failure, usage);
        // Waiting for an answer does not count as busy; a new capture may start while the offer is
        // open.
        clearBusy();
        co_return;
    }

    if (code)
        usage->recordFailureCode(*code);
    // An unconfirmed outcome takes precedence over the code, as the file may exist despite the
    // error.
    if (writeFailed)
        usage->finish(UsageCaptureOutcome::unconfirmed, UsageCaptureMethod::unknown, UsageReason::saveUnconfirmed);
    else
        usage->finish(UsageCaptureOutcome::failed, UsageCaptureMethod::none,
                      code ? CaptureUsageOperation::reason(*code) : UsageReason::unknown);
    forgetFallback(usage);
    // A failure may name its cause more closely than its case's sentence (a
    // lost host, a full disk); the extension hears the same words.
    std::optional<QString> ownSentence;
    // The text is passed on only where it differs from the code's standard sentence. HostLostError
    // is such a case: its code is `disconnected`, but its what() is a sentence of its own.
    if (code) {
        const auto sentence = bridge::errorDescription(*code);
        if (description != QString::fromUtf8(sentence.data(), qsizetype(sentence.size())))
            ownSentence = description;
    } else if (writeFailed && destination && destination->url) {
        ownSentence = saveFailureText(error, destination->name, destination->url->toLocalFile());
    }
    {
        // A failure without a code is reported as saveFailed, so the extension gets an answer in
        // that case too.
        auto reply = completeSave(inputs.requestID, code.value_or(ChromeCaptureError::saveFailed), std::nullopt,
                                  ownSentence ? std::optional(ownSentence->toStdString()) : std::nullopt);
        co_await reply;
    }
    if (code) {
        // The notice for an unreachable copy comes first, then the failure's own sentence, then
        // the general text for the code.
        const QString text = unreachableCopyNotice(*code).value_or(ownSentence.value_or(captureFailureText(*code)));
        set(m_captureOperationMessage, std::optional(text), &CaptureCoordinator::captureOperationMessageChanged);
        showToast(text, 8);
    } else {
        // A failure without a code comes from the save side, so it gets the alert, where another
        // folder can be chosen.
        showSaveAlert(ownSentence.value_or(description));
    }
    clearBusy();
}

void CaptureCoordinator::showSaveAlert(const QString &informative)
{
    // The member is emptied before the old alert is closed, so a handler that runs during the call
    // does not find a closer already in use.
    if (auto close = std::exchange(m_closeSaveAlert, nullptr))
        close();
    // Identifies this alert. A late answer to an older one sees a different number and leaves the
    // newer alert's closer in place.
    const std::uint64_t serial = ++m_saveAlertSerial;
    // Shared with the handler because alert() may call it before returning. The closer it returns
    // would then belong to an alert that is already answered, so it is not stored below.
    const auto answered = std::make_shared<bool>(false);
    const std::weak_ptr<CaptureCoordinator *> weak = m_self;
    m_options.desktop.activate();
    auto close = m_options.desktop.alert(
        QStringLiteral("Frame could not be saved"),
        informative + QStringLiteral("\nA pending save, if any, will be checked when its folder reconnects."),
        {QStringLiteral("Choose Folder\u2026"), QStringLiteral("Cancel")}, [weak, serial, answered](int chosen) {
            *answered = true;
            const auto self = weak.lock();
            if (!self)
                return;
            auto &coordinator = **self;
            if (coordinator.m_saveAlertSerial == serial)
                coordinator.m_closeSaveAlert = nullptr;
            // Index 0 is "Choose Folder…", the first button in the list above; changing the order
            // of the buttons means changing this test.
            if (chosen == 0)
                coordinator.chooseDestination();
        });
    if (!*answered)
        m_closeSaveAlert = std::move(close);
}

// --- screenshot fallback offers ------------------------------------------------

void CaptureCoordinator::showScreenshotOffer(const RecoverableCaptureFailure &failure, const Usage &usage)
{
    platform::Clock &clock = m_options.clock ? *m_options.clock : platform::Clock::system();
    ScreenshotOffer offer;
    offer.id = QUuid::createUuid();
    // Matches the 60 seconds of the toast timer below, but is kept as a time of its own so that
    // answerOffer can judge an answer without relying on the timer having fired.
    offer.expiresAt = dateTimeOf(clock.wallNow()).addSecs(60);
    ToastRequest request;
    // The toast carries the offer's ID, by which answerOffer tells whether this offer is still the
    // one on screen.
    request.id = offer.id;
    request.kind = ToastRequest::Kind::offer;
    // The offer has to be answered by mouse, so clicks must reach it.
    request.ignoresMouseEvents = false;
    request.sizesToContent = true;
    request.topInset = 22;
    const std::weak_ptr<CaptureCoordinator *> weak = m_self;
    const std::string handle = failure.handle();
    const std::optional<std::string> browser = failure.browser();
    // Holds the coordinator weakly, so an open toast does not keep it alive, and an answer that
    // arrives after it has gone does nothing.
    request.answer = [weak, offer, handle, browser, usage](ScreenshotOffer::Action action, bool remember) {
        if (const auto self = weak.lock())
            (*self)->answerOffer(offer, handle, browser, usage, action, remember);
    };
    presentToast(std::move(request));
    usage->action(UsageFallbackAction::offered, UsageSurface::app);
    // Stands for the toast going away without an answer. answerOffer clears it before closing the
    // toast, so that a chosen action is not followed by a second record of a dismissal.
    m_toastDismissal = [usage] { usage->action(UsageFallbackAction::dismissed, UsageSurface::app); };
    startToastTimer(offer.id, std::chrono::seconds(60));
}

void CaptureCoordinator::answerOffer(const ScreenshotOffer &offer, const std::string &handle,
                                     const std::optional<std::string> &browser, const Usage &usage,
                                     ScreenshotOffer::Action action, bool remember)
{
    // Another toast has taken this one's place, so the answer no longer counts and neither the
    // preference nor the handle is used.
    if (m_toastID != offer.id) {
        dismissToast(offer.id);
        return;
    }
    platform::Clock &clock = m_options.clock ? *m_options.clock : platform::Clock::system();
    const QDateTime now = dateTimeOf(clock.wallNow());
    // The limit itself is already too late: an offer made at 12:00:00 is refused at exactly
    // 12:01:00. The dismissal callback is left set on this path, unlike for a valid answer.
    if (!(now < offer.expiresAt)) {
        dismissToast(offer.id);
        return;
    }
    // Writes the same setting that fallbackMode reads for this browser, so the choice applies from
    // the next refused capture on.
    const auto rememberMode = [&](preferences::ScreenshotFallbackMode mode) {
        if (browser == "chrome")
            setChromeFallbackMode(mode);
        else
            setSafariFallbackMode(mode);
    };
    switch (action) {
    case ScreenshotOffer::Action::capture:
        if (remember)
            rememberMode(preferences::ScreenshotFallbackMode::automatic);
        m_toastDismissal = nullptr;
        dismissToast(offer.id);
        // Starts a new capture without a request ID. The handle is what makes runCapture skip the
        // direct attempt and leave the open fallbacks valid.
        capture(std::nullopt, handle, analytics::UsageCaptureTrigger::appCommand);
        break;
    case ScreenshotOffer::Action::cancel:
        if (remember)
            rememberMode(preferences::ScreenshotFallbackMode::never);
        m_toastDismissal = nullptr;
        // Declining records the action but does not finish the operation; that happens in
        // fallbackLifecycle when the handle expires or is voided.
        usage->action(UsageFallbackAction::declined, UsageSurface::app);
        dismissToast(offer.id);
        break;
    case ScreenshotOffer::Action::dismiss:
        m_toastDismissal = nullptr;
        usage->action(UsageFallbackAction::dismissed, UsageSurface::app);
        dismissToast(offer.id);
        break;
    }
}

void CaptureCoordinator::setChromeFallbackMode(preferences::ScreenshotFallbackMode mode)
{
    m_preferences.setChromeScreenshotFallback(mode);
    auto &target = bridge();
    const std::string raw = preferences::toString(mode).toStdString();
    // The text is captured by value because post() is not waited for and this function may have
    // returned by the time the lambda runs.
    target.executor().post([&target, raw] { target.updateChromeFallbackModeNow(raw); });
}

// Despite its name, the preference set here also covers captures without a browser name, since
// fallbackMode reads it for all but "chrome". The bridge is told in the same unwaited way as for
// Chrome.
void CaptureCoordinator::setSafariFallbackMode(preferences::ScreenshotFallbackMode mode)
{
    m_preferences.setScreenshotFallback(mode);
    auto &target = bridge();
    const std::string raw = preferences::toString(mode).toStdString();
    target.executor().post([&target, raw] { target.updateSafariFallbackModeNow(raw); });
}

void CaptureCoordinator::fallbackLifecycle(const CaptureFallbackLifecycle &event)
{
    const auto found = m_fallbackUsage.find(event.handle);
    // An unknown handle is normal: its capture may have finished and been forgotten before the
    // event arrived.
    if (found == m_fallbackUsage.end())
        return;
    // Copied out of the map, so the steps below do not depend on the entry still being there.
    const Usage usage = found->second;
    using Kind = CaptureFallbackLifecycle::Kind;
    switch (event.kind) {
    case Kind::presented:
        usage->action(UsageFallbackAction::offered, UsageSurface::extension);
        return;
    // Dismissal leaves the operation and its entry in place, because the handle has not ended yet;
    // expiry or invalidation closes it.
    case Kind::dismissed:
        usage->action(UsageFallbackAction::dismissed, UsageSurface::extension);
        return;
    case Kind::expired:
    case Kind::invalidated:
        usage->action(event.kind == Kind::expired ? UsageFallbackAction::expired : UsageFallbackAction::invalidated,
                      UsageSurface::automatic);
        // Without its handle the screenshot can no longer be taken, so the waiting operation ends
        // as failed.
        usage->finish(UsageCaptureOutcome::failed, UsageCaptureMethod::none, UsageReason::fallbackUnavailable);
        // Looked up afresh because the calls above may have changed the map, which could leave the
        // earlier iterator invalid. The comparison spares an entry that now belongs to another
        // operation.
        const auto again = m_fallbackUsage.find(event.handle);
        if (again != m_fallbackUsage.end() && again->second == usage)
            m_fallbackUsage.erase(again);
        return;
    }
}

} // namespace capture
