/*
 * Ties the process-wide watch, delay and counters to one object's lifetime and turns their report
 * into a string.
 */
#include "tests/support/MainThreadFileCalls.h"

#include <vector>

namespace testsupport {

MainThreadFileCalls::MainThreadFileCalls(const std::string &roots)
{
    quillmote_fs_watch(roots.c_str());
    quillmote_fs_delay_other_threads(0);
    quillmote_fs_reset();
}

MainThreadFileCalls::~MainThreadFileCalls()
{
    quillmote_fs_watch("");
    quillmote_fs_delay_other_threads(0);
}

std::string MainThreadFileCalls::report() const
{
    // The first call only measures; the extra byte holds the terminating zero.
    std::vector<char> buffer(quillmote_fs_main_thread_report(nullptr, 0) + 1);
    quillmote_fs_main_thread_report(buffer.data(), buffer.size());
    return std::string(buffer.data());
}

} // namespace testsupport
