// Sanitizer settings compiled into every unit test. Discovered GoogleTest cases
// cannot carry a list-valued ENVIRONMENT (CMake flattens it), so the options
// live here; a variable set in the environment still wins.
#include <sanitizer/common_interface_defs.h>

extern "C" {

const char *__asan_default_options()
{
    return "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1";
}

const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks inside system libraries that Qt loads and keeps for the life of the
// process, and inside the HEVC encoder that the HEIC tests write their files
// with (the same list as tests/support/lsan.supp, used by whole programs).
const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libQt6WaylandClient.so\n"
           "leak:libx265.so\n";
}
}
