/*
 * Windows side of the diagnostics: names the registry root as the source, reports an empty store
 * problem, and turns a system error number into UTF-8 text without its trailing line break.
 */
#include "platform/diagnostics.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace platform {

RegistrySource registrySource() { return {"HKEY_LOCAL_MACHINE", {}}; }

RegistryStoreProblem lastRegistryStoreProblem() { return {}; }

std::string systemErrorText(std::uint32_t error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = buffer != nullptr ? toUtf8(std::wstring_view(buffer, length)) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  // The system's messages end with a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "Unknown error." : text;
}

}  // namespace platform
