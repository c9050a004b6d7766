#pragma once

// The registration service's requests: whether the browsers' host manifest
// is current ("check") and making it current ("ensure"). Each request
// re-validates the installation; requests of all service processes of the
// user run one at a time.

#include "platform/Bundle.h"
#include "registration-service/ChromeHostRegistration.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <optional>
#include <string>

namespace registration {

// The browsers whose per-user folders get the manifest, under the user's
// configuration folder. Adding a browser is one row.
struct BrowserFolder
{
    const char *name;
};
inline constexpr BrowserFolder browserFolders[] = {{"google-chrome"}, {"chromium"}};

class RegistrationService
{
public:
    // What a request works with; current() reads it from the process.
    struct Context
    {
        platform::Bundle bundle;     // the application bundle
        uid_t user = 0;
        std::optional<std::string> home;
        std::string configDirectory; // where the browsers keep their folders
        std::string extensionID;     // the configured store extension identifier
        static std::optional<Context> current(const std::string &extensionID);
    };

    explicit RegistrationService(Context context) : m_context(std::move(context)) {}

    // Validates the installation (throws RegistrationError).
    ChromeHostRegistration registration() const;
    // {"op": "check" | "ensure"} → {"current": bool, "error": null | record}.
    nlohmann::json handle(const nlohmann::json &request) const;
    // The reply to one request; holds the user's registration lock throughout.
    nlohmann::json perform(bool ensure) const;

private:
    Context m_context;
};

} // namespace registration
