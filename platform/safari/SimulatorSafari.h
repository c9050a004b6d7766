#pragma once

// The application's Safari when a browser simulator plays it: one standing
// connection to the simulator's "safari.sock" in the application group's
// folder. Each message is a 4-byte little-endian length and a UTF-8 JSON
// object. The simulator announces its state in "state" events; the port keeps
// the last one, so installed(), running(), frontmost(), version() and
// extensionEnabled() never wait. Requests carry a serial and get one reply with the same serial.
//
// The peer is trusted only when the folder belongs to this user with mode
// 0700, the socket belongs to this user and the connected process runs as this
// user; a refused peer reads as "not installed" and is logged once. Without a
// socket the port says "not installed" and looks again about every second.
// A worker thread owns the connection; completions and change callbacks run
// on it.

#include "platform/safari/SafariPort.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace platform::safari {

inline constexpr const char *simulatorSocketName = "safari.sock";

// The errors of this port's own making, in the domain "Quillmote.Safari".
inline constexpr const char *portErrorDomain = "Quillmote.Safari";
enum class PortError : long {
    notInstalled = 1, // no trusted simulator connected
    disconnected = 2, // the connection ended before the reply
    timedOut = 3,     // no reply in time
    tooLarge = 4,     // the request exceeds the message limit
};

class SimulatorSafari final : public SafariPort
{
public:
    // The largest message either side may send.
    static constexpr std::size_t maximumMessage = 1'048'576;

    struct Options
    {
        QString folder{}; // nothing: no Safari until useFolder()
        std::chrono::milliseconds requestTimeout{5000};
        std::chrono::milliseconds retryInterval{1000};
    };

    explicit SimulatorSafari(Options options);
    // Fails the requests still waiting.
    ~SimulatorSafari() override;

    // Starts looking for the socket in the folder; ignored once a folder is set.
    void useFolder(const QString &folder);
    // Whether a trusted simulator is connected now.
    bool connected() const;

    bool installed() const override;
    std::optional<QString> version() const override;
    bool running() const override;
    bool frontmost() const override;
    // The last announced enablement; throws SafariError when not connected.
    QCoro::Task<bool> extensionEnabled(const std::string &extensionIdentifier) override;
    void showSettings(const std::string &extensionIdentifier,
                      std::function<void(std::optional<SafariError>)> completion) override;
    void dispatchMessage(const std::string &name, const std::string &extensionIdentifier,
                         const nlohmann::json &userInfo,
                         std::function<void(std::optional<SafariError>)> completion) override;
    std::shared_ptr<void> observeChanges(std::function<void()> changed) override;

    struct Shared;

private:
    void request(nlohmann::json message, std::function<void(std::optional<SafariError>)> completion);

    std::shared_ptr<Shared> m_shared;
};

} // namespace platform::safari
