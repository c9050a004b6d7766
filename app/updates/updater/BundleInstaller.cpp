/*
 * Replaces the installed program folder with an update from an xz-compressed tar archive. stage()
 * checks the archive's headers, unpacks it into a hidden folder beside the installed bundle and
 * checks what it got; install() takes that folder, writes a marker and exchanges the two folders
 * in one rename. After the restart, takeInstalledMarker() tells whether the new build is the one
 * running. discard() and removeLeftovers() clear hidden folders that were not used. Unpacking and
 * removal go through directory descriptors that follow no link, and failures come back as
 * sentences to show.
 */
#include "app/updates/updater/BundleInstaller.h"

#include "app/shell/launch/Relaunch.h"
#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace updater {
namespace {

using platform::FileDescriptor;

// With O_NOFOLLOW a symbolic link in the last part of the name makes the open fail instead of
// leading elsewhere. O_CLOEXEC keeps the descriptors out of programs started meanwhile.
constexpr int biDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// 1,048,576 bytes. biReadInfo allocates its buffer from the file's size, so this also bounds that
// allocation.
constexpr std::int64_t biMaximumInfoBytes = 1 << 20;
// The folder that names in the archive must start with. It is cut off when unpacking:
// "Quillmote.app/Contents/Info.json" lands in Contents/Info.json of the staging folder, whatever
// the installed bundle's folder is called.
constexpr char biTopFolder[] = "Quillmote.app";

QString biErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray biPath(const QString &path)
{
    return QFile::encodeName(path);
}

// Removes `name` in `parent` and everything below it, following no link.
bool biRemoveTree(int parent, const char *name)
{
    // A name that is already gone counts as removed, so callers may repeat a removal.
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // The status is that of the entry itself, so a symbolic link to a directory ends up here and
    // just the link is deleted.
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    const int fd = ::openat(parent, name, biDirectoryFlags);
    if (fd < 0)
        return false;
    // Deleting entries takes write and search permission on their directory. One of ours with mode
    // 0500, say, gets 0700 first, or its contents could not be removed.
    if ((status.st_mode & S_IRWXU) != S_IRWXU && status.st_uid == ::geteuid())
        ::fchmod(fd, S_IRWXU);
    // From here on the stream owns fd and closedir closes it; it is closed by hand just when
    // fdopendir fails.
    DIR *directory = ::fdopendir(fd);
    if (!directory) {
        ::close(fd);
        return false;
    }
    // The names are collected before anything is deleted, because POSIX leaves open what readdir
    // returns for a directory that changes while it is read.
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    // In the loop the recursive call stands before "&& removed", so the siblings of an entry that
    // could not be removed are still tried.
    bool removed = true;
    for (const std::string &child : names)
        removed = biRemoveTree(::dirfd(directory), child.c_str()) && removed;
    ::closedir(directory);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

// Syncs every directory below `fd` (the files were synced as they were
// written), then `fd` itself.
bool biSyncDirectories(int fd)
{
    // closedir closes the descriptor it was given, and fd belongs to the caller, so the listing
    // uses a duplicate. The two share one read position: a second listing through fd would start
    // where this one ended.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR *directory = ::fdopendir(copy);
    if (!directory) {
        ::close(copy);
        return false;
    }
    bool synced = true;
    while (const dirent *entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status {};
        // Some file systems do not report an entry's type in the listing; DT_UNKNOWN is then
        // settled with a stat that follows no link.
        const bool isDirectory = entry->d_type == DT_DIR
                                 || (entry->d_type == DT_UNKNOWN
                                     && ::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
                                     && S_ISDIR(status.st_mode));
        if (!isDirectory)
            continue;
        const FileDescriptor child(::openat(fd, entry->d_name, biDirectoryFlags));
        synced = child.isValid() && biSyncDirectories(child.get()) && synced;
    }
    ::closedir(directory);
    // Comes after the children, so a directory is synced once what lies below it has been. A
    // child's failure does not skip this, but it does make the result false.
    return ::fsync(fd) == 0 && synced;
}

// Gives 16 hex digits from 8 random bytes. The loop picks up after an interrupted or short read,
// and an empty result means failure, which stage() must check before it uses the name.
QString biRandomSuffix()
{
    unsigned char bytes[8];
    std::size_t filled = 0;
    while (filled < sizeof(bytes)) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        filled += std::size_t(got);
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof(bytes)).toHex());
}

// An entry's name split below the top folder: empty for the top folder
// itself, nothing when the name is not one this installer writes.
std::optional<std::vector<std::string>> biEntryComponents(std::string_view name, bool directory)
{
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    // Tar writes directories as "Quillmote.app/Contents/". One slash is dropped; a second one
    // would leave an empty component, which is refused below.
    if (directory && name.back() == '/')
        name.remove_suffix(1);
    std::vector<std::string> components;
    // "Quillmote.app/Contents/MacOS/tool" gives {Contents, MacOS, tool} once the top folder is
    // erased. "Quillmote.app/../tool" stops at "..", and "./Quillmote.app" stops at ".", so an
    // archive must be packed without a leading "./".
    while (true) {
        const std::size_t slash = name.find('/');
        // For the last component slash is npos, and substr then takes the rest of the name.
        const std::string_view component = name.substr(0, slash);
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        components.emplace_back(component);
        if (slash == std::string_view::npos)
            break;
        name.remove_prefix(slash + 1);
    }
    if (components.front() != biTopFolder)
        return std::nullopt;
    components.erase(components.begin());
    return components;
}

QString biEntryKind(archive_entry *entry)
{
    // Asked first because libarchive keeps a hard link's target in a field of its own; the file
    // type does not tell that the entry is a link.
    if (archive_entry_hardlink(entry))
        return QStringLiteral("a hard link");
    switch (archive_entry_filetype(entry)) {
    case AE_IFLNK:
        return QStringLiteral("a symbolic link");
    case AE_IFCHR:
    case AE_IFBLK:
        return QStringLiteral("a device");
    case AE_IFIFO:
        return QStringLiteral("a pipe");
    case AE_IFSOCK:
        return QStringLiteral("a socket");
    default:
        return QStringLiteral("an entry of an unknown kind");
    }
}

// An entry this installer may write: its name as shown and split below the
// top folder (empty for the top folder itself).
struct BiHeader
{
    // Decoded for messages. The files are created from the undecoded bytes in components, so a
    // name that does not decode well still cannot change where something is written.
    QString shownName;
    bool directory = false;
    std::vector<std::string> components;
};

// Both passes over the archive use this, so they refuse the same entries. The result is either the
// header or the sentence that says why the entry is refused, and the kind is checked before the
// name.
std::variant<BiHeader, QString> biReadHeader(archive_entry *entry)
{
    const char *rawName = archive_entry_pathname(entry);
    BiHeader header;
    header.shownName = rawName ? QString::fromLocal8Bit(rawName) : QString();
    const auto type = archive_entry_filetype(entry);
    header.directory = type == AE_IFDIR && !archive_entry_hardlink(entry);
    if (!header.directory && (type != AE_IFREG || archive_entry_hardlink(entry)))
        return QStringLiteral("The update archive holds %1, \"%2\", which is not allowed.")
            .arg(biEntryKind(entry), header.shownName);
    // libarchive may give no name at all, for one it cannot convert; that is refused like a name
    // outside the folder.
    auto components = rawName ? biEntryComponents(rawName, header.directory) : std::nullopt;
    if (!components)
        return QStringLiteral("The update archive holds the name \"%1\", which is outside the folder %2.")
            .arg(header.shownName, QLatin1String(biTopFolder));
    // stage() relies on this: for a file it takes components.size() - 1 and components.back(),
    // which would wrap around and be undefined on an empty list.
    if (components->empty() && !header.directory)
        return QStringLiteral("The update archive holds a file in place of the folder %1.")
            .arg(QLatin1String(biTopFolder));
    header.components = std::move(*components);
    return header;
}

// Opens (creating as needed) the directory `components[0, count)` below
// `root`; each is mode 0755.
FileDescriptor biOpenDirectory(int root, const std::vector<std::string> &components, std::size_t count, int &error)
{
    // Starts from a duplicate, so that replacing current in the loop does not close the caller's
    // root. With count 0, as for a file directly in the top folder, the duplicate itself is
    // returned.
    FileDescriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; i < count && current.isValid(); ++i) {
        const char *name = components[i].c_str();
        // An existing directory is fine, since a file's parents may have been created before the
        // archive lists them. The final mode is set with fchmod below because the umask would take
        // bits from the mode given here.
        const bool created = ::mkdirat(current.get(), name, 0700) == 0;
        if (!created && errno != EEXIST) {
            error = errno;
            return FileDescriptor();
        }
        // Opened without following links, one level at a time, so a component that turned out to
        // be a link or a file ends the walk with an error.
        FileDescriptor next(::openat(current.get(), name, biDirectoryFlags));
        if (!next.isValid()) {
            error = errno;
            return FileDescriptor();
        }
        if (created && ::fchmod(next.get(), 0755) != 0) {
            error = errno;
            return FileDescriptor();
        }
        current = std::move(next);
    }
    // Invalid at this point means that the first duplication failed, as failures inside the loop
    // return on their own.
    if (!current.isValid())
        error = errno;
    return current;
}

// The staging folder until it is handed over: removed when staging fails.
struct BiStaging
{
    FileDescriptor parent;
    FileDescriptor root;
    QByteArray name;
    // Set by stage() as its last act; until then each early return there deletes the folder
    // through the destructor.
    bool keep = false;

    ~BiStaging()
    {
        // root becomes valid once stage() has created and opened the folder. Before that there is
        // nothing under this name to delete.
        if (!keep && root.isValid()) {
            root = FileDescriptor();
            biRemoveTree(parent.get(), name.constData());
            ::fsync(parent.get());
        }
    }
};

struct BiArchive
{
    // Freeing the reader leaves the descriptor it reads from open, so stage() can read the same
    // archive a second time.
    archive *reader = archive_read_new();
    ~BiArchive() { archive_read_free(reader); }
};

struct BiLimits
{
    // Both limits are inclusive: an archive that reaches them exactly is accepted.
    std::int64_t maximumUnpackedBytes;
    std::int64_t maximumEntries;
};

QString biCorrupt()
{
    return QStringLiteral("The update archive is damaged.");
}

QString biTooManyEntries(std::int64_t maximum)
{
    return QStringLiteral("The update archive holds more than %1 entries.").arg(maximum);
}

QString biTooManyBytes(std::int64_t maximum)
{
    return QStringLiteral("The update archive unpacks to more than %1 bytes.").arg(maximum);
}

// Reading starts at the descriptor's current position. libarchive also opens an uncompressed tar
// without being asked to, which is why the callers look at the filter code with the first entry.
bool biOpen(BiArchive &archive, int fd)
{
    archive_read_support_filter_xz(archive.reader);
    archive_read_support_format_tar(archive.reader);
    return archive_read_open_fd(archive.reader, fd, 64 * 1024) == ARCHIVE_OK;
}

// Reads every header of the archive at fd, skipping the contents, and stops
// at the first that is refused, so that an archive is refused before
// anything of it is written: its refusal, or nothing when it may be unpacked.
std::optional<QString> biCheckHeaders(int fd, const BiLimits &limits, const std::function<bool()> &canceled)
{
    BiArchive archive;
    if (!biOpen(archive, fd))
        return biCorrupt();
    std::int64_t entries = 0;
    std::int64_t declared = 0;
    archive_entry *entry = nullptr;
    while (true) {
        if (canceled())
            return QStringLiteral("The update was canceled.");
        const int next = archive_read_next_header(archive.reader, &entry);
        if (next == ARCHIVE_EOF)
            break;
        // A warning still leaves a usable header, so it is accepted; the other results end the
        // pass.
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return biCorrupt();
        if (entries == 0 && archive_filter_code(archive.reader, 0) != ARCHIVE_FILTER_XZ)
            return QStringLiteral("The update archive is not an xz-compressed tar archive.");
        // Counts before comparing: with a maximum of 10, the eleventh entry is refused.
        if (++entries > limits.maximumEntries)
            return biTooManyEntries(limits.maximumEntries);
        const auto header = biReadHeader(entry);
        if (const auto *refusal = std::get_if<QString>(&header))
            return *refusal;
        if (!std::get<BiHeader>(header).directory && archive_entry_size_is_set(entry)) {
            // These are the sizes the archive states about itself, and an entry may state none.
            // The pass is an early refusal; stage() counts the bytes that really come out.
            declared += std::max<la_int64_t>(archive_entry_size(entry), 0);
            if (declared > limits.maximumUnpackedBytes)
                return biTooManyBytes(limits.maximumUnpackedBytes);
        }
    }
    // An accepted entry has a name starting with the top folder, so a single one proves that the
    // folder is there.
    if (entries == 0)
        return QStringLiteral("The update archive holds no folder %1.").arg(QLatin1String(biTopFolder));
    return std::nullopt;
}

std::optional<nlohmann::json> biReadInfo(int contents, int &error)
{
    const FileDescriptor file(::openat(contents, "Info.json", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!file.isValid() || ::fstat(file.get(), &status) != 0) {
        error = errno;
        return std::nullopt;
    }
    // The size is checked before the text is allocated from it. Something other than a regular
    // file has no size to rely on and is refused too.
    if (!S_ISREG(status.st_mode) || status.st_size > biMaximumInfoBytes) {
        error = EINVAL;
        return std::nullopt;
    }
    std::string text(std::size_t(status.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        // An end of file before the expected size means the file got shorter meanwhile; errno says
        // nothing about that, so EIO is reported.
        if (got <= 0) {
            error = got < 0 ? errno : EIO;
            return std::nullopt;
        }
        done += std::size_t(got);
    }
    // With exceptions turned off, bad JSON comes back as a discarded value, which is not an object
    // and so fails the next check.
    auto info = nlohmann::json::parse(text, nullptr, false);
    if (!info.is_object()) {
        error = EINVAL;
        return std::nullopt;
    }
    return info;
}

// A value of another type is not converted: a version given as the number 240 instead of "240"
// yields nothing, and stage() then refuses the bundle.
std::optional<QString> biInfoString(const nlohmann::json &info, const char *key)
{
    const auto found = info.find(key);
    if (found == info.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// Replaces Contents/Info.json with `info`, synced.
int biWriteInfo(int contents, const nlohmann::json &info)
{
    constexpr char temporary[] = ".Info.json.staging";
    const std::string text = info.dump(2) + '\n';
    // O_EXCL makes this fail if the archive brought a file of this name, instead of writing into
    // it.
    const FileDescriptor file(
        ::openat(contents, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isValid())
        return errno;
    if (const auto error = platform::writeAll(file.get(), text.data(), text.size()))
        return error.value();
    // The text is on disk before the rename below gives it its final name, so a power loss does
    // not leave Info.json naming half a file.
    if (::fchmod(file.get(), 0644) != 0 || ::fsync(file.get()) != 0)
        return errno;
    if (::renameat(contents, temporary, contents, "Info.json") != 0)
        return errno;
    return ::fsync(contents) == 0 ? 0 : errno;
}

} // namespace

BundleInstaller::BundleInstaller() : BundleInstaller(Options{}) {}

BundleInstaller::BundleInstaller(Options options) : m_options(std::move(options))
{
    // The bundle path is settled first because the identifier below is read from it. Cleaning it
    // matters as well: with a trailing slash, bundleName() would be empty.
    if (m_options.bundlePath.isEmpty()) {
        if (const auto &bundle = platform::Bundle::main())
            m_options.bundlePath = bundle->bundlePath();
    }
    if (!m_options.bundlePath.isEmpty())
        m_options.bundlePath = QDir::cleanPath(m_options.bundlePath);
    if (m_options.identifier.isEmpty() && !m_options.bundlePath.isEmpty()) {
        if (const auto bundle = platform::Bundle::at(m_options.bundlePath))
            m_options.identifier = bundle->identifier();
    }
    if (m_options.markerPath.isEmpty())
        m_options.markerPath = platform::Paths::stateDirectory() + QStringLiteral("/Quillmote/Updates/installed.json");
    // The default quit is queued, so the event loop stops after the current handler has returned,
    // and it may be asked for from another thread. Once constructed, m_options.quit is set and can
    // be called without a check.
    if (!m_options.quit) {
        m_options.quit = [] {
            if (auto *application = QCoreApplication::instance())
                QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
        };
    }
}

void BundleInstaller::stepFinished(InstallStep step) const
{
    if (m_options.stepFinished)
        m_options.stepFinished(step);
}

QString BundleInstaller::parentPath() const
{
    return QFileInfo(m_options.bundlePath).path();
}

QString BundleInstaller::bundleName() const
{
    return QFileInfo(m_options.bundlePath).fileName();
}

// Decides what install() and discard() may touch: a direct neighbor of the bundle whose name
// starts with the bundle's name between two dots. ".Quillmote.app.240.x" passes, while
// "Quillmote.app" lacks the leading dot, so the installed bundle cannot be discarded. The bare
// name is returned for use below an open parent folder.
std::optional<QString> BundleInstaller::stagingName(const QString &path) const
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (m_options.bundlePath.isEmpty() || QDir::cleanPath(info.path()) != parentPath()
        || !name.startsWith(QLatin1Char('.') + bundleName() + QLatin1Char('.')))
        return std::nullopt;
    return name;
}

// Returns the reason why updates cannot be installed, or nothing. The parent folder matters as
// much as the bundle, since staging creates a folder in it and the exchange renames within it.
std::optional<QString> BundleInstaller::checkInstallable() const
{
    const QString bundlePath = m_options.bundlePath;
    const auto bundle = bundlePath.isEmpty() ? std::nullopt : platform::Bundle::at(bundlePath);
    if (!bundle || !bundle->isAtInstalledLocation())
        return QStringLiteral("Updates can only be installed into an installed copy of Quillmote, which the folder "
                              "%1 is not.")
            .arg(bundlePath.isEmpty() ? QStringLiteral("of this program") : bundlePath);
    if (m_options.identifier.isEmpty())
        return QStringLiteral("Updates cannot be installed because the folder %1 holds no identifier.").arg(bundlePath);

    const QString parent = parentPath();
    struct stat status {};
    // lstat does not follow a link, so a parent that is itself a symbolic link is refused here as
    // not being a directory.
    if (::lstat(biPath(parent).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return QStringLiteral("Updates cannot be installed because the folder %1 cannot be read.").arg(parent);
    if (status.st_uid != ::geteuid())
        return QStringLiteral("Updates cannot be installed because the folder %1 does not belong to you.").arg(parent);
    // Whoever can write to the parent folder can rename what is in it, and so could put another
    // folder in place of the staged one before the exchange.
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("Updates cannot be installed because others can change the folder %1.").arg(parent);
    // Two questions: root may write whatever the mode says, so the mode bit is checked, and a
    // read-only file system refuses writes although the bit is set, so access is checked.
    if (!(status.st_mode & S_IWUSR) || ::faccessat(AT_FDCWD, biPath(parent).constData(), W_OK, AT_EACCESS) != 0)
        return QStringLiteral("Updates cannot be installed because the folder %1 cannot be written to.").arg(parent);
    if (::lstat(biPath(bundlePath).constData(), &status) != 0 || status.st_uid != ::geteuid())
        return QStringLiteral("Updates cannot be installed because the folder %1 does not belong to you.")
            .arg(bundlePath);
    return std::nullopt;
}

// Works through in one call, running progress and canceled on the caller's thread; both may be
// empty. Nothing is written before the header pass has accepted the archive, and the installed
// bundle is not changed. On success the staged folder belongs to the caller, who passes it to
// install() or discard().
std::variant<UpdateInstaller::Staged, QString> BundleInstaller::stage(const QString &archivePath, std::int64_t build,
                                                                     const std::function<void(double)> &progress,
                                                                     const std::function<bool()> &canceled)
{
    if (const auto problem = checkInstallable())
        return *problem;
    const QString canceledSentence = QStringLiteral("The update was canceled.");
    const QString corrupt = biCorrupt();
    const auto cancelNow = [&] { return canceled && canceled(); };
    const auto report = [&](double fraction) {
        if (progress)
            progress(fraction);
    };

    const FileDescriptor archiveFile(::open(biPath(archivePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat archiveStatus {};
    if (!archiveFile.isValid() || ::fstat(archiveFile.get(), &archiveStatus) != 0 || !S_ISREG(archiveStatus.st_mode))
        return QStringLiteral("The update archive cannot be opened (%1).").arg(biErrorText(errno));
    // The headers alone first: a hostile archive (a million entries, a link,
    // a name outside the bundle) is refused before a single file is written.
    if (const auto refusal = biCheckHeaders(archiveFile.get(),
                                            {m_options.maximumUnpackedBytes, m_options.maximumEntries}, cancelNow))
        return *refusal;
    // The first pass has moved the position of this descriptor, so it must go back to the start.
    // Staying with one descriptor also means that both passes read the same file, even if the path
    // is given another one meanwhile.
    if (::lseek(archiveFile.get(), 0, SEEK_SET) != 0)
        return QStringLiteral("The update archive cannot be opened (%1).").arg(biErrorText(errno));

    BiStaging staging;
    // The staging folder goes beside the bundle because the exchange in install() is a rename,
    // which does not work across file systems.
    staging.parent = FileDescriptor(::open(biPath(parentPath()).constData(), biDirectoryFlags));
    if (!staging.parent.isValid())
        return QStringLiteral("The folder %1 cannot be opened (%2).").arg(parentPath(), biErrorText(errno));
    const QString suffix = biRandomSuffix();
    if (suffix.isEmpty())
        return QStringLiteral("The update cannot be prepared because no random name is available.");
    // For build 240 this is ".Quillmote.app.240." and 16 hex digits. stagingName() and
    // removeLeftovers() recognize the folder by the beginning, so the three must change together.
    const QString name = QStringLiteral(".%1.%2.%3").arg(bundleName(), QString::number(build), suffix);
    staging.name = QFile::encodeName(name);
    // Fails if the name exists, so an older folder is not reused. Mode 0700 keeps other users out
    // until install() opens it up to 0755.
    if (::mkdirat(staging.parent.get(), staging.name.constData(), 0700) != 0)
        return QStringLiteral("The update cannot be unpacked beside %1 (%2).")
            .arg(m_options.bundlePath, biErrorText(errno));
    staging.root = FileDescriptor(::openat(staging.parent.get(), staging.name.constData(), biDirectoryFlags));
    if (!staging.root.isValid() || ::fchmod(staging.root.get(), 0700) != 0)
        return QStringLiteral("The update cannot be unpacked beside %1 (%2).")
            .arg(m_options.bundlePath, biErrorText(errno));

    BiArchive archive;
    if (!biOpen(archive, archiveFile.get()))
        return corrupt;

    // At least 1, so that an empty file does not lead to a division by zero.
    const double archiveSize = double(std::max<off_t>(archiveStatus.st_size, 1));
    double reported = 0;
    const auto advance = [&] {
        // Filter -1 is the outermost one, so this counts compressed bytes read, the unit in which
        // the file's size is known.
        const double fraction = std::clamp(double(archive_filter_bytes(archive.reader, -1)) / archiveSize, 0.0, 1.0);
        // Reports in steps of at least half a percent, which keeps it to about 200 calls for an
        // archive of whatever size.
        if (fraction - reported >= 0.005) {
            reported = fraction;
            report(fraction);
        }
    };
    report(0);

    std::int64_t unpacked = 0;
    std::int64_t entries = 0;
    bool sawTop = false;
    std::vector<char> buffer(256 * 1024);
    archive_entry *entry = nullptr;
    while (true) {
        if (cancelNow())
            return canceledSentence;
        const int next = archive_read_next_header(archive.reader, &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return corrupt;
        if (entries == 0 && archive_filter_code(archive.reader, 0) != ARCHIVE_FILTER_XZ)
            return QStringLiteral("The update archive is not an xz-compressed tar archive.");
        // The checks of the first pass again: they hold for what is read now.
        if (++entries > m_options.maximumEntries)
            return biTooManyEntries(m_options.maximumEntries);
        const auto checked = biReadHeader(entry);
        if (const auto *refusal = std::get_if<QString>(&checked))
            return *refusal;
        const BiHeader &header = std::get<BiHeader>(checked);
        const QString &shownName = header.shownName;
        const bool directory = header.directory;
        const std::vector<std::string> &components = header.components;
        sawTop = true;
        // The top folder's own entry: the staging folder already stands for it.
        if (components.empty())
            continue;

        int error = 0;
        if (directory) {
            if (!biOpenDirectory(staging.root.get(), components, components.size(), error).isValid())
                return QStringLiteral("The update cannot be unpacked at \"%1\" (%2).")
                    .arg(shownName, biErrorText(error));
            continue;
        }

        // Written as a subtraction because adding a huge stated size to unpacked could overflow.
        // With a maximum of 100 and 60 unpacked, a size of 41 is refused and 40 passes.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > m_options.maximumUnpackedBytes - unpacked)
            return biTooManyBytes(m_options.maximumUnpackedBytes);
        const FileDescriptor folder = biOpenDirectory(staging.root.get(), components, components.size() - 1, error);
        if (!folder.isValid())
            return QStringLiteral("The update cannot be unpacked at \"%1\" (%2).").arg(shownName, biErrorText(error));
        // O_EXCL refuses a second entry with the same name, so a later one cannot overwrite a file
        // already unpacked.
        const FileDescriptor file(::openat(folder.get(), components.back().c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isValid())
            return QStringLiteral("The update cannot be unpacked at \"%1\" (%2).").arg(shownName, biErrorText(errno));
        std::int64_t sinceCheck = 0;
        while (true) {
            const la_ssize_t got = archive_read_data(archive.reader, buffer.data(), buffer.size());
            if (got == 0)
                break;
            if (got < 0)
                return corrupt;
            unpacked += got;
            // Counts what was really unpacked, before it is written, so an entry with no stated
            // size or a wrong one is held to the limit too.
            if (unpacked > m_options.maximumUnpackedBytes)
                return biTooManyBytes(m_options.maximumUnpackedBytes);
            if (const auto written = platform::writeAll(file.get(), buffer.data(), std::size_t(got)))
                return QStringLiteral("The update cannot be unpacked at \"%1\" (%2).")
                    .arg(shownName, QString::fromStdString(written.message()));
            sinceCheck += got;
            // 4 MiB. Without this a large file could not be canceled, and would show no progress,
            // until it was complete.
            if (sinceCheck >= 4 << 20) {
                sinceCheck = 0;
                if (cancelNow())
                    return canceledSentence;
                advance();
            }
        }
        // Programs only below a Contents/MacOS folder (the bundle's own or a
        // plug-in's); everything else plain data.
        bool underPrograms = false;
        // {Contents, MacOS, tool} matches at level 0, and {Contents, PlugIns, x.app, Contents,
        // MacOS, tool} at level 3. A file that is itself named Contents/MacOS has two components
        // and does not match. Adding 2 to level, rather than taking it from the size, avoids a
        // wraparound for a single component.
        for (std::size_t level = 0; level + 2 < components.size(); ++level)
            underPrograms = underPrograms
                            || (components[level] == "Contents" && components[level + 1] == "MacOS");
        // Of the archive's mode just the execute bits are looked at; ownership and bits such as
        // set-user-ID are not carried over.
        const bool executable = underPrograms && (archive_entry_perm(entry) & 0111);
        if (::fchmod(file.get(), executable ? 0755 : 0644) != 0 || ::fsync(file.get()) != 0)
            return QStringLiteral("The update cannot be unpacked at \"%1\" (%2).").arg(shownName, biErrorText(errno));
        advance();
    }
    if (!sawTop)
        return QStringLiteral("The update archive holds no folder %1.").arg(QLatin1String(biTopFolder));

    // The staged bundle must be ours, of the offered build, and startable.
    const QString notOurs = QStringLiteral("The update archive does not hold build %1 of Quillmote.").arg(build);
    const FileDescriptor contents(::openat(staging.root.get(), "Contents", biDirectoryFlags));
    if (!contents.isValid())
        return notOurs;
    int error = 0;
    auto info = biReadInfo(contents.get(), error);
    // Comparing an empty optional with a value gives unequal, so a missing key is refused just
    // like a wrong one.
    if (!info || biInfoString(*info, "CFBundleIdentifier") != m_options.identifier
        || biInfoString(*info, "CFBundleVersion") != QString::number(build))
        return notOurs;
    const FileDescriptor executables(::openat(contents.get(), "MacOS", biDirectoryFlags));
    struct stat program {};
    // The execute bit seen here is the one set while unpacking, so a program packed without it is
    // refused.
    if (!executables.isValid()
        || ::fstatat(executables.get(), QFile::encodeName(m_options.executableName).constData(), &program,
                     AT_SYMLINK_NOFOLLOW)
               != 0
        || !S_ISREG(program.st_mode) || !(program.st_mode & S_IXUSR))
        return QStringLiteral("The update archive holds no program %1.").arg(m_options.executableName);

    // A bundle packed from a build tree does not know where it is installed:
    // it takes the place of this one, so it takes its location too.
    const auto installed = platform::Bundle::at(m_options.bundlePath);
    // Read again now instead of being kept from checkInstallable(), because unpacking can take
    // long and the installed bundle may have changed.
    const auto location = installed ? installed->installedLocation() : std::nullopt;
    if (!location)
        return QStringLiteral("Updates can only be installed into an installed copy of Quillmote, which the folder "
                              "%1 is not.")
            .arg(m_options.bundlePath);
    (*info)["QuillmoteInstalledLocation"] = location->toStdString();
    if (const int written = biWriteInfo(contents.get(), *info))
        return QStringLiteral("The update cannot be prepared (%1).").arg(biErrorText(written));

    // Files, then folders, then the parent that holds the staging folder's name: once this has
    // succeeded, the staged bundle can outlast a power loss.
    if (!biSyncDirectories(staging.root.get()) || ::fsync(staging.parent.get()) != 0)
        return QStringLiteral("The update cannot be saved to disk (%1).").arg(biErrorText(errno));
    // The last chance to cancel. Returning here still deletes the folder, because keep is set
    // further down.
    if (cancelNow())
        return canceledSentence;
    report(1);
    staging.keep = true;
    return Staged{parentPath() + QLatin1Char('/') + name, build};
}

// Expects a folder made by stage() and returns nothing on success. Up to the exchange a failure
// leaves the installed bundle as it was, and the staged folder stays for the caller to discard.
std::optional<QString> BundleInstaller::install(const Staged &staged, std::int64_t fromBuild)
{
    const auto name = stagingName(staged.stagingPath);
    if (!name)
        return QStringLiteral("The update was not prepared beside %1.").arg(m_options.bundlePath);
    // An equal build is refused as well: 240 does not replace 240.
    if (staged.build <= fromBuild)
        return QStringLiteral("Build %1 of Quillmote is not newer than the installed build %2.")
            .arg(staged.build)
            .arg(fromBuild);
    // The bundle on disk may have been replaced since this build started.
    if (const auto onDisk = platform::Bundle::at(m_options.bundlePath)) {
        bool numeric = false;
        const qint64 diskBuild = onDisk->version().toLongLong(&numeric);
        // A version on disk that is not a whole number cannot be compared and is passed over; the
        // check against fromBuild has been made already.
        if (numeric && staged.build <= diskBuild)
            return QStringLiteral("Build %1 of Quillmote is not newer than the installed build %2.")
                .arg(staged.build)
                .arg(diskBuild);
    }
    // From here on this local hides the method of the same name.
    const QByteArray stagingName = QFile::encodeName(*name);
    const QByteArray installedName = QFile::encodeName(bundleName());
    const FileDescriptor parent(::open(biPath(parentPath()).constData(), biDirectoryFlags));
    if (!parent.isValid())
        return QStringLiteral("The folder %1 cannot be opened (%2).").arg(parentPath(), biErrorText(errno));
    {
        // The staged bundle takes the installed bundle's folder mode.
        const FileDescriptor root(::openat(parent.get(), stagingName.constData(), biDirectoryFlags));
        struct stat status {};
        // The sync puts the new mode on disk before the folder can become the installed one.
        if (!root.isValid() || ::fstat(root.get(), &status) != 0 || status.st_uid != ::geteuid()
            || ::fchmod(root.get(), 0755) != 0 || ::fsync(root.get()) != 0)
            return QStringLiteral("The prepared update in %1 cannot be opened.").arg(staged.stagingPath);
    }

    // The marker goes first: a start that finds a build other than its "to"
    // drops it, so it is right whether or not the exchange below happened.
    nlohmann::json marker = {{"from", fromBuild}, {"to", staged.build}};
    const QString markerFolder = QFileInfo(m_options.markerPath).path();
    if (!QDir().mkpath(markerFolder))
        return QStringLiteral("The folder %1 cannot be created.").arg(markerFolder);
    if (const auto error =
            platform::writeFileAtomically(m_options.markerPath, QByteArray::fromStdString(marker.dump() + '\n')))
        return QStringLiteral("The update cannot be recorded in %1 (%2).")
            .arg(m_options.markerPath, QString::fromStdString(error.message()));
    stepFinished(InstallStep::markerWritten);

    // RENAME_EXCHANGE swaps the two names in one step, so the bundle's path names a complete
    // bundle at each moment, either the old or the new. Both names must exist, and the file system
    // must support the exchange.
    if (::renameat2(parent.get(), stagingName.constData(), parent.get(), installedName.constData(), RENAME_EXCHANGE)
        != 0) {
        // The sentence is built before the marker is deleted, because unlink may overwrite errno.
        const QString sentence = QStringLiteral("The update cannot take the place of %1 (%2).")
                                     .arg(m_options.bundlePath, biErrorText(errno));
        ::unlink(biPath(m_options.markerPath).constData());
        return sentence;
    }
    ::fsync(parent.get());
    stepFinished(InstallStep::exchanged);
    // The old bundle, now under the staging name; a leftover should this fail.
    biRemoveTree(parent.get(), stagingName.constData());
    ::fsync(parent.get());
    stepFinished(InstallStep::oldTreeRemoved);
    // Reports success even if the old bundle could not be fully removed, since the new one is
    // already in place by then.
    return std::nullopt;
}

// A path that stagingName() does not accept is ignored, so a wrong argument deletes nothing.
void BundleInstaller::discard(const Staged &staged)
{
    const auto name = stagingName(staged.stagingPath);
    if (!name)
        return;
    const FileDescriptor parent(::open(biPath(parentPath()).constData(), biDirectoryFlags));
    if (parent.isValid()) {
        biRemoveTree(parent.get(), QFile::encodeName(*name).constData());
        ::fsync(parent.get());
    }
}

void BundleInstaller::requestRelaunch()
{
    // The request is made before quitting, so it is in place by the time the event loop ends.
    shell::launch::requestRelaunch();
    m_options.quit();
}

// Matches by name, so it would also take a folder that stage() has just prepared. It must not run
// between stage() and the install() that uses the folder.
void BundleInstaller::removeLeftovers()
{
    if (m_options.bundlePath.isEmpty())
        return;
    const FileDescriptor parent(::open(biPath(parentPath()).constData(), biDirectoryFlags));
    if (!parent.isValid())
        return;
    // closedir will close the duplicate, while parent is still needed for the removals after it.
    const int copy = ::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0);
    DIR *directory = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!directory) {
        if (copy >= 0)
            ::close(copy);
        return;
    }
    // The leading dot keeps the installed bundle itself from matching, and the closing dot keeps
    // out names that merely begin alike, such as ".Quillmote.application".
    const std::string prefix = QFile::encodeName(QLatin1Char('.') + bundleName() + QLatin1Char('.')).toStdString();
    std::vector<std::string> leftovers;
    while (const dirent *entry = ::readdir(directory)) {
        struct stat status {};
        // Files, links and folders of other users are left alone even if their name fits.
        if (std::string_view(entry->d_name).starts_with(prefix)
            && ::fstatat(parent.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)
            && status.st_uid == ::geteuid())
            leftovers.emplace_back(entry->d_name);
    }
    ::closedir(directory);
    for (const std::string &leftover : leftovers)
        biRemoveTree(parent.get(), leftover.c_str());
    if (!leftovers.empty())
        ::fsync(parent.get());
}

// Tells a start that it is the first one after an update. With a marker from 230 to 240, build 240
// gets the pair back once. Build 230, where the exchange did not happen, gets nothing, and the
// marker is gone in both cases.
std::optional<UpdateInstaller::Installed> BundleInstaller::takeInstalledMarker(std::int64_t runningBuild)
{
    QByteArray text;
    const std::error_code read = platform::readWholeFile(m_options.markerPath, text, 4096);
    // The usual start without an update before it; there is no file to delete.
    if (read == std::errc::no_such_file_or_directory)
        return std::nullopt;
    // Read once: whatever it says, it is not shown again.
    ::unlink(biPath(m_options.markerPath).constData());
    // Checked after the deletion, so a marker that cannot be read or is too long does not come up
    // again at each start.
    if (read)
        return std::nullopt;
    const auto marker = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    // The type checks come before get, which would throw for a value that is not a number.
    if (!marker.is_object() || !marker.contains("from") || !marker.contains("to")
        || !marker["from"].is_number_integer() || !marker["to"].is_number_integer())
        return std::nullopt;
    const Installed installed{marker["from"].get<std::int64_t>(), marker["to"].get<std::int64_t>()};
    if (installed.to != runningBuild)
        return std::nullopt;
    return installed;
}

} // namespace updater
