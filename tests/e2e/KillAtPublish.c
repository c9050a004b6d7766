// Preloaded into Quillmote by the crash test: the process kills itself with
// SIGKILL at the rename that would publish a staged capture, that is after
// the staged file and its journal are on disk and before the frame appears.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

static int endsWith(const char *text, const char *suffix)
{
    const size_t length = strlen(text), suffixLength = strlen(suffix);
    return length >= suffixLength && strcmp(text + length - suffixLength, suffix) == 0;
}

int renameat2(int fromDirectory, const char *from, int toDirectory, const char *to, unsigned int flags)
{
    typedef int (*Rename)(int, const char *, int, const char *, unsigned int);
    static Rename next;
    if (!next)
        next = (Rename)dlsym(RTLD_NEXT, "renameat2");
    if (from && endsWith(from, ".stage"))
        raise(SIGKILL);
    return next(fromDirectory, from, toDirectory, to, flags);
}
