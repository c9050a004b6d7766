#include "app/storage/FileOperations.h"

#include "app/storage/ExclusiveFiles.h"
#include "app/storage/FileOccurrence.h"
#include "app/storage/FileOperationsInternal.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/SelfChangeLedger.h"

#include "platform/FileValues.h"
#include "platform/Uuid.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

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

qsizetype nameLimit(const QString &root, bool capture)
{
    const long reported = ::pathconf(QFile::encodeName(root).constData(), _PC_NAME_MAX);
    const qsizetype cap = capture ? 200 : 255;
    if (reported <= 0)
        return cap;
    return std::min<qsizetype>(cap, reported);
}

const QRegularExpression &captureSuffix()
{
    static const QRegularExpression pattern(QStringLiteral("_(?:[0-9]+h)?[0-9]+m[0-9]+s_[0-9a-f]{8}$|_[0-9a-f]{8}$"));
    return pattern;
}

bool nameTaken(const QStringList &names, const QString &key)
{
    for (const QString &name : names)
        if (fileops::collisionKey(name) == key)
            return true;
    return false;
}

bool validRecord(const PortableFileIntent &intent)
{
    return intent.version == 2
        && (intent.kind == QLatin1String("capture") || intent.kind == QLatin1String("move"))
        && platform::parseUuid(intent.id).has_value() && intent.stageName.endsWith(QLatin1String(".stage"))
        && !intent.stageName.contains(QLatin1Char('/')) && !intent.stageName.contains(QLatin1String(".."));
}

} // namespace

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
    for (int attempt = 0; attempt < maximumNameAttempts; ++attempt, ++n) {
        const QString tail = (n == 1 ? QString() : QStringLiteral(" (%1)").arg(n))
            + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
        QString base;
        const QRegularExpressionMatch match = capture ? captureSuffix().match(stem) : QRegularExpressionMatch();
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
        occurrence.relativePath = intent.relativePath;
        occurrence.fileIdentity = fileIdentity;
        occurrence.captureID = intent.captureID;
        QList<FileOccurrence> occurrences;
        occurrences.append(occurrence);
        co_await m_stateStore.saveOccurrences(occurrences);
    }
    co_await m_executor.run([&, this] { ExclusiveFiles::removeFile(journalURL(intent)); });
    co_return destination;
}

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
        report(FileOperationCheckpoint::metadata);
        const bool capture = intent.kind == QLatin1String("capture");
        int attempts = 0;
        for (;;) {
            if (++attempts > maximumNameAttempts)
                throw FileOperationError(message);
            const QString name = intent.requestedName.value_or(intent.relativePath);
            QString candidate;
            try {
                candidate = availableName(name, root, 1, capture);
            } catch (const FileOperationError &) {
                throw FileOperationError(message);
            }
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
            for (const QString &other : fileops::directoryNames(parentPath(destination)))
                if (other != published && fileops::collisionKey(other) == key)
                    clash = true;
            if (!clash)
                break;
            if (owns(destination, intent) && ExclusiveFiles::renameExclusive(destination, stage) && owns(stage, intent))
                continue;
            throw FileOperationError(message);
        }
        // The new entry must survive a power loss before a move's source goes.
        ExclusiveFiles::syncDirectory(parentPath(destination));
    }
    report(FileOperationCheckpoint::published);

    if (intent.kind == QLatin1String("move")) {
        std::optional<QString> sourceRoot = intent.sourceRoot;
        if (intent.sourceFolderID && connections.contains(*intent.sourceFolderID))
            sourceRoot = connections.value(*intent.sourceFolderID);
        bool connected = false;
        if (sourceRoot) {
            const QString resolved = resolvedPath(*sourceRoot);
            for (const QString &candidate : roots)
                connected = connected || resolvedPath(candidate) == resolved;
        }
        if (!connected || !intent.sourceRelativePath)
            throw FileOperationError(QStringLiteral("Reconnect the source folder to finish this move. Both copies were kept."));
        coordinated(checked(*intent.sourceRelativePath, *sourceRoot), [&](const QString &source) {
            if (!platform::fileValues(source))
                return; // removed before an interruption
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

QList<FileOperations::RecoveryEntry> FileOperations::readJournals(const QStringList &roots,
                                                                 const QMap<QString, QString> &connections) const
{
    QList<RecoveryEntry> entries;
    const auto text = [&entries](const QString &t) { entries.append(RecoveryEntry{t, {}, {}}); };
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
            PortableFileIntent intent = PortableFileIntent::decode(file.read(1 << 20));
            if (intent.id != name.chopped(5))
                throw CatalogError(CatalogError::Kind::unsupportedManifest);
            QString root = intent.root;
            if (intent.folderID && connections.contains(*intent.folderID))
                root = connections.value(*intent.folderID);
            if (resolvedRoots.contains(resolvedPath(root)))
                entries.append(RecoveryEntry{std::nullopt, std::move(intent), root});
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
    for (RecoveryEntry &entry : entries) {
        if (entry.text) {
            texts.append(*entry.text);
            continue;
        }
        try {
            co_await finishPortable(entry.intent, entry.root, roots, connections);
        } catch (...) {
            texts.append(describeFailure(std::current_exception()));
        }
    }
    try {
        // A journal that could not be read or finished may name a stage in a
        // way this run cannot see: stages are then kept.
        const bool removeStages = texts.isEmpty();
        co_await m_executor.run([&, this] { sweepStaging(roots, removeStages); });
    } catch (...) {
        texts.append(describeFailure(std::current_exception()));
    }
    co_return texts;
}

void FileOperations::sweepStaging(const QStringList &roots, bool removeStages)
{
    // Temporary journals are only ever left by an interrupted persist.
    bool journalsKnown = removeStages;
    QSet<QString> named;
    const auto rootValues = platform::fileValues(m_operationsRoot);
    if (rootValues && rootValues->isSymbolicLink())
        return;
    if (rootValues) {
        for (const QString &name : fileops::directoryNames(m_operationsRoot)) {
            const QString path = m_operationsRoot + QLatin1Char('/') + name;
            if (name.endsWith(QLatin1String(".json.tmp"))) {
                ExclusiveFiles::removeQuietly(path);
                continue;
            }
            if (QFileInfo(name).suffix() != QLatin1String("json"))
                continue;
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
            const bool input = name.endsWith(QLatin1String(".input"));
            const bool orphanStage = journalsKnown && name.endsWith(QLatin1String(".stage")) && !named.contains(name);
            if (input || orphanStage)
                ExclusiveFiles::removeQuietly(stagingPath + QLatin1Char('/') + name);
        }
    }
}

} // namespace storage
