#pragma once

// Who is on the other end of a connected Unix-domain socket: the stand-in for
// checking a peer's code signature. A peer passes when it runs as the expected
// user and its executable (read through /proc/<pid>/exe, compared by device
// and inode) is the bundle's executable for the expected signing identifier;
// the process start time is read before and after the look-up and must not
// change, which narrows pid reuse. Every check fails closed.

#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Bundle;

// SO_PEERCRED of a connected Unix-domain socket.
struct PeerCredentials
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
std::optional<PeerCredentials> peerCredentials(int fd);

// A compiled requirement: which of the bundle's executables, of which
// developer team. Its text is
//   identifier "<identifier>" and team "<team>"
// where the team is exactly 10 ASCII capitals or digits.
struct CodeRequirement
{
    std::string identifier;
    std::string team;

    std::string text() const;
    // Nothing when the text is not of that form.
    static std::optional<CodeRequirement> compile(std::string_view text);
    // Whether the text is a well-formed team: exactly 10 ASCII capitals or digits.
    static bool isTeam(std::string_view text);
    bool operator==(const CodeRequirement &) const = default;
};

// Compiled requirements by text. Holds at most `capacity` entries: a text
// compiled while it is full is used but not stored; nothing is evicted.
class RequirementCache
{
public:
    static constexpr std::size_t capacity = 8;

    // The process-wide cache, created on first use.
    static RequirementCache &shared();

    // The compiled requirement, or nothing when the text does not compile.
    std::optional<CodeRequirement> lookup(const std::string &text);
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, CodeRequirement, std::less<>> m_entries;
};

namespace CodeIdentity {

// The path of the application's executable for a signing identifier: the
// main executable for the application's own identifier, else one of the
// helpers it carries (the Safari extension's inside its plug-in bundle). For
// a plug-in bundle the application is its containing application. Nothing
// for an unknown identifier, or a plug-in the application lacks.
std::optional<QString> executablePath(const Bundle &bundle, const std::string &identifier);

// Whether the peer of `fd` runs as `expectedUid` and runs the executable that
// `requirementText` names in `bundle`. Never throws; false on any failure.
bool verifyPeer(int fd, const std::string &requirementText, const Bundle &bundle, uid_t expectedUid,
                RequirementCache &cache = RequirementCache::shared());

// The same against the running executable's bundle and the process's user.
bool verifyPeer(int fd, const std::string &requirementText);

// The static check of a bundle's executable before it is started or named
// to another program: the file that `requirementText` names in `bundle` is a
// regular executable file (not a link), owned by root or `expectedUid`, and
// writable by neither group nor others. False on any failure.
bool verifyStatic(const std::string &requirementText, const Bundle &bundle, uid_t expectedUid,
                  RequirementCache &cache = RequirementCache::shared());

} // namespace CodeIdentity
} // namespace platform
