/*
 * Carries a journaled operation from its staged file to the end, and replays or cleans up what an
 * interruption left. finish runs publish on the executor, saves the occurrence in the state store
 * and removes the journal last, so that an operation stopped earlier can be repeated. publish
 * recognises work already done by comparing identity and digest. recoverPortable reads the
 * journals, finishes or rolls back those within reach, then sweeps the staging directories; how
 * the sweep treats stages without a journal depends on whether the journals could be read and
 * finished.
 */
#include "app/storage/FileOperations.h"

#include "platform/FileNames.h"
#include "app/storage/ExclusiveFiles.h"
#include "app/storage/FileOccurrence.h"
#include "app/storage/FileOperationsInternal.h"
#include "app/storage/PNGValidation.h"
#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/SelfChangeLedger.h"

#include "platform/FileValues.h"
#include "platform/Json.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <atomic>
#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace storage {
namespace {

QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Cuts a whole visible character, so that a shortened name does not end in half a surrogate pair
// or lose the accent of its last letter. Empty text stays empty.
void dropLastGrapheme(QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    text.truncate(previous < 0 ? 0 : previous);
}

qsizetype utf8Length(const QString &text)
{
    return text.toUtf8().size();
}

// The limit counts UTF-8 bytes, as NAME_MAX does, so an é takes two. It is the smaller of the cap
// and what the file system reports: with 143 reported, both kinds of name get 143. Where pathconf
// gives no limit the cap holds.
qsizetype nameLimit(const QString &root, bool capture)
{
    const long reported = ::pathconf(platform::encodeFileName(root).constData(), _PC_NAME_MAX);
    const qsizetype cap = capture ? 200 : 255;
    if (reported <= 0)
        return cap;
    return std::min<qsizetype>(cap, reported);
}

// Finds a time followed by eight hex digits at the end of a stem, or the digits alone. In
// "Talk_12m05s_0a1b2c3d" the match is "_12m05s_0a1b2c3d", since the search runs from the left and
// the longer form starts earlier.
const QRegularExpression &captureSuffix()
{
    static const QRegularExpression pattern(QStringLiteral("_(?:[0-9]+h)?[0-9]+m[0-9]+s_[0-9a-f]{8}$|_[0-9a-f]{8}$"));
    return pattern;
}

std::atomic<int> nameAttemptsSeam{0};

bool nameTaken(const QStringList &names, const QString &key)
{
    for (const QString &name : names)
        if (fileops::collisionKey(name) == key)
            return true;
    return false;
}

// Checked before a journal's fields are used to build paths. The stage name is joined to the
// staging directory and the file there may be removed, so it has to be a single component ending
// in ".stage".
bool validRecord(const PortableFileIntent &intent)
{
    return intent.version == 2
        && (intent.kind == QLatin1String("capture") || intent.kind == QLatin1String("move"))
        && platform::parseUuid(intent.id).has_value() && intent.stageName.endsWith(QLatin1String(".stage"))
        && !intent.stageName.contains(QLatin1Char('/')) && !intent.stageName.contains(QLatin1String(".."));
}

// Moves a journal that cannot be decoded beside itself under a name that
// recovery never reads again; the new path.
QString setJournalAside(const QString &path)
{
    // Tries ".damaged", then ".damaged-2" up to ".damaged-99". The suffix is then no longer
    // "json", by which readJournals and sweepStaging select, and the exclusive rename keeps
    // journals set aside earlier.
    for (int n = 1; n < 100; ++n) {
        const QString aside = path + (n == 1 ? QStringLiteral(".damaged") : QStringLiteral(".damaged-%1").arg(n));
        if (ExclusiveFiles::renameExclusive(path, aside))
            return aside;
    }
    throw FileOperationError(QStringLiteral("No free file name was found."));
}

// The extension of a complete PNG or JPEG file, or nothing.
std::optional<QString> completeImageExtension(const QString &path)
{
    // A file above 1 GiB is not read into memory and gives nothing. A JPEG is judged by its first
    // and last marker bytes alone, so one cut short fails for want of the end marker; other
    // content must pass validatePNG.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > (qint64(1) << 30))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xFF\xD8\xFF") && bytes.endsWith("\xFF\xD9"))
        return QStringLiteral("jpg");
    try {
        validatePNG(bytes);
        return QStringLiteral("png");
    } catch (const FileOperationError &) {
        return std::nullopt;
    }
}

// The number of names the file at the path has; 0 when it cannot be read.
nlink_t linkCount(const QString &path)
{
    struct stat status {};
    return ::lstat(platform::encodeFileName(path).constData(), &status) == 0 ? status.st_nlink : 0;
}

// Whether a file with the stage's content lies in one of the folders (outside
// their staging directories): the frame a move copied it from, or the
// published copy itself.
bool copyLiesIn(const QString &stage, const QStringList &roots)
{
    const auto values = platform::fileValues(stage);
    if (!values)
        return false;
    std::optional<QString> stageDigest;
    const QString staged = QLatin1Char('/') + FileOperations::stagingName + QLatin1Char('/');
    for (const QString &root : roots) {
        QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(staged))
                continue;
            const auto candidate = platform::fileValues(path);
            if (!candidate || !candidate->isRegularFile() || candidate->size != values->size)
                continue;
            try {
                if (!stageDigest)
                    stageDigest = FileOperations::digest(stage);
                if (FileOperations::digest(path) == *stageDigest)
                    return true;
            } catch (const std::system_error &) {
                // An unreadable file is no copy.
            }
        }
    }
    return false;
}

} // namespace

void FileOperations::setNameAttempts(int attempts)
{
    nameAttemptsSeam = attempts;
}

// Proposes a path relative to root, counting up until no name in the folder clashes. For
// "sub/Shot.png" with suffix 1 it tries "sub/Shot.png", then "sub/Shot (2).png". Nothing is
// reserved: the caller has to use a rename that replaces nothing and be ready for it to fail.
QString FileOperations::availableName(const QString &name, const QString &root, int suffix, bool capture)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const QString dir = slash < 0 ? QString() : name.left(slash);
    const QString prefix = dir.isEmpty() ? QString() : dir + QLatin1Char('/');
    const QString component = lastComponent(name);
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0;
    const QString stem = hasExtension ? component.left(dot) : component;
    const QString ext = hasExtension ? component.mid(dot + 1) : QString();
    const qsizetype maxBytes = nameLimit(root, capture);

    int n = suffix;
    const int attempts = nameAttemptsSeam > 0 ? nameAttemptsSeam.load() : maximumNameAttempts;
    for (int attempt = 0; attempt < attempts; ++attempt, ++n) {
        const QString tail = (n == 1 ? QString() : QStringLiteral(" (%1)").arg(n))
            + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
        QString base;
        const QRegularExpressionMatch match = capture ? captureSuffix().match(stem) : QRegularExpressionMatch();
        // A capture is shortened only in the part before the match, so the time and digits stay
        // whole. With a limit of 200, "_12m05s_0a1b2c3d" takes 16 bytes and " (2).png" takes 8,
        // which leaves 176 for the head.
        if (capture && match.hasMatch()) {
            QString head = stem.left(match.capturedStart());
            const QString keep = stem.mid(match.capturedStart());
            while (utf8Length(head + keep + tail) > maxBytes && !head.isEmpty())
                dropLastGrapheme(head);
            base = head + keep;
        } else {
            base = stem;
            while (utf8Length(base + tail) > maxBytes && !base.isEmpty())
                dropLastGrapheme(base);
        }
        const QString candidate = prefix + base + tail;
        // Listed afresh for each attempt and compared by key, because an exact lookup on a
        // case-sensitive file system would miss "shot.png" when "Shot.png" is wanted.
        const QStringList names = fileops::directoryNames(dir.isEmpty() ? root : root + QLatin1Char('/') + dir);
        if (nameTaken(names, fileops::collisionKey(lastComponent(candidate))))
            continue;
        if (platform::fileValues(checked(candidate, root)))
            continue;
        return candidate;
    }
    throw FileOperationError(QStringLiteral("No free file name was found."));
}

QCoro::Task<QString> FileOperations::finishPortable(PortableFileIntent intent, QString root, QStringList roots,
                                                    QMap<QString, QString> connections)
{
    return finish(std::move(intent), std::move(root), std::move(roots), std::move(connections), false);
}

QCoro::Task<QString> FileOperations::finish(PortableFileIntent intent, QString root, QStringList roots,
                                            QMap<QString, QString> connections, bool occurrenceMayWait)
{
    // The published file's identity is read on the executor too: the
    // calling thread never touches the disk.
    std::optional<QString> fileIdentity;
    const QString destination = co_await m_executor.run([&, this] {
        QString published = publish(intent, root, roots, connections);
        if (intent.folderID && intent.occurrenceID)
            fileIdentity = FileOccurrence::identity(published);
        return published;
    });
    if (intent.folderID && intent.occurrenceID) {
        FileOccurrence occurrence;
        occurrence.id = *intent.occurrenceID;
        occurrence.folderID = *intent.folderID;
        // Read after publish, which changes the intent's path when the planned name was taken.
        occurrence.relativePath = intent.relativePath;
        occurrence.fileIdentity = fileIdentity;
        occurrence.captureID = intent.captureID;
        QList<FileOccurrence> occurrences;
        occurrences.append(occurrence);
        try {
            co_await m_stateStore.saveOccurrences(occurrences);
        } catch (const PersonalStateError &) {
            if (!occurrenceMayWait)
                throw;
            // The frame is saved; its journal keeps the record for the
            // replay once the store can take it.
            co_return destination;
        }
    }
    // The journal goes last. A stop before this point leaves it in place; the replay then finds
    // the published file through owns and saves the occurrence under the same id.
    co_await m_executor.run(
        [&, this] { fileops::inFolder(m_operationsRoot, [&] { ExclusiveFiles::removeFile(journalURL(intent)); }); });
    co_return destination;
}

// Made to be repeated: it looks for a file already published before it turns to the stage. If
// another name is chosen, the intent is changed in place, which finish depends on. If neither
// destination nor stage matches the journal, it throws and leaves both as they are.
QString FileOperations::publish(PortableFileIntent &intent, const QString &root, const QStringList &roots,
                                const QMap<QString, QString> &connections)
{
    if (!validRecord(intent))
        throw CatalogError(CatalogError::Kind::unsupportedManifest);
    QString destination = checked(intent.relativePath, root);
    const QString stagingPath = staging(root);
    const QString stage = checked(intent.stageName, stagingPath);
    const QString message = QString::fromUtf8(changedFilesMessage) + stage;

    if (owns(destination, intent)) {
        // A publish through link() may have stopped before the stage's unlink.
        if (platform::fileValues(stage) && identity(stage) == *intent.stagedIdentity)
            ExclusiveFiles::removeFile(stage);
    } else {
        if (!owns(stage, intent))
            throw FileOperationError(message);
        // A second name means a link() publish that an interruption stopped
        // before its unlink, under a name the journal no longer gives: the
        // frame is published already and must not be published again.
        if (linkCount(stage) > 1)
            throw FileOperationError(message);
        report(FileOperationCheckpoint::metadata);
        const bool capture = intent.kind == QLatin1String("capture");
        int attempts = 0;
        for (;;) {
            if (++attempts > maximumNameAttempts)
                throw FileOperationError(message);
            // Each search starts from the requested name, not from the last candidate, so a replay
            // can return to "Shot.png" if that has become free since "Shot (2).png" was journaled.
            const QString name = intent.requestedName.value_or(intent.relativePath);
            QString candidate;
            try {
                candidate = availableName(name, root, 1, capture);
            } catch (const FileOperationError &) {
                throw FileOperationError(message);
            }
            // The journal learns the new name before the file gets it. In the other order, a stop
            // after the rename would leave a published file that owns could not find at the
            // journaled path.
            if (candidate != intent.relativePath) {
                intent.relativePath = candidate;
                persist(intent);
                destination = checked(candidate, root);
            }
            SelfChangeLedger::note(destination);
            if (!ExclusiveFiles::renameExclusive(stage, destination))
                continue;
            const QString published = lastComponent(destination);
            const QString key = fileops::collisionKey(published);
            bool clash = false;
            // The exclusive rename guards just the exact name. On a case-sensitive file system
            // another program may have added "shot.png" while "Shot.png" was being published, so
            // the folder is listed once more for the same key.
            for (const QString &other : fileops::directoryNames(parentPath(destination)))
                if (other != published && fileops::collisionKey(other) == key)
                    clash = true;
            if (!clash)
                break;
            // On a clash the file goes back to the staging directory and another name is sought.
            // That requires it to be ours both before and after the step back; otherwise it stays
            // where it then lies and the error is raised.
            if (owns(destination, intent) && ExclusiveFiles::renameExclusive(destination, stage) && owns(stage, intent))
                continue;
            throw FileOperationError(message);
        }
        // The new entry must survive a power loss before a move's source goes.
        ExclusiveFiles::syncDirectory(parentPath(destination));
    }
    report(FileOperationCheckpoint::published);

    if (intent.kind == QLatin1String("move")) {
        // The folder's present connection takes precedence over the journaled path, since the
        // folder may have been moved or renamed after the journal was written.
        std::optional<QString> sourceRoot = intent.sourceRoot;
        if (intent.sourceFolderID && connections.contains(*intent.sourceFolderID))
            sourceRoot = connections.value(*intent.sourceFolderID);
        // The source is reachable if it lies in the tree of a connected folder, compared with
        // links resolved. If not, the move stops with the copy published and the source kept, and
        // the journal lets a later run complete it.
        bool connected = false;
        if (sourceRoot) {
            QStringList resolvedRoots;
            for (const QString &candidate : roots)
                resolvedRoots.append(resolvedPath(candidate));
            connected = fileops::withinAny(resolvedPath(*sourceRoot), resolvedRoots);
        }
        if (!connected || !intent.sourceRelativePath)
            throw FileOperationError(QStringLiteral("Reconnect the source folder to finish this move. Both copies were kept."));
        coordinated(checked(*intent.sourceRelativePath, *sourceRoot), [&](const QString &source) {
            if (!platform::fileValues(source))
                return; // removed before an interruption
            // The source is removed only if its digest and identity both equal the journaled ones.
            // A file edited or replaced since it was copied is kept, as the copy may not hold its
            // content.
            if (!intent.sourceDigest || digest(source) != *intent.sourceDigest || !intent.sourceIdentity
                || identity(source) != *intent.sourceIdentity)
                throw FileOperationError(message);
            SelfChangeLedger::note(source);
            ExclusiveFiles::removeFile(source);
            ExclusiveFiles::syncDirectory(parentPath(source));
            report(FileOperationCheckpoint::sourceRemoved);
        });
    }
    return destination;
}

// Gathers what recovery has to do without finishing anything. Each entry holds a text to report, a
// set-aside path, or a record with the root to finish it under. A bad journal adds its text and
// the rest are still read.
QList<FileOperations::RecoveryEntry> FileOperations::readJournals(const QStringList &roots,
                                                                 const QMap<QString, QString> &connections) const
{
    QList<RecoveryEntry> entries;
    const auto text = [&entries](const QString &t) { entries.append(RecoveryEntry{t, {}, {}, {}}); };
    const auto rootValues = platform::fileValues(m_operationsRoot);
    if (!rootValues)
        return entries;
    if (rootValues->isSymbolicLink()) {
        text(CatalogError(CatalogError::Kind::unsafeMetadataLocation).message());
        return entries;
    }
    QStringList names;
    try {
        names = fileops::directoryNames(m_operationsRoot);
    } catch (...) {
        text(describeFailure(std::current_exception()));
        return entries;
    }
    QStringList resolvedRoots;
    for (const QString &r : roots)
        resolvedRoots.append(resolvedPath(r));
    for (const QString &name : names) {
        if (QFileInfo(name).suffix() != QLatin1String("json"))
            continue;
        const QString path = m_operationsRoot + QLatin1Char('/') + name;
        try {
            const auto values = platform::fileValues(path);
            if (!values)
                fileops::throwErrno();
            if (values->isSymbolicLink())
                throw CatalogError(CatalogError::Kind::unsafeMetadataLocation);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw std::system_error(std::make_error_code(std::errc::io_error));
            PortableFileIntent intent;
            try {
                intent = PortableFileIntent::decode(file.read(1 << 20));
            } catch (const platform::json::DecodingError &) {
                // Kept for a look, but out of every later replay's way.
                entries.append(RecoveryEntry{std::nullopt, {}, {}, setJournalAside(path)});
                continue;
            }
            // Cuts the five characters of ".json". Later steps derive the journal's path from the
            // id, so under a different file name they would replace or remove the wrong file.
            if (intent.id != name.chopped(5))
                throw CatalogError(CatalogError::Kind::unsupportedManifest);
            // Prefers the connection's present location to the journaled one. A journal whose root
            // lies outside the connected folders is passed over without a text and stays for a run
            // in which its folder is connected.
            QString root = intent.root;
            if (intent.folderID && connections.contains(*intent.folderID))
                root = connections.value(*intent.folderID);
            // A destination inside a connected folder's tree is reachable too.
            if (fileops::withinAny(resolvedPath(root), resolvedRoots))
                entries.append(RecoveryEntry{std::nullopt, std::move(intent), root, {}});
        } catch (...) {
            text(describeFailure(std::current_exception()));
        }
    }
    return entries;
}

QCoro::Task<QStringList> FileOperations::recoverPortable(QStringList roots, QMap<QString, QString> connections)
{
    QStringList texts;
    QList<RecoveryEntry> entries;
    try {
        entries = co_await m_executor.run([&, this] { return readJournals(roots, connections); });
    } catch (...) {
        texts.append(describeFailure(std::current_exception()));
    }
    QStringList setAside;
    // A journal's root may be a folder below a connected one, with a staging directory of its own
    // that the connected roots alone would not cover; the loop adds such roots.
    QStringList swept = roots;
    for (RecoveryEntry &entry : entries) {
        if (entry.setAside) {
            setAside.append(*entry.setAside);
            continue;
        }
        if (entry.text) {
            texts.append(*entry.text);
            continue;
        }
        if (!swept.contains(entry.root))
            swept.append(entry.root);
        try {
            // The staged identity is recorded once the stage is complete, so its absence marks an
            // interrupted copy, which is undone instead of finished. A failure adds a text and the
            // next entry follows.
            if (entry.intent.stagedIdentity)
                co_await finishPortable(entry.intent, entry.root, roots, connections);
            else
                co_await m_executor.run([&, this] { rollBack(entry.intent, entry.root); });
        } catch (...) {
            texts.append(describeFailure(std::current_exception()));
        }
    }
    QStringList recovered;
    try {
        // A journal that could not be read or finished may name a stage in a
        // way this run cannot see: stages are then kept. Those of a journal
        // that was set aside are nobody's any more: they are published.
        const UnnamedStages unnamed = !setAside.isEmpty() ? UnnamedStages::recover
            : texts.isEmpty()                             ? UnnamedStages::remove
                                                          : UnnamedStages::keep;
        // The sweep reads the journals again itself. It thus sees those passed over above too, and
        // keeps unnamed stages after all if one of them cannot be read.
        recovered = co_await m_executor.run([&, this] { return sweepStaging(swept, unnamed); });
    } catch (...) {
        texts.append(describeFailure(std::current_exception()));
    }
    for (qsizetype i = 0; i < setAside.size(); ++i) {
        QString text = QString::fromUtf8(damagedJournalMessage) + setAside[i];
        if (i == setAside.size() - 1 && !recovered.isEmpty())
            text += QString::fromUtf8(recoveredFrameMessage) + recovered.join(QStringLiteral(", "));
        texts.append(text + QLatin1Char('.'));
    }
    co_return texts;
}

void FileOperations::rollBack(const PortableFileIntent &intent, const QString &root)
{
    if (!validRecord(intent))
        throw CatalogError(CatalogError::Kind::unsupportedManifest);
    // The path is built here because staging would create a missing directory. If there is none,
    // there is no partial copy to remove and the journal alone goes.
    const QString stagingPath = root + QLatin1Char('/') + stagingName;
    if (const auto values = platform::fileValues(stagingPath); values && values->isDirectory()) {
        // An operation still copying holds the staging directory shared.
        const fileops::StagingLock lock = fileops::StagingLock::tryExclusive(stagingPath);
        // Without the lock the stage may still be in use. The journal stays too, so that a later
        // run can try again.
        if (!lock.isHeld())
            return;
        const QString stage = checked(intent.stageName, stagingPath);
        if (const auto stageValues = platform::fileValues(stage); stageValues && stageValues->isRegularFile())
            ExclusiveFiles::removeFile(stage);
        ExclusiveFiles::syncDirectory(stagingPath);
    }
    // The journal goes after the stage; removed first, it could leave behind a partial copy that
    // no record explains.
    ExclusiveFiles::removeFile(journalURL(intent));
}

QStringList FileOperations::sweepStaging(const QStringList &roots, UnnamedStages unnamed)
{
    QStringList recovered;
    // Temporary journals are only ever left by an interrupted persist.
    bool journalsKnown = unnamed != UnnamedStages::keep;
    QSet<QString> named;
    const auto rootValues = platform::fileValues(m_operationsRoot);
    if (rootValues && rootValues->isSymbolicLink())
        return recovered;
    if (rootValues) {
        for (const QString &name : fileops::directoryNames(m_operationsRoot)) {
            const QString path = m_operationsRoot + QLatin1Char('/') + name;
            if (name.endsWith(QLatin1String(".json.tmp"))) {
                ExclusiveFiles::removeQuietly(path);
                continue;
            }
            if (QFileInfo(name).suffix() != QLatin1String("json"))
                continue;
            // One journal that cannot be read or decoded turns off the handling of unnamed stages
            // in all folders, since it may name one of them. The ".input" files are removed even
            // so.
            try {
                const auto values = platform::fileValues(path);
                if (!values || !values->isRegularFile())
                    throw CatalogError(CatalogError::Kind::unsafeMetadataLocation);
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    throw std::system_error(std::make_error_code(std::errc::io_error));
                named.insert(PortableFileIntent::decode(file.read(1 << 20)).stageName);
            } catch (...) {
                journalsKnown = false;
            }
        }
    }
    for (const QString &root : roots) {
        const QString stagingPath = root + QLatin1Char('/') + stagingName;
        const auto values = platform::fileValues(stagingPath);
        if (!values || !values->isDirectory())
            continue;
        const fileops::StagingLock lock = fileops::StagingLock::tryExclusive(stagingPath);
        if (!lock.isHeld())
            continue;
        for (const QString &name : fileops::directoryNames(stagingPath)) {
            const QString path = stagingPath + QLatin1Char('/') + name;
            const bool input = name.endsWith(QLatin1String(".input"));
            const bool orphanStage = journalsKnown && name.endsWith(QLatin1String(".stage")) && !named.contains(name);
            if (orphanStage && unnamed == UnnamedStages::recover) {
                // A stage is published at most once: not when another name
                // holds it (a link() publish stopped before its unlink), nor
                // beside the frame a move copied it from. An incomplete image
                // is the leftover of an interrupted copy.
                const bool published = linkCount(path) > 1 || copyLiesIn(path, roots);
                // A stage is brought out if it is unpublished and complete. A published or
                // incomplete one falls through to the removal below.
                if (const std::optional<QString> extension = published ? std::nullopt : completeImageExtension(path)) {
                    const QString relative =
                        availableName(QStringLiteral("Recovered frame.") + *extension, root, 1, false);
                    const QString destination = checked(relative, root);
                    SelfChangeLedger::note(destination);
                    // If the rename fails, the stage stays for a later sweep: the continue after
                    // this block skips the removal in either case.
                    if (ExclusiveFiles::renameExclusive(path, destination)) {
                        ExclusiveFiles::syncDirectory(root);
                        recovered.append(destination);
                    }
                    continue;
                }
            }
            if (input || orphanStage)
                ExclusiveFiles::removeQuietly(path);
        }
    }
    return recovered;
}

} // namespace storage
