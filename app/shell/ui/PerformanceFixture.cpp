/*
 * Turns launch arguments into the library session the application starts with. makeSession()
 * parses the arguments once and switches on the resulting kind: the restored user library, one
 * folder opened for verification, or frames generated in memory. Generated frames borrow url, size
 * and timecode from sample templates, while ids, titles, sources and dates come from the frame's
 * index, so the same arguments and templates give the same list.
 */
#include "app/shell/ui/PerformanceFixture.h"

#include "app/library/FrameListMemory.h"
#include "app/library/LibrarySession.h"
#include "app/model/SampleLibrary.h"
#include "platform/Log.h"

#include <QDir>
#include <QRegularExpression>

namespace shell::PerformanceFixture {
namespace {

// An optional sign and decimal digits, within the signed 64-bit range.
std::optional<qint64> parseInteger(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // toLongLong() also clears ok for digits beyond the 64-bit range, so an overlong number is
    // refused, not clamped.
    const qint64 value = (text.startsWith(QLatin1Char('+')) ? text.mid(1) : text).toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

FixtureRequest parse(const QStringList &arguments)
{
    FixtureRequest request;
    // The folder is looked for first and returns at once, so it wins when both options are given.
    // An option that is the last argument has no value and is passed over.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--portable-fixture")); at >= 0 && at + 1 < arguments.size()) {
        request.kind = FixtureRequest::Kind::portableFolder;
        request.folder = QDir::cleanPath(QDir::current().absoluteFilePath(arguments[at + 1]));
        return request;
    }
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--performance-frames")); at >= 0 && at + 1 < arguments.size()) {
        // A count that is no number or lies outside 1 to 100,000 leaves the kind at userLibrary.
        // The range check also keeps the narrowing to int below lossless.
        if (const auto count = parseInteger(arguments[at + 1]); count && *count >= 1 && *count <= maximumFrames) {
            request.kind = FixtureRequest::Kind::generatedFrames;
            request.frameCount = int(*count);
            request.singleSource = arguments.contains(QStringLiteral("--single-source"));
        }
    }
    return request;
}

QList<model::FrameItem> generateFrames(int count, bool singleSource, const QList<model::FrameItem> &templates)
{
    QList<model::FrameItem> frames;
    if (templates.isEmpty() || count <= 0)
        return frames;
    library::reserveFrames(frames, count);
    const QString folderID = QStringLiteral("interior");
    const QString fixtureSource = QStringLiteral("fixture");
    QString source;
    for (int i = 0; i < count; ++i) {
        // Templates repeat by remainder: with 3 of them, frame 7 takes template 1.
        const model::FrameItem &sample = templates[i % templates.size()];
        const QString number = QString::number(i);
        model::FrameItem &frame = frames.emplace_back();
        frame.id = QStringLiteral("fixture-") + number;
        frame.folderID = folderID;
        if (singleSource)
            frame.sourceID = fixtureSource;
        else {
            // Frames of one source follow each other: the name is made once per source.
            if (i % framesPerSource == 0 || source.isEmpty())
                source = QStringLiteral("source-") + QString::number(i / framesPerSource);
            // Frames 0 to 2499 get source-0 and frame 2500 starts source-1, since 2500 / 2500 is
            // 1.
            frame.sourceID = source;
        }
        frame.title = QStringLiteral("Fixture ") + number;
        frame.url = sample.url;
        frame.pixelWidth = sample.pixelWidth;
        frame.pixelHeight = sample.pixelHeight;
        frame.timecode = sample.timecode;
        // One second apart from the Unix epoch, so sorting by date gives the order of generation.
        frame.added = model::Date::fromUnixSeconds(double(i));
        frame.isSample = true;
    }
    return frames;
}

std::unique_ptr<library::LibrarySession> makeSession(const QStringList &arguments,
                                                     std::optional<QList<model::FrameItem>> templates)
{
    const FixtureRequest request = parse(arguments);
    library::LibrarySession::Options options;
    // Has to be decided before the session is constructed, as the constructor takes the options.
    options.restoreSession = request.kind == FixtureRequest::Kind::userLibrary;
    auto session = std::make_unique<library::LibrarySession>(options);
    switch (request.kind) {
    case FixtureRequest::Kind::userLibrary:
        break;
    case FixtureRequest::Kind::portableFolder:
        // The folder alone, connected and indexed like any other.
        session->openVerificationFolder(request.folder);
        break;
    case FixtureRequest::Kind::generatedFrames:
        session->setFrames(generateFrames(request.frameCount, request.singleSource,
                                          templates ? *templates : model::SampleLibrary::frames()));
        break;
    }
    return session;
}

} // namespace shell::PerformanceFixture
