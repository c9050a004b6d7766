/*
 * Checks how a feedback report is built from a draft and turned into request bytes. Building a
 * submission validates the draft and derives the metadata from it, or throws; multipart() then
 * writes the metadata JSON and the attachments between delimiters made from the boundary, or
 * throws a client error. Several tests share the golden submission and its JSON, so a change to
 * either shows in more than one place. The limit tests alter a finished submission through its
 * open members, and also settle which error is reported first.
 */
#include "app/feedback/FeedbackClientError.h"
#include "app/feedback/FeedbackSubmission.h"
#include "app/feedback/tests/FeedbackTesting.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace {

using namespace Qt::StringLiterals;
using feedback::FeedbackAttachment;
using feedback::FeedbackClientError;
using feedback::FeedbackClientFailure;
using feedback::FeedbackContext;
using feedback::FeedbackDiagnostics;
using feedback::FeedbackDraft;
using feedback::FeedbackSubmission;
using feedback::FeedbackValidationError;
using feedback::FeedbackValidationFailure;
using feedbacktest::makeAttachment;
using feedbacktest::sampleContext;
using feedbacktest::sampleDiagnostics;

// Given in upper case with braces, while the expected bytes have it in lower case without them.
const QUuid goldenFeedbackSubmissionId(u"{6F1C2A9E-3B4D-4E5F-8A7B-1C2D3E4F5A6B}"_s);
const QString goldenMultipartBoundary = u"Quillmote-b0undary"_s;

// One attachment whose digest is written out in the expected bytes below.
FeedbackSubmission goldenFeedbackSubmission()
{
    // The values exercise escaping and trimming: quotes and non-ASCII text in the filename, a
    // control character in the message, and blanks around the message, name and e-mail address.
    // The digest reaches the metadata as given here.
    const FeedbackAttachment attachment{
        .id = QUuid(u"0A1B2C3D-4E5F-4A6B-9C8D-7E6F5A4B3C2D"_s),
        .filename = u"say \"cheese\" — 写真.png"_s,
        .mimeType = u"image/png"_s,
        .data = QByteArray("\x89PNG"),
        .sha256 = u"0f4636c78f65d3639ece5a064b5ae753e3408614a14fb18ab4d7540d2c248543"_s};
    const FeedbackDraft draft{.message = u" Crash on https://x.example/a?b=1 \"quoted\"\n\tzoë \u0001 \n"_s,
                              .name = u"Zoë "_s,
                              .email = u" zoe@example.org"_s,
                              .attachments = {attachment}};
    return FeedbackSubmission(goldenFeedbackSubmissionId, draft, sampleContext(), sampleDiagnostics());
}

const QByteArray goldenMetadataJson =
    R"({"attachments":[{"filename":"say \"cheese\" — 写真.png","id":"0a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d",)"
    R"("mime_type":"image/png","sha256":"0f4636c78f65d3639ece5a064b5ae753e3408614a14fb18ab4d7540d2c248543",)"
    R"("size_bytes":4}],"context":{"app_build":"140","app_version":"1.4.0","macos_version":"12.0.0",)"
    R"("release_channel":"beta"},"diagnostics":{"cpu_architecture":"x86_64","hardware_model":null,)"
    R"("locale":"de-DE","preferred_language":null},"email":"zoe@example.org",)"
    R"("message":"Crash on https://x.example/a?b=1 \"quoted\"\n\tzoë \u0001","name":"Zoë","schema_version":1,)"
    R"("submission_id":"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"})";

// Turns the outcome into something a test can compare: no value when the body was written, the
// error otherwise. Another kind of exception passes through and fails the test.
std::optional<FeedbackClientError> submissionMultipartError(const FeedbackSubmission &submission, const QString &boundary)
{
    try {
        submission.multipart(boundary);
        return std::nullopt;
    } catch (const FeedbackClientFailure &failure) {
        return failure.error();
    }
}

TEST(FeedbackSubmission, MetadataComesFromTheValidatedDraft)
{
    // b.png comes before a.mov, so the checks by index would notice attachments sorted by name.
    // The contents are 3 and 6 bytes long, the sizes expected below.
    const auto first = makeAttachment("one", u"b.png"_s);
    const auto second = makeAttachment("second", u"a.mov"_s, u"video/quicktime"_s);
    // A name of blanks counts as absent, just like the e-mail address that is not set.
    const FeedbackDraft draft{.message = u"  Hello \n"_s, .name = u"  "_s, .attachments = {first, second}};
    const FeedbackSubmission submission(goldenFeedbackSubmissionId, draft, sampleContext(), sampleDiagnostics());

    EXPECT_EQ(submission.id, goldenFeedbackSubmissionId);
    EXPECT_EQ(submission.draft, draft.validated());
    const feedback::FeedbackMetadata &metadata = submission.metadata;
    EXPECT_EQ(metadata.schemaVersion, 1);
    EXPECT_EQ(metadata.submissionID, u"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"_s);
    EXPECT_EQ(metadata.message, u"Hello"_s);
    EXPECT_EQ(metadata.name, std::nullopt);
    EXPECT_EQ(metadata.email, std::nullopt);
    EXPECT_EQ(metadata.context, sampleContext());
    EXPECT_EQ(metadata.diagnostics, sampleDiagnostics());
    ASSERT_EQ(metadata.attachments.size(), 2u);
    EXPECT_EQ(metadata.attachments[0], (feedback::FeedbackMetadata::Attachment{
                                           .id = first.id.toString(QUuid::WithoutBraces).toLower(),
                                           .filename = u"b.png"_s,
                                           .mimeType = u"image/png"_s,
                                           .sizeBytes = 3,
                                           .sha256 = first.sha256}));
    EXPECT_EQ(metadata.attachments[1].filename, u"a.mov"_s);
    EXPECT_EQ(metadata.attachments[1].sizeBytes, 6);
}

TEST(FeedbackSubmission, RefusesADraftThatDoesNotValidate)
{
    const std::pair<FeedbackDraft, FeedbackValidationError> cases[] = {
        {FeedbackDraft{.message = u" \n"_s}, FeedbackValidationError::messageRequired},
        {FeedbackDraft{.message = u"m"_s, .email = u"a@b"_s}, FeedbackValidationError::emailInvalid},
    };
    for (const auto &[draft, expected] : cases) {
        try {
            // The constructor itself validates and throws, so reaching the next line means that it
            // accepted the draft.
            FeedbackSubmission(QUuid::createUuid(), draft, sampleContext(), sampleDiagnostics());
            ADD_FAILURE() << "no validation failure";
        } catch (const FeedbackValidationFailure &failure) {
            EXPECT_EQ(failure.error(), expected);
        }
    }
}

TEST(FeedbackMetadataJson, GoldenBytes)
{
    EXPECT_EQ(goldenFeedbackSubmission().metadata.json(), goldenMetadataJson);

    // Without name, e-mail or attachments; every diagnostics value present.
    const FeedbackDiagnostics diagnostics{.hardwareModel = u"Mac14,2"_s,
                                          .cpuArchitecture = u"arm64"_s,
                                          .locale = u"en-US"_s,
                                          .preferredLanguage = u"en-GB"_s};
    // An absent name or e-mail address leaves its key out, whereas absent diagnostics are null in
    // the golden bytes. An empty attachment list is still written, as [].
    const FeedbackSubmission bare(goldenFeedbackSubmissionId, FeedbackDraft{.message = u"Hi"_s}, sampleContext(),
                                  diagnostics);
    EXPECT_EQ(bare.metadata.json(),
              QByteArray(R"({"attachments":[],"context":{"app_build":"140","app_version":"1.4.0",)"
                         R"("macos_version":"12.0.0","release_channel":"beta"},"diagnostics":)"
                         R"({"cpu_architecture":"arm64","hardware_model":"Mac14,2","locale":"en-US",)"
                         R"("preferred_language":"en-GB"},"message":"Hi","schema_version":1,)"
                         R"("submission_id":"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"})"));
}

TEST(FeedbackContextJson, DecodingNeedsTheRequiredKeys)
{
    const nlohmann::json context = sampleContext();
    EXPECT_EQ(context.get<FeedbackContext>(), sampleContext());
    // Removes one key at a time from a fresh copy, so each is shown to be required by itself.
    for (const char *key : {"app_version", "app_build", "release_channel", "macos_version"}) {
        nlohmann::json missing = context;
        missing.erase(key);
        EXPECT_THROW(missing.get<FeedbackContext>(), nlohmann::json::exception) << key;
    }

    const FeedbackDiagnostics full{.hardwareModel = u"ThinkPad"_s,
                                   .cpuArchitecture = u"x86_64"_s,
                                   .locale = u"de-DE"_s,
                                   .preferredLanguage = u"de"_s};
    EXPECT_EQ(nlohmann::json(full).get<FeedbackDiagnostics>(), full);
    // The locale is null and the other two optional keys are missing, and all three decode to no
    // value. The architecture has no such leeway: leaving it out, or giving it a number, throws.
    const auto sparse = nlohmann::json::parse(R"({"cpu_architecture":"unknown","locale":null})");
    EXPECT_EQ(sparse.get<FeedbackDiagnostics>(), FeedbackDiagnostics{.cpuArchitecture = u"unknown"_s});
    EXPECT_THROW(nlohmann::json::parse(R"({"locale":"de-DE"})").get<FeedbackDiagnostics>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json::parse(R"({"cpu_architecture":7})").get<FeedbackDiagnostics>(),
                 nlohmann::json::exception);
}

TEST(FeedbackMultipart, ExactBytes)
{
    // A line with two hyphens and the boundary opens each part, and two further hyphens close the
    // body. The CR LF before a later delimiter belongs to the delimiter, not to the content, so
    // the PNG part is still four bytes. Quotes in the filename get a backslash, and the part's
    // name carries the id that the metadata lists for the attachment.
    const QByteArray expected =
        "--Quillmote-b0undary\r\n"
        "Content-Disposition: form-data; name=\"metadata\"\r\n"
        "Content-Type: application/json\r\n"
        "\r\n"
        + goldenMetadataJson
        + "\r\n"
          "--Quillmote-b0undary\r\n"
          "Content-Disposition: form-data; name=\"attachment_0a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d\"; "
          "filename=\"say \\\"cheese\\\" — 写真.png\"\r\n"
          "Content-Type: image/png\r\n"
          "\r\n"
          "\x89PNG\r\n"
          "--Quillmote-b0undary--\r\n";
    const FeedbackSubmission submission = goldenFeedbackSubmission();
    EXPECT_EQ(submission.multipart(goldenMultipartBoundary), expected);
    // A pure function: again, and from a copy.
    EXPECT_EQ(submission.multipart(goldenMultipartBoundary), expected);
    const FeedbackSubmission copy = submission;
    EXPECT_EQ(copy.multipart(goldenMultipartBoundary), expected);
}

TEST(FeedbackMultipart, WithoutAttachmentsOnlyTheMetadataPart)
{
    const FeedbackSubmission submission(goldenFeedbackSubmissionId, FeedbackDraft{.message = u"Hi"_s}, sampleContext(),
                                        sampleDiagnostics());
    // With no attachments the closing delimiter follows the JSON directly.
    EXPECT_EQ(submission.multipart(u"b"_s), "--b\r\n"
                                             "Content-Disposition: form-data; name=\"metadata\"\r\n"
                                             "Content-Type: application/json\r\n"
                                             "\r\n"
                                                 + submission.metadata.json()
                                                 + "\r\n"
                                                   "--b--\r\n");
}

TEST(FeedbackMultipart, BoundaryTable)
{
    const FeedbackSubmission submission = goldenFeedbackSubmission();
    // One to 100 characters are accepted, from ASCII letters, digits and the hyphen; a hyphen by
    // itself is enough. A boundary with CR LF in it would break the delimiter line in two.
    const struct
    {
        QString boundary;
        bool accepted;
    } cases[] = {
        {QString(), false},
        {u"a"_s.repeated(100), true},
        {u"a"_s.repeated(101), false},
        {u"-"_s, true},
        {u"0123456789-abcXYZ"_s, true},
        {u"Quillmote-6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"_s, true},
        {u"a_b"_s, false},
        {u"a b"_s, false},
        {u"a+b"_s, false},
        {u"ab\r\n"_s, false},
        {u"é"_s, false},
    };
    for (const auto &test : cases)
        EXPECT_EQ(submissionMultipartError(submission, test.boundary),
                  test.accepted ? std::nullopt : std::optional(FeedbackClientError::invalidRequest))
            << test.boundary.toStdString();
}

TEST(FeedbackMultipart, MadeBoundaryIsOneFreshLowercaseUuid)
{
    const QString boundary = feedback::makeMultipartBoundary();
    // The prefix has 10 characters and a UUID without braces 36.
    EXPECT_EQ(boundary.size(), 46);
    EXPECT_TRUE(boundary.startsWith(u"Quillmote-"_s));
    const QString uuid = boundary.mid(10);
    // Malformed text would parse to the null UUID and print as zeros, and upper case would come
    // back lowered, so neither would equal the original.
    EXPECT_EQ(QUuid(uuid).toString(QUuid::WithoutBraces).toLower(), uuid);
    EXPECT_NE(feedback::makeMultipartBoundary(), boundary);
    EXPECT_EQ(submissionMultipartError(goldenFeedbackSubmission(), boundary), std::nullopt);
}

TEST(FeedbackMultipart, DelimiterCollisionTable)
{
    const QString boundaryText = u"Quillmote-6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"_s;
    const QByteArray boundary = boundaryText.toLatin1();
    const QByteArray noise = feedbacktest::noiseBytes(4096, 43);
    // A file collides when it holds the whole 50-byte delimiter, CR LF and hyphens included,
    // because a reader would end the part there. Without the CR, the LF or the boundary's last
    // character, the bytes are ordinary content. In the split case the halves lie in different
    // files, with the next part's delimiter and headers written between them.
    const struct
    {
        const char *label;
        std::vector<QByteArray> files;
        bool collides;
    } cases[] = {
        {"delimiter inside", {noise + "\r\n--" + boundary + noise}, true},
        {"delimiter at the start", {"\r\n--" + boundary + noise}, true},
        {"delimiter at the end", {noise + "\r\n--" + boundary}, true},
        {"closing delimiter inside", {noise + "\r\n--" + boundary + "--\r\n" + noise}, true},
        {"only in the third file", {noise, noise, noise + "\r\n--" + boundary}, true},
        {"without the leading CR LF", {noise + "--" + boundary + noise}, false},
        {"LF only", {noise + "\n--" + boundary + noise}, false},
        {"CR only", {noise + "\r--" + boundary + noise}, false},
        {"boundary cut short", {noise + "\r\n--" + boundary.chopped(1)}, false},
        {"split across two files", {noise + "\r\n--", boundary + noise}, false},
        {"another boundary", {noise + "\r\n--Quillmote-00000000-0000-0000-0000-000000000000" + noise}, false},
    };
    for (const auto &test : cases) {
        FeedbackDraft draft{.message = u"m"_s};
        for (const QByteArray &file : test.files)
            draft.attachments.push_back(makeAttachment(file));
        const FeedbackSubmission submission(goldenFeedbackSubmissionId, draft, sampleContext(), sampleDiagnostics());
        EXPECT_EQ(submissionMultipartError(submission, boundaryText),
                  test.collides ? std::optional(FeedbackClientError::invalidRequest) : std::nullopt)
            << test.label;
    }
}

TEST(FeedbackMultipart, MetadataJsonLimit)
{
    FeedbackSubmission submission = goldenFeedbackSubmission();
    submission.metadata.context.appVersion.clear();
    // With the version empty, base is the size of everything else, and each 'v' adds one byte as
    // it needs no escape. The JSON therefore lands on 65,536 bytes exactly, which is still
    // accepted; one more is refused.
    const qsizetype base = submission.metadata.json().size();
    submission.metadata.context.appVersion = QString(feedback::maxMetadataJsonBytes - base, u'v');
    ASSERT_EQ(submission.metadata.json().size(), 65'536);
    EXPECT_EQ(submissionMultipartError(submission, goldenMultipartBoundary), std::nullopt);

    submission.metadata.context.appVersion += u'v';
    EXPECT_EQ(submissionMultipartError(submission, goldenMultipartBoundary), FeedbackClientError::payloadTooLarge);
    // The boundary is checked first.
    EXPECT_EQ(submissionMultipartError(submission, u"a_b"_s), FeedbackClientError::invalidRequest);
}

TEST(FeedbackMultipart, BodyLimit)
{
    // A validated report stays below the service's body limit; the check
    // guards the wire, so the bytes are swapped in after validation.
    FeedbackSubmission submission(goldenFeedbackSubmissionId,
                                  FeedbackDraft{.message = u"m"_s, .attachments = {makeAttachment("x")}},
                                  sampleContext(), sampleDiagnostics());
    // The size is written into the JSON, so a change in its number of digits would change the
    // framing. The digest keeps its old value, and multipart() does not object to that.
    const auto setFileSize = [&](qsizetype size) {
        submission.draft.attachments[0].data = QByteArray(size, 'x');
        submission.metadata.attachments[0].sizeBytes = size; // eight digits throughout
    };
    setFileSize(80'000'000);
    // What is left after taking off the file's bytes: delimiters, headers and JSON.
    const qsizetype framing = submission.multipart(goldenMultipartBoundary).size() - 80'000'000;

    // The body is now exactly at the limit, which is accepted; the next size goes one byte over.
    setFileSize(feedback::maxBodyBytes - framing);
    EXPECT_EQ(submission.multipart(goldenMultipartBoundary).size(), 81'000'000);
    setFileSize(feedback::maxBodyBytes - framing + 1);
    EXPECT_EQ(submissionMultipartError(submission, goldenMultipartBoundary), FeedbackClientError::payloadTooLarge);
    // A delimiter collision is reported before the size.
    const QByteArray delimiter = "\r\n--" + goldenMultipartBoundary.toLatin1();
    // Overwrites the first 22 bytes with as many, so the body is still one byte too large while it
    // also collides: both errors apply, and the result shows which is reported.
    submission.draft.attachments[0].data.replace(0, delimiter.size(), delimiter);
    EXPECT_EQ(submissionMultipartError(submission, goldenMultipartBoundary), FeedbackClientError::invalidRequest);
}

} // namespace
