#include "platform/process_end.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/utf16.h"

namespace platform {

void writeStandardError(std::string_view text) noexcept {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE || GetFileType(error) == FILE_TYPE_UNKNOWN) return;
  try {
    DWORD written = 0;
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode) != FALSE) {
      const std::wstring wide = toUtf16(text);
      WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      return;
    }
    // A file or a pipe: UTF-8 with the line ends Windows text files have.
    std::string bytes;
    for (const char c : text) {
      if (c == '\n') bytes += '\r';
      bytes += c;
    }
    WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  } catch (...) {
    // Out of memory for a message: it goes unsaid.
  }
}

void endProcessNow(int status) noexcept {
  std::fflush(nullptr);
  // The runtime's exit would detach every DLL under the loader lock, which a stuck thread of ours
  // can be holding; ending the process outright cannot wait on it.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached
}

}  // namespace platform
