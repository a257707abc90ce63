/*
 * Writes last messages and ends the process without running atexit handlers or static destructors.
 */
#include "platform/process_end.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void writeStandardError(std::string_view text) noexcept {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void endProcessNow(int status) noexcept {
  // _Exit may drop buffered output, so every stream is flushed first.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace platform
