// libFuzzer harness: reads frames from arbitrary bytes until the stream ends
// or the reader refuses it. The first byte picks the reader's options.
#include "bridge/BridgeWire.h"
#include "platform/Json.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bridge::BridgeWire::ReadOptions options{.largeFrames = (data[0] & 1) != 0,
                                                  .allowPayload = (data[0] & 2) != 0};
    const int fd = ::memfd_create("frames", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (::write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1) && ::lseek(fd, 0, SEEK_SET) == 0) {
        try {
            while (const auto message = bridge::BridgeWire::read(fd, options)) {
                // Whatever was accepted can be written again unless it is too large.
                try {
                    static_cast<void>(bridge::BridgeWire::frameBytes(*message));
                } catch (const bridge::CaptureError &) {
                }
            }
        } catch (const bridge::CaptureError &) {
        } catch (const platform::json::DecodingError &) {
        }
    }
    ::close(fd);
    return 0;
}
