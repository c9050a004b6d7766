/*
 * Compares the host manifest in a browser's folder with the expected one and replaces it when they
 * differ. isCurrent and install share one path: openBrowser walks to the browser folder, openHosts
 * opens the folder below it and existingData reads the manifest, each step working relative to the
 * descriptor from the step before, so a path swapped in between cannot redirect it. With create
 * false, something absent is an ordinary "no"; something present that fails its checks throws in
 * both modes. Installations into one folder must not overlap, which RegistrationService ensures
 * with a lock.
 */
#include "registration-service/ChromeHostRegistration.h"

#include "platform/DesktopWording.h"
#include "platform/Uuid.h"

#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace registration {
namespace {

using Descriptor = platform::FileDescriptor;

constexpr const char *temporaryPrefix = ".quillmote-";
constexpr const char *temporarySuffix = ".json";

std::string failureMessage(ChromeHostRegistration::Failure failure)
{
    using F = ChromeHostRegistration::Failure;
    // There is no default, so a compiler can warn when a new Failure lacks a sentence; the empty
    // string is reached only by a value outside the enumerators.
    switch (failure) {
    case F::wrongFolder:
        return "The Chrome registration location is invalid.";
    case F::invalidConfiguration:
        return "This build does not have a valid Chrome extension configuration.";
    case F::missingHelper:
        return "Quillmote’s connection helper is missing. Reinstall Quillmote and try again.";
    case F::unsafeFile:
        return "The Chrome connection location contains a linked file, unsafe permissions, or an item owned by "
               "another user. Setup left it unchanged.";
    case F::io:
        return "Quillmote could not configure Chrome. Check the folder’s permissions and retry setup.";
    }
    return {};
}

// The path split at "/", empty parts dropped; nothing when a part is "." or "..".
std::optional<std::vector<std::string>> components(const std::string &path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        // At the last part find returns npos, which min turns into the path's length; start then
        // passes the end and the loop stops. "/a//b" gives an empty part, "a", an empty part and
        // "b", so the result is {"a", "b"}.
        const auto end = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, end - start);
        if (part == "." || part == "..")
            return std::nullopt;
        if (!part.empty())
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// Folders of the walk are opened for search only.
constexpr int walkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int openAt(int directory, const char *name, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::openat(directory, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Accepts only names that install itself can produce, with a UUID between prefix and suffix;
// ".quillmote-.json" leaves an empty middle, which is no UUID. The two cuts cannot overlap,
// because the prefix has a dot only at its start.
bool isTemporaryName(std::string_view name)
{
    if (!name.starts_with(temporaryPrefix) || !name.ends_with(temporarySuffix))
        return false;
    name.remove_prefix(std::strlen(temporaryPrefix));
    name.remove_suffix(std::strlen(temporarySuffix));
    return platform::parseUuid(name).has_value();
}

} // namespace

RegistrationError ChromeHostRegistration::failure(Failure failure, const std::string &folder)
{
    // The enumerator's position goes out as the code, for example 3 for unsafeFile, so reordering
    // the enumerators would change the codes that callers receive.
    return RegistrationError(failureDomain, static_cast<int>(failure), failureMessage(failure), folder);
}

// The errno value is a parameter because the calls that build the sentence may change errno
// themselves.
RegistrationError fileError(const std::string &action, const std::string &path, int code)
{
    const std::string reported = platform::desktopSentence(platform::DesktopSentence::systemReported).toStdString();
    return RegistrationError(posixDomain, code,
                             "Quillmote could not " + action + " at “" + path + "”. " + reported + " "
                                 + std::strerror(code) + " (" + std::to_string(code) + ").",
                             path);
}

// Builds the manifest only after the extension ID and the helper have passed their checks, so
// neither comparison nor installation can work with a broken configuration. The browser folder
// serves only as the path in an error.
HostManifest ChromeHostRegistration::manifest(const std::string &browserDirectory) const
{
    // Chrome extension IDs are 32 letters from a to p. The check also keeps other characters out
    // of the origin built below.
    const bool wellFormed = extensionID.size() == 32
                            && std::all_of(extensionID.begin(), extensionID.end(), [](char c) { return c >= 'a' && c <= 'p'; });
    if (!wellFormed)
        throw failure(Failure::invalidConfiguration, browserDirectory);
    struct stat helper{};
    if (::stat(helperPath.c_str(), &helper) != 0 || !S_ISREG(helper.st_mode)
        || ::access(helperPath.c_str(), X_OK) != 0)
        throw failure(Failure::missingHelper, browserDirectory);
    return HostManifest{
        .name = publicHostName,
        .description = "Quillmote video capture bridge",
        .path = helperPath,
        .type = "stdio",
        .allowed_origins = {"chrome-extension://" + extensionID + "/"},
    };
}

bool ChromeHostRegistration::isCurrent(const std::string &browserDirectory) const
{
    // Comes first so that a bad configuration or a missing helper throws even when nothing is
    // installed yet.
    const HostManifest expected = manifest(browserDirectory);
    const auto browser = openBrowser(browserDirectory, false);
    if (!browser)
        return false;
    const auto hosts = openHosts(*browser, browserDirectory, false);
    if (!hosts)
        return false;
    const auto data = existingData(*hosts, browserDirectory);
    if (!data)
        return false;
    // Contents that do not decode count as "not current" and do not throw, which lets install
    // replace a damaged manifest.
    const auto found = HostManifest::decode(*data);
    return found && found->registersSameHost(expected);
}

void ChromeHostRegistration::install(const std::string &browserDirectory) const
{
    // Also throws for an existing manifest or folder that fails its checks, so such a state is
    // never overwritten.
    if (isCurrent(browserDirectory))
        return;
    const std::string bytes = manifest(browserDirectory).encode();

    const auto browser = openBrowser(browserDirectory, true);
    if (!browser)
        throw failure(Failure::io, browserDirectory);
    const auto hosts = openHosts(*browser, browserDirectory, true);
    if (!hosts)
        throw failure(Failure::io, browserDirectory);
    // A manifest that fails its checks stops the installation.
    existingData(*hosts, browserDirectory);
    // Has to run before this installation creates its own temporary file, which would match the
    // same name pattern.
    removeStaleTemporaries(*hosts);

    const std::string temporary = temporaryPrefix
                                  + platform::uppercaseUuidString(QUuid::createUuid()).toStdString()
                                  + temporarySuffix;
    // O_EXCL makes the open fail if the name already exists, so the bytes always go into a new
    // file. Mode 0600 satisfies validate, which refuses files writable by group or others.
    Descriptor file(openAt(hosts->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600));
    if (!file.isValid())
        throw failure(Failure::io, browserDirectory);

    bool renamed = false;
    try {
        std::size_t written = 0;
        while (written < bytes.size()) {
            // A write may take only some of the bytes, so the loop continues from the count
            // reached. A result of 0 counts as a failure, since retrying it could loop forever.
            const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw failure(Failure::io, browserDirectory);
            written += static_cast<std::size_t>(n);
        }
        // The data is synced before the rename so that a crash cannot leave the final name on an
        // incomplete file. release() gives up the descriptor, so the destructor does not close it
        // a second time, and a failing close can still be reported.
        if (::fsync(file.get()) != 0 || ::close(file.release()) != 0)
            throw failure(Failure::io, browserDirectory);
        // Closed before the rename: the final name only ever appears whole.
        if (::renameat(hosts->get(), temporary.c_str(), hosts->get(), manifestFileName) != 0)
            throw failure(Failure::io, browserDirectory);
        // From here the temporary name no longer exists and the manifest is in place; a later
        // failure is reported but does not take the new manifest away.
        renamed = true;
        // Syncing the folder makes the rename itself durable, not just the file's contents.
        if (::fsync(hosts->get()) != 0)
            throw failure(Failure::io, browserDirectory);
        // Reads the result back through the full walk, so success means that the installed file
        // passes the same checks as any later one.
        if (!isCurrent(browserDirectory))
            throw failure(Failure::io, browserDirectory);
    } catch (...) {
        if (!renamed)
            ::unlinkat(hosts->get(), temporary.c_str(), 0);
        throw;
    }
}

// Walks from "/" one folder at a time, holding a descriptor for the folder reached. Returns
// nothing only when a folder is absent and create is false; other problems throw.
std::optional<ChromeHostRegistration::Descriptor>
ChromeHostRegistration::openBrowser(const std::string &browserDirectory, bool create) const
{
    // The text must equal a configured folder exactly; even an added trailing slash makes it
    // unknown and is refused.
    const bool known = std::find(browserDirectories.begin(), browserDirectories.end(), browserDirectory)
                       != browserDirectories.end();
    const auto parts = components(browserDirectory);
    if (!known || !browserDirectory.starts_with('/') || !parts)
        throw failure(Failure::wrongFolder, browserDirectory);

    Descriptor current(openAt(AT_FDCWD, "/", walkFlags));
    if (!current.isValid())
        throw fileError("open the setup folder", "/", errno);
    std::string reached;
    for (const std::string &part : *parts) {
        reached += "/" + part;
        Descriptor next(openAt(current.get(), part.c_str(), walkFlags));
        if (!next.isValid() && errno == ENOENT) {
            if (!create)
                return std::nullopt;
            // EEXIST is accepted because another process may have created the folder since the
            // failed open. The folder is opened again either way and passes through the same owner
            // and permission checks.
            if (::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
                throw fileError("create the setup folder", reached, errno);
            next = Descriptor(openAt(current.get(), part.c_str(), walkFlags));
            if (!next.isValid())
                throw fileError("open the setup folder", reached, errno);
        } else if (!next.isValid()) {
            throw fileError("open the setup folder", reached, errno);
        }
        current = std::move(next);
        struct stat status{};
        if (::fstat(current.get(), &status) != 0)
            throw fileError("inspect the setup folder", reached, errno);
        // Folders on the way may belong to root or to the user, since anyone else who owned one
        // could exchange what lies below it.
        if (status.st_uid != 0 && status.st_uid != user)
            throw failure(Failure::unsafeFile, browserDirectory);
        // Folders writable by group or others are refused, except root's with the sticky bit,
        // where users cannot rename or remove each other's entries. A root-owned folder with mode
        // 1777 passes; the same mode on the user's own folder, or 0777 on root's, does not.
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_uid != 0 || (status.st_mode & S_ISVTX) == 0))
            throw failure(Failure::unsafeFile, browserDirectory);
    }
    // The last folder follows a stricter rule than those above it: it must belong to the user, so
    // root's ownership is not enough here.
    validate(current.get(), S_IFDIR, browserDirectory);
    return current;
}

std::optional<ChromeHostRegistration::Descriptor>
ChromeHostRegistration::openHosts(const Descriptor &browser, const std::string &browserDirectory, bool create) const
{
    const std::string path = browserDirectory + "/" + hostsFolderName;
    if (create && ::mkdirat(browser.get(), hostsFolderName, 0700) != 0 && errno != EEXIST)
        throw fileError("create the Chrome connection folder", path, errno);
    // Opened for reading, unlike the folders of the walk, because install calls fsync on this
    // descriptor and an O_PATH descriptor does not allow that.
    Descriptor hosts(openAt(browser.get(), hostsFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!hosts.isValid()) {
        if (errno == ENOENT && !create)
            return std::nullopt;
        throw fileError("open the Chrome connection folder", path, errno);
    }
    validate(hosts.get(), S_IFDIR, browserDirectory);
    return hosts;
}

std::optional<std::string> ChromeHostRegistration::existingData(const Descriptor &hosts,
                                                                const std::string &browserDirectory) const
{
    const std::string path = browserDirectory + "/" + hostsFolderName + "/" + manifestFileName;
    // O_NONBLOCK keeps the open from hanging if a FIFO lies under the manifest's name; validate
    // then refuses it as not a regular file.
    const Descriptor file(openAt(hosts.get(), manifestFileName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isValid()) {
        if (errno == ENOENT)
            return std::nullopt;
        throw fileError("open the Chrome connection file", path, errno);
    }
    validate(file.get(), S_IFREG, browserDirectory);
    struct stat status{};
    // Refuses by the reported size before anything is read. The count after the loop is still
    // needed because the file may grow meanwhile: 65536 bytes are accepted, 65537 are not.
    if (::fstat(file.get(), &status) != 0 || status.st_size > static_cast<off_t>(manifestSizeLimit))
        throw failure(Failure::unsafeFile, browserDirectory);

    // Read until the end, or until one byte more than allowed.
    std::string data(manifestSizeLimit + 1, '\0');
    std::size_t total = 0;
    while (total < data.size()) {
        const ssize_t n = ::read(file.get(), data.data() + total, data.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fileError("read the Chrome connection file", path, errno);
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    if (total > manifestSizeLimit)
        throw failure(Failure::unsafeFile, browserDirectory);
    data.resize(total);
    return data;
}

void ChromeHostRegistration::validate(int fd, mode_t type, const std::string &browserDirectory) const
{
    struct stat status{};
    // A regular file must have exactly one link, since a second name would let it be changed from
    // outside this folder. Folders are exempt, as their link count normally exceeds one.
    if (::fstat(fd, &status) != 0 || status.st_uid != user || (status.st_mode & S_IFMT) != type
        || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (type == S_IFREG && status.st_nlink != 1))
        throw failure(Failure::unsafeFile, browserDirectory);
}

// Works on a best-effort basis: whatever cannot be listed, inspected or removed is skipped without
// an error, and the installation goes on.
void ChromeHostRegistration::removeStaleTemporaries(const Descriptor &hosts) const
{
    // Left by an installation that was killed before its rename. Only files
    // that would pass the manifest's own checks are removed.
    const int listing = openAt(hosts.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR *directory = ::fdopendir(listing);
    if (!directory) {
        ::close(listing);
        return;
    }
    while (const dirent *entry = ::readdir(directory)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat status{};
        // Inspects the entry itself and not a link's target, so a symbolic link fails the
        // regular-file test below and stays.
        if (::fstatat(hosts.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(status.st_mode) && status.st_uid == user && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0
            && status.st_nlink == 1)
            ::unlinkat(hosts.get(), entry->d_name, 0);
    }
    ::closedir(directory);
}

} // namespace registration
