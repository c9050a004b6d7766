#pragma once

// The application's client of the registration service Tallowmere, which
// checks and installs the browsers' native-messaging host manifest. Each
// request verifies the service executable in the bundle, starts it, asks one
// question and turns every outcome into exactly one result.

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace platform {
class Bundle;
}

namespace capture {

// A failure of Chrome setup: one user-facing sentence, the domain and code
// it came with, and the file or folder it is about, if any.
class ChromeSetupError : public std::runtime_error
{
public:
    ChromeSetupError(QString domain, int code, const QString &message, std::optional<QString> path = std::nullopt);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }
    const std::optional<QString> &path() const { return m_path; }

private:
    QString m_domain;
    int m_code;
    std::optional<QString> m_path;
};

namespace ChromeRegistrationPolicy {
// The service's name and identifier, and the domain of the client's own errors.
inline constexpr const char *serviceIdentifier = "com.quillmote.chrome-registration";
// The client's own failures: the service's domain, code 1.
ChromeSetupError error(const QString &message);
} // namespace ChromeRegistrationPolicy

class ChromeRegistrationClient
{
public:
    static constexpr std::chrono::milliseconds timeout{10000};

    // Asks the running application's bundle's service. With `ensure` false it
    // only checks; with `ensure` true it installs the manifest unless it is
    // current. Returns whether the manifest is current; throws ChromeSetupError.
    static QCoro::Task<bool> request(bool ensure);
    // The same for a given bundle and waiting time.
    static QCoro::Task<bool> request(const platform::Bundle &bundle, bool ensure,
                                     std::chrono::milliseconds waiting = timeout);
};

// The unpacked development copy of the browser extension, for development builds.
namespace DevelopmentExtensionLocation {
// "Contents/Resources/DevelopmentExtension" in the bundle, else "Quillmote-Chrome"
// beside it: the first that holds "manifest.json"; nothing outside development.
std::optional<QString> resolve(const QString &appPath, bool isDevelopment);
} // namespace DevelopmentExtensionLocation

} // namespace capture
