/*
 * Moves messages from callers to the connection through a bounded queue that one thread drains.
 * enqueue() does not wait for a send; a failure on either side sets m_failed, which turns every
 * later message away. finish() lets the queue run empty first, while the destructor drops what is
 * left.
 */
#include "app/capture/ConnectionWriter.h"

#include "app/capture/BrowserBridgePeer.h"
#include "platform/Log.h"

namespace capture {

// m_thread is declared last, so the mutex, queue and flags exist before loop() starts to use them.
ConnectionWriter::ConnectionWriter(std::shared_ptr<bridge::BridgeConnection> connection, std::size_t capacity)
    : m_connection(std::move(connection))
    , m_capacity(capacity)
    , m_thread([this] { loop(); })
{
}

ConnectionWriter::~ConnectionWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Shutting down before the join ends a send that a silent peer is blocking; without it the
    // join could hang.
    shutDown(*m_connection);
    m_thread.join();
}

bool ConnectionWriter::enqueue(bridge::BridgeMessage message)
{
    {
        std::lock_guard lock(m_mutex);
        // Never asks the connection itself: its lock is held through a blocked send.
        if (!m_stopping && !m_finishing && !m_failed && m_queue.size() < m_capacity) {
            m_queue.push_back(std::move(message));
            m_wake.notify_one();
            return true;
        }
        m_failed = true;
    }
    shutDown(*m_connection);
    return false;
}

void ConnectionWriter::finish()
{
    std::lock_guard lock(m_mutex);
    m_finishing = true;
    m_wake.notify_one();
}

void ConnectionWriter::loop()
{
    for (;;) {
        bridge::BridgeMessage message;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_finishing || !m_queue.empty(); });
            if (m_stopping)
                return;
            // An empty queue here means finish() was called; with messages left the loop goes on
            // sending.
            if (m_queue.empty()) {
                lock.unlock();
                shutDown(*m_connection);
                return;
            }
            message = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            m_connection->send(message);
        } catch (const std::exception &error) {
            qCInfo(platform::log::category("bridge")) << "Closing a connection after a failed send:" << error.what();
            shutDown(*m_connection);
            std::lock_guard lock(m_mutex);
            m_failed = true;
            m_queue.clear();
        }
    }
}

} // namespace capture
