#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace viewer::ui {

// One read of file facts off the main thread at a time, for a key: a new
// key (or stop()) cancels the read before it, whose result is never applied.
template<typename Key, typename Result>
class InspectorRead
{
public:
    using Reader = std::function<std::optional<Result>(std::stop_token)>;
    using Apply = std::function<void(const Key &, std::optional<Result>)>;

    explicit InspectorRead(QObject *owner) : m_owner(owner) {}
    ~InspectorRead() { stop(); }

    const std::optional<Key> &running() const { return m_running; }

    void start(const Key &key, Reader reader, Apply apply)
    {
        stop();
        m_running = key;
        auto source = std::make_shared<std::stop_source>();
        m_stop = source;
        auto *watcher = new QFutureWatcher<std::optional<Result>>(m_owner);
        QObject::connect(watcher, &QFutureWatcherBase::finished, m_owner, [this, watcher, source, key, apply] {
            watcher->deleteLater();
            if (source->stop_requested())
                return;
            m_running.reset();
            m_stop.reset();
            apply(key, watcher->result());
        });
        const std::stop_token token = source->get_token();
        watcher->setFuture(QtConcurrent::run([reader, token] { return reader(token); }));
    }

    void stop()
    {
        if (m_stop)
            m_stop->request_stop();
        m_stop.reset();
        m_running.reset();
    }

private:
    QObject *m_owner;
    std::optional<Key> m_running;
    std::shared_ptr<std::stop_source> m_stop;
};

} // namespace viewer::ui
