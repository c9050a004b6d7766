/*
 * Turns failures into records of one shape that can be sent as JSON. Code that refuses a request
 * builds a record with error(), while transportError converts whatever exception was caught at the
 * service's boundary.
 */
#include "registration-service/ChromeRegistrationPolicy.h"

#include "platform/Json.h"

#include <system_error>

namespace registration {

RegistrationError::RegistrationError(std::string domain, int code, const std::string &message,
                                     std::optional<std::string> path)
    : std::runtime_error(message), m_domain(std::move(domain)), m_code(code), m_path(std::move(path))
{
}

nlohmann::json RegistrationError::toJson() const
{
    nlohmann::json json{{"domain", m_domain}, {"code", m_code}, {"message", message()}};
    // Without a path the key is left out, not written as null.
    if (m_path)
        json["path"] = *m_path;
    return json;
}

namespace ChromeRegistrationPolicy {

RegistrationError error(const std::string &message)
{
    return RegistrationError(serviceIdentifier, 1, message);
}

// The pointer must hold an exception, as rethrowing a null one is undefined. The specific handlers
// stand before std::exception, which would otherwise catch them and lose domain and code.
RegistrationError transportError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RegistrationError &known) {
        return known;
    } catch (const platform::json::DecodingError &decoding) {
        return RegistrationError("json", static_cast<int>(decoding.kind()), decoding.what());
    } catch (const std::system_error &system) {
        // Both standard categories carry errno values here, so ENOENT from either becomes domain
        // "posix", code 2.
        const bool posix = system.code().category() == std::generic_category()
                           || system.code().category() == std::system_category();
        return RegistrationError(posix ? posixDomain : system.code().category().name(), system.code().value(),
                                 system.what());
    } catch (const std::exception &other) {
        return RegistrationError("", 0, other.what());
    } catch (...) {
        return RegistrationError("", 0, "An unknown error occurred.");
    }
}

} // namespace ChromeRegistrationPolicy
} // namespace registration
