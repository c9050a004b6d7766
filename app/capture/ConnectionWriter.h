#pragma once

// Sends a connection's messages on a thread of its own, so that a peer that
// stops reading holds up only its own queue. A failed write or a full queue
// closes the connection; its reader then sees the end and the peer is
// forgotten the ordinary way.

#include "bridge/BridgeConnection.h"
#include "bridge/BridgeMessage.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace capture {

class ConnectionWriter
{
public:
    static constexpr std::size_t defaultCapacity = 64;

    explicit ConnectionWriter(std::shared_ptr<bridge::BridgeConnection> connection,
                              std::size_t capacity = defaultCapacity);
    // Closes the connection and waits for the thread.
    ~ConnectionWriter();
    ConnectionWriter(const ConnectionWriter &) = delete;
    ConnectionWriter &operator=(const ConnectionWriter &) = delete;

    // Queues one message. False (and the connection closed) when the
    // connection is closed or the queue is full.
    bool enqueue(bridge::BridgeMessage message);

    // Closes the connection once the messages queued so far are written.
    void finish();

private:
    void loop();

    std::shared_ptr<bridge::BridgeConnection> m_connection;
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<bridge::BridgeMessage> m_queue;
    bool m_stopping = false;
    bool m_finishing = false;
    bool m_failed = false;
    std::thread m_thread;
};

} // namespace capture
