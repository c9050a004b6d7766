/*
 * Builds the multipart/form-data body of a feedback report: a JSON part named "metadata", then one
 * part for each attachment. The constructor validates the draft and derives the metadata from the
 * validated copy; multipart() later writes both out without changing them. The attachment ids tie
 * the two together, since each appears in the JSON and in the name of its part. A report over a
 * limit, or a boundary that cannot be used, ends in FeedbackClientFailure before the body is
 * allocated.
 */
#include "app/feedback/FeedbackSubmission.h"

#include "app/feedback/FeedbackClientError.h"

#include <QByteArrayMatcher>

#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace feedback {

namespace {

// The 36-character form with hyphens. The metadata and the part names in multipart() both go
// through here, so that an id is spelled the same in both places.
QString canonicalLowercaseUuid(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

// Lets json() leave out the key of an empty name or email instead of sending an empty string.
std::optional<QString> metadataTextUnlessEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Accepts 1 to 100 letters, digits and hyphens, so no line break or quote can get into the
// delimiter lines. The result of makeMultipartBoundary() has 46 characters.
bool isValidMultipartBoundary(const QByteArray &boundary)
{
    if (boundary.isEmpty() || boundary.size() > 100)
        return false;
    for (const char byte : boundary) {
        const bool allowed = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
                             || byte == '-';
        if (!allowed)
            return false;
    }
    return true;
}

// Backslash before every double quote; nothing else is escaped.
QByteArray multipartQuotedFilename(const QString &filename)
{
    // A bare quote would end the filename parameter early: a"b.png becomes a\"b.png.
    QByteArray bytes = filename.toUtf8();
    bytes.replace("\"", "\\\"");
    return bytes;
}

// Filling 80 MB in 4 KiB pages costs a fault and a TLB entry per page; on
// kernels that hand out transparent huge pages only on request, ask for them.
// A hint: nothing changes when it is refused.
void adviseHugePagesForBody(char *begin, qsizetype size)
{
    constexpr qsizetype largeBuffer = 4 * 1024 * 1024;
    if (size < largeBuffer)
        return;
    // madvise() needs a page-aligned start, and the advice must stay inside the buffer, so the
    // start is rounded up and the end down. With 4096-byte pages, a buffer at 0x1010 is advised
    // from 0x2000 on.
    const auto pageSize = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(begin) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(begin) + std::uintptr_t(size)) & ~(pageSize - 1);
    if (end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

} // namespace

QByteArray FeedbackMetadata::json() const
{
    // Made an array explicitly, so that a report without attachments has [] here and not null.
    nlohmann::json attachmentList = nlohmann::json::array();
    for (const Attachment &attachment : attachments)
        attachmentList.push_back({{"id", attachment.id.toStdString()},
                                  {"filename", attachment.filename.toStdString()},
                                  {"mime_type", attachment.mimeType.toStdString()},
                                  {"size_bytes", attachment.sizeBytes},
                                  {"sha256", attachment.sha256.toStdString()}});
    // nlohmann::json keeps object keys in a std::map: sorted by their bytes.
    nlohmann::json object = {{"schema_version", schemaVersion},
                             {"submission_id", submissionID.toStdString()},
                             {"message", message.toStdString()},
                             {"context", context},
                             {"diagnostics", diagnostics},
                             {"attachments", std::move(attachmentList)}};
    if (name)
        object["name"] = name->toStdString();
    if (email)
        object["email"] = email->toStdString();
    // Compact, UTF-8 as is; nlohmann never escapes "/".
    const std::string text = object.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

FeedbackSubmission::FeedbackSubmission(const QUuid &id, const FeedbackDraft &draft, const FeedbackContext &context,
                                       const FeedbackDiagnostics &diagnostics)
    : id(id)
    , draft(draft.validated())
{
    // The parameter `draft` hides the member and still holds the unvalidated input; the metadata
    // must come from this->draft, which multipart() sends too.
    metadata.submissionID = canonicalLowercaseUuid(id);
    metadata.message = this->draft.message;
    metadata.name = metadataTextUnlessEmpty(this->draft.name);
    metadata.email = metadataTextUnlessEmpty(this->draft.email);
    metadata.context = context;
    metadata.diagnostics = diagnostics;
    metadata.attachments.reserve(this->draft.attachments.size());
    for (const FeedbackAttachment &attachment : this->draft.attachments)
        metadata.attachments.push_back({.id = canonicalLowercaseUuid(attachment.id),
                                        .filename = attachment.filename,
                                        .mimeType = attachment.mimeType,
                                        .sizeBytes = attachment.data.size(),
                                        .sha256 = attachment.sha256});
}

QByteArray FeedbackSubmission::multipart(const QString &boundaryText) const
{
    const QByteArray boundary = boundaryText.toUtf8();
    if (!isValidMultipartBoundary(boundary))
        throw FeedbackClientFailure(FeedbackClientError::invalidRequest);

    const QByteArray json = metadata.json();
    if (json.size() > maxMetadataJsonBytes)
        throw FeedbackClientFailure(FeedbackClientError::payloadTooLarge);

    // The JSON needs no search: its strings are escaped, so it holds no raw line break.
    const QByteArrayMatcher delimiter(QByteArray("\r\n--") + boundary);
    // These bytes inside an attachment would end its part early for the receiver. The report is
    // refused rather than altered; a call with another boundary can succeed.
    for (const FeedbackAttachment &attachment : draft.attachments)
        if (delimiter.indexIn(attachment.data) >= 0)
            throw FeedbackClientFailure(FeedbackClientError::invalidRequest);

    const QByteArray crlf("\r\n");
    const QByteArray opening = "--" + boundary + crlf;
    const QByteArray metadataHeaders =
        opening + "Content-Disposition: form-data; name=\"metadata\"\r\nContent-Type: application/json\r\n\r\n";
    std::vector<QByteArray> attachmentHeaders;
    attachmentHeaders.reserve(draft.attachments.size());
    for (const FeedbackAttachment &attachment : draft.attachments)
        attachmentHeaders.push_back(opening + "Content-Disposition: form-data; name=\"attachment_"
                                    + canonicalLowercaseUuid(attachment.id).toLatin1() + "\"; filename=\""
                                    + multipartQuotedFilename(attachment.filename) + "\"\r\nContent-Type: "
                                    + attachment.mimeType.toUtf8() + "\r\n\r\n");
    const QByteArray closing = "--" + boundary + "--\r\n";

    // The exact size first, so that the attachment bytes are copied once into
    // one allocation, and an oversized body is refused before it is made.
    std::int64_t size = metadataHeaders.size() + json.size() + crlf.size() + closing.size();
    // The terms must match the appends below one by one: headers, data and a line break for each
    // attachment. The assertion before the return compares the two.
    for (std::size_t i = 0; i < draft.attachments.size(); ++i)
        size += attachmentHeaders[i].size() + draft.attachments[i].data.size() + crlf.size();
    if (size > maxBodyBytes)
        throw FeedbackClientFailure(FeedbackClientError::payloadTooLarge);

    QByteArray body;
    body.reserve(qsizetype(size));
    // Asked before the first append, because the advice helps most while the pages have not been
    // touched yet.
    adviseHugePagesForBody(body.data(), body.capacity());
    body.append(metadataHeaders).append(json).append(crlf);
    for (std::size_t i = 0; i < draft.attachments.size(); ++i)
        body.append(attachmentHeaders[i]).append(draft.attachments[i].data).append(crlf);
    body.append(closing);
    Q_ASSERT(body.size() == size);
    return body;
}

// A random UUID makes it very unlikely that an attachment contains the boundary; multipart() still
// searches for it.
QString makeMultipartBoundary()
{
    return QStringLiteral("Quillmote-") + canonicalLowercaseUuid(QUuid::createUuid());
}

} // namespace feedback
