#include "ui/win32/console_text.h"

#include "platform/win32/utf16.h"

namespace quorvane::win32 {

namespace {

bool usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

ConsoleText::ConsoleText(Stream stream) {
  const HANDLE inherited = GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (usable(inherited)) {
    handle_ = inherited;
  } else if (AttachConsole(ATTACH_PARENT_PROCESS) != FALSE || GetLastError() == ERROR_ACCESS_DENIED) {
    // ERROR_ACCESS_DENIED: attached already. The console's own output buffer, whatever the
    // standard handles say.
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (usable(console)) {
      handle_ = console;
      ownsHandle_ = true;
    } else if (console != INVALID_HANDLE_VALUE) {
      CloseHandle(console);
    }
  }
  DWORD mode = 0;
  console_ = handle_ != nullptr && GetConsoleMode(handle_, &mode) != FALSE;
}

ConsoleText::~ConsoleText() {
  if (ownsHandle_) CloseHandle(handle_);
}

void ConsoleText::write(std::string_view text) {
  if (handle_ == nullptr) {
    kept_ += text;
    return;
  }
  if (console_) {
    std::wstring wide;
    // The parent's prompt is already on the line when a GUI program writes to its console.
    if (ownsHandle_ && !startedLine_) wide = L"\n";
    startedLine_ = true;
    wide += platform::toUtf16(text);
    DWORD written = 0;
    if (WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) == FALSE ||
        written != wide.size()) {
      lost_ = true;
    }
    return;
  }
  // A file or a pipe: UTF-8 with the line ends Windows text files have.
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  DWORD written = 0;
  if (WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == FALSE ||
      written != bytes.size()) {
    lost_ = true;
  }
}

void ConsoleText::finish(const wchar_t* title, UINT icon) {
  if (handle_ != nullptr || kept_.empty()) return;
  MessageBoxW(nullptr, platform::toUtf16(kept_).c_str(), title, MB_OK | MB_SETFOREGROUND | icon);
  kept_.clear();
}

}  // namespace quorvane::win32
