// The capture bridge receiving a 32 MiB PNG through its socket, whole (one
// "frame" with a raw payload) and chunked (base64 "chunk"s, each waiting for
// its "chunkAck"), from the first byte sent to the resumed capture; against a
// plain read loop of the same bytes over a socket pair. The bridge runs in
// this process and the extension's host in a child, so that the peak memory
// measured is the bridge's own.
//
// The bundle it makes names this very program as its native host (a hard
// link), so the bridge's peer check passes. Prints one line per transfer.
#include "app/capture/ExtensionCaptureBridge.h"
#include "bridge/BridgeConnection.h"
#include "bridge/BridgeWire.h"
#include "platform/Bundle.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *profile = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char *trigger = "0F0E0D0C-0B0A-4908-8706-050403020100";
// At 4 bytes a pixel, 4096 x 2040 gives 33,423,360 bytes, which is 131,072 under 32 MiB
// (33,554,432). PNG's own overhead has to fit in that margin, so check it before changing either
// side.
constexpr int width = 4096;
constexpr int height = 2040;

// A PNG of noise that does not compress: just under the 32 MiB limit.
QByteArray noisePNG()
{
    QImage image(width, height, QImage::Format_ARGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < height; ++y)
        random->fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), width);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return bytes;
}

// A field of this process's status in kB, or 0 when no line starts with it. The name includes its
// colon: for "VmRSS:" the line "VmRSS:   1234 kB" leaves "   1234 kB", where stol skips the blanks
// and stops after 1234.
long kilobytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// Writing 5 to clear_refs sets VmHWM back to the current resident size, so a later reading of the
// peak leaves out earlier work such as making the PNG.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The child: the extension's host, greets, triggers and sends the frame.
[[noreturn]] void host(const QString &socket, const QByteArray &png, bool chunked)
{
    std::shared_ptr<bridge::BridgeConnection> connection;
    // The child is forked before the bridge starts, so early attempts can fail; 500 tries with 10
    // ms pauses allow about 5 seconds.
    for (int i = 0; i < 500 && !connection; ++i) {
        try {
            connection = bridge::BridgeConnection::connect(socket, [](int) { return true; });
        } catch (const std::exception &) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!connection)
        ::_exit(3);
    connection->send({.type = "hello", .profileID = profile, .profileName = "Bench", .capabilities = {{"focus-v1"}}});
    connection->send({.type = "trigger", .id = trigger, .windowID = 1, .tabID = 1});
    // Messages of other types are skipped. The frame must wait for "capture", because the parent
    // starts its clock when that request goes out.
    for (;;) {
        auto message = connection->receive();
        if (!message)
            ::_exit(4);
        if (message->type == "capture")
            break;
    }
    const bridge::ChromeFrame metadata{.width = width, .height = height};
    if (!chunked) {
        connection->send({.type = "frame", .id = trigger, .frame = metadata, .payload = png});
    } else {
        // Base64 turns every 3 bytes into 4 characters, so this form sends about a third more than
        // the PNG; count is the length of the text, not of the PNG.
        const QByteArray encoded = png.toBase64();
        connection->send({.type = "begin", .id = trigger, .count = encoded.size(), .frame = metadata});
        std::int64_t index = 0;
        // The last chunk may be short, since mid() stops at the end of the text: two full chunks
        // and one character over go out as indexes 0, 1 and 2, the last holding one character.
        for (qsizetype at = 0; at < encoded.size(); at += bridge::BridgeWire::chunkSize, ++index) {
            connection->send({.type = "chunk", .id = trigger, .index = index,
                              .text = encoded.mid(at, bridge::BridgeWire::chunkSize).toStdString()});
            // Only one chunk is in flight at a time, so the chunked figure includes a round trip
            // per chunk.
            for (;;) {
                auto message = connection->receive();
                if (!message)
                    ::_exit(5);
                if (message->type == "chunkAck")
                    break;
            }
        }
    }
    connection->send({.type = "end", .id = trigger});
    // Wait until the bridge closes the connection (the parent exits).
    while (connection->receive()) {
    }
    ::_exit(0);
}

// One transfer: the time from the capture request to the outcome callback, and how far the
// resident peak rose above the size read before the wait.
struct Measured
{
    double seconds = 0;
    long peakExtraKB = 0;
};

Measured throughBridge(const QString &bundle, const QString &runtime, const QByteArray &png, bool chunked)
{
    QDir(runtime).removeRecursively();
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    // The directory name repeats the appGroup that main() writes into BridgeConfiguration.json;
    // change the two together, or the host looks for the socket in the wrong place.
    const QString socket = runtime + QStringLiteral("/QUILLBENCH.com.quillmote/capture.sock");

    // Forking before the bridge is constructed keeps its state out of the child, which gets the
    // PNG through the copied address space and needs no transfer of it.
    const pid_t child = ::fork();
    if (child == 0)
        host(socket, png, chunked);

    // The callbacks hold these by reference, so they are declared outside the bridge's block and
    // outlive it. The mutex guards the flags and both times.
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    bool gotFrame = false;
    Clock::time_point firstByte;
    Clock::time_point resumed;
    {
        capture::ExtensionCaptureBridge bridge({.bundle = platform::Bundle::at(bundle)});
        bridge.runAndWait([&] {
            // The handler is set before startNow(), so the host's trigger cannot arrive without
            // one.
            bridge.setOnTriggerNow([&](const std::string &id) {
                // The report runs as a posted task, after the handler may have returned, so id is
                // captured by copy.
                bridge.executor().post([&, id] {
                    bridge.captureReportedNow(id, std::nullopt, [&](capture::ExtensionCaptureBridge::CaptureOutcome outcome) {
                        std::lock_guard lock(mutex);
                        resumed = Clock::now();
                        // An outcome other than a frame still sets ended, so the wait finishes and
                        // the failure is printed.
                        gotFrame = std::holds_alternative<bridge::ChromeFrame>(outcome);
                        ended = true;
                        done.notify_all();
                    });
                    // The request is out: the frame's first byte follows.
                    std::lock_guard lock(mutex);
                    firstByte = Clock::now();
                    resetPeak();
                });
            });
            bridge.startNow();
        });
        // The parent's own copy of the PNG is already resident here, so the subtraction removes
        // it: 100,000 kB before and a peak of 180,000 kB give 80,000.
        const long before = kilobytes("VmRSS:");
        std::unique_lock lock(mutex);
        // The predicate covers an outcome that arrives before the wait begins, as well as spurious
        // wakeups.
        done.wait(lock, [&] { return ended; });
        Measured measured{std::chrono::duration<double>(resumed - firstByte).count(), kilobytes("VmHWM:") - before};
        lock.unlock();
        if (!gotFrame)
            std::fprintf(stderr, "the capture failed\n");
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return measured;
    }
}

double plainRead(const QByteArray &bytes)
{
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    std::thread writer([&] {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(fds[0], bytes.constData() + at, std::size_t(bytes.size() - at));
            if (n <= 0)
                break;
            at += n;
        }
    });
    const auto start = Clock::now();
    // Left uninitialized so that no fill of the buffer is timed.
    QByteArray into(bytes.size(), Qt::Uninitialized);
    qsizetype at = 0;
    while (at < into.size()) {
        const ssize_t n = ::read(fds[1], into.data() + at, std::min<std::size_t>(1 << 20, std::size_t(into.size() - at)));
        if (n <= 0)
            break;
        at += n;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The clock has already stopped; the join must come before the descriptors are closed, because
    // the writer still uses fds[0].
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return seconds;
}

} // namespace

int main()
{
    bridge::BridgeWire::ignoreSigpipe();
    const QByteArray png = noisePNG();
    // The bundle is made beside the executable because a hard link cannot cross file systems.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const QString root = QString::fromStdString((self.parent_path() / "capture-bridge-bench").string());
    // Leftovers of an interrupted run have to go first, since link() fails when its target name
    // exists.
    QDir(root).removeRecursively();
    const QString bundle = root + QStringLiteral("/Quillmote.app");
    const QString contents = bundle + QStringLiteral("/Contents");
    QDir().mkpath(contents + QStringLiteral("/MacOS"));
    QDir().mkpath(contents + QStringLiteral("/Resources"));
    QFile info(contents + QStringLiteral("/Info.json"));
    info.open(QIODevice::WriteOnly);
    info.write(R"({"CFBundleIdentifier": "com.quillmote.ui-preview", "CFBundleExecutable": "Quillmote"})");
    info.close();
    QFile config(contents + QStringLiteral("/Resources/BridgeConfiguration.json"));
    config.open(QIODevice::WriteOnly);
    config.write(R"({"hostName": "com.quillmote.capture.bench", "extensionID": "abc", "appGroup": "QUILLBENCH.com.quillmote"})");
    config.close();
    if (::link(self.c_str(), QFile::encodeName(contents + QStringLiteral("/MacOS/QuillmoteNativeHost")).constData()) != 0) {
        std::perror("link");
        return 1;
    }
    const QString runtime = root + QStringLiteral("/runtime");

    const double pngMB = double(png.size()) / (1024 * 1024);
    // The floor for the whole transfer moves the same encoded frame, header included, and not just
    // the PNG.
    const double plainWhole = plainRead(bridge::BridgeWire::frameBytes(
        {.type = "frame", .id = trigger, .frame = bridge::ChromeFrame{.width = width, .height = height}, .payload = png}));
    const Measured whole = throughBridge(bundle, runtime, png, false);
    std::printf("capture_bridge_whole png_mb=%.1f seconds=%.4f plain_read_seconds=%.4f ratio=%.2f goal_ratio=1.5 "
                "peak_extra_mb=%.1f goal_peak_extra_mb=%.1f\n",
                pngMB, whole.seconds, plainWhole, whole.seconds / plainWhole, whole.peakExtraKB / 1024.0, 2.5 * pngMB);
    // This floor moves the base64 text alone, so the message around each chunk and its
    // acknowledgement count against the bridge.
    const double plainChunked = plainRead(png.toBase64());
    const Measured chunked = throughBridge(bundle, runtime, png, true);
    std::printf("capture_bridge_chunked png_mb=%.1f seconds=%.4f plain_read_seconds=%.4f ratio=%.2f "
                "peak_extra_mb=%.1f\n",
                pngMB, chunked.seconds, plainChunked, chunked.seconds / plainChunked, chunked.peakExtraKB / 1024.0);
    QDir(root).removeRecursively();
    return 0;
}
