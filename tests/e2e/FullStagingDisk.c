// Preloaded into Quillmote by the disk-full test: while the file named by
// QUILLMOTE_TEST_FULL_WHILE exists, every write into a capture folder's
// staging directory fails with ENOSPC, as on a full disk.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int stagingDiskFull(int fd)
{
    const char *marker = getenv("QUILLMOTE_TEST_FULL_WHILE");
    if (!marker || access(marker, F_OK) != 0)
        return 0;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    return strstr(path, "/.quillmote-staging/") != NULL;
}

ssize_t write(int fd, const void *data, size_t size)
{
    typedef ssize_t (*Write)(int, const void *, size_t);
    static Write next;
    if (!next)
        next = (Write)dlsym(RTLD_NEXT, "write");
    if (size > 0 && stagingDiskFull(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, data, size);
}
