// Reading and digesting an 80,000,000-byte attachment (open, checks, 64 KiB
// reads into one buffer, SHA-256) beside `sha256sum` of the same file, timed
// around the process in the same run. The file is in the page cache for both.
// Goal: at most 1.3× sha256sum.
#include "app/feedback/FeedbackAttachmentReader.h"

#include "bench/BenchSummary.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

namespace {

// Set when attachmentFile() first runs and deleted by main after the benchmarks. It stays null if
// no benchmark asked for the file.
QTemporaryDir *benchDirectory = nullptr;

// PNG-signed random bytes: nothing compresses or skips.
QString attachmentFile()
{
    // The initializer runs once, so both benchmarks read the very same file. An empty path records
    // that it could not be written, and each benchmark then skips itself.
    static const QString path = [] {
        benchDirectory = new QTemporaryDir;
        const QString file = benchDirectory->filePath(QStringLiteral("large.png"));
        QByteArray data(qsizetype(feedback::maxAttachmentBytes), Qt::Uninitialized);
        std::mt19937_64 random(43);
        // Copies whole 8-byte words, and the bound keeps the last one inside the buffer.
        // 80,000,000 / 8 is exactly 10,000,000 words, so no tail is left unfilled.
        for (qsizetype i = 0; i + 8 <= data.size(); i += 8) {
            const auto word = random();
            std::memcpy(data.data() + i, &word, 8);
        }
        // Has to follow the random fill, which would otherwise overwrite these first eight bytes.
        std::memcpy(data.data(), "\x89PNG\r\n\x1a\n", 8);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
            return QString();
        // The QFile closes as the lambda returns, flushing its buffer before any caller sees the
        // path.
        return file;
    }();
    return path;
}

void BM_FeedbackReaderRead(benchmark::State &state)
{
    // Fetched ahead of the loop, so the first call's work of generating and writing the file is
    // not timed.
    const QString path = attachmentFile();
    if (path.isEmpty()) {
        state.SkipWithError("the attachment file could not be written");
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    for (auto _ : state) {
        // The attachment is built and destroyed within each iteration, so the cost of allocating
        // and releasing its memory is part of the figure.
        auto attachment = feedback::FeedbackAttachmentReader::read(url, feedback::maxAttachmentBytes);
        benchmark::DoNotOptimize(attachment);
    }
    state.SetBytesProcessed(state.iterations() * feedback::maxAttachmentBytes);
}

void BM_Sha256sum(benchmark::State &state)
{
    const QString sha256sum = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
    const QString path = attachmentFile();
    if (sha256sum.isEmpty() || path.isEmpty()) {
        state.SkipWithError("sha256sum or the attachment file is missing");
        return;
    }
    for (auto _ : state) {
        // The clock starts before the process does, so launching sha256sum counts towards its
        // time.
        const auto start = std::chrono::steady_clock::now();
        QProcess process;
        process.start(sha256sum, {path});
        if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            state.SkipWithError("sha256sum failed");
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Without this call a UseManualTime benchmark would have no time to report for the
        // iteration.
        state.SetIterationTime(elapsed.count());
    }
    state.SetBytesProcessed(state.iterations() * feedback::maxAttachmentBytes);
}

// Benchmarks run in the order they are registered, so unless a filter leaves it out the reader
// goes first and creates the file.
BENCHMARK(BM_FeedbackReaderRead)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The console report, then one line of both figures and their ratio.
    bench::SummaryReporter reporter([](const bench::SummaryReporter::Times &times) {
        const double ours = bench::timeOf(times, "BM_FeedbackReaderRead");
        const double floor = bench::timeOf(times, "BM_Sha256sum");
        // For example, 52 ms against 40 ms prints a ratio of 1.30, just at the goal.
        std::printf("feedback_reader bytes=%lld read_ms=%.1f sha256sum_ms=%.1f ratio=%.2f goal_ratio=1.3 load=%.2f\n",
                    static_cast<long long>(feedback::maxAttachmentBytes), ours, floor, floor > 0 ? ours / floor : 0,
                    bench::loadAverage());
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Removes the directory with its 80 MB file. This must wait until the benchmarks are over, and
    // deleting a null pointer is harmless.
    delete benchDirectory;
    return 0;
}
