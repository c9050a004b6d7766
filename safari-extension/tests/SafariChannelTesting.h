#pragma once

// Shared pieces of the page-channel tests: replies as page scripts send them,
// an awaited operation's outcome, and the lines written to the log.

#include "safari-extension/SafariCallbackGate.h"
#include "safari-extension/SafariRecords.h"

#include "bridge/CaptureError.h"

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStringList>

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace channeltesting {

using safariextension::SafariScriptReply;

inline SafariScriptReply reply(std::string id, std::string document, std::string kind)
{
    SafariScriptReply r;
    r.id = std::move(id);
    r.document = std::move(document);
    r.kind = std::move(kind);
    return r;
}

// "discoveryStarted" of a document at `path` (nullopt: sends none).
inline SafariScriptReply started(const std::string &id, const std::string &document, bool top,
                                 std::optional<std::vector<int>> path, int children, bool hasVideo = true,
                                 std::optional<std::set<int>> scriptless = std::nullopt)
{
    SafariScriptReply r = reply(id, document, "discoveryStarted");
    r.top = top;
    r.hasVideo = hasVideo;
    r.framePath = std::move(path);
    r.childFrameCount = children;
    r.scriptlessFrames = std::move(scriptless);
    return r;
}

inline SafariScriptReply discovered(const std::string &id, const std::string &document,
                                    std::optional<int> children = std::nullopt)
{
    SafariScriptReply r = reply(id, document, "discovery");
    r.discovery = safariextension::SafariDiscovery{};
    r.childFrameCount = children;
    return r;
}

template<typename T>
struct Outcome
{
    int resumed = 0;
    std::optional<T> value;
    std::exception_ptr error;

    bool done() const { return resumed > 0; }
    std::optional<bridge::ChromeCaptureError> code() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const bridge::CaptureError &e) {
            return e.code();
        } catch (...) {
            return std::nullopt;
        }
    }
    bool cancelled() const
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const safariextension::SafariCancelled &) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

template<typename T>
QCoro::Task<void> record(QCoro::Task<T> task, Outcome<T> &outcome)
{
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    ++outcome.resumed;
}

// Runs the posted events when it goes: declared between a manual clock and a
// channel, it lets the channel's stopped timers end before the clock goes.
struct DrainEvents
{
    ~DrainEvents() { QCoreApplication::processEvents(); }
};

// Collects what reaches Qt's message handler while it lives, with the info
// lines of the channel's categories turned on.
class ChannelLog
{
public:
    ChannelLog()
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("com.quillmote.ui-preview.SafariExtension.*.info=true"));
        m_previous = qInstallMessageHandler(&ChannelLog::handle);
    }
    ~ChannelLog()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules({});
    }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        s_lines.push_back(QString::fromUtf8(context.category) + QStringLiteral(": ") + message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace channeltesting
