#pragma once

// Checks and installs the native-messaging host manifest in the browsers'
// folders. Every folder on the way is opened without following links and its
// owner and permissions are checked; an existing manifest is size-limited and
// checked before it is read; a new one is written under a temporary name,
// synced and renamed into place.

#include "platform/FileDescriptor.h"
#include "registration-service/ChromeRegistrationPolicy.h"
#include "registration-service/HostManifest.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace registration {

// The host name the browsers start the helper for.
inline constexpr const char *publicHostName = "com.quillmote.capture";
inline constexpr const char *manifestFileName = "com.quillmote.capture.json";
inline constexpr const char *hostsFolderName = "NativeMessagingHosts";
// The largest manifest read.
inline constexpr std::size_t manifestSizeLimit = 65536;

struct ChromeHostRegistration
{
    // In their order: the position is the error code.
    enum class Failure { wrongFolder, invalidConfiguration, missingHelper, unsafeFile, io };
    static constexpr const char *failureDomain = "registration.ChromeHostRegistration.Failure";
    static RegistrationError failure(Failure failure, const std::string &folder);

    std::string extensionID;
    // The native host executable, <application>/Contents/MacOS/QuillmoteNativeHost.
    std::string helperPath;
    // One folder per browser (…/google-chrome, …/chromium).
    std::vector<std::string> browserDirectories;
    // The user who must own what is read and written.
    uid_t user = 0;

    // Whether the manifest in the browser folder is the expected one. Creates
    // nothing. Throws RegistrationError.
    bool isCurrent(const std::string &browserDirectory) const;
    // Makes the manifest current, creating folders as needed; writes nothing
    // when it already is. Throws RegistrationError.
    void install(const std::string &browserDirectory) const;

    // The expected manifest. Throws RegistrationError.
    HostManifest manifest(const std::string &browserDirectory) const;

private:
    using Descriptor = platform::FileDescriptor;

    std::optional<Descriptor> openBrowser(const std::string &browserDirectory, bool create) const;
    std::optional<Descriptor> openHosts(const Descriptor &browser, const std::string &browserDirectory,
                                        bool create) const;
    std::optional<std::string> existingData(const Descriptor &hosts, const std::string &browserDirectory) const;
    void validate(int fd, mode_t type, const std::string &browserDirectory) const;
    void removeStaleTemporaries(const Descriptor &hosts) const;
};

// "Quillmote could not <action> at “<path>”. the system reported: <reason> (<errno>)."
RegistrationError fileError(const std::string &action, const std::string &path, int code);

} // namespace registration
