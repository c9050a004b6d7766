/*
 * Saves a captured frame in two phases and supplies the path, identity, digest and journal helpers
 * both rest on. capture first has stageCapture write the encoded image into the destination's
 * staging directory and persist a journal that names it; the record then goes to finish, which
 * publishes the file. A shared lock on the staging directory is held from before the first staged
 * file until the journal is persisted. Relative paths become full ones through checked, which
 * refuses those that leave their root.
 */
#include "app/storage/FileOperations.h"

#include "platform/FileNames.h"
#include "app/storage/ExclusiveFiles.h"
#include "app/storage/FileOperationsInternal.h"
#include "app/storage/PNGValidation.h"
#include "app/storage/PersonalStateError.h"
#include "app/storage/PersonalStateStore.h"

#include "app/model/CaptureImageEncoder.h"
#include "app/model/FrameNaming.h"
#include "app/model/ImageProvenanceCodec.h"
#include "app/model/JPEGProvenanceCodec.h"
#include "app/model/PNGProvenanceCodec.h"

#include "platform/AtomicFile.h"
#include "platform/FileValues.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace storage {
namespace fileops {

// Reads the current errno, so it has to be called straight after the failed system call; anything
// run in between may overwrite the value.
void throwErrno()
{
    throw std::system_error(errno, std::generic_category());
}

void throwInFolder(const std::system_error &failure, const QString &folder)
{
    throw std::filesystem::filesystem_error(failure.what(),
                                            std::filesystem::path(platform::encodeFileName(folder).toStdString()),
                                            failure.code());
}

// Waits while someone holds the lock exclusively; several shared holders may coexist. O_DIRECTORY
// with O_NOFOLLOW makes the open fail if a symbolic link or a plain file stands at the path.
StagingLock StagingLock::shared(const QString &staging)
{
    platform::FileDescriptor fd(
        ::open(platform::encodeFileName(staging).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid())
        throwErrno();
    while (::flock(fd.get(), LOCK_SH) != 0) {
        if (errno != EINTR)
            throwErrno();
    }
    return StagingLock(std::move(fd));
}

// Neither waits nor throws: if the directory cannot be opened or another holder has it locked, the
// returned lock carries an empty descriptor. rollBack and sweepStaging then leave the directory
// alone.
StagingLock StagingLock::tryExclusive(const QString &staging)
{
    platform::FileDescriptor fd(
        ::open(platform::encodeFileName(staging).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.isValid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        fd = platform::FileDescriptor();
    return StagingLock(std::move(fd));
}

QStringList directoryNames(const QString &directory)
{
    DIR *dir = ::opendir(platform::encodeFileName(directory).constData());
    if (!dir)
        throwErrno();
    QStringList names;
    // readdir returns null both at the end and on an error, and errno alone tells them apart, so
    // it is cleared before the loop.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = platform::decodeFileName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw std::system_error(error, std::generic_category());
    return names;
}

FileOperationError noFreeName(const QString &name, const QString &root, const QString &outcome)
{
    return FileOperationError(QStringLiteral("No free file name was found for \u201C%1\u201D in %2. %3 Choose another "
                                             "folder, or move some files out of this one, then try again.")
                                  .arg(name, root, outcome));
}

// Names with equal keys count as clashing even where the file system keeps them apart. "Frame.PNG"
// and "frame.png" share a key, as do an é stored as one character and an e followed by a combining
// accent.
QString collisionKey(const QString &name)
{
    return name.normalized(QString::NormalizationForm_C).toLower();
}

// Compares text, so both sides must already be resolved. The added slash keeps "/a/bc" from
// counting as inside "/a/b"; a folder that ends in one, such as "/", is used as it is.
bool withinAny(const QString &resolvedPath, const QStringList &resolvedFolders)
{
    for (const QString &folder : resolvedFolders) {
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        if (resolvedPath == folder || resolvedPath.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace fileops

namespace {

using fileops::throwErrno;

const char *const stableIdentityMessage =
    "This volume could not provide a stable file identity. The file was left unchanged.";

CatalogError unsafe()
{
    return CatalogError(CatalogError::Kind::unsafeMetadataLocation);
}

bool isSymbolicLink(const QString &path)
{
    const auto values = platform::fileValues(path);
    return values && values->isSymbolicLink();
}

QString newLowercaseUuid()
{
    return platform::lowercaseUuidString(QUuid::createUuid());
}

// Removes a file when the scope ends, unless released.
class RemovalGuard
{
public:
    explicit RemovalGuard(QString path) : m_path(std::move(path)) {}
    ~RemovalGuard()
    {
        // An empty path is the released state. Otherwise the file goes on every way out of the
        // scope, an exception included.
        if (!m_path.isEmpty())
            ExclusiveFiles::removeQuietly(m_path);
    }
    RemovalGuard(const RemovalGuard &) = delete;
    RemovalGuard &operator=(const RemovalGuard &) = delete;
    void release() { m_path.clear(); }

private:
    QString m_path;
};

} // namespace

// The store is kept by reference and has to outlive this object.
FileOperations::FileOperations(QString operationsRoot, PersonalStateStore &stateStore, Checkpoint checkpoint)
    : m_operationsRoot(std::move(operationsRoot)),
      m_stateStore(stateStore),
      m_checkpoint(std::move(checkpoint)),
      m_executor(QStringLiteral("Quillmote.fileOperations"))
{
}

FileOperations::~FileOperations() = default;

QString FileOperations::defaultOperationsRoot()
{
    return platform::Paths::applicationSupportDirectory() + QStringLiteral("/Quillmote/FileOperations-v2");
}

// realpath fails for a path that does not exist yet, so trailing components are dropped until a
// part resolves, and are then put back. If "/a/link" points to "/b" and "new.png" is missing,
// "/a/link/new.png" fails, "/a/link" gives "/b", and the result is "/b/new.png".
QString FileOperations::resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    for (;;) {
        if (char *resolved = ::realpath(platform::encodeFileName(existing).constData(), nullptr)) {
            QString result = platform::decodeFileName(resolved);
            std::free(resolved);
            for (const QString &piece : rest)
                result += (result.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + piece;
            return result;
        }
        const QFileInfo info(existing);
        if (existing == QLatin1String("/"))
            return QDir::cleanPath(path);
        rest.prepend(info.fileName());
        existing = info.path();
    }
}

QString FileOperations::checked(const QString &relativePath, const QString &root)
{
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')))
        throw unsafe();
    // Refused before cleanPath, which would fold "a/../b" into "b" and hide the step upwards.
    for (const QString &piece : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (piece == QLatin1String(".."))
            throw unsafe();
    const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + relativePath);
    QString rootPrefix = resolvedPath(root);
    if (!rootPrefix.endsWith(QLatin1Char('/')))
        rootPrefix += QLatin1Char('/');
    // Compares resolved paths, so a directory link inside the root that leads elsewhere is refused
    // too. The slash ending the prefix rules out a sibling such as "/data/frames2" for the root
    // "/data/frames".
    if (!resolvedPath(candidate).startsWith(rootPrefix))
        throw unsafe();
    if (isSymbolicLink(candidate))
        throw unsafe();
    return candidate;
}

QString FileOperations::staging(const QString &root)
{
    const auto values = platform::fileValues(root);
    if (!values)
        throwErrno();
    if (!values->isDirectory())
        throw CatalogError(CatalogError::Kind::unavailable);
    const QString path = root + QLatin1Char('/') + stagingName;
    if (isSymbolicLink(path))
        throw unsafe();
    // After a successful makeDirectory the root is synced, so that the new directory's entry is on
    // disk before a journal refers to a file inside it.
    if (ExclusiveFiles::makeDirectory(path))
        ExclusiveFiles::syncDirectory(root);
    return path;
}

// Throws instead of returning an empty value, because owns and publish decide by comparing
// identities, and two empty ones would count as the same file.
QByteArray FileOperations::identity(const QString &path)
{
    const auto values = platform::fileValues(path);
    if (!values || values->inode == 0)
        throw FileOperationError(QString::fromUtf8(stableIdentityMessage));
    return values->resourceIdentifier();
}

QString FileOperations::digest(const QString &path)
{
    platform::FileDescriptor fd(::open(platform::encodeFileName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid())
        throwErrno();
    // OpenSSL uses the processor's SHA extensions where there are any.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::system_error(std::make_error_code(std::errc::not_enough_memory));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        // Reads up to 1 MiB at a time, so memory use does not grow with the file. A read may
        // return less than asked; just the bytes received are hashed.
        const ssize_t got = ::read(fd.get(), buffer.data(), std::size_t(buffer.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.constData(), std::size_t(got));
    }
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), hash, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(hash), int(length)).toHex());
}

// Tells whether the file at the path is the one the journal describes. The cheap identity
// comparison comes first; the digest, which reads the whole file, then catches content changed in
// place. A journal without a staged identity owns nothing.
bool FileOperations::owns(const QString &path, const PortableFileIntent &intent)
{
    if (!intent.stagedIdentity || !platform::fileValues(path))
        return false;
    if (identity(path) != *intent.stagedIdentity)
        return false;
    return digest(path) == intent.digest;
}

// The id becomes a file name, so one that does not parse as a UUID is refused before the path is
// built. The operations folder is created on the way, even if the caller wants to remove a
// journal.
QString FileOperations::journalURL(const PortableFileIntent &intent) const
{
    if (!platform::parseUuid(intent.id))
        throw unsafe();
    if (isSymbolicLink(m_operationsRoot))
        throw unsafe();
    if (!QDir().mkpath(m_operationsRoot))
        throw std::system_error(std::make_error_code(std::errc::io_error));
    return m_operationsRoot + QLatin1Char('/') + intent.id + QStringLiteral(".json");
}

// Replaces the journal in one step: the record is written to a ".json.tmp" file, which a rename
// then puts over the ".json" one. A reader finds the old record or the new one, not a part.
// publish depends on this when it journals another name.
void FileOperations::persist(const PortableFileIntent &intent) const
{
    fileops::inFolder(m_operationsRoot, [&] {
        const QString url = journalURL(intent);
        const QByteArray bytes = intent.encoded();
        // A temporary journal left by an interrupted persist of this record is ours.
        const QString temporary = url + QStringLiteral(".tmp");
        if (platform::fileValues(temporary))
            ExclusiveFiles::removeQuietly(temporary);
        ExclusiveFiles::writeNewFile(temporary, bytes);
        ExclusiveFiles::faultPoint();
        if (::rename(platform::encodeFileName(temporary).constData(), platform::encodeFileName(url).constData())
            != 0) {
            const int error = errno;
            ::unlink(platform::encodeFileName(temporary).constData());
            throw std::system_error(error, std::generic_category());
        }
        ExclusiveFiles::syncDirectory(m_operationsRoot);
    });
}

void FileOperations::coordinated(const QString &path, const std::function<void(const QString &)> &body) const
{
    if (m_coordinator)
        m_coordinator(path, body);
    else
        body(path);
}

void FileOperations::report(FileOperationCheckpoint checkpoint) const
{
    if (m_checkpoint)
        m_checkpoint(checkpoint);
}

// The order of the handlers matters: std::system_error must come before its base std::exception. A
// filesystem_error lands in the system_error handler as well, so its text is that of the code,
// without the folder.
QString describeFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileOperationError &e) {
        return e.message();
    } catch (const CatalogError &e) {
        return e.message();
    } catch (const PersonalStateError &e) {
        return e.description();
    } catch (const model::ProvenanceError &e) {
        return e.message();
    } catch (const std::system_error &e) {
        return QString::fromLocal8Bit(e.code().message().c_str());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

namespace {

// A saved frame is the user's picture: it gets the mode any program gives a
// new file, not the private mode of the staging files.
void giveNewFileMode(const QString &path)
{
    platform::FileDescriptor fd(::open(platform::encodeFileName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid() || ::fchmod(fd.get(), platform::newFileMode()) != 0)
        throwErrno();
}

} // namespace

// The parameters are taken by value because the coroutine can outlast the caller's own objects;
// the lambdas then refer to copies in the coroutine's frame.
QCoro::Task<QString> FileOperations::capture(QByteArray png, model::FrameProvenance provenance, QString root,
                                             std::optional<QString> folderID, std::optional<QString> occurrenceID,
                                             model::CaptureImageFormat format, model::CaptureJPGQuality quality,
                                             std::shared_ptr<model::CaptureImageEncoder::RowSink> rows)
{
    // The frame itself needs no personal state: a store that another program
    // holds, or that is damaged or read-only, only delays its record.
    // Every failure of the file system names its folder: the journal's own
    // says the operations folder, anything else happened in the destination.
    QString resolvedRoot;
    PortableFileIntent intent = co_await m_executor.run([&, this] {
        return fileops::inFolder(root, [&] {
            resolvedRoot = resolvedPath(root);
            return stageCapture(png, provenance, resolvedRoot, folderID, occurrenceID, format, quality, rows.get());
        });
    });
    const QStringList roots(1, resolvedRoot);
    try {
        co_return co_await finish(std::move(intent), resolvedRoot, roots, QMap<QString, QString>(), true);
    } catch (const std::filesystem::filesystem_error &) {
        // This one already carries its folder. The handler has to precede the one for its base
        // class, or root would replace the operations folder in the error.
        throw;
    } catch (const std::system_error &failure) {
        fileops::throwInFolder(failure, root);
    }
}

// On return a complete stage and a journal naming it exist, but nothing has a visible name yet. An
// exception on the way removes the input and, until its guard is released, the stage.
PortableFileIntent FileOperations::stageCapture(const QByteArray &png, const model::FrameProvenance &provenance,
                                                const QString &root, const std::optional<QString> &folderID,
                                                const std::optional<QString> &occurrenceID,
                                                model::CaptureImageFormat format, model::CaptureJPGQuality quality,
                                                model::CaptureImageEncoder::RowSink *rows)
{
    // One decode checks that the PNG is complete and encodes it.
    const std::optional<QByteArray> complete = model::CaptureImageEncoder::encodeComplete(png, format, quality, rows);
    if (!complete) {
        validatePNG(png);
        // Complete, but beyond what the encoder takes.
        throw model::ProvenanceError::damaged();
    }
    const QByteArray &encoded = *complete;
    const QString stagingPath = staging(root);
    const QString u = newLowercaseUuid();
    const QString input = stagingPath + QLatin1Char('/') + u + QStringLiteral(".input");
    const QString stage = stagingPath + QLatin1Char('/') + u + QStringLiteral(".stage");
    // Until the journal is persisted a replay's sweep must not take the files.
    std::optional<fileops::StagingLock> lock(fileops::StagingLock::shared(stagingPath));

    PortableFileIntent intent;
    {
        // Only the staged copy made from it must reach the disk.
        ExclusiveFiles::writeNewFile(input, encoded, ExclusiveFiles::Durability::scratch);
        // Both guards exist before the codec runs, so a stage it wrote in part goes if it throws.
        // The input is removed at the end of the block in any case, while the lock is still held.
        RemovalGuard inputRemoval(input);
        RemovalGuard stageRemoval(stage);
        ExclusiveFiles::faultPoint();
        if (model::ImageProvenanceCodec::isJPEG(input))
            model::JPEGProvenanceCodec::write(input, stage, provenance);
        else
            model::PNGProvenanceCodec::write(input, stage, provenance);
        giveNewFileMode(stage);
        ExclusiveFiles::syncDirectory(stagingPath);

        const QString requested = model::FrameFilename::make(provenance.title, provenance.videoTimeSeconds,
                                                             provenance.captureID, 1, 200, format);
        QString relativePath;
        try {
            // A first proposal that reserves nothing. publish searches again from requestedName
            // and rewrites the journal if the answer has changed by then.
            relativePath = availableName(requested, root, 1, true);
        } catch (const FileOperationError &) {
            // The staged copy goes with the guard: only the folder and the name remain to be named.
            throw fileops::noFreeName(requested, root, QStringLiteral("Nothing was saved."));
        }

        intent.version = 2;
        intent.id = newLowercaseUuid();
        intent.kind = QStringLiteral("capture");
        intent.root = root;
        intent.folderID = folderID;
        intent.relativePath = relativePath;
        intent.stageName = u + QStringLiteral(".stage");
        // Taken after the provenance and the mode are in place. owns compares the file with this
        // digest and identity later, so the stage must not be modified from here on.
        intent.digest = digest(stage);
        intent.stagedIdentity = identity(stage);
        intent.requestedName = requested;
        // An id that does not parse is replaced by a new one, as a missing one is. Being
        // journaled, the id stays the same when a replay saves the occurrence again.
        const auto parsed = occurrenceID ? platform::parseUuid(*occurrenceID) : std::nullopt;
        intent.occurrenceID = platform::lowercaseUuidString(parsed ? *parsed : QUuid::createUuid());
        intent.captureID = provenance.captureID;
        // From here the journal accounts for the stage, so the stage's guard is released once
        // persist has returned and not before.
        persist(intent);
        stageRemoval.release();
    }
    lock.reset();
    report(FileOperationCheckpoint::journal);
    return intent;
}

} // namespace storage
