// The multipart body of a report with five 16 MB attachments (the 80 MB
// limit): the delimiter search and the one copy into a pre-sized buffer,
// beside `cat` of the same five files into one file (the copy floor), timed
// around the process in the same run. Goal: at most 2× the floor.
#include "app/feedback/FeedbackSubmission.h"
#include "bench/BenchSummary.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace {

using feedback::FeedbackAttachment;
using feedback::FeedbackDraft;
using feedback::FeedbackSubmission;

// Five times 16,000,000 is 80,000,000 bytes of attachment data, which both benchmarks also report
// as the bytes processed per iteration.
constexpr int attachmentCount = 5;
constexpr qsizetype attachmentSize = 16'000'000;

// Five files of random bytes (as compressed media look), in memory and on disk.
struct BodyFixture
{
    // Declared first and so destroyed last: the files named in `paths` exist for as long as the
    // other members do.
    QTemporaryDir directory;
    QStringList paths;
    // Optional because it is filled at the end of the constructor's body, once the draft holds all
    // five attachments.
    std::optional<FeedbackSubmission> submission;

    BodyFixture()
    {
        FeedbackDraft draft{.message = QStringLiteral("The grid jumps when scrolling."),
                            .name = QStringLiteral("Zoë"),
                            .email = QStringLiteral("zoe@example.org")};
        // The fixed seed gives the same attachment bytes in every run, so figures from different
        // runs compare like with like.
        QRandomGenerator generator(2026);
        for (int i = 0; i < attachmentCount; ++i) {
            QByteArray data(attachmentSize, Qt::Uninitialized);
            // fillRange counts 32-bit words, not bytes: 16,000,000 / 4 = 4,000,000 words fill the
            // buffer exactly. A size that is not a multiple of four would leave its last bytes
            // uninitialized.
            generator.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
            const QString path = directory.filePath(QStringLiteral("clip-%1.mp4").arg(i));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
                std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            paths << path;
            // The same bytes go to disk for `cat` and into the draft for the multipart body, so
            // both sides handle equal payloads.
            draft.attachments.push_back(
                {.id = QUuid::createUuid(),
                 .filename = QStringLiteral("clip-%1.mp4").arg(i),
                 .mimeType = QStringLiteral("video/mp4"),
                 .data = data,
                 .sha256 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex())});
        }
        submission.emplace(QUuid::createUuid(), draft,
                           feedback::FeedbackContext{.appVersion = QStringLiteral("1.4.0"),
                                                     .appBuild = QStringLiteral("140"),
                                                     .releaseChannel = QStringLiteral("stable"),
                                                     .macOSVersion = QStringLiteral("12.0.0")},
                           feedback::FeedbackDiagnostics{.cpuArchitecture = QStringLiteral("x86_64")});
    }
};

BodyFixture &bodyFixture()
{
    // Built on the first call, whichever benchmark makes it, and shared by both. Both call it
    // ahead of their loops, so making and writing 80 MB is not timed.
    static BodyFixture fixture;
    return fixture;
}

void BM_FeedbackBody(benchmark::State &state)
{
    const FeedbackSubmission &submission = *bodyFixture().submission;
    // One boundary serves all iterations, made outside the loop so that only the building of the
    // body is measured.
    const QString boundary = feedback::makeMultipartBoundary();
    for (auto _ : state) {
        QByteArray body = submission.multipart(boundary);
        // The buffer's address escapes and memory counts as read, so the compiler cannot drop the
        // copy as unused work.
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * attachmentCount * attachmentSize);
}

void BM_CatFloor(benchmark::State &state)
{
    BodyFixture &fixture = bodyFixture();
    const QString cat = QStandardPaths::findExecutable(QStringLiteral("cat"));
    const QString output = fixture.directory.filePath(QStringLiteral("all"));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QProcess process;
        // Must be set before start(). Truncate makes each iteration rewrite the one output file
        // instead of letting it grow by 80 MB a time.
        process.setStandardOutputFile(output, QIODevice::Truncate);
        process.start(cat, fixture.paths);
        // waitForFinished is also false when the program could not be started, so an empty path
        // from findExecutable ends here too, as does a run of over two minutes.
        if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            state.SkipWithError("cat failed");
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // The registration's UseManualTime makes this value the reported time, covering process
        // start to exit.
        state.SetIterationTime(elapsed.count());
    }
    state.SetBytesProcessed(state.iterations() * attachmentCount * attachmentSize);
}

BENCHMARK(BM_FeedbackBody)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CatFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The console report, then one line of both figures and their ratio.
    bench::SummaryReporter reporter([](const bench::SummaryReporter::Times &times) {
        const double body = bench::timeOf(times, "BM_FeedbackBody");
        const double floor = bench::timeOf(times, "BM_CatFloor");
        // The ratio is body time over floor time: 30 ms against 20 ms prints 1.50, within the goal
        // of 2. A floor of zero prints 0.00 instead of dividing by it.
        std::printf("feedback_body attachments=%d attachment_bytes=%lld body_ms=%.1f cat_floor_ms=%.1f ratio=%.2f "
                    "goal_ratio=2 load=%.2f\n",
                    attachmentCount, static_cast<long long>(attachmentSize), body, floor,
                    floor > 0 ? body / floor : 0.0, bench::loadAverage());
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
