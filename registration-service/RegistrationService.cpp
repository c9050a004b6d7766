/*
 * Answers "check" and "ensure" requests about the Chrome registration with a JSON reply.
 * Context::current gathers the bundle, user and folders; handle picks the operation; perform takes
 * a per-user lock, has registration() verify the application and its helper, and then installs or
 * checks each browser folder. Nothing is installed unless all of registration()'s checks pass, and
 * exceptions raised on the way become the reply's error record.
 */
#include "registration-service/RegistrationService.h"

#include "bridge/BridgeWire.h"
#include "platform/CodeIdentity.h"
#include "platform/DesktopWording.h"
#include "platform/FileDescriptor.h"

#include <QFile>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

namespace registration {
namespace {

constexpr std::size_t configurationSizeLimit = 65536;

std::optional<std::string> absoluteVariable(const char *name)
{
    const char *value = std::getenv(name);
    // An empty value fails this test as well, because its first character is the terminator, so
    // unset, empty and relative values are treated alike.
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

// The bundle's bridge configuration as a flat object of texts.
std::map<std::string, std::string> readConfiguration(const platform::Bundle &bundle)
{
    const std::string path = QFile::encodeName(bundle.resourcesDirectory()).toStdString() + "/BridgeConfiguration.json";
    const platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isValid())
        throw fileError("read the bridge configuration", path, errno);
    // One byte more than the limit is requested so that an oversized file shows: a total of 65537
    // is refused below, 65536 is not.
    std::string bytes(configurationSizeLimit + 1, '\0');
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + total, bytes.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fileError("read the bridge configuration", path, errno);
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    bytes.resize(total);
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    const RegistrationError malformed("json", 0, "Quillmote’s bridge configuration is not in the correct format.");
    if (total > configurationSizeLimit || json.is_discarded() || !json.is_object())
        throw malformed;
    std::map<std::string, std::string> values;
    for (const auto &[key, value] : json.items()) {
        // A single number, list or nested object makes the whole configuration malformed; it is
        // not skipped.
        if (!value.is_string())
            throw malformed;
        values.emplace(key, value.get<std::string>());
    }
    return values;
}

std::string requirementFor(const std::string &identifier, const std::string &team)
{
    return platform::CodeRequirement{identifier, team}.text();
}

} // namespace

std::optional<RegistrationService::Context> RegistrationService::Context::current(const std::string &extensionID)
{
    const auto &bundle = platform::Bundle::main();
    if (!bundle)
        return std::nullopt;
    Context context{*bundle, ::getuid(), absoluteVariable("HOME"), {}, extensionID};
    // The account database is asked only when HOME gives no absolute path. If it has none either,
    // home stays empty and registration() refuses later.
    if (!context.home) {
        if (const passwd *entry = ::getpwuid(context.user); entry && entry->pw_dir && entry->pw_dir[0] == '/')
            context.home = entry->pw_dir;
    }
    // The browsers' own rule: an unset or relative XDG_CONFIG_HOME means ~/.config.
    if (const auto config = absoluteVariable("XDG_CONFIG_HOME"))
        context.configDirectory = *config;
    else if (context.home)
        context.configDirectory = *context.home + "/.config";
    return context;
}

// Goes through its checks in a fixed order and throws at the first that fails: installed location,
// folders, configuration, application signature, helper. The result can therefore be used without
// repeating them.
ChromeHostRegistration RegistrationService::registration() const
{
    const platform::Bundle &bundle = m_context.bundle;
    if (!bundle.isAtInstalledLocation())
        throw ChromeRegistrationPolicy::error(
            platform::desktopSentence(platform::DesktopSentence::installedLocationRequired).toStdString());

    // A home folder is required even when XDG_CONFIG_HOME supplies the configuration folder,
    // because perform locks on the home folder.
    if (!m_context.home || m_context.configDirectory.empty())
        throw ChromeHostRegistration::failure(ChromeHostRegistration::Failure::io, m_context.configDirectory);
    std::vector<std::string> folders;
    for (const BrowserFolder &browser : browserFolders)
        folders.push_back(m_context.configDirectory + "/" + browser.name);

    // The developer team comes from the configuration, so the configuration
    // is read and checked before the application's own check.
    const auto configuration = readConfiguration(bundle);
    const auto value = [&](const char *key) -> std::optional<std::string> {
        const auto found = configuration.find(key);
        return found == configuration.end() ? std::nullopt : std::optional(found->second);
    };
    // A missing key yields no value, which differs from any text, so absence is refused just like
    // a wrong value. The mere presence of developmentDirectory is enough to refuse, whatever it
    // holds.
    if (configuration.empty() || value("hostName") != publicHostName || value("extensionID") != m_context.extensionID
        || configuration.contains("developmentDirectory"))
        throw ChromeRegistrationPolicy::error("This build cannot configure the public Chrome connection.");
    // The team is the first ten characters of appGroup: "ABCDE12345.example" gives "ABCDE12345". A
    // shorter value is taken whole, and a missing one gives an empty team.
    const std::string team = value("appGroup").value_or("").substr(0, 10);
    if (!platform::CodeIdentity::verifyStatic(requirementFor(bridge::BridgeWire::applicationIdentifier, team), bundle,
                                              m_context.user))
        throw ChromeRegistrationPolicy::error("Quillmote’s signature could not be verified. Reinstall Quillmote.");

    const auto helper = platform::CodeIdentity::executablePath(bundle, bridge::BridgeWire::nativeHostIdentifier);
    const std::string helperPath = helper ? QFile::encodeName(*helper).toStdString() : std::string();
    char resolved[PATH_MAX];
    if (helperPath.empty() || !::realpath(helperPath.c_str(), resolved))
        throw ChromeRegistrationPolicy::error("Quillmote’s Chrome helper is missing. Reinstall Quillmote.");
    const std::string unverified = "Quillmote’s Chrome helper could not be verified. Reinstall Quillmote.";
    // The paths differ if any part of helperPath is a symbolic link. Such a helper is refused
    // because this path goes into the manifest, and a link could later lead the browser to another
    // program.
    if (helperPath != resolved)
        throw ChromeRegistrationPolicy::error(unverified);
    if (!platform::CodeIdentity::verifyStatic(requirementFor(bridge::BridgeWire::nativeHostIdentifier, team), bundle,
                                              m_context.user))
        throw ChromeRegistrationPolicy::error(unverified);

    return ChromeHostRegistration{m_context.extensionID, helperPath, std::move(folders), m_context.user};
}

nlohmann::json RegistrationService::handle(const nlohmann::json &request) const
{
    // On a request that is not an object find returns end(), and an "op" that is not text equals
    // neither name, so both get the "unavailable" reply.
    const auto op = request.find("op");
    if (op != request.end() && *op == "check")
        return perform(false);
    if (op != request.end() && *op == "ensure")
        return perform(true);
    return {{"current", false},
            {"error", RegistrationError(serviceIdentifier, 2, "Chrome setup service is unavailable.").toJson()}};
}

nlohmann::json RegistrationService::perform(bool ensure) const
{
    try {
        // One request at a time for this user, across service processes.
        platform::FileDescriptor lock;
        // Without a home no lock is taken, but registration() then throws before any browser
        // folder is touched.
        if (m_context.home) {
            lock = platform::FileDescriptor(::open(m_context.home->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!lock.isValid())
                throw fileError("open the setup folder", *m_context.home, errno);
            int locked;
            // Waits until another holder is done. The lock sits on the home folder itself, so no
            // lock file is needed, and it lasts until the descriptor is closed at the end of the
            // try block.
            do
                locked = ::flock(lock.get(), LOCK_EX);
            while (locked != 0 && errno == EINTR);
            if (locked != 0)
                throw fileError("open the setup folder", *m_context.home, errno);
        }
        const ChromeHostRegistration registration = this->registration();
        if (ensure) {
            // The first folder that fails ends the loop by throwing; folders handled before it
            // keep their new manifest.
            for (const auto &folder : registration.browserDirectories)
                registration.install(folder);
        }
        bool current = true;
        // isCurrent stands on the left so that it runs for every folder even after one was not
        // current. If the first is outdated and the second fails its checks, the reply carries
        // that error and not just false.
        for (const auto &folder : registration.browserDirectories)
            current = registration.isCurrent(folder) && current;
        return {{"current", current}, {"error", nullptr}};
    } catch (...) {
        return {{"current", false},
                {"error", ChromeRegistrationPolicy::transportError(std::current_exception()).toJson()}};
    }
}

} // namespace registration
