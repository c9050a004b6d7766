#include "app/capture/BrowserBridgePeer.h"

#include "bridge/CaptureError.h"

#include <algorithm>

#include <sys/socket.h>

namespace capture {

bool BrowserBridgePeer::can(std::string_view capability) const
{
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

void BrowserBridgePeer::send(const bridge::BridgeMessage &message)
{
    if (writer) {
        if (!writer->enqueue(message))
            throw bridge::CaptureError(bridge::ChromeCaptureError::disconnected);
        return;
    }
    if (!deliver)
        throw bridge::CaptureError(bridge::ChromeCaptureError::disconnected);
    deliver(message);
}

bool BrowserBridgePeer::trySend(const bridge::BridgeMessage &message)
{
    try {
        send(message);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void BrowserBridgePeer::close()
{
    if (writer)
        writer->finish();
    else if (connection)
        shutDown(*connection);
}

void shutDown(bridge::BridgeConnection &connection)
{
    // Wakes a send blocked on a peer that stopped reading before close()
    // waits for the connection's lock; the descriptor stays open until the
    // connection is released.
    ::shutdown(connection.fd(), SHUT_RDWR);
    connection.close();
}

} // namespace capture
