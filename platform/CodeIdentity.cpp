/*
 * Decides whether a socket peer, or a file on disk, is the bundle executable that a requirement
 * text names. The text goes through RequirementCache to become a CodeRequirement, whose identifier
 * executablePath() turns into a path. verifyPeer() then compares that file with the one the peer
 * is running, while verifyStatic() looks only at the file's type, owner and mode. Both give false
 * as soon as one step yields nothing.
 */
#include "platform/CodeIdentity.h"

#include "platform/Bundle.h"
#include "platform/FileDescriptor.h"

#include <QFile>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>

namespace platform {
namespace {

constexpr std::string_view kIdentifierPrefix = "identifier \"";
// Begins with the quote that closes the identifier and ends with the one that opens the team.
constexpr std::string_view kTeamInfix = "\" and team \"";

// Helper executables by signing identifier; the main executable answers to
// the bundle's own identifier. A helper with a plug-in lives in that plug-in
// bundle's Contents/MacOS, the others in the application's.
struct Helper
{
    std::string_view identifier;
    const char *executable;
    const char *plugIn = nullptr;
};
constexpr std::array kHelpers{
    Helper{"com.quillmote.native-host", "QuillmoteNativeHost"},
    Helper{"com.quillmote.ui-preview.SafariExtension", "QuillmoteSafariExtension", "QuillmoteSafariExtension.appex"},
    Helper{"com.quillmote.chrome-registration", "Tallowmere"},
};

// Accepts ASCII letters, digits, dots and hyphens, whatever the locale. Since quotes are refused,
// an accepted identifier cannot contain the infix that separates it from the team.
bool isIdentifier(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                        || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

using Descriptor = platform::FileDescriptor;

// Field 22 of /proc/<pid>/stat (the start time in clock ticks since boot).
std::optional<std::uint64_t> startTime(int processDirectory)
{
    const Descriptor file(::openat(processDirectory, "stat", O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return std::nullopt;
    char buffer[1024];
    std::size_t total = 0;
    // One read may return only part of the file, so reading goes on until end of file or a full
    // buffer.
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer + total, sizeof buffer - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0 || (total += static_cast<std::size_t>(n)) == sizeof buffer)
            break;
    }
    const std::string_view text(buffer, total);
    // The command name in parentheses may hold spaces and parentheses itself.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    // Fields from 3 on follow the name; field 22 is the 20th of them.
    for (int field = 3; field <= 22; ++field) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(start);
        // Without a further space, find() gives npos, which min() cuts down to the end of the
        // text.
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == 22) {
            std::uint64_t value = 0;
            const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, value);
            // The whole field has to be digits; a number followed by anything else is refused.
            if (ec != std::errc() || ptr != rest.data() + end)
                return std::nullopt;
            return value;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

} // namespace

std::optional<PeerCredentials> peerCredentials(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel writes back the length it filled in, and a shorter one would leave fields at
    // zero.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

std::string CodeRequirement::text() const
{
    return std::string(kIdentifierPrefix) + identifier + std::string(kTeamInfix) + team + "\"";
}

std::optional<CodeRequirement> CodeRequirement::compile(std::string_view text)
{
    if (!text.starts_with(kIdentifierPrefix) || !text.ends_with('"'))
        return std::nullopt;
    text.remove_prefix(kIdentifierPrefix.size());
    text.remove_suffix(1);
    // Splits at the first infix. A second one would fall into the team part, which isTeam() then
    // refuses for its length and its quotes.
    const auto infix = text.find(kTeamInfix);
    if (infix == std::string_view::npos)
        return std::nullopt;
    CodeRequirement requirement{std::string(text.substr(0, infix)),
                                std::string(text.substr(infix + kTeamInfix.size()))};
    if (!isIdentifier(requirement.identifier) || !isTeam(requirement.team))
        return std::nullopt;
    return requirement;
}

bool CodeRequirement::isTeam(std::string_view text)
{
    if (text.size() != 10)
        return false;
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

RequirementCache &RequirementCache::shared()
{
    static RequirementCache cache;
    return cache;
}

std::optional<CodeRequirement> RequirementCache::lookup(const std::string &text)
{
    // Held while compiling too, so two threads asking for the same new text do not both compile
    // it. Callers get a copy, so nothing they hold points into the map after the lock is released.
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_entries.find(text); found != m_entries.end())
        return found->second;
    auto compiled = CodeRequirement::compile(text);
    // Texts that fail to compile are not stored, so they cannot use up the few places; they are
    // parsed again on each call.
    if (compiled && m_entries.size() < capacity)
        m_entries.emplace(text, *compiled);
    return compiled;
}

std::size_t RequirementCache::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

namespace CodeIdentity {

std::optional<QString> executablePath(const Bundle &bundle, const std::string &identifier)
{
    // Names resolve in the application: from inside a plug-in, its
    // containing application's bundle.
    const std::optional<Bundle> container = bundle.containingApplication();
    // Refers into the optional above when there is a container, so that optional has to live as
    // long as this reference.
    const Bundle &application = container ? *container : bundle;
    // Tried before the helpers, so the application's own identifier wins. The check for empty
    // keeps a bundle without an identifier from matching an empty request.
    if (!identifier.empty() && QString::fromStdString(identifier) == application.identifier())
        return application.mainExecutablePath();
    for (const Helper &helper : kHelpers) {
        if (helper.identifier != identifier)
            continue;
        const QString name = QString::fromLatin1(helper.executable);
        if (!helper.plugIn)
            return application.executablePath(name);
        const auto plugIn = application.plugIn(QString::fromLatin1(helper.plugIn));
        if (!plugIn)
            return std::nullopt;
        return plugIn->executablePath(name);
    }
    return std::nullopt;
}

bool verifyPeer(int fd, const std::string &requirementText, const Bundle &bundle, uid_t expectedUid,
                RequirementCache &cache)
{
    const auto requirement = cache.lookup(requirementText);
    if (!requirement)
        return false;
    const auto credentials = peerCredentials(fd);
    // These credentials date from when the connection was made, not from now. A pid of 0 means the
    // peer's process has no number visible here, so there is no directory to open.
    if (!credentials || credentials->pid <= 0 || credentials->uid != expectedUid)
        return false;

    const auto expectedPath = executablePath(bundle, requirement->identifier);
    struct stat expected{};
    // stat() follows links, so the comparison below uses the file that would really run;
    // verifyStatic() uses lstat() to refuse a link instead.
    if (!expectedPath || ::stat(QFile::encodeName(*expectedPath).constData(), &expected) != 0
        || !S_ISREG(expected.st_mode))
        return false;

    // Everything below goes through this one directory descriptor: if the pid
    // is reused meanwhile, the look-ups fail instead of reading the newcomer.
    const std::string directory = "/proc/" + std::to_string(credentials->pid);
    const Descriptor process(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (process.get() < 0)
        return false;
    struct stat owner{};
    // The owner of the directory follows the process's present effective user, so a peer that has
    // changed user since connecting is refused.
    if (::fstat(process.get(), &owner) != 0 || owner.st_uid != expectedUid)
        return false;
    const auto before = startTime(process.get());
    if (!before)
        return false;
    struct stat running{};
    // With flags 0 the link is followed to the running file itself. If the file on disk has been
    // replaced since the peer started, the inode differs and the peer fails even under the same
    // path.
    if (::fstatat(process.get(), "exe", &running, 0) != 0)
        return false;
    const auto after = startTime(process.get());
    if (!after || *after != *before)
        return false;
    return running.st_dev == expected.st_dev && running.st_ino == expected.st_ino;
}

bool verifyStatic(const std::string &requirementText, const Bundle &bundle, uid_t expectedUid,
                  RequirementCache &cache)
{
    const auto requirement = cache.lookup(requirementText);
    if (!requirement)
        return false;
    const auto path = executablePath(bundle, requirement->identifier);
    struct stat file{};
    if (!path || ::lstat(QFile::encodeName(*path).constData(), &file) != 0)
        return false;
    // For example, mode 0755 passes, 0775 fails on the group write bit and 0644 fails for lack of
    // the owner's execute bit.
    return S_ISREG(file.st_mode) && (file.st_mode & S_IXUSR) != 0
           && (file.st_uid == 0 || file.st_uid == expectedUid) && (file.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool verifyPeer(int fd, const std::string &requirementText)
{
    const auto &bundle = Bundle::main();
    if (!bundle)
        return false;
    // Uses the real user id of this process and, by default, the shared cache.
    return verifyPeer(fd, requirementText, *bundle, ::getuid());
}

} // namespace CodeIdentity
} // namespace platform
