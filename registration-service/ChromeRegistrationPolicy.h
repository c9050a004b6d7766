#pragma once

// The error records that cross from the registration service to the
// application: a domain, a code, one user-facing sentence and, for errors
// about a file or folder, its path. On the wire:
//   {"domain": text, "code": integer, "message": text, "path": text (optional)}

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace registration {

// The service's own name, its errors' domain and the identifier of its executable.
inline constexpr const char *serviceIdentifier = "com.quillmote.chrome-registration";
// The domain of errors made from an errno.
inline constexpr const char *posixDomain = "posix";

class RegistrationError : public std::runtime_error
{
public:
    RegistrationError(std::string domain, int code, const std::string &message,
                      std::optional<std::string> path = std::nullopt);

    const std::string &domain() const { return m_domain; }
    int code() const { return m_code; }
    std::string message() const { return what(); }
    const std::optional<std::string> &path() const { return m_path; }

    nlohmann::json toJson() const;

private:
    std::string m_domain;
    int m_code;
    std::optional<std::string> m_path;
};

namespace ChromeRegistrationPolicy {

// A refusal: the service's domain, code 1, the sentence.
RegistrationError error(const std::string &message);
// Any error as a record that keeps its domain, code and sentence.
RegistrationError transportError(std::exception_ptr error);

} // namespace ChromeRegistrationPolicy
} // namespace registration
