// A stand-in for the extension's plug-in, for tests of the extension's
// process: it reports what the browser called, on which thread, and what the
// browser's objects answered, as "probe-report" messages to a page (the
// sender, or the active window's active page) and, when QUILLMOTE_PROBE_LOG
// names a file, as JSON lines appended to it.

#include "platform/safari/SafariServices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QThread>

#include <mutex>

namespace {

using namespace platform::safari;
using nlohmann::json;

// False also when no application object exists, so a report reads "mainThread": false before one
// is created.
bool probeOnMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Opens, appends one line and closes again for each report, so lines from several threads stay
// whole and a reader finds them at once. The file is created by the first report, which lets a
// test take its mere existence as the sign that the plug-in was loaded.
void probeLog(const json &report)
{
    const QString path = qEnvironmentVariable("QUILLMOTE_PROBE_LOG");
    if (path.isEmpty())
        return;
    // Local to the function, so it is ready even for the report made while the library is still
    // being loaded.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QByteArray::fromStdString(report.dump() + "\n"));
}

void probeReport(const Page &page, const json &report)
{
    // Logged before the page is looked at: with an empty page handle the report still reaches the
    // log.
    probeLog(report);
    if (page)
        page.dispatchMessageToScript("probe-report", report);
}

// The active window's active page, or an empty handle.
void probeActivePage(std::function<void(Window, Page)> done)
{
    // Each step starts from the answer to the one before, so the callbacks hold copies of `done`
    // and of the window; this function has usually returned by the time they are needed. `done`
    // gets two empty handles without a window, the window alone without a tab or page, and is not
    // called at all while an answer is outstanding.
    SafariApplication::getActiveWindow([done](std::optional<Window> window) {
        if (!window) {
            done({}, {});
            return;
        }
        window->getActiveTab([done, window = *window](std::optional<Tab> tab) {
            if (!tab) {
                done(window, {});
                return;
            }
            tab->getActivePage([done, window](std::optional<Page> page) { done(window, page.value_or(Page())); });
        });
    });
}

void probeReportToActivePage(json report)
{
    probeActivePage([report](const Window &, const Page &page) { probeReport(page, report); });
}

struct ProbeMemory
{
    // Guards the three members below, which calls on different threads read and fill.
    std::mutex mutex;
    // The first page and window seen stay here for the life of the process, as the yardstick for
    // later handles.
    Page firstPage;
    Window firstWindow;
    // Becomes null when the label is deleted elsewhere, and the next request then makes a new one.
    QPointer<QLabel> popover;
};

// One memory for the process, shared by all handlers and built on first use.
ProbeMemory &probeMemory()
{
    static ProbeMemory memory;
    return memory;
}

class ProbeHandler final : public ExtensionHandler
{
public:
    void messageReceived(const std::string &name, const Page &page, const std::optional<json> &userInfo) override
    {
        // The thread is noted here, on the calling thread; the completions further down may run on
        // another.
        json report = {{"entry", "messageReceived"}, {"name", name}, {"mainThread", probeOnMainThread()},
                       {"userInfo", userInfo.value_or(json())}};
        {
            // The lock ends with this block, before any call to the browser, so no completion can
            // meet it still held.
            std::lock_guard lock(probeMemory().mutex);
            if (!probeMemory().firstPage)
                probeMemory().firstPage = page;
            report["sameAsFirstPage"] = probeMemory().firstPage == page;
        }
        // The report leaves only after three lookups of the active window have answered, one
        // inside the other.
        if (name == "identity") {
            // Two answers for the active window, and the page reached through
            // window, tab and page getters, compared with the sender.
            SafariApplication::getActiveWindow([page, report](std::optional<Window> first) mutable {
                SafariApplication::getActiveWindow([page, report, first](std::optional<Window> second) mutable {
                    probeActivePage([page, report, first, second](const Window &window, const Page &active) mutable {
                        // True only if both answers exist, equal each other and equal the window
                        // found by the third lookup.
                        report["windowsEqual"] = first && second && *first == *second && *first == window;
                        report["activePageIsSender"] = active && active == page;
                        probeReport(page, report);
                    });
                });
            });
            return;
        }
        if (name == "screenshot") {
            // The screenshot goes back to the browser as the toolbar image.
            page.getScreenshotOfVisibleArea([page, report](std::optional<QImage> image) mutable {
                report["completionOnMainThread"] = probeOnMainThread();
                // -1 stands for no screenshot, a width no image can have.
                report["width"] = image ? image->width() : -1;
                probeActivePage([page, report, image](const Window &window, const Page &) mutable {
                    // Without a window or an image the report goes out with no "toolbarItem" key.
                    if (!window || !image) {
                        probeReport(page, report);
                        return;
                    }
                    window.getToolbarItem([page, report, image](std::optional<ToolbarItem> item) mutable {
                        if (item)
                            item->setImage(*image);
                        report["toolbarItem"] = bool(item);
                        probeReport(page, report);
                    });
                });
            });
            return;
        }
        if (name == "properties") {
            page.getProperties([page, report](std::optional<PageProperties> properties) mutable {
                // With no properties the report is still sent, but lacks these four keys.
                if (properties) {
                    report["url"] = properties->url ? properties->url->toString().toStdString() : std::string();
                    report["title"] = properties->title ? properties->title->toStdString() : std::string();
                    report["private"] = properties->usesPrivateBrowsing;
                    report["active"] = properties->active;
                }
                probeReport(page, report);
            });
            return;
        }
        // Names without a case of their own are answered at once, without asking the browser for
        // anything, so they can overtake a "properties" request still waiting.
        probeReport(page, report);
    }

    void messageReceivedFromContainingApp(const std::string &name, const std::optional<json> &userInfo) override
    {
        probeReportToActivePage({{"entry", "messageReceivedFromContainingApp"},
                                 {"name", name},
                                 {"mainThread", probeOnMainThread()},
                                 {"userInfo", userInfo.value_or(json())}});
    }

    void validateToolbarItem(const Window &window, std::function<void(bool, const QString &)> validation) override
    {
        // Answered before the lookups for the report, so the toolbar never waits for them.
        validation(true, QStringLiteral("probe"));
        bool sameWindow;
        {
            std::lock_guard lock(probeMemory().mutex);
            if (!probeMemory().firstWindow)
                probeMemory().firstWindow = window;
            // Copied out under the lock, which is released before the report starts its browser
            // calls.
            sameWindow = probeMemory().firstWindow == window;
        }
        probeReportToActivePage(
            {{"entry", "validateToolbarItem"}, {"mainThread", probeOnMainThread()}, {"sameAsFirstWindow", sameWindow}});
    }

    void popoverWillShow(const Window &) override
    {
        probeReportToActivePage({{"entry", "popoverWillShow"}, {"mainThread", probeOnMainThread()}});
    }

    QObject *popoverViewController() override
    {
        // Noted before the hop below, inside which the answer would be true whatever thread the
        // call came on.
        const bool mainThread = probeOnMainThread();
        QLabel *label = nullptr;
        // A widget must be created on the application's thread. From another thread the call is
        // queued there and blocks until `label` is filled, which needs that thread's event loop
        // running; on the application's own thread a blocking call would deadlock, hence the
        // direct one.
        QMetaObject::invokeMethod(
            qApp,
            [] {
                // Taken on the application's thread while the caller waits, so the caller must not
                // hold this mutex itself.
                std::lock_guard lock(probeMemory().mutex);
                if (!probeMemory().popover)
                    probeMemory().popover = new QLabel(QStringLiteral("Probe"));
                return probeMemory().popover.data();
            },
            mainThread ? Qt::DirectConnection : Qt::BlockingQueuedConnection, &label);
        probeReportToActivePage({{"entry", "popoverViewController"}, {"mainThread", mainThread}});
        return label;
    }

    void pageWillNavigate(const Page &page, const std::optional<QUrl> &url) override
    {
        // Goes to the navigating page itself, not to the active one; a missing URL is reported as
        // an empty string.
        probeReport(page, {{"entry", "pageWillNavigate"},
                           {"mainThread", probeOnMainThread()},
                           {"url", url ? url->toString().toStdString() : std::string()}});
    }
};

// Loading is worth a line of its own: tests check which plug-in a process loaded.
__attribute__((constructor)) void probeLoaded()
{
    // Runs while the library is being loaded, before any entry point can be called. The process id
    // needs no application object.
    probeLog({{"loaded", true}, {"pid", QCoreApplication::applicationPid()}});
}

} // namespace

// Makes a new handler at each call and keeps no pointer to it; what handlers remember lies in the
// shared memory above.
extern "C" __attribute__((visibility("default"))) ExtensionHandler *quillmoteSafariExtensionHandler()
{
    return new ProbeHandler;
}

extern "C" __attribute__((visibility("default"))) void
quillmoteSafariExtensionSetBrowser(const std::shared_ptr<platform::safari::Browser> *browser)
{
    // Passes on a copy of the shared pointer, so the caller's own may go away; a null argument
    // clears the browser.
    SafariApplication::setBrowser(browser ? *browser : nullptr);
}
