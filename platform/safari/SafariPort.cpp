#include "platform/safari/SafariPort.h"

namespace platform::safari {
namespace {

constexpr const char *errorDomain = "Quillmote.Safari";
constexpr long notInstalled = 1;

class AbsentSafari final : public SafariPort
{
public:
    bool installed() const override { return false; }
    std::optional<QString> version() const override { return std::nullopt; }
    bool running() const override { return false; }

    QCoro::Task<bool> extensionEnabled(const std::string &) override
    {
        throw SafariError{errorDomain, notInstalled};
        co_return false;
    }

    void showSettings(const std::string &, std::function<void(std::optional<SafariError>)> completion) override
    {
        if (completion)
            completion(SafariError{errorDomain, notInstalled});
    }

    void dispatchMessage(const std::string &, const std::string &, const nlohmann::json &,
                         std::function<void(std::optional<SafariError>)> completion) override
    {
        if (completion)
            completion(SafariError{errorDomain, notInstalled});
    }
};

} // namespace

SafariPort &SafariPort::system()
{
    static AbsentSafari port;
    return port;
}

} // namespace platform::safari
