// Where the panel's own words go, and how its process ends. A thread of the panel may be stuck in
// the kernel (a driver or a file system that never answers), so the process ends without any
// close-down work that could wait for it.
#pragma once

#include <string_view>

namespace platform {

// Writes the text to the process's standard error, when it has one: always on Linux; on Windows
// when it was started with its standard error on a console, a file or a pipe (a program started
// from Explorer has none, and then the text goes nowhere).
void writeStandardError(std::string_view text) noexcept;

// Ends the process at once with `status`, after flushing the C streams: no destructors, no
// atexit work, nothing that could wait on a stuck thread (on Windows, not even the loader's
// detaching of DLLs, which such a thread may hold up).
[[noreturn]] void endProcessNow(int status) noexcept;

}  // namespace platform
