// quillmote-storage file-operation subcommands; each prints the published
// path, or the texts of what needs attention:
//   capture <png> --folder <dir> [--folder-id ID] [--format png|jpg] [--title T]
//   move <file> --from <dir> --to <dir> --to-id ID
//   trash <file> --folder <dir>
//   recover <dir>...
// QUILLMOTE_FILEOPS_KILL_AT_CHECKPOINT=journal|metadata|published|sourceRemoved
// kills the process at that stage (for the crash harness).
#include "app/storage/tools/FileOperationCommands.h"

#include "app/storage/tools/DriverOutput.h"

#include "app/storage/FileOperations.h"
#include "app/storage/PersonalStateStore.h"

#include "app/model/ImageProvenanceCodec.h"

#include "platform/BlockingWait.h"
#include "platform/Uuid.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

using storage::FileOperationCheckpoint;
using storage::FileOperations;

// Passed to FileOperations as its checkpoint callback. SIGKILL cannot be caught, so no destructor,
// exit handler or buffer flush runs and the disk stays as that stage left it.
void killAtCheckpoint(FileOperationCheckpoint checkpoint)
{
    // Read once per process. When the variable is unset the text is empty and matches no name, so
    // the callback does nothing.
    static const QString wanted = qEnvironmentVariable("QUILLMOTE_FILEOPS_KILL_AT_CHECKPOINT");
    // Indexed by the enum's value, so the names must keep the order of FileOperationCheckpoint.
    static const char *const names[] = {"journal", "metadata", "published", "sourceRemoved"};
    if (wanted == QLatin1String(names[int(checkpoint)]))
        ::raise(SIGKILL);
}

// "--name value" options after the positional arguments.
struct Options
{
    QStringList positional;
    QMap<QString, QString> values;

    // Splits the arguments into positionals and option values: "trash a.png --folder d" gives
    // positional [a.png] and --folder = d. An unknown option, or one without a following argument,
    // yields nullopt, which the caller turns into the usage text.
    static std::optional<Options> parse(const QStringList &arguments, const QStringList &known)
    {
        Options options;
        // Starts at 1 because argument 0 is the subcommand.
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            const QString &argument = arguments[i];
            if (argument.startsWith(QLatin1String("--"))) {
                if (!known.contains(argument) || i + 1 >= arguments.size())
                    return std::nullopt;
                // Takes the next argument as the value even if it begins with "--"; a repeated
                // option keeps its last value.
                options.values.insert(argument, arguments[++i]);
            } else {
                options.positional.append(argument);
            }
        }
        return options;
    }
};

QString absolute(const QString &path)
{
    // Relative paths are taken from the current directory; symbolic links are not resolved.
    return QFileInfo(path).absoluteFilePath();
}

// The frame as the library would pass it: its occurrence id and provenance.
model::FrameItem frameFor(const QString &file, const QString &folder, storage::PersonalStateStore &store)
{
    model::FrameItem frame;
    frame.url = model::Url::fromLocalFile(absolute(file));
    // Both paths go through the same resolution so that the folder is a true prefix of the file;
    // the extra 1 skips the slash. /p/a/x.png in /p/a drops 5 characters and leaves x.png. The
    // file must lie inside the folder.
    const QString relative = FileOperations::resolvedPath(file).mid(FileOperations::resolvedPath(folder).size() + 1);
    // This fresh id stands only if the store has no row for the path; a matching row replaces it
    // and also supplies the folder id.
    frame.id = platform::lowercaseUuidString(QUuid::createUuid());
    for (const storage::FileOccurrence &row : platform::blockingWait(store.allOccurrences())) {
        if (row.relativePath == relative) {
            frame.id = row.id;
            frame.folderID = row.folderID;
        }
    }
    frame.provenance = model::ImageProvenanceCodec::read(file).metadata;
    return frame;
}

// Returns the exit status for misuse, so callers can return its result directly.
int fileOperationUsage()
{
    std::fputs("usage: quillmote-storage capture <png> --folder <dir> [--folder-id ID] [--format png|jpg] [--title T]"
               " | move <file> --from <dir> --to <dir> --to-id ID | trash <file> --folder <dir> | recover <dir>...\n",
               stderr);
    return 2;
}

} // namespace

// Keeps two refusals apart: nullopt means the command belongs to someone else and runCommand goes
// on to the other handlers, while a known command with the wrong shape ends here with status 2.
// Exceptions from the operations are not caught here; runDriver prints them and exits with 1.
std::optional<int> runFileOperationCommand(const QStringList &arguments)
{
    const QString command = arguments.value(0);
    if (command != QLatin1String("capture") && command != QLatin1String("move") && command != QLatin1String("trash")
        && command != QLatin1String("recover"))
        return std::nullopt;
    const auto options = Options::parse(arguments, {QStringLiteral("--folder"), QStringLiteral("--folder-id"),
                                                    QStringLiteral("--format"), QStringLiteral("--title"),
                                                    QStringLiteral("--from"), QStringLiteral("--to"),
                                                    QStringLiteral("--to-id")});
    if (!options)
        return fileOperationUsage();
    storage::PersonalStateStore &store = storage::PersonalStateStore::shared();
    FileOperations operations(FileOperations::defaultOperationsRoot(), store, killAtCheckpoint);
    // A missing option reads as an empty string, so the checks below treat missing and empty
    // alike.
    const auto value = [&](const char *name) { return options->values.value(QString::fromLatin1(name)); };

    if (command == QLatin1String("capture") && options->positional.size() == 1 && !value("--folder").isEmpty()) {
        QFile input(options->positional[0]);
        // Comes before the format check, so an unreadable input gives 1 even when the format is
        // wrong too.
        if (!input.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s\n", qPrintable(input.errorString()));
            return 1;
        }
        const QString formatText = value("--format");
        if (!formatText.isEmpty() && formatText != QLatin1String("png") && formatText != QLatin1String("jpg"))
            return fileOperationUsage();
        model::FrameProvenance provenance;
        // Each capture gets a new id, so running the same command twice makes two distinct
        // captures.
        provenance.captureID = platform::lowercaseUuidString(QUuid::createUuid());
        provenance.sourceID = QStringLiteral("quillmote-storage");
        if (!value("--title").isEmpty())
            provenance.title = value("--title");
        // Dividing by 1000.0 keeps the milliseconds: 1500 ms becomes 1.5 s.
        provenance.capturedAt = model::Date::fromUnixSeconds(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
        provenance.creatorTool = QStringLiteral("Quillmote");
        provenance.captureMethod = QStringLiteral("direct");
        // Without --folder-id the operation gets no folder id at all rather than an empty one.
        const std::optional<QString> folderID =
            value("--folder-id").isEmpty() ? std::nullopt : std::optional<QString>(value("--folder-id"));
        // No --format means png. The JPG quality below is passed for either format.
        const auto format = formatText == QLatin1String("jpg") ? model::CaptureImageFormat::jpg
                                                                : model::CaptureImageFormat::png;
        // The path is printed only after blockingWait returns, so a harness that sees the line
        // knows the capture has completed.
        printLine(platform::blockingWait(operations.capture(input.readAll(), provenance, absolute(value("--folder")),
                                                            folderID, std::nullopt, format,
                                                            model::CaptureJPGQuality::high)));
        return 0;
    }
    if (command == QLatin1String("move") && options->positional.size() == 1 && !value("--from").isEmpty()
        && !value("--to").isEmpty() && !value("--to-id").isEmpty()) {
        // The frame is built before the move because it reads the provenance from the file at its
        // old place.
        const model::FrameItem frame = frameFor(options->positional[0], value("--from"), store);
        const storage::MoveReceipt receipt = platform::blockingWait(operations.movePortable(
            frame, absolute(value("--from")), absolute(value("--to")), value("--to-id"), std::nullopt, std::nullopt));
        printLine(receipt.destinationRoot + QLatin1Char('/') + receipt.destinationName);
        return 0;
    }
    if (command == QLatin1String("trash") && options->positional.size() == 1 && !value("--folder").isEmpty()) {
        // Only the URL is filled in; unlike a move, this looks up neither occurrence id nor
        // provenance.
        model::FrameItem frame;
        frame.url = model::Url::fromLocalFile(absolute(options->positional[0]));
        const auto inTrash = platform::blockingWait(operations.trashPortable(frame, absolute(value("--folder"))));
        // Prints an empty line when the operation returns no path, so success still gives one
        // line.
        printLine(inTrash.value_or(QString()));
        return 0;
    }
    // Takes one or more folders and no options; any option given sends it to the usage text.
    if (command == QLatin1String("recover") && !options->positional.isEmpty() && options->values.isEmpty()) {
        QStringList roots;
        for (const QString &root : options->positional)
            roots.append(absolute(root));
        const QStringList texts = platform::blockingWait(operations.recoverPortable(roots, {}));
        for (const QString &text : texts)
            printLine(text);
        // Status 0 means nothing needs attention. A status of 1 comes with the texts on stdout,
        // whereas a thrown error leaves its message on stderr.
        return texts.isEmpty() ? 0 : 1;
    }
    // Reached by a known command whose positionals or required options do not fit, such as capture
    // without --folder.
    return fileOperationUsage();
}
