// Bridge framing throughput: one maximum-size frame (32 MiB payload) written
// and read over a socket pair with BridgeWire, against a plain write/read loop
// of the same bytes. Prints both and their ratio.
#include "bridge/BridgeWire.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace wire = bridge::BridgeWire;

// A connected pair of stream sockets: the writer thread uses fds[1], the reader fds[0], and both
// close when the benchmark function returns.
struct Pair
{
    int fds[2] = {-1, -1};
    Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
    ~Pair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

// The message is built on the first call and then shared. Both benchmarks fetch it before their
// loops, so filling the payload is not timed.
const bridge::BridgeMessage &maximumFrame()
{
    static const bridge::BridgeMessage message{
        .type = "frame",
        .id = "6B1E0C57-9A0F-4C41-9D53-2B0E3F1A7C11",
        .frame = bridge::ChromeFrame{.width = 3840, .height = 2160, .title = "Benchmark",
                                     .url = "https://www.youtube.com/watch?v=abc", .seconds = 12.5,
                                     .captureMethod = "direct", .timestampAccuracy = "frame"},
        .payload = QByteArray(wire::maxPNGBytes, 'p')};
    return message;
}

void BridgeWireFrame(benchmark::State &state)
{
    Pair pair;
    const auto &message = maximumFrame();
    for (auto _ : state) {
        // The write needs its own thread: a stream socket normally buffers far less than a 32 MiB
        // frame, so the write blocks until the reader drains it, and one thread doing both in turn
        // would hang. PlainLoop also starts and joins a thread per iteration, so that cost falls
        // on both sides.
        std::thread writer([&] { wire::write(message, pair.fds[1]); });
        auto received = wire::read(pair.fds[0], {.allowPayload = true});
        writer.join();
        benchmark::DoNotOptimize(received);
    }
    // frameBytes encodes the message again just for its size, but after the loop and so outside
    // the timing.
    state.SetBytesProcessed(state.iterations() * wire::frameBytes(message).size());
}

void PlainLoop(benchmark::State &state)
{
    Pair pair;
    const QByteArray bytes = wire::frameBytes(maximumFrame());
    const auto size = static_cast<std::size_t>(bytes.size());
    for (auto _ : state) {
        std::thread writer([&] {
            for (std::size_t done = 0; done < size;) {
                const ssize_t n = ::write(pair.fds[1], bytes.constData() + done, size - done);
                if (n <= 0)
                    return;
                done += static_cast<std::size_t>(n);
            }
        });
        // new char[size] leaves the bytes unset, so the floor is not charged for filling them.
        std::unique_ptr<char[]> buffer(new char[size]);
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::read(pair.fds[0], buffer.get() + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        writer.join();
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Real time matters twice: the main thread's CPU time would leave out the writer thread, and
// UseRealTime adds the "/real_time" suffix that Finalize looks the names up by.
BENCHMARK(BridgeWireFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, plus the ratio of the two mean times.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // Aggregate rows are left out, and a repetition under the same name replaces the earlier
        // time.
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A command-line filter can leave one benchmark out; then no ratio is printed. With 30 ms
        // framed and 20 ms plain the figure is 1.500.
        const auto framed = m_times.find("BridgeWireFrame/real_time");
        const auto plain = m_times.find("PlainLoop/real_time");
        if (framed != m_times.end() && plain != m_times.end() && plain->second > 0)
            std::printf("BridgeWire / plain loop: %.2f ms / %.2f ms = %.3f\n", framed->second, plain->second,
                        framed->second / plain->second);
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char **argv)
{
    wire::ignoreSigpipe();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
