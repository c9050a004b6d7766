#pragma once

// Counts the file-system calls that the main thread (the thread whose id is
// the process id) makes on paths under watched folders: open, stat, read,
// write, rename, unlink, fsync, mkdir and directory reads. Calls on
// descriptors count when the descriptor was opened under a watched folder.
// On request, the same calls made by other threads are delayed, which stands
// in for a slow file system.
//
// Linked into a test executable (the sanitizer build), the definitions below
// take the place of the C library's; built as the module
// quillmote_main_thread_file_calls it is preloaded with LD_PRELOAD instead.
// Either way the environment may set QUILLMOTE_FS_ROOTS (folders separated by
// ':'), QUILLMOTE_FS_DELAY_US and QUILLMOTE_FS_REPORT (1: print the count to
// standard error at exit).

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the watched folders (absolute paths separated by ':').
void quillmote_fs_watch(const char *roots);
// Sets the delay of watched calls on threads other than the main thread.
void quillmote_fs_delay_other_threads(unsigned microseconds);
// Forgets the counts and the report.
void quillmote_fs_reset(void);
long quillmote_fs_main_thread_calls(void);
long quillmote_fs_other_thread_calls(void);
// The first main-thread calls counted ("open /path" lines); returns the
// length, writing at most size bytes including the terminating zero.
size_t quillmote_fs_main_thread_report(char *buffer, size_t size);

#ifdef __cplusplus
}

#include <string>

namespace testsupport {

// Watches the given folders (separated by ':') from construction on, with
// counts starting at zero; stops watching and delaying when destroyed.
class MainThreadFileCalls
{
public:
    explicit MainThreadFileCalls(const std::string &roots);
    ~MainThreadFileCalls();
    MainThreadFileCalls(const MainThreadFileCalls &) = delete;
    MainThreadFileCalls &operator=(const MainThreadFileCalls &) = delete;

    long mainThread() const { return quillmote_fs_main_thread_calls(); }
    long otherThreads() const { return quillmote_fs_other_thread_calls(); }
    void reset() { quillmote_fs_reset(); }
    void delayOtherThreads(unsigned microseconds) { quillmote_fs_delay_other_threads(microseconds); }
    // What the main thread touched, one call a line.
    std::string report() const;
};

} // namespace testsupport
#endif
