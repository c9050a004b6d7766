// The stored usage queue: one enqueue (validate, prune, persist) at 10, 500
// and 1,000 envelopes and at about 1 MiB, beside writeFileAtomically of the
// same bytes; and a load of 1,000 envelopes beside Python's json.load.
// Prints one line per figure: name key=value ….
#include "bench/BenchTiming.h"
#include "app/analytics/UsageAnalytics.h"
#include "app/analytics/UsageValidation.h"

#include "platform/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace analytics;

namespace {

using bench::median;

using Clock = std::chrono::steady_clock;

// Calls the work once and drops its result. The steady clock does not jump when the system time is
// set.
template<typename F>
double millisecondsOf(F &&work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The address, "production" and "2026-01" come back joined by bars as the key loadFigure passes to
// UsageStateFile::read, so change them in both places.
UsageConfiguration configuration()
{
    return {QUrl(QStringLiteral("https://collector.example/v1/events")), "production", "2026-01", "beta", true};
}

UsageContext context()
{
    return {"1.4.2", "42", "12.0.0", std::nullopt, "x86_64", "en-US", "en-US"};
}

// A capture with every diagnostic: the largest envelopes the vocabulary makes.
usage::CaptureFinished largeCapture()
{
    usage::CaptureFinished e{UsageCaptureTrigger::safariExtension, UsageRouting::automatic, UsageBrowser::safari,
                             UsageCaptureOutcome::failed, UsageCaptureMethod::none, UsageFallback::automatic,
                             UsageReason::extensionIncompatible, UsageDuration::thirtyTo60s, {}};
    // A reference, so the assignments below land in the event that is returned.
    auto &d = e.diagnostics;
    d.extensionVersion = "12345678.12345678.12345678.12345";
    d.extensionBuild = "12345678.12345678.12345678.12345";
    d.browserMajor = 9999;
    d.failureStage = UsageCaptureStage::fallbackWait;
    d.failureCode = UsageCaptureCode::routingUpdateRequired;
    d.initialFailureReason = UsageReason::extensionIncompatible;
    d.initialFailureStage = UsageCaptureStage::fallbackWait;
    d.initialFailureCode = UsageCaptureCode::routingUpdateRequired;
    // The times agree with each other: 40,000,000 waiting and 46,400,000 active make the total of
    // 86,400,000 ms, which is 24 hours. Keep the sum when changing one of them.
    d.totalMS = 86'400'000;
    d.waitMS = 40'000'000;
    d.activeMS = 46'400'000;
    d.routingMS = 46'400'000;
    d.browserMS = 46'400'000;
    d.saveMS = 46'400'000;
    return e;
}

// A recorder with a state file in a temporary folder of its own, so no figure starts from
// another's queue. The order of the fields matters: path is made from folder, recorder from path,
// and destruction in reverse removes the folder last.
struct Recorder
{
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("state.json"));
    UsageAnalytics recorder{path, false, platform::Clock::system(), [](QUrl, QByteArray) -> QCoro::Task<UsageDelivery::Response> {
                                // Uploads pause at once, so the queue only grows.
                                co_return UsageDelivery::Response{404, {}, {}, {}};
                            }};

    Recorder() { recorder.configure(true, configuration(), context, {}); }

    // Adds until the queue holds at least count envelopes. It ends only because adding makes the
    // queue grow, so count must stay within what the queue keeps.
    void fill(std::size_t count, bool large)
    {
        while (recorder.state()->queue.size() < count)
            add(large);
    }

    void add(bool large)
    {
        if (large) {
            auto operation = recorder.beginOperation(UsageEntry::extension);
            recorder.record(usage::CaptureRequested{UsageCaptureTrigger::safariExtension, UsageRouting::automatic},
                            operation);
            // The size is read again after the first record. At 1,000 the second event is left
            // out, so filling does not push the queue past that number.
            if (recorder.state()->queue.size() < 1'000)
                recorder.record(largeCapture(), operation);
        } else {
            recorder.recordUser(usage::SearchUsed{12345}, UsageEntry::appAction);
        }
    }
};

// Fills to one below count, so that the first timed call brings the queue to count. The 30 calls
// share one recorder and nothing is taken out between them, so the size printed is the one after
// the last call.
void enqueueFigure(const char *name, std::size_t count, bool large)
{
    Recorder r;
    r.fill(count - 1, large);
    std::vector<double> enqueue, floor;
    for (int i = 0; i < 30; ++i) {
        enqueue.push_back(millisecondsOf([&] {
            // The timed event is a small search in both cases; large changes only the number in it
            // and the queue it joins.
            r.recorder.recordUser(large ? UsageEvent(usage::SearchUsed{1}) : UsageEvent(usage::SearchUsed{2}),
                                  UsageEntry::appAction);
        }));
        // Encoded outside the timed part, so the floor is the file write alone. Taking the bytes
        // anew each round keeps the floor at the size the enqueue has just reached.
        const QByteArray bytes = QByteArray::fromStdString(r.recorder.state()->encoded());
        // A second file in the same folder, so the floor leaves the recorder's state file alone.
        const QString other = r.folder.filePath(QStringLiteral("floor.json"));
        floor.push_back(millisecondsOf([&] { platform::writeFileAtomically(other, bytes); }));
    }
    const auto bytes = r.recorder.state()->encoded().size();
    std::printf("%s envelopes=%zu state_bytes=%zu enqueue_ms=%.3f floor_write_ms=%.3f ratio=%.2f\n", name,
                r.recorder.state()->queue.size(), bytes, median(enqueue), median(floor),
                median(enqueue) / median(floor));
}

// Reads back the file the recorder wrote while filling. The recorder stays alive to the end of the
// function, because its temporary folder holds that file.
void loadFigure()
{
    Recorder r;
    r.fill(1'000, false);
    const QString path = r.path;
    std::vector<double> load;
    for (int i = 0; i < 30; ++i)
        load.push_back(millisecondsOf([&] {
            auto state = UsageStateFile::read(path, "https://collector.example/v1/events|production|2026-01");
            // Validation is inside the timed part, so the figure covers reading and checking,
            // while the Python peer only parses.
            std::erase_if(state->queue, [](const UsageEnvelope &e) { return !UsageValidation::valid(e); });
            // A lost or refused envelope stops the program, so a time for a shorter queue is never
            // printed.
            if (state->queue.size() != 1'000)
                std::abort();
        }));
    // Python times each load itself, so starting the interpreter is not counted. It prints element
    // 15 of 30 sorted times, the upper of the two middle ones.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys,time\nts=[]\nfor _ in range(30):\n t=time.perf_counter()\n"
                                 " json.load(open(sys.argv[1]))\n ts.append((time.perf_counter()-t)*1000)\n"
                                 "print(sorted(ts)[15])"),
                  path});
    python.waitForFinished(60'000);
    const double peer = python.readAllStandardOutput().trimmed().toDouble();
    std::printf("usage_load envelopes=1000 file_bytes=%lld load_validate_ms=%.3f python_json_load_ms=%.3f ratio=%.2f\n",
                static_cast<long long>(QFileInfo(path).size()), median(load), peer, median(load) / peer);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    enqueueFigure("usage_enqueue", 10, false);
    enqueueFigure("usage_enqueue", 500, false);
    enqueueFigure("usage_enqueue", 1'000, false);
    enqueueFigure("usage_enqueue_1mib", 1'000, true);
    loadFigure();
    return 0;
}
