// Tallowmere: checks and installs the browsers' native-messaging host
// manifest for the Quillmote application that started it. It answers one
// request on the socket it was given as standard input, then exits when the
// application closes its end.

#include "bridge/BridgeConfiguration.h"
#include "bridge/BridgeWire.h"
#include "platform/Bundle.h"
#include "platform/CodeIdentity.h"
#include "platform/ServiceConnection.h"
#include "registration-service/RegistrationService.h"

#include <unistd.h>

int main()
{
    const platform::ServiceEndpoint endpoint(STDIN_FILENO);
    const auto context = registration::RegistrationService::Context::current(QUILLMOTE_CHROME_EXTENSION_ID);
    if (!context)
        return 1;

    // Only the same user's Quillmote of this bundle may ask.
    std::string team;
    try {
        team = bridge::BridgeWire::teamIdentifier(bridge::BridgeConfiguration::load(context->bundle)).value_or("");
    } catch (const std::exception &) {
    }
    const std::string requirement =
        platform::CodeRequirement{bridge::BridgeWire::applicationIdentifier, team}.text();
    if (!endpoint.callerIs(requirement, context->bundle))
        return 1;

    const auto request = endpoint.receive();
    if (!request)
        return 1;
    const registration::RegistrationService service(*context);
    if (!endpoint.reply(service.handle(*request)))
        return 1;
    endpoint.waitUntilClosed();
    return 0;
}
