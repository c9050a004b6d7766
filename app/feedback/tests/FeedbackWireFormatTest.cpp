// The body as a real multipart parser reads it: Python's email package, with
// sha256sum over the files that went in and jq over the metadata that came out.
#include "app/feedback/FeedbackSubmission.h"
#include "app/feedback/tests/FeedbackTesting.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <optional>

namespace {

using namespace Qt::StringLiterals;
using feedback::FeedbackDraft;
using feedback::FeedbackSubmission;
using feedbacktest::makeAttachment;

// Prints what the parser saw of each part, and writes the first part's
// payload to the third argument.
constexpr const char *parseMultipartScript = R"py(
import email.parser, email.policy, hashlib, json, sys
body_path, boundary, metadata_path = sys.argv[1:4]
with open(body_path, 'rb') as f:
    body = f.read()
head = b'Content-Type: multipart/form-data; boundary=' + boundary.encode('ascii') + b'\r\n\r\n'
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
parts = []
for index, part in enumerate(message.iter_parts()):
    payload = part.get_payload(decode=True)
    if index == 0:
        with open(metadata_path, 'wb') as f:
            f.write(payload)
    parts.append({'headers': list(part.keys()),
                  'disposition': part.get_content_disposition(),
                  'name': part.get_param('name', header='content-disposition'),
                  'filename': part.get_filename(),
                  'type': part.get_content_type(),
                  'size': len(payload),
                  'sha256': hashlib.sha256(payload).hexdigest(),
                  'defects': [str(d) for d in part.defects]})
json.dump({'multipart': message.is_multipart(),
           'defects': [str(d) for d in message.defects],
           'preamble': message.preamble or '',
           'epilogue': message.epilogue or '',
           'parts': parts}, sys.stdout)
)py";

// Returns standard output only if the program ran, ended normally and exited with 0. Otherwise it
// records a test failure with the program's stderr and returns nullopt, so callers must check
// before they use the result.
std::optional<QByteArray> wireToolOutput(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

bool writeWireFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure. The file closes on return, which flushes it before another
    // process reads it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds one submission, writes its body and the original attachments to files, and lets outside
// tools read both. The digests of what went in must then equal those of what the parser took out,
// so no code under test checks itself.
TEST(FeedbackWireFormat, PythonEmailParserReadsEveryPartExactly)
{
    const QByteArray noise = feedbacktest::noiseBytes(3 * 1024 * 1024, 7);
    // The boundary is made before the draft so that an attachment can contain pieces of it.
    const QString boundary = feedback::makeMultipartBoundary();
    // Near misses only: this parser also takes "--" and the boundary after a
    // bare CR or LF as a delimiter, which the body does not rule out.
    const QByteArray nearMisses = "\r\n--" + boundary.toLatin1().chopped(1) + "\r\nx--" + boundary.toLatin1() + "--\r\n--x";
    // The attachments cover different risks: a large one with boundary fragments in the middle,
    // one that is a single LF, and one that ends in CRLF right before the delimiter. A line break
    // trimmed or added at a part's edge would change the size and digest. Quotes, a leading dot
    // and non-ASCII letters test the file names.
    const FeedbackDraft draft{
        .message = u"The grid jumps.\r\nSteps: open https://x.example/a?b=\"1\"\n\t— then scroll ✓"_s,
        .name = u"Zoë Ångström"_s,
        .email = u"zoë@bücher.example"_s,
        .attachments = {makeAttachment(noise.left(1'000'000) + nearMisses + noise.mid(1'000'000),
                                       u"say \"cheese\".png"_s),
                        makeAttachment("\n", u"Grüße — 写真 \"2\".heic"_s, u"image/heic"_s),
                        makeAttachment(noise.left(5000) + "\r\n", u".hidden clip.mov"_s, u"video/quicktime"_s)}};
    const FeedbackSubmission submission(QUuid::createUuid(), draft, feedbacktest::sampleContext(),
                                        feedbacktest::sampleDiagnostics());
    const QByteArray body = submission.multipart(boundary);

    testsupport::TemporaryDirectory directory;
    const QString bodyPath = directory.filePath(u"body"_s);
    const QString metadataPath = directory.filePath(u"metadata.json"_s);
    ASSERT_TRUE(writeWireFile(bodyPath, body));
    QStringList inputs;
    for (std::size_t i = 0; i < draft.attachments.size(); ++i) {
        inputs << directory.filePath(u"input-%1"_s.arg(i));
        ASSERT_TRUE(writeWireFile(inputs.back(), draft.attachments[i].data));
    }
    // sha256sum prints one line per file in argument order, so line i belongs to attachment i.
    const auto digests = wireToolOutput(u"sha256sum"_s, inputs);
    const auto parsed = wireToolOutput(u"python3"_s, {u"-c"_s, QString::fromUtf8(parseMultipartScript), bodyPath,
                                                      boundary, metadataPath});
    ASSERT_TRUE(digests && parsed);
    // Without trimming, the final newline would give an extra empty entry: four for three files.
    const QList<QByteArray> digestLines = digests->trimmed().split('\n');
    ASSERT_EQ(digestLines.size(), inputs.size());

    const auto report = nlohmann::json::parse(parsed->toStdString());
    EXPECT_TRUE(report["multipart"].get<bool>());
    // Python's parser lists malformed input as defects instead of throwing, so an empty list has
    // to be checked for.
    EXPECT_EQ(report["defects"], nlohmann::json::array());
    EXPECT_EQ(report["preamble"], "");
    EXPECT_EQ(report["epilogue"], "");
    const auto &parts = report["parts"];
    // The metadata and three attachments make four parts. A boundary fragment taken for a
    // delimiter would change that number.
    ASSERT_EQ(parts.size(), 1 + draft.attachments.size());

    const auto headerNames = nlohmann::json::array({"Content-Disposition", "Content-Type"});
    // The comparison is exact, order included. With no transfer encoding header, the parser hands
    // back each payload undecoded, as the size and digest checks need.
    EXPECT_EQ(parts[0]["headers"], headerNames);
    EXPECT_EQ(parts[0]["disposition"], "form-data");
    EXPECT_EQ(parts[0]["name"], "metadata");
    EXPECT_TRUE(parts[0]["filename"].is_null());
    EXPECT_EQ(parts[0]["type"], "application/json");
    for (std::size_t i = 0; i < draft.attachments.size(); ++i) {
        const auto &part = parts[i + 1];
        const auto &attachment = draft.attachments[i];
        SCOPED_TRACE(attachment.filename.toStdString());
        EXPECT_EQ(part["headers"], headerNames);
        EXPECT_EQ(part["defects"], nlohmann::json::array());
        EXPECT_EQ(part["disposition"], "form-data");
        // The field name carries the attachment's id in lower case without braces, which ties a
        // part to its attachment independently of the file name.
        EXPECT_EQ(part["name"], "attachment_" + attachment.id.toString(QUuid::WithoutBraces).toLower().toStdString());
        EXPECT_EQ(part["filename"], attachment.filename.toStdString());
        EXPECT_EQ(part["type"], attachment.mimeType.toStdString());
        EXPECT_EQ(part["size"], attachment.data.size());
        // A SHA-256 digest is 64 hex digits; the file name that sha256sum prints after it is cut
        // off.
        EXPECT_EQ(part["sha256"], digestLines[qsizetype(i)].left(64).toStdString());
    }

    // The metadata part byte for byte, and as jq writes it with sorted keys.
    const QByteArray json = submission.metadata.json();
    QFile metadata(metadataPath);
    ASSERT_TRUE(metadata.open(QIODevice::ReadOnly));
    EXPECT_EQ(metadata.readAll(), json);
    // jq sorts the keys, removes spacing and ends with a newline. Equality therefore means that
    // json() is already sorted and compact; a failed jq run gives nullopt, which does not compare
    // equal.
    EXPECT_EQ(wireToolOutput(u"jq"_s, {u"-S"_s, u"-c"_s, u"."_s, metadataPath}), json + '\n');
}

} // namespace
