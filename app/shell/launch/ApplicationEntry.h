#pragma once

// How the Quillmote executable reaches the application: a module beside it,
// loaded only once this start is known to go on.

namespace shell::launch {

// The module's file name, in the executable's folder.
inline constexpr const char applicationModule[] = "QuillmoteApplication.so";
// The module's one entry; its role says whether this process holds the
// instance lock (and so serves the instance socket).
inline constexpr const char applicationEntry[] = "quillmoteApplicationMain";

enum class InstanceRole : int { primary = 0, unknown = 1 };

} // namespace shell::launch

extern "C" {
using QuillmoteApplicationMain = int(int argc, char **argv, int instanceRole);
}
