/*
 * Moves an image file from one root folder to another, or sends one to the trash. movePortable
 * resolves both roots, lets stageMove copy the file into the destination's staging directory under
 * a journal, then passes the returned intent to finishPortable and builds the receipt. trashNow
 * keeps no journal and relies on comparing digest and identity just before the file goes. Both
 * paths use relativeInside to refuse a frame outside its root.
 */
#include "app/storage/FileOperations.h"

#include "app/storage/ExclusiveFiles.h"
#include "app/storage/FileOperationsInternal.h"
#include "app/storage/PersonalStateStore.h"
#include "app/storage/SelfChangeLedger.h"
#include "app/storage/Trash.h"

#include "app/model/ImageProvenanceCodec.h"
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/PNGProvenanceCodec.h"

#include "platform/FileValues.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QUuid>

namespace storage {
namespace {

CatalogError unavailable()
{
    return CatalogError(CatalogError::Kind::unavailable);
}

// The frame's path relative to the root, or unavailable when it lies outside.
QString relativeInside(const model::FrameItem &frame, const QString &root)
{
    const QString file = FileOperations::resolvedPath(frame.url.toLocalFile());
    // The added slash ends the prefix at a folder boundary: with root /pics, /pics2/a.png is
    // refused, while /pics/a/b.png gives a/b.png.
    QString prefix = FileOperations::resolvedPath(root);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    // toLocalFile() is empty for a URL that is not a local file, and equal sizes would leave an
    // empty relative path.
    if (frame.url.toLocalFile().isEmpty() || !file.startsWith(prefix) || file.size() == prefix.size())
        throw unavailable();
    return file.mid(prefix.size());
}

} // namespace

QCoro::Task<MoveReceipt> FileOperations::movePortable(model::FrameItem frame, QString from, QString to,
                                                      QString destinationFolderID, std::optional<QString> preferredName,
                                                      std::optional<QString> expectedDigest)
{
    co_await m_stateStore.prepare();
    // Links are resolved on the executor, like every other file access.
    QString fromR;
    QString toR;
    QString sourceRelative;
    QString sourceDigest;
    // Capturing by reference works because the coroutine frame keeps parameters and locals alive
    // during the wait. The lambda also fills the four strings above, which the receipt needs
    // later.
    PortableFileIntent intent = co_await m_executor.run([&, this] {
        fromR = resolvedPath(from);
        toR = resolvedPath(to);
        if (QDir::cleanPath(fromR) == QDir::cleanPath(toR))
            throw unavailable();
        sourceRelative = relativeInside(frame, fromR);
        return stageMove(frame, fromR, toR, sourceRelative, destinationFolderID, preferredName, expectedDigest,
                         sourceDigest);
    });
    QStringList roots;
    roots << fromR << toR;
    const QString url = co_await finishPortable(intent, toR, roots, QMap<QString, QString>());
    MoveReceipt receipt;
    receipt.frame = frame;
    receipt.originalRoot = fromR;
    receipt.originalRelativePath = sourceRelative;
    receipt.destinationFolderID = destinationFolderID;
    receipt.destinationRoot = toR;
    // Cuts the root and its separator off: with toR /pics, /pics/a.png is cut at 6 and leaves
    // a.png. A root of / already ends in the separator, so nothing is added.
    receipt.destinationName = url.mid(toR.size() + (toR.endsWith(QLatin1Char('/')) ? 0 : 1));
    receipt.digest = sourceDigest;
    co_return receipt;
}

// Works on a copy and leaves the source where it is. The digest taken first serves three times:
// against expectedDigest, in the journal, and to verify the copy. sourceDigest is set even when
// the comparison then throws.
PortableFileIntent FileOperations::stageMove(const model::FrameItem &frame, const QString &fromR, const QString &toR,
                                             const QString &sourceRelative, const QString &destinationFolderID,
                                             const std::optional<QString> &preferredName,
                                             const std::optional<QString> &expectedDigest, QString &sourceDigest)
{
    const QString source = checked(sourceRelative, fromR);
    sourceDigest = digest(source);
    if (expectedDigest && *expectedDigest != sourceDigest)
        throw FileOperationError(QStringLiteral("The file changed since it was moved. Undo left it in place."));
    // The capture ID embedded in the file must match the frame's, so another image that now sits
    // at the same path is not moved in its place.
    if (frame.provenance) {
        const model::ProvenanceRead read = model::ImageProvenanceCodec::isJPEG(source)
            ? model::JPEGProvenanceCodec::read(source)
            : model::PNGProvenanceCodec::read(source);
        if (!read.metadata || read.metadata->captureID != frame.provenance->captureID)
            throw CatalogError(CatalogError::Kind::missingMetadata);
    }
    const QByteArray sourceIdentity = identity(source);
    const QString stagingPath = staging(toR);
    const QString stageName = platform::lowercaseUuidString(QUuid::createUuid()) + QStringLiteral(".stage");
    const QString stage = stagingPath + QLatin1Char('/') + stageName;

    const QString name = preferredName.value_or(source.mid(source.lastIndexOf(QLatin1Char('/')) + 1));
    PortableFileIntent intent;
    intent.version = 2;
    intent.id = platform::lowercaseUuidString(QUuid::createUuid());
    intent.kind = QStringLiteral("move");
    intent.root = toR;
    intent.folderID = destinationFolderID;
    // Provisional: the free name is only known after the copy, while requestedName keeps the name
    // as asked for.
    intent.relativePath = name;
    intent.stageName = stageName;
    intent.digest = sourceDigest;
    intent.sourceRoot = fromR;
    intent.sourceFolderID = frame.folderID;
    intent.sourceRelativePath = sourceRelative;
    intent.sourceDigest = sourceDigest;
    intent.sourceIdentity = sourceIdentity;
    intent.requestedName = name;
    intent.occurrenceID = frame.id;
    if (frame.provenance)
        intent.captureID = frame.provenance->captureID;

    // While this is held, tryExclusive cannot get the lock, so the sweep stays away from a staged
    // file whose journal is not complete yet.
    std::optional<fileops::StagingLock> lock(fileops::StagingLock::shared(stagingPath));
    // A pending journal without the staged identity names the copy before it
    // exists, wherever the destination lies: a replay rolls it back.
    persist(intent);
    try {
        ExclusiveFiles::copyFile(source, stage);
    } catch (...) {
        ExclusiveFiles::removeQuietly(journalURL(intent));
        throw;
    }
    try {
        ExclusiveFiles::syncDirectory(stagingPath);
        // Catches a source that was written to between the first digest and the end of the copy.
        if (digest(stage) != sourceDigest)
            throw FileOperationError(QStringLiteral("The source changed while copying. It was left untouched."));
        QString relativePath;
        try {
            relativePath = availableName(name, toR, 1, false);
        } catch (const FileOperationError &) {
            // The copy and its journal are removed below; the source stays.
            throw fileops::noFreeName(name, toR, QStringLiteral("The file was not moved."));
        }
        // The second persist records what the first could not: the name found free and the
        // identity of the finished copy.
        intent.relativePath = relativePath;
        intent.stagedIdentity = identity(stage);
        persist(intent);
    } catch (...) {
        // The copy goes before its journal, so that an interruption between the two still leaves a
        // journal naming the copy.
        ExclusiveFiles::removeQuietly(stage);
        ExclusiveFiles::removeQuietly(journalURL(intent));
        throw;
    }
    lock.reset();
    report(FileOperationCheckpoint::journal);
    return intent;
}

QCoro::Task<std::optional<QString>> FileOperations::trashPortable(model::FrameItem frame, QString root)
{
    co_return co_await m_executor.run([&, this] { return trashNow(frame, root); });
}

std::optional<QString> FileOperations::trashNow(const model::FrameItem &frame, const QString &root)
{
    const QString relative = relativeInside(frame, root);
    const QString file = checked(relative, root);
    const QString d = digest(file);
    const QByteArray i = identity(file);
    std::optional<QString> inTrash;
    coordinated(file, [&](const QString &url) {
        // Compared again inside the coordinated call, on the path it supplies: a file replaced or
        // edited since the values above were taken is not trashed.
        if (!platform::fileValues(url) || digest(url) != d || identity(url) != i)
            throw CatalogError(CatalogError::Kind::missingMetadata);
        // Noted before the move, so the ledger already has the entry when the file disappears.
        SelfChangeLedger::note(url);
        inTrash = Trash::moveToTrash(url);
    });
    return inTrash;
}

} // namespace storage
